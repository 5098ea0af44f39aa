// What the libcurl transport and the libcurl downloads share: one global
// initialisation, the process-wide cookie store, the options that keep a
// transfer to http/https and bounded in time, and the transfer loop that
// honours the calling thread's stop signal. Included only by *_curl.cpp.
#pragma once

#include <curl/curl.h>

#include "text/text.h"

namespace kestrin::curl {

// curl_easy_init after the one-time global initialisation; nullptr on failure.
CURL* NewEasy();

// Options every transfer gets: http and https only, also on redirects; at
// most kMaxRedirects; the connect time-out; no signals; no proxy unless one
// is set later (none from the environment).
void ApplyCommonOptions(CURL* easy);

// Enables the cookie engine on the process-wide store, which keeps cookies
// across calls and threads the way WinInet's store does.
void UseSharedCookies(CURL* easy);

struct TransferEnd {
  CURLcode code = CURLE_OK;
  bool stopped = false;  // the calling thread's run was asked to stop
  bool idle = false;     // nothing moved for the idle time-out
};

// Runs the transfer on the calling thread. A stop wakes it at once; a
// transfer that moves no byte for CurrentTimeouts().idleMs is ended.
TransferEnd RunTransfer(CURL* easy);

// Collects the raw header block of the final response from the header
// callback: a new status line starts the block afresh (redirects, 1xx,
// a proxy's CONNECT answer), and every line ends in CR LF.
struct HeaderBlock {
  Text block;
  bool any = false;
  bool ended = false;  // the empty line has come
  void AddLine(const char* data, std::size_t size);
};
std::size_t CollectHeaderLine(char* data, std::size_t size, std::size_t count, void* headerBlock);

}  // namespace kestrin::curl
