// The one rule both download back ends apply to a finished transfer.
#include "web/whole_body.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrin {
namespace {

// Each row pairs a raw Content-Length header value with the length it must parse to, or nullopt
// where the value has to be refused. Only an optional run of spaces or tabs on either side of the
// digits is tolerated, and the digits must fit in a signed 64-bit value.
TEST(WholeBody, ContentLengthIsDigitsThatFitOrNothing) {
  struct Row {
    std::string value;
    std::optional<std::int64_t> length;
  };
  // INT64_MAX is the largest value accepted, while the next integer up is refused, so overflow
  // yields nullopt rather than a wrapped number. A sign, an inner separator or a hex prefix is
  // also refused, and so is an empty or all-blank value.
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

// Only statuses 200 and 203 can make a whole body. A 200 whose announced length is zero is
// refused. When a length is announced, the received count must equal it exactly, and a missing
// length leaves the received count unchecked.
TEST(WholeBody, OnlyAWholeAnnouncedFileCounts) {
  struct Row {
    const char* note;
    int status;
    // The default of nullopt lets a row leave the header out entirely. A row that omits it with
    // designated initializers stands for a response without Content-Length.
    std::optional<std::string_view> contentLength = std::nullopt;
    std::int64_t received;
    bool whole;
  };
  const Row rows[] = {
      {.note = "200 as announced",
       .status = 200,
       .contentLength = "100",
       .received = 100,
       .whole = true},
      {.note = "203 from a transforming proxy",
       .status = 203,
       .contentLength = "100",
       .received = 100,
       .whole = true},
      {.note = "200 without a length", .status = 200, .received = 100, .whole = true},
      {.note = "200 but empty", .status = 200, .contentLength = "0", .received = 0, .whole = false},
      {.note = "200, fewer bytes than announced",
       .status = 200,
       .contentLength = "100",
       .received = 99,
       .whole = false},
      {.note = "200, more bytes than announced",
       .status = 200,
       .contentLength = "100",
       .received = 101,
       .whole = false},
      {.note = "a length that is no length",
       .status = 200,
       .contentLength = "99999999999999999999999",
       .received = 5,
       .whole = false},
      {.note = "a length that does not parse",
       .status = 200,
       .contentLength = "5abc",
       .received = 5,
       .whole = false},
      {.note = "an empty length header",
       .status = 200,
       .contentLength = "",
       .received = 5,
       .whole = false},
      // Never asked for: a part of the file by its own account.
      {.note = "206 Partial Content",
       .status = 206,
       .contentLength = "100",
       .received = 100,
       .whole = false},
      {.note = "201", .status = 201, .contentLength = "100", .received = 100, .whole = false},
      {.note = "204", .status = 204, .received = 100, .whole = false},
      {.note = "404 page", .status = 404, .contentLength = "100", .received = 100, .whole = false},
      {.note = "no status", .status = 0, .received = 100, .whole = false},
  };
  // SCOPED_TRACE attaches the row's note to any failure, so a broken case can be named without a
  // row index.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    EXPECT_EQ(IsWholeBody(row.status, row.contentLength, row.received), row.whole);
  }
}

// Only a 206 counts as the rest of a resumed file. Its Content-Range must start at our offset and
// end at total minus one, with a known total and an end inside that total. For example, offset 100
// with "bytes 100-399/400" spans 399 - 100 + 1 = 300 bytes, which must equal both the received
// count and any Content-Length.
TEST(WholeBody, TheRestOfAResumedFileStartsWhereOursEndsAndRunsToTheEnd) {
  struct Row {
    const char* note;
    int status;
    // The range and length are owning strings so each row keeps its text. They are turned into
    // views only at the call.
    std::optional<std::string> range = std::nullopt, length = std::nullopt;
    std::int64_t offset, received;
    bool whole;
  };
  // The unit is matched case-insensitively and blanks around the numbers are tolerated, as the
  // "BYTES" row shows. An unknown total "*", an absent Content-Range, or a Content-Length of 299
  // against a 300-byte range each make the rest not whole.
  const Row rows[] = {
      {.note = "the rest, announced",
       .status = 206,
       .range = "bytes 100-399/400",
       .length = "300",
       .offset = 100,
       .received = 300,
       .whole = true},
      {.note = "the rest, unannounced length",
       .status = 206,
       .range = "bytes 100-399/400",
       .offset = 100,
       .received = 300,
       .whole = true},
      {.note = "unit in capitals, spaces",
       .status = 206,
       .range = " BYTES  100 - 399 / 400 ",
       .length = "300",
       .offset = 100,
       .received = 300,
       .whole = true},
      {.note = "starts elsewhere",
       .status = 206,
       .range = "bytes 0-399/400",
       .length = "400",
       .offset = 100,
       .received = 400,
       .whole = false},
      {.note = "stops short of the end",
       .status = 206,
       .range = "bytes 100-199/400",
       .length = "100",
       .offset = 100,
       .received = 100,
       .whole = false},
      {.note = "fewer bytes came",
       .status = 206,
       .range = "bytes 100-399/400",
       .length = "300",
       .offset = 100,
       .received = 299,
       .whole = false},
      {.note = "length and range disagree",
       .status = 206,
       .range = "bytes 100-399/400",
       .length = "299",
       .offset = 100,
       .received = 300,
       .whole = false},
      {.note = "total unknown",
       .status = 206,
       .range = "bytes 100-399/*",
       .length = "300",
       .offset = 100,
       .received = 300,
       .whole = false},
      {.note = "no Content-Range",
       .status = 206,
       .length = "300",
       .offset = 100,
       .received = 300,
       .whole = false},
      {.note = "range past its total",
       .status = 206,
       .range = "bytes 100-499/400",
       .length = "400",
       .offset = 100,
       .received = 400,
       .whole = false},
      {.note = "a 200 is not the rest",
       .status = 200,
       .range = "bytes 100-399/400",
       .length = "300",
       .offset = 100,
       .received = 300,
       .whole = false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    // The view points into the row's own string, which lives in the const array for the whole
    // test, so it outlives the call it is passed to.
    auto view = [](const std::optional<std::string>& v) {
      return v ? std::optional<std::string_view>(*v) : std::nullopt;
    };
    EXPECT_EQ(IsWholeRest(row.status, view(row.range), view(row.length), row.offset, row.received),
              row.whole);
  }
}

}  // namespace
}  // namespace kestrin
