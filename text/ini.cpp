/*
 * Parses UTF-8 INI text into lines that keep their own text and line ends, so Serialize writes the
 * input back byte for byte apart from what Set changed. Parse gives each line its section and, for
 * key lines, a trimmed key and value. Any flaw (too many bytes, bad UTF-8, a lone CR, an unclosed
 * header, a line without a key) marks the whole file malformed, and then Get finds nothing and Set
 * refuses. Names match without regard to ASCII case, and the last matching line wins. Set rewrites
 * that line and drops earlier duplicates, or inserts a new line, with a header if needed.
 */
#include "text/ini.h"

#include <algorithm>


namespace kestrin {

namespace {

// The UTF-8 byte order mark, kept in bom_ so that Serialize writes it back.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Only A to Z are folded, so any other byte, including every byte of a multibyte character, must
// match exactly: "Main" matches "MAIN".
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// Well-formed UTF-8 without NUL: the shortest form of each character, no
// surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    int more = 0;
    unsigned min = 0;
    unsigned code = 0;
    // Lead bytes 0xC0 and 0xC1 fall outside every range because they only begin overlong forms;
    // 0xF5 and above fall outside because they would pass U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1, min = 0x80, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2, min = 0x800, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3, min = 0x10000, code = c & 0x07;
    } else {
      return false;
    }
    // size - i counts the lead byte as well, so a result of at most more means the sequence is cut
    // short: "\xE2\x82" at the end gives 2 <= 2 and fails.
    if (s.size() - i <= static_cast<std::size_t>(more)) return false;
    for (int k = 1; k <= more; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      code = (code << 6) | (t & 0x3F);
    }
    // Catches overlong forms (E0 80 80 decodes to 0, below 0x800), F4 90 and above (past U+10FFFF)
    // and UTF-16 surrogates.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

bool OneLine(std::string_view s) {
  // The length 3 makes the NUL one of the searched characters; without it the literal would end at
  // the NUL.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

IniFile IniFile::Parse(std::string_view bytes) {
  IniFile file;
  if (bytes.size() > kMaxIniBytes || !IsUtf8(bytes)) {
    file.malformed_ = true;
    return file;
  }
  if (bytes.substr(0, kBom.size()) == kBom) {
    file.bom_ = kBom;
    bytes.remove_prefix(kBom.size());
  }
  bool newlineSeen = false;
  std::string section;
  while (!bytes.empty()) {
    Line line;
    // The last piece without '\n' leaves line.end untouched, and Set finds such a line by its
    // first character being '\0'.
    const std::size_t end = bytes.find('\n');
    std::string_view text = bytes.substr(0, end);
    if (end == std::string_view::npos) {
      bytes = {};
    } else {
      bytes.remove_prefix(end + 1);
      line.end = "\n";
      if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
        line.end = "\r\n";
      }
      // The first line end decides the newline style that Set uses for every line it adds.
      if (!newlineSeen) file.newline_ = line.end;
      newlineSeen = true;
    }
    // A CR anywhere except just before the LF.
    if (text.find('\r') != std::string_view::npos) file.malformed_ = true;  // a lone CR
    line.text = text;
    const std::string_view body = Trimmed(text);
    if (body.empty() || body.front() == ';' || body.front() == '#') {
      // A blank line or a comment.
    } else if (body.front() == '[') {
      if (body.back() != ']') file.malformed_ = true;
      // Lines before any header belong to the empty section.
      section = Trimmed(body.substr(1, body.size() - 2));
    } else {
      const std::size_t equals = body.find('=');
      const std::string_view key =
          equals == std::string_view::npos ? std::string_view() : Trimmed(body.substr(0, equals));
      if (key.empty()) {
        file.malformed_ = true;
      } else {
        line.key = key;
        line.value = Trimmed(body.substr(equals + 1));
      }
    }
    line.section = section;
    file.lines_.push_back(std::move(line));
  }
  return file;
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
  if (malformed_) return std::nullopt;
  // Searching from the end lets the last duplicate win, the same line that Set rewrites.
  for (auto line = lines_.rbegin(); line != lines_.rend(); ++line) {
    if (!line->key.empty() && SameName(line->section, section) && SameName(line->key, key))
      return line->value;
  }
  return std::nullopt;
}

bool IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  // Each refusal keeps the written "key=value" line reading back as the same section, key and
  // value; a key with '=', a leading '#' or outer blanks would parse differently.
  if (malformed_ || key.empty() || !OneLine(section) || !OneLine(key) || !OneLine(value) ||
      key.find('=') != std::string_view::npos || section.find(']') != std::string_view::npos ||
      Trimmed(key) != key || Trimmed(section) != section || Trimmed(value) != value ||
      key.front() == ';' || key.front() == '#' || key.front() == '[' || !IsUtf8(section) ||
      !IsUtf8(key) || !IsUtf8(value)) {
    return false;
  }
  auto isKey = [&](const Line& line) {
    return !line.key.empty() && SameName(line.section, section) && SameName(line.key, key);
  };
  auto last = std::find_if(lines_.rbegin(), lines_.rend(), isKey);
  if (last != lines_.rend()) {
    // The line keeps its own spelling of the key and its place.
    last->text = last->key + "=" + std::string(value);
    last->value = value;
    // The index of the kept line from the front: with 5 lines and a match at index 3, rend - last
    // is 4, so kept is 3. Duplicates are erased from the highest index down, so the lower indexes
    // stay valid.
    const std::size_t kept = static_cast<std::size_t>(lines_.rend() - last) - 1;
    for (std::size_t i = kept; i-- > 0;) {
      if (isKey(lines_[i])) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return true;
  }
  Line line;
  line.section = section;
  line.key = key;
  line.value = value;
  line.text = std::string(key) + "=" + std::string(value);
  line.end = newline_;
  // After the section's last line that is not blank; a section that is not
  // there yet starts at the end (keys of "" before any header go first).
  std::size_t at = lines_.size();
  bool found = false;
  // at ends one past the section's last non-blank line, whether a header or a key, so a new key
  // goes before trailing blank lines.
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (!SameName(lines_[i].section, section)) continue;
    // A header of the section, a key of it, or (section "") any line before the first header.
    if (!Trimmed(lines_[i].text).empty()) {
      at = i + 1;
      found = true;
    }
  }
  // At the end of the file a key of the empty section would fall into the last header's section,
  // so it goes first.
  if (!found && section.empty()) at = 0;
  if (!found && !section.empty()) {
    Line header;
    header.text = "[" + std::string(section) + "]";
    header.section = section;
    header.end = newline_;
    at = lines_.size();
    if (at > 0 && *lines_[at - 1].end == '\0') lines_[at - 1].end = newline_;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(header));
    ++at;
  }
  // The line before the new one may have been the file's last, without an end.
  if (at > 0 && *lines_[at - 1].end == '\0') lines_[at - 1].end = newline_;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
  return true;
}

std::string IniFile::Serialize() const {
  std::string out = bom_;
  for (const Line& line : lines_) {
    out += line.text;
    out += line.end;
  }
  return out;
}

// Only sections with at least one key, in order of first appearance and with the spelling seen
// first; a header with no keys is left out.
std::vector<std::string> IniFile::Sections() const {
  std::vector<std::string> names;
  for (const Line& line : lines_) {
    if (line.key.empty()) continue;
    const bool seen = std::any_of(names.begin(), names.end(),
                                  [&](const std::string& n) { return SameName(n, line.section); });
    if (!seen) names.push_back(line.section);
  }
  return names;
}

}  // namespace kestrin
