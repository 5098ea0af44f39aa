#include <limits.h>
#include <unistd.h>

#include <string>

#include "host/run_directory.h"
#include "host/text_encoding.h"

namespace kestrin {

Text RunDirectory() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string path(buffer, static_cast<size_t>(n));
  path.erase(path.rfind('/'));  // readlink gives an absolute path: there is a '/'
  Text out;
  // A folder name that 936 cannot spell: fall back to the current directory.
  return Utf8ToText(path, &out) ? out : Text(".");
}

bool StartHostServices() {
  Text dir = RunDirectory();
  std::string native;
  if (dir.empty()) return chdir("/") == 0;
  return TextToUtf8(dir, &native) && chdir(native.c_str()) == 0;
}

}  // namespace kestrin
