// kestrin-cli's phone feed (feed/):
//   --serve                          serve the feeds until Ctrl-C / SIGTERM, or,
//                                    started by systemd's socket, until idle
//   --feed-listen ADDRESS[:PORT]|off where the feed listens ([feed] listen=)
//   --feed-new-token                 a new secret: the old addresses stop working
//   --feeds [--json | --qr]          each followed book's feed address
#pragma once

#include "cli/cli_run.h"

namespace kestrin::cli {

// The exit status: 0 when stopped or idle, 1 when it cannot listen (or the
// feed is off).
int ServeFeeds(const Plan& plan, Console& console, StopSignal& stop);
// 2 for an address refused (public, wildcard, malformed), 1 when kestrin.ini
// cannot be written.
int SetFeedListen(const Plan& plan, Console& console);
int NewFeedToken(const Plan& plan, Console& console);
// 1 when the feed is off or the list cannot be read.
int ListFeeds(const Plan& plan, Console& console);

}  // namespace kestrin::cli
