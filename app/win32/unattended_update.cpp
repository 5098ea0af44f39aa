#include "app/win32/unattended_update.h"

#include <windows.h>

#include <shlobj.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "desktop/keep_awake.h"
#include "desktop/notice.h"
#include "host/control_store.h"
#include "host/files.h"
#include "host/run_directory.h"
#include "host/stop_signal.h"
#include "host/text_encoding.h"
#include "feed/feed_server.h"
#include "feed/feed_settings.h"
#include "host/network_addresses.h"
#include "host/serve_log.h"
#include "host/serve_socket.h"
#include "host/settings_path.h"
#include "job/follow_schedule.h"

namespace kestrin {
namespace {

// update.log: the lines of each check, appended, in UTF-8 (with a mark at
// the file's start, so that every Notepad reads it). A file past the limit
// is set aside as update.log.1 before a check writes to it.
class UpdateLog {
 public:
  explicit UpdateLog(const Text& folder) {
    std::wstring wide;
    if (folder.empty() || !MakeDirectories(folder) || !TextToWide(JoinPath(folder, kUpdateLogName), &wide)) {
      return;
    }
    std::int64_t size = Size(wide);
    if (size > kUpdateLogLimit && MoveFileExW(wide.c_str(), (wide + L".1").c_str(), MOVEFILE_REPLACE_EXISTING)) {
      size = 0;
    }
    file_ = _wfopen(wide.c_str(), L"ab");
    // (ftell says 0 in append mode until the first write: the size decides.)
    if (file_ != nullptr && size <= 0) std::fputs("\xEF\xBB\xBF", file_);
  }
  ~UpdateLog() {
    if (file_ != nullptr) std::fclose(file_);
  }
  UpdateLog(const UpdateLog&) = delete;
  UpdateLog& operator=(const UpdateLog&) = delete;

  // "2026-12-14 08:00:03  <line>", flushed at once: a run ended by the
  // system keeps what it wrote.
  void Line(const Text& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ == nullptr) return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::fprintf(file_, "%04u-%02u-%02u %02u:%02u:%02u  %s\r\n", now.wYear, now.wMonth, now.wDay,
                 now.wHour, now.wMinute, now.wSecond, TextToUtf8Lossy(line).c_str());
    std::fflush(file_);
  }

 private:
  static std::int64_t Size(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info)) return -1;
    return (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }

  std::mutex mutex_;
  FILE* file_ = nullptr;
};

}  // namespace

int RunUnattendedServe(const UnattendedUpdate& setup) {
  const SettingsLocation settings =
      setup.settings.folder.empty() ? UserSettingsLocation() : setup.settings;
  // serve.log beside update.log, set aside past its limit the same way.
  ServeLog log(setup.logFolder);
  FeedServerOptions options;
  options.settings = settings;
  options.following = {settings.folder, kFollowingFileName};
  options.computerName = ComputerName();
  std::string problem;
  if (!StartServeSockets()) {
    log.Line(TextToUtf8Lossy("无法使用系统的网络接口"));
    return 1;
  }
  if (!LoadFeedListen(settings, &options.listen, &problem) || !options.listen.on) {
    // Turned off since the task was registered: nothing to serve.
    log.Line(problem.empty() ? TextToUtf8Lossy("手机收听已关闭") : problem);
    return 1;
  }
  std::string token;
  if (!LoadOrMakeFeedToken(settings, &token, &problem)) {
    log.Line(problem);
    return 1;
  }
  options.listener = ListenServeSocket(options.listen.address, options.listen.port, &problem);
  if (options.listener == kNoServeSocket) {
    log.Line(problem);
    return 1;
  }
  // Until the session ends or the task is stopped (the feed turned off):
  // Windows starts nothing on demand, so the server stays while wanted.
  options.stopped = [] { return false; };
  options.log = [&log](const std::string& line) { log.Line(line); };
  log.Line(TextToUtf8Lossy("手机收听：") + "http://" + ListenAuthority(options.listen) + "/");
  const int status = RunFeedServer(options);
  CloseServeSocket(options.listener);
  return status;
}

Text UpdateLogFolder() {
  PWSTR path = nullptr;
  Text folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &path))) {
    Text local;
    if (WideToText(path, &local)) folder = JoinPath(local, "Kestrin");
  }
  CoTaskMemFree(path);
  return folder;
}

int RunUnattendedUpdate(const UnattendedUpdate& setup) {
  StartHostServices();
  const SettingsLocation settings =
      setup.settings.folder.empty() ? UserSettingsLocation() : setup.settings;
  const SettingsLocation following{settings.folder, kFollowingFileName};  // beside kestrin.ini
  UpdateLog log(setup.logFolder.empty() ? UpdateLogFolder() : setup.logFolder);
  log.Line("开始检查关注的书");

  ControlStore store;
  // The job's messages have no window to show in: they go to the log.
  store.SetMessageHandler([&log](const Text& text, const Text&) { log.Line(text); });
  InstallControlSurface(&store);
  KeepAwake awake("kestrin");
  awake.Hold();

  UnattendedCheck check;
  check.following = following;
  check.options = setup.check;
  check.notify = true;
  check.onBook = [&log](const FollowedBook&, const FollowCheck& done) { log.Line(done.line); };
  StopSignal stop;
  const UnattendedEnd end = RunUnattendedCheck(store, check, &stop);
  awake.Release();
  InstallControlSurface(nullptr);
  store.Close();

  if (!end.problem.empty()) log.Line(end.problem);
  if (end.checked == 0 && end.problem.empty()) {
    log.Line("没有关注的书");
  } else {
    log.Line(ConcatText("检查结束：", ToText(end.checked), " 本书，", ToText(end.news),
                        " 本有新集，", ToText(end.failed), " 本失败"));
  }
  return end.failed > 0 || !end.problem.empty() ? 1 : 0;
}

}  // namespace kestrin
