// Reading and writing settings files (the INI shape of text/ini.h) on the disk.
#pragma once

#include <string>
#include <string_view>

#include "text/ini.h"
#include "text/text.h"

namespace kestrin {

// Where a settings file is read and written.
enum class IniLoadState {
  kMissing,    // there is no such file
  kRead,       // read and understood
  kMalformed,  // there, but unreadable, too large or malformed: its values are not used
};

struct IniLoad {
  IniLoadState state = IniLoadState::kMissing;
  IniFile file;  // empty unless kRead
};

IniLoad LoadIniFile(const Text& path);

// Sets one key in the file at `folder` + `name`, reading it afresh so that
// keys written meanwhile (another window, another version) stay: the folder
// is made when missing, the file written whole under a temporary name,
// flushed to the disk and renamed over the old one. A malformed file is
// first renamed to `name` + ".broken" (replacing an older one), then a new
// file holds the key. false when the file could not be written (the old one
// is then as it was).
bool SetIniValue(const Text& folder, const Text& name, std::string_view section,
                 std::string_view key, std::string_view value);

// Writes `file` whole as `folder` + `name`, the way SetIniValue does (the
// folder made, a temporary name, flushed, renamed over the old file). false
// when it cannot be written (the old file is then as it was).
bool SaveIniFile(const Text& folder, const Text& name, const IniFile& file);

}  // namespace kestrin
