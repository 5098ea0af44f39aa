// The phone feed server's request handling on hostile bytes: the head, the
// route and the Range, as a client on the home network could send them.
//   - a complete head takes no more bytes than given and never more than 8 KiB;
//   - a route is only ever one of the four forms, with the token whole and a
//     followed book's id; a target holding '%', '\\' or ".." never routes;
//   - a 206 range always lies inside the file and is never empty.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "feed/serve_http.h"

using namespace kestrin;

namespace {

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "violated: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ServeRequest request;
  std::size_t length = 0;
  const HeadState state = ParseRequestHead(bytes, &request, &length);
  if (state == HeadState::kComplete) {
    Require(length <= bytes.size() && length <= kMaxRequestHead, "head length");
  }
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::vector<std::string> ids = {"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb"};
  // The bytes themselves as a target, and the target the head named.
  for (const std::string& target : {bytes, request.target}) {
    const Route route = RouteTarget(target, token, ids);
    if (route.kind == RouteKind::kNotFound) continue;
    const std::string path = target.substr(0, target.find('?'));
    Require(path.rfind("/" + token + "/", 0) == 0, "the token leads");
    Require(path.find('%') == std::string::npos && path.find('\\') == std::string::npos &&
                path.find("..") == std::string::npos,
            "no escape, backslash or dot-dot routes");
    Require(route.book < ids.size(), "a followed book");
    if (route.kind == RouteKind::kEpisode) Require(route.episode >= 1, "an episode number");
  }
  for (std::int64_t fileSize :
       {std::int64_t{0}, std::int64_t{1}, std::int64_t{5195}, std::int64_t{1} << 40}) {
    const RangeAnswer answer = ChooseRange(request.range.empty() ? bytes : request.range, fileSize);
    if (answer.kind == RangeAnswer::kPart) {
      Require(answer.first >= 0 && answer.first <= answer.last && answer.last < fileSize,
              "a range inside the file");
    }
  }
  return 0;
}
