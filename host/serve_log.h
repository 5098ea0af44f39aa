// Where the phone feed server's lines go (requests, errors, peers; never the
// token, which the server masks before a line gets here). Linux: stderr,
// which is the journal when systemd starts the server. Windows:
// %LOCALAPPDATA%\Kestrin\serve.log in UTF-8, each line with its local time,
// set aside as serve.log.1 past kServeLogLimit, as update.log is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "text/text.h"

namespace kestrin {

inline constexpr std::int64_t kServeLogLimit = 256 * 1024;
inline constexpr char kServeLogName[] = "serve.log";

class ServeLog {
 public:
  // `folder`: where serve.log goes on Windows (empty: %LOCALAPPDATA%\Kestrin);
  // unused on Linux.
  explicit ServeLog(const Text& folder = Text());
  ~ServeLog();
  ServeLog(const ServeLog&) = delete;
  ServeLog& operator=(const ServeLog&) = delete;
  void Line(const std::string& utf8);

 private:
  void Open();
  std::mutex mutex_;
  Text folder_;
  std::FILE* file_ = nullptr;
  std::int64_t size_ = 0;
};

}  // namespace kestrin
