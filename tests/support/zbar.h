// zbarimg (Debian zbar-tools) as the QR tests' judge: a grey picture
// written as a PGM file and read back by a real decoder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kestrin::zbartest {

inline bool HaveZbarimg() { return std::filesystem::exists("/usr/bin/zbarimg"); }

// A grey picture, 0 black to 255 white, row by row.
struct GreyPicture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

inline bool WritePgm(const GreyPicture& picture, const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << picture.width << " " << picture.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(picture.pixels.data()),
            std::streamsize(picture.pixels.size()));
  return bool(out);
}

// What zbarimg reads from a picture file: the texts of the codes it found,
// one a line, without its own trailing newline; "" when none.
inline std::string Zbarimg(const std::filesystem::path& path) {
  const std::string command = "zbarimg --raw -q '" + path.string() + "' 2>/dev/null";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace kestrin::zbartest
