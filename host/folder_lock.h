// One writer per book folder. The window, kestrin-cli and a scheduled check
// each take this lock before they write a book folder; a second writer finds
// it busy and stays away. A kernel lock on a file in the folder (flock on
// Linux, LockFileEx on Windows): the system lets go of it when the process
// ends in any way, so a killed run leaves no stale lock behind (unlike a PID
// file). The lock file itself stays: removing it would let a third writer
// lock a new file while the second still holds the old one.
//
// Per-file holds (FileWriter's on "<n>.m4a.part") stay as they are: this lock
// keeps two runs out of one folder, the per-file hold keeps them off one file
// where a writer took no lock (an older Kestrin).
#pragma once

#include <cstdint>
#include <memory>

#include "text/text.h"

namespace kestrin {

// The lock file's name inside the book folder.
inline constexpr char kFolderLockName[] = ".kestrin-lock";

class FolderLock {
 public:
  enum class Take {
    kTaken,   // this process now holds the folder
    kBusy,    // another writer (another process, or another FolderLock) holds it
    kFailed,  // the lock file could not be made or opened (LastFileError says why)
  };
  ~FolderLock();  // lets go of the lock
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // The lock of an existing folder, taken at once or not at all; null when
  // busy or failed (*why, when given, tells which).
  static std::unique_ptr<FolderLock> TryTake(const Text& folder, Take* why = nullptr);

 private:
  explicit FolderLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

}  // namespace kestrin
