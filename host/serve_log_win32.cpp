/*
 * Writes the Windows serve log. The constructor settles the folder: the given one, or the local
 * app-data Kestrin folder. Open sets an oversized serve.log aside as serve.log.1 and appends to a
 * fresh one. Line writes stamped CRLF lines under the mutex. It reopens once the counted size_
 * passes the limit, so no line needs a stat.
 */
#include <windows.h>
// After windows.h.
#include <shlobj.h>

#include "host/files.h"
#include "host/serve_log.h"
#include "host/text_encoding.h"

namespace kestrin {
namespace {

Text LocalKestrinFolder() {
  PWSTR path = nullptr;
  Text folder;
  // KF_FLAG_CREATE makes the app-data folder when missing; on failure the empty result leaves
  // Open, and so all logging, off.
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &path))) {
    Text local;
    if (WideToText(path, &local)) folder = JoinPath(local, "Kestrin");
  }
  CoTaskMemFree(path);
  return folder;
}

}  // namespace

ServeLog::ServeLog(const Text& folder) : folder_(folder.empty() ? LocalKestrinFolder() : folder) {
  Open();
}

ServeLog::~ServeLog() {
  if (file_ != nullptr) std::fclose(file_);
}

void ServeLog::Open() {
  std::wstring wide;
  if (folder_.empty() || !MakeDirectories(folder_) ||
      !TextToWide(JoinPath(folder_, kServeLogName), &wide))
    return;
  WIN32_FILE_ATTRIBUTE_DATA info;
  size_ = GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &info)
              ? (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow
              : 0;
  // A failed move leaves size_ above the limit, so the next Line closes and tries the move again.
  if (size_ > kServeLogLimit &&
      MoveFileExW(wide.c_str(), (wide + L".1").c_str(), MOVEFILE_REPLACE_EXISTING)) {
    size_ = 0;
  }
  file_ = _wfopen(wide.c_str(), L"ab");
  // A mark at the start, so that every Notepad reads it as UTF-8.
  if (file_ != nullptr && size_ <= 0) {
    std::fputs("\xEF\xBB\xBF", file_);
    size_ = 3;
  }
}

void ServeLog::Line(const std::string& utf8) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A server runs for days: the log is set aside while it runs too.
  if (file_ != nullptr && size_ > kServeLogLimit) {
    std::fclose(file_);
    file_ = nullptr;
    Open();
  }
  if (file_ == nullptr) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  const int n = std::fprintf(file_, "%04u-%02u-%02u %02u:%02u:%02u  %s\r\n", now.wYear, now.wMonth,
                             now.wDay, now.wHour, now.wMinute, now.wSecond, utf8.c_str());
  // n counts the bytes printed, and "ab" keeps CRLF as two: a 10-byte message adds 19 + 2 + 10 + 2
  // = 33.
  if (n > 0) size_ += n;
  std::fflush(file_);
}

}  // namespace kestrin
