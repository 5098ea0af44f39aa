/*
 * Tests the INI reader and writer at three levels: IniFile::Parse with Malformed and Get on raw
 * byte strings, Set followed by Serialize on in-memory text, and LoadIniFile with SetIniValue on
 * real files in a temporary folder. Each test is table-driven: a row struct names the case,
 * SCOPED_TRACE tags any failure with that name, and one loop runs the same checks on every row.
 * The disk test also checks that a malformed kestrin.ini is kept as kestrin.ini.broken instead of
 * being lost, and that no kestrin.ini.new is left behind.
 */
#include "host/ini_file.h"
#include "text/ini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/files.h"
#include "support/temp_folder.h"
#include "text/utf8_bytes.h"

namespace kestrin {
namespace {

// One parse case: the raw bytes, whether Parse must flag them malformed, and a single section/key
// lookup with its expected result.
struct ReadRow {
  const char* what;
  std::string bytes;
  bool malformed;
  const char* section;
  const char* key;
  const char* expected;  // nullptr: no value
};

TEST(IniFileTest, Reads) {
  // Utf8Bytes turns the u8 literal into plain bytes so it can be concatenated into a row; the
  // row's expected pointer comes from chinese.c_str(), which stays valid because chinese outlives
  // rows.
  const std::string chinese = Utf8Bytes(u8"中");
  // The NUL row passes the length 19 explicitly, because a string built from a char literal alone
  // would stop at the embedded NUL and lose the rest of the input.
  const ReadRow rows[] = {
      {"key in a section", "[options]\nretry=1\n", false, "options", "retry", "1"},
      {"blanks around names and value", "  [ options ]  \n  retry  =  on \n", false, "options",
       "retry", "on"},
      {"names ignore ASCII case", "[Options]\nRETRY=1\n", false, "options", "retry", "1"},
      {"other section", "[other]\nretry=1\n", false, "options", "retry", nullptr},
      {"key before any header", "retry=1\n[options]\n", false, "", "retry", "1"},
      {"comments", "; retry=1\n# retry=2\n[options]\n;retry=3\n", false, "options", "retry",
       nullptr},
      {"CRLF", "[options]\r\nretry=1\r\n", false, "options", "retry", "1"},
      {"no line end at the end", "[options]\nretry=1", false, "options", "retry", "1"},
      {"BOM", "\xEF\xBB\xBF[options]\nretry=1\n", false, "options", "retry", "1"},
      {"repeated key: the last counts", "[options]\nretry=1\nretry=0\n", false, "options",
       "retry", "0"},
      {"empty value", "[options]\nretry=\n", false, "options", "retry", ""},
      {"'=' inside the value", "[a]\nk=x=y\n", false, "a", "k", "x=y"},
      {"UTF-8 value", "[a]\nk=" + chinese + "\n", false, "a", "k", chinese.c_str()},
      {"empty file", "", false, "options", "retry", nullptr},
      // Everything below is malformed: nothing is read, even the good lines.
      {"line without '='", "[options]\nretry=1\njunk\n", true, "options", "retry", nullptr},
      {"empty key", "[options]\nretry=1\n=1\n", true, "options", "retry", nullptr},
      {"unclosed header", "[options\nretry=1\n", true, "options", "retry", nullptr},
      {"NUL byte", std::string("[options]\nretry=1\n\0\n", 19), true, "options", "retry", nullptr},
      {"binary garbage", "\x89PNG\r\n\x1A\n\xFF\xFE\x00\x01", true, "options", "retry", nullptr},
      {"Latin-1, not UTF-8", "[a]\nk=caf\xE9\n", true, "a", "k", nullptr},
      {"overlong UTF-8", "[a]\nk=\xC0\xAF\n", true, "a", "k", nullptr},
      {"lone CR", "[options]\rretry=1\n", true, "options", "retry", nullptr},
      {"a line of 10 MB", "[options]\nretry=1\nk=" + std::string(10 << 20, 'x') + "\n", true,
       "options", "retry", nullptr},
  };
  for (const ReadRow& row : rows) {
    SCOPED_TRACE(row.what);
    IniFile file = IniFile::Parse(row.bytes);
    EXPECT_EQ(file.Malformed(), row.malformed);
    std::optional<std::string> value = file.Get(row.section, row.key);
    if (row.expected == nullptr) {
      // The streamed *value is only evaluated when the expectation fails, which happens only when
      // a value exists, so the message shows the unexpected value.
      EXPECT_FALSE(value.has_value()) << *value;
    } else {
      // ASSERT ends the whole test, not just this row, so *value below is never read from an empty
      // optional.
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(*value, row.expected);
    }
  }
}

// One edit case: the file before, the Set arguments, and the exact bytes Serialize must produce
// afterwards.
struct SetRow {
  const char* what;
  const char* before;
  const char* section;
  const char* key;
  const char* value;
  const char* after;  // nullptr: Set refuses, the file is as before
};

TEST(IniFileTest, SetKeepsTheRest) {
  const SetRow rows[] = {
      {"new file", "", "options", "retry", "1", "[options]\nretry=1\n"},
      {"changed in place, comments and unknown keys kept",
       "; mine\n[options]\nfuture=7 ; keep\nretry=0\n\n[other]\nx=1\n", "options", "retry", "1",
       "; mine\n[options]\nfuture=7 ; keep\nretry=1\n\n[other]\nx=1\n"},
      {"new key after the section's last line, before the blank",
       "[options]\nretry=0\n\n[other]\nx=1\n", "options", "skip", "1",
       "[options]\nretry=0\nskip=1\n\n[other]\nx=1\n"},
      {"new section at the end, file without a last line end", "[other]\nx=1", "options",
       "retry", "1", "[other]\nx=1\n[options]\nretry=1\n"},
      {"CRLF file gets CRLF lines", "[other]\r\nx=1\r\n", "options", "retry", "1",
       "[other]\r\nx=1\r\n[options]\r\nretry=1\r\n"},
      {"BOM kept", "\xEF\xBB\xBF[options]\nretry=0\n", "options", "retry", "1",
       "\xEF\xBB\xBF[options]\nretry=1\n"},
      {"repeats: the last takes the value, the others go",
       "[options]\nretry=1\nskip=1\nRetry=0\n", "options", "retry", "1",
       "[options]\nskip=1\nRetry=1\n"},
      {"key of section \"\" before the first header", "[options]\nx=1\n", "", "top", "1",
       "top=1\n[options]\nx=1\n"},
      {"a line break in the value is refused", "[options]\n", "options", "retry", "1\nskip=1",
       nullptr},
      {"'=' in the key is refused", "[options]\n", "options", "a=b", "1", nullptr},
      {"a malformed file is not written over", "junk\n", "options", "retry", "1", nullptr},
  };
  for (const SetRow& row : rows) {
    SCOPED_TRACE(row.what);
    IniFile file = IniFile::Parse(row.before);
    const bool set = file.Set(row.section, row.key, row.value);
    EXPECT_EQ(set, row.after != nullptr);
    // On refusal Serialize must return the input byte for byte, so a rejected Set can leave no
    // partial edit behind.
    EXPECT_EQ(file.Serialize(), row.after != nullptr ? row.after : row.before);
    if (set) {
      // Round trip: the serialized text is parsed again, and Get must give back the value that was
      // set.
      EXPECT_EQ(IniFile::Parse(file.Serialize()).Get(row.section, row.key), row.value);
    }
  }
}

// Reads in binary mode so CR bytes and the BOM come back exactly as they are on disk.
std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void Write(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before anything reads it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// One disk case: the existing kestrin.ini and kestrin.ini.broken (if any), the load state
// LoadIniFile must report, and both files after retry=1 is set.
struct FileRow {
  const char* what;
  const char* before;  // nullptr: no file
  const char* broken;  // a kestrin.ini.broken already there; nullptr: none
  IniLoadState state;
  const char* after;           // the file once retry=1 is set
  const char* brokenAfter;     // kestrin.ini.broken afterwards; nullptr: none
};

TEST(IniFileTest, LoadAndSetOnDisk) {
  const FileRow rows[] = {
      {"no file: made with the folder", nullptr, nullptr, IniLoadState::kMissing,
       "[options]\nretry=1\n", nullptr},
      {"unknown key kept", "[options]\nfuture=2\n", nullptr, IniLoadState::kRead,
       "[options]\nfuture=2\nretry=1\n", nullptr},
      {"malformed: set aside, a new file", "garbage\n[options]\nfuture=2\n", nullptr,
       IniLoadState::kMalformed, "[options]\nretry=1\n", "garbage\n[options]\nfuture=2\n"},
      {"malformed: replaces an older .broken", "junk\n", "older\n", IniLoadState::kMalformed,
       "[options]\nretry=1\n", "junk\n"},
  };
  for (const FileRow& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder temp;
    const std::filesystem::path folder = temp.path() / "kestrin";
    const std::filesystem::path file = folder / "kestrin.ini";
    if (row.before != nullptr) {
      std::filesystem::create_directories(folder);
      Write(file, row.before);
    }
    if (row.broken != nullptr) Write(folder / "kestrin.ini.broken", row.broken);
    // The same file as `file`, built as the Text path that LoadIniFile takes.
    const Text path = JoinPath(JoinPath(temp.text(), "kestrin"), "kestrin.ini");

    IniLoad load = LoadIniFile(path);
    EXPECT_EQ(load.state, row.state);
    // Loading changes nothing on the disk.
    if (row.before != nullptr) {
      EXPECT_EQ(Contents(file), row.before);
    }

    // SetIniValue takes the folder and the file name separately; the kMissing row shows it creates
    // the folder when it is absent.
    EXPECT_TRUE(SetIniValue(JoinPath(temp.text(), "kestrin"), "kestrin.ini", "options", "retry", "1"));
    EXPECT_EQ(Contents(file), row.after);
    // Only the malformed rows leave a .broken file; in the last row the older .broken is replaced
    // by the current bad contents.
    EXPECT_EQ(std::filesystem::exists(folder / "kestrin.ini.broken"), row.brokenAfter != nullptr);
    if (row.brokenAfter != nullptr) {
      EXPECT_EQ(Contents(folder / "kestrin.ini.broken"), row.brokenAfter);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "kestrin.ini.new"));
    // Reloading from disk confirms that the written file parses and holds the new value.
    EXPECT_EQ(LoadIniFile(path).file.Get("options", "retry"), "1");
  }
}

TEST(IniFileTest, TooLargeFileIsMalformedAndKept) {
  TempFolder temp;
  // 10 << 20 is 10,485,760 'x' bytes: the same oversized line the Reads table expects to be
  // flagged malformed.
  const std::string big = "[options]\nretry=1\nk=" + std::string(10 << 20, 'x') + "\n";
  Write(temp.path() / "kestrin.ini", big);
  IniLoad load = LoadIniFile(JoinPath(temp.text(), "kestrin.ini"));
  EXPECT_EQ(load.state, IniLoadState::kMalformed);
  EXPECT_FALSE(load.file.Get("options", "retry").has_value());
  // The unchanged size shows that loading neither truncated nor rewrote the oversized file.
  EXPECT_EQ(std::filesystem::file_size(temp.path() / "kestrin.ini"), big.size());
}

}  // namespace
}  // namespace kestrin
