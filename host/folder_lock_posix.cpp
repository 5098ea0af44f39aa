#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/files.h"
#include "host/folder_lock.h"
#include "host/text_encoding.h"

namespace kestrin {

FolderLock::~FolderLock() {
  // Closing the descriptor lets go of the flock.
  close(static_cast<int>(handle_));
}

std::unique_ptr<FolderLock> FolderLock::TryTake(const Text& folder, Take* why) {
  Take dummy;
  Take& take = why != nullptr ? *why : dummy;
  take = Take::kFailed;
  std::string path;
  if (folder.empty() || !TextToUtf8(JoinPath(folder, kFolderLockName), &path)) {
    files_detail::SetLastFileError("the name is not valid code page 936");
    return nullptr;
  }
  // O_CLOEXEC: a child started meanwhile must not keep the lock after we end.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    files_detail::SetLastFileError(std::strerror(errno));
    return nullptr;
  }
  // flock, not fcntl locks: those belong to the process, so a second take in
  // this process would succeed and a close of any descriptor of the file
  // would drop them.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) {
      take = Take::kBusy;
    } else {
      files_detail::SetLastFileError(std::strerror(error));
    }
    return nullptr;
  }
  take = Take::kTaken;
  return std::unique_ptr<FolderLock>(new FolderLock(fd));
}

}  // namespace kestrin
