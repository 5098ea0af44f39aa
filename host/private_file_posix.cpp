/*
 * Gives the phone feed's secret its Linux needs. getrandom fills a buffer across short reads and
 * interrupts. A file is written under a ".new" name with mode 0600, synced, then renamed over the
 * target.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/files.h"
#include "host/private_file.h"
#include "host/text_encoding.h"

namespace kestrin {

bool SystemRandomBytes(std::uint8_t* data, std::size_t size) {
  std::size_t have = 0;
  while (have < size) {
    // Flags 0: blocks only until the pool was first seeded, never after.
    const ssize_t n = getrandom(data + have, size - have, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // getrandom may fill fewer bytes than asked, and EINTR fills none, so the loop asks again for
    // whatever remains.
    have += static_cast<std::size_t>(n);
  }
  return true;
}

bool WritePrivateFile(const Text& path, const ByteSet& bytes) {
  std::string utf8;
  if (!TextToUtf8(path, &utf8)) return false;
  const std::size_t slash = utf8.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    Text folder;
    if (!Utf8ToText(utf8.substr(0, slash), &folder) || !MakeDirectories(folder)) return false;
  }
  const std::string temporary = utf8 + ".new";
  // A ".new" left by an earlier failed write would make O_EXCL fail, so it is removed first.
  unlink(temporary.c_str());
  // O_EXCL with 0600: the file never exists, even for a moment, with the
  // umask's wider mode.
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0600) == 0;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  // Syncing before the rename puts the bytes on disk before the name points at them; close runs
  // even after a failed write.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  // On any failure the temporary goes and the old file at the path stays as it was.
  if (!ok || rename(temporary.c_str(), utf8.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace kestrin
