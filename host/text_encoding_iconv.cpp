#include "host/text_encoding.h"

#include <iconv.h>

#include <cerrno>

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

}  // namespace kestrin
