/*
 * The platform-neutral part of the file layer. It covers path joining and folder creation over 936
 * text, a per-thread last-error text, and the buffered FileWriter, offset-based FileReader and
 * in-place FileEditor, which hand every system call to files_detail. FileWriter gathers small
 * writes in a 256 KiB buffer and flushes it before any copy, commit or close, so bytes reach the
 * file in call order. After a write fails, failed_ stays set until the next open, and later writes
 * return false.
 */
#include "host/files.h"

#include <cstring>
#include <vector>

namespace kestrin {
namespace {
// Large enough that a 512 MiB episode costs a few thousand system calls, small
// enough not to matter for memory.
constexpr std::size_t kWriteBuffer = 256 * 1024;

// Each thread keeps its own reason, so a failure on one thread does not replace the reason another
// is about to show.
thread_local Text lastFileError;

bool EndsWithSeparator(const Text& folder) {
  // Step by characters: a two-byte character may end in 0x5C.
  bool last = false;
  for (std::size_t i = 0; i < folder.size();) {
    unsigned char c = static_cast<unsigned char>(folder[i]);
    // A byte at or above 0x80 starts a two-byte 936 character. Its second byte is skipped and
    // never taken for a separator, so a folder ending in such a character gives false.
    if (c >= 0x80) {
      last = false;
      i += 2;
      continue;
    }
    last = c == '/' || c == kPathSeparator[0];
    ++i;
  }
  return last;
}
}  // namespace

Text LastFileError() { return lastFileError; }

void files_detail::SetLastFileError(const Text& reason) { lastFileError = reason; }

Text JoinPath(const Text& folder, const Text& name) {
  // An empty folder gives the name alone, without a leading separator.
  if (folder.empty() || EndsWithSeparator(folder)) return folder + name;
  return folder + kPathSeparator + name;
}

bool MakeDirectories(const Text& path) {
  if (path.empty()) return false;
  // Each prefix that ends before a separator, stepping by characters (a
  // two-byte character may end in 0x5C). A prefix that is a root or a drive
  // ("", "C:", "\\server") exists or cannot be made; either way the next
  // level decides.
  for (std::size_t i = 0; i < path.size();) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (c >= 0x80) {
      i += 2;
      continue;
    }
    // i > 0 skips a leading separator, whose prefix would be empty: "/a/b" tries "/a", then the
    // whole path below.
    if ((c == '/' || c == kPathSeparator[0]) && i > 0) {
      Text prefix = path.substr(0, i);
      if (!FileExists(prefix)) MakeDirectory(prefix);
    }
    ++i;
  }
  if (!FileExists(path)) MakeDirectory(path);
  // The individual MakeDirectory results are ignored. Only whether the full path exists at the end
  // counts, so a folder made meanwhile by someone else still succeeds.
  return FileExists(path);
}

bool WriteWholeFile(const Text& path, const ByteSet& bytes) {
  if (path.empty()) return false;
  bool held = false;
  std::intptr_t h = files_detail::OpenForWriting(path, &held);
  if (h == -1) return false;
  // An empty byte set writes nothing and leaves an empty file.
  bool ok = bytes.empty() || files_detail::WriteAll(h, bytes.data(), bytes.size());
  // The close runs even after a failed write, so the handle is always released.
  return files_detail::CloseWritten(h) && ok;
}

FileWriter::~FileWriter() {
  if (handle_ != kNoHandle) files_detail::CloseWritten(handle_);
}

bool FileWriter::Open(const Text& path) { return OpenKeeping(path, false, nullptr); }

bool FileWriter::OpenToContinue(const Text& path, std::int64_t* size) {
  return OpenKeeping(path, true, size);
}

bool FileWriter::OpenKeeping(const Text& path, bool keep, std::int64_t* size) {
  // Reopening closes the previous file first, flushing what it had buffered.
  if (handle_ != kNoHandle) Close();
  failed_ = false;
  heldElsewhere_ = false;
  buffer_.clear();
  if (path.empty()) return false;
  handle_ = files_detail::OpenForWriting(path, &heldElsewhere_, keep);
  if (handle_ == kNoHandle) return false;
  path_ = path;
  if (size != nullptr) {
    *size = files_detail::WrittenSize(handle_);
    // An unreadable length closes the file and fails the open, so the caller never continues from
    // an unknown length.
    if (*size < 0) {
      Close();
      return false;
    }
  }
  buffer_.reserve(kWriteBuffer);
  return true;
}

bool FileWriter::Restart() {
  if (handle_ == kNoHandle) return false;
  buffer_.clear();
  // Buffered bytes are dropped, not written, since they were meant for the file before it was
  // emptied.
  failed_ = !files_detail::TruncateWritten(handle_);
  return !failed_;
}

bool ReadSmallFile(const Text& path, std::size_t limit, ByteSet* bytes) {
  bytes->clear();
  return !path.empty() && files_detail::ReadWhole(path, limit, bytes);
}

bool FileWriter::Write(const std::uint8_t* data, std::size_t size) {
  if (handle_ == kNoHandle || failed_) return false;
  // With 200 KiB buffered, a 100 KiB write flushes the 200 KiB and then buffers the 100 KiB. A 300
  // KiB write flushes and then goes out directly, keeping the order.
  if (buffer_.size() + size > kWriteBuffer) {
    if (!Flush()) return false;
    if (size >= kWriteBuffer) {  // a big piece goes straight through
      if (!files_detail::WriteAll(handle_, data, size)) failed_ = true;
      return !failed_;
    }
  }
  buffer_.insert(buffer_.end(), data, data + size);
  return true;
}

bool FileWriter::Flush() {
  // The buffer is cleared even after a failed write, so a later flush never writes stale bytes.
  if (buffer_.empty()) return !failed_;
  if (!failed_ && !files_detail::WriteAll(handle_, buffer_.data(), buffer_.size())) {
    failed_ = true;
  }
  buffer_.clear();
  return !failed_;
}

bool FileWriter::CommitAs(const Text& to) {
  if (handle_ == kNoHandle) return false;
  if (!Flush()) {
    // A failed flush removes the file instead of leaving partial data to be committed under the
    // final name.
    Discard();
    return false;
  }
  bool committed = files_detail::CommitWritten(handle_, path_, to);
  // CommitWritten closes the handle whether or not it succeeds, so the handle is only forgotten
  // here.
  handle_ = kNoHandle;
  buffer_.clear();
  buffer_.shrink_to_fit();
  return committed;
}

void FileWriter::Discard() {
  if (handle_ == kNoHandle) return;
  files_detail::RemoveWritten(handle_, path_);
  files_detail::CloseWritten(handle_);
  handle_ = kNoHandle;
  buffer_.clear();
  buffer_.shrink_to_fit();
}

bool FileWriter::Close() {
  if (handle_ == kNoHandle) return false;
  bool ok = Flush();
  if (!files_detail::CloseWritten(handle_)) ok = false;
  handle_ = kNoHandle;
  buffer_.clear();
  buffer_.shrink_to_fit();
  return ok;
}

bool FileWriter::CopyFrom(FileReader* file, std::int64_t offset, std::int64_t size) {
  if (handle_ == kNoHandle || failed_ || file == nullptr || file->handle_ == FileReader::kNoHandle || offset < 0 ||
      size < 0) {
    return false;
  }
  // What is buffered comes first in the file.
  if (!Flush()) return false;
  if (size == 0) return true;
  if (!files_detail::CopyRange(file->handle_, offset, handle_, size)) failed_ = true;
  return !failed_;
}

bool FileWriter::StartWriteback() {
  if (handle_ == kNoHandle || !Flush()) return false;
  files_detail::StartWriteback(handle_);
  return true;
}

FileReader::~FileReader() { Close(); }

bool FileReader::Open(const Text& path) {
  Close();
  handle_ = files_detail::OpenForReading(path, &size_);
  return handle_ != kNoHandle;
}

void FileReader::Close() {
  if (handle_ != kNoHandle) files_detail::CloseReading(handle_);
  handle_ = kNoHandle;
  size_ = 0;
}

bool FileReader::ReadAt(std::int64_t offset, std::uint8_t* data, std::size_t size) {
  if (handle_ == kNoHandle || offset < 0) return false;
  return size == 0 || files_detail::ReadAtOffset(handle_, offset, data, size);
}

FileEditor::~FileEditor() { Close(); }

bool FileEditor::Open(const Text& path) {
  Close();
  heldElsewhere_ = false;
  handle_ = files_detail::OpenForEditing(path, &heldElsewhere_, &size_);
  return handle_ != kNoHandle;
}

bool FileEditor::ReadAt(std::int64_t offset, std::uint8_t* data, std::size_t size) {
  if (handle_ == kNoHandle || offset < 0) return false;
  return size == 0 || files_detail::ReadAtOffset(handle_, offset, data, size);
}

bool FileEditor::WriteAt(std::int64_t offset, const std::uint8_t* data, std::size_t size) {
  if (handle_ == kNoHandle || offset < 0) return false;
  if (size != 0 && !files_detail::WriteAtOffset(handle_, offset, data, size)) return false;
  // size_ follows the furthest byte written: 10 bytes at offset 95 of a 100-byte file give 105,
  // while writing inside the file leaves size_ unchanged.
  if (offset + static_cast<std::int64_t>(size) > size_) size_ = offset + static_cast<std::int64_t>(size);
  return true;
}

bool FileEditor::CopyAt(std::int64_t at, FileReader* file, std::int64_t offset, std::int64_t size) {
  if (handle_ == kNoHandle || file == nullptr || file->handle_ == FileReader::kNoHandle || at < 0 || offset < 0 ||
      size < 0) {
    return false;
  }
  if (size == 0) return true;
  // CopyRange writes at the handle's position, so the position is moved to `at` first.
  if (!files_detail::SeekTo(handle_, at) || !files_detail::CopyRange(file->handle_, offset, handle_, size)) {
    return false;
  }
  if (at + size > size_) size_ = at + size;
  return true;
}

bool FileEditor::Truncate(std::int64_t size) {
  if (handle_ == kNoHandle || size < 0 || !files_detail::TruncateTo(handle_, size)) return false;
  size_ = size;
  return true;
}

bool FileEditor::Sync() { return handle_ != kNoHandle && files_detail::SyncWritten(handle_); }

void FileEditor::StartWriteback() {
  if (handle_ != kNoHandle) files_detail::StartWriteback(handle_);
}

void FileEditor::Close() {
  if (handle_ != kNoHandle) files_detail::CloseWritten(handle_);
  handle_ = kNoHandle;
  size_ = 0;
}

// Few system calls, and small enough that the bytes read are still in the
// processor's cache when they are written.
const std::size_t files_detail::kCopyBuffer = 256 * 1024;

bool files_detail::CopyByReading(std::intptr_t from, std::int64_t offset, std::intptr_t to, std::int64_t size) {
  // The buffer is only as large as the copy needs: a 1 KiB copy allocates 1 KiB, and anything over
  // 256 KiB allocates 256 KiB. Size zero allocates nothing and returns true.
  std::vector<std::uint8_t> buffer(size < static_cast<std::int64_t>(kCopyBuffer) ? static_cast<std::size_t>(size)
                                                                                 : kCopyBuffer);
  while (size > 0) {
    const std::size_t n = size < static_cast<std::int64_t>(buffer.size()) ? static_cast<std::size_t>(size)
                                                                          : buffer.size();
    // A failed read or write stops the copy, and the bytes already written stay.
    if (!ReadAtOffset(from, offset, buffer.data(), n)) return false;
    if (!WriteAll(to, buffer.data(), n)) return false;
    offset += static_cast<std::int64_t>(n);
    size -= static_cast<std::int64_t>(n);
  }
  return true;
}

}  // namespace kestrin
