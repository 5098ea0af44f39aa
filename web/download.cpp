#include "web/download.h"

#include <new>

#include "host/stop_signal.h"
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

DownloadOutcome DownloadUrlTo(const Text& url, const DownloadSink& sink,
                              const DownloadProgress& progress, const HttpTimeouts& timeouts) {
  DownloadOutcome outcome;
  UrlScheme scheme = SchemeOf(url);
  if (scheme != UrlScheme::kHttp && scheme != UrlScheme::kHttps) return outcome;
  if (HasControlCharacter(url)) return outcome;  // never sent: it would break the request
  if (StopRequested()) {
    outcome.status = DownloadStatus::kStopped;
    return outcome;
  }
  HttpRequest request = DownloadRequest(url);
  request.timeouts = timeouts;
  HttpResponse response = PerformRequest(
      request, [&](const std::uint8_t* data, std::size_t size, std::int64_t announced) {
        if (!sink(data, size)) return false;
        outcome.received += static_cast<std::int64_t>(size);
        if (progress) progress(outcome.received, announced);
        return true;
      });
  outcome.httpStatus = response.status;
  outcome.announced = response.announced;
  if (response.stopped) {
    outcome.status = DownloadStatus::kStopped;
  } else if (response.refused) {
    outcome.status = DownloadStatus::kSinkFailed;
  } else if (response.complete &&
             IsWholeBody(response.status,
                         response.contentLength ? std::optional<std::string_view>(*response.contentLength)
                                                : std::nullopt,
                         outcome.received)) {
    outcome.status = DownloadStatus::kOk;
  } else {
    outcome.status = DownloadStatus::kFailed;
  }
  return outcome;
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
