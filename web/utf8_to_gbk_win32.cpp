#include <windows.h>

#include <climits>
#include <vector>

#include "web/page_fetch.h"

namespace kestrin {

Text Utf8ToGbk(const ByteSet& utf8) {
  if (utf8.empty()) return Text();
  if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return Text();  // beyond the calls' int sizes
  const char* in = reinterpret_cast<const char*>(utf8.data());
  const int n = static_cast<int>(utf8.size());
  // Each conversion: a size query, then the conversion into a buffer of
  // exactly that size. Flags 0: what cannot be converted is replaced, not
  // rejected.
  const int w = MultiByteToWideChar(CP_UTF8, 0, in, n, nullptr, 0);
  if (w <= 0) return Text();
  std::vector<wchar_t> wide(static_cast<std::size_t>(w), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, in, n, wide.data(), w);
  const int g = WideCharToMultiByte(936, 0, wide.data(), w, nullptr, 0, nullptr, nullptr);
  if (g <= 0) return Text();
  Text out(static_cast<std::size_t>(g), '\0');
  WideCharToMultiByte(936, 0, wide.data(), w, out.data(), g, nullptr, nullptr);
  out.resize(out.find('\0') == Text::npos ? out.size() : out.find('\0'));
  return out;
}

}  // namespace kestrin
