/*
 * Builds JSON text: JsonString quotes a string escaping only what JSON forbids raw, and
 * JsonNumbers writes an array of ints.
 */
#include "text/json.h"

#include <cstdio>

namespace kestrin {

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string JsonNumbers(const std::vector<int>& numbers) {
  std::string out = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // Comma only between members: an empty vector gives "[]".
    if (i > 0) out.push_back(',');
    out += std::to_string(numbers[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace kestrin
