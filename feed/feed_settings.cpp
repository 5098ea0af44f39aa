#include "feed/feed_settings.h"

#include <cctype>
#include <cstdio>

#include "host/files.h"
#include "host/ini_file.h"
#include "host/network_addresses.h"
#include "host/private_file.h"
#include "host/text_encoding.h"

namespace kestrin {
namespace {

// Accepts exactly four dotted decimal parts of one to three digits, each 0 to 255, with nothing
// before or after. The digit loop stops after three digits, so "1234.0.0.1" fails at the missing
// dot.
bool ParseIpv4(std::string_view text, std::array<std::uint8_t, 4>* out) {
  int part = 0;
  std::size_t at = 0;
  while (part < 4) {
    std::size_t start = at;
    int value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
      value = value * 10 + (text[at] - '0');
      ++at;
    }
    const std::size_t digits = at - start;
    // "010" is octal to inet_aton and decimal to a person: neither guess.
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    (*out)[part++] = static_cast<std::uint8_t>(value);
    if (part < 4) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
  }
  return at == text.size();
}

// Returns the value of one hex digit in either case, or -1 for any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 4291's text forms: eight groups, "::" once for a run of zeros, an
// IPv4 address in the last 32 bits.
bool ParseIpv6(std::string_view text, std::array<std::uint8_t, 16>* out) {
  // Groups are gathered in the order read. Where "::" stood is kept in gap, and the zeros are
  // placed only once all groups are known.
  std::array<std::uint16_t, 8> groups{};
  int count = 0;
  int gap = -1;  // the group index where "::" stands
  std::size_t at = 0;
  // A leading "::" sets the gap before any group, while a lone ':' at the start cannot begin a
  // valid address.
  if (text.substr(0, 2) == "::") {
    gap = 0;
    at = 2;
    if (at == text.size()) {
      out->fill(0);
      return true;
    }
  } else if (!text.empty() && text[0] == ':') {
    return false;
  }
  while (at < text.size()) {
    if (count == 8) return false;
    // An embedded IPv4 address ends the text.
    const std::size_t nextColon = text.find(':', at);
    const std::string_view piece = text.substr(
        at, nextColon == std::string_view::npos ? std::string_view::npos : nextColon - at);
    // Only the last piece, with no colon after it, may hold a dot. It fills two groups, so at most
    // six may come before it.
    if (nextColon == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      std::array<std::uint8_t, 4> v4{};
      if (count > 6 || !ParseIpv4(piece, &v4)) return false;
      groups[count++] = static_cast<std::uint16_t>(v4[0] << 8 | v4[1]);
      groups[count++] = static_cast<std::uint16_t>(v4[2] << 8 | v4[3]);
      at = text.size();
      break;
    }
    // Each ordinary group is one to four hex digits; an empty piece here means ":::" or a stray
    // colon.
    if (piece.empty() || piece.size() > 4) return false;
    int value = 0;
    for (char c : piece) {
      const int h = HexValue(c);
      if (h < 0) return false;
      value = value * 16 + h;
    }
    groups[count++] = static_cast<std::uint16_t>(value);
    at += piece.size();
    if (at == text.size()) break;
    ++at;  // the ':'
    // A second colon right after the first marks "::", and gap records how many groups came before
    // it.
    if (at < text.size() && text[at] == ':') {
      if (gap >= 0) return false;  // "::" twice
      gap = count;
      ++at;
      if (at == text.size()) break;
    } else if (at == text.size()) {
      return false;  // a trailing single ':'
    }
  }
  // Without "::" all eight groups must be present. With it, at least one group must be left for
  // the zeros, so seven written groups is the most.
  if (gap < 0 && count != 8) return false;
  if (gap >= 0 && count > 7) return false;
  std::array<std::uint16_t, 8> full{};
  if (gap < 0) {
    full = groups;
  } else {
    // Example "fe80::1": groups {fe80, 1}, gap 1, tail 1, so full[0] = fe80 and full[7] = 1, with
    // zeros between.
    const int tail = count - gap;
    for (int i = 0; i < gap; ++i) full[i] = groups[i];
    for (int i = 0; i < tail; ++i) full[8 - tail + i] = groups[gap + i];
  }
  // Each 16-bit group is stored big-endian, high byte first.
  for (int i = 0; i < 8; ++i) {
    (*out)[2 * i] = static_cast<std::uint8_t>(full[i] >> 8);
    (*out)[2 * i + 1] = static_cast<std::uint8_t>(full[i] & 0xFF);
  }
  return true;
}

AddressKind KindOfIpv4(const std::array<std::uint8_t, 4>& a) {
  if (a[0] == 127) return AddressKind::kLoopback;
  if (a[0] == 10) return AddressKind::kPrivate;
  // The masks test prefix ranges. (a[1] & 0xF0) == 16 holds for 16 to 31, giving 172.16/12; (a[1]
  // & 0xC0) == 64 holds for 64 to 127, giving 100.64/10.
  if (a[0] == 172 && (a[1] & 0xF0) == 16) return AddressKind::kPrivate;
  if (a[0] == 192 && a[1] == 168) return AddressKind::kPrivate;
  if (a[0] == 100 && (a[1] & 0xC0) == 64) return AddressKind::kPrivate;
  if (a[0] == 169 && a[1] == 254) return AddressKind::kLinkLocal;
  if (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0) return AddressKind::kWildcard;
  return AddressKind::kPublic;
}

AddressKind KindOfIpv6(const std::array<std::uint8_t, 16>& a) {
  bool zeroTo15 = true;
  for (int i = 0; i < 15; ++i) zeroTo15 = zeroTo15 && a[i] == 0;
  if (zeroTo15 && a[15] == 1) return AddressKind::kLoopback;
  if (zeroTo15 && a[15] == 0) return AddressKind::kWildcard;
  // A first byte of fc or fd makes fc00::/7; fe followed by a second byte from 80 to bf makes
  // fe80::/10.
  if ((a[0] & 0xFE) == 0xFC) return AddressKind::kPrivate;
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return AddressKind::kLinkLocal;
  // ::ffff:a.b.c.d is the IPv4 address it carries.
  bool mapped = true;
  for (int i = 0; i < 10; ++i) mapped = mapped && a[i] == 0;
  if (mapped && a[10] == 0xFF && a[11] == 0xFF) return KindOfIpv4({a[12], a[13], a[14], a[15]});
  return AddressKind::kPublic;
}

// At most five digits, so the value never passes 99999 before the range test. Leading zeros are
// accepted ("08080" is 8080), and 0 is refused.
bool ParsePort(std::string_view text, int* port) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// FNV-1a: each byte is xored in, then the hash is multiplied by the 64-bit prime, wrapping mod
// 2^64.
std::uint64_t Fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Zero-padded to 16 lower-case digits; the buffer holds the 16 digits plus the terminator.
std::string Hex16(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Only lower-case hex of exactly kFeedTokenChars characters passes, which is the form
// MakeNewFeedToken writes.
bool IsTokenText(std::string_view text) {
  if (text.size() != kFeedTokenChars) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool ClassifyAddress(std::string_view address, AddressKind* kind, bool* ipv6) {
  std::array<std::uint8_t, 4> v4{};
  if (ParseIpv4(address, &v4)) {
    *kind = KindOfIpv4(v4);
    *ipv6 = false;
    return true;
  }
  const std::size_t percent = address.find('%');
  const std::string_view bare = address.substr(0, percent);
  // A scope names an interface: letters, digits, '-', '_', '.'.
  if (percent != std::string_view::npos) {
    const std::string_view scope = address.substr(percent + 1);
    // The scope must be 1 to 64 characters. '%' is not among the allowed ones, so an address holds
    // at most one '%'.
    if (scope.empty() || scope.size() > 64) return false;
    for (char c : scope) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
        return false;
    }
  }
  std::array<std::uint8_t, 16> v6{};
  if (!ParseIpv6(bare, &v6)) return false;
  *kind = KindOfIpv6(v6);
  *ipv6 = true;
  return true;
}

ListenRefusal ParseFeedListen(std::string_view text, FeedListen* out) {
  FeedListen listen;
  listen.on = true;
  std::string_view address = text;
  std::string_view port;
  bool hasPort = false;
  // Three forms: "[v6]" or "[v6]:port"; text with exactly one colon, split into address and port;
  // anything else, taken whole as an address with no port, which is how a bare IPv6 address with
  // several colons is read.
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return ListenRefusal::kMalformed;
    address = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return ListenRefusal::kMalformed;
      port = rest.substr(1);
      hasPort = true;
    }
  } else if (const std::size_t colon = text.find(':');
             colon != std::string_view::npos &&
             text.find(':', colon + 1) == std::string_view::npos) {
    address = text.substr(0, colon);
    port = text.substr(colon + 1);
    hasPort = true;
  }
  // Without a port, listen.port keeps kDefaultFeedPort.
  if (hasPort && !ParsePort(port, &listen.port)) return ListenRefusal::kBadPort;
  if (EqualsIgnoringCase(address, "localhost")) address = "127.0.0.1";
  if (!ClassifyAddress(address, &listen.kind, &listen.ipv6)) return ListenRefusal::kMalformed;
  if (listen.kind == AddressKind::kWildcard) return ListenRefusal::kWildcard;
  if (listen.kind == AddressKind::kPublic) return ListenRefusal::kPublic;
  // *out is written only after every refusal test has passed.
  listen.address = std::string(address);
  // Lower-case hex, so that a stored address compares as the system prints it.
  for (char& c : listen.address) {
    // The scope after '%' keeps its case: "FE80::1%Eth0" becomes "fe80::1%Eth0".
    if (c == '%') break;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  *out = listen;
  return ListenRefusal::kNone;
}

std::string ListenRefusalLine(ListenRefusal refusal, std::string_view given) {
  const std::string quoted = "\"" + std::string(given) + "\"";
  switch (refusal) {
    case ListenRefusal::kNone: return std::string();
    case ListenRefusal::kMalformed:
      return "--feed-listen takes ADDRESS[:PORT] with a numeric address (192.168.1.20:9075, "
             "[fe80::1%eth0]:9075, localhost) or off, not " +
             quoted;
    case ListenRefusal::kBadPort:
      return "--feed-listen: the port must be 1 to 65535, not " + quoted;
    case ListenRefusal::kWildcard:
      return "--feed-listen refuses " + quoted +
             ": it listens on every network, public ones too; name one private "
             "address of this computer";
    case ListenRefusal::kPublic:
      return "--feed-listen refuses " + quoted +
             ": not a loopback or private address (10/8, 172.16/12, 192.168/16, 100.64/10, "
             "fc00::/7, link-local); the books would be on the internet";
  }
  // Reached only for a value outside the enum's named cases.
  return std::string();
}

std::string ListenAuthority(const FeedListen& listen) {
  if (!listen.ipv6) return listen.address + ":" + std::to_string(listen.port);
  // Only one '%' can be present, because ClassifyAddress refuses it inside a scope, so replacing
  // the first one escapes them all.
  std::string address = listen.address;
  if (const std::size_t percent = address.find('%'); percent != std::string::npos)
    address.replace(percent, 1, "%25");
  return "[" + address + "]:" + std::to_string(listen.port);
}

std::string ListenSetting(const FeedListen& listen) {
  if (!listen.on) return "off";
  // Unlike in ListenAuthority, the scope's '%' stays raw here, so ParseFeedListen reads the stored
  // text back to the same FeedListen.
  if (!listen.ipv6) return listen.address + ":" + std::to_string(listen.port);
  return "[" + listen.address + "]:" + std::to_string(listen.port);
}

bool LoadFeedListen(const SettingsLocation& settings, FeedListen* out, std::string* problem) {
  *out = FeedListen();
  problem->clear();
  // With no settings folder there is no file to read: the feed is off, with no problem reported.
  if (settings.folder.empty()) return true;
  const IniLoad load = LoadIniFile(JoinPath(settings.folder, settings.name));
  if (load.state != IniLoadState::kRead) return true;  // no file, or one the window sets aside
  const std::optional<std::string> value = load.file.Get(kFeedSection, kFeedListenKey);
  // An absent key, "off" or an empty value all mean off, without complaint.
  if (!value || *value == "off" || value->empty()) return true;
  FeedListen listen;
  const ListenRefusal refusal = ParseFeedListen(*value, &listen);
  if (refusal != ListenRefusal::kNone) {
    *problem = "[feed] listen=" + *value +
               " in kestrin.ini is not used: " + ListenRefusalLine(refusal, *value);
    return false;
  }
  *out = listen;
  return true;
}

bool SaveFeedListen(const SettingsLocation& settings, const FeedListen& listen) {
  // Without a folder there is nowhere to write, so nothing is saved.
  if (settings.folder.empty()) return false;
  return SetIniValue(settings.folder, settings.name, kFeedSection, kFeedListenKey,
                     ListenSetting(listen));
}

std::vector<std::string> PrivateAddressesOfThisComputer() {
  std::vector<std::string> privateOnes, linkLocal;
  for (const InterfaceAddress& one : InterfaceAddresses()) {
    AddressKind kind;
    bool ipv6 = false;
    // Addresses the parser refuses are skipped. Loopback, wildcard and public ones match neither
    // test below and are dropped.
    if (!ClassifyAddress(one.address, &kind, &ipv6)) continue;
    if (kind == AddressKind::kPrivate) privateOnes.push_back(one.address);
    if (kind == AddressKind::kLinkLocal) linkLocal.push_back(one.address);
  }
  // A link-local address changes meaning from network to network: offered
  // only where nothing better is there.
  return privateOnes.empty() ? linkLocal : privateOnes;
}

Text FeedTokenPath(const SettingsLocation& settings) {
  return JoinPath(settings.folder, kFeedTokenFileName);
}

bool ReadFeedToken(const SettingsLocation& settings, std::string* token) {
  if (settings.folder.empty()) return false;
  ByteSet bytes;
  // Any read failure here means no token.
  if (!ReadSmallFile(FeedTokenPath(settings), 256, &bytes)) return false;
  std::string text(bytes.begin(), bytes.end());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Anything not exactly in the token form counts as no token.
  if (!IsTokenText(text)) return false;
  *token = text;
  return true;
}

bool MakeNewFeedToken(const SettingsLocation& settings, std::string* token, std::string* problem) {
  if (settings.folder.empty()) {
    *problem = "the system names no folder for Kestrin's settings";
    return false;
  }
  std::uint8_t random[kFeedTokenBytes];
  if (!SystemRandomBytes(random, sizeof random)) {
    *problem = "the system's random source failed: no feed address was made";
    return false;
  }
  std::string text;
  // Each random byte becomes two hex digits, high nibble first, so 0x3f gives "3f". The 16 bytes
  // give 32 characters, the length IsTokenText expects.
  for (std::uint8_t b : random) {
    static const char kDigits[] = "0123456789abcdef";
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  const ByteSet bytes(text.begin(), text.end());
  // *token is set only after the file is written, so a caller never gets a token that was not
  // kept.
  if (!WritePrivateFile(FeedTokenPath(settings), bytes)) {
    *problem = "cannot write " + TextToUtf8Lossy(FeedTokenPath(settings));
    return false;
  }
  *token = text;
  return true;
}

bool LoadOrMakeFeedToken(const SettingsLocation& settings, std::string* token,
                         std::string* problem) {
  problem->clear();
  // A missing, unreadable or malformed file all lead to a new token, which overwrites the file.
  if (ReadFeedToken(settings, token)) return true;
  return MakeNewFeedToken(settings, token, problem);
}

bool TokenMatches(std::string_view given, std::string_view expected) {
  // Every byte of `expected` is looked at, whatever `given` holds.
  unsigned difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= g ^ static_cast<unsigned char>(expected[i]);
  }
  // An empty expected never matches, so with no token nothing is accepted.
  return difference == 0 && !expected.empty();
}

std::string MaskToken(std::string_view text, std::string_view token) {
  std::string out(text);
  // An empty token is returned unchanged, since an empty string would be found at every position.
  if (token.empty()) return out;
  for (std::size_t at = out.find(token); at != std::string::npos; at = out.find(token, at)) {
    out.replace(at, token.size(), "<token>");
  }
  return out;
}

std::string FeedBookId(const Text& bookAddress) {
  // Trimming both ends gives one id to addresses that differ only by surrounding whitespace.
  return Hex16(Fnv1a64(TrimBothEnds(bookAddress)));
}

std::string EpisodeGuid(const Text& bookAddress, int episode) {
  return "kestrin:" + FeedBookId(bookAddress) + ":" + std::to_string(episode);
}

std::string FeedAddress(std::string_view authority, std::string_view token,
                        std::string_view bookId) {
  return "http://" + std::string(authority) + "/" + std::string(token) + "/" + std::string(bookId) +
         "/feed.xml";
}

std::string FeedIndexAddress(std::string_view authority, std::string_view token) {
  return "http://" + std::string(authority) + "/" + std::string(token) + "/";
}

std::vector<std::string> ServedHostNames(const FeedListen& listen, std::string_view computerName) {
  std::vector<std::string> names;
  std::string address = listen.address;
  // A scoped IPv6 address is served in two bracketed forms: "fe80::1%eth0" yields
  // "[fe80::1%25eth0]" and "[fe80::1%eth0]". An unscoped one yields only its bracketed form.
  if (listen.ipv6) {
    // The Host header carries a scope as "%25" (RFC 6874) or, from some
    // clients, bare.
    std::string escaped = address;
    if (const std::size_t percent = escaped.find('%'); percent != std::string::npos) {
      escaped.replace(percent, 1, "%25");
      names.push_back("[" + escaped + "]");
    }
    address = "[" + address + "]";
  }
  names.push_back(address);
  // Loopback adds "localhost"; any other kind adds the computer's name and that name with
  // ".local", when a name is given.
  if (listen.kind == AddressKind::kLoopback) {
    names.push_back("localhost");
  } else if (!computerName.empty()) {
    names.push_back(std::string(computerName));
    names.push_back(std::string(computerName) + ".local");
  }
  return names;
}

bool HostIsServed(std::string_view host, const FeedListen& listen,
                  const std::vector<std::string>& servedNames) {
  std::string_view name = host;
  std::string_view port;
  bool hasPort = false;
  // The last ':' is the port separator only when it comes after the last ']'. In "[::1]:9075" the
  // colon at 5 follows the bracket at 4, so the name is "[::1]"; in "[::1]" the colon lies inside
  // the brackets, so there is no port.
  const std::size_t close = host.rfind(']');
  const std::size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    hasPort = true;
  }
  // A Host without a port means 80, so it passes only when the server listens on 80.
  int given = 80;
  if (hasPort && !ParsePort(port, &given)) return false;
  if (given != listen.port) return false;
  // A trailing dot names the same host ("kitchen.local.").
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  // Each served name is compared ignoring ASCII case, so "[FE80::1]" matches "[fe80::1]".
  for (const std::string& served : servedNames) {
    if (EqualsIgnoringCase(name, served)) return true;
  }
  return false;
}

}  // namespace kestrin
