#include <windows.h>

#include <string>

#include "host/files.h"
#include "host/folder_lock.h"
#include "host/text_encoding.h"

namespace kestrin {

FolderLock::~FolderLock() {
  // Closing the handle releases the lock too; unlocking first makes it prompt.
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED at = {};
  UnlockFileEx(file, 0, 1, 0, &at);
  CloseHandle(file);
}

std::unique_ptr<FolderLock> FolderLock::TryTake(const Text& folder, Take* why) {
  Take dummy;
  Take& take = why != nullptr ? *why : dummy;
  take = Take::kFailed;
  std::wstring path;
  if (folder.empty() || !TextToWide(JoinPath(folder, kFolderLockName), &path)) {
    files_detail::SetLastFileError("the name is not valid code page 936");
    return nullptr;
  }
  // Shared read and write: the file is only something to lock, and a second
  // writer must be able to open it to learn that it is busy.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    files_detail::SetLastFileError("cannot open " + JoinPath(folder, kFolderLockName));
    return nullptr;
  }
  OVERLAPPED at = {};
  // One byte at offset 0 stands for the folder; the lock is the handle's, so a
  // second handle in this process is refused as another process would be.
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      take = Take::kBusy;
    } else {
      files_detail::SetLastFileError("cannot lock " + JoinPath(folder, kFolderLockName));
    }
    return nullptr;
  }
  take = Take::kTaken;
  return std::unique_ptr<FolderLock>(new FolderLock(reinterpret_cast<std::intptr_t>(file)));
}

}  // namespace kestrin
