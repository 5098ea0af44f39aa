/*
 * Windows back end of the code-page conversions, with every conversion going through UTF-16.
 * MultiToWide and WideToMulti are the strict steps, and the lossy functions call the system
 * directly with flags 0. UTF-8 to 936 runs UTF-8 to UTF-16 and then UTF-16 to 936, each as a size
 * query followed by a fill of exactly that size.
 */
#include <windows.h>

#include <climits>
#include <vector>

#include "host/text_encoding.h"

namespace kestrin {
namespace {
constexpr UINT kCodePage936 = 936;

bool MultiToWide(UINT codePage, const std::string& in, std::wstring* out) {
  out->clear();
  if (in.empty()) return true;
  // MB_ERR_INVALID_CHARS: refuse instead of silently putting U+FFFD in a path.
  int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(),
                              static_cast<int>(in.size()), nullptr, 0);
  // A count of zero here means the input was rejected, since empty input already returned above.
  if (n <= 0) return false;
  out->resize(n);
  if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()),
                          out->data(), n) != n) {
    out->clear();
    return false;
  }
  return true;
}

bool WideToMulti(UINT codePage, const std::wstring& in, std::string* out) {
  out->clear();
  if (in.empty()) return true;
  // UTF-8 takes no default-character arguments; 936 reports a lossy character.
  BOOL usedDefault = FALSE;
  BOOL* usedPtr = codePage == CP_UTF8 ? nullptr : &usedDefault;
  // WC_NO_BEST_FIT_CHARS makes a character without an exact 936 form take the default character,
  // which usedDefault then reports, rather than a look-alike.
  DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  int n = WideCharToMultiByte(codePage, flags, in.data(), static_cast<int>(in.size()), nullptr, 0,
                              nullptr, usedPtr);
  // usedDefault is already checked after the size query, so a lossy text fails before any buffer
  // is filled.
  if (n <= 0 || usedDefault) return false;
  out->resize(n);
  if (WideCharToMultiByte(codePage, flags, in.data(), static_cast<int>(in.size()), out->data(), n,
                          nullptr, usedPtr) != n ||
      usedDefault) {
    out->clear();
    return false;
  }
  return true;
}

}  // namespace

bool TextToWide(const Text& text, std::wstring* wide) {
  return MultiToWide(kCodePage936, text, wide);
}

bool WideToText(const std::wstring& wide, Text* text) {
  return WideToMulti(kCodePage936, wide, text);
}

Text WideToTextLossy(const std::wstring& wide) {
  Text text;
  if (WideToText(wide, &text)) return text;
  // With flags 0 the system substitutes the default character for what 936 lacks, instead of
  // failing.
  int n = WideCharToMultiByte(kCodePage936, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                              0, nullptr, nullptr);
  text.resize(n > 0 ? n : 0);
  if (n > 0) {
    WideCharToMultiByte(kCodePage936, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                        nullptr, nullptr);
  }
  return text;
}

bool TextToUtf8(const Text& text, std::string* utf8) {
  std::wstring wide;
  if (!TextToWide(text, &wide)) {
    utf8->clear();
    return false;
  }
  // Both steps are strict: a text that is not valid 936, or whose UTF-16 fails the UTF-8 check,
  // gives false and an empty result.
  return WideToMulti(CP_UTF8, wide, utf8);
}

bool Utf8ToText(const std::string& utf8, Text* text) {
  std::wstring wide;
  // An embedded NUL is refused before conversion, since decoding the UTF-8 alone would let it
  // through.
  if (utf8.find('\0') != std::string::npos || !MultiToWide(CP_UTF8, utf8, &wide)) {
    text->clear();
    return false;
  }
  return WideToText(wide, text);
}

std::wstring TextToWideLossy(const Text& text) {
  std::wstring wide;
  if (TextToWide(text, &wide)) return wide;
  // Not valid 936: show what can be shown rather than nothing.
  int n =
      MultiByteToWideChar(kCodePage936, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  wide.resize(n > 0 ? n : 0);
  if (n > 0)
    MultiByteToWideChar(kCodePage936, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        n);
  return wide;
}

std::string WideToUtf8Lossy(const wchar_t* wide) {
  // A length of -1 makes the count include the terminating NUL, so n of 1 or less means an empty
  // or failed conversion.
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  // The count includes the NUL, so for "ab" n is 3 and the string holds 2 bytes.
  std::string out(n - 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  return out;
}

Text Utf8ToGbk(const ByteSet& utf8) {
  if (utf8.empty()) return Text();
  if (utf8.size() > static_cast<std::size_t>(INT_MAX))
    return Text();  // beyond the calls' int sizes
  const char* in = reinterpret_cast<const char*>(utf8.data());
  const int n = static_cast<int>(utf8.size());
  // Each conversion: a size query, then the conversion into a buffer of
  // exactly that size. Flags 0: what cannot be converted is replaced, not
  // rejected.
  const int w = MultiByteToWideChar(CP_UTF8, 0, in, n, nullptr, 0);
  if (w <= 0) return Text();
  std::vector<wchar_t> wide(static_cast<std::size_t>(w), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, in, n, wide.data(), w);
  const int g = WideCharToMultiByte(kCodePage936, 0, wide.data(), w, nullptr, 0, nullptr, nullptr);
  if (g <= 0) return Text();
  Text out(static_cast<std::size_t>(g), '\0');
  WideCharToMultiByte(kCodePage936, 0, wide.data(), w, out.data(), g, nullptr, nullptr);
  // This cuts at the first NUL as the header promises, because a NUL in the input passes through
  // both conversions unchanged.
  out.resize(out.find('\0') == Text::npos ? out.size() : out.find('\0'));
  text_encoding_detail::ReplaceSingleByteEuro(&out);
  return out;
}

}  // namespace kestrin
