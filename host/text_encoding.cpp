#include "host/text_encoding.h"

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
  // trail, so a 0x80 at a character's start is the euro sign alone.
  for (std::size_t i = 0; i < text->size();) {
    unsigned char c = static_cast<unsigned char>((*text)[i]);
    if (c == 0x80) (*text)[i] = '?';
    i += c > 0x80 ? 2 : 1;
  }
}

}  // namespace kestrin
