#include "web/download.h"

#include <new>

#include "host/stop_signal.h"
#include "web/header_block.h"
#include "web/url.h"
#include "web/whole_body.h"

namespace kestrin {
namespace {

// DownloadUrl holds the whole body in memory: an audio episode is a few tens
// of megabytes, and a body without end must not take all memory (on the
// 32-bit build the address space runs out long before 1 GiB).
constexpr std::size_t kWholeBodyLimit = std::size_t{256} << 20;

constexpr const char* kAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

}  // namespace

HttpRequest DownloadRequest(const Text& url) {
  HttpRequest request;
  request.url = url;
  request.verb = "GET";
  request.http10 = true;
  request.agent = kAgent;
  // Neither read from nor written to a local cache.
  request.flags = kFlagReload | kFlagNoCacheWrite;
  request.headers = "Accept: */*";
  request.root = RootHandle::kProcess;
  return request;
}

HttpRequest DownloadRequest(const Text& url, const ResumeFrom& from) {
  HttpRequest request = DownloadRequest(url);
  if (from.offset > 0 && !from.validator.empty()) {
    request.headers += ConcatText("\r\nRange: bytes=", Text(std::to_string(from.offset)),
                                  "-\r\nIf-Range: ", from.validator);
  }
  return request;
}

DownloadOutcome DownloadUrlFrom(const Text& url, const ResumeFrom& from,
                                const DownloadStart& onStart, const DownloadSink& sink,
                                const DownloadProgress& progress, const HttpTimeouts& timeouts) {
  DownloadOutcome outcome;
  UrlScheme scheme = SchemeOf(url);
  if (scheme != UrlScheme::kHttp && scheme != UrlScheme::kHttps) return outcome;
  if (HasControlCharacter(url)) return outcome;  // never sent: it would break the request
  // A validator that could break the request line is not sent: the file comes whole.
  const ResumeFrom asked = HasControlCharacter(from.validator) ? ResumeFrom{} : from;
  if (StopRequested()) {
    outcome.status = DownloadStatus::kStopped;
    return outcome;
  }
  HttpRequest request = DownloadRequest(url, asked);
  request.timeouts = timeouts;
  const bool askedForRest = asked.offset > 0 && !asked.validator.empty();
  std::int64_t held = 0;  // bytes before the body's first: the offset when resumed
  bool rejected = false;  // a response that is neither the rest nor the whole file
  request.onBodyStart = [&](int status, const Text& headerBlock) {
    if (status == 206 && askedForRest) {
      std::optional<ContentRange> range =
          ParseContentRange(HeaderValue(headerBlock, "content-range"));
      if (!range || range->first != asked.offset) {
        rejected = true;  // not the part we asked for: appending it would spoil the file
        return false;
      }
      outcome.resumed = true;
    }
    // A 206 never asked for goes on as any body does, and fails in the end.
    held = outcome.resumed ? asked.offset : 0;
    Text validator = HeaderValue(headerBlock, "etag");
    if (validator.empty()) validator = HeaderValue(headerBlock, "last-modified");
    return !onStart || onStart(outcome.resumed, validator);
  };
  HttpResponse response = PerformRequest(
      request, [&](const std::uint8_t* data, std::size_t size, std::int64_t announced) {
        if (!sink(data, size)) return false;
        outcome.received += static_cast<std::int64_t>(size);
        if (progress) progress(held + outcome.received, announced < 0 ? -1 : held + announced);
        return true;
      });
  outcome.httpStatus = response.status;
  outcome.announced = response.announced;
  outcome.retryAfter = HeaderValue(response.rawHeaders, "retry-after");
  const std::optional<std::string_view> length =
      response.contentLength ? std::optional<std::string_view>(*response.contentLength)
                             : std::nullopt;
  if (response.stopped) {
    outcome.status = DownloadStatus::kStopped;
  } else if (rejected) {
    outcome.status = DownloadStatus::kFailed;
  } else if (response.refused) {
    outcome.status = DownloadStatus::kSinkFailed;
  } else if (response.complete && outcome.resumed) {
    const Text range = HeaderValue(response.rawHeaders, "content-range");
    outcome.status = IsWholeRest(response.status, std::optional<std::string_view>(range), length,
                                 asked.offset, outcome.received)
                         ? DownloadStatus::kOk
                         : DownloadStatus::kFailed;
  } else if (response.complete && IsWholeBody(response.status, length, outcome.received)) {
    outcome.status = DownloadStatus::kOk;
  } else {
    outcome.status = DownloadStatus::kFailed;
  }
  return outcome;
}

DownloadOutcome DownloadUrlTo(const Text& url, const DownloadSink& sink,
                              const DownloadProgress& progress, const HttpTimeouts& timeouts) {
  return DownloadUrlFrom(url, ResumeFrom{}, {}, sink, progress, timeouts);
}

ByteSet DownloadUrl(const Text& url, const HttpTimeouts& timeouts) {
  ByteSet body;
  DownloadOutcome outcome = DownloadUrlTo(
      url,
      [&body](const std::uint8_t* data, std::size_t size) {
        if (body.size() + size > kWholeBodyLimit) return false;
        try {
          body.insert(body.end(), data, data + size);
        } catch (const std::bad_alloc&) {
          return false;
        }
        return true;
      },
      {}, timeouts);
  // Any status gives its body, and a transfer that broke off what came; a
  // body too large to hold, or a stopped run, gives nothing.
  if (outcome.status == DownloadStatus::kSinkFailed || outcome.status == DownloadStatus::kStopped)
    return ByteSet();
  return body;
}

}  // namespace kestrin
