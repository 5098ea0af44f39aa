#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "host/files.h"
#include "host/text_encoding.h"

namespace kestrin {

const char kPathSeparator[] = "/";
const std::size_t kMaxNameUnits = NAME_MAX;  // bytes: a Chinese character takes three

namespace {

// Records the reason for errno `error`; false, for the caller's return.
bool Failed(int error) {
  char buffer[256];
  // GNU strerror_r: the message may or may not be in the buffer.
  const char* message = strerror_r(error, buffer, sizeof buffer);
  Text reason;
  if (!Utf8ToText(message, &reason)) reason = "error " + std::to_string(error);
  files_detail::SetLastFileError(reason);
  return false;
}

// A read that found the file shorter than it was when opened.
bool EndedFirst() {
  files_detail::SetLastFileError("文件比打开时短");
  return false;
}

bool Native(const Text& path, std::string* out) {
  if (!path.empty() && TextToUtf8(path, out)) return true;
  files_detail::SetLastFileError("the name is not valid code page 936");
  return false;
}

// The folder part of a path ("." for a bare name). '/' is never a trail byte.
std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// open(), again when a signal interrupts it; -1 with the reason recorded.
int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) Failed(errno);
  return fd;
}

// Takes the writer's lock on `fd`. false (the file closed) when another
// writer holds it. A file system without locks (ENOLCK, EOPNOTSUPP) still
// gets written, unguarded.
bool LockForWriting(int fd, bool* heldElsewhere) {
  int locked;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0 && errno == EWOULDBLOCK) {
    close(fd);
    *heldElsewhere = true;
    files_detail::SetLastFileError("the file is being written by another run");
    return false;
  }
  return true;
}

// A regular file's length into *size and its descriptor, or -1 (the file closed).
std::intptr_t WithSize(int fd, std::int64_t* size) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Failed(errno ? errno : EISDIR);
    close(fd);
    return -1;
  }
  *size = static_cast<std::int64_t>(st.st_size);
  return fd;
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
  return !name.empty() && TextToUtf8(name, &n) ? n.size() : 0;
}

bool FileExists(const Text& path) {
  std::string p;
  struct stat st;
  return !path.empty() && TextToUtf8(path, &p) && stat(p.c_str(), &st) == 0;
}

bool CanCreateFilesIn(const Text& folder) {
  std::string p;
  struct stat st;
  return !folder.empty() && TextToUtf8(folder, &p) && stat(p.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode) && access(p.c_str(), W_OK | X_OK) == 0;
}

bool MakeDirectory(const Text& path) {
  std::string p;
  if (!Native(path, &p)) return false;
  return mkdir(p.c_str(), 0777) == 0 || Failed(errno);
}

std::int64_t FileSize(const Text& path) {
  std::string p;
  struct stat st;
  if (path.empty() || !TextToUtf8(path, &p) || stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return -1;
  }
  return static_cast<std::int64_t>(st.st_size);
}

bool RenameFile(const Text& from, const Text& to) {
  std::string f, t;
  if (!Native(from, &f) || !Native(to, &t)) return false;
  return rename(f.c_str(), t.c_str()) == 0 || Failed(errno);
}

bool RemoveFile(const Text& path) {
  std::string p;
  if (!Native(path, &p)) return false;
  return unlink(p.c_str()) == 0 || errno == ENOENT || Failed(errno);
}

namespace files_detail {

std::intptr_t OpenForWriting(const Text& path, bool* heldElsewhere, bool keep) {
  *heldElsewhere = false;
  std::string p;
  if (!Native(path, &p)) return -1;
  // A few rounds: the file may change hands between our open and our lock.
  for (int round = 0; round < 8; ++round) {
    // No O_TRUNC: the file is emptied only once it is ours.
    const int fd = OpenRetrying(p, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 || !LockForWriting(fd, heldElsewhere)) return -1;

    // The holder we waited for may have renamed or removed the file between
    // our open and our lock: then this is no longer the file of that name.
    struct stat mine, named;
    if (fstat(fd, &mine) == 0 && stat(p.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
        mine.st_ino == named.st_ino) {
      if (!keep && ftruncate(fd, 0) != 0) {
        Failed(errno);
        close(fd);
        return -1;
      }
      if (keep && lseek(fd, 0, SEEK_END) < 0) {
        Failed(errno);
        close(fd);
        return -1;
      }
      return fd;
    }
    close(fd);
  }
  Failed(EAGAIN);
  return -1;
}

bool WriteAll(std::intptr_t handle, const std::uint8_t* data, std::size_t size) {
  int fd = static_cast<int>(handle);
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool CommitWritten(std::intptr_t handle, const Text& from, const Text& to) {
  int fd = static_cast<int>(handle);
  std::string f, t;
  if (!Native(from, &f) || !Native(to, &t) || (fsync(fd) != 0 && !Failed(errno)) ||
      (rename(f.c_str(), t.c_str()) != 0 && !Failed(errno))) {
    if (!f.empty()) unlink(f.c_str());  // still held: nobody else can have it open
    close(fd);
    return false;
  }
  close(fd);  // the data is on the disk: a failing close changes nothing
  // The new name lives in the folder: without this a power cut may bring the
  // old entry back. Best effort: some file systems cannot flush a folder.
  int folder = open(FolderOf(t).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

void RemoveWritten(std::intptr_t, const Text& path) {
  std::string p;
  if (Native(path, &p)) unlink(p.c_str());
}

std::int64_t WrittenSize(std::intptr_t handle) {
  struct stat st;
  if (fstat(static_cast<int>(handle), &st) != 0) {
    Failed(errno);
    return -1;
  }
  return st.st_size;
}

bool TruncateWritten(std::intptr_t handle) {
  int fd = static_cast<int>(handle);
  return (ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0) || Failed(errno);
}

bool ReadWhole(const Text& path, std::size_t limit, ByteSet* bytes) {
  std::string p;
  if (!Native(path, &p)) return false;
  int fd;
  do {
    fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Failed(errno);
  std::uint8_t buffer[4096];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = Failed(errno);
      break;
    }
    if (n == 0) break;
    if (bytes->size() + static_cast<std::size_t>(n) > limit) {
      ok = false;
      break;
    }
    bytes->insert(bytes->end(), buffer, buffer + n);
  }
  close(fd);
  return ok;
}

bool CloseWritten(std::intptr_t handle) {
  // close() may report a delayed write error (NFS, full disk): it counts.
  return close(static_cast<int>(handle)) == 0 || Failed(errno);
}

std::intptr_t OpenForReading(const Text& path, std::int64_t* size) {
  std::string p;
  if (!Native(path, &p)) return -1;
  const int fd = OpenRetrying(p, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  return WithSize(fd, size);
}

bool ReadAtOffset(std::intptr_t handle, std::int64_t offset, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = pread(static_cast<int>(handle), data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(errno);
    if (n == 0) return EndedFirst();
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

void CloseReading(std::intptr_t handle) { close(static_cast<int>(handle)); }

void StartWriteback(std::intptr_t handle) {
  // Every dirty page of the file, from its first byte to its end. Advice:
  // a failure here leaves the work to the final fsync.
  sync_file_range(static_cast<int>(handle), 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool CopyRange(std::intptr_t from, std::int64_t offset, std::intptr_t to, std::int64_t size) {
  // Pieces of at most 1 GiB: the kernel stops short of 2 GiB a call anyway.
  constexpr std::int64_t kPiece = std::int64_t{1} << 30;
  while (size > 0) {
    off_t at = static_cast<off_t>(offset);
    const ssize_t n = copy_file_range(static_cast<int>(from), &at, static_cast<int>(to), nullptr,
                                      static_cast<std::size_t>(size < kPiece ? size : kPiece), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No such call (old kernel, a container's filter), files on two file
      // systems, or a file system that cannot: read and write instead. The
      // writing position is where the kernel left it.
      if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM) {
        return CopyByReading(from, offset, to, size);
      }
      return Failed(errno);
    }
    // The end of the file, or a file system that reports none of its bytes
    // (some virtual and network ones): reading tells which.
    if (n == 0) return CopyByReading(from, offset, to, size);
    offset += n;
    size -= n;
  }
  return true;
}

std::intptr_t OpenForEditing(const Text& path, bool* heldElsewhere, std::int64_t* size) {
  *heldElsewhere = false;
  std::string p;
  if (!Native(path, &p)) return -1;
  const int fd = OpenRetrying(p, O_RDWR | O_CLOEXEC);
  if (fd < 0 || !LockForWriting(fd, heldElsewhere)) return -1;
  return WithSize(fd, size);
}

bool WriteAtOffset(std::intptr_t handle, std::int64_t offset, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = pwrite(static_cast<int>(handle), data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

bool SeekTo(std::intptr_t handle, std::int64_t offset) {
  return lseek(static_cast<int>(handle), static_cast<off_t>(offset), SEEK_SET) >= 0 || Failed(errno);
}

bool TruncateTo(std::intptr_t handle, std::int64_t size) {
  return ftruncate(static_cast<int>(handle), static_cast<off_t>(size)) == 0 || Failed(errno);
}

bool SyncWritten(std::intptr_t handle) {
  // fsync, not fdatasync: a file that grew or shrank must have its new length there too.
  int done;
  do {
    done = fsync(static_cast<int>(handle));
  } while (done != 0 && errno == EINTR);
  return done == 0 || Failed(errno);
}

}  // namespace files_detail

std::int64_t FreeDiskSpace(const Text& path) {
  std::string p;
  struct statvfs st;
  if (!Native(path, &p) || statvfs(p.c_str(), &st) != 0) return -1;
  // f_bavail: what an unprivileged user may still use (root's reserve excluded).
  return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}
}  // namespace kestrin
