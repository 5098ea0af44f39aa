// The 手机收听… dialog's model: turned on from the window, the book's feed
// address and its code (read back by zbarimg), and the system's socket.
#include "app/phone_feed.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "feed/feed_settings.h"
#include "host/text_encoding.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zbar.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

// The refused rows come first, so their view.on being false shows nothing was written; each
// accepted row then rewrites the same settings and socket unit.
TEST(PhoneFeed, TurnedOnFromTheWindowTheBookHasItsAddressAndCode) {
  TempFolder temp;
  const SettingsLocation settings{temp.text(), kSettingsFileName};
  ScheduleSetup schedule;
  schedule.unitFolder = (temp.path() / "units").string();
  const fs::path program = temp.path() / "kestrin-cli";
  std::ofstream(program) << "#!/bin/sh\n";
  chmod(program.c_str(), 0755);
  schedule.program = program.string();
  FollowedBook book;
  book.address = "http://127.0.0.1:8975/book/975.html";
  book.title = "演示有声书";

  const struct {
    const char* address;
    bool taken;
    const char* listen;  // [feed] listen= afterwards
  } rows[] = {
      {"8.8.8.8", false, nullptr},  // public: refused, nothing written
      {"0.0.0.0", false, nullptr},
      {"127.0.0.1", true, "127.0.0.1:9075"},
      {"fd00::5", true, "[fd00::5]:9075"},  // a bare IPv6 address takes the default port
      {"192.168.1.20", true, "192.168.1.20:9075"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address);
    Text problem;
    EXPECT_EQ(TurnPhoneFeedOn(settings, row.address, schedule, &problem), row.taken);
    // A problem text is expected exactly when the address is refused; it is converted to UTF-8
    // only for the failure message.
    EXPECT_EQ(problem.empty(), row.taken) << TextToUtf8Lossy(problem);
    const PhoneFeedView view = ReadPhoneFeed(settings, book);
    EXPECT_EQ(view.on, row.listen != nullptr);
    if (row.listen == nullptr) continue;
    std::string token;
    ASSERT_TRUE(ReadFeedToken(settings, &token));
    FeedListen listen;
    ASSERT_EQ(ParseFeedListen(row.listen, &listen), ListenRefusal::kNone);
    // The expected address is rebuilt from the parsed listen value, the stored token and the
    // book's id, so this checks how the view joins them.
    EXPECT_EQ(view.feedAddress,
              FeedAddress(ListenAuthority(listen), token, FeedBookId(book.address)));
    EXPECT_EQ(view.title, book.title);
    // The system starts the server on that address.
    std::ifstream socket(temp.path() / "units" / kFeedSocketUnit);
    std::string unit((std::istreambuf_iterator<char>(socket)), std::istreambuf_iterator<char>());
    // The newlines on both sides make this match a whole ListenStream line, not a prefix of a
    // longer value.
    EXPECT_NE(unit.find(std::string("\nListenStream=") + row.listen + "\n"), std::string::npos)
        << unit;
    // Drawing and reading back the code runs only when zbarimg is installed; otherwise a row ends
    // with the socket check.
    if (zbartest::HaveZbarimg()) {
      zbartest::GreyPicture picture;
      const int scale = QrModulePixels(96);
      const int side = (view.code.size + 2 * kQrQuietZone) * scale;
      picture.width = picture.height = side;
      picture.pixels.assign(std::size_t(side) * side, 255);
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
          // Pixel to module: with scale 4, x = 3 gives module 0 - kQrQuietZone, below zero, so
          // quiet-zone pixels stay white (255).
          const int mx = x / scale - kQrQuietZone, my = y / scale - kQrQuietZone;
          if (mx >= 0 && my >= 0 && mx < view.code.size && my < view.code.size &&
              view.code.Dark(mx, my))
            picture.pixels[std::size_t(y) * side + x] = 0;
        }
      ASSERT_TRUE(zbartest::WritePgm(picture, temp.path() / "code.pgm"));
      EXPECT_EQ(zbartest::Zbarimg(temp.path() / "code.pgm"), view.feedAddress);
    }
  }
}

TEST(PhoneFeed, ModulesGrowWithTheResolution) {
  const struct {
    int dpi, pixels;
  } rows[] = {{96, 4}, {120, 5}, {144, 6}, {192, 8}, {48, 3}, {72, 3}};
  for (const auto& row : rows) EXPECT_EQ(QrModulePixels(row.dpi), row.pixels) << row.dpi;
}

}  // namespace
}  // namespace kestrin
