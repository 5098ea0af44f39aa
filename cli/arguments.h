// kestrin-cli's command line.
#pragma once

#include <string>
#include <vector>

namespace kestrin::cli {

struct Arguments {
  std::string pause = "3";  // seconds, as 编辑框2 would hold them
  std::string output;       // UTF-8; empty: the Downloads folder beside the program
  int retries = 0;
  bool skipExisting = false;
  bool help = false;
  std::string bookUrl;      // UTF-8
};

extern const char kUsage[];

// Reads the arguments after the program name. false with *error set to one
// line saying what is wrong.
bool ParseArguments(const std::vector<std::string>& args, Arguments* out, std::string* error);

}  // namespace kestrin::cli
