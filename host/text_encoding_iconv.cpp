#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "host/text_encoding.h"

namespace kestrin {
namespace {

// One conversion of the whole input; false on any sequence iconv rejects.
bool Convert(const char* to, const char* from, const std::string& in, std::string* out) {
  out->clear();
  if (in.empty()) return true;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // 936 -> UTF-8 grows at most 3/2 (two bytes to three); UTF-8 -> 936 shrinks.
  out->resize(in.size() * 2 + 16);
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char* outPtr = out->data();
  size_t outLeft = out->size();
  bool ok = true;
  while (inLeft > 0) {
    size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) {
        size_t used = out->size() - outLeft;
        out->resize(out->size() * 2);
        outPtr = out->data() + used;
        outLeft = out->size() - used;
        continue;
      }
      ok = false;  // EILSEQ / EINVAL: not a character of the source encoding
      break;
    }
    if (r != 0) {  // irreversible conversions: a character the target lacks
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  if (!ok) {
    out->clear();
    return false;
  }
  out->resize(out->size() - outLeft);
  return true;
}

// Length of the UTF-8 sequence at `p`: a whole valid character (*valid set),
// or the maximal invalid subpart, which becomes one "?" as Windows does it.
std::size_t SequenceLength(const unsigned char* p, std::size_t left, bool* valid) {
  const unsigned char lead = p[0];
  unsigned char lo = 0x80, hi = 0xBF;
  std::size_t need;
  if (lead < 0x80) {
    *valid = true;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    *valid = false;
    return 1;
  }
  std::size_t length = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (length >= left || p[length] < lo || p[length] > hi) {
      *valid = false;
      return length;
    }
    lo = 0x80;
    hi = 0xBF;
    ++length;
  }
  *valid = true;
  return length;
}

// One converter per thread, opened at its first use.
struct Converter {
  iconv_t cd = iconv_open("CP936", "UTF-8");
  ~Converter() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
};

}  // namespace

bool TextToUtf8(const Text& text, std::string* utf8) {
  return Convert("UTF-8", "CP936", text, utf8);
}

bool Utf8ToText(const std::string& utf8, Text* text) {
  if (utf8.find('\0') != std::string::npos) {
    text->clear();
    return false;
  }
  return Convert("CP936", "UTF-8", utf8, text);
}

Text Utf8ToGbk(const ByteSet& utf8) {
  if (utf8.empty()) return Text();
  // The result ends at the first NUL; nothing after it can matter.
  const void* nul = std::memchr(utf8.data(), 0, utf8.size());
  const std::size_t n =
      nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - utf8.data())
                     : utf8.size();
  if (n == 0) return Text();
  thread_local Converter converter;
  if (converter.cd == reinterpret_cast<iconv_t>(-1)) return Text();
  iconv(converter.cd, nullptr, nullptr, nullptr, nullptr);

  // No character grows: 1-byte ASCII stays 1, 2- and 3-byte characters take
  // at most 2, a 4-byte one becomes "??", an invalid sequence one "?".
  Text out(n, '\0');
  char* in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(utf8.data()));
  std::size_t inLeft = n;
  char* o = out.data();
  std::size_t outLeft = n;
  while (inLeft > 0) {
    if (iconv(converter.cd, &in, &inLeft, &o, &outLeft) != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {  // not expected (see above); grow and go on
      std::size_t used = static_cast<std::size_t>(o - out.data());
      out.resize(out.size() * 2 + 16);
      o = out.data() + used;
      outLeft = out.size() - used;
      continue;
    }
    // EILSEQ or EINVAL: an invalid or cut-off sequence, or a character code
    // page 936 lacks. Either way a "?" for it, and on with the rest; a
    // character beyond U+FFFF is two UTF-16 units, and the Windows
    // conversion gives one "?" for each.
    bool valid = false;
    std::size_t skip = SequenceLength(reinterpret_cast<const unsigned char*>(in), inLeft, &valid);
    std::size_t marks = valid && skip == 4 ? 2 : 1;
    if (outLeft < marks) {
      std::size_t used = static_cast<std::size_t>(o - out.data());
      out.resize(out.size() + 16);
      o = out.data() + used;
      outLeft = out.size() - used;
    }
    for (std::size_t k = 0; k < marks; ++k) *o++ = '?';
    outLeft -= marks;
    in += skip;
    inLeft -= skip;
    iconv(converter.cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  text_encoding_detail::ReplaceSingleByteEuro(&out);
  return out;
}

}  // namespace kestrin
