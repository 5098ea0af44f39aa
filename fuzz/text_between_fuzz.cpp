// TextBetween and TextBefore on arbitrary texts and markers.
#include <cstdio>

#include "fuzz/fuzz_support.h"
#include "text/text_utils.h"

using namespace kestrin;
using namespace kestrin::fuzz;

namespace {

// Every "#引号" becomes a double quote (the literal's bytes do not matter here).
Text ExpandQuotes(const Text& marker) {
  const Text placeholder = "#引号";
  Text out;
  std::size_t p = 0;
  while (p < marker.size()) {
    if (marker.compare(p, placeholder.size(), placeholder) == 0) {
      out += '"';
      p += placeholder.size();
    } else {
      std::size_t step = IsLead(marker[p]) && p + 1 < marker.size() ? 2 : 1;
      out.append(marker, p, step);
      p += step;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Text left = ConsumeText(&in, 12);
  Text right = ConsumeText(&in, 12);
  // Now and then a marker with the placeholder in it.
  if (in.ConsumeBool()) left += "#引号";
  if (in.ConsumeBool()) right = "#引号" + right;
  const bool giveStart = in.ConsumeBool();
  const int start = in.ConsumeIntegral<int>();
  const bool ignoreCase = in.ConsumeBool();
  const Text text = ToValidText(in.ConsumeRemainingBytesAsString());
  const std::optional<int> startArg = giveStart ? std::optional<int>(start) : std::nullopt;

  const Text between = TextBetween(text, left, right, startArg, ignoreCase);
  const Text l = ExpandQuotes(left);
  const Text r = ExpandQuotes(right);
  const std::size_t offset = (!giveStart || start <= 1) ? 0 : static_cast<std::size_t>(start) - 1;

  // The result lies right after the first left marker at or after the start
  // and runs up to the first right marker after it.
  const int p = ReferenceFind(text, l, offset, ignoreCase);
  Text expected;
  if (p != -1) {
    const std::size_t q = static_cast<std::size_t>(p) - 1 + l.size();
    const int d = ReferenceFind(text, r, q, ignoreCase);
    if (d != -1 && static_cast<std::size_t>(d) - 1 > q)
      expected = text.substr(q, static_cast<std::size_t>(d) - 1 - q);
    if (!between.empty()) {
      FUZZ_CHECK(text.compare(q, between.size(), between) == 0);
      FUZZ_CHECK(BytesMatch(text, q + between.size(), r, ignoreCase));
    }
  }
  FUZZ_CHECK(between == expected);
  // No right marker inside the result, and an empty right marker gives nothing.
  if (!r.empty()) FUZZ_CHECK(ReferenceFind(between, r, 0, ignoreCase) == -1);
  if (r.empty()) FUZZ_CHECK(between.empty());

  // TextBefore: a prefix of the text ending right before the marker.
  const Text before = TextBefore(text, right, startArg, ignoreCase);
  const int m = ReferenceFind(text, right, offset, ignoreCase);
  FUZZ_CHECK(before == (m == -1 ? Text() : text.substr(0, static_cast<std::size_t>(m) - 1)));
  return 0;
}
