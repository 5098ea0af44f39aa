#include "job/safe_name.h"

#include <cstring>

#include "host/files.h"

namespace kestrin {
namespace {

bool IsLead(unsigned char c) { return c >= 0x80; }

// A two-byte character that code page 936 really has.
bool IsValidPair(unsigned char lead, unsigned char trail) {
  return lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
}

bool IsForbiddenAscii(unsigned char c) {
  return c < 0x20 || c == 0x7F || (c != 0 && std::strchr("/\\:*?\"<>|", c) != nullptr);
}

// Length of the character at i: 2 for a lead byte with a byte after it.
std::size_t CharLength(const Text& text, std::size_t i) {
  return IsLead(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
}

bool IsSpaceAt(const Text& text, std::size_t i) {
  return text[i] == ' ' || (i + 1 < text.size() && text.compare(i, 2, "\xA1\xA1") == 0);
}

Text TrimTrailingSpacesAndDots(const Text& text) {
  std::size_t keep = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = CharLength(text, i);
    if (!IsSpaceAt(text, i) && text[i] != '.') keep = i + len;
    i += len;
  }
  return text.substr(0, keep);
}

bool IsReservedDeviceName(const Text& name) {
  Text base = name.substr(0, name.find('.'));  // '.' is never a trail byte
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* reserved : kNames) {
    if (base == reserved) return true;
  }
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// A trimmed name that the system would not take as a folder of its own.
Text Settle(const Text& name) {
  if (name.empty() || name == "." || name == "..") return "_";
  if (IsReservedDeviceName(name)) return "_" + name;
  return name;
}

// A pair that the range check lets through but the system cannot convert
// (an unassigned code) would fail every path it stands in: it becomes "_" too.
Text ReplaceUnconvertible(const Text& name) {
  if (NameUnits(name) > 0) return name;  // the whole name converts: the usual case
  Text out;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len = CharLength(name, i);
    Text one = name.substr(i, len);
    out += len == 2 && NameUnits(one) == 0 ? Text("_") : one;
    i += len;
  }
  return out;
}

// Bytes of the longest leading part, on a character boundary, that fits both
// limits less `reserve` ASCII characters (an extension to come): 200 bytes of
// 936 and the file system's own (three UTF-8 bytes a Chinese character on
// Linux, so 85 characters there).
std::size_t FittingLength(const Text& name, std::size_t reserve) {
  const std::size_t maxBytes = static_cast<std::size_t>(kMaxFolderNameBytes) - reserve;
  const std::size_t maxUnits = kMaxNameUnits - reserve;
  if (name.size() <= maxBytes && NameUnits(name) <= maxUnits) return name.size();
  std::size_t units = 0, cut = 0;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len = CharLength(name, i);
    units += len == 1 ? 1 : NameUnits(name.substr(i, len));
    if (i + len > maxBytes || units > maxUnits) break;
    i += len;
    cut = i;
  }
  return cut;
}

// SafeFolderName, leaving room for `reserve` more ASCII characters.
Text SafeName(const Text& title, std::size_t reserve) {
  if (title.empty()) return Text();

  Text name;
  name.reserve(title.size());
  for (std::size_t i = 0; i < title.size();) {
    unsigned char c = static_cast<unsigned char>(title[i]);
    if (IsLead(c)) {
      if (i + 1 < title.size() && IsValidPair(c, static_cast<unsigned char>(title[i + 1]))) {
        name.append(title, i, 2);
      } else {
        name += '_';  // half a character, or none that 936 has: the system would refuse it
      }
      i += i + 1 < title.size() ? 2 : 1;
      continue;
    }
    name += IsForbiddenAscii(c) ? '_' : static_cast<char>(c);
    ++i;
  }

  std::size_t start = 0;
  while (start < name.size() && IsSpaceAt(name, start)) start += name[start] == ' ' ? 1 : 2;
  name = TrimTrailingSpacesAndDots(name.substr(start));

  name = Settle(ReplaceUnconvertible(name));

  std::size_t cut = FittingLength(name, reserve);
  if (cut < name.size()) {
    // The cut may leave trailing spaces and dots, and once they go, nothing
    // or a device name ("." + spaces + ..., "CON" + spaces + ...): settled
    // again. What Settle adds then keeps the name short.
    name = Settle(TrimTrailingSpacesAndDots(name.substr(0, cut)));
  }
  return name;
}

}  // namespace

Text SafeFolderName(const Text& title) { return SafeName(title, 0); }

Text SafeFileName(const Text& title, const Text& extension) {
  if (title.empty()) return Text();
  return SafeName(title, extension.size()) + extension;
}

}  // namespace kestrin
