// Cookie merging of arbitrary cookie texts.
#include <cstdio>
#include <set>

#include "fuzz/fuzz_support.h"
#include "web/cookies.h"

using namespace kestrin;
using namespace kestrin::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Text oldCookies = ConsumeText(&in, 256);
  Text newCookies = ToValidText(in.ConsumeRemainingBytesAsString());

  const Text merged = MergeCookies(&oldCookies, &newCookies);
  FUZZ_CHECK(oldCookies == merged);
  FUZZ_CHECK(!HoldsSpace(newCookies));

  // Items joined by "; ": none holds a space, none is marked deleted, none
  // stands twice.
  std::set<Text> seen;
  std::size_t p = 0;
  while (!merged.empty()) {
    std::size_t end = merged.find("; ", p);
    const Text item = merged.substr(p, end == Text::npos ? Text::npos : end - p);
    FUZZ_CHECK(!HoldsSpace(item));  // 0x20 may stay as a second byte
    FUZZ_CHECK(item.size() < 8 || item.compare(item.size() - 8, 8, "=deleted") != 0);
    FUZZ_CHECK(seen.insert(item).second);
    if (end == Text::npos) break;
    p = end + 2;
  }
  return 0;
}
