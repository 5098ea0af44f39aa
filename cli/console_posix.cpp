#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "cli/console.h"

namespace kestrin::cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void PrepareConsole() {}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void WriteText(std::FILE* stream, const std::string& utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

void InstallStopHandler(std::function<void()> onStop) {
  // Blocked in every thread (the ones started later inherit the mask) and
  // taken by one thread with sigwait: the stop runs as ordinary code, not in
  // a signal handler.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, onStop = std::move(onStop)] {
    int signal = 0;
    bool first = true;
    while (sigwait(&set, &signal) == 0) {
      if (!first) _exit(130);  // asked twice: do not wait any longer
      first = false;
      onStop();
    }
  }).detach();
}

}  // namespace kestrin::cli
