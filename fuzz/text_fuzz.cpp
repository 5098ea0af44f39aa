// Searches, rewriting, splitting, trimming and number reading on arbitrary
// texts, checked against plain character walks and round trips.
#include <cstdio>

#include "fuzz/fuzz_support.h"

using namespace kestrin;
using namespace kestrin::fuzz;

namespace {

// The rewriting the way its steps read, one character at a time.
Text ReferenceReplace(const Text& t, const Text& s, const Text& with, bool matchCase) {
  if (t.empty() || s.empty()) return t;
  Text out;
  std::size_t p = 0;
  while (p < t.size() && t.size() - p >= s.size()) {
    if (IsLead(t[p]) && p + 1 == t.size()) return out;  // the walk ends, the byte goes
    if (BytesMatch(t, p, s, !matchCase)) {
      out += with;
      p += s.size();
    } else {
      std::size_t step = IsLead(t[p]) ? 2 : 1;
      out.append(t, p, step);
      p += step;
    }
  }
  return out + t.substr(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Text sub = ConsumeText(&in, 8);
  const Text other = ConsumeText(&in, 8);
  const bool ignoreCase = in.ConsumeBool();
  const int start = in.ConsumeIntegral<int>();
  const int number = in.ConsumeIntegral<int>();
  const Text text = ToValidText(in.ConsumeRemainingBytesAsString());
  const std::size_t n = text.size();

  // Forward search: the first character start at or after the start that
  // matches; so the found place begins a character and matches, and no
  // earlier one does.
  const std::size_t offset = start <= 1 ? 0 : static_cast<std::size_t>(start) - 1;
  FUZZ_CHECK(FindText(text, sub, start, ignoreCase) ==
             ReferenceFind(text, sub, offset, ignoreCase));
  FUZZ_CHECK(FindText(text, sub) == ReferenceFind(text, sub, 0, false));

  // Backward search, with the start given and omitted.
  const std::size_t window =
      start <= 1 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(start) - 1, n);
  FUZZ_CHECK(FindTextReverse(text, sub, start, ignoreCase) ==
             ReferenceFindReverse(text, sub, window, ignoreCase));
  FUZZ_CHECK(FindTextReverse(text, sub, std::nullopt, ignoreCase) ==
             ReferenceFindReverse(text, sub, n, ignoreCase));

  // Replacing a subtext by itself changes nothing, except that a one-byte
  // subtext's walk drops a lone lead byte at the end.
  const Text same = ReplaceSubtext(text, sub, sub);
  if (sub.size() == 1) {
    // Matches of a lead byte shift the walk; the reference settles whether
    // it ends on the lone byte.
    FUZZ_CHECK(same == ReferenceReplace(text, sub, sub, true));
    FUZZ_CHECK(same == text || (same == text.substr(0, n - 1) && IsLead(text[n - 1])));
  } else {
    FUZZ_CHECK(same == text);
  }
  FUZZ_CHECK(ReplaceSubtext(text, sub, other, std::nullopt, std::nullopt, !ignoreCase) ==
             ReferenceReplace(text, sub, other, !ignoreCase));

  // Splitting and joining again gives the text less one trailing separator.
  if (!sub.empty()) {
    const TextList pieces = SplitText(text, sub);
    Text joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) joined += sub;
      joined += pieces[i];
    }
    FUZZ_CHECK(joined == text || joined + sub == text);
    if (number > 0) {  // a limit keeps a prefix of the pieces
      const TextList some = SplitText(text, sub, number);
      FUZZ_CHECK(some.size() <= static_cast<std::size_t>(number) && some.size() <= pieces.size());
      FUZZ_CHECK(std::equal(some.begin(), some.end(), pieces.begin()));
    }
  }

  // Trimming leaves a piece of the text; without a lone lead byte at the end
  // the piece has no space at either end and trims to itself.
  const Text trimmed = TrimBothEnds(text);
  FUZZ_CHECK(text.find(trimmed) != Text::npos);
  if (!WalkEndsInLoneLead(text, 0)) {
    FUZZ_CHECK(TrimBothEnds(trimmed) == trimmed);
    FUZZ_CHECK(trimmed.empty() || trimmed[0] != ' ');
    FUZZ_CHECK(trimmed.empty() ||
               !(trimmed.size() >= 2 && static_cast<unsigned char>(trimmed[0]) == 0xA1 &&
                 static_cast<unsigned char>(trimmed[1]) == 0xA1));
  }
  FUZZ_CHECK(!HoldsSpace(RemoveAllSpaces(text)));
  FUZZ_CHECK(ToLowerCase(text).size() == n);

  // Number reading: never undefined, and a written number reads back.
  (void)ToInteger(text);
  FUZZ_CHECK(ToInteger(ToText(number)) == number);
  FUZZ_CHECK(ToInteger(ToText(number) + "." + text) == number);
  return 0;
}
