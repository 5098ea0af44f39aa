// Chinese that must stay UTF-8 in the program (kestrin-cli's lines) or in a
// test: write it as a u8"" literal and take its bytes here. A plain literal
// would not do: the compiler stores plain literals in code page 936
// (-fexec-charset=GB18030), as every Text is.
#pragma once

#include <string>
#include <string_view>

namespace kestrin {

inline std::string Utf8Bytes(std::u8string_view text) {
  return std::string(text.begin(), text.end());
}

}  // namespace kestrin
