// Where the book file's bytes go, through a buffer of its own so that a table
// of millions of 4-byte entries costs a few hundred writes: a new file
// (FileWriter, written front to back), or a book growing in place
// (FileEditor, written from an offset on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "host/files.h"

namespace kestrin {

class BookOutput {
 public:
  explicit BookOutput(FileWriter* writer);
  // Writes at `at` on.
  BookOutput(FileEditor* editor, std::uint64_t at);
  void Put(const std::uint8_t* data, std::size_t size);
  void Put(const ByteSet& bytes) { Put(bytes.data(), bytes.size()); }
  void Put32(std::uint32_t v);
  void Put64(std::uint64_t v);
  // `size` bytes of `file` at `offset`, after what was put before.
  bool Copy(FileReader* file, std::int64_t offset, std::int64_t size);
  void Flush();
  // The disk gets what is written while the rest is copied, not all at the end.
  void StartWriteback();
  // Bytes put so far.
  std::uint64_t Written() const { return written_ + used_; }
  bool Failed() const { return failed_; }
  // Called before each write reaches the file (a book grown in place counts its steps).
  std::function<void()> beforeWrite;

 private:
  static constexpr std::size_t kBatch = 64 * 1024;
  FileWriter* writer_ = nullptr;
  FileEditor* editor_ = nullptr;
  std::uint64_t start_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
  bool failed_ = false;
  void Direct(const std::uint8_t* data, std::size_t size);
};

}  // namespace kestrin
