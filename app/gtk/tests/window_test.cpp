// The GTK window, live under an X server of its own (Xvfb), against the
// demo site in this process. Keys and clicks are real X input (xdotool); what
// the window shows is read back from its widgets through the test variant's
// question channel (app/gtk/test_channel.h).
#include <atspi/atspi.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/gtk/tests/json_value.h"
#include "host/folder_lock.h"
#include "job/followed_books.h"
#include "host/text_encoding.h"
#include "kestrin_build.h"
#include "tests/support/fake_session_manager.h"
#include "tests/support/temp_folder.h"
#include "tools/demo_site/demo_book.h"
#include "tools/demo_site/sample_episodes.h"
#include "tools/loopback/loopback_server.h"
#include "text/utf8_bytes.h"

extern char** environ;

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Sanitizer builds start and end processes several times slower; the
// window's own promise (closed within a second) is measured in the plain build.
#ifndef KESTRIN_TIME_SCALE
#define KESTRIN_TIME_SCALE 1
#endif
constexpr milliseconds kOneSecond(1000 * KESTRIN_TIME_SCALE);

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// Texts of the controls are code page 936; the window speaks UTF-8.
std::string U(const Text& text) { return TextToUtf8Lossy(text); }

// Starts a program; `fds` maps the child's 0/1 to pipe ends.
pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            int stdinFd = -1, int stdoutFd = -1, const std::string& cwd = "",
            const std::string& errorLog = "") {
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (env.count(entry.substr(0, entry.find('='))) == 0) envText.push_back(entry);
  }
  for (const auto& [key, value] : env) envText.push_back(key + "=" + value);
  std::vector<char*> args, envs;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : envText) envs.push_back(const_cast<char*>(e.c_str()));
  envs.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  int errors = errorLog.empty()
                   ? -1
                   : open(errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  posix_spawn_file_actions_adddup2(&actions, errors >= 0 ? errors : devNull, 2);
  if (stdoutFd < 0) posix_spawn_file_actions_adddup2(&actions, devNull, 1);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envs.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(devNull);
  if (errors >= 0) close(errors);
  return pid;
}

// Waits up to `timeout` for the child to end; its exit status, or -1.
int WaitExit(pid_t pid, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    if (Clock::now() > deadline) return -1;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

// An X server on a display number no one else uses, with the screen the
// window centres itself on.
class XServer {
 public:
  bool Start() {
    for (int n = 150 + getpid() % 300, tries = 0; tries < 50; ++n, ++tries) {
      if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      std::string display = ":" + std::to_string(n);
      std::string screen =
          std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
      // Started before any other thread; the server ends with this process
      // even when a sanitizer aborts it.
      pid_ = fork();
      if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 1);
        dup2(devNull, 2);
        execl("/usr/bin/Xvfb", "Xvfb", display.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
              "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
      }
      const auto deadline = Clock::now() + milliseconds(5000);
      while (Clock::now() < deadline) {
        if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
          display_ = display;
          return true;
        }
        if (WaitExit(pid_, milliseconds(0)) != -1) break;  // lost the race for that number
        std::this_thread::sleep_for(milliseconds(20));
      }
      Stop();
    }
    return false;
  }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      WaitExit(pid_, milliseconds(3000));
    }
    pid_ = -1;
  }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

XServer* gX = nullptr;

// Real input: XTEST events from xdotool.
void Xdo(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = Spawn(argv, {{"DISPLAY", gX->Display()}});
  ASSERT_GT(pid, 0);
  ASSERT_EQ(WaitExit(pid, milliseconds(10000)), 0) << "xdotool " << args[0];
}

// What a program prints, once it has ended; empty when it failed.
std::string Capture(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  pid_t pid = Spawn(argv, {{"DISPLAY", gX->Display()}}, -1, out[1]);
  close(out[1]);
  std::string text;
  char chunk[512];
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, n);
  close(out[0]);
  return pid > 0 && WaitExit(pid, milliseconds(10000)) == 0 ? text : std::string();
}

// The flags word of a window's WM_HINTS, read by xprop; -1: none.
long HintFlags(unsigned long xid) {
  std::string out = Capture(
      {"/usr/bin/xprop", "-id", std::to_string(xid), "-f", "WM_HINTS", "32i", " $0\n", "WM_HINTS"});
  // "WM_HINTS 67" (or "WM_HINTS:  not found.")
  std::size_t space = out.find(' ');
  if (out.rfind("WM_HINTS", 0) != 0 || space == std::string::npos) return -1;
  return std::strtol(out.c_str() + space + 1, nullptr, 10);
}
constexpr long kUrgencyHint = 1L << 8;  // XUrgencyHint

// The window's inhibit of suspend as the session manager gets it.
const std::string kInhibit = "Inhibit(" KESTRIN_APPLICATION_ID ", toplevel, " + Utf8Bytes(u8"正在下载有声书") +
                             ", 4)";  // 4: GTK_APPLICATION_INHIBIT_SUSPEND

// The calls the session manager got, once there are as many as expected.
// Only where the test has a session bus of its own (ctest's dbus-run-session).
void ExpectSessionCalls(const testsupport::FakeSessionManager& session,
                        const std::vector<std::string>& expected, const char* when) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return;
  ASSERT_TRUE(session.Started()) << "org.gnome.SessionManager is someone else's";
  session.WaitForEvents(expected.size(), 5000);
  EXPECT_EQ(session.Events(), expected) << when;
}

// The closing message as the window shows it: title, text, OK's centre.
struct Message {
  bool open = false;
  std::string title, text;
  int okX = 0, okY = 0;
};

struct ControlRow {
  int x = 0, y = 0, width = 0, height = 0;
  bool mapped = false, editable = false, multiLine = false, wraps = false, scrollBars = false;
  std::string id, name, text;
};

// The window test variant, copied into a folder of its own so that the
// Downloads folder it makes beside itself is the test's.
class Window {
 public:
  // `accessible`: the window joins the session's accessibility bus.
  // `env`: more of the window's environment (a display scale).
  Window(const fs::path& folder, const std::vector<std::string>& options = {},
         bool accessible = false, const std::map<std::string, std::string>& extraEnv = {})
      : folder_(folder) {
    program_ = folder / "kestrin";
    fs::copy_file(KESTRIN_WINDOW_TEST_PROGRAM, program_, fs::copy_options::overwrite_existing);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {program_.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    // Started from elsewhere: the folder beside the program must not depend on it.
    std::map<std::string, std::string> env = {{"DISPLAY", gX->Display()}, {"GDK_BACKEND", "x11"}};
    // Without a session bus GTK would wait for the accessibility bus in vain.
    if (!accessible) env["NO_AT_BRIDGE"] = "1";
    for (const auto& [key, value] : extraEnv) env[key] = value;
    // What the window says on stderr (sanitizer reports too) is kept.
    pid_ = Spawn(argv, env, in[0], out[1], "/", KESTRIN_WINDOW_LOG);
    close(in[0]);
    close(out[1]);
    toWindow_ = in[1];
    fromWindow_ = out[0];
  }
  ~Window() {
    if (toWindow_ >= 0) close(toWindow_);
    if (fromWindow_ >= 0) close(fromWindow_);
    if (pid_ > 0 && kestrin::WaitExit(pid_, milliseconds(2000)) == -1) {
      kill(pid_, SIGKILL);
      kestrin::WaitExit(pid_, milliseconds(2000));
    }
  }

  pid_t Pid() const { return pid_; }
  const fs::path& Folder() const { return folder_; }

  // The answer's line (one line of JSON); empty when the window did not
  // answer within 10 s.
  std::string AskLine(const std::string& question) {
    std::string line = question + "\n";
    if (write(toWindow_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
    const auto deadline = Clock::now() + milliseconds(10000);
    for (;;) {
      std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string got = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return got;
      }
      pollfd p{fromWindow_, POLLIN, 0};
      int left = static_cast<int>(
          std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count());
      if (left <= 0 || poll(&p, 1, left) <= 0) return {};
      char chunk[4096];
      ssize_t n = read(fromWindow_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The answer; null when there was none, {"ok":false,...} for a command
  // the window does not know.
  JsonValue Ask(const std::string& question) { return JsonValue::Parse(AskLine(question)); }
  bool Answers() { return Ask("origin")["ok"].Bool(); }
  std::string TextOf(const Text& control) { return Ask("text " + U(control))["text"].String(); }
  // The focused control's name; "" when none has the focus.
  std::string Focus() { return Ask("focus")["focus"].String(); }
  bool Running() { return Ask("running")["running"].Bool(); }
  unsigned long Xid() { return static_cast<unsigned long>(Ask("xid")["xid"].Number()); }
  Message Dialog() {
    JsonValue got = Ask("dialog");
    Message message;
    message.open = got["open"].Bool();
    message.title = got["title"].String();
    message.text = got["text"].String();
    message.okX = got["ok"][0].Int();
    message.okY = got["ok"][1].Int();
    return message;
  }

  std::map<std::string, ControlRow> Controls() {
    std::map<std::string, ControlRow> rows;
    const JsonValue layout = Ask("layout");
    for (const JsonValue& c : layout["controls"].Items()) {
      ControlRow row;
      row.x = c["x"].Int(), row.y = c["y"].Int(), row.width = c["width"].Int(),
      row.height = c["height"].Int();
      row.mapped = c["mapped"].Bool(), row.editable = c["editable"].Bool();
      row.multiLine = c["multiLine"].Bool(), row.wraps = c["wraps"].Bool();
      row.scrollBars = c["scrollBars"].Bool();
      row.id = c["id"].String(), row.name = c["accessibleName"].String();
      row.text = c["text"].String();
      rows[c["name"].String()] = row;
    }
    return rows;
  }
  // The progress bar: mapped and its fraction.
  std::pair<bool, double> ProgressBar() {
    JsonValue bar = Ask("layout")["progress"];
    if (bar.IsNull()) return {false, -1};
    return {bar["mapped"].Bool(), bar["fraction"].Number()};
  }

  // Screen position of a point of the client area.
  std::pair<int, int> Screen(int x, int y) {
    JsonValue origin = Ask("origin")["origin"];
    if (origin.Items().size() != 2) return {-1, -1};
    return {origin[0].Int() + x, origin[1].Int() + y};
  }
  void ClickAt(int x, int y) {
    auto [sx, sy] = Screen(x, y);
    ClickOnScreen(sx, sy);
  }
  static void ClickOnScreen(int sx, int sy) {
    // No --sync: it waits for ever when the pointer is already there.
    Xdo({"mousemove", std::to_string(sx), std::to_string(sy), "sleep", "0.05", "click", "1"});
  }
  // A real click in the middle of a control.
  void Click(const Text& control) {
    ControlRow row = Controls()[U(control)];
    ClickAt(row.x + row.width / 2, row.y + row.height / 2);
  }
  // Pointer over the window (keys go where the pointer is without a window
  // manager), then the keys.
  void Keys(const std::vector<std::string>& keys) {
    auto [sx, sy] = Screen(4, 4);
    std::vector<std::string> args = {
        "mousemove", std::to_string(sx), std::to_string(sy), "sleep", "0.05", "key", "--delay",
        "20"};
    args.insert(args.end(), keys.begin(), keys.end());
    Xdo(args);
  }
  void Type(const std::string& utf8) { Xdo({"type", "--delay", "20", utf8}); }
  // Replaces a box's text by typing, and reads it back: true once the box
  // holds exactly what was typed. A test clicks only after that, so a key
  // lost on the way fails it, rather than leaving the box's address (the
  // site host's port, where anything may listen) to a run.
  bool TypeInto(const Text& control, const std::string& utf8) {
    Click(control);
    Xdo({"key", "ctrl+a", "BackSpace"});
    Type(utf8);
    std::string got;
    const auto deadline = Clock::now() + milliseconds(2000);
    while ((got = TextOf(control)) != utf8 && Clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(got, utf8) << "typed into " << U(control);
    return got == utf8;
  }

  int WaitExit(milliseconds timeout) {
    int status = kestrin::WaitExit(pid_, timeout);
    if (status != -1) pid_ = -1;
    return status;
  }

 private:
  fs::path folder_;
  fs::path program_;
  pid_t pid_ = -1;
  int toWindow_ = -1;
  int fromWindow_ = -1;
  std::string buffer_;
};

// The screen under the window's client area (`width` x `height` screen
// pixels from the client's top left, `scale` screen pixels a logical one), as a PNG.
std::string SaveScreenshot(Window& window, const std::string& name, int width = 433,
                           int height = 330, int scale = 1) {
  fs::create_directories(KESTRIN_SCREENSHOT_DIR);
  auto [x, y] = window.Screen(0, 0);
  std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" +
                     std::to_string(x * scale) + "+" + std::to_string(y * scale);
  std::string path = std::string(KESTRIN_SCREENSHOT_DIR) + "/" + name;
  pid_t pid = Spawn({"/usr/bin/import", "-window", "root", "-crop", crop, "+repage", path},
                    {{"DISPLAY", gX->Display()}});
  EXPECT_GT(pid, 0);
  EXPECT_EQ(WaitExit(pid, milliseconds(20000)), 0) << "screenshot";
  return path;
}

// The columns and rows of a box of a PNG that hold a pixel other than the
// box's top left one (a label's background), from the box's top left.
struct Ink {
  int firstColumn = -1, lastColumn = -1, firstRow = -1, lastRow = -1;
};
Ink InkIn(const std::string& png, int x, int y, int width, int height) {
  const std::string command = "convert '" + png + "' -crop " + std::to_string(width) + "x" +
                              std::to_string(height) + "+" + std::to_string(x) + "+" +
                              std::to_string(y) + " +repage -depth 8 txt:-";
  Ink ink;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return ink;
  char line[256];
  std::string background;
  // "12,3: (246,245,244)  #F6F5F4  srgb(246,245,244)"; the first line is a header.
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    int column = 0, row = 0;
    char colour[64] = {};
    if (std::sscanf(line, "%d,%d: (%63[^)])", &column, &row, colour) != 3) continue;
    if (background.empty()) background = colour;
    if (background == colour) continue;
    if (ink.firstColumn < 0 || column < ink.firstColumn) ink.firstColumn = column;
    if (column > ink.lastColumn) ink.lastColumn = column;
    if (ink.firstRow < 0) ink.firstRow = row;
    ink.lastRow = row;
  }
  pclose(pipe);
  return ink;
}

// Polls `check` every 20 ms for up to `timeout`.
bool Eventually(const std::function<bool()>& check, milliseconds timeout = milliseconds(10000)) {
  const auto deadline = Clock::now() + timeout;
  while (!check()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// Every file under a folder with its size; ".part" files included, the book
// folders' lock files (host/folder_lock.h, empty, kept on purpose) left out.
std::map<std::string, std::uintmax_t> FilesUnder(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file() && it->path().filename() != kFolderLockName)
      files[fs::relative(it->path(), folder).string()] = it->file_size();
  }
  return files;
}

bool AnyPart(const fs::path& folder) {
  for (const auto& [name, size] : FilesUnder(folder)) {
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) return true;
  }
  return false;
}

// The one book folder under Downloads.
fs::path BookFolder(const fs::path& downloads) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(downloads, error)) {
    if (entry.is_directory()) return entry.path();
  }
  return {};
}

class WindowTest : public ::testing::Test {
 protected:
  std::vector<std::string> SiteOptions(const demo::DemoSite& site) {
    return {"--episode-prefix", site.EpisodePrefix(), "--fixed-delay-ms", "100"};
  }
  // A test that failed half-way ends its windows all the same (~Window ends
  // the program, its site and folders go with the test's objects): the next
  // test starts on an empty screen, with no window of this one to take its
  // keys and clicks. xdotool finds nothing (and prints nothing) on one.
  void TearDown() override {
    EXPECT_EQ(Capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "."}), "")
        << "windows left on the screen after the test";
  }
  TempFolder temp_;
};

TEST_F(WindowTest, OpensWithEveryControlInItsDesignBox) {
  Window window(temp_.path());
  // The folder beside the program is there once the window is up, though
  // the program was started from "/".
  ASSERT_EQ(window.Answers(), true);
  EXPECT_TRUE(fs::is_directory(temp_.path() / "Downloads"));

  JsonValue w = window.Ask("layout")["window"];
  ASSERT_FALSE(w.IsNull());
  EXPECT_EQ(std::to_string(w["width"].Int()) + "x" + std::to_string(w["height"].Int()), "433x330")
      << "client area";
  EXPECT_EQ(w["resizable"].Bool(), false) << "resizable";
  EXPECT_EQ(w["title"].String(), Utf8Bytes(u8"Kestrin小说下载"));
  // Centred on the screen (no window manager here: no frame around it).
  EXPECT_EQ(window.Screen(0, 0),
            std::make_pair((kScreenWidth - 433) / 2, (kScreenHeight - 330) / 2));

  const std::string book = "http://" KESTRIN_SITE_HOST "/book/975.html";
  const struct {
    const char* control;
    int x, y, width, height;
    bool editable, multiLine;
    const char* accessibleName;  // edit boxes: their caption; labels: their text
    std::string text;
  } kRows[] = {
      {"按钮1", 312, 40, 112, 40, false, false, "开始下载", Utf8Bytes(u8"开始下载")},
      {"编辑框1", 56, 40, 248, 40, true, false, "网址", book},
      {"编辑框2", 168, 200, 128, 32, true, false, "每集下载间隔时间", "3"},
      {"编辑框3", 64, 264, 368, 48, true, true, "当前网址", ""},
      {"透明标签1", 8, 40, 48, 32, false, false, "网址：", Utf8Bytes(u8"网址：")},
      {"透明标签2", 8, 88, 424, 32, false, false, "", ""},
      {"透明标签3", 8, 144, 424, 32, false, false, "", ""},
      {"透明标签4", 8, 200, 136, 32, false, false, "每集下载间隔时间：", Utf8Bytes(u8"每集下载间隔时间：")},
      {"透明标签5", 312, 200, 96, 32, false, false, "秒", Utf8Bytes(u8"秒")},
      // The line break is kept in the text and left out when it is drawn.
      {"透明标签6", 8, 256, 56, 64, false, false, "当前网址：", Utf8Bytes(u8"当前\r\n网址：")},
  };
  auto controls = window.Controls();
  ASSERT_EQ(controls.size(), std::size(kRows));
  for (const auto& r : kRows) {
    const ControlRow& got = controls[U(r.control)];
    SCOPED_TRACE(r.control);
    EXPECT_EQ(got.x, r.x);
    EXPECT_EQ(got.y, r.y);
    EXPECT_EQ(got.width, r.width);
    EXPECT_EQ(got.height, r.height);
    EXPECT_TRUE(got.mapped);
    EXPECT_EQ(got.editable, r.editable);
    EXPECT_EQ(got.multiLine, r.multiLine);
    EXPECT_EQ(got.wraps, r.multiLine);  // the multi-line box wraps at its width
    EXPECT_FALSE(got.scrollBars);
    EXPECT_EQ(got.id, U(r.control)) << "accessible id";
    EXPECT_EQ(got.name, U(r.accessibleName)) << "accessible name";
    EXPECT_EQ(got.text, r.text);
  }
  EXPECT_FALSE(window.ProgressBar().first) << "no bar before a download";
  EXPECT_EQ(w["dpi"].Int(), 96);
  EXPECT_EQ(w["scale"].Int(), 1);
  SaveScreenshot(window, "window-scale-1.0.png");

  window.Keys({"Escape"});
  EXPECT_EQ(window.WaitExit(milliseconds(2000)), 0);

  // At other display scales every box is where the window puts it at that
  // resolution, in logical pixels, as written out here; the captions stay
  // whole and on one line. GDK_SCALE is the toolkit's own (logical pixels
  // stay the design's); GDK_DPI_SCALE grows the text, and the design with it.
  struct Layout {
    int dpi;
    int client[2];
    int boxes[std::size(kRows)][4];  // x, y, width, height, in kRows' order
    int bar[4];
    int lineRows;  // a caption's ink is fewer rows than this
  };
  const Layout kLayouts[] = {
      {96, {433, 330},
       {{312, 40, 112, 40}, {56, 40, 248, 40}, {168, 200, 128, 32}, {64, 264, 368, 48},
        {8, 40, 48, 32}, {8, 88, 424, 32}, {8, 144, 424, 32}, {8, 200, 136, 32},
        {312, 200, 96, 32}, {8, 256, 56, 64}},
       {8, 178, 424, 16}, 20},
      {120, {541, 413},
       {{390, 50, 140, 50}, {70, 50, 310, 50}, {210, 250, 160, 40}, {80, 330, 460, 60},
        {10, 50, 60, 40}, {10, 110, 530, 40}, {10, 180, 530, 40}, {10, 250, 170, 40},
        {390, 250, 120, 40}, {10, 320, 70, 80}},
       {10, 223, 530, 20}, 25},
      {144, {650, 495},
       {{468, 60, 168, 60}, {84, 60, 372, 60}, {252, 300, 192, 48}, {96, 396, 552, 72},
        {12, 60, 72, 48}, {12, 132, 636, 48}, {12, 216, 636, 48}, {12, 300, 204, 48},
        {468, 300, 144, 48}, {12, 384, 84, 96}},
       {12, 267, 636, 24}, 30},
      {192, {866, 660},
       {{624, 80, 224, 80}, {112, 80, 496, 80}, {336, 400, 256, 64}, {128, 528, 736, 96},
        {16, 80, 96, 64}, {16, 176, 848, 64}, {16, 288, 848, 64}, {16, 400, 272, 64},
        {624, 400, 192, 64}, {16, 512, 112, 128}},
       {16, 356, 848, 32}, 40},
  };
  const struct {
    const char* gdkScale;
    const char* dpiScale;
    int dpi, factor;  // the window's layout resolution, the toolkit's factor
    const char* screenshot;
  } kScales[] = {
      {"2", "1", 96, 2, "window-scale-gdk2.png"},
      {"1", "1.25", 120, 1, "window-scale-1.25.png"},
      {"1", "1.5", 144, 1, "window-scale-1.5.png"},
      {"1", "2", 192, 1, "window-scale-2.0.png"},
  };
  for (const auto& s : kScales) {
    SCOPED_TRACE(std::string("GDK_SCALE=") + s.gdkScale + " GDK_DPI_SCALE=" + s.dpiScale);
    const Layout* expected = nullptr;
    for (const Layout& l : kLayouts) {
      if (l.dpi == s.dpi) expected = &l;
    }
    ASSERT_NE(expected, nullptr);
    Window scaledWindow(temp_.path(), {}, false,
                        {{"GDK_SCALE", s.gdkScale}, {"GDK_DPI_SCALE", s.dpiScale}});
    const JsonValue layout = scaledWindow.Ask("layout");
    const JsonValue& head = layout["window"];
    ASSERT_FALSE(head.IsNull());
    ASSERT_EQ(head["dpi"].Int(), s.dpi);
    ASSERT_EQ(head["scale"].Int(), s.factor);
    const int width = head["width"].Int(), height = head["height"].Int();
    EXPECT_EQ((std::vector<int>{width, height}),
              (std::vector<int>{expected->client[0], expected->client[1]}))
        << "client area";
    EXPECT_EQ(scaledWindow.Screen(0, 0), std::make_pair((kScreenWidth / s.factor - width) / 2,
                                                        (kScreenHeight / s.factor - height) / 2));
    const std::string shot =
        SaveScreenshot(scaledWindow, s.screenshot, width * s.factor, height * s.factor, s.factor);
    auto boxes = scaledWindow.Controls();
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
      const auto& r = kRows[i];
      const ControlRow& got = boxes[U(r.control)];
      SCOPED_TRACE(r.control);
      const int* box = expected->boxes[i];
      EXPECT_EQ((std::vector<int>{got.x, got.y, got.width, got.height}),
                (std::vector<int>{box[0], box[1], box[2], box[3]}));
      if (r.editable || r.text.empty() || r.control == std::string("按钮1")) continue;
      // A caption: ink short of the box's right edge (a clipped one runs into
      // it) and no taller than a line of the scaled font.
      const int factor = s.factor;
      Ink ink =
          InkIn(shot, got.x * factor, got.y * factor, got.width * factor, got.height * factor);
      EXPECT_GE(ink.lastColumn, 0) << "nothing drawn";
      EXPECT_LT(ink.lastColumn, got.width * factor - 1) << "clipped at the right";
      EXPECT_LT(ink.lastRow - ink.firstRow, expected->lineRows * factor) << "more than one line";
    }
    const JsonValue& bar = layout["progress"];
    EXPECT_EQ((std::vector<int>{bar["x"].Int(), bar["y"].Int(), bar["width"].Int(),
                                bar["height"].Int()}),
              (std::vector<int>{expected->bar[0], expected->bar[1], expected->bar[2],
                                expected->bar[3]}))
        << "the bar";
    // Closed as the test's channel closes (xdotool's pointer is in screen pixels).
  }
}

TEST_F(WindowTest, PauseBoxKeepsTypedDigitsAndMinusButNotAPaste) {
  Window window(temp_.path());
  window.Click("编辑框2");
  EXPECT_EQ(window.Focus(), Utf8Bytes(u8"编辑框2"));
  Xdo({"key", "ctrl+a", "BackSpace"});
  window.Type("x1y2-3 z!");
  EXPECT_EQ(window.TextOf("编辑框2"), "12-3") << "letters, space and '!' are ignored";
  Xdo({"key", "BackSpace", "KP_7", "End"});
  EXPECT_EQ(window.TextOf("编辑框2"), "12-7") << "Backspace and the keypad work";
  window.AskLine("clipboard ab 9");
  Xdo({"key", "ctrl+v"});
  EXPECT_EQ(window.TextOf("编辑框2"), "12-7ab 9") << "a paste is not filtered";

  // The other boxes take anything; Enter starts a line in the multi-line box
  // and does nothing window-wide elsewhere.
  window.TypeInto("编辑框1", "abc-9");
  Xdo({"key", "Return"});
  EXPECT_EQ(window.TextOf("编辑框1"), "abc-9");
  window.TypeInto("编辑框3", "one");
  Xdo({"key", "Return"});
  window.Type("two");
  EXPECT_EQ(window.TextOf("编辑框3"), "one\ntwo");
  EXPECT_EQ(window.TextOf("按钮1"), Utf8Bytes(u8"开始下载")) << "Enter pressed no button";
  // Tab visits the controls.
  window.Click("编辑框1");
  std::vector<std::string> visited;
  for (int i = 0; i < 4; ++i) {
    Xdo({"key", "Tab"});
    visited.push_back(window.Focus());
  }
  EXPECT_EQ(visited,
            (std::vector<std::string>{Utf8Bytes(u8"按钮1"), Utf8Bytes(u8"编辑框2"), Utf8Bytes(u8"编辑框3"), Utf8Bytes(u8"编辑框1")}));
}

TEST_F(WindowTest, EscClosesTheWindowFromEveryControl) {
  for (const char* control : {"编辑框1", "编辑框2", "编辑框3", "按钮1"}) {
    SCOPED_TRACE(control);
    TempFolder folder;
    Window window(folder.path());
    if (std::string(control) == "按钮1") {
      window.Click("编辑框2");
      Xdo({"key", "shift+Tab"});  // a click on the button would start a run
    } else {
      window.Click(control);
    }
    EXPECT_EQ(window.Focus(), U(control));
    window.Keys({"Escape"});
    EXPECT_EQ(window.WaitExit(kOneSecond), 0);
  }
}

// Whether the file holds exactly episode n's bytes as the demo site serves them.
bool HoldsEpisode(const fs::path& file, int n, std::int64_t size) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return static_cast<std::int64_t>(bytes.size()) == size &&
         loopback::MatchesPattern(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                  demo::AudioOffset(n));
}

// Types the book's address and no pause, as a user would, reads them back
// and clicks 开始下载; false (and nothing clicked) when the typing did not arrive.
bool StartRun(Window& window, const std::string& bookUrl) {
  if (!window.TypeInto("编辑框1", bookUrl) || !window.TypeInto("编辑框2", "0")) return false;
  window.Click("按钮1");
  return true;
}

// The closing message, once it is open.
Message WaitForMessage(Window& window) {
  Message dialog;
  Eventually([&] {
    dialog = window.Dialog();
    return dialog.open;
  });
  return dialog;
}

TEST_F(WindowTest, ARunStartedByAClickShowsTheJobAndEndsWithItsMessage) {
  testsupport::FakeSessionManager session;
  demo::DemoSite site(demo::BookSettings{});
  ASSERT_TRUE(site.Started());
  Window window(temp_.path(), SiteOptions(site));
  ASSERT_TRUE(StartRun(window, site.BookUrl()));
  EXPECT_EQ(window.TextOf("按钮1"), Utf8Bytes(u8"停止下载"));

  Message dialog = WaitForMessage(window);
  ASSERT_TRUE(dialog.open) << "no closing message";
  EXPECT_EQ(dialog.title, Utf8Bytes(u8"信息："));
  EXPECT_EQ(dialog.text, Utf8Bytes(u8"全部下载完成"));
  EXPECT_EQ(window.TextOf("透明标签2"), Utf8Bytes(u8"演示有声书：星河夜话  共3集"));
  EXPECT_EQ(window.TextOf("透明标签3"), Utf8Bytes(u8"下载成功  第3集"));
  EXPECT_EQ(window.TextOf("编辑框3"),
            "http://127.0.0.1:" + std::to_string(site.Port()) + "/audio/975/3.m4a?from=demo&n=3");
  EXPECT_FALSE(window.ProgressBar().first) << "the bar goes with the download";

  fs::path book = BookFolder(temp_.path() / "Downloads");
  EXPECT_EQ(book.filename().string(), Utf8Bytes(u8"演示有声书：星河夜话"));
  auto files = FilesUnder(book);
  EXPECT_EQ(files.size(), 3u);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(HoldsEpisode(book / (std::to_string(n) + ".m4a"), n, site.AudioSize(n))) << n;
  }

  // OK, pressed for real; the button still says stop until it is clicked.
  Window::ClickOnScreen(dialog.okX, dialog.okY);
  EXPECT_TRUE(Eventually([&] { return !window.Dialog().open; }));
  EXPECT_FALSE(window.Running());
  // The machine was kept awake until the run was over.
  ExpectSessionCalls(session, {kInhibit, "Uninhibit(1)"}, "a finished run");
  EXPECT_EQ(window.TextOf("按钮1"), Utf8Bytes(u8"停止下载"));
  window.Click("按钮1");
  EXPECT_EQ(window.TextOf("按钮1"), Utf8Bytes(u8"开始下载"));
  EXPECT_EQ(site.RequestsFor("/book/975.html"), 1)
      << "the first click after the end starts nothing";
  window.Click("按钮1");
  EXPECT_EQ(window.TextOf("按钮1"), Utf8Bytes(u8"停止下载"));
  EXPECT_TRUE(Eventually([&] { return site.RequestsFor("/book/975.html") == 2; })) << "a new run";

  // A stop while the closing message is open takes the message away.
  ASSERT_TRUE(WaitForMessage(window).open);
  window.AskLine("click");
  EXPECT_FALSE(window.Dialog().open);
  EXPECT_EQ(window.TextOf("按钮1"), Utf8Bytes(u8"开始下载"));
  EXPECT_TRUE(Eventually([&] { return !window.Running(); }, kOneSecond));
  ExpectSessionCalls(session, {kInhibit, "Uninhibit(1)", kInhibit, "Uninhibit(2)"},
                     "a run stopped at its message");

  window.Keys({"Escape"});
  EXPECT_EQ(window.WaitExit(kOneSecond), 0);
}

// Episode 1 is big and slow, so a run is caught in its download.
demo::BookSettings SlowFirstEpisode() {
  demo::BookSettings settings;
  settings.sizes[1] = 4 * 1024 * 1024;
  settings.faults[1] = demo::EpisodeFault::kAudioSlow;  // about 1 MiB/s
  return settings;
}

// Waits until the window shows episode 1's download under way.
bool DownloadUnderWay(Window& window, const fs::path& downloads) {
  return Eventually([&] {
    auto [shown, fraction] = window.ProgressBar();
    return shown && fraction > 0.02 && AnyPart(downloads);
  });
}

TEST_F(WindowTest, AStopMidDownloadLeavesNoPartFileAndNothingChangesAfter) {
  testsupport::FakeSessionManager session;
  demo::DemoSite site(SlowFirstEpisode());
  ASSERT_TRUE(site.Started());
  Window window(temp_.path(), SiteOptions(site));
  ASSERT_TRUE(StartRun(window, site.BookUrl()));
  const fs::path downloads = temp_.path() / "Downloads";
  ASSERT_TRUE(DownloadUnderWay(window, downloads));
  EXPECT_EQ(window.TextOf("透明标签3"), Utf8Bytes(u8"正在下载 第1集"));
  double before = window.ProgressBar().second;
  // For the picture, a bar well under way.
  Eventually([&] { return window.ProgressBar().second > 0.3; });
  SaveScreenshot(window, "kestrin-run.png");
  EXPECT_GT(window.ProgressBar().second, before) << "the bar follows the download";

  window.Click("按钮1");
  EXPECT_EQ(window.TextOf("按钮1"), Utf8Bytes(u8"开始下载"));
  EXPECT_FALSE(window.ProgressBar().first);
  EXPECT_TRUE(Eventually([&] { return !window.Running(); },
                         milliseconds(600 * KESTRIN_TIME_SCALE)));
  EXPECT_FALSE(AnyPart(downloads)) << "the abandoned file is gone";
  ExpectSessionCalls(session, {kInhibit, "Uninhibit(1)"}, "a stop");
  auto files = FilesUnder(downloads);
  EXPECT_TRUE(files.empty());
  std::string shown = window.AskLine("layout");
  const std::size_t requests = site.Server().Requests().size();

  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(FilesUnder(downloads), files);
  EXPECT_EQ(window.AskLine("layout"), shown) << "no control changed after the stop";
  EXPECT_EQ(site.Server().Requests().size(), requests) << "nothing more was fetched";
}

TEST_F(WindowTest, ClosingDuringADownloadEndsTheProgramWithinASecond) {
  testsupport::FakeSessionManager session;
  demo::DemoSite site(SlowFirstEpisode());
  ASSERT_TRUE(site.Started());
  Window window(temp_.path(), SiteOptions(site));
  ASSERT_TRUE(StartRun(window, site.BookUrl()));
  const fs::path downloads = temp_.path() / "Downloads";
  ASSERT_TRUE(DownloadUnderWay(window, downloads));

  const auto start = Clock::now();
  window.Keys({"Escape"});
  EXPECT_EQ(window.WaitExit(kOneSecond), 0);
  EXPECT_LT(Clock::now() - start, kOneSecond);
  EXPECT_TRUE(FilesUnder(downloads).empty()) << "nothing half-written";
  ExpectSessionCalls(session, {kInhibit, "Uninhibit(1)"}, "a close during a run");
}

TEST_F(WindowTest, ARunThatEndsBehindAnotherWindowAsksForAttentionUntilFocused) {
  testsupport::FakeSessionManager session;
  demo::DemoSite site(demo::BookSettings{});
  ASSERT_TRUE(site.Started());
  fs::create_directories(temp_.path() / "a");
  fs::create_directories(temp_.path() / "b");
  Window window(temp_.path() / "a", SiteOptions(site));
  // A second window of the same program: each start is a window of its own.
  Window other(temp_.path() / "b");
  ASSERT_TRUE(window.Answers());
  ASSERT_TRUE(other.Answers()) << "the second start did not open a window";
  // Without a window manager both open centred, one over the other: the
  // second goes to the screen's corner, so that typing and clicks reach the
  // first wherever the server stacked them.
  const std::pair<int, int> centred = other.Screen(0, 0);
  Xdo({"windowmove", std::to_string(other.Xid()), std::to_string(kScreenWidth - 40),
       std::to_string(kScreenHeight - 40)});
  ASSERT_TRUE(Eventually([&] { return other.Screen(0, 0) != centred; }));
  const unsigned long xid = window.Xid();
  ASSERT_NE(xid, 0u);
  ASSERT_GE(HintFlags(xid), 0) << "xprop read no WM_HINTS";
  EXPECT_EQ(HintFlags(xid) & kUrgencyHint, 0);

  // A book page that cannot be read: the run ends at once, with its message.
  ASSERT_TRUE(window.TypeInto("编辑框1", site.Server().Url("/book/404.html")));
  ASSERT_TRUE(window.TypeInto("编辑框2", "0"));
  Xdo({"windowfocus", "--sync", std::to_string(other.Xid())});
  window.AskLine("click");
  Message dialog = WaitForMessage(window);
  ASSERT_TRUE(dialog.open);
  EXPECT_EQ(dialog.text, Utf8Bytes(u8"无法读取书籍页面，请检查网址"));
  EXPECT_TRUE(Eventually([&] { return (HintFlags(xid) & kUrgencyHint) != 0; }, kOneSecond))
      << "no urgency hint at the end of a run behind another window";

  Xdo({"windowfocus", "--sync", std::to_string(xid)});
  EXPECT_TRUE(Eventually([&] { return (HintFlags(xid) & kUrgencyHint) == 0; }, kOneSecond))
      << "the urgency hint stays once the window has the focus";

  Window::ClickOnScreen(dialog.okX, dialog.okY);
  EXPECT_TRUE(Eventually([&] { return !window.Running(); }));
  ExpectSessionCalls(session, {kInhibit, "Uninhibit(1)"}, "a run that fails its book page");

  // With the window in the focus, the end of a run asks for nothing.
  window.AskLine("click");  // the caption back to start
  window.AskLine("click");
  Message again = WaitForMessage(window);
  ASSERT_TRUE(again.open);
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(HintFlags(xid) & kUrgencyHint, 0) << "urgent although the window has the focus";
  Window::ClickOnScreen(again.okX, again.okY);
  EXPECT_TRUE(Eventually([&] { return !window.Dialog().open; }));
  window.Keys({"Escape"});
  EXPECT_EQ(window.WaitExit(kOneSecond), 0);
}

// The pixels of a box of the client area on screen, as raw RGB bytes.
std::string Pixels(Window& window, int x, int y, int width, int height) {
  auto [sx, sy] = window.Screen(x, y);
  const fs::path file = window.Folder() / "pixels.rgb";
  pid_t pid = Spawn({"/usr/bin/import", "-window", "root", "-crop",
                     std::to_string(width) + "x" + std::to_string(height) + "+" +
                         std::to_string(sx) + "+" + std::to_string(sy),
                     "-depth", "8", "rgb:" + file.string()},
                    {{"DISPLAY", gX->Display()}});
  if (pid <= 0 || WaitExit(pid, milliseconds(20000)) != 0) return "";
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(WindowTest, TheBarPulsesWhileAFileOfUnknownSizeDownloads) {
  // A one-episode book whose audio comes without a length, slowly, ending
  // when the connection closes.
  loopback::LoopbackServer site;
  site.SetHandler([](const loopback::RecordedRequest& request, loopback::CannedReply* reply) {
    const std::string path = request.Path();
    if (path == "/book/975.html") {
      *reply = loopback::CannedReply::Html(200, "<h1>Book</h1><h3>(" + Utf8Bytes(u8"共1集") + ")</h3>");
    } else if (path == "/book/975/1.html") {
      *reply =
          loopback::CannedReply::Html(200, "<source src=\"/audio/1.m4a\" type=\"audio/mpeg\" />");
    } else if (path == "/audio/1.m4a") {
      *reply = loopback::CannedReply::Pattern(2 * 1024 * 1024);
      reply->contentLength = false;
      reply->closeAfter = true;
      reply->fault = loopback::Fault::kTrickle;
      reply->trickleBytes = 64 * 1024;
      reply->trickleDelayMs = 50;
    } else {
      return false;
    }
    return true;
  });
  ASSERT_TRUE(site.Started());
  Window window(temp_.path(), {"--episode-prefix", site.Url("/book/"), "--fixed-delay-ms", "100"});
  ASSERT_TRUE(StartRun(window, site.Url("/book/975.html")));

  ASSERT_TRUE(Eventually([&] { return window.ProgressBar().first; }))
      << "no bar during the download";
  // The bar at (8, 178, 424, 16): its block moves from one look to the next.
  const std::string first = Pixels(window, 8, 178, 424, 16);
  std::this_thread::sleep_for(milliseconds(300));
  const std::string second = Pixels(window, 8, 178, 424, 16);
  ASSERT_EQ(first.size(), 424u * 16 * 3);
  EXPECT_NE(first, second) << "the bar stands still";

  EXPECT_TRUE(Eventually([&] { return window.TextOf("透明标签3") == Utf8Bytes(u8"下载成功  第1集"); }));
  EXPECT_FALSE(window.ProgressBar().first) << "the bar goes with the download";
  Message dialog = WaitForMessage(window);
  ASSERT_TRUE(dialog.open);
  Window::ClickOnScreen(dialog.okX, dialog.okY);
  EXPECT_EQ(FilesUnder(temp_.path() / "Downloads"),
            (std::map<std::string, std::uintmax_t>{{"Book/1.m4a", 2 * 1024 * 1024}}));
}

// What a screen reader learns of one control.
struct AccessibleControl {
  std::string role, name;
  int x = 0, y = 0, width = 0, height = 0;  // in the window
  int screenX = 0, screenY = 0;
};

std::string Take(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

void CollectById(AtspiAccessible* node, std::map<std::string, AccessibleControl>* out,
                 int depth = 0) {
  std::string id = Take(atspi_accessible_get_accessible_id(node, nullptr));
  if (!id.empty()) {
    AccessibleControl c;
    c.role = Take(atspi_accessible_get_role_name(node, nullptr));
    c.name = Take(atspi_accessible_get_name(node, nullptr));
    if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
      AtspiRect* box = atspi_component_get_extents(component, ATSPI_COORD_TYPE_WINDOW, nullptr);
      AtspiRect* screen = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
      if (box != nullptr && screen != nullptr) {
        c.x = box->x, c.y = box->y, c.width = box->width, c.height = box->height;
        c.screenX = screen->x, c.screenY = screen->y;
      }
      g_free(box);
      g_free(screen);
      g_object_unref(component);
    }
    (*out)[id] = c;
  }
  if (depth > 12) return;
  int children = atspi_accessible_get_child_count(node, nullptr);
  for (int i = 0; i < children; ++i) {
    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
      CollectById(child, out, depth + 1);
      g_object_unref(child);
    }
  }
}

// The controls of the program with that process id, found on the
// accessibility bus by their accessible ids.
std::map<std::string, AccessibleControl> AccessibleControls(pid_t pid) {
  std::map<std::string, AccessibleControl> controls;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app == nullptr) continue;
    if (static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
      atspi_accessible_clear_cache(app);
      CollectById(app, &controls);
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return controls;
}

TEST_F(WindowTest, ScreenReadersFindEachControlByItsNameAndEachBoxByItsCaption) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "no session bus: run under dbus-run-session (ctest does)";
  }
  setenv("DISPLAY", gX->Display().c_str(), 1);
  ASSERT_EQ(atspi_init() >= 0, true);
  demo::DemoSite site(SlowFirstEpisode());
  ASSERT_TRUE(site.Started());
  Window window(temp_.path(), SiteOptions(site), true);
  ASSERT_TRUE(window.Answers());
  std::map<std::string, AccessibleControl> controls;
  Eventually([&] {
    controls = AccessibleControls(window.Pid());
    return controls.size() >= 10;
  });

  const struct {
    const char* id;
    const char* role;
    const char* name;
    int x, y, width, height;  // the box; an edit box's text may sit inside its frame
  } kRows[] = {
      {"按钮1", "push button", "开始下载", 312, 40, 112, 40},
      {"编辑框1", "text", "网址", 56, 40, 248, 40},
      {"编辑框2", "text", "每集下载间隔时间", 168, 200, 128, 32},
      {"编辑框3", "text", "当前网址", 64, 264, 368, 48},
      {"透明标签1", "label", "网址：", 8, 40, 48, 32},
      {"透明标签2", "label", "", 8, 88, 424, 32},
      {"透明标签3", "label", "", 8, 144, 424, 32},
      {"透明标签4", "label", "每集下载间隔时间：", 8, 200, 136, 32},
      {"透明标签5", "label", "秒", 312, 200, 96, 32},
      {"透明标签6", "label", "当前网址：", 8, 256, 56, 64},
  };
  ASSERT_EQ(controls.size(), std::size(kRows));
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.id);
    ASSERT_EQ(controls.count(U(r.id)), 1u);
    const AccessibleControl& c = controls[U(r.id)];
    EXPECT_EQ(c.role, r.role);
    EXPECT_EQ(c.name, U(r.name));
    EXPECT_GE(c.x, r.x);
    EXPECT_GE(c.y, r.y);
    EXPECT_LE(c.x + c.width, r.x + r.width);
    EXPECT_LE(c.y + c.height, r.y + r.height);
    EXPECT_GE(c.width, r.width - 4);
    EXPECT_GE(c.height, r.height - 4);
  }

  // Found by its name, not its place: a click there starts a run.
  ASSERT_TRUE(window.TypeInto("编辑框1", site.BookUrl()));
  const AccessibleControl& button = controls[Utf8Bytes(u8"按钮1")];
  Window::ClickOnScreen(button.screenX + button.width / 2, button.screenY + button.height / 2);
  EXPECT_TRUE(Eventually(
      [&] { return AccessibleControls(window.Pid())[Utf8Bytes(u8"按钮1")].name == Utf8Bytes(u8"停止下载"); }));
  window.Keys({"Escape"});
  EXPECT_EQ(window.WaitExit(kOneSecond), 0);
}

// ---- The options menu -------------------------------------------------------

struct MenuItem {
  bool checked = false;
  int x = 0, y = 0;
  bool sensitive = true;
};

// The options menu's items by their text, once it is open; empty when it did
// not open.
std::map<std::string, MenuItem> OpenMenuItems(Window& window) {
  std::map<std::string, MenuItem> items;
  Eventually([&] {
    JsonValue menu = window.Ask("menu");
    if (!menu["open"].Bool()) return false;
    for (const JsonValue& item : menu["items"].Items()) {
      items[item["text"].String()] = {item["checked"].Bool(), item["at"][0].Int(), item["at"][1].Int(),
                                      item["sensitive"].Bool()};
    }
    return true;
  });
  return items;
}

// A right-click on the background between the address row and the title label.
void RightClickBackground(Window& window) {
  auto [sx, sy] = window.Screen(200, 20);
  Xdo({"mousemove", std::to_string(sx), std::to_string(sy), "sleep", "0.05", "click", "3"});
}

std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const char kSkipItem[] = "跳过已下载的集（只下载缺少的）";
const char kOpenFolderItem[] = "完成后打开文件夹";
const char kJoinItem[] = "完成后合并为一本有声书（.m4b）";

TEST_F(WindowTest, OptionsMenuHoldsTheTableAndOpensFromTheBackgroundAndTheKeys) {
  Window window(temp_.path(), {"--settings-folder", (temp_.path() / "settings").string()});
  ASSERT_TRUE(window.Answers());
  RightClickBackground(window);
  std::map<std::string, MenuItem> items = OpenMenuItems(window);
  ASSERT_EQ(items.size(), 8u) << "a right-click on the background";
  for (const char* text : {kSkipItem, "失败时自动重试", kJoinItem, kOpenFolderItem}) {
    ASSERT_TRUE(items.count(U(text))) << text;
    EXPECT_FALSE(items[U(text)].checked) << text << ": every item starts off";
  }
  for (const char* command : {"关注此书（有新集时自动下载）", "关注的书…", "打开下载文件夹", "关于 Kestrin"})
    EXPECT_TRUE(items.count(U(command))) << command;
  SaveScreenshot(window, "options-menu-gtk.png", 433 + 200, 330);
  window.Keys({"Escape"});  // the menu closes, the window stays
  EXPECT_TRUE(Eventually([&] { return !window.Ask("menu")["open"].Bool(); }));
  EXPECT_TRUE(window.Answers());

  // Shift+F10 and the menu key, with the focus on the button; in an edit box
  // they are the box's own.
  const struct {
    const char* focus;
    const char* key;
    bool opens;
  } rows[] = {
      {"按钮1", "shift+F10", true},
      {"按钮1", "Menu", true},
      {"编辑框1", "shift+F10", false},
      {"编辑框3", "Menu", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.focus) + " " + row.key);
    if (std::string(row.focus) == "按钮1") {
      window.Click("编辑框2");
      window.Keys({"Tab"});  // onto the button without pressing it
      // Whatever Tab's order, the focus must end up off the boxes.
      for (int i = 0; i < 5 && window.Focus() != Utf8Bytes(u8"按钮1"); ++i) window.Keys({"Tab"});
      ASSERT_EQ(window.Focus(), Utf8Bytes(u8"按钮1"));
    } else {
      window.Click(row.focus);
    }
    window.Keys({row.key});
    if (row.opens) {
      EXPECT_EQ(OpenMenuItems(window).size(), 8u);
    } else {
      std::this_thread::sleep_for(milliseconds(300));
      EXPECT_FALSE(window.Ask("menu")["open"].Bool());
    }
    Xdo({"key", "Escape"});
    EXPECT_TRUE(Eventually([&] { return !window.Ask("menu")["open"].Bool(); }));
    EXPECT_EQ(window.TextOf("按钮1"), Utf8Bytes(u8"开始下载")) << "the keys did not press the button";
  }
  window.Keys({"Escape"});
  EXPECT_EQ(window.WaitExit(kOneSecond), 0);
}

TEST_F(WindowTest, SkipItemIsRememberedAndTheNextRunFetchesOnlyTheMissingEpisodes) {
  demo::DemoSite site(demo::BookSettings{});
  ASSERT_TRUE(site.Started());
  const fs::path settings = temp_.path() / "settings";
  const fs::path openLog = temp_.path() / "opened.log";
  std::vector<std::string> options = SiteOptions(site);
  options.insert(options.end(),
                 {"--settings-folder", settings.string(), "--open-log", openLog.string()});
  {
    Window window(temp_.path(), options);
    ASSERT_TRUE(window.Answers());
    RightClickBackground(window);
    std::map<std::string, MenuItem> items = OpenMenuItems(window);
    ASSERT_TRUE(items.count(U(kSkipItem)));
    Window::ClickOnScreen(items[U(kSkipItem)].x, items[U(kSkipItem)].y);
    EXPECT_TRUE(Eventually([&] {
      return FileText(settings / "kestrin.ini").find("skip_existing=1") != std::string::npos;
    })) << FileText(settings / "kestrin.ini");
    window.Keys({"Escape"});
    EXPECT_EQ(window.WaitExit(kOneSecond), 0);
  }
  EXPECT_EQ(FileText(settings / "kestrin.ini"), "[options]\nskip_existing=1\n");

  // Half a book already there.
  const fs::path book = temp_.path() / "Downloads" / Utf8Bytes(u8"演示有声书：星河夜话");
  fs::create_directories(book);
  std::ofstream(book / "1.m4a") << "episode one, kept";
  std::ofstream(book / "2.m4a") << "episode two, kept";

  Window window(temp_.path(), options);
  ASSERT_TRUE(window.Answers());
  window.Click("编辑框2");
  window.Keys({"Tab"});
  for (int i = 0; i < 5 && window.Focus() != Utf8Bytes(u8"按钮1"); ++i) window.Keys({"Tab"});
  window.Keys({"shift+F10"});
  std::map<std::string, MenuItem> items = OpenMenuItems(window);
  EXPECT_TRUE(items[U(kSkipItem)].checked) << "read again at the next start";
  EXPECT_FALSE(items[U(kOpenFolderItem)].checked);
  // And the folder opens when the book is done.
  Window::ClickOnScreen(items[U(kOpenFolderItem)].x, items[U(kOpenFolderItem)].y);
  EXPECT_TRUE(Eventually([&] {
    return FileText(settings / "kestrin.ini") == "[options]\nskip_existing=1\nopen_folder=1\n";
  })) << FileText(settings / "kestrin.ini");

  ASSERT_TRUE(StartRun(window, site.BookUrl()));
  Message dialog = WaitForMessage(window);
  ASSERT_TRUE(dialog.open);
  EXPECT_EQ(dialog.text, Utf8Bytes(u8"全部下载完成\n跳过已下载的 2 集"));
  EXPECT_EQ(site.RequestsFor("/audio/975/1.m4a"), 0);
  EXPECT_EQ(site.RequestsFor("/audio/975/2.m4a"), 0);
  EXPECT_EQ(site.RequestsFor("/audio/975/3.m4a"), 1);
  EXPECT_EQ(FileText(book / "1.m4a"), "episode one, kept");
  EXPECT_TRUE(HoldsEpisode(book / "3.m4a", 3, site.AudioSize(3)));
  EXPECT_FALSE(fs::exists(openLog)) << "the folder opens after the message, not before";
  EXPECT_FALSE(fs::exists(settings / "following.ini")) << "nothing followed, nothing written";
  EXPECT_FALSE(fs::exists(settings / "systemd-user")) << "nothing followed, no daily check";
  Window::ClickOnScreen(dialog.okX, dialog.okY);
  EXPECT_TRUE(Eventually([&] { return fs::exists(openLog); }));
  EXPECT_EQ(FileText(openLog), book.string() + "\n");
  window.Keys({"Escape"});
  EXPECT_EQ(window.WaitExit(kOneSecond), 0);
}

TEST_F(WindowTest, JoinItemMakesTheBookFileAfterTheRunAndSaysSo) {
  demo::BookSettings book;
  book.audioFiles = demo::SampleEpisodes();  // real AAC episodes: they join
  demo::DemoSite site(book);
  ASSERT_TRUE(site.Started());
  const fs::path settings = temp_.path() / "settings";
  std::vector<std::string> options = SiteOptions(site);
  options.insert(options.end(), {"--settings-folder", settings.string()});
  Window window(temp_.path(), options);
  ASSERT_TRUE(window.Answers());
  RightClickBackground(window);
  std::map<std::string, MenuItem> items = OpenMenuItems(window);
  ASSERT_TRUE(items.count(U(kJoinItem)));
  EXPECT_FALSE(items[U(kJoinItem)].checked);
  Window::ClickOnScreen(items[U(kJoinItem)].x, items[U(kJoinItem)].y);
  EXPECT_TRUE(Eventually([&] { return FileText(settings / "kestrin.ini") == "[options]\nm4b=1\n"; }))
      << FileText(settings / "kestrin.ini");
  RightClickBackground(window);
  EXPECT_TRUE(OpenMenuItems(window)[U(kJoinItem)].checked) << "the item shows its state";
  Xdo({"key", "Escape"});
  EXPECT_TRUE(Eventually([&] { return !window.Ask("menu")["open"].Bool(); }));

  ASSERT_TRUE(StartRun(window, site.BookUrl()));
  Message dialog = WaitForMessage(window);
  ASSERT_TRUE(dialog.open);
  EXPECT_EQ(dialog.text, Utf8Bytes(u8"全部下载完成\n已合并为 演示有声书：星河夜话.m4b"));
  EXPECT_EQ(window.TextOf("透明标签3"), Utf8Bytes(u8"下载成功  第3集")) << "the label is the last episode's again";
  const fs::path folder = temp_.path() / "Downloads" / Utf8Bytes(u8"演示有声书：星河夜话");
  const std::string bookFile = FileText(folder / Utf8Bytes(u8"演示有声书：星河夜话.m4b"));
  ASSERT_GT(bookFile.size(), 16u);
  EXPECT_EQ(bookFile.substr(4, 8), "ftypM4B ") << "an audiobook file";
  std::size_t episodes = 0;
  for (int n = 1; n <= 3; ++n) episodes += FileText(folder / (std::to_string(n) + ".m4a")).size();
  EXPECT_GT(bookFile.size(), episodes / 2) << "the audio of every episode is in it";
  EXPECT_FALSE(AnyPart(temp_.path() / "Downloads"));
  Window::ClickOnScreen(dialog.okX, dialog.okY);
  EXPECT_TRUE(Eventually([&] { return !window.Dialog().open; }));
  window.Keys({"Escape"});
  EXPECT_EQ(window.WaitExit(kOneSecond), 0);
}

TEST_F(WindowTest, CorruptSettingsStartWithEveryItemOffAndKeepTheFile) {
  const struct {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"binary garbage", std::string("\x89PNG\r\n\x1A\n\0\xFF\xFEskip_existing=1\n", 24)},
      {"a line of 10 MB", "[options]\nskip_existing=1\nx=" + std::string(10 << 20, 'x') + "\n"},
      {"an unknown key, and 'yes' is not on", "[options]\nfuture_item=1\nretry=yes\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder temp;
    const fs::path settings = temp.path() / "settings";
    fs::create_directories(settings);
    std::ofstream(settings / "kestrin.ini", std::ios::binary) << row.bytes;
    Window window(temp.path(), {"--settings-folder", settings.string()});
    ASSERT_TRUE(window.Answers()) << "the window opens";
    RightClickBackground(window);
    std::map<std::string, MenuItem> items = OpenMenuItems(window);
    ASSERT_EQ(items.size(), 8u);
    for (const auto& [text, item] : items) EXPECT_FALSE(item.checked) << text;
    Xdo({"key", "Escape"});
    window.Keys({"Escape"});
    EXPECT_EQ(window.WaitExit(kOneSecond), 0);
    EXPECT_EQ(FileText(settings / "kestrin.ini"), row.bytes) << "the file is kept as it was";
    EXPECT_FALSE(fs::exists(settings / "kestrin.ini.broken"));
  }
}


// ---- Following books --------------------------------------------------------

const char kFollowItem[] = "关注此书（有新集时自动下载）";
const char kFollowingItem[] = "关注的书…";
const char kCheckNow[] = "立即检查";
const char kUnfollow[] = "取消关注";
const char kOpenBookFolder[] = "打开文件夹";

// The list of followed books as the window shows it.
struct FollowingView {
  struct Row {
    std::string title, episodes, lastCheck, lastError;
    int x = 0, y = 0;
  };
  struct Button {
    bool sensitive = false;
    int x = 0, y = 0;
  };
  bool open = false;
  std::vector<Row> rows;
  int selected = -1;
  std::string problem;
  std::string schedule;  // the line on the daily check
  std::string time;      // the hour's field
  std::map<std::string, Button> buttons;  // by caption
};

FollowingView Following(Window& window) {
  const JsonValue got = window.Ask("following");
  FollowingView view;
  view.open = got["open"].Bool();
  for (const JsonValue& r : got["rows"].Items()) {
    view.rows.push_back({r["title"].String(), r["episodes"].String(), r["lastCheck"].String(),
                         r["lastError"].String(), r["at"][0].Int(), r["at"][1].Int()});
  }
  view.selected = view.open ? got["selected"].Int() : -1;
  view.problem = got["problem"].String();
  view.schedule = got["schedule"].String();
  view.time = got["time"].String();
  for (const JsonValue& b : got["buttons"].Items())
    view.buttons[b["text"].String()] = {b["sensitive"].Bool(), b["at"][0].Int(), b["at"][1].Int()};
  return view;
}

// The list once `ready` holds for it (or as it was after 10 s).
FollowingView FollowingOnce(Window& window, const std::function<bool(const FollowingView&)>& ready) {
  FollowingView view;
  Eventually([&] {
    view = Following(window);
    return view.open && ready(view);
  });
  return view;
}

// A real click on a button of the list, once it can be pressed.
void PressFollowing(Window& window, const char* caption) {
  FollowingView view = FollowingOnce(window, [&](const FollowingView& v) {
    return v.buttons.count(U(caption)) && v.buttons.at(U(caption)).sensitive;
  });
  ASSERT_TRUE(view.buttons[U(caption)].sensitive) << caption;
  Window::ClickOnScreen(view.buttons[U(caption)].x, view.buttons[U(caption)].y);
}

// Opens the options menu with a right-click and clicks the item for real.
void ChooseMenuItem(Window& window, const char* caption) {
  RightClickBackground(window);
  std::map<std::string, MenuItem> items = OpenMenuItems(window);
  ASSERT_TRUE(items.count(U(caption))) << caption;
  Window::ClickOnScreen(items[U(caption)].x, items[U(caption)].y);
  EXPECT_TRUE(Eventually([&] { return !window.Ask("menu")["open"].Bool(); }));
}

// 关注此书 with the book typed into 网址 and no pause; its closing message.
Message FollowFromTheMenu(Window& window, const std::string& bookUrl) {
  if (!window.TypeInto("编辑框1", bookUrl) || !window.TypeInto("编辑框2", "0")) return {};
  ChooseMenuItem(window, kFollowItem);
  return WaitForMessage(window);
}

// Whether the options menu shows 关注此书 checked (opened and closed again).
bool FollowItemChecked(Window& window) {
  RightClickBackground(window);
  std::map<std::string, MenuItem> items = OpenMenuItems(window);
  Xdo({"key", "Escape"});
  EXPECT_TRUE(Eventually([&] { return !window.Ask("menu")["open"].Bool(); }));
  return items.count(U(kFollowItem)) != 0 && items[U(kFollowItem)].checked;
}

// The screen's picture of a box: `width` x `height` from (`x`, `y`).
void SaveScreenArea(const std::string& name, int x, int y, int width, int height) {
  fs::create_directories(KESTRIN_SCREENSHOT_DIR);
  const std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" +
                           std::to_string(x) + "+" + std::to_string(y);
  pid_t pid = Spawn({"/usr/bin/import", "-window", "root", "-crop", crop, "+repage",
                     std::string(KESTRIN_SCREENSHOT_DIR) + "/" + name},
                    {{"DISPLAY", gX->Display()}});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitExit(pid, milliseconds(20000)), 0) << "screenshot " << name;
}

TEST_F(WindowTest, AboutIsTheToolkitsAboutDialogAtEachScale) {
  const struct {
    const char* dpiScale;
    int logo;  // the icon at the window's resolution
    const char* picture;
  } kScales[] = {
      {"1", 128, "about-gtk-scale-1.0.png"},
      {"1.5", 192, "about-gtk-scale-1.5.png"},
  };
  for (const auto& scale : kScales) {
    SCOPED_TRACE(std::string("GDK_DPI_SCALE=") + scale.dpiScale);
    Window window(temp_.path(), {"--settings-folder", (temp_.path() / "settings").string()}, false,
                  {{"GDK_DPI_SCALE", scale.dpiScale}});
    ASSERT_TRUE(window.Answers());
    ChooseMenuItem(window, "关于 Kestrin");
    ASSERT_TRUE(Eventually([&] { return window.Ask("about")["open"].Bool(); }));
    const JsonValue about = window.Ask("about");
    EXPECT_EQ(about["title"].String(), Utf8Bytes(u8"关于 Kestrin"));
    EXPECT_EQ(about["name"].String(), Utf8Bytes(u8"Kestrin 小说下载"));
    EXPECT_EQ(about["version"].String(), KESTRIN_VERSION);
    EXPECT_EQ(about["comments"].String(),
              Utf8Bytes(u8"下载有声书的每一集，每本书一个文件夹。\n"
                        u8"MIT 许可证发布：可自由使用、复制、修改和分发，不提供任何担保。"));
    EXPECT_TRUE(about["mit"].Bool());
    EXPECT_EQ(about["website"].String(), "https://kestrin.example.org/");
    EXPECT_EQ(about["logo"].Int(), scale.logo);
    std::this_thread::sleep_for(milliseconds(300));  // drawn before its picture
    const JsonValue shown = window.Ask("about");
    SaveScreenArea(scale.picture, shown["origin"][0].Int(), shown["origin"][1].Int(),
                   shown["width"].Int(), shown["height"].Int());
    Xdo({"key", "Escape"});
    EXPECT_TRUE(Eventually([&] { return !window.Ask("about")["open"].Bool(); }));
    EXPECT_TRUE(window.Answers()) << "Esc closes the box, not the window";
    window.Keys({"Escape"});
    EXPECT_EQ(window.WaitExit(kOneSecond), 0);
  }
}

class FollowingTest : public WindowTest {
 protected:
  // The daily check runs the kestrin-cli beside the window, as in a build
  // tree or an installed package; here one that would do nothing.
  void SetUp() override {
    WindowTest::SetUp();
    std::ofstream(temp_.path() / "kestrin-cli") << "#!/bin/sh\n";
    fs::permissions(temp_.path() / "kestrin-cli", fs::perms::owner_all);
  }
  std::vector<std::string> Options(const demo::DemoSite& site) {
    std::vector<std::string> options = SiteOptions(site);
    options.insert(options.end(), {"--settings-folder", Settings().string(), "--open-log",
                                   (temp_.path() / "opened.log").string()});
    return options;
  }
  fs::path Settings() const { return temp_.path() / "settings"; }
  fs::path Book() const { return temp_.path() / "Downloads" / Utf8Bytes(u8"演示有声书：星河夜话"); }
  // The daily check's link and timer in the test variant's own unit folder.
  fs::path TimerLink() const { return Settings() / "systemd-user" / "timers.target.wants" / "kestrin-update.timer"; }
  fs::path Timer() const { return Settings() / "systemd-user" / "kestrin-update.timer"; }
};

TEST_F(FollowingTest, ABookFollowedFromTheMenuIsListedAndCheckNowFetchesItsNewEpisodes) {
  demo::DemoSite site(demo::BookSettings{});
  ASSERT_TRUE(site.Started());
  Window window(temp_.path(), Options(site));
  ASSERT_TRUE(window.Answers());
  // The window's options as the book is followed: retries on, no pause.
  ChooseMenuItem(window, "失败时自动重试");
  ASSERT_TRUE(Eventually([&] { return FileText(Settings() / "kestrin.ini") == "[options]\nretry=1\n"; }));
  EXPECT_FALSE(fs::exists(Settings() / "following.ini")) << "nothing followed before the item";
  EXPECT_FALSE(FollowItemChecked(window)) << "the address in 网址 is not followed";

  Message followed = FollowFromTheMenu(window, site.BookUrl());
  ASSERT_TRUE(followed.open);
  EXPECT_EQ(followed.text, Utf8Bytes(u8"全部下载完成\n已关注：演示有声书：星河夜话（共 3 集）"));
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(HoldsEpisode(Book() / (std::to_string(n) + ".m4a"), n, site.AudioSize(n))) << n;
  const std::string list = FileText(Settings() / "following.ini");
  for (const std::string& line : {"address=" + site.BookUrl(), "folder=" + Book().string(),
                                  std::string("pause=0"), std::string("retry=1"), std::string("m4b=0")})
    EXPECT_NE(list.find(line + "\n"), std::string::npos) << line << " in\n" << list;
  Window::ClickOnScreen(followed.okX, followed.okY);
  EXPECT_TRUE(Eventually([&] { return !window.Dialog().open && !window.Running(); }));
  EXPECT_TRUE(FollowItemChecked(window)) << "关注此书 is checked while its book is followed";
  // The first book followed sets the daily check up.
  EXPECT_TRUE(fs::is_symlink(TimerLink())) << TimerLink();
  EXPECT_NE(FileText(Timer()).find("OnCalendar=*-*-* 08:00:00\n"), std::string::npos) << FileText(Timer());

  ChooseMenuItem(window, kFollowingItem);
  FollowingView view = FollowingOnce(window, [](const FollowingView& v) { return v.rows.size() == 1; });
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.time, "08:00");
  // The next check at the hour, or (a system without systemd, as the tests'
  // may be) why there is none.
  const auto schedulesAt = [](const FollowingView& v, const std::string& hour) {
    return v.schedule.rfind(Utf8Bytes(u8"自动检查不可用："), 0) == 0 ||
           (v.schedule.rfind(Utf8Bytes(u8"下次自动检查："), 0) == 0 &&
            v.schedule.find(Utf8Bytes(u8"（每天 ") + hour + "，") != std::string::npos);
  };
  EXPECT_TRUE(schedulesAt(view, "08:00")) << view.schedule;

  // The hour, typed in its field: kept, and the timer moved to it; a wrong
  // one is refused and the field shows the hour that holds.
  window.Ask("following-time 21:30");
  EXPECT_TRUE(Eventually([&] { return FileText(Timer()).find("OnCalendar=*-*-* 21:30:00\n") != std::string::npos; }))
      << FileText(Timer());
  view = FollowingOnce(window, [&](const FollowingView& v) { return schedulesAt(v, "21:30"); });
  EXPECT_TRUE(schedulesAt(view, "21:30")) << view.schedule;
  EXPECT_NE(FileText(Settings() / "kestrin.ini").find("[follow]\ntime=21:30\n"), std::string::npos)
      << FileText(Settings() / "kestrin.ini");
  window.Ask("following-time 8:00");
  view = FollowingOnce(window, [](const FollowingView& v) { return !v.problem.empty(); });
  EXPECT_EQ(view.problem.rfind(Utf8Bytes(u8"检查时间应为 HH:MM"), 0), 0u) << view.problem;
  EXPECT_EQ(view.time, "21:30");
  EXPECT_NE(FileText(Timer()).find("OnCalendar=*-*-* 21:30:00\n"), std::string::npos) << FileText(Timer());
  EXPECT_EQ(view.rows[0].title, Utf8Bytes(u8"演示有声书：星河夜话"));
  EXPECT_EQ(view.rows[0].episodes, Utf8Bytes(u8"已下载 3/3 集"));
  // The fetch that came with the follow was the book's first check.
  EXPECT_EQ(view.rows[0].lastCheck.size(), std::string("2026-12-13 08:00").size()) << view.rows[0].lastCheck;
  EXPECT_EQ(view.rows[0].lastError, "");

  // The book grows by two: 立即检查 fetches exactly them, in the window's run.
  site.Change([](demo::BookSettings* s) { s->episodes = 5; });
  PressFollowing(window, kCheckNow);
  Message checked = WaitForMessage(window);
  ASSERT_TRUE(checked.open);
  EXPECT_EQ(checked.text, Utf8Bytes(u8"演示有声书：星河夜话：新增 2 集（第 4–5 集）"));
  EXPECT_EQ(window.TextOf("透明标签2"), Utf8Bytes(u8"演示有声书：星河夜话  共5集"));
  EXPECT_EQ(window.TextOf("透明标签3"), Utf8Bytes(u8"演示有声书：星河夜话：新增 2 集（第 4–5 集）"));
  for (int n = 1; n <= 5; ++n) {
    EXPECT_EQ(site.RequestsFor("/audio/975/" + std::to_string(n) + ".m4a"), 1) << n;
    EXPECT_TRUE(HoldsEpisode(Book() / (std::to_string(n) + ".m4a"), n, site.AudioSize(n))) << n;
  }
  view = FollowingOnce(window, [](const FollowingView& v) {
    return v.rows.size() == 1 && v.rows[0].episodes == Utf8Bytes(u8"已下载 5/5 集");
  });
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].episodes, Utf8Bytes(u8"已下载 5/5 集"));
  EXPECT_EQ(view.rows[0].lastCheck.size(), std::string("2026-12-13 08:00").size()) << view.rows[0].lastCheck;
  EXPECT_EQ(view.rows[0].lastError, "");
  Window::ClickOnScreen(checked.okX, checked.okY);
  EXPECT_TRUE(Eventually([&] { return !window.Dialog().open && !window.Running(); }));

  // 打开文件夹 and 取消关注 act on the selected row; the files stay.
  Window::ClickOnScreen(view.rows[0].x, view.rows[0].y);
  ASSERT_EQ(FollowingOnce(window, [](const FollowingView& v) { return v.selected == 0; }).selected, 0);
  PressFollowing(window, kOpenBookFolder);
  EXPECT_TRUE(Eventually([&] { return FileText(temp_.path() / "opened.log") == Book().string() + "\n"; }))
      << FileText(temp_.path() / "opened.log");
  PressFollowing(window, kUnfollow);
  view = FollowingOnce(window, [](const FollowingView& v) { return v.rows.empty(); });
  EXPECT_TRUE(view.rows.empty());
  for (const char* button : {kCheckNow, kUnfollow, kOpenBookFolder})
    EXPECT_FALSE(view.buttons[U(button)].sensitive) << button << ": no row left";
  EXPECT_EQ(FileText(Settings() / "following.ini").find("address="), std::string::npos);
  EXPECT_TRUE(HoldsEpisode(Book() / "5.m4a", 5, site.AudioSize(5)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(TimerLink()))) << "the last unfollow takes the daily check away";
  EXPECT_TRUE(view.schedule.empty()) << view.schedule;

  // Esc closes the list, not the window.
  Xdo({"key", "Escape"});
  EXPECT_TRUE(Eventually([&] { return !Following(window).open; }));
  EXPECT_TRUE(window.Answers());
  window.Keys({"Escape"});
  EXPECT_EQ(window.WaitExit(kOneSecond), 0);
}

TEST_F(FollowingTest, CheckNowStopsAtTheButtonAtTheListsEscAndAtTheWindowsEsc) {
  demo::DemoSite site(demo::BookSettings{});
  ASSERT_TRUE(site.Started());
  Window window(temp_.path(), Options(site));
  Message followed = FollowFromTheMenu(window, site.BookUrl());
  ASSERT_TRUE(followed.open);
  Window::ClickOnScreen(followed.okX, followed.okY);
  EXPECT_TRUE(Eventually([&] { return !window.Dialog().open && !window.Running(); }));
  // A fourth episode, big and slow: a check is caught in its download.
  site.Change([](demo::BookSettings* s) {
    s->episodes = 4;
    s->sizes[4] = 4 * 1024 * 1024;
    s->faults[4] = demo::EpisodeFault::kAudioSlow;
  });
  ChooseMenuItem(window, kFollowingItem);
  const fs::path downloads = temp_.path() / "Downloads";

  PressFollowing(window, kCheckNow);
  ASSERT_TRUE(DownloadUnderWay(window, downloads));
  EXPECT_EQ(window.TextOf("按钮1"), Utf8Bytes(u8"停止下载"));
  EXPECT_EQ(window.TextOf("透明标签3"), Utf8Bytes(u8"正在下载 第4集"));
  EXPECT_FALSE(Following(window).buttons[U(kCheckNow)].sensitive) << "one run at a time";
  RightClickBackground(window);
  std::map<std::string, MenuItem> items = OpenMenuItems(window);
  ASSERT_TRUE(items.count(U(kFollowItem)));
  EXPECT_FALSE(items[U(kFollowItem)].sensitive) << "关注此书 starts a run: not during one";
  EXPECT_TRUE(items[U(kFollowingItem)].sensitive);
  Xdo({"key", "Escape"});
  EXPECT_TRUE(Eventually([&] { return !window.Ask("menu")["open"].Bool(); }));
  // 按钮1 stays in sight beside the list.
  window.Click("按钮1");
  EXPECT_EQ(window.TextOf("按钮1"), Utf8Bytes(u8"开始下载"));
  EXPECT_TRUE(Eventually([&] { return !window.Running(); }, milliseconds(600 * KESTRIN_TIME_SCALE)));
  const std::string shown = window.AskLine("layout");
  const std::size_t requests = site.Server().Requests().size();
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_FALSE(window.Dialog().open) << "a stopped check says nothing";
  EXPECT_EQ(window.AskLine("layout"), shown) << "no control changed after the stop";
  EXPECT_EQ(site.Server().Requests().size(), requests) << "nothing more was fetched";
  EXPECT_TRUE(FollowingOnce(window, [](const FollowingView& v) {
                return v.buttons.at(U(kCheckNow)).sensitive;
              }).buttons[U(kCheckNow)].sensitive)
      << "立即检查 again once the run is over";

  // Esc in the list stops the check the list started; the list stays, and
  // a second Esc closes it.
  PressFollowing(window, kCheckNow);
  ASSERT_TRUE(Eventually([&] { return window.Running() && window.ProgressBar().first; }));
  Xdo({"key", "Escape"});  // the list has the focus after its button's click
  EXPECT_TRUE(
      Eventually([&] { return !window.Running(); }, milliseconds(600 * KESTRIN_TIME_SCALE)));
  EXPECT_TRUE(Following(window).open) << "the list stays";
  Xdo({"key", "Escape"});
  EXPECT_TRUE(Eventually([&] { return !Following(window).open; }));
  ChooseMenuItem(window, kFollowingItem);

  PressFollowing(window, kCheckNow);
  ASSERT_TRUE(Eventually([&] { return window.ProgressBar().first; }));
  const auto start = Clock::now();
  window.Keys({"Escape"});
  EXPECT_EQ(window.WaitExit(kOneSecond), 0);
  EXPECT_LT(Clock::now() - start, kOneSecond);
}

TEST_F(FollowingTest, ACheckBehindAnotherWindowSendsOneNoticePerBookWithNewEpisodes) {
  demo::DemoSite site(demo::BookSettings{});
  ASSERT_TRUE(site.Started());
  const fs::path notices = temp_.path() / "notices.log";
  std::vector<std::string> options = Options(site);
  options.insert(options.end(), {"--notice-log", notices.string()});
  Window window(temp_.path(), options);
  fs::create_directories(temp_.path() / "other");
  Window other(temp_.path() / "other");
  ASSERT_TRUE(window.Answers());
  ASSERT_TRUE(other.Answers());
  // Both open centred without a window manager: the other one to a corner.
  Xdo({"windowmove", std::to_string(other.Xid()), std::to_string(kScreenWidth - 40),
       std::to_string(kScreenHeight - 40)});
  Message followed = FollowFromTheMenu(window, site.BookUrl());
  ASSERT_TRUE(followed.open);
  Window::ClickOnScreen(followed.okX, followed.okY);
  EXPECT_TRUE(Eventually([&] { return !window.Dialog().open && !window.Running(); }));
  ChooseMenuItem(window, kFollowingItem);
  ASSERT_TRUE(FollowingOnce(window, [](const FollowingView& v) { return v.rows.size() == 1; }).open);

  // Elsewhere: one notice for the book that grew, none for a check that
  // finds nothing new.
  const struct {
    int episodes;
    bool inFront;
    std::string notices;
  } checks[] = {
      {5, false, Utf8Bytes(u8"演示有声书：星河夜话：新增 2 集（第 4–5 集）\n")},
      {5, false, Utf8Bytes(u8"演示有声书：星河夜话：新增 2 集（第 4–5 集）\n")},
      {6, true, Utf8Bytes(u8"演示有声书：星河夜话：新增 2 集（第 4–5 集）\n")},
  };
  for (const auto& check : checks) {
    site.Change([&](demo::BookSettings* s) { s->episodes = check.episodes; });
    Xdo({"windowfocus", "--sync", std::to_string(check.inFront ? window.Xid() : other.Xid())});
    PressFollowing(window, kCheckNow);
    Message done = WaitForMessage(window);
    ASSERT_TRUE(done.open) << check.episodes;
    EXPECT_EQ(FileText(notices), check.notices) << check.episodes << (check.inFront ? " in front" : " behind");
    Window::ClickOnScreen(done.okX, done.okY);
    EXPECT_TRUE(Eventually([&] { return !window.Dialog().open && !window.Running(); }));
  }
  EXPECT_TRUE(HoldsEpisode(Book() / "6.m4a", 6, site.AudioSize(6)));
  window.Keys({"Escape"});
  EXPECT_EQ(window.WaitExit(kOneSecond), 0);
}

TEST_F(FollowingTest, AWindowStartPutsBackADailyCheckRemovedByHand) {
  fs::create_directories(Settings());
  {
    std::ofstream list(Settings() / "following.ini", std::ios::binary);
    list << "[book1]\naddress=http://127.0.0.1:9/book/1.html\nfolder=" << Book().string() << "\n";
  }
  Window window(temp_.path(), {"--settings-folder", Settings().string()});
  ASSERT_TRUE(window.Answers());
  EXPECT_TRUE(fs::is_symlink(TimerLink())) << "a book is followed: the timer is enabled at the start";
  EXPECT_NE(FileText(Timer()).find("OnCalendar=*-*-* 08:00:00\n"), std::string::npos) << FileText(Timer());
  window.Keys({"Escape"});
  EXPECT_EQ(window.WaitExit(kOneSecond), 0);
}

TEST_F(FollowingTest, ARunIntoABusyBookFolderSaysSoAndFetchesNothing) {
  demo::DemoSite site(demo::BookSettings{});
  ASSERT_TRUE(site.Started());
  fs::create_directories(Book());
  Text folder;
  ASSERT_TRUE(Utf8ToText(Book().string(), &folder));
  // Another Kestrin writes the book.
  std::unique_ptr<FolderLock> other = FolderLock::TryTake(folder);
  ASSERT_TRUE(other);
  Window window(temp_.path(), Options(site));
  const struct {
    const char* what;
    bool follow;  // 关注此书 rather than 开始下载
  } rows[] = {{"开始下载", false}, {"关注此书", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.follow) {
      ChooseMenuItem(window, kFollowItem);
    } else {
      ASSERT_TRUE(StartRun(window, site.BookUrl()));
    }
    EXPECT_TRUE(Eventually([&] { return window.TextOf("透明标签3") == Utf8Bytes(u8"正在由另一个 Kestrin 下载"); }));
    EXPECT_TRUE(Eventually([&] { return !window.Running(); }));
    EXPECT_FALSE(window.Dialog().open) << "the label says it all";
    window.AskLine("click");  // the caption back to start
  }
  EXPECT_EQ(site.RequestsFor("/book/975/1.html"), 0) << "no request past the book page";
  EXPECT_EQ(site.RequestsFor("/audio/975/1.m4a"), 0);
  // Followed all the same, as kestrin-cli --follow does: the next check fetches it.
  EXPECT_NE(FileText(Settings() / "following.ini").find("address=" + site.BookUrl() + "\n"),
            std::string::npos);
  window.Keys({"Escape"});
  EXPECT_EQ(window.WaitExit(kOneSecond), 0);
}

// 关注此书 on a book followed elsewhere (kestrin-cli into a folder of its
// own) goes on in that folder, not a second copy in Downloads; and a book
// file that cannot be made fails the follow's first check, as kestrin-cli
// counts it.
TEST_F(FollowingTest, FollowingABookFollowedElsewhereFillsItsOwnFolder) {
  demo::DemoSite site(demo::BookSettings{});  // generated bytes, no MP4 file: the join is refused
  ASSERT_TRUE(site.Started());
  const fs::path elsewhere = temp_.path() / "elsewhere" / "book";
  fs::create_directories(elsewhere);
  FollowedBook book;
  ASSERT_TRUE(Utf8ToText(site.BookUrl(), &book.address));
  ASSERT_TRUE(Utf8ToText(elsewhere.string(), &book.folder));
  book.title = "演示有声书：星河夜话";
  Text settings, problem;
  ASSERT_TRUE(Utf8ToText(Settings().string(), &settings));
  const SettingsLocation following{settings, "following.ini"};
  ASSERT_TRUE(ChangeList(
      following,
      [&](FollowList* list) {
        list->books.push_back(book);
        return true;
      },
      &problem))
      << U(problem);

  Window window(temp_.path(), Options(site));
  ASSERT_TRUE(window.Answers());
  ChooseMenuItem(window, kJoinItem);
  ASSERT_TRUE(
      Eventually([&] { return FileText(Settings() / "kestrin.ini") == "[options]\nm4b=1\n"; }));
  Message followed = FollowFromTheMenu(window, site.BookUrl());
  ASSERT_TRUE(followed.open);
  EXPECT_NE(followed.text.find(Utf8Bytes(u8"已关注：演示有声书：星河夜话（共 3 集）")),
            std::string::npos)
      << followed.text;
  EXPECT_NE(followed.text.find(Utf8Bytes(u8"无法生成有声书文件：")), std::string::npos)
      << followed.text;
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(HoldsEpisode(elsewhere / (std::to_string(n) + ".m4a"), n, site.AudioSize(n))) << n;
  EXPECT_FALSE(fs::exists(Book())) << "fetched a second time into Downloads";

  Window::ClickOnScreen(followed.okX, followed.okY);
  EXPECT_TRUE(Eventually([&] { return !window.Dialog().open && !window.Running(); }));
  // Recorded once the run is over (after its message).
  FollowList list;
  ASSERT_TRUE(LoadFollowList(following, &list, &problem));
  ASSERT_EQ(list.books.size(), 1u);
  EXPECT_EQ(list.books[0].folder, book.folder);
  EXPECT_TRUE(list.books[0].m4b);
  EXPECT_GT(list.books[0].lastCheck, 0);
  EXPECT_EQ(list.books[0].lastSuccess, 0) << "a refused book file is no success";
  EXPECT_GT(list.books[0].failingSince, 0);
  EXPECT_EQ(U(list.books[0].lastError).rfind(Utf8Bytes(u8"无法生成有声书文件："), 0), 0u)
      << U(list.books[0].lastError);
  window.Keys({"Escape"});
  EXPECT_EQ(window.WaitExit(kOneSecond), 0);
}

// The list at the screen's text resolution, as the window: its size and
// columns grow with the font; pictures of it for the documentation.
TEST_F(FollowingTest, TheListIsLaidOutAtTheScreensResolution) {
  // Two books as a list shows them after some checks: one up to date, one
  // whose checks fail (its last success shows beside the error).
  FollowList list;
  const std::int64_t lastCheck = 1796000000;  // 2026-11-29
  for (int i = 0; i < 2; ++i) {
    FollowedBook book;
    book.address = ConcatText("http://127.0.0.1:8975/book/", ToText(975 + i), ".html");
    const fs::path folder = temp_.path() / "Downloads" / ("book" + std::to_string(i));
    fs::create_directories(folder);
    for (int n = 1; n <= 2; ++n) std::ofstream(folder / (std::to_string(n) + ".m4a")) << "episode";
    ASSERT_TRUE(Utf8ToText(folder.string(), &book.folder));
    book.title = i == 0 ? "演示有声书：星河夜话" : "长夜将尽";
    book.episodeCount = i == 0 ? 2 : 48;
    book.lastCheck = lastCheck;
    book.lastSuccess = lastCheck - (i == 0 ? 0 : 3 * 86400);
    if (i == 1) book.lastError = "无法读取书籍页面";
    list.books.push_back(book);
  }
  Text settings, problem;
  ASSERT_TRUE(Utf8ToText(Settings().string(), &settings));
  ASSERT_TRUE(ChangeList(
      {settings, "following.ini"},
      [&](FollowList* stored) {
        *stored = list;
        return true;
      },
      &problem))
      << U(problem);

  const struct {
    const char* dpiScale;
    int width, height;  // the list's client area: the design's 640 x 300, scaled
    const char* picture;
  } kScales[] = {
      {"1", 640, 300, "following-scale-1.0.png"},
      {"1.5", 960, 450, "following-scale-1.5.png"},
  };
  for (const auto& scale : kScales) {
    SCOPED_TRACE(std::string("GDK_DPI_SCALE=") + scale.dpiScale);
    Window window(temp_.path(), {"--settings-folder", Settings().string()}, false,
                  {{"GDK_DPI_SCALE", scale.dpiScale}});
    ASSERT_TRUE(window.Answers());
    ChooseMenuItem(window, kFollowingItem);
    FollowingView view = FollowingOnce(window, [](const FollowingView& v) { return v.rows.size() == 2; });
    ASSERT_EQ(view.rows.size(), 2u);
    EXPECT_EQ(view.rows[0].episodes, Utf8Bytes(u8"已下载 2/2 集"));
    EXPECT_EQ(view.rows[1].title, Utf8Bytes(u8"长夜将尽"));
    EXPECT_EQ(view.rows[1].episodes, Utf8Bytes(u8"已下载 2/48 集"));
    EXPECT_EQ(view.rows[1].lastError.rfind(Utf8Bytes(u8"无法读取书籍页面（上次成功 2026-11-"), 0), 0u)
        << view.rows[1].lastError;
    const JsonValue shown = window.Ask("following");
    EXPECT_EQ((std::vector<int>{shown["width"].Int(), shown["height"].Int()}),
              (std::vector<int>{scale.width, scale.height}));
    // Every button whole inside the list's window, on one row.
    const int top = shown["origin"][1].Int();
    for (const auto& [caption, button] : view.buttons) {
      EXPECT_LT(button.y, top + scale.height) << caption;
      EXPECT_EQ(button.y, view.buttons.begin()->second.y) << caption;
    }
    fs::create_directories(KESTRIN_SCREENSHOT_DIR);
    const std::string crop = std::to_string(scale.width) + "x" + std::to_string(scale.height) + "+" +
                             std::to_string(shown["origin"][0].Int()) + "+" + std::to_string(top);
    pid_t pid = Spawn({"/usr/bin/import", "-window", "root", "-crop", crop, "+repage",
                       std::string(KESTRIN_SCREENSHOT_DIR) + "/" + scale.picture},
                      {{"DISPLAY", gX->Display()}});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid, milliseconds(20000)), 0) << "screenshot";
  }
}


// 手机收听… on the selected book: its feed address, and the QR code drawn at
// the window's resolution, read back from the screen by zbarimg.
TEST_F(FollowingTest, PhoneFeedShowsTheBooksAddressAsACodeThatZbarimgReads) {
  if (!fs::exists("/usr/bin/zbarimg")) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  fs::create_directories(Settings());
  std::ofstream(Settings() / "kestrin.ini") << "[feed]\nlisten=127.0.0.1:9075\n";
  FollowList list;
  FollowedBook book;
  book.address = "http://127.0.0.1:8975/book/975.html";
  book.title = "演示有声书：星河夜话";
  const fs::path folder = temp_.path() / "Downloads" / "book";
  fs::create_directories(folder);
  ASSERT_TRUE(Utf8ToText(folder.string(), &book.folder));
  list.books.push_back(book);
  Text settings, problem;
  ASSERT_TRUE(Utf8ToText(Settings().string(), &settings));
  ASSERT_TRUE(ChangeList(
      {settings, "following.ini"},
      [&](FollowList* stored) {
        *stored = list;
        return true;
      },
      &problem))
      << U(problem);
  const struct {
    const char* dpiScale;
    int module;  // pixels a module at the window's resolution
    const char* picture;
  } kScales[] = {
      {"1", 4, "phone-gtk-scale-1.0.png"},
      {"1.5", 6, "phone-gtk-scale-1.5.png"},
  };
  for (const auto& scale : kScales) {
    SCOPED_TRACE(std::string("GDK_DPI_SCALE=") + scale.dpiScale);
    Window window(temp_.path(), {"--settings-folder", Settings().string()}, false,
                  {{"GDK_DPI_SCALE", scale.dpiScale}});
    ASSERT_TRUE(window.Answers());
    ChooseMenuItem(window, kFollowingItem);
    FollowingView view = FollowingOnce(window, [](const FollowingView& v) { return v.rows.size() == 1; });
    ASSERT_EQ(view.rows.size(), 1u);
    Window::ClickOnScreen(view.rows[0].x, view.rows[0].y);
    ASSERT_TRUE(Eventually([&] { return window.Ask("phone-click")["clicked"].Bool(); }));
    ASSERT_TRUE(Eventually([&] {
      const JsonValue phone = window.Ask("phone");
      return phone["open"].Bool() && phone["code"][2].Int() > 0;
    }));
    std::this_thread::sleep_for(milliseconds(300));  // drawn before its picture
    const JsonValue phone = window.Ask("phone");
    EXPECT_TRUE(phone["on"].Bool()) << phone["problem"].String();
    const std::string address = phone["address"].String();
    EXPECT_EQ(address.rfind("http://127.0.0.1:9075/", 0), 0u) << address;
    EXPECT_NE(address.find("/feed.xml"), std::string::npos) << address;
    // The side is whole modules: the code and its quiet zone.
    EXPECT_EQ(phone["code"][2].Int() % scale.module, 0) << phone["code"][2].Int();
    const std::string code = std::string("code-") + scale.picture;
    SaveScreenArea(code, phone["code"][0].Int(), phone["code"][1].Int(), phone["code"][2].Int(),
                   phone["code"][3].Int());
    FILE* pipe = popen(("zbarimg --raw -q '" + std::string(KESTRIN_SCREENSHOT_DIR) + "/" + code +
                        "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string read;
    char buffer[1024];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) read.append(buffer, n);
    pclose(pipe);
    if (!read.empty() && read.back() == '\n') read.pop_back();
    EXPECT_EQ(read, address) << "zbarimg on the screen's picture of the code";
    SaveScreenArea(scale.picture, phone["origin"][0].Int(), phone["origin"][1].Int(),
                   phone["width"].Int(), phone["height"].Int());
    Xdo({"key", "Escape"});
    EXPECT_TRUE(Eventually([&] { return !window.Ask("phone")["open"].Bool(); }));
  }
}

}  // namespace
}  // namespace kestrin

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  kestrin::XServer x;
  if (!x.Start()) {
    std::fprintf(stderr, "no X server could be started\n");
    return 1;
  }
  kestrin::gX = &x;
  int result = RUN_ALL_TESTS();
  x.Stop();
  return result;
}
