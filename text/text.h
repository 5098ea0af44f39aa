// Text, ByteSet and TextList, and the primitives every other module builds on.
//
// A Text is a byte string in code page 936 that never holds 0x00. Positions
// are 1-based byte positions; a search that finds nothing gives -1. Scans step
// by characters: a byte of 0x80 or more begins a two-byte character, and its
// second byte (which may be 0x5C '\' or 0x7C '|') is never looked at alone.
// Nothing here fails: out-of-range counts are clamped, misses give -1 or the
// empty value. Optional arguments are std::optional so that an omitted one can
// be told apart from a given one where that matters (FindTextReverse's start,
// ReplaceSubtext's count, SplitText's limit).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

using Text = std::string;                   // code page 936, never holds 0x00
using ByteSet = std::vector<std::uint8_t>;  // any bytes, 0x00 included
using TextList = std::vector<Text>;         // members 1..ListSize

// Measuring and cutting (bytes only: these may cut a character in half).
int TextLength(const Text& text);
Text TextLeft(const Text& text, int count);
Text TextRight(const Text& text, int count);
Text TextMid(const Text& text, int start, int count);

// Searching.
int FindText(const Text& text, const Text& subtext, std::optional<int> start = std::nullopt,
             std::optional<bool> ignoreCase = std::nullopt);
int FindTextReverse(const Text& text, const Text& subtext, std::optional<int> start = std::nullopt,
                    std::optional<bool> ignoreCase = std::nullopt);

// Rewriting.
Text ReplaceSubtext(const Text& text, const Text& subtext,
                    std::optional<Text> replacement = std::nullopt,
                    std::optional<int> start = std::nullopt,
                    std::optional<int> count = std::nullopt, bool matchCase = true);
Text TrimBothEnds(const Text& text);
Text RemoveAllSpaces(const Text& text);
Text ToLowerCase(const Text& text);

// Splitting and joining.
TextList SplitText(const Text& text, std::optional<Text> separator = std::nullopt,
                   std::optional<int> maxCount = std::nullopt);
template <typename... More>
Text ConcatText(const Text& a, const Text& b, const More&... more) {
  Text out;
  out.reserve(a.size() + b.size() + (Text(more).size() + ... + 0));
  out += a;
  out += b;
  ((out += more), ...);
  return out;
}

// Comparing.
int CompareText(const Text& a, const Text& b);
bool BytesEqual(const ByteSet& a, const ByteSet& b);

// Converting.
int ToInteger(const Text& text);
Text ToText(int value);
Text CharFromCode(int code);
ByteSet ToBytes(const Text& text);
Text BytesToText(const ByteSet& bytes);

// ByteSet.
int BytesLength(const ByteSet& bytes);
ByteSet BytesLeft(const ByteSet& bytes, int count);
ByteSet BytesMid(const ByteSet& bytes, int start, int count);
ByteSet BlankBytes(int count);
Text BlankText(int count);
template <typename... More>
ByteSet ConcatBytes(const ByteSet& a, const ByteSet& b, const More&... more) {
  ByteSet out;
  out.reserve(a.size() + b.size() + (more.size() + ... + 0));
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  (out.insert(out.end(), more.begin(), more.end()), ...);
  return out;
}

// TextList.
int ListSize(const TextList& list);
const Text& ListMember(const TextList& list, int position);  // 1..ListSize
void ListAppend(TextList* list, const Text& text);

// Integers.
template <typename... More>
std::int32_t BitOr(std::int32_t a, std::int32_t b, More... more) {
  return ((a | b) | ... | static_cast<std::int32_t>(more));
}

}  // namespace kestrin
