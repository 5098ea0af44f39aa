#include "app/phone_feed.h"

#include "desktop/user_schedule.h"
#include "feed/feed_settings.h"
#include "host/text_encoding.h"

namespace kestrin {

PhoneFeedView ReadPhoneFeed(const SettingsLocation& settings, const FollowedBook& book) {
  PhoneFeedView view;
  view.title = book.title.empty() ? book.address : book.title;
  FeedListen listen;
  std::string problem;
  if (!LoadFeedListen(settings, &listen, &problem)) {
    Utf8ToText(problem, &view.problem);
  }
  if (!listen.on) {
    view.addresses = PrivateAddressesOfThisComputer();
    if (view.addresses.empty()) view.problem = "这台电脑没有局域网地址：请先连上家里的网络";
    return view;
  }
  std::string token;
  if (!LoadOrMakeFeedToken(settings, &token, &problem)) {
    Utf8ToText(problem, &view.problem);
    return view;
  }
  view.on = true;
  view.feedAddress = FeedAddress(ListenAuthority(listen), token, FeedBookId(book.address));
  view.code = EncodeQr(view.feedAddress);
  return view;
}

bool TurnPhoneFeedOn(const SettingsLocation& settings, const std::string& address,
                     const ScheduleSetup& schedule, Text* problem) {
  FeedListen listen;
  // A bare address, IPv6 too, takes the default port.
  const ListenRefusal refusal = ParseFeedListen(address, &listen);
  if (refusal != ListenRefusal::kNone) {
    Utf8ToText(ListenRefusalLine(refusal, address), problem);
    return false;
  }
  if (!SaveFeedListen(settings, listen)) {
    *problem = "无法写入设置文件 kestrin.ini";
    return false;
  }
  std::string token, why;
  if (!LoadOrMakeFeedToken(settings, &token, &why)) {
    Utf8ToText(why, problem);
    return false;
  }
  const FeedScheduleStatus started = RepairFeedSchedule(ListenSetting(listen), schedule);
  if (!started.present) {
    *problem = started.why.empty() ? Text("手机收听不会自动启动") : started.why;
    // The setting stands: kestrin-cli --serve serves it by hand.
  }
  return true;
}

void RepairFeedAtStart(const WindowOptions& options) {
  FeedListen listen;
  std::string problem;
  if (options.Settings().folder.empty() || !LoadFeedListen(options.Settings(), &listen, &problem))
    return;
  // Only a feed the listener turned on is repaired; an off one is left as
  // it is (nothing of ours to remove that --feed-listen off has not).
  if (listen.on) RepairFeedSchedule(ListenSetting(listen), options.Schedule());
}

int QrModulePixels(int dpi) {
  const int pixels = (4 * dpi + 48) / 96;
  return pixels < 3 ? 3 : pixels;
}

}  // namespace kestrin
