// Page bodies from a hostile site turned into code page 936. For any bytes:
//   - the text ends where the first NUL was and is never longer than the
//     bytes before it;
//   - every lead byte is followed by a trail byte (a split character would
//     swallow the next marker's first byte);
//   - ASCII bytes come through unchanged;
//   - a page that is a 936 text in UTF-8 comes back as that very text
//     (the euro sign, 936's lone byte 0x80, comes back as "?").
#include <cstdio>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "host/text_encoding.h"

using namespace kestrin;
using namespace kestrin::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteSet bytes(data, data + size);
  const Text text = Utf8ToGbk(bytes);
  const void* nul = std::memchr(data, 0, size);
  const std::size_t before =
      nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) : size;
  FUZZ_CHECK(text.size() <= before);
  FUZZ_CHECK(text.find('\0') == Text::npos);

  bool ascii = true;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      FUZZ_CHECK(i + 1 < text.size());
      unsigned char t = static_cast<unsigned char>(text[i + 1]);
      FUZZ_CHECK(t >= 0x40 && t != 0x7F && t != 0xFF);
      i += 2;
    } else {
      ++i;
    }
  }
  for (std::size_t i = 0; i < before && ascii; ++i) ascii = data[i] < 0x80;
  if (ascii) FUZZ_CHECK(text == Text(reinterpret_cast<const char*>(data), before));

  // The bytes read as a 936 text: its UTF-8 form must convert back to it,
  // but for the euro sign (the lone byte 0x80), which comes back as "?".
  const Text asText(reinterpret_cast<const char*>(data), before);
  bool euro = false;
  for (std::size_t i = 0; i < asText.size();) {
    unsigned char c = static_cast<unsigned char>(asText[i]);
    euro = euro || c == 0x80;
    i += c > 0x80 ? 2 : 1;
  }
  std::string utf8;
  if (!euro && TextToUtf8(asText, &utf8)) {
    FUZZ_CHECK(Utf8ToGbk(ByteSet(utf8.begin(), utf8.end())) == asText);
  }
  return 0;
}
