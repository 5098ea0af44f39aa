#include "host/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "host/text_encoding.h"

namespace kestrin {

const char kPathSeparator[] = "/";
const std::size_t kMaxNameUnits = NAME_MAX;  // bytes: a Chinese character takes three

namespace {
bool Native(const Text& path, std::string* out) {
  return !path.empty() && TextToUtf8(path, out);
}
}  // namespace

Text AbsolutePath(const Text& path) {
  if (path.empty() || path[0] == '/') return path;
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return path;
  Text cwd;
  if (!Utf8ToText(buffer, &cwd)) return path;
  if (cwd == "/") cwd.clear();  // JoinPath puts the one separator back
  return cwd + "/" + path;
}

std::size_t NameUnits(const Text& name) {
  std::string n;
  return Native(name, &n) ? n.size() : 0;
}

bool FileExists(const Text& path) {
  std::string p;
  struct stat st;
  return Native(path, &p) && stat(p.c_str(), &st) == 0;
}

bool MakeDirectory(const Text& path) {
  std::string p;
  return Native(path, &p) && mkdir(p.c_str(), 0777) == 0;
}

std::int64_t FileSize(const Text& path) {
  std::string p;
  struct stat st;
  if (!Native(path, &p) || stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool RenameFile(const Text& from, const Text& to) {
  std::string f, t;
  return Native(from, &f) && Native(to, &t) && rename(f.c_str(), t.c_str()) == 0;
}

bool RemoveFile(const Text& path) {
  std::string p;
  if (!Native(path, &p)) return false;
  return unlink(p.c_str()) == 0 || errno == ENOENT;
}

namespace files_detail {

std::intptr_t OpenForWriting(const Text& path) {
  std::string p;
  if (!Native(path, &p)) return -1;
  int fd;
  do {
    fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? -1 : fd;
}

bool WriteAll(std::intptr_t handle, const std::uint8_t* data, std::size_t size) {
  int fd = static_cast<int>(handle);
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool CloseWritten(std::intptr_t handle) {
  // close() may report a delayed write error (NFS, full disk): it counts.
  return close(static_cast<int>(handle)) == 0;
}

}  // namespace files_detail
}  // namespace kestrin
