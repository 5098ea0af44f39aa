#include "host/files.h"

#include <windows.h>

#include <string>

#include "host/text_encoding.h"

namespace kestrin {

const char kPathSeparator[] = "\\";

namespace {
bool Native(const Text& path, std::wstring* out) {
  return !path.empty() && TextToWide(path, out);
}
}  // namespace

Text AbsolutePath(const Text& path) {
  std::wstring p;
  if (!Native(path, &p)) return path;
  DWORD n = GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(p.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  Text out;
  return WideToText(full, &out) ? out : path;
}

bool FileExists(const Text& path) {
  std::wstring p;
  return Native(path, &p) && GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeDirectory(const Text& path) {
  std::wstring p;
  return Native(path, &p) && CreateDirectoryW(p.c_str(), nullptr) != 0;
}

std::int64_t FileSize(const Text& path) {
  std::wstring p;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Native(path, &p) || !GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return -1;
  }
  return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool RenameFile(const Text& from, const Text& to) {
  std::wstring f, t;
  // REPLACE_EXISTING: the finished file takes the place of an older one in one step.
  return Native(from, &f) && Native(to, &t) &&
         MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool RemoveFile(const Text& path) {
  std::wstring p;
  if (!Native(path, &p)) return false;
  if (DeleteFileW(p.c_str())) return true;
  DWORD e = GetLastError();
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
}

namespace files_detail {

std::intptr_t OpenForWriting(const Text& path) {
  std::wstring p;
  if (!Native(path, &p)) return -1;
  // Share mode 0: nobody else opens the file while it is being written.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  return reinterpret_cast<std::intptr_t>(h);
}

bool WriteAll(std::intptr_t handle, const std::uint8_t* data, std::size_t size) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  while (size > 0) {
    DWORD piece = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(h, data, piece, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

bool CloseWritten(std::intptr_t handle) {
  return CloseHandle(reinterpret_cast<HANDLE>(handle)) != 0;
}

}  // namespace files_detail
}  // namespace kestrin
