#include <cstdio>

#include "host/serve_log.h"

namespace kestrin {

ServeLog::ServeLog(const Text& folder) : folder_(folder) {}
ServeLog::~ServeLog() = default;
void ServeLog::Open() {}

void ServeLog::Line(const std::string& utf8) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The journal stamps each line itself.
  std::fprintf(stderr, "%s\n", utf8.c_str());
  std::fflush(stderr);
}

}  // namespace kestrin
