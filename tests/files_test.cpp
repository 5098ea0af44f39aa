/*
 * Tests the host file layer, whose paths are Text in code page 936 and must reach the disk in the
 * system's own form. Results are read back through std::filesystem, Utf8NamesIn and a plain
 * ifstream, so the checks do not rest on the code under test. FileWriter and FileEditor hold their
 * file from Open until they close, commit or discard it; a second opener fails and reports
 * HeldElsewhere, while a file nobody holds is taken over. Failing calls leave the system's reason
 * in LastFileError. Range copies are checked both through the writer and through the
 * read-and-write fallback alone.
 */
#include "host/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "host/run_directory.h"
#include "host/text_encoding.h"
#include "tests/support/temp_folder.h"
#include "text/utf8_bytes.h"

namespace kestrin {
namespace {

// Reads raw bytes in binary mode, so NULs and every byte value come back unchanged.
std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A row leaves text or utf8 empty to skip that direction, since the loop tests only non-empty
// sides. The lone 0x81 lead byte, the character 936 lacks and the broken UTF-8 pair all fail.
TEST(TextEncoding, ConvertsBothWaysAndRefusesWhatTheOtherSideLacks) {
  struct Row {
    const char* note;
    Text text;         // code page 936
    std::string utf8;  // its UTF-8 form
    bool toUtf8;
    bool toText;
  };
  const Row rows[] = {
      {.note = "ascii",
       .text = "Downloads/1.m4a",
       .utf8 = "Downloads/1.m4a",
       .toUtf8 = true,
       .toText = true},
      {.note = "chinese",
       .text = "下载",
       .utf8 = Utf8Bytes(u8"下载"),
       .toUtf8 = true,
       .toText = true},
      {.note = "trail byte 0x5C",
       .text = "乗",
       .utf8 = Utf8Bytes(u8"乗"),
       .toUtf8 = true,
       .toText = true},
      {.note = "lone lead byte", .text = "a\x81", .utf8 = "", .toUtf8 = false, .toText = false},
      {.note = "character 936 lacks",
       .text = "",
       .utf8 = Utf8Bytes(u8"😀"),
       .toUtf8 = false,
       .toText = false},
      // "(" where a continuation byte belongs.
      {.note = "invalid utf-8", .text = "", .utf8 = "\xc3\x28", .toUtf8 = false, .toText = false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    std::string utf8;
    if (!row.text.empty()) {
      EXPECT_EQ(TextToUtf8(row.text, &utf8), row.toUtf8);
      if (row.toUtf8) {
        EXPECT_EQ(utf8, row.utf8);
      }
    }
    Text text;
    if (!row.utf8.empty()) {
      EXPECT_EQ(Utf8ToText(row.utf8, &text), row.toText);
      if (row.toText) {
        EXPECT_EQ(text, row.text);
      }
    }
  }
  // The lossy form keeps the valid part and puts '?' for the stray lead byte.
  EXPECT_EQ(TextToUtf8Lossy("a\x81"), "a?");
  EXPECT_EQ(TextToUtf8Lossy("下x"), Utf8Bytes(u8"下x"));
}

// An empty first part yields the second part alone, and a trailing separator is not doubled. 乗
// ends in byte 0x5C but is one whole character, so JoinPath still adds a separator; this only
// works if it steps through 936 characters rather than bytes.
TEST(Files, JoinPathStepsByCharacters) {
  const Text sep = kPathSeparator;
  EXPECT_EQ(JoinPath("a", "b"), "a" + sep + "b");
  EXPECT_EQ(JoinPath("", "b"), "b");
  EXPECT_EQ(JoinPath("a" + sep, "b"), "a" + sep + "b");
  // 乗 is 0x81 0x5C: its trail byte is not a separator.
  EXPECT_EQ(JoinPath("乗", "b"), "乗" + sep + "b");
}

// The UTF-8 listing proves the folder and file names were converted, not written as raw 936 bytes.
// A second MakeDirectory on the same folder fails, and FileSize returns -1 for a folder.
TEST(Files, ChineseNamesReachTheDiskInTheSystemsForm) {
  TempFolder temp;
  Text folder = JoinPath(temp.text(), "下载乗");
  EXPECT_FALSE(FileExists(folder));
  ASSERT_TRUE(MakeDirectory(folder));
  EXPECT_TRUE(FileExists(folder));
  EXPECT_FALSE(MakeDirectory(folder));  // already there
  EXPECT_EQ(FileSize(folder), -1);      // a folder is not a file
  ASSERT_TRUE(WriteWholeFile(JoinPath(folder, "第1集.m4a"), ByteSet{1, 2, 3}));
  EXPECT_EQ(Utf8NamesIn(temp.path()), std::vector<std::string>{Utf8Bytes(u8"下载乗")});
  EXPECT_EQ(Utf8NamesIn(temp.path() / std::filesystem::path(u8"下载乗")),
            std::vector<std::string>{Utf8Bytes(u8"第1集.m4a")});
  EXPECT_EQ(FileSize(JoinPath(folder, "第1集.m4a")), 3);

  // One level only, and nothing for a path that is not valid 936.
  EXPECT_FALSE(MakeDirectory(JoinPath(JoinPath(temp.text(), "x"), "y")));
  EXPECT_FALSE(MakeDirectory(JoinPath(temp.text(), "a\x81")));
  EXPECT_FALSE(FileExists(JoinPath(temp.text(), "a\x81")));
  EXPECT_FALSE(MakeDirectory(""));

  // Every missing level; a 0x5C trail byte is not a separator.
  Text deep = JoinPath(JoinPath(JoinPath(temp.text(), "乗"), "b"), "c");
  // Unlike MakeDirectory, MakeDirectories accepts a trailing separator and returns true when the
  // folder already exists. It fails when a regular file stands in the path.
  EXPECT_TRUE(MakeDirectories(deep + kPathSeparator));
  EXPECT_TRUE(FileExists(deep));
  EXPECT_TRUE(MakeDirectories(deep));  // already there
  EXPECT_FALSE(MakeDirectories(""));
  ASSERT_TRUE(WriteWholeFile(JoinPath(temp.text(), "file"), ByteSet{1}));
  EXPECT_FALSE(MakeDirectories(JoinPath(JoinPath(temp.text(), "file"), "x")));
}

TEST(Files, WriteWholeFileCreatesOrEmptiesAndReportsFailure) {
  TempFolder temp;
  Text file = JoinPath(temp.text(), "1.m4a");
  // An empty path fails rather than writing anywhere.
  EXPECT_FALSE(WriteWholeFile("", ByteSet{1}));
  ASSERT_TRUE(WriteWholeFile(file, ByteSet{'l', 'o', 'n', 'g', 0, 'e', 'r'}));
  // The length of 7 keeps the embedded NUL in the expected string.
  EXPECT_EQ(ReadBytes(temp.path() / "1.m4a"), std::string("long\0er", 7));
  ASSERT_TRUE(WriteWholeFile(file, ByteSet{}));  // replaced, now empty
  EXPECT_EQ(FileSize(file), 0);
  // A missing parent folder is not created; the write just fails.
  EXPECT_FALSE(WriteWholeFile(JoinPath(JoinPath(temp.text(), "missing"), "1.m4a"), ByteSet{1}));
}

TEST(Files, WriterStreamsPiecesAndRenameReplaces) {
  TempFolder temp;
  Text part = JoinPath(temp.text(), "1.m4a.part");
  Text done = JoinPath(temp.text(), "1.m4a");
  ASSERT_TRUE(WriteWholeFile(done, ByteSet{'o', 'l', 'd'}));

  std::string expected;
  FileWriter writer;
  ASSERT_TRUE(writer.Open(part));
#ifdef _WIN32
  // Opened without sharing: nobody reads a file that is still being written.
  EXPECT_FALSE(std::ifstream(temp.path() / "1.m4a.part", std::ios::binary).is_open());
#endif
  // Odd sizes around the writer's buffer, and one piece far bigger than it.
  for (std::size_t size : {1u, 4095u, 262144u, 3u, 1048576u, 7u}) {
    std::string piece(size, '\0');
    // Each byte depends on its offset in the whole file, so a dropped, repeated or reordered piece
    // changes the content.
    for (std::size_t i = 0; i < size; ++i) piece[i] = static_cast<char>((expected.size() + i) * 7);
    ASSERT_TRUE(writer.Write(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
    expected += piece;
  }
  ASSERT_TRUE(writer.Close());
  // A closed writer refuses further writes.
  EXPECT_FALSE(writer.Write(reinterpret_cast<const std::uint8_t*>("x"), 1));
  EXPECT_EQ(FileSize(part), static_cast<std::int64_t>(expected.size()));

  // The rename replaces the existing "old" file.
  ASSERT_TRUE(RenameFile(part, done));
  EXPECT_FALSE(FileExists(part));
  EXPECT_EQ(ReadBytes(temp.path() / "1.m4a"), expected);

  EXPECT_TRUE(RemoveFile(done));
  EXPECT_FALSE(FileExists(done));
  // Removing a file that is already gone still counts as success.
  EXPECT_TRUE(RemoveFile(done));  // gone already
  EXPECT_FALSE(writer.Open(JoinPath(JoinPath(temp.text(), "missing"), "x")));
}

// One writer holds its file from Open to CommitAs or Discard: a second one
// (another run) is refused and changes nothing; a file nobody holds (left by
// a killed run) is simply taken over.
TEST(Files, AWriterHoldsItsFileUntilItLetsGo) {
  TempFolder temp;
  Text part = JoinPath(temp.text(), "1.m4a.part");
  Text done = JoinPath(temp.text(), "1.m4a");
  auto write = [](FileWriter* writer, const std::string& bytes) {
    return writer->Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  };

  // A stale .part file that nobody holds is taken over: Open empties it and HeldElsewhere stays
  // false.
  ASSERT_TRUE(WriteWholeFile(part, ByteSet{'s', 't', 'a', 'l', 'e'}));  // nobody holds it
  FileWriter first;
  ASSERT_TRUE(first.Open(part));
  EXPECT_FALSE(first.HeldElsewhere());
  EXPECT_EQ(FileSize(part), 0);  // taken over and emptied
  ASSERT_TRUE(write(&first, "first"));
  ASSERT_TRUE(first.Close());

  ASSERT_TRUE(first.Open(part));
  ASSERT_TRUE(write(&first, "mine"));
  struct Row {
    const char* note;
    std::function<bool()> secondWriter;
  };
  // While `first` holds the file, both a second FileWriter and WriteWholeFile fail, and the second
  // writer reports HeldElsewhere.
  const Row rows[] = {
      {"FileWriter",
       [&] {
         FileWriter second;
         bool opened = second.Open(part);
         EXPECT_TRUE(second.HeldElsewhere());
         return opened;
       }},
      {"WriteWholeFile", [&] { return WriteWholeFile(part, ByteSet{'x'}); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    EXPECT_FALSE(row.secondWriter());
  }
  FileWriter other;
  // The open fails because the folder is missing, so HeldElsewhere must stay false: callers can
  // tell a held file from an ordinary failure.
  EXPECT_FALSE(other.Open(done + ".missing" + kPathSeparator + "x"));
  EXPECT_FALSE(other.HeldElsewhere());  // an ordinary failure is not a holder

  ASSERT_TRUE(first.CommitAs(done));
  EXPECT_FALSE(FileExists(part));
  EXPECT_EQ(ReadBytes(temp.path() / "1.m4a"), "mine");  // neither second writer got in

  // Discard removes the file it holds; a writer may open the name again afterwards.
  ASSERT_TRUE(first.Open(part));
  ASSERT_TRUE(write(&first, "half"));
  // Discard deletes the held file, leaves the committed one untouched and frees the name for a new
  // writer.
  first.Discard();
  EXPECT_FALSE(FileExists(part));
  EXPECT_EQ(ReadBytes(temp.path() / "1.m4a"), "mine");
  FileWriter again;
  EXPECT_TRUE(again.Open(part));
  again.Discard();

  // A commit that cannot rename removes the file instead of leaving it.
  ASSERT_TRUE(first.Open(part));
  // When CommitAs cannot rename, it removes the .part file and records the reason in
  // LastFileError.
  EXPECT_FALSE(first.CommitAs(JoinPath(JoinPath(temp.text(), "missing"), "1.m4a")));
  EXPECT_FALSE(FileExists(part));
  EXPECT_FALSE(LastFileError().empty());
}

// A book file growing in place: bytes changed in the middle, appended by
// copying, cut, flushed; another writer kept out meanwhile.
TEST(Files, AnEditorChangesAFileInPlaceAndHoldsIt) {
  // Traced, "0123456789" becomes "01ab456789" after WriteAt(2, "ab"). CopyAt then appends bytes
  // 1..2 of "XYZ" at offset 10, giving "01ab456789YZ" of size 12, which ReadAt sees even before
  // Sync. Truncate(5) leaves "01ab4".
  TempFolder temp;
  const Text path = JoinPath(temp.text(), "book.m4b");
  const Text other = JoinPath(temp.text(), "2.m4a");
  FileEditor editor;
  // Open fails for a missing file, and that failure is not reported as a hold.
  EXPECT_FALSE(editor.Open(path));  // only a file that exists
  EXPECT_FALSE(editor.HeldElsewhere());
  ASSERT_TRUE(WriteWholeFile(path, ToBytes("0123456789")));
  ASSERT_TRUE(WriteWholeFile(other, ToBytes("XYZ")));
  ASSERT_TRUE(editor.Open(path));
  EXPECT_EQ(editor.Size(), 10);
  ASSERT_TRUE(editor.WriteAt(2, reinterpret_cast<const std::uint8_t*>("ab"), 2));
  FileReader source;
  ASSERT_TRUE(source.Open(other));
  ASSERT_TRUE(editor.CopyAt(10, &source, 1, 2));
  EXPECT_EQ(editor.Size(), 12);
  std::uint8_t tail[4];
  ASSERT_TRUE(editor.ReadAt(8, tail, 4));
  EXPECT_EQ(std::string(tail, tail + 4), "89YZ");
  ASSERT_TRUE(editor.Sync());
  EXPECT_EQ(ReadBytes(temp.path() / "book.m4b"), "01ab456789YZ");

  // While the editor holds the file, both another editor and a writer are refused with
  // HeldElsewhere.
  FileEditor second;
  EXPECT_FALSE(second.Open(path));
  EXPECT_TRUE(second.HeldElsewhere());
  FileWriter writer;
  EXPECT_FALSE(writer.Open(path));
  EXPECT_TRUE(writer.HeldElsewhere());

  ASSERT_TRUE(editor.Truncate(5));
  ASSERT_TRUE(editor.Sync());
  EXPECT_EQ(editor.Size(), 5);
  editor.Close();
  EXPECT_EQ(ReadBytes(temp.path() / "book.m4b"), "01ab4");
  // After Close the same FileEditor object can open the file again.
  EXPECT_TRUE(second.Open(path));  // let go
}

// Each call fails on a path that runs through a regular file. The error is cleared first so that a
// stale message cannot satisfy the check.
TEST(Files, AFailureLeavesTheSystemsReason) {
  TempFolder temp;
  ASSERT_TRUE(WriteWholeFile(JoinPath(temp.text(), "file"), ByteSet{1}));
  Text underAFile = JoinPath(JoinPath(temp.text(), "file"), "x");
  struct Row {
    const char* note;
    std::function<bool()> call;
  };
  const Row rows[] = {
      {"MakeDirectory", [&] { return MakeDirectory(underAFile); }},
      {"MakeDirectories", [&] { return MakeDirectories(JoinPath(underAFile, "y")); }},
      {"FileWriter", [&] { return FileWriter().Open(underAFile); }},
      {"WriteWholeFile", [&] { return WriteWholeFile(underAFile, ByteSet{1}); }},
      {"RenameFile",
       [&] { return RenameFile(JoinPath(temp.text(), "file"), JoinPath(underAFile, "z")); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    files_detail::SetLastFileError("");
    EXPECT_FALSE(row.call());
    EXPECT_FALSE(LastFileError().empty());
  }
#ifndef _WIN32
  // On POSIX the text is strerror's message for a path component that is not a directory.
  EXPECT_FALSE(MakeDirectory(underAFile));
  EXPECT_EQ(LastFileError(), "Not a directory");  // strerror's words, for kestrin-cli to print
#endif
}

// A range of one file appended to another, by the writer (the kernel's copy
// on Linux) and by the read-and-write fallback alone, around the fallback's
// buffer and the source's end, with bytes written before and after it.
TEST(Files, CopyAppendsARangeAfterWhatWasWritten) {
  TempFolder temp;
  const Text source = JoinPath(temp.text(), "source");
  // The source is three copy buffers plus 11 bytes long. The rows cover an empty range, ranges
  // around one buffer and across its end, a range ending exactly at the last byte (offset length -
  // b - 3, size b + 3), and two ranges past the end.
  const std::int64_t b = static_cast<std::int64_t>(files_detail::kCopyBuffer);
  const std::int64_t length = 3 * b + 11;
  ByteSet bytes(static_cast<std::size_t>(length));
  // Position-dependent bytes make a range copied from the wrong offset show up as a mismatch.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  ASSERT_TRUE(WriteWholeFile(source, bytes));

  struct Row {
    const char* note;
    std::int64_t offset;
    std::int64_t size;
    bool ok;
  };
  const Row rows[] = {
      {"nothing", 5, 0, true},
      {"one byte", 7, 1, true},
      {"one short of the buffer", 1, b - 1, true},
      {"the buffer", 0, b, true},
      {"across the buffer's end", b - 1, b + 1, true},
      {"two buffers and some", 3, 2 * b + 5, true},
      {"to the last byte", length - b - 3, b + 3, true},
      {"the whole file", 0, length, true},
      {"one byte past the end", length - 10, 11, false},
      {"from past the end", length + 1, 1, false},
  };
  const std::string before = "ftyp", after = "tail";
  for (const bool kernel : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.note) + (kernel ? ", CopyFrom" : ", CopyByReading"));
      const Text target = JoinPath(temp.text(), "target");
      files_detail::SetLastFileError("");
      bool copied = false;
      if (kernel) {
        FileReader reader;
        ASSERT_TRUE(reader.Open(source));
        FileWriter writer;
        ASSERT_TRUE(writer.Open(target));
        // Still in the writer's buffer when the copy starts.
        ASSERT_TRUE(writer.Write(reinterpret_cast<const std::uint8_t*>(before.data()), before.size()));
        // The four "ftyp" bytes are still buffered when the copy starts, so the expected order
        // before + range + after only holds if the writer flushes them first.
        copied = writer.CopyFrom(&reader, row.offset, row.size);
        // After a failed copy, a later Write and Close fail too: the writer stays failed.
        EXPECT_EQ(writer.Write(reinterpret_cast<const std::uint8_t*>(after.data()), after.size()), copied);
        EXPECT_EQ(writer.Close(), copied);
      } else {
        std::int64_t size = 0;
        // The raw handles return -1 on failure.
        const std::intptr_t from = files_detail::OpenForReading(source, &size);
        bool held = false;
        const std::intptr_t to = files_detail::OpenForWriting(target, &held);
        ASSERT_NE(from, -1);
        ASSERT_NE(to, -1);
        ASSERT_TRUE(files_detail::WriteAll(to, reinterpret_cast<const std::uint8_t*>(before.data()), before.size()));
        // The fallback alone runs here, writing behind the bytes already put on the handle; "tail"
        // is appended only when the copy succeeded.
        copied = files_detail::CopyByReading(from, row.offset, to, row.size);
        if (copied) {
          EXPECT_TRUE(files_detail::WriteAll(to, reinterpret_cast<const std::uint8_t*>(after.data()), after.size()));
        }
        files_detail::CloseReading(from);
        EXPECT_TRUE(files_detail::CloseWritten(to));
      }
      // A failed row must return false and leave a reason; its target is not checked.
      EXPECT_EQ(copied, row.ok);
      if (!row.ok) {
        EXPECT_FALSE(LastFileError().empty());
        continue;
      }
      const std::string expected =
          before + std::string(bytes.begin() + row.offset, bytes.begin() + row.offset + row.size) + after;
      const std::string got = ReadBytes(temp.path() / "target");
      EXPECT_EQ(got.size(), expected.size());
      EXPECT_TRUE(got == expected);  // no megabyte-long listing on a failure
    }
  }
}

// RunDirectory has no trailing separator and holds the test binary. With the current folder moved
// elsewhere, StartHostServices must make relative paths resolve under the run directory. The
// original current folder is restored afterwards.
TEST(RunDirectory, IsTheProgramsFolderAndBecomesCurrent) {
  Text dir = RunDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), kPathSeparator[0]);
#ifdef _WIN32
  EXPECT_TRUE(FileExists(JoinPath(dir, "files_test.exe")));
#else
  EXPECT_TRUE(FileExists(JoinPath(dir, "files_test")));
#endif
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  ASSERT_TRUE(StartHostServices());
  EXPECT_EQ(AbsolutePath("x"), JoinPath(dir, "x"));
  std::filesystem::current_path(before);
}

}  // namespace
}  // namespace kestrin
