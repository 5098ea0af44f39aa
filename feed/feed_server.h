// The phone feed's HTTP server: small and strict, one thread, every socket
// non-blocking under one poll, so that slow or hostile clients cost a
// connection slot each and never hold up a good request.
//
// Routes come from the follow list (feed/serve_http.h: RouteTarget); GET and
// HEAD only; the Host must be a served name (421 otherwise, against DNS
// rebinding); episode files are streamed from the disk with Range and
// conditional answers; nothing else on the disk is reachable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "feed/feed_settings.h"
#include "host/serve_socket.h"
#include "host/settings_path.h"

namespace kestrin {

struct FeedServerLimits {
  int maxConnections = 256;  // past it the oldest connection still sending its head goes
  int headMs = 10000;        // to send a whole head, from the connection or the last answer
  int idleMs = 15000;        // a kept-alive connection with nothing asked
  int stallMs = 60000;       // an answer that moves no byte for this long
};

struct FeedServerOptions {
  SettingsLocation settings;              // kestrin.ini's place: the token file beside it
  SettingsLocation following;             // the follow list
  ServeSocket listener = kNoServeSocket;  // listening already (ours, or systemd's)
  FeedListen listen;                      // the address served: the Host names, the port
  std::string computerName;               // for the Host names of a LAN address
  // 0: serve until stopped. Else end once no connection has been open for
  // this long (started by systemd's socket: it starts us again on demand).
  int idleExitMs = 0;
  FeedServerLimits limits;
  std::function<bool()> stopped;  // asked each poll slice (200 ms): true ends the server
  // One line per answer or failure ("192.168.1.7 GET /<token>/…/feed.xml 200 4312"),
  // the token never in it.
  std::function<void(const std::string&)> log;
};

// Serves until stopped or idle; the listener stays open (the caller's).
// Returns 0, or 1 when the poll itself failed.
int RunFeedServer(const FeedServerOptions& options);

// Kestrin's icon, the channel image (PNG bytes compiled in).
std::string_view FeedIconPng();

}  // namespace kestrin
