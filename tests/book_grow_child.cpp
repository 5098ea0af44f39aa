// A test program (never shipped): writes a book file as kestrin-cli does and
// kills itself, as kill -9 would, before step KILL_AT of growing it in place.
//   book_grow_child OUTPUT.m4b KILL_AT [--trim INTRO_MS OUTRO_MS] EPISODE...
// KILL_AT 0: never; the program then prints the steps it took ("steps N grown").
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include "media/book_file.h"

namespace {

void KillSelf() {
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), 9);
#else
  kill(getpid(), SIGKILL);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: book_grow_child OUTPUT.m4b KILL_AT EPISODE...\n");
    return 2;
  }
  const int killAt = std::atoi(argv[2]);
  kestrin::BookFileRequest request;
  request.outputPath = argv[1];
  request.title = "grow";
  int first = 3;
  if (argc > 6 && std::string(argv[3]) == "--trim") {
    request.trim = {static_cast<std::uint32_t>(std::atoi(argv[4])), static_cast<std::uint32_t>(std::atoi(argv[5]))};
    first = 6;
  }
  for (int i = first; i < argc; ++i) request.episodes.push_back(argv[i]);
  int steps = 0;
  request.beforeEachEdit = [&](int step) {
    steps = step;
    if (step == killAt) KillSelf();
  };
  const kestrin::BookFileResult result = kestrin::WriteBookFile(request);
  if (!result.written) {
    std::fprintf(stderr, "book_grow_child: %s\n", result.error.c_str());
    return 1;
  }
  std::printf("steps %d %s\n", steps, result.grown ? "grown" : "whole");
  return 0;
}
