// Whole-URL downloads for the audio files, through the HTTP engine
// (http_request.h): an HTTP/1.0 GET with agent "Mozilla/4.0 (compatible;
// MSIE 6.0; Windows NT 5.0)" and "Accept: */*", no cache, redirects followed
// and cookies kept by the engine, one WinInet root handle for the process.
// Only http and https are fetched. Both calls honour the calling thread's
// StopSignal (host/stop_signal.h): a stop abandons the transfer at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "text/text.h"
#include "web/http_request.h"

namespace kestrin {

// The body of a GET of the URL, whatever its status; a transfer that breaks
// off gives the bytes received so far; an unusable URL or a failed connection
// gives the empty ByteSet.
ByteSet DownloadUrl(const Text& url, const HttpTimeouts& timeouts = {});

enum class DownloadStatus {
  kOk,           // 200 or 203, non-empty body, complete (web/whole_body.h)
  kFailed,       // connection or request failed, another status, empty, short,
                 // or a Content-Length that is no length
  kSinkFailed,   // the sink refused a chunk (a write failed)
  kStopped,      // the run was asked to stop
};

struct DownloadOutcome {
  DownloadStatus status = DownloadStatus::kFailed;
  int httpStatus = 0;            // final status, 0 when none was received
  std::int64_t received = 0;     // body bytes handed to the sink
  std::int64_t announced = -1;   // Content-Length of the final response, -1 if none
};

// Receives each chunk of the body in order; returns false to abandon.
using DownloadSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;
// received so far, total announced (-1 unknown). Called on the calling thread.
using DownloadProgress = std::function<void(std::int64_t received, std::int64_t total)>;

// Streams the body of a GET of the URL into `sink`, never holding it whole.
// kOk only for a final status 200 or 203 with a non-empty body that arrived
// complete: when a Content-Length header came, it is a valid length and
// exactly that many bytes arrived (web/whole_body.h).
// `timeouts`: tests shorten them; the program keeps the defaults.
DownloadOutcome DownloadUrlTo(const Text& url, const DownloadSink& sink,
                              const DownloadProgress& progress = {},
                              const HttpTimeouts& timeouts = {});

// The request both calls send for the URL (a pure function of it).
HttpRequest DownloadRequest(const Text& url);

}  // namespace kestrin
