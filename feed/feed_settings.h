// The phone feed's settings and addresses: where the server listens, the
// secret in every address, each book's id, and the addresses a phone
// subscribes to. Shared by kestrin-cli (--feed-listen, --feed-new-token,
// --feeds, --serve) and the window's 手机收听… dialog.
//
//   kestrin.ini            [feed] listen=192.168.1.20:8975   (or "off", or no key: off)
//   feed-token (beside it) 32 hex digits, readable by its owner only
//
//   http://192.168.1.20:8975/<token>/                  the index page (a phone's browser)
//   http://192.168.1.20:8975/<token>/<id>/feed.xml     a book's feed
//   http://192.168.1.20:8975/<token>/<id>/<n>.m4a      its episode n
//   http://192.168.1.20:8975/<token>/icon.png          the channel image
//
// Nothing listens until the listener turns the feed on, and then only on
// loopback or one private address: a public address or a wildcard is
// refused, so that nobody puts their books on the internet by a typo.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/settings_path.h"
#include "text/text.h"

namespace kestrin {

// The port when none is given: unassigned to any common service, above the
// range that needs privileges, below the ephemeral ports.
inline constexpr int kDefaultFeedPort = 9075;

// The ini section and key, and the token file's name beside kestrin.ini.
inline constexpr char kFeedSection[] = "feed";
inline constexpr char kFeedListenKey[] = "listen";
inline constexpr char kFeedTokenFileName[] = "feed-token";

// What kind of address a listen address is.
enum class AddressKind {
  kLoopback,   // 127.0.0.0/8, ::1
  kPrivate,    // 10/8, 172.16/12, 192.168/16, 100.64/10 (carrier-grade NAT, mesh VPNs), fc00::/7
  kLinkLocal,  // 169.254/16, fe80::/10
  kWildcard,   // 0.0.0.0, :: (every interface: refused)
  kPublic,     // anything else (refused)
};

// Where the server listens.
struct FeedListen {
  bool on = false;
  std::string address;  // numeric, no brackets: "192.168.1.20", "::1", "fe80::1%eth0"
  int port = kDefaultFeedPort;
  bool ipv6 = false;
  AddressKind kind = AddressKind::kLoopback;
};

// Why an address was refused.
enum class ListenRefusal {
  kNone,
  kMalformed,  // not ADDRESS[:PORT] with a numeric address (or localhost)
  kBadPort,    // a port outside 1..65535
  kWildcard,
  kPublic,
};

// Reads "ADDRESS[:PORT]": "192.168.1.20", "192.168.1.20:8080", "localhost",
// "[fe80::1%eth0]:8080", "::1" (a bare IPv6 address takes no port).
// "localhost" is 127.0.0.1. IPv4 is four decimal parts without leading
// zeros (inet_aton would read "010" as octal: 8). The address is taken only
// when it is loopback, private or link-local; *out is set only then.
ListenRefusal ParseFeedListen(std::string_view text, FeedListen* out);

// One line saying why, naming the text given (ASCII, for kestrin-cli's stderr).
std::string ListenRefusalLine(ListenRefusal refusal, std::string_view given);

// The kind of a numeric address (no port, no brackets; a scope after '%' is
// ignored); false when it is not one.
bool ClassifyAddress(std::string_view address, AddressKind* kind, bool* ipv6);

// "192.168.1.20:9075", "[fe80::1%eth0]:9075": the address as it goes into a
// URL's authority (the scope's '%' written "%25", RFC 6874) and into kestrin.ini.
std::string ListenAuthority(const FeedListen& listen);
// The same as kestrin.ini keeps it: "192.168.1.20:9075", "[fe80::1%eth0]:9075", or "off".
std::string ListenSetting(const FeedListen& listen);

// [feed] listen= from kestrin.ini at `settings`. A missing file or key, or
// "off", is off (true). A value that cannot be read or is refused is off,
// with *problem (UTF-8) saying so (false).
bool LoadFeedListen(const SettingsLocation& settings, FeedListen* out, std::string* problem);
// Writes [feed] listen= (ListenSetting), keeping every other setting.
bool SaveFeedListen(const SettingsLocation& settings, const FeedListen& listen);

// The addresses of this computer the feed may listen on (loopback left
// out), private IPv4 first, for the window to offer. Link-local ones only
// when there is no other.
std::vector<std::string> PrivateAddressesOfThisComputer();

// ---- The token: 128 bits in every address ----

inline constexpr std::size_t kFeedTokenBytes = 16;
inline constexpr std::size_t kFeedTokenChars = 2 * kFeedTokenBytes;  // lower-case hex

// The token file beside kestrin.ini at `settings`.
Text FeedTokenPath(const SettingsLocation& settings);
// The token kept there, or a new one made and kept (readable by its owner
// only) when there is none or it is not a token. false (with *problem,
// UTF-8) when the system's random source or the file fails: no feed then.
bool LoadOrMakeFeedToken(const SettingsLocation& settings, std::string* token,
                         std::string* problem);
// Reads the token only; false when there is none (the server then serves
// nothing until one is made).
bool ReadFeedToken(const SettingsLocation& settings, std::string* token);
// A new token replaces the old one: every address with the old token stops
// working at once (a running server reads the file at each request).
bool MakeNewFeedToken(const SettingsLocation& settings, std::string* token, std::string* problem);
// Compares in time independent of where the texts differ (the length of
// `expected` is public: always kFeedTokenChars).
bool TokenMatches(std::string_view given, std::string_view expected);
// The path with the token's characters masked, for a log: "/3f…/ab12…/feed.xml".
std::string MaskToken(std::string_view text, std::string_view token);

// ---- Books and their addresses ----

// A book's id in the feed's addresses: 16 lower-case hex digits of a 64-bit
// FNV-1a hash of its address (trimmed, as the follow list compares it).
// Stable for as long as the book is followed, whatever its folder or title.
std::string FeedBookId(const Text& bookAddress);
// An episode's guid: "kestrin:<book id>:<n>". Of the book's address and n
// alone, never of the host, port or token, so that a phone reaching the
// server another way never sees an episode as new.
std::string EpisodeGuid(const Text& bookAddress, int episode);

// "http://<authority>/<token>/<id>/feed.xml"; `authority` as in a Host
// header or ListenAuthority ("192.168.1.20:9075").
std::string FeedAddress(std::string_view authority, std::string_view token,
                        std::string_view bookId);
// "http://<authority>/<token>/"
std::string FeedIndexAddress(std::string_view authority, std::string_view token);

// The names a request's Host may carry (without the port): the address
// itself; plus "localhost" for loopback; plus the computer's name and
// "<name>.local" for a LAN address. Anything else is refused (421), which
// keeps a web page from reaching the server by DNS rebinding.
std::vector<std::string> ServedHostNames(const FeedListen& listen, std::string_view computerName);
// Whether a request's Host header ("name", "name:port", "[v6]:port") names
// the server: a served name (ASCII case ignored) and the listening port
// (absent only when the port is 80).
bool HostIsServed(std::string_view host, const FeedListen& listen,
                  const std::vector<std::string>& servedNames);

}  // namespace kestrin
