// Joins a folder's 1.m4a … N.m4a into one book file, for bench/m4b_join.sh;
// a book file this program made of the first episodes grows in place.
//   m4b_join FOLDER OUTPUT.m4b [INTRO_SECONDS OUTRO_SECONDS]
// With the seconds, every episode's intro and outro are left out.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/files.h"
#include "media/book_file.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: m4b_join FOLDER OUTPUT.m4b [INTRO_SECONDS OUTRO_SECONDS]\n");
    return 2;
  }
  kestrin::BookFileRequest request;
  for (int n = 1;; ++n) {
    const kestrin::Text episode = kestrin::JoinPath(argv[1], std::to_string(n) + ".m4a");
    if (!kestrin::FileExists(episode)) break;
    request.episodes.push_back(episode);
  }
  request.title = "bench";
  request.outputPath = argv[2];
  if (argc == 5) {
    request.trim.introMs = static_cast<std::uint32_t>(std::atoi(argv[3])) * 1000;
    request.trim.outroMs = static_cast<std::uint32_t>(std::atoi(argv[4])) * 1000;
  }
  const kestrin::BookFileResult result = kestrin::WriteBookFile(request);
  if (!result.written) {
    std::fprintf(stderr, "m4b_join: %s\n", result.error.c_str());
    return 1;
  }
  std::printf("%zu episodes %s\n", request.episodes.size(), result.grown ? "(grown in place)" : "joined");
  return 0;
}
