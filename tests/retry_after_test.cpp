// Retry-After as a server sends it: seconds, or a date in one of three forms.
#include "web/retry_after.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrin {
namespace {

// 1994-11-06 08:49:37 UTC, the date the HTTP standard writes its examples with.
constexpr std::int64_t kExample = 784111777;

TEST(RetryAfter, SecondsAndDatesBecomeAWait) {
  struct Row {
    const char* value;
    std::int64_t now;
    std::optional<std::int64_t> ms;
  };
  const Row rows[] = {
      {"120", 0, 120000},
      {" 0\t", 0, 0},
      {"Sun, 06 Nov 1994 08:49:37 GMT", kExample - 30, 30000},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kExample - 30, 30000},
      {"Sun Nov  6 08:49:37 1994", kExample - 30, 30000},
      {"Sun, 06 Nov 1994 08:49:37 GMT", kExample + 5, 0},  // already past: no wait
      {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199 - 1, 1000},  // a leap day
      {"99999999999999999999999", 0, std::numeric_limits<std::int64_t>::max() / 2},
      {"", 0, std::nullopt},
      {"-5", 0, std::nullopt},
      {"1.5", 0, std::nullopt},
      {"soon", 0, std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", 0, std::nullopt},  // HTTP dates are GMT
      {"Sun, 31 Nov 1994 08:49:37 GMT", 0, std::nullopt},  // November has 30 days
      {"Sun, 06 Nov 1994 24:00:00 GMT", 0, std::nullopt},
      {"Sun, 06 Nvo 1994 08:49:37 GMT", 0, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RetryAfterMs(row.value, row.now), row.ms) << "\"" << row.value << "\"";
  }
}

TEST(RetryAfter, HttpDateWritesWhatItReads) {
  EXPECT_EQ(HttpDate(kExample), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  for (std::int64_t t : {std::int64_t{0}, kExample, std::int64_t{1709251199},
                         std::int64_t{4102444800}}) {
    EXPECT_EQ(HttpDateSeconds(HttpDate(t)), t) << HttpDate(t);
  }
}

}  // namespace
}  // namespace kestrin
