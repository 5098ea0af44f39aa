/*
 * Gathers small puts in a 64 KiB buffer and sends each full buffer on as one write: appended by a
 * FileWriter, or by a FileEditor at start_ plus the bytes already written. Copy flushes first, so
 * copied file bytes and put bytes keep their order. Once a write fails, failed_ stays set and
 * later writes are skipped while written_ still advances.
 */
#include "media/book_output.h"

#include <cstring>

#include "media/mp4_box.h"

namespace kestrin {

BookOutput::BookOutput(FileWriter* writer) : writer_(writer), buffer_(new std::uint8_t[kBatch]) {}

BookOutput::BookOutput(FileEditor* editor, std::uint64_t at)
    : editor_(editor), start_(at), buffer_(new std::uint8_t[kBatch]) {}

void BookOutput::Put(const std::uint8_t* data, std::size_t size) {
  // A put that does not fit flushes first, and one of 64 KiB or more then bypasses the buffer:
  // with 60 KiB used, 10 KiB is buffered after the flush, while 100 KiB goes out whole.
  if (size > kBatch - used_) {
    Flush();
    if (size >= kBatch) {
      Direct(data, size);
      return;
    }
  }
  std::memcpy(buffer_.get() + used_, data, size);
  used_ += size;
}

void BookOutput::Put32(std::uint32_t v) {
  std::uint8_t b[4];
  PutBe32(b, v);
  Put(b, 4);
}

void BookOutput::Put64(std::uint64_t v) {
  std::uint8_t b[8];
  PutBe64(b, v);
  Put(b, 8);
}

bool BookOutput::Copy(FileReader* file, std::int64_t offset, std::int64_t size) {
  Flush();
  if (beforeWrite && !failed_) beforeWrite();
  if (!failed_) {
    const bool ok = writer_ ? writer_->CopyFrom(file, offset, size)
                            : editor_->CopyAt(static_cast<std::int64_t>(start_ + written_), file, offset, size);
    if (!ok) failed_ = true;
  }
  written_ += static_cast<std::uint64_t>(size);
  return !failed_;
}

void BookOutput::Flush() {
  if (used_ != 0) Direct(buffer_.get(), used_);
  used_ = 0;
}

void BookOutput::StartWriteback() {
  Flush();
  if (failed_) return;
  if (writer_) {
    writer_->StartWriteback();
  } else {
    editor_->StartWriteback();
  }
}

void BookOutput::Direct(const std::uint8_t* data, std::size_t size) {
  if (beforeWrite && !failed_) beforeWrite();
  if (!failed_) {
    const bool ok = writer_ ? writer_->Write(data, size)
                            : editor_->WriteAt(static_cast<std::int64_t>(start_ + written_), data, size);
    if (!ok) failed_ = true;
  }
  written_ += size;
}

}  // namespace kestrin
