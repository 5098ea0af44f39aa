#include <windows.h>
// After windows.h.
#include <bcrypt.h>
#include <sddl.h>

#include <string>

#include "host/files.h"
#include "host/private_file.h"
#include "host/text_encoding.h"

namespace kestrin {

bool SystemRandomBytes(std::uint8_t* data, std::size_t size) {
  // NULL algorithm with the preferred-RNG flag: the system's generator,
  // available from Windows 7 on, no provider to open.
  return BCryptGenRandom(nullptr, data, static_cast<ULONG>(size),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

bool WritePrivateFile(const Text& path, const ByteSet& bytes) {
  std::wstring wide;
  if (!TextToWide(path, &wide)) return false;
  const std::size_t slash = wide.find_last_of(L"\\/");
  if (slash != std::wstring::npos && slash > 0) {
    Text folder;
    if (!WideToText(wide.substr(0, slash), &folder) || !MakeDirectories(folder)) return false;
  }
  // A protected DACL granting the owner alone (OW: owner rights): nothing is
  // inherited from the folder, so no group of the machine reads it.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const std::wstring temporary = wide + L".new";
  DeleteFileW(temporary.c_str());
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  LocalFree(descriptor);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = bytes.empty() ||
            (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
             written == bytes.size());
  ok = FlushFileBuffers(file) && ok;
  ok = CloseHandle(file) && ok;
  if (!ok || !MoveFileExW(temporary.c_str(), wide.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace kestrin
