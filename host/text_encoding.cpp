#include "host/text_encoding.h"

#include <cstring>

namespace kestrin {

std::string TextToUtf8Lossy(const Text& text) {
  std::string out;
  if (TextToUtf8(text, &out)) return out;
  // Character by character, so one bad pair costs one "?".
  out.clear();
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = (c >= 0x80 && i + 1 < text.size()) ? 2 : 1;
    std::string piece;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (TextToUtf8(text.substr(i, len), &piece)) {
      out += piece;
    } else {
      out += '?';
    }
    i += len;
  }
  return out;
}

void text_encoding_detail::ReplaceSingleByteEuro(Text* text) {
  // Converted text steps cleanly: a lead byte (0x81-0xFE) always has its
  // trail, so a 0x80 at a character's start is the euro sign alone. Most
  // pages hold no 0x80 at all, so it is looked for first (memchr); only
  // around a hit are the characters walked, from the last byte below 0x40
  // before it, which is never part of a two-byte character and so ends one.
  char* data = text->data();
  const std::size_t size = text->size();
  std::size_t from = 0;  // a character's start
  while (from < size) {
    const void* hit = std::memchr(data + from, 0x80, size - from);
    if (hit == nullptr) return;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    std::size_t i = at;
    while (i > from && static_cast<unsigned char>(data[i - 1]) >= 0x40) --i;
    while (i < at) i += static_cast<unsigned char>(data[i]) > 0x80 ? 2 : 1;
    if (i == at) {
      data[at] = '?';
      from = at + 1;
    } else {
      from = i;  // the 0x80 was a trail byte; the next character starts after it
    }
  }
}

}  // namespace kestrin
