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
  kOk,          // 200 or 203, non-empty body, complete (web/whole_body.h)
  kFailed,      // connection or request failed, another status, empty, short,
                // or a Content-Length that is no length
  kSinkFailed,  // the sink refused a chunk (a write failed)
  kStopped,     // the run was asked to stop
};

struct DownloadOutcome {
  DownloadStatus status = DownloadStatus::kFailed;
  int httpStatus = 0;           // final status, 0 when none was received
  std::int64_t received = 0;    // body bytes handed to the sink
  std::int64_t announced = -1;  // Content-Length of the final response, -1 if none
  bool resumed = false;         // DownloadUrlFrom: the body went on from the offset
  Text retryAfter;              // the final response's Retry-After as sent; empty: none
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

// An earlier, interrupted download of the same URL to pick up from.
struct ResumeFrom {
  std::int64_t offset = 0;  // bytes already held; 0: from the start
  // The earlier response's ETag, or else its Last-Modified. The rest is asked
  // for only with one: a file that changed meanwhile then comes whole.
  Text validator;
};

// Called before the first byte of the body reaches the sink: `resumed` true
// when the body goes on after the bytes held (append them), false when it is
// the whole file from its first byte (start afresh); `validator` is what a
// later resume of this response must send (empty: it cannot be resumed).
// false abandons the download.
using DownloadStart = std::function<bool(bool resumed, const Text& validator)>;

// DownloadUrlTo that asks only for the bytes after `from.offset` when it has
// a validator ("Range: bytes=N-" with "If-Range"). A 206 whose Content-Range
// starts at the offset and runs to the end is the rest (kOk when exactly the
// rest arrived); a 200 (or 203) is the whole file again, judged as
// DownloadUrlTo judges it; anything else fails. Progress counts the bytes
// held too.
DownloadOutcome DownloadUrlFrom(const Text& url, const ResumeFrom& from,
                                const DownloadStart& onStart, const DownloadSink& sink,
                                const DownloadProgress& progress = {},
                                const HttpTimeouts& timeouts = {});

// The request both calls send for the URL (a pure function of it).
HttpRequest DownloadRequest(const Text& url);
// The request of DownloadUrlFrom: DownloadRequest's, plus the Range and
// If-Range lines when there is something to resume.
HttpRequest DownloadRequest(const Text& url, const ResumeFrom& from);

}  // namespace kestrin
