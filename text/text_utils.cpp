#include "text/text_utils.h"

#include <string_view>
#include <unordered_set>

namespace kestrin {

Text TextBetween(const Text& text, const Text& left, const Text& right, std::optional<int> start,
                 std::optional<bool> ignoreCase) {
  // Lets a caller write a double quote inside a marker.
  const Text placeholder = "#引号";
  const Text left_marker =
      ReplaceSubtext(left, placeholder, Text("\""), std::nullopt, std::nullopt, true);
  const Text right_marker =
      ReplaceSubtext(right, placeholder, Text("\""), std::nullopt, std::nullopt, true);
  const bool ic = ignoreCase.value_or(false);
  const int p = FindText(text, left_marker, start.value_or(0), ic);
  if (p == -1) return Text();
  const int q = p + TextLength(left_marker);
  // The right marker is looked for only after the left one.
  const int d = FindText(text, right_marker, q, ic);
  if (d == -1) return Text();
  return TextMid(text, q, d - q);
}

Text TextBefore(const Text& text, const Text& marker, std::optional<int> start,
                std::optional<bool> ignoreCase) {
  int s = start.value_or(1);
  if (s <= 0) s = 1;
  const int p = FindText(text, marker, s, ignoreCase.value_or(false));
  if (p == -1) return Text();  // a missing marker gives nothing, not the whole text
  return TextLeft(text, p - 1);
}

Text RemoveDuplicateItems(const Text& text, std::optional<Text> separator) {
  TextList items;
  if (separator) {
    items = SplitText(text, *separator);
  } else {
    SplitCharacters(text, &items);
  }
  const Text sep = separator.value_or(Text());
  // Same result as a FindInList over the items taken so far, without its
  // quadratic cost on long texts.
  std::unordered_set<std::string_view> taken;
  Text result;
  for (const Text& item : items) {
    if (taken.insert(item).second) {
      result += item;
      result += sep;
    }
  }
  return TextLeft(result, TextLength(result) - TextLength(sep));
}

int SplitCharacters(const Text& text, TextList* list) {
  list->clear();
  const ByteSet bytes = ToBytes(text);
  const int n = BytesLength(bytes);
  int i = 1;
  while (i <= n) {
    const std::uint8_t b = bytes[static_cast<std::size_t>(i) - 1];
    int k = 1;
    if (i == n) {
      k = 1;  // a lone last byte is a piece of its own
    } else if (b >= 129) {
      k = 2;  // 0x80 stands alone here, unlike the character step
    } else if (b == 0x0D && bytes[static_cast<std::size_t>(i)] == 0x0A) {
      k = 2;  // CR LF is one piece
    }
    ListAppend(list, BytesToText(BytesMid(bytes, i, k)));
    i += k;
  }
  return ListSize(*list);
}

int FindInList(const TextList& list, const Text& text) {
  for (int i = 1; i <= ListSize(list); ++i) {
    if (CompareText(ListMember(list, i), text) == 0) return i;
  }
  return -1;
}

}  // namespace kestrin
