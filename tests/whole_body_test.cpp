// The one rule both download back ends apply to a finished transfer.
#include "web/whole_body.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrin {
namespace {

TEST(WholeBody, ContentLengthIsDigitsThatFitOrNothing) {
  struct Row {
    std::string value;
    std::optional<std::int64_t> length;
  };
  const Row rows[] = {
      {"0", 0},
      {"5", 5},
      {" \t1048576 ", 1048576},  // spaces around the value are not part of it
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},  // one more than 63 bits
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"5abc", std::nullopt},
      {"5 5", std::nullopt},
      {"5, 5", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(ParseContentLength(row.value), row.length);
  }
}

TEST(WholeBody, OnlyAWholeAnnouncedFileCounts) {
  struct Row {
    const char* note;
    int status;
    std::optional<std::string_view> contentLength;
    std::int64_t received;
    bool whole;
  };
  const Row rows[] = {
      {"200 as announced", 200, "100", 100, true},
      {"203 from a transforming proxy", 203, "100", 100, true},
      {"200 without a length", 200, std::nullopt, 100, true},
      {"200 but empty", 200, "0", 0, false},
      {"200, fewer bytes than announced", 200, "100", 99, false},
      {"200, more bytes than announced", 200, "100", 101, false},
      {"a length that is no length", 200, "99999999999999999999999", 5, false},
      {"a length that does not parse", 200, "5abc", 5, false},
      {"an empty length header", 200, "", 5, false},
      // Never asked for: a part of the file by its own account.
      {"206 Partial Content", 206, "100", 100, false},
      {"201", 201, "100", 100, false},
      {"204", 204, std::nullopt, 100, false},
      {"404 page", 404, "100", 100, false},
      {"no status", 0, std::nullopt, 100, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    EXPECT_EQ(IsWholeBody(row.status, row.contentLength, row.received), row.whole);
  }
}

TEST(WholeBody, TheRestOfAResumedFileStartsWhereOursEndsAndRunsToTheEnd) {
  struct Row {
    const char* note;
    int status;
    std::optional<std::string> range, length;
    std::int64_t offset, received;
    bool whole;
  };
  const Row rows[] = {
      {"the rest, announced", 206, "bytes 100-399/400", "300", 100, 300, true},
      {"the rest, unannounced length", 206, "bytes 100-399/400", std::nullopt, 100, 300, true},
      {"unit in capitals, spaces", 206, " BYTES  100 - 399 / 400 ", "300", 100, 300, true},
      {"starts elsewhere", 206, "bytes 0-399/400", "400", 100, 400, false},
      {"stops short of the end", 206, "bytes 100-199/400", "100", 100, 100, false},
      {"fewer bytes came", 206, "bytes 100-399/400", "300", 100, 299, false},
      {"length and range disagree", 206, "bytes 100-399/400", "299", 100, 300, false},
      {"total unknown", 206, "bytes 100-399/*", "300", 100, 300, false},
      {"no Content-Range", 206, std::nullopt, "300", 100, 300, false},
      {"range past its total", 206, "bytes 100-499/400", "400", 100, 400, false},
      {"a 200 is not the rest", 200, "bytes 100-399/400", "300", 100, 300, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    auto view = [](const std::optional<std::string>& v) {
      return v ? std::optional<std::string_view>(*v) : std::nullopt;
    };
    EXPECT_EQ(IsWholeRest(row.status, view(row.range), view(row.length), row.offset, row.received),
              row.whole);
  }
}

}  // namespace
}  // namespace kestrin
