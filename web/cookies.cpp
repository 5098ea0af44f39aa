#include "web/cookies.h"

#include <unordered_set>

#include "text/text_utils.h"

namespace kestrin {

Text MergeCookies(Text* oldCookies, Text* newCookies) {
  *oldCookies = RemoveAllSpaces(*oldCookies);
  *newCookies = RemoveAllSpaces(*newCookies);
  const TextList oldItems = SplitText(*oldCookies, ";");
  TextList merged = SplitText(*newCookies, ";");
  // The names in merged as it grows (what CookieNameInList would find,
  // without its quadratic cost): of old items sharing a name only the first
  // is taken, and none when a received item carries that name.
  std::unordered_set<Text> names;
  for (const Text& item : merged) names.insert(CookieName(item));
  for (const Text& item : oldItems) {
    if (names.insert(CookieName(item)).second) ListAppend(&merged, item);
  }
  Text joined;
  for (const Text& item : merged) {
    // Deleted cookies, sent or received, drop out.
    if (TextRight(item, 8) != "=deleted") {
      joined += item;
      joined += "; ";
    }
  }
  joined = TextLeft(joined, TextLength(joined) - 2);
  *oldCookies = RemoveDuplicateItems(joined, Text("; "));
  return *oldCookies;
}

Text CookieName(const Text& item) {
  const int eq = FindText(item, "=");
  return TrimBothEnds(eq == -1 ? item : TextLeft(item, eq - 1));
}

bool CookieNameInList(const TextList& items, const Text& name) {
  for (int i = 1; i <= ListSize(items); ++i) {
    if (CompareText(CookieName(ListMember(items, i)), name) == 0) return true;
  }
  return false;
}

}  // namespace kestrin
