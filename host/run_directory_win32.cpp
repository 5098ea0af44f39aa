#include <windows.h>

#include <string>

#include "host/run_directory.h"
#include "host/text_encoding.h"

namespace kestrin {

Text RunDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return ".";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);  // truncated: try again with more room
  }
  size_t cut = path.find_last_of(L"\\/");
  if (cut != std::wstring::npos) path.erase(cut);
  Text out;
  return WideToText(path, &out) ? out : Text(".");
}

bool StartHostServices() {
  Text dir = RunDirectory();
  std::wstring wide;
  if (!TextToWide(dir, &wide)) return false;
  // "C:" alone would mean "the current folder of drive C".
  if (!wide.empty() && wide.back() == L':') wide += L'\\';
  return SetCurrentDirectoryW(wide.c_str()) != 0;
}

}  // namespace kestrin
