// Cutting and cleaning texts: markers out of page text, duplicate items out of
// a delimited text. Built only on the primitives of text.h.
#pragma once

#include <optional>

#include "text/text.h"

namespace kestrin {

// The bytes between the first left marker at or after `start` and the first
// right marker after it; empty when either is missing. "#引号" in either
// marker stands for one double-quote character.
Text TextBetween(const Text& text, const Text& left, const Text& right,
                 std::optional<int> start = std::nullopt,
                 std::optional<bool> ignoreCase = std::nullopt);

// The bytes before the first marker at or after `start`; empty when missing.
Text TextBefore(const Text& text, const Text& marker, std::optional<int> start = std::nullopt,
                std::optional<bool> ignoreCase = std::nullopt);

// Distinct items in order of first occurrence, joined by the separator. An
// omitted separator cuts the text into characters (SplitCharacters) and joins
// with nothing; a given empty one is different.
Text RemoveDuplicateItems(const Text& text, std::optional<Text> separator = std::nullopt);

// Fills *list with the text's characters (lead byte 0x81 or more takes two
// bytes; CR LF is one piece) and gives their number.
int SplitCharacters(const Text& text, TextList* list);

// Position of the first member equal to text, or -1.
int FindInList(const TextList& list, const Text& text);

}  // namespace kestrin
