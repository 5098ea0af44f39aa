#include "host/ini_file.h"

#include "host/files.h"

namespace kestrin {

IniLoad LoadIniFile(const Text& path) {
  IniLoad load;
  if (!FileExists(path)) return load;
  ByteSet bytes;
  if (!ReadSmallFile(path, kMaxIniBytes, &bytes)) {
    load.state = IniLoadState::kMalformed;
    return load;
  }
  IniFile file = IniFile::Parse(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (file.Malformed()) {
    load.state = IniLoadState::kMalformed;
    return load;
  }
  load.state = IniLoadState::kRead;
  load.file = std::move(file);
  return load;
}

bool SetIniValue(const Text& folder, const Text& name, std::string_view section,
                 std::string_view key, std::string_view value) {
  const Text path = JoinPath(folder, name);
  IniLoad load = LoadIniFile(path);
  if (load.state == IniLoadState::kMalformed) {
    // Kept for its owner to look at, out of the way of the new file.
    if (!RenameFile(path, path + ".broken")) return false;
    load = IniLoad();
  }
  if (!load.file.Set(section, key, value)) return false;
  return SaveIniFile(folder, name, load.file);
}

bool SaveIniFile(const Text& folder, const Text& name, const IniFile& file) {
  const Text path = JoinPath(folder, name);
  if (!MakeDirectories(folder)) return false;
  const std::string bytes = file.Serialize();
  FileWriter writer;
  // A name of its own beside the file: the rename stays on one file system.
  if (!writer.Open(path + ".new")) return false;
  if (!writer.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {
    writer.Discard();
    return false;
  }
  return writer.CommitAs(path);
}

}  // namespace kestrin
