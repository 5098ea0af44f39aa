// The phone feed in the window, written once for both toolkits: the 手机收听…
// dialog's model (the selected book's feed address and its QR code, or, when
// the feed is off, the private addresses to turn it on at), and the server's
// socket or logon task set right at every start of the window.
#pragma once

#include <string>
#include <vector>

#include "app/options.h"
#include "job/followed_books.h"
#include "text/qr_code.h"
#include "text/text.h"

namespace kestrin {

// The dialog's captions and line.
inline constexpr char kPhoneFeedTitle[] = "手机收听";
inline constexpr char kPhoneFeedButton[] = "手机收听…";
inline constexpr char kPhoneFeedCopy[] = "复制网址";
inline constexpr char kPhoneFeedHint[] =
    "用手机的播客应用扫码订阅（如 AntennaPod；Apple 播客：通过网址关注节目）";
inline constexpr char kPhoneFeedTurnOn[] = "开启手机收听";
inline constexpr char kPhoneFeedOffLine[] =
    "手机收听尚未开启。开启后，这台电脑在下面的地址上为手机提供关注的书：";

// What the dialog shows for one book.
struct PhoneFeedView {
  bool on = false;
  Text title;               // the book's
  std::string feedAddress;  // on: http://…/feed.xml (ASCII)
  QrCode code;              // on: the address's code
  // Off: this computer's private addresses, the first one proposed.
  std::vector<std::string> addresses;
  Text problem;  // a line saying what went wrong (the token, kestrin.ini), or empty
};

PhoneFeedView ReadPhoneFeed(const SettingsLocation& settings, const FollowedBook& book);

// Turns the feed on at `address` (one of PhoneFeedView::addresses) on the
// default port, and has the system start the server (the socket or the
// logon task). false with *problem when it cannot.
bool TurnPhoneFeedOn(const SettingsLocation& settings, const std::string& address,
                     const ScheduleSetup& schedule, Text* problem);

// At the window's start: the server's socket or task as [feed] listen= says.
void RepairFeedAtStart(const WindowOptions& options);

// The pixels a QR module takes at the window's resolution: 4 at 96 DPI, 6 at
// 144; never under 3, which a phone's camera reads badly off a screen.
int QrModulePixels(int dpi);

}  // namespace kestrin
