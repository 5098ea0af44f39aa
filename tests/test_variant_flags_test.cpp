#include "app/test_variant_flags.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

TEST(TestVariantFlags, BothFlagsAnyOrderOthersPassedOver) {
  const BookDownloadOptions defaults;
  const struct {
    std::vector<Text> args;
    Text prefix;
    int delayMs;
  } kRows[] = {
      {{}, "", defaults.fixedDelayMs},
      {{"--episode-prefix", "http://127.0.0.1:9/book/", "--fixed-delay-ms", "100"},
       "http://127.0.0.1:9/book/", 100},
      {{"--fixed-delay-ms", "0", "--episode-prefix", "x"}, "x", 0},
      // What the variants do not know is stepped over, also between flags.
      {{"--sync", "--fixed-delay-ms", "5", "extra"}, "", 5},
      // A flag without its value at the end is ignored.
      {{"--episode-prefix"}, "", defaults.fixedDelayMs},
  };
  for (const auto& row : kRows) {
    BookDownloadOptions got = ParseTestVariantFlags(row.args).job;
    EXPECT_EQ(got.episodePrefix, row.prefix) << ::testing::PrintToString(row.args);
    EXPECT_EQ(got.fixedDelayMs, row.delayMs) << ::testing::PrintToString(row.args);
  }
}

}  // namespace
}  // namespace kestrin
