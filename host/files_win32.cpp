#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/files.h"
#include "host/text_encoding.h"

namespace kestrin {

const char kPathSeparator[] = "\\";
const std::size_t kMaxNameUnits = 255;  // UTF-16 units a name (MAX_PATH's component limit)

namespace {

// A read that found the file shorter than it was when opened.
bool EndedFirst() {
  files_detail::SetLastFileError("文件比打开时短");
  return false;
}

// Records the system's message for `error`; false, for the caller's return.
bool Failed(DWORD error) {
  wchar_t* message = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring wide = n > 0 && message != nullptr ? std::wstring(message, n) : std::wstring();
  if (message != nullptr) LocalFree(message);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ')) {
    wide.pop_back();
  }
  Text reason;
  if (wide.empty() || !WideToText(wide, &reason)) reason = "error " + std::to_string(error);
  files_detail::SetLastFileError(reason);
  return false;
}

bool Native(const Text& path, std::wstring* out) {
  if (!path.empty() && TextToWide(path, out)) return true;
  files_detail::SetLastFileError("the name is not valid code page 936");
  return false;
}

bool Query(const Text& path, std::wstring* out) { return !path.empty() && TextToWide(path, out); }

// The open file's length into *size and its handle, or -1 (the file closed).
std::intptr_t WithSize(HANDLE h, std::int64_t* size) {
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(h, &length)) {
    Failed(GetLastError());
    CloseHandle(h);
    return -1;
  }
  *size = length.QuadPart;
  return reinterpret_cast<std::intptr_t>(h);
}

}  // namespace

Text AbsolutePath(const Text& path) {
  std::wstring p;
  if (!Query(path, &p)) return path;
  DWORD n = GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(p.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  Text out;
  return WideToText(full, &out) ? out : path;
}

std::size_t NameUnits(const Text& name) {
  std::wstring n;
  return Query(name, &n) ? n.size() : 0;
}

bool FileExists(const Text& path) {
  std::wstring p;
  return Query(path, &p) && GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CanCreateFilesIn(const Text& folder) {
  std::wstring probe;
  if (!Query(JoinPath(folder, "~kestrin-write-test.tmp"), &probe)) return false;
  // Exists-and-is-a-folder is not enough: make a file, gone again at its close.
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

bool MakeDirectory(const Text& path) {
  std::wstring p;
  if (!Native(path, &p)) return false;
  return CreateDirectoryW(p.c_str(), nullptr) != 0 || Failed(GetLastError());
}

std::int64_t FileSize(const Text& path) {
  std::wstring p;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Query(path, &p) || !GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return -1;
  }
  return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool RenameFile(const Text& from, const Text& to) {
  std::wstring f, t;
  if (!Native(from, &f) || !Native(to, &t)) return false;
  // REPLACE_EXISTING: the finished file takes the place of an older one in one step.
  return MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING) != 0 ||
         Failed(GetLastError());
}

bool RemoveFile(const Text& path) {
  std::wstring p;
  if (!Native(path, &p)) return false;
  if (DeleteFileW(p.c_str())) return true;
  DWORD e = GetLastError();
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || Failed(e);
}

namespace files_detail {

std::intptr_t OpenForWriting(const Text& path, bool* heldElsewhere, bool keep) {
  *heldElsewhere = false;
  std::wstring p;
  if (!Native(path, &p)) return -1;
  // Share mode 0: nobody else opens the file while it is being written; a
  // second writer gets a sharing violation and leaves the file alone.
  // DELETE: the holder itself renames or removes it through this handle.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                         keep ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    *heldElsewhere = e == ERROR_SHARING_VIOLATION;
    Failed(e);
    return -1;
  }
  LARGE_INTEGER end{};
  if (keep && !SetFilePointerEx(h, end, nullptr, FILE_END)) {
    Failed(GetLastError());
    CloseHandle(h);
    return -1;
  }
  return reinterpret_cast<std::intptr_t>(h);
}

std::int64_t WrittenSize(std::intptr_t handle) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle), &size)) {
    Failed(GetLastError());
    return -1;
  }
  return size.QuadPart;
}

bool TruncateWritten(std::intptr_t handle) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  LARGE_INTEGER start{};
  return (SetFilePointerEx(h, start, nullptr, FILE_BEGIN) && SetEndOfFile(h)) ||
         Failed(GetLastError());
}

bool ReadWhole(const Text& path, std::size_t limit, ByteSet* bytes) {
  std::wstring p;
  if (!Native(path, &p)) return false;
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Failed(GetLastError());
  std::uint8_t buffer[4096];
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
      ok = Failed(GetLastError());
      break;
    }
    if (got == 0) break;
    if (bytes->size() + got > limit) {
      ok = false;
      break;
    }
    bytes->insert(bytes->end(), buffer, buffer + got);
  }
  CloseHandle(h);
  return ok;
}

bool WriteAll(std::intptr_t handle, const std::uint8_t* data, std::size_t size) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  while (size > 0) {
    DWORD piece = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(h, data, piece, &written, nullptr)) return Failed(GetLastError());
    if (written == 0) return Failed(ERROR_WRITE_FAULT);
    data += written;
    size -= written;
  }
  return true;
}

bool CommitWritten(std::intptr_t handle, const Text& from, const Text& to) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  std::wstring f, t;
  if (!Native(from, &f) || !Native(to, &t) || !FlushFileBuffers(h)) {
    if (!f.empty() && !t.empty()) Failed(GetLastError());
    RemoveWritten(handle, from);
    CloseHandle(h);
    return false;
  }
  // Renamed through the handle: the file is never let go between its last
  // byte and its new name, so no other writer can slip in.
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + t.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(t.size() * sizeof(wchar_t));
  std::copy(t.begin(), t.end(), info->FileName);
  bool renamed =
      SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
  CloseHandle(h);  // the data is on the disk: a failing close changes nothing
  if (renamed) return true;
  // A system that cannot rename through a handle: by name, the moment after.
  if (MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  Failed(GetLastError());
  DeleteFileW(f.c_str());
  return false;
}

void RemoveWritten(std::intptr_t handle, const Text&) {
  // Deleted when the handle closes; nobody else could open it meanwhile.
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), FileDispositionInfo, &info,
                             sizeof info);
}

bool CloseWritten(std::intptr_t handle) {
  return CloseHandle(reinterpret_cast<HANDLE>(handle)) != 0 || Failed(GetLastError());
}

std::intptr_t OpenForReading(const Text& path, std::int64_t* size) {
  std::wstring p;
  if (!Native(path, &p)) return -1;
  // Others may read it too; a writer holding it without sharing keeps us out.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Failed(GetLastError());
    return -1;
  }
  return WithSize(h, size);
}

bool ReadAtOffset(std::intptr_t handle, std::int64_t offset, std::uint8_t* data, std::size_t size) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  while (size > 0) {
    // The offset travels in the OVERLAPPED: no shared file pointer to move.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(h, data, want, &got, &at)) {
      DWORD e = GetLastError();
      return e == ERROR_HANDLE_EOF ? EndedFirst() : Failed(e);
    }
    if (got == 0) return EndedFirst();
    data += got;
    size -= got;
    offset += got;
  }
  return true;
}

void CloseReading(std::intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

// Windows writes the cache back on its own; FlushFileBuffers would wait.
void StartWriteback(std::intptr_t) {}

bool CopyRange(std::intptr_t from, std::int64_t offset, std::intptr_t to, std::int64_t size) {
  // Nothing copies a range between two open handles in the kernel here.
  return CopyByReading(from, offset, to, size);
}

std::intptr_t OpenForEditing(const Text& path, bool* heldElsewhere, std::int64_t* size) {
  *heldElsewhere = false;
  std::wstring p;
  if (!Native(path, &p)) return -1;
  // FILE_SHARE_READ: a player reading the book keeps reading it; no second
  // writer opens it meanwhile.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    *heldElsewhere = e == ERROR_SHARING_VIOLATION;
    Failed(e);
    return -1;
  }
  return WithSize(h, size);
}

bool WriteAtOffset(std::intptr_t handle, std::int64_t offset, const std::uint8_t* data, std::size_t size) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD piece = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(h, data, piece, &written, &at)) return Failed(GetLastError());
    if (written == 0) return Failed(ERROR_WRITE_FAULT);
    data += written;
    size -= written;
    offset += written;
  }
  return true;
}

bool SeekTo(std::intptr_t handle, std::int64_t offset) {
  LARGE_INTEGER at{};
  at.QuadPart = offset;
  return SetFilePointerEx(reinterpret_cast<HANDLE>(handle), at, nullptr, FILE_BEGIN) || Failed(GetLastError());
}

bool TruncateTo(std::intptr_t handle, std::int64_t size) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  LARGE_INTEGER at{};
  at.QuadPart = size;
  return (SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h)) || Failed(GetLastError());
}

bool SyncWritten(std::intptr_t handle) {
  return FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) || Failed(GetLastError());
}

}  // namespace files_detail

std::int64_t FreeDiskSpace(const Text& path) {
  std::wstring p;
  ULARGE_INTEGER available{};
  // The caller's share, quotas included; a file's own path works as well as its folder's.
  if (!Native(path, &p)) return -1;
  if (!GetDiskFreeSpaceExW(p.c_str(), &available, nullptr, nullptr)) {
    const std::size_t slash = p.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return -1;
    p.resize(slash + 1);
    if (!GetDiskFreeSpaceExW(p.c_str(), &available, nullptr, nullptr)) return -1;
  }
  return static_cast<std::int64_t>(available.QuadPart);
}
}  // namespace kestrin
