// The INI shape of the settings files (kestrin.ini, following.ini): pure
// parsing and writing of the bytes; host/ini_file.h reads and writes them.
//
// A settings file in the INI shape, one format on every platform:
//
//   ; a comment (or # ...)
//   [section]
//   key = value
//
// Keys before any section header belong to the section "". Section and key
// names compare without regard to ASCII case. Everything the reader does not
// change is written back as it came (comments, blank lines, keys of other
// versions, the byte-order mark, the line ends), so a rewrite loses no one
// else's setting.
//
// A file that is not entirely of that shape (a line that is none of the
// above, a NUL byte, bytes that are not UTF-8, more than kMaxIniBytes) is
// malformed: its values are not used at all, since a half-understood file
// could turn on an option its user never chose.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

// Larger files are not read: a settings file is a few hundred bytes.
inline constexpr std::size_t kMaxIniBytes = 64 * 1024;

class IniFile {
 public:
  IniFile() = default;
  // Never fails: see Malformed().
  static IniFile Parse(std::string_view bytes);

  // A line was not understood: Get answers nothing for any key.
  bool Malformed() const { return malformed_; }

  // The value of the key's last line in the section (a repeated key: the
  // last one counts, as most readers of the format have it).
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // Sets the key: its last line takes the value and earlier repeats go; a
  // new key goes at the end of its section, a new section at the end. The
  // names and the value must be one line each, without '=' in the key and
  // without surrounding blanks; false (nothing changed) otherwise, or when
  // the file is malformed.
  bool Set(std::string_view section, std::string_view key, std::string_view value);

  // The file's bytes.
  std::string Serialize() const;

  // The names of the sections that hold at least one key, in file order,
  // each once (as first spelled); "" for keys before any header.
  std::vector<std::string> Sections() const;

 private:
  struct Line {
    std::string text;  // as read, without its line end
    const char* end = "";  // "\n", "\r\n" or "" (the last line)
    std::string section;
    std::string key;    // empty: not a key line
    std::string value;  // key lines: the value, trimmed
  };
  std::string bom_;
  std::vector<Line> lines_;
  bool malformed_ = false;
  // What the file's lines end with; new lines end the same way.
  const char* newline_ = "\n";
};

}  // namespace kestrin
