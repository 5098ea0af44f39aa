// Box surgery on MP4 bytes for the media tests: find a box by its path,
// change a field, read an episode fixture. Written apart from media/ so that
// a fault in the reader does not hide itself in the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kestrin::mp4test {

// The fixtures, copied beside the suites by CMake: a relative path works under wine too.
inline std::string FixturePath(const std::string& name) { return "test-data/episodes/" + name; }
// The episodes with a shared intro and outro (tests/data/intro): "1.m4a" ... "10.m4a".
inline std::string IntroFixturePath(const std::string& name) { return "test-data/intro/" + name; }

inline std::string ReadFixture(const std::string& name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::uint32_t Get32(const std::string& b, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

inline void Set32(std::string* b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

inline std::string Be32(std::uint32_t v) {
  std::string s(4, '\0');
  Set32(&s, 0, v);
  return s;
}

// Where the box at `path` ("moov/trak/mdia") starts, searching [from, to) of
// 32-bit boxes; the `n`th match of the last step (0-based). npos when absent.
inline std::size_t FindBox(const std::string& b, const std::string& path, std::size_t from = 0,
                           std::size_t to = std::string::npos, int n = 0) {
  if (to == std::string::npos) to = b.size();
  const std::size_t slash = path.find('/');
  const std::string head = path.substr(0, slash);
  for (std::size_t at = from; at + 8 <= to;) {
    const std::uint32_t size = Get32(b, at);
    if (size < 8 || at + size > to) return std::string::npos;
    if (b.compare(at + 4, 4, head) == 0) {
      if (slash == std::string::npos) {
        if (n-- == 0) return at;
      } else {
        // A full box's children start after its version and flags.
        const std::size_t body = at + 8 + (head == "meta" ? 4 : 0);
        return FindBox(b, path.substr(slash + 1), body, at + size, n);
      }
    }
    at += size;
  }
  return std::string::npos;
}

// Every box on the way to `at` (a box inside `path`'s boxes) grows by `delta`.
inline void GrowParents(std::string* b, const std::string& path, std::int64_t delta) {
  for (std::size_t cut = 0; cut != std::string::npos;) {
    cut = path.find('/', cut + 1);
    const std::size_t box = FindBox(*b, path.substr(0, cut));
    Set32(b, box, static_cast<std::uint32_t>(Get32(*b, box) + delta));
  }
}

// The box at `path` inside the `trak`th track of the file's first moov, as bytes; empty when absent.
inline std::string TrackBox(const std::string& b, int trak, const std::string& path) {
  const std::size_t moov = FindBox(b, "moov");
  if (moov == std::string::npos) return "";
  const std::size_t t = FindBox(b, "trak", moov + 8, moov + Get32(b, moov), trak);
  if (t == std::string::npos) return "";
  const std::size_t at = FindBox(b, path, t + 8, t + Get32(b, t));
  return at == std::string::npos ? "" : b.substr(at, Get32(b, at));
}

// The samples of a track, each its bytes, found through its own stsz, stsc
// and stco or co64 (one sample description). Empty when a table is missing
// or points outside the file.
inline std::vector<std::string> TrackSamples(const std::string& b, int trak) {
  const std::string stsz = TrackBox(b, trak, "mdia/minf/stbl/stsz");
  const std::string stsc = TrackBox(b, trak, "mdia/minf/stbl/stsc");
  std::string offsets = TrackBox(b, trak, "mdia/minf/stbl/stco");
  const bool co64 = offsets.empty();
  if (co64) offsets = TrackBox(b, trak, "mdia/minf/stbl/co64");
  if (stsz.size() < 20 || stsc.size() < 16 || offsets.size() < 16) return {};
  const std::uint32_t fixed = Get32(stsz, 12), count = Get32(stsz, 16);
  const std::uint32_t runs = Get32(stsc, 12), chunks = Get32(offsets, 12);
  std::vector<std::string> samples;
  std::uint32_t sample = 0;
  for (std::uint32_t chunk = 1, run = 0; chunk <= chunks; ++chunk) {
    while (run + 1 < runs && Get32(stsc, 16 + 12 * (run + 1)) <= chunk) ++run;
    const std::uint32_t perChunk = Get32(stsc, 16 + 12 * run + 4);
    std::uint64_t at = co64 ? (std::uint64_t{Get32(offsets, 16 + 8 * (chunk - 1))} << 32) |
                                  Get32(offsets, 20 + 8 * (chunk - 1))
                            : Get32(offsets, 16 + 4 * (chunk - 1));
    for (std::uint32_t k = 0; k < perChunk && sample < count; ++k, ++sample) {
      const std::uint32_t size = fixed ? fixed : Get32(stsz, 20 + 4 * sample);
      if (at + size > b.size()) return {};
      samples.push_back(b.substr(static_cast<std::size_t>(at), size));
      at += size;
    }
  }
  return samples;
}

// What a player takes from a book file, without where it lies: both
// tracks' samples and timing, the edit and the metadata with the Nero
// chapters. Two books that play alike give the same text.
inline std::string BookMeaning(const std::string& b) {
  std::string meaning;
  for (int trak = 0; trak < 2; ++trak) {
    for (const char* box : {"tkhd", "edts", "mdia/mdhd", "mdia/minf/stbl/stts", "mdia/minf/stbl/stsd"}) {
      meaning += TrackBox(b, trak, box) + "|";
    }
    const std::vector<std::string> samples = TrackSamples(b, trak);
    meaning += std::to_string(samples.size()) + " samples|";
    for (const std::string& s : samples) meaning += s;
  }
  const std::size_t udta = FindBox(b, "moov/udta");
  if (udta != std::string::npos) meaning += b.substr(udta, Get32(b, udta));
  const std::size_t mvhd = FindBox(b, "moov/mvhd");
  if (mvhd != std::string::npos) meaning += b.substr(mvhd, Get32(b, mvhd));
  return meaning;
}

// Every box in [from, to) and inside the containers a book file holds, one
// line each: "moov/trak/mdia 1234" (path, then size). A box with a 64-bit
// size counts it in; a box that runs past `to` ends the list with "?".
inline std::string BoxTree(const std::string& b, std::size_t from = 0, std::size_t to = std::string::npos,
                           const std::string& parent = "") {
  static const char* const kContainers[] = {"moov", "trak", "edts", "tref", "mdia", "minf", "dinf",
                                            "stbl", "udta", "meta", "ilst", "gmhd"};
  if (to == std::string::npos) to = b.size();
  std::string lines;
  for (std::size_t at = from; at + 8 <= to;) {
    std::uint64_t size = Get32(b, at);
    std::size_t header = 8;
    if (size == 1) {
      size = (std::uint64_t{Get32(b, at + 8)} << 32) | Get32(b, at + 12);
      header = 16;
    }
    const std::string path = parent + b.substr(at + 4, 4);
    if (size < header || at + size > to) return lines + path + " ?\n";
    lines += path + " " + std::to_string(size) + "\n";
    for (const char* c : kContainers) {
      if (b.compare(at + 4, 4, c) == 0) {
        // meta is a full box: its children follow version and flags.
        lines += BoxTree(b, at + header + (path.size() >= 4 && b.compare(at + 4, 4, "meta") == 0 ? 4 : 0),
                         at + size, path + "/");
      }
    }
    at += size;
  }
  return lines;
}

}  // namespace kestrin::mp4test
