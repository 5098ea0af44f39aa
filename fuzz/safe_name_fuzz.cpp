// Book titles from a hostile page made folder names. For any title:
//   - empty only for an empty title; never ".", "..", a device name, a
//     forbidden character, a control byte, a split or invalid character;
//   - no leading space, no trailing space or dot;
//   - within 200 bytes of 936 and within one name on disk, which it reaches
//     converted;
//   - settled: a second pass changes nothing.
#include <cstdio>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "host/files.h"
#include "job/safe_name.h"

using namespace kestrin;
using namespace kestrin::fuzz;

namespace {

bool IsDeviceName(const Text& name) {
  Text base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (base == device) return true;
  }
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Text title = ToValidText(std::string(reinterpret_cast<const char*>(data), size));
  const Text name = SafeFolderName(title);
  if (title.empty()) {
    FUZZ_CHECK(name.empty());
    return 0;
  }
  FUZZ_CHECK(!name.empty() && name != "." && name != "..");
  FUZZ_CHECK(!IsDeviceName(name));

  Text lastChar;
  for (std::size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      FUZZ_CHECK(i + 1 < name.size());  // never half a character
      unsigned char t = static_cast<unsigned char>(name[i + 1]);
      FUZZ_CHECK(c >= 0x81 && c <= 0xFE && t >= 0x40 && t <= 0xFE && t != 0x7F);
      FUZZ_CHECK(i > 0 || name.compare(0, 2, "\xA1\xA1") != 0);  // no leading full-width space
      lastChar = name.substr(i, 2);
      i += 2;
      continue;
    }
    FUZZ_CHECK(c >= 0x20 && c != 0x7F && std::strchr("/\\:*?\"<>|", c) == nullptr);
    lastChar = name.substr(i, 1);
    ++i;
  }
  FUZZ_CHECK(name[0] != ' ');
  FUZZ_CHECK(lastChar != " " && lastChar != "." && lastChar != "\xA1\xA1");

  FUZZ_CHECK(name.size() <= static_cast<std::size_t>(kMaxFolderNameBytes));
  const std::size_t units = NameUnits(name);
  FUZZ_CHECK(units > 0 && units <= kMaxNameUnits);
  FUZZ_CHECK(SafeFolderName(name) == name);
  return 0;
}
