// A program run as a child process by a test, as a user runs it from a
// shell: arguments, extra environment, standard output and error into files,
// and the two ways a user stops it (POSIX fork/exec; Windows CreateProcessW).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrin::testsupport {

enum class StopKind {
  kInterrupt,  // Ctrl-C: SIGINT; on Windows the console's Ctrl-C event
  kTerminate,  // SIGTERM; Windows has none (Send gives false)
  kKill,       // no chance to clean up: SIGKILL; TerminateProcess on Windows
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // a child still running is killed and waited for
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` with `args` (UTF-8) and this process's environment plus
  // `environment` ("NAME=value" each); its standard input is empty and its
  // output and error go to the two files, which are created or emptied.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& environment, const std::string& outPath,
             const std::string& errPath);
  // The exit status, or 128 + n after signal n; -1 when nothing runs.
  int Wait();
  bool Send(StopKind kind);

 private:
  std::intptr_t process_ = -1;  // pid, or the process handle
  std::uint32_t id_ = 0;
};

}  // namespace kestrin::testsupport
