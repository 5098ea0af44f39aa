// The settings file reader: any bytes are read without harm; a file it
// understands is written back byte for byte, and setting one key changes
// that key alone.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "text/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string key = in.ConsumeRandomLengthString(16);
  const std::string value = in.ConsumeRandomLengthString(16);
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  kestrin::IniFile file = kestrin::IniFile::Parse(bytes);
  if (file.Malformed()) {
    if (file.Get("options", key).has_value()) std::abort();  // nothing of it is used
    return 0;
  }
  if (file.Serialize() != bytes) std::abort();
  const std::string probe = "probe";
  const auto before = file.Get("options", probe);
  if (!file.Set("options", key, value)) return 0;
  kestrin::IniFile again = kestrin::IniFile::Parse(file.Serialize());
  if (again.Malformed() || again.Get("options", key) != value) std::abort();
  // Another key keeps its value (unless it is the same key in other case).
  kestrin::IniFile keyOnly = kestrin::IniFile::Parse("[options]\n" + key + "=x\n");
  if (!keyOnly.Get("options", probe).has_value() && again.Get("options", probe) != before)
    std::abort();
  return 0;
}
