// kestrin-cli's terminal: UTF-8 lines, a progress bar on a terminal, and
// Ctrl-C / SIGTERM turned into a stop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kestrin::cli {

// The arguments after the program name, in UTF-8.
std::vector<std::string> Utf8Arguments(int argc, char** argv);
// Sets the console up for UTF-8 output where that is needed.
void PrepareConsole();
// Whether the standard error stream is a terminal.
bool StderrIsTerminal();
// Writes UTF-8 text to stdout or stderr and flushes it: on a Windows console
// through the console's wide-character call (the C runtime's byte path
// garbles it there), elsewhere as the bytes themselves.
void WriteText(std::FILE* stream, const std::string& utf8);
// Calls `onStop` (on some other thread) at Ctrl-C or SIGTERM; a second one
// ends the process at once with status 130.
void InstallStopHandler(std::function<void()> onStop);

// Lines on stdout and one progress line on stderr, kept apart.
class Console {
 public:
  explicit Console(bool progressBar) : progressBar_(progressBar) {}

  void PrintLine(const std::string& utf8);
  void PrintError(const std::string& utf8);
  // Progress of the current file; a fall in `received` starts a new file.
  void Progress(std::int64_t received, std::int64_t total);
  void ClearProgress();

 private:
  void ClearLocked();
  std::mutex mutex_;
  const bool progressBar_;
  std::size_t drawn_ = 0;
  std::int64_t lastReceived_ = -1;
  double startSeconds_ = 0;
  double lastDraw_ = -1;
  double rate_ = 0;  // bytes per second, smoothed
  double rateTime_ = 0;
  std::int64_t rateBytes_ = 0;
};

}  // namespace kestrin::cli
