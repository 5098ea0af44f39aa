/*
 * Decodes an HTML attribute value by walking it byte by byte. Two-byte characters are copied
 * whole, the eight named references and the numeric ones (&#N;, &#xN;) become their character, and
 * every other byte is copied as written. A numeric reference is turned into UTF-8 and then into
 * code page 936 text, so one whose character the code page lacks stays as written.
 */
#include "job/html_attribute.h"

#include <string>

#include "host/text_encoding.h"

namespace kestrin {
namespace {

// True when `prefix` starts at `at`; compare clips the count at the text's end, so a reference cut
// short by the end just fails to match.
bool StartsWith(const Text& text, std::size_t at, const char* prefix) {
  return text.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The value of one hex digit, or -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point as UTF-8; the only caller passes 1 to 0x10FFFF, never a surrogate.
std::string Utf8Of(std::uint32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// A numeric reference at `at` ("&#..."): its length and its text, or 0.
std::size_t NumericReference(const Text& value, std::size_t at, Text* decoded) {
  std::size_t i = at + 2;
  bool hex = i < value.size() && (value[i] == 'x' || value[i] == 'X');
  if (hex) ++i;
  std::uint32_t code = 0;
  std::size_t digits = 0;
  // `digits` counts what was read, so "&#;" or "&#x;" has none and is rejected below.
  for (; i < value.size(); ++i, ++digits) {
    int d = hex ? HexDigit(value[i]) : (value[i] >= '0' && value[i] <= '9' ? value[i] - '0' : -1);
    if (d < 0) break;
    // Past the last code point the value only has to stay "too big".
    if (code <= 0x10FFFF) code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
  }
  // Needs a digit and a closing ';': "&#65" at the end of the text returns 0 and stays as written.
  if (digits == 0 || i >= value.size() || value[i] != ';') return 0;
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (!Utf8ToText(Utf8Of(code), decoded)) return 0;
  // Length from '&' through ';': "&#x41;" gives 6.
  return i + 1 - at;
}

}  // namespace

Text DecodeHtmlAttribute(const Text& value) {
  static const struct {
    const char* name;
    char character;
  } kNamed[] = {{"&amp;", '&'}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'},
                {"&AMP;", '&'}, {"&QUOT;", '"'}, {"&LT;", '<'}, {"&GT;", '>'}};
  Text out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    // The byte after a lead byte is copied without looking at it; a lead byte at the very end is
    // copied alone.
    if (c >= 0x80) {  // a two-byte character goes over whole
      std::size_t len = i + 1 < value.size() ? 2 : 1;
      out.append(value, i, len);
      i += len;
      continue;
    }
    if (c == '&') {
      bool done = false;
      // Only all-lower or all-capital names match; "&Amp;" stays as written.
      for (const auto& named : kNamed) {
        if (StartsWith(value, i, named.name)) {
          out += named.character;
          i += std::char_traits<char>::length(named.name);
          done = true;
          break;
        }
      }
      if (done) continue;
      Text decoded;
      if (StartsWith(value, i, "&#")) {
        if (std::size_t used = NumericReference(value, i, &decoded)) {
          out += decoded;
          i += used;
          continue;
        }
      }
    }
    // A '&' that begins no reference read above falls through to here and is kept.
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

}  // namespace kestrin
