// JSON values written out, for kestrin-cli's --json lines and the windows'
// test channels. The strings are UTF-8 already and pass as they are; only
// what JSON forbids raw is escaped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

// `utf8` quoted: '"' and '\' escaped, LF, CR and tab as \n, \r and \t, the
// other control bytes and DEL as \u00XX.
std::string JsonString(std::string_view utf8);

// [1,2,3]
std::string JsonNumbers(const std::vector<int>& numbers);

}  // namespace kestrin
