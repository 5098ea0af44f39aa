// Whole-URL downloads over libcurl: an HTTP/1.0 GET with the old agent and
// "Accept: */*", redirects followed, cookies in the process-wide store.
#include <curl/curl.h>

#include <memory>

#include "host/download.h"
#include "host/stop_signal.h"
#include "web/curl_session.h"
#include "web/transport.h"

namespace kestrin {
namespace {

constexpr const char* kAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Stream {
  CURL* easy;
  const DownloadSink* sink;
  const DownloadProgress* progress;
  std::int64_t received = 0;
  std::int64_t announced = -1;
  bool refused = false;
};

std::size_t Deliver(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* stream = static_cast<Stream*>(userdata);
  std::size_t n = size * count;
  if (stream->received == 0) {
    // Only the final response's body arrives here: a followed redirect's is
    // skipped, so this is the length of the body that counts.
    curl_off_t length = -1;
    curl_easy_getinfo(stream->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    stream->announced = length;
  }
  if (!(*stream->sink)(reinterpret_cast<const std::uint8_t*>(data), n)) {
    stream->refused = true;
    return 0;  // ends the transfer
  }
  stream->received += static_cast<std::int64_t>(n);
  if (*stream->progress) (*stream->progress)(stream->received, stream->announced);
  return n;
}

}  // namespace

DownloadOutcome DownloadUrlTo(const Text& url, const DownloadSink& sink, const DownloadProgress& progress) {
  DownloadOutcome outcome;
  UrlScheme scheme = SchemeOf(url);
  if (scheme != UrlScheme::kHttp && scheme != UrlScheme::kHttps) return outcome;
  if (HasControlCharacter(url)) return outcome;  // never sent: it would break the request
  if (StopRequested()) {
    outcome.status = DownloadStatus::kStopped;
    return outcome;
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl::NewEasy());
  if (!easy) return outcome;
  CURL* e = easy.get();
  curl::ApplyCommonOptions(e);
  curl::UseSharedCookies(e);  // the HTTP layer keeps cookies, as WinInet's does
  // A space goes out as "%20", as WinInet sends it; curl refuses a URL
  // that holds one.
  const Text escaped = EscapeSpaces(url);
  curl_easy_setopt(e, CURLOPT_URL, escaped.c_str());
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(e, CURLOPT_USERAGENT, kAgent);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Accept: */*"));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  Stream stream{e, &sink, &progress};
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Deliver);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &stream);

  curl::TransferEnd end = curl::RunTransfer(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  outcome.httpStatus = static_cast<int>(status);
  outcome.received = stream.received;
  outcome.announced = stream.received > 0 ? stream.announced : length;
  if (end.stopped) {
    outcome.status = DownloadStatus::kStopped;
  } else if (stream.refused) {
    outcome.status = DownloadStatus::kSinkFailed;
  } else if (end.code == CURLE_OK && status >= 200 && status < 300 && stream.received > 0 &&
             (outcome.announced < 0 || stream.received == outcome.announced)) {
    outcome.status = DownloadStatus::kOk;
  } else {
    outcome.status = DownloadStatus::kFailed;
  }
  return outcome;
}

}  // namespace kestrin
