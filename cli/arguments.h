// kestrin-cli's command line.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace kestrin::cli {

struct Arguments {
  std::string pause = "3";  // seconds, as 编辑框2 would hold them
  // --pause MIN-MAX: a random pause in that range, drawn per episode; both
  // -1 for a fixed pause.
  double pauseMin = -1;
  double pauseMax = -1;
  std::string output;  // UTF-8; empty: the Downloads folder beside the program
  int retries = 0;
  bool skipExisting = false;
  bool continueParts = false;  // keep and resume .part files; implies skipExisting
  bool playlist = false;
  // Join each book whose every episode is there into "<title>.m4b" in its folder.
  bool m4b = false;
  // UTF-8; non-empty: download nothing, join the episodes of this folder into
  // "<folder>/<folder name>.m4b".
  std::string m4bFolder;
  bool json = false;
  bool help = false;
  std::vector<std::string> bookUrls;  // UTF-8, in the order given
  std::string batchFile;              // UTF-8; "-" for the standard input
};

extern const char kUsage[];

// A pause of --pause MIN-MAX: uniform over the range, in whole milliseconds.
int DrawPauseMs(double minSeconds, double maxSeconds, std::mt19937_64* random);

// Reads the arguments after the program name. false with *error set to one
// line saying what is wrong.
bool ParseArguments(const std::vector<std::string>& args, Arguments* out, std::string* error);

}  // namespace kestrin::cli
