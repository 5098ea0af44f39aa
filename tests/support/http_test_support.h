// What the HTTP suites share: which engine this build has, and small helpers.
#pragma once

#include <string>

#include "text/text.h"
#include "tools/loopback/loopback_server.h"
#include "web/http_request.h"

namespace kestrin {

#ifdef _WIN32
constexpr bool kWinInet = true;
#else
constexpr bool kWinInet = false;
#endif

// Short enough that a stalled or silent server fails a case in moments.
constexpr HttpTimeouts kShortTimeouts{2000, 1500};

inline Text AsText(const ByteSet& bytes) { return Text(bytes.begin(), bytes.end()); }

// A port on which nothing listens any more: a server was there a moment ago.
inline int ClosedPort() {
  loopback::LoopbackServer gone;
  return gone.Port();
}

}  // namespace kestrin
