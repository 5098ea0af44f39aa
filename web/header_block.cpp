/*
 * Reads and rewrites header blocks, which are lines separated by CR LF. SplitHeaderBlock feeds
 * every line-wise helper, and LowerHeaderName lets names match in any letter case.
 * HeaderQueryResult turns a block into what the fixed-size header query returns.
 */
#include "web/header_block.h"

#include "web/http_request.h"

namespace kestrin {

std::vector<Text> SplitHeaderBlock(const Text& block) {
  std::vector<Text> lines;
  std::size_t pos = 0;
  // Using <= keeps a trailing empty line: for "a\r\n", pos reaches 3, which equals the size, so ""
  // is pushed. An empty block yields one empty line.
  while (pos <= block.size()) {
    std::size_t end = block.find("\r\n", pos);
    if (end == Text::npos) end = block.size();
    lines.push_back(block.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

Text LowerHeaderName(const Text& line) {
  // Without a ':', find gives npos, so the whole line counts as its name.
  Text name = line.substr(0, line.find(':'));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

Text HeaderValue(const Text& block, const Text& lowerName) {
  for (const Text& line : SplitHeaderBlock(block)) {
    const std::size_t colon = line.find(':');
    if (colon == Text::npos || LowerHeaderName(line) != lowerName) continue;
    const std::size_t b = line.find_first_not_of(" \t", colon + 1);
    if (b == Text::npos) return Text();
    // For "Host:  x \t", b and e bracket "x".
    const std::size_t e = line.find_last_not_of(" \t");
    return line.substr(b, e - b + 1);
  }
  return Text();
}

Text WithoutCredentials(const Text& block) {
  Text out;
  for (const Text& line : SplitHeaderBlock(block)) {
    const Text name = LowerHeaderName(line);
    if (name == "cookie" || name == "authorization") continue;
    // A trailing CR LF survives, because its empty last line is appended after a separator.
    if (!out.empty()) out += "\r\n";
    out += line;
  }
  return out;
}

bool StartsWithStatusLine(const Text& block) {
  auto digit = [&block](std::size_t i) {
    return i < block.size() && block[i] >= '0' && block[i] <= '9';
  };
  // "HTTP/1.x NNN": 12 bytes, then a space, the line's end or the block's.
  if (block.compare(0, 7, "HTTP/1.") != 0 || !digit(7) || block.size() < 12 || block[8] != ' ')
    return false;
  if (!digit(9) || !digit(10) || !digit(11)) return false;
  // This can only read block[12] when the size is over 12.
  return block.size() == 12 || block[12] == ' ' || block[12] == '\r';
}

int ResponseStatus(const Text& block) {
  if (block.compare(0, 5, "HTTP/") != 0) return 0;
  std::size_t at = block.find(' ');
  // Three bytes must follow the first space. For "HTTP/1.1 403 x", at is 8 and bytes 9 to 11 give
  // 403.
  if (at == Text::npos || at + 3 >= block.size()) return 0;
  int status = 0;
  for (std::size_t i = at + 1; i < at + 4; ++i) {
    if (block[i] < '0' || block[i] > '9') return 0;
    status = status * 10 + (block[i] - '0');
  }
  return status;
}

bool HasHeaderLines(const Text& block) {
  const std::size_t end = block.find("\r\n");
  // "HTTP/1.0 200 OK\r\n\r\n" gives false, because the status line is followed only by the empty
  // line.
  return end != Text::npos && end + 2 < block.size() && block.compare(end + 2, 2, "\r\n") != 0;
}

Text HeaderQueryResult(const Text& block, bool received) {
  // The +1 leaves room for the NUL.
  if (!received || block.size() + 1 > static_cast<std::size_t>(kHeaderBufferSize))
    return Text(kHeaderBufferSize, ' ');
  return block.substr(0, block.find('\0'));
}

}  // namespace kestrin
