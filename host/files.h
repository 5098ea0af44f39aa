// Files and folders. Paths are Text in code page 936; each call converts the
// path at this edge (UTF-8 on Linux, UTF-16 for the W functions on Windows),
// so a Chinese folder name comes out right under any system locale. A path
// that is not valid 936 fails the call instead of reaching the system garbled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "text/text.h"

namespace kestrin {

// "\" on Windows, "/" elsewhere.
extern const char kPathSeparator[];

// folder + separator + name; a folder that already ends in a separator gets none.
Text JoinPath(const Text& folder, const Text& name);
// An absolute form of the path (relative ones resolve against the current
// directory); the path itself when that cannot be worked out.
Text AbsolutePath(const Text& path);

// The longest name of one file or folder that the file system takes, in the
// units it counts: UTF-8 bytes on Linux, UTF-16 units on Windows (255 each).
extern const std::size_t kMaxNameUnits;
// The length of a name in those units; 0 when it is empty or not valid 936.
std::size_t NameUnits(const Text& name);

// A file or folder of that name exists.
bool FileExists(const Text& path);
// Makes one folder; its parent must exist. true on success.
bool MakeDirectory(const Text& path);
// Makes the folder and whichever of its parents are missing. true when it
// exists afterwards.
bool MakeDirectories(const Text& path);
// Size of a regular file, -1 when there is none.
std::int64_t FileSize(const Text& path);
// Moves `from` over `to`, replacing a file that is there.
bool RenameFile(const Text& from, const Text& to);
// Removes a file; true when it is gone (also when it never was).
bool RemoveFile(const Text& path);

// false for an empty path; otherwise the file is created (or emptied), opened
// for writing without sharing, given the bytes and closed. false when opening
// or writing fails; bytes written stay.
bool WriteWholeFile(const Text& path, const ByteSet& bytes);

// Writes a file piece by piece through a buffer; the file is created or
// emptied by Open, opened without sharing, and complete after a successful Close.
class FileWriter {
 public:
  FileWriter() = default;
  ~FileWriter();  // closes an open file, ignoring errors
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  bool Open(const Text& path);
  bool Write(const std::uint8_t* data, std::size_t size);
  // Flushes and closes; false when any write or the close failed.
  bool Close();
  bool IsOpen() const { return handle_ != kNoHandle; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  bool Flush();
  std::intptr_t handle_ = kNoHandle;
  bool failed_ = false;
  std::vector<std::uint8_t> buffer_;
};

namespace files_detail {
// The platform's side of FileWriter. The handle is -1 when opening failed.
std::intptr_t OpenForWriting(const Text& path);
bool WriteAll(std::intptr_t handle, const std::uint8_t* data, std::size_t size);
bool CloseWritten(std::intptr_t handle);
}  // namespace files_detail

}  // namespace kestrin
