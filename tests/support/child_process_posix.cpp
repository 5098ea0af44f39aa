/*
 * Runs the child through posix_spawn. Start copies the program, arguments and environment into
 * owned strings, then builds the null-ended argv and envp arrays that point into them. Standard
 * input opens on /dev/null, and output and error open on the two files in the child. process_
 * holds the pid, or -1 when nothing runs. Wait reaps the child and sets process_ back to -1, and
 * the destructor kills and reaps any child still running.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/child_process.h"

extern char** environ;

namespace kestrin::testsupport {

ChildProcess::~ChildProcess() {
  if (process_ < 0) return;
  kill(static_cast<pid_t>(process_), SIGKILL);
  Wait();
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment, const std::string& outPath,
                         const std::string& errPath) {
  std::vector<std::string> argStore = {program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) envStore.push_back(*e);
  envStore.insert(envStore.end(), environment.begin(), environment.end());
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so program must be a path to the executable.
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  process_ = pid;
  id_ = static_cast<std::uint32_t>(pid);
  return true;
}

int ChildProcess::Wait() {
  if (process_ < 0) return -1;
  int status = 0;
  pid_t pid = static_cast<pid_t>(process_);
  // Cleared before waiting, so a second Wait returns -1 and the destructor does nothing.
  process_ = -1;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by SIGKILL, signal 9, gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool ChildProcess::Send(StopKind kind) {
  if (process_ < 0) return false;
  const int signal = kind == StopKind::kInterrupt ? SIGINT
                     : kind == StopKind::kTerminate ? SIGTERM
                                                    : SIGKILL;
  return kill(static_cast<pid_t>(process_), signal) == 0;
}

}  // namespace kestrin::testsupport
