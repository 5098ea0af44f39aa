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
// This process can make files in the folder. Windows: tried for real, since
// a folder under Program Files exists but refuses a process run asInvoker.
bool CanCreateFilesIn(const Text& folder);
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

// The system's reason ("No space left on device") for the last failure of a
// call of this header on the calling thread, for a message; empty when none
// has failed.
Text LastFileError();

// The whole file when it holds at most `limit` bytes; false when it cannot
// be read or is larger.
bool ReadSmallFile(const Text& path, std::size_t limit, ByteSet* bytes);

// false for an empty path; otherwise the file is created (or emptied), opened
// for writing without sharing, given the bytes and closed. false when opening
// or writing fails; bytes written stay.
bool WriteWholeFile(const Text& path, const ByteSet& bytes);

class FileReader;

// Writes a file piece by piece through a buffer. Open creates or empties the
// file and holds it exclusively until the writer lets go: another writer (in
// this process or another) cannot open it meanwhile and learns so from
// HeldElsewhere, and nothing it does touches the file. On Windows that is
// share mode 0; on POSIX an advisory lock (flock) taken before the file is
// emptied, so a file left by a killed process (no holder) is simply reused.
class FileWriter {
 public:
  FileWriter() = default;
  ~FileWriter();  // closes an open file, ignoring errors
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  bool Open(const Text& path);
  // As Open, but what the file holds stays and writing goes on after it;
  // *size gets its length (a resumed download).
  bool OpenToContinue(const Text& path, std::int64_t* size);
  // Empties the open file; writing starts again at its first byte.
  bool Restart();
  // After a failed Open: another writer holds the file.
  bool HeldElsewhere() const { return heldElsewhere_; }
  bool Write(const std::uint8_t* data, std::size_t size);
  // Appends `size` bytes of `file` from `offset` on, after everything written
  // before. On Linux the kernel copies them (copy_file_range) without their
  // passing through this process; where it cannot, and on Windows, they are
  // read and written. false when the file ends first or reading or writing
  // fails (LastFileError tells which).
  bool CopyFrom(FileReader* file, std::int64_t offset, std::int64_t size);
  // Flushes the buffer and has the system start writing what the file holds
  // to the disk, without waiting for it, so that CommitAs has less left to
  // wait for (Linux; elsewhere it only flushes the buffer).
  bool StartWriteback();
  // Flushes and closes; false when any write or the close failed.
  bool Close();
  // Makes the file durable under the name `to`, still holding it: the data
  // reaches the disk, the file is renamed over `to` (replacing a file there),
  // on POSIX the folder's entry reaches the disk too, and the file is closed.
  // A power cut afterwards leaves `to` with these bytes, never a file of the
  // right name whose data was lost. On failure the file is removed instead.
  bool CommitAs(const Text& to);
  // Removes the file while still holding it (nobody can have opened it in
  // between), then closes it.
  void Discard();
  bool IsOpen() const { return handle_ != kNoHandle; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  bool OpenKeeping(const Text& path, bool keep, std::int64_t* size);
  bool Flush();
  std::intptr_t handle_ = kNoHandle;
  Text path_;
  bool failed_ = false;
  bool heldElsewhere_ = false;
  std::vector<std::uint8_t> buffer_;
};

// Reads a file at any offset, for files larger than memory (the episodes a
// book file is joined from). Others may read the file meanwhile; a writer
// holding it exclusively (FileWriter) keeps it from opening on Windows.
class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool Open(const Text& path);
  void Close();
  bool IsOpen() const { return handle_ != kNoHandle; }
  // The file's length when it was opened.
  std::int64_t Size() const { return size_; }
  // Reads exactly `size` bytes at `offset`; false on a read error or when
  // the file ends first.
  bool ReadAt(std::int64_t offset, std::uint8_t* data, std::size_t size);

 private:
  friend class FileWriter;  // CopyFrom hands both handles to the system
  friend class FileEditor;
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;
  std::int64_t size_ = 0;
};

// Changes a file that exists in place (a book file growing by its new
// episodes): reads and writes at any offset, grows it by copying from
// another file, cuts it short, and puts it on the disk at each step the
// caller names, so that a kill between steps leaves exactly the steps before.
// Held as FileWriter holds its file (POSIX flock; on Windows no other writer,
// while readers such as a player keep reading).
class FileEditor {
 public:
  FileEditor() = default;
  ~FileEditor();
  FileEditor(const FileEditor&) = delete;
  FileEditor& operator=(const FileEditor&) = delete;

  bool Open(const Text& path);
  bool HeldElsewhere() const { return heldElsewhere_; }
  bool IsOpen() const { return handle_ != kNoHandle; }
  // Its length now.
  std::int64_t Size() const { return size_; }
  bool ReadAt(std::int64_t offset, std::uint8_t* data, std::size_t size);
  bool WriteAt(std::int64_t offset, const std::uint8_t* data, std::size_t size);
  // `size` bytes of `file` from `offset` on, written at `at` (the kernel's
  // copy where there is one, as FileWriter::CopyFrom).
  bool CopyAt(std::int64_t at, FileReader* file, std::int64_t offset, std::int64_t size);
  // Cuts the file to `size` bytes.
  bool Truncate(std::int64_t size);
  // Everything written so far reaches the disk before this returns (fsync;
  // FlushFileBuffers on Windows).
  bool Sync();
  // Has the system start writing what was written, without waiting (Linux).
  void StartWriteback();
  void Close();

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;
  std::int64_t size_ = 0;
  bool heldElsewhere_ = false;
};

// Bytes the user may still write on the volume holding `path` (a file or a
// folder that exists); -1 when the system cannot tell.
std::int64_t FreeDiskSpace(const Text& path);

namespace files_detail {
// The platform's side of FileWriter. The handle is -1 when opening failed;
// *heldElsewhere then tells whether another writer holds the file.
// `keep`: the file is not emptied, and writing goes on at its end.
std::intptr_t OpenForWriting(const Text& path, bool* heldElsewhere, bool keep = false);
// The length of the open file; -1 on failure.
std::int64_t WrittenSize(std::intptr_t handle);
// Empties the open file and moves to its start.
bool TruncateWritten(std::intptr_t handle);
bool ReadWhole(const Text& path, std::size_t limit, ByteSet* bytes);
bool WriteAll(std::intptr_t handle, const std::uint8_t* data, std::size_t size);
// Data to the disk, rename over `to`, the folder's entry to the disk (POSIX);
// closes the handle. On failure `from` is removed.
bool CommitWritten(std::intptr_t handle, const Text& from, const Text& to);
// Removes the file of an open handle (the handle stays open).
void RemoveWritten(std::intptr_t handle, const Text& path);
bool CloseWritten(std::intptr_t handle);
// FileReader's side: -1 when opening fails; *size gets the length.
std::intptr_t OpenForReading(const Text& path, std::int64_t* size);
bool ReadAtOffset(std::intptr_t handle, std::int64_t offset, std::uint8_t* data, std::size_t size);
void CloseReading(std::intptr_t handle);
// Starts the written data on its way to the disk; does not wait.
void StartWriteback(std::intptr_t handle);
// Appends `size` bytes at `offset` of a reading handle to a writing handle at
// its position: the kernel's copy where there is one, else CopyByReading.
bool CopyRange(std::intptr_t from, std::int64_t offset, std::intptr_t to, std::int64_t size);
// The same through a buffer of kCopyBuffer bytes, read and written.
bool CopyByReading(std::intptr_t from, std::int64_t offset, std::intptr_t to, std::int64_t size);
extern const std::size_t kCopyBuffer;
// FileEditor's side: an existing file opened to read and write in place,
// held against other writers; -1 when opening fails.
std::intptr_t OpenForEditing(const Text& path, bool* heldElsewhere, std::int64_t* size);
bool WriteAtOffset(std::intptr_t handle, std::int64_t offset, const std::uint8_t* data, std::size_t size);
// Moves the position that WriteAll and CopyRange write at.
bool SeekTo(std::intptr_t handle, std::int64_t offset);
bool TruncateTo(std::intptr_t handle, std::int64_t size);
// The file's data reaches the disk.
bool SyncWritten(std::intptr_t handle);
// Records the reason LastFileError gives.
void SetLastFileError(const Text& reason);
}  // namespace files_detail

}  // namespace kestrin
