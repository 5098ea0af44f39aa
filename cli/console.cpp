/*
 * Keeps one redrawn progress line on stderr apart from ordinary lines on stdout and stderr, with
 * every public call taking the same mutex. Each print first erases the progress line: a carriage
 * return, spaces over its widest drawn width, then another carriage return. The next Progress call
 * then draws on a clean line. Progress limits redraws to ten a second, smooths the transfer rate,
 * and starts a new file whenever the received count falls. Two helpers format byte counts and
 * remaining time.
 */
#include "cli/console.h"

#include <chrono>
#include <cstdio>

namespace kestrin::cli {
namespace {

// Monotonic seconds; only differences between two calls are used, never the absolute value.
double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Binary units picked by size; for example, 3145728 bytes gives "3.0 MiB" and 500 bytes gives "0
// KiB", since anything under 1 MiB is shown in whole KiB.
std::string Size(double bytes) {
  char buffer[32];
  if (bytes >= 1024.0 * 1024 * 1024) {
    std::snprintf(buffer, sizeof buffer, "%.2f GiB", bytes / (1024.0 * 1024 * 1024));
  } else if (bytes >= 1024.0 * 1024) {
    std::snprintf(buffer, sizeof buffer, "%.1f MiB", bytes / (1024.0 * 1024));
  } else {
    std::snprintf(buffer, sizeof buffer, "%.0f KiB", bytes / 1024.0);
  }
  return buffer;
}

// Rounds to the nearest second; for example, 3725.4 gives 3725, shown as "1:02:05", and 125 gives
// "2:05" without an hour field.
std::string Duration(double seconds) {
  char buffer[32];
  long long s = static_cast<long long>(seconds + 0.5);
  if (s >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", s / 60, s % 60);
  }
  return buffer;
}

}  // namespace

// The caller must hold mutex_. drawn_ is the widest line drawn since the last clear, so this many
// spaces covers whatever is still on screen.
void Console::ClearLocked() {
  if (drawn_ == 0) return;
  std::string blank(1, '\r');  // built piece by piece: see the -Wrestrict note below
  blank.append(drawn_, ' ').append(1, '\r');
  WriteText(stderr, blank);
  drawn_ = 0;
}

void Console::PrintLine(const std::string& utf8) {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
  WriteText(stdout, utf8 + "\n");
}

void Console::PrintError(const std::string& utf8) {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
  WriteText(stderr, utf8 + "\n");
}

void Console::ClearProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
}

// Returns before taking the lock when the bar is off, so calls cost nothing then.
void Console::Progress(std::int64_t received, std::int64_t total) {
  if (!progressBar_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  double now = Now();
  // lastReceived_ starts at -1, so the very first call also resets the timing state.
  if (received < lastReceived_ || lastReceived_ < 0) {  // a new file
    startSeconds_ = now;
    lastDraw_ = -1;
    rate_ = 0;
    rateTime_ = now;
    rateBytes_ = received;
  }
  lastReceived_ = received;
  bool finished = total > 0 && received >= total;
  // A finished transfer always draws, so the full bar is shown even inside the 0.1 s window.
  if (!finished && lastDraw_ >= 0 && now - lastDraw_ < 0.1) return;  // ten times a second is enough
  lastDraw_ = now;

  // The rate is measured over at least 0.25 s and smoothed as 0.7 old plus 0.3 new; for example, 1
  // MiB/s old and 2 MiB/s instant give 1.3 MiB/s.
  if (now - rateTime_ >= 0.25) {
    double instant = static_cast<double>(received - rateBytes_) / (now - rateTime_);
    rate_ = rate_ == 0 ? instant : rate_ * 0.7 + instant * 0.3;
    rateTime_ = now;
    rateBytes_ = received;
  }
  double rate = rate_;
  // Until the first window closes, the average since the file started stands in for the rate.
  if (rate == 0 && now > startSeconds_)
    rate = static_cast<double>(received) / (now - startSeconds_);

  std::string line;
  if (total > 0) {
    constexpr int kWidth = 24;
    // For example, 3 of 4 MiB gives 0.75 × 24 = 18 '#' and 6 '-'; the clamp covers received beyond
    // total.
    int filled =
        static_cast<int>(static_cast<double>(received) / static_cast<double>(total) * kWidth);
    if (filled > kWidth) filled = kWidth;
    // Appended piece by piece ("[" + std::string&& trips a false -Wrestrict in GCC 12).
    line.assign(1, '[');
    line.append(filled, '#').append(kWidth - filled, '-').append("] ");
    line += Size(static_cast<double>(received)) + " / " + Size(static_cast<double>(total));
  } else {
    line = Size(static_cast<double>(received));
  }
  line += "  ";
  line += Size(rate) + "/s";
  // Time left appears only with a known total, a nonzero rate and bytes still to come.
  if (total > 0 && rate > 0 && received < total) {
    line += "  " + Duration(static_cast<double>(total - received) / rate) + " left";
  }
  std::size_t width = line.size();
  // A shorter line is padded so it fully covers a longer one drawn before.
  if (width < drawn_) line += std::string(drawn_ - width, ' ');
  line.insert(0, 1, '\r');
  WriteText(stderr, line);
  // drawn_ only grows until ClearLocked resets it, so padding always reaches the widest line drawn
  // so far.
  drawn_ = width > drawn_ ? width : drawn_;
}

}  // namespace kestrin::cli
