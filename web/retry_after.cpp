/*
 * Turns a Retry-After value into a wait in milliseconds, and reads and writes HTTP-dates. A date
 * is split into blank-separated words and matched to one of three shapes by word count and widths.
 * Its fields pass through Number, Month and TimeOfDay into Seconds, and HttpDate runs the reverse
 * path through CivilFromDays. The weekday word is never checked against the date.
 */
#include "web/retry_after.h"

#include <array>
#include <cstdio>
#include <limits>
#include <vector>

namespace kestrin {

bool IsRefusalStatus(int status) {
  for (int refusal : kRefusalStatuses) {
    if (status == refusal) return true;
  }
  return false;
}

bool MayAskToWait(int status) { return IsRefusalStatus(status) && status != 403; }
namespace {

// The ceiling of a saturated wait: half the int64 range, leaving room for the last multiplication
// by 1000 in RetryAfterMs.
constexpr std::int64_t kMaxMs = std::numeric_limits<std::int64_t>::max() / 2;

// Only spaces and tabs count as blanks, so a trailing CR makes the value unreadable both as digits
// and as a date.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The decimal number, or -1 when the text is not 1 to `maxDigits` digits.
int Number(std::string_view text, std::size_t maxDigits) {
  // The width check bounds the value (at most 9999 for 4 digits), so the int cannot overflow;
  // "007" with maxDigits 2 gives -1.
  if (!IsDigits(text) || text.size() > maxDigits) return -1;
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// 1-12 for "Jan".."Dec" (as sent: first letter capital), 0 otherwise.
int Month(std::string_view name) {
  // Matching is exact: "jan" or "JAN" gives 0, which Seconds rejects as an unknown month.
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (name == kMonths[i]) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years start in March here, so the leap day ends a year; January and February count with the
  // year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Trace 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080 = 719468,
  // so the result is 0.
  return era * 146097 + doe - 719468;
}

// The civil date of a day counted from 1970-01-01.
void CivilFromDays(std::int64_t z, std::int64_t* y, int* m, int* d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// "08:49:37" as seconds into the day.
std::optional<int> TimeOfDay(std::string_view text) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  const int h = Number(text.substr(0, 2), 2), m = Number(text.substr(3, 2), 2),
            s = Number(text.substr(6, 2), 2);
  if (h < 0 || m < 0 || s < 0 || h > 23 || m > 59 || s > 60) return std::nullopt;
  return h * 3600 + m * 60 + s;
}

// Splits on spaces only and drops empty words, so the double space in asctime's "Nov  6" still
// yields "6".
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    std::size_t end = at;
    while (end < text.size() && text[end] != ' ') ++end;
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

std::optional<std::int64_t> Seconds(std::int64_t year, int month, int day,
                                    std::string_view time) {
  // February always allows 29, so 29 Feb of a common year is accepted and counts as 1 March.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::optional<int> seconds = TimeOfDay(time);
  if (month == 0 || day < 1 || day > kDays[month - 1] || !seconds) return std::nullopt;
  return DaysFromCivil(year, month, day) * 86400 + *seconds;
}

}  // namespace

std::optional<std::int64_t> HttpDateSeconds(std::string_view date) {
  const std::vector<std::string_view> w = Words(Trimmed(date));
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  if (w.size() == 6 && w[0].size() == 4 && w[0].back() == ',' && w[5] == "GMT") {
    const int day = Number(w[1], 2), year = Number(w[3], 4);
    // Number also accepts a single digit, so exact widths are checked here: "6" as a day or "94"
    // as a year fails.
    if (w[1].size() != 2 || w[3].size() != 4 || day < 0 || year < 0) return std::nullopt;
    return Seconds(year, Month(w[2]), day, w[4]);
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year more than
  // 50 years ahead is taken as the past century's.
  if (w.size() == 4 && w[0].size() > 4 && w[0].back() == ',' && w[3] == "GMT" &&
      w[1].size() == 9 && w[1][2] == '-' && w[1][6] == '-') {
    const int day = Number(w[1].substr(0, 2), 2), yy = Number(w[1].substr(7, 2), 2);
    if (day < 0 || yy < 0) return std::nullopt;
    // The pivot is fixed at 70: "94" gives 1994 and "05" gives 2005, whatever the clock reads.
    return Seconds(yy < 70 ? 2000 + yy : 1900 + yy, Month(w[1].substr(3, 3)), day, w[2]);
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  if (w.size() == 5 && w[0].size() == 3 && w[2].size() <= 2 && w[4].size() == 4) {
    const int day = Number(w[2], 2), year = Number(w[4], 4);
    if (day < 0 || year < 0) return std::nullopt;
    return Seconds(year, Month(w[1]), day, w[3]);
  }
  return std::nullopt;
}

std::string HttpDate(std::int64_t unixSeconds) {
  // Day 0, 1970-01-01, was a Thursday; day -1 indexes ((-1 % 7) + 7) % 7 = 6, "Wed".
  static constexpr const char* kWeekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Division truncates toward zero, so a time before 1970 moves down a day: -1 gives day -1 at
  // 86399 s, 1969-12-31 23:59:59.
  std::int64_t days = unixSeconds / 86400, seconds = unixSeconds % 86400;
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  std::int64_t year = 0;
  int month = 0, day = 0;
  CivilFromDays(days, &year, &month, &day);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04lld %02d:%02d:%02d GMT",
                kWeekdays[((days % 7) + 7) % 7], day, kMonths[month - 1],
                static_cast<long long>(year), static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

std::optional<std::int64_t> RetryAfterMs(std::string_view value, std::int64_t nowUnixSeconds) {
  value = Trimmed(value);
  // A sign fails this test, so "-5" falls through to the date parser and gives nullopt.
  if (IsDigits(value)) {
    std::int64_t seconds = 0;
    for (char c : value) {
      if (seconds > kMaxMs / 10000) return kMaxMs;  // saturates long before overflow
      seconds = seconds * 10 + (c - '0');
    }
    return seconds * 1000;
  }
  std::optional<std::int64_t> at = HttpDateSeconds(value);
  if (!at) return std::nullopt;
  return *at <= nowUnixSeconds ? 0 : (*at - nowUnixSeconds) * 1000;
}

}  // namespace kestrin
