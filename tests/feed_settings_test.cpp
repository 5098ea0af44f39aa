// The phone feed's listen setting, token, ids and addresses.
#include "feed/feed_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "host/files.h"
#include "host/ini_file.h"
#include "support/temp_folder.h"

namespace kestrin {
namespace {

TEST(FeedListen, OnlyLoopbackAndPrivateAddressesAreTaken) {
  struct Row {
    const char* given;
    ListenRefusal refusal;
    const char* setting;  // ListenSetting when taken
  };
  const Row rows[] = {
      {"192.168.1.20", ListenRefusal::kNone, "192.168.1.20:9075"},
      {"192.168.1.20:8080", ListenRefusal::kNone, "192.168.1.20:8080"},
      {"10.0.0.1:1", ListenRefusal::kNone, "10.0.0.1:1"},
      {"172.16.0.1", ListenRefusal::kNone, "172.16.0.1:9075"},
      {"172.31.255.255", ListenRefusal::kNone, "172.31.255.255:9075"},
      {"172.32.0.1", ListenRefusal::kPublic, ""},  // just past 172.16/12
      {"172.15.0.1", ListenRefusal::kPublic, ""},
      {"100.64.0.1", ListenRefusal::kNone, "100.64.0.1:9075"},  // carrier-grade NAT, mesh VPNs
      {"100.127.255.1", ListenRefusal::kNone, "100.127.255.1:9075"},
      {"100.128.0.1", ListenRefusal::kPublic, ""},
      {"169.254.3.4", ListenRefusal::kNone, "169.254.3.4:9075"},
      {"127.0.0.1", ListenRefusal::kNone, "127.0.0.1:9075"},
      {"127.5.6.7:65535", ListenRefusal::kNone, "127.5.6.7:65535"},
      {"localhost:9000", ListenRefusal::kNone, "127.0.0.1:9000"},
      {"LocalHost", ListenRefusal::kNone, "127.0.0.1:9075"},
      {"::1", ListenRefusal::kNone, "[::1]:9075"},
      {"[::1]:8080", ListenRefusal::kNone, "[::1]:8080"},
      {"[FD12:3456::1]", ListenRefusal::kNone, "[fd12:3456::1]:9075"},
      {"[fe80::1%eth0]:9000", ListenRefusal::kNone, "[fe80::1%eth0]:9000"},
      {"febf::1", ListenRefusal::kNone, "[febf::1]:9075"},
      {"fec0::1", ListenRefusal::kPublic, ""},  // past fe80::/10
      {"::ffff:192.168.0.9", ListenRefusal::kNone, "[::ffff:192.168.0.9]:9075"},
      {"::ffff:8.8.8.8", ListenRefusal::kPublic, ""},
      {"0.0.0.0", ListenRefusal::kWildcard, ""},
      {"0.0.0.0:9075", ListenRefusal::kWildcard, ""},
      {"::", ListenRefusal::kWildcard, ""},
      {"[::]:80", ListenRefusal::kWildcard, ""},
      {"8.8.8.8", ListenRefusal::kPublic, ""},
      {"2001:db8::1", ListenRefusal::kPublic, ""},
      {"192.168.1.20:0", ListenRefusal::kBadPort, ""},
      {"192.168.1.20:65536", ListenRefusal::kBadPort, ""},
      {"192.168.1.20:", ListenRefusal::kBadPort, ""},
      {"192.168.1.20:80a", ListenRefusal::kBadPort, ""},
      {"192.168.010.1", ListenRefusal::kMalformed, ""},  // octal to some readers
      {"192.168.1", ListenRefusal::kMalformed, ""},
      {"192.168.1.256", ListenRefusal::kMalformed, ""},
      {"192.168.1.2.3", ListenRefusal::kMalformed, ""},
      {"kitchen-pc", ListenRefusal::kMalformed, ""},  // names resolve differently tomorrow
      {"", ListenRefusal::kMalformed, ""},
      {"[::1", ListenRefusal::kMalformed, ""},
      {"1:2:3:4:5:6:7:8:9", ListenRefusal::kMalformed, ""},
      {"1::2::3", ListenRefusal::kMalformed, ""},
      {"fe80::1%", ListenRefusal::kMalformed, ""},
      {"fe80::1%a/b", ListenRefusal::kMalformed, ""},
  };
  // Each taken row must come back switched on and survive a round trip: the setting is parsed
  // again and must print identically, so what is saved reads back unchanged. Each refused row must
  // yield a message line.
  for (const Row& row : rows) {
    FeedListen listen;
    EXPECT_EQ(ParseFeedListen(row.given, &listen), row.refusal) << row.given;
    if (row.refusal == ListenRefusal::kNone) {
      EXPECT_TRUE(listen.on) << row.given;
      EXPECT_EQ(ListenSetting(listen), row.setting) << row.given;
      // What is kept reads back the same.
      FeedListen again;
      EXPECT_EQ(ParseFeedListen(ListenSetting(listen), &again), ListenRefusal::kNone) << row.given;
      EXPECT_EQ(ListenSetting(again), row.setting) << row.given;
    } else {
      EXPECT_FALSE(ListenRefusalLine(row.refusal, row.given).empty()) << row.given;
    }
  }
}

// An unrelated [follow] value is written first, so the test can show that saving the listen
// setting rewrites only its own key.
TEST(FeedListen, KeptInKestrinIniBesideOtherSettings) {
  TempFolder temp;
  const SettingsLocation settings{temp.text(), kSettingsFileName};
  ASSERT_TRUE(SetIniValue(settings.folder, settings.name, "follow", "time", "07:30"));
  FeedListen listen;
  std::string problem;
  // With no [feed] listen key at all, loading succeeds and leaves the feed off.
  ASSERT_TRUE(LoadFeedListen(settings, &listen, &problem));
  EXPECT_FALSE(listen.on);  // nothing listens until it is turned on

  ASSERT_EQ(ParseFeedListen("[fe80::1%eth0]:9000", &listen), ListenRefusal::kNone);
  ASSERT_TRUE(SaveFeedListen(settings, listen));
  FeedListen read;
  ASSERT_TRUE(LoadFeedListen(settings, &read, &problem));
  EXPECT_TRUE(read.on);
  // ListenAuthority writes the zone separator as "%25", the form a URL host needs, while the
  // stored setting keeps the plain "%eth0".
  EXPECT_EQ(ListenAuthority(read), "[fe80::1%25eth0]:9000");
  EXPECT_EQ(LoadIniFile(JoinPath(settings.folder, settings.name)).file.Get("follow", "time"),
            "07:30");

  // A default FeedListen is stored as the literal "off" rather than as a removed key.
  ASSERT_TRUE(SaveFeedListen(settings, FeedListen()));
  ASSERT_TRUE(LoadFeedListen(settings, &read, &problem));
  EXPECT_FALSE(read.on);
  EXPECT_EQ(LoadIniFile(JoinPath(settings.folder, settings.name)).file.Get("feed", "listen"),
            "off");

  // A public address written by hand is not listened on, and said so.
  ASSERT_TRUE(SetIniValue(settings.folder, settings.name, "feed", "listen", "0.0.0.0:80"));
  // A refused hand-written value makes loading return false with `on` cleared, and the problem
  // text quotes the value so the user can find it.
  EXPECT_FALSE(LoadFeedListen(settings, &read, &problem));
  EXPECT_FALSE(read.on);
  EXPECT_NE(problem.find("0.0.0.0:80"), std::string::npos) << problem;
}

// A missing token file fails ReadFeedToken. LoadOrMakeFeedToken creates a token once and returns
// the same one after that. MakeNewFeedToken replaces it, and the new value is on disk at once.
TEST(FeedToken, RandomPrivateAndReplacedAtOnce) {
  TempFolder temp;
  const SettingsLocation settings{temp.text(), kSettingsFileName};
  std::string token, problem;
  EXPECT_FALSE(ReadFeedToken(settings, &token));
  ASSERT_TRUE(LoadOrMakeFeedToken(settings, &token, &problem)) << problem;
  EXPECT_EQ(token.size(), kFeedTokenChars);
  std::string again;
  ASSERT_TRUE(LoadOrMakeFeedToken(settings, &again, &problem));
  EXPECT_EQ(again, token);  // kept, not made anew
#ifndef _WIN32
  const auto perms = std::filesystem::status(temp.path() / kFeedTokenFileName).permissions();
  // Masking with perms::all compares only the nine read/write/execute bits; group and others must
  // have none.
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
  // All 20 replacements must differ from every token seen before, and each must be read back as
  // soon as it is made.
  std::set<std::string> seen{token};
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(MakeNewFeedToken(settings, &again, &problem));
    EXPECT_TRUE(seen.insert(again).second) << again;
    std::string read;
    ASSERT_TRUE(ReadFeedToken(settings, &read));
    EXPECT_EQ(read, again);
  }
  // A file that is not a token is replaced by one.
  ASSERT_TRUE(WriteWholeFile(FeedTokenPath(settings), ToBytes("short")));
  EXPECT_FALSE(ReadFeedToken(settings, &token));
  ASSERT_TRUE(LoadOrMakeFeedToken(settings, &token, &problem));
  EXPECT_EQ(token.size(), kFeedTokenChars);
}

// Matching is exact: case, length and every character count, so a prefix or a token with one extra
// character is refused. Two empty strings do not match either, so an empty stored token admits
// nothing. MaskToken swaps the token inside a request line for "<token>", so the line can be shown
// without revealing it.
TEST(FeedToken, ComparedWhole) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  struct Row {
    std::string given;
    bool match;
  };
  const Row rows[] = {
      {token, true},
      {"0123456789abcdef0123456789abcdee", false},
      {"0123456789ABCDEF0123456789ABCDEF", false},
      {token.substr(0, 31), false},  // a prefix
      {token + "0", false},
      {"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(TokenMatches(row.given, token), row.match) << row.given;
  EXPECT_FALSE(TokenMatches("", ""));
  EXPECT_EQ(MaskToken("GET /" + token + "/abc/feed.xml", token), "GET /<token>/abc/feed.xml");
}

// FeedBookId is 16 characters long and comes from the trimmed book address alone; books 123 and
// 124 differ. The episode GUID is "kestrin:" + id + ":" + n and contains no host, port or token.
// Feed addresses put the token first and the book id second under the listen authority; the index
// address stops at the token with a trailing '/'.
TEST(FeedAddresses, IdsAndGuidsDependOnTheBookAlone) {
  const Text book = "http://127.0.0.1:8975/book/123.html";
  EXPECT_EQ(FeedBookId(book).size(), 16u);
  EXPECT_EQ(FeedBookId(book), FeedBookId("  " + book + " "));  // trimmed, as the list compares
  EXPECT_NE(FeedBookId(book), FeedBookId("http://127.0.0.1:8975/book/124.html"));
  EXPECT_EQ(EpisodeGuid(book, 7), "kestrin:" + FeedBookId(book) + ":7");
  EXPECT_EQ(FeedAddress("192.168.1.20:9075", "tok", "id"),
            "http://192.168.1.20:9075/tok/id/feed.xml");
  EXPECT_EQ(FeedIndexAddress("[::1]:9075", "tok"), "http://[::1]:9075/tok/");
}

// The Host header must name this server. For the LAN listen, the literal address with its exact
// port is served, as are the machine name "kitchen" and "kitchen.local" in any case, with a
// trailing dot allowed. A missing port means 80 and fails against 9075, and "+9075" is refused.
// "localhost" is served only for loopback listens. The zoned IPv6 listen accepts its zone written
// with either "%25" or "%", but not without the zone.
TEST(FeedAddresses, HostMustNameTheServer) {
  FeedListen lan, loop, v6;
  ASSERT_EQ(ParseFeedListen("192.168.1.20:9075", &lan), ListenRefusal::kNone);
  ASSERT_EQ(ParseFeedListen("127.0.0.1:80", &loop), ListenRefusal::kNone);
  ASSERT_EQ(ParseFeedListen("[fe80::1%eth0]:9075", &v6), ListenRefusal::kNone);
  struct Row {
    const FeedListen* listen;
    const char* host;
    bool served;
  };
  const Row rows[] = {
      {&lan, "192.168.1.20:9075", true},   {&lan, "kitchen:9075", true},
      {&lan, "KITCHEN.local:9075", true},  {&lan, "kitchen.local.:9075", true},
      {&lan, "192.168.1.20", false},  // port 80 is not the one served
      {&lan, "192.168.1.20:9076", false},  {&lan, "localhost:9075", false},  // only for loopback
      {&lan, "evil.example:9075", false},                                    // DNS rebinding
      {&lan, "kitchen.evil:9075", false},  {&lan, "", false},
      {&lan, "192.168.1.20:+9075", false}, {&loop, "127.0.0.1", true},
      {&loop, "localhost", true},          {&loop, "localhost:80", true},
      {&loop, "kitchen", false},           {&v6, "[fe80::1%25eth0]:9075", true},
      {&v6, "[fe80::1%eth0]:9075", true},  {&v6, "[fe80::1]:9075", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(HostIsServed(row.host, *row.listen, ServedHostNames(*row.listen, "kitchen")),
              row.served)
        << row.host;
  }
}

}  // namespace
}  // namespace kestrin
