/*
 * Implements the phone-feed verbs: serving the feeds, setting where they listen, replacing the
 * secret token and listing each followed book's feed address. Each verb reads or writes
 * kestrin.ini in the following folder through SettingsOf. ServeFeeds either adopts a socket handed
 * to the process or opens its own from the saved listen setting. It then makes sure a token exists
 * and blocks in RunFeedServer until the stop signal or an idle exit. Problems are printed with a
 * "kestrin-cli:" prefix and end in kExitFailed, or kExitUsage for a refused address.
 */
#include "cli/feed_verbs.h"

#include "feed/feed_catalog.h"
#include "feed/feed_server.h"
#include "feed/feed_settings.h"
#include "desktop/user_schedule.h"
#include "host/files.h"
#include "host/network_addresses.h"
#include "host/serve_log.h"
#include "host/serve_socket.h"
#include "host/text_encoding.h"
#include "text/json.h"
#include "text/qr_code.h"

namespace kestrin::cli {
namespace {

// The settings file lives in the same folder as the follow list.
SettingsLocation SettingsOf(const Plan& plan) { return {plan.following.folder, kSettingsFileName}; }

// The feed's address as a QR code in half blocks, for a phone's camera
// pointed at the terminal.
std::string QrLines(const std::string& text) { return QrTerminalLines(EncodeQr(text)); }

// Shared by ServeFeeds and ListFeeds; both fail with it when the saved setting is off.
const char* kFeedOffLine =
    "the phone feed is off: turn it on with kestrin-cli --feed-listen ADDRESS[:PORT] "
    "(kestrin-cli --feed-listen off turns it off again)";

}  // namespace

// Order matters: sockets are started first, then a listener is obtained, then the token is loaded
// or made, and only then does the server run.
int ServeFeeds(const Plan& plan, Console& console, StopSignal& stop) {
  const SettingsLocation settings = SettingsOf(plan);
  if (!StartServeSockets()) {
    console.PrintError("kestrin-cli: the system's sockets cannot be used");
    return kExitFailed;
  }
  FeedServerOptions options;
  options.settings = settings;
  options.following = plan.following;
  options.computerName = ComputerName();
  ServeSocket listener = InheritedServeSocket();
  if (listener != kNoServeSocket) {
    // systemd's socket: its address is the unit's, checked all the same,
    // and the server ends when idle (the socket starts it again).
    std::string address;
    int port = 0;
    if (!ServeSocketAddress(listener, &address, &port) ||
        ParseFeedListen(address.find(':') != std::string::npos
                            ? "[" + address + "]:" + std::to_string(port)
                            : address + ":" + std::to_string(port),
                        &options.listen) != ListenRefusal::kNone) {
      console.PrintError(
          "kestrin-cli: the socket passed in is not on a loopback or private "
          "address (" +
          address + "): nothing is served");
      return kExitFailed;
    }
    // An idle exit is set only for the inherited socket; a socket opened here keeps the default
    // options value.
    options.idleExitMs = plan.serveIdleMs;
  } else {
    std::string problem;
    // Without an inherited socket, the saved setting must load and be on before a socket is opened
    // on its address and port.
    if (!LoadFeedListen(settings, &options.listen, &problem)) {
      console.PrintError("kestrin-cli: " + problem);
      return kExitFailed;
    }
    if (!options.listen.on) {
      console.PrintError(std::string("kestrin-cli: ") + kFeedOffLine);
      return kExitFailed;
    }
    listener = ListenServeSocket(options.listen.address, options.listen.port, &problem);
    if (listener == kNoServeSocket) {
      console.PrintError("kestrin-cli: " + problem);
      return kExitFailed;
    }
  }
  std::string token, problem;
  // The token is made now if there is none, so that --feeds can name it.
  if (!LoadOrMakeFeedToken(settings, &token, &problem)) {
    console.PrintError("kestrin-cli: " + problem);
    return kExitFailed;
  }
  options.listener = listener;
  // The server asks this lambda whether to stop; it holds stop by reference, which is sound
  // because RunFeedServer returns before this function does.
  options.stopped = [&stop] { return stop.StopRequested(); };
  // Requests, errors and peers go to stderr (the journal under systemd) or
  // serve.log (Windows). The token never does: the server masks it.
  ServeLog log;
  // log is captured by reference and lives until the function returns, after the server has ended.
  options.log = [&log](const std::string& line) { log.Line(line); };
  // Once, and without the token: this may well be the journal.
  console.PrintLine(TextToUtf8Lossy("手机收听：") + "http://" + ListenAuthority(options.listen) +
                    "/ " + TextToUtf8Lossy("（kestrin-cli --feeds 列出订阅网址；Ctrl-C 停止）"));
  // Any nonzero server status is reported as kExitFailed; the listener is closed on both the
  // inherited and the opened path.
  const int status = RunFeedServer(options);
  CloseServeSocket(listener);
  return status == 0 ? 0 : kExitFailed;
}

// The word "off" skips parsing, so a default FeedListen is what gets saved.
int SetFeedListen(const Plan& plan, Console& console) {
  const SettingsLocation settings = SettingsOf(plan);
  const std::string& given = plan.args.feedListen;
  FeedListen listen;
  if (given != "off") {
    const ListenRefusal refusal = ParseFeedListen(given, &listen);
    if (refusal != ListenRefusal::kNone) {
      console.PrintError("kestrin-cli: " + ListenRefusalLine(refusal, given));
      // The computer's private addresses are offered as a hint joined with ", ", except after a
      // port refusal, where the address was not the problem.
      std::string offered;
      for (const std::string& address : PrivateAddressesOfThisComputer())
        offered += (offered.empty() ? "" : ", ") + address;
      if (!offered.empty() && refusal != ListenRefusal::kBadPort)
        console.PrintError("kestrin-cli: this computer's private addresses: " + offered);
      return kExitUsage;
    }
  }
  // The setting is saved before the schedule is touched, so a schedule failure later leaves it in
  // place.
  if (!SaveFeedListen(settings, listen)) {
    console.PrintError("kestrin-cli: cannot write " +
                       TextToUtf8Lossy(JoinPath(settings.folder, settings.name)));
    return kExitFailed;
  }
  // The system's socket (Linux) or logon task (Windows) agrees with
  // [feed] listen= from now on; the setting stands even where it cannot.
  if (!listen.on) {
    // The reason is printed only when the returned status reports present; the command still ends
    // with 0.
    const FeedScheduleStatus removed = RemoveFeedSchedule(plan.schedule);
    if (removed.present) console.PrintError("kestrin-cli: " + TextToUtf8Lossy(removed.why));
    SayLine(plan, console, "手机收听已关闭");
    return 0;
  }
  // A schedule that cannot be set up is only reported; the command can still succeed.
  const FeedScheduleStatus started = RepairFeedSchedule(ListenSetting(listen), plan.schedule);
  if (!started.present) {
    console.PrintError("kestrin-cli: " + TextToUtf8Lossy(started.why.empty()
                                                              ? Text("手机收听不会自动启动")
                                                              : started.why));
  }
  std::string token, problem;
  // The token is made here if missing, so the address printed next already works.
  if (!LoadOrMakeFeedToken(settings, &token, &problem)) {
    console.PrintError("kestrin-cli: " + problem);
    return kExitFailed;
  }
  SayLine(plan, console, ConcatText("手机收听：http://", ListenAuthority(listen), "/"));
  SayLine(plan, console, "kestrin-cli --serve 开始提供；kestrin-cli --feeds 列出订阅网址");
  return 0;
}

// Replaces the token; every address built from the old one stops working at once.
int NewFeedToken(const Plan& plan, Console& console) {
  std::string token, problem;
  if (!MakeNewFeedToken(SettingsOf(plan), &token, &problem)) {
    console.PrintError("kestrin-cli: " + problem);
    return kExitFailed;
  }
  SayLine(plan, console,
          "订阅网址已更换，旧的网址立即失效；请在手机上重新订阅（kestrin-cli --feeds）");
  return 0;
}

// Needs the feed to be on and a token, because every printed address embeds both the authority and
// the token.
int ListFeeds(const Plan& plan, Console& console) {
  const SettingsLocation settings = SettingsOf(plan);
  FeedListen listen;
  std::string problem;
  if (!LoadFeedListen(settings, &listen, &problem)) {
    console.PrintError("kestrin-cli: " + problem);
    return kExitFailed;
  }
  if (!listen.on) {
    console.PrintError(std::string("kestrin-cli: ") + kFeedOffLine);
    return kExitFailed;
  }
  std::string token;
  if (!LoadOrMakeFeedToken(settings, &token, &problem)) {
    console.PrintError("kestrin-cli: " + problem);
    return kExitFailed;
  }
  FollowList list;
  Text listProblem;
  // A list that cannot be fully read still prints whatever books were loaded, and the return value
  // turns into kExitFailed at the end.
  const bool read = LoadFollowList(plan.following, &list, &listProblem);
  if (!listProblem.empty()) console.PrintError("kestrin-cli: " + TextToUtf8Lossy(listProblem));
  const std::string authority = ListenAuthority(listen);
  if (plan.args.json) {
    // A hand-built JSON array: a comma goes before each entry once out holds more than the opening
    // "[".
    std::string out = "[";
    for (const FollowedBook& book : list.books) {
      if (out.size() > 1) out += ",";
      out += "{\"title\":" + JsonString(TextToUtf8Lossy(book.title)) +
             ",\"url\":" + JsonString(TextToUtf8Lossy(book.address)) +
             ",\"feed\":" + JsonString(FeedAddress(authority, token, FeedBookId(book.address))) +
             "}";
    }
    console.PrintLine(out + "]");
    return read ? 0 : kExitFailed;
  }
  if (list.books.empty()) SayLine(plan, console, "没有关注的书");
  for (const FollowedBook& book : list.books) {
    // Each feed address combines the listen authority, the token and an id derived from the book's
    // address.
    const std::string feed = FeedAddress(authority, token, FeedBookId(book.address));
    console.PrintLine(TextToUtf8Lossy(book.title.empty() ? book.address : book.title));
    console.PrintLine("  " + feed);
    if (plan.args.qr) {
      // An address too long for a code (an IPv6 scope of an absurd length)
      // still stands above as text.
      std::string lines = QrLines(feed);
      // The trailing newline is dropped because PrintLine adds its own.
      if (!lines.empty() && lines.back() == '\n') lines.pop_back();
      if (!lines.empty()) console.PrintLine(lines);
    }
  }
  // The index address is printed only when at least one book is listed.
  if (!list.books.empty()) {
    console.PrintLine(TextToUtf8Lossy("全部书目：") + FeedIndexAddress(authority, token));
  }
  return read ? 0 : kExitFailed;
}

}  // namespace kestrin::cli
