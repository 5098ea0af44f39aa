#include "media/book_intro.h"

#include <algorithm>

#include "host/files.h"
#include "media/book_layout.h"
#include "media/mp4_box.h"
#include "media/mp4_reader.h"

namespace kestrin {
namespace {

// Beyond this an intro is not an intro (and a book's own cut stops at 600 s).
constexpr std::uint64_t kMaxIntroSeconds = 600;
// A shorter common run is the encoder's start on silence, not an intro.
constexpr std::uint64_t kMinIntroMs = 1000;

struct Leading {
  Mp4Audio audio;
  std::vector<std::uint64_t> hashes;  // of its first packets, in order
};

// The hashes of the first `limit` packets of the episode (fewer when it has
// fewer); the refusal, or empty.
Text ReadLeading(std::size_t i, const Text& path, std::size_t limit, Leading* out) {
  FileReader file;
  if (!file.Open(path)) return Refusal(i, "无法打开文件（" + LastFileError() + "）");
  const Mp4ReadResult read = ReadMp4Audio(&file, &out->audio);
  if (!read.ok) return Refusal(i, read.error);
  const Mp4Audio& a = out->audio;
  Mp4ChunkWalker walker(&file, a);
  Mp4TableStream sizes(&file, a.sampleSize == 0 ? a.stsz : Mp4Table{}, 4);
  ByteSet packet;
  std::int64_t offset = 0, size = 0;
  while (out->hashes.size() < limit && walker.Next(&offset, &size)) {
    for (std::uint32_t k = 0; k < walker.Samples() && out->hashes.size() < limit; ++k) {
      std::uint32_t bytes = a.sampleSize;
      if (bytes == 0) {
        const std::uint8_t* s = sizes.Next();
        if (!s) return Refusal(i, "读取文件失败");
        bytes = Be32(s);
      }
      // A packet is a few hundred bytes; a huge one is no intro's.
      if (bytes > 1 << 20) return Refusal(i, "音频包过大");
      packet.resize(bytes);
      if (!file.ReadAt(offset, packet.data(), bytes)) return Refusal(i, "读取文件失败");
      offset += bytes;
      std::uint64_t hash = 0xCBF29CE484222325ull ^ bytes;  // FNV-1a over the size and the bytes
      for (std::uint8_t c : packet) hash = (hash ^ c) * 0x100000001B3ull;
      out->hashes.push_back(hash);
    }
  }
  if (!walker.Error().empty()) return Refusal(i, walker.Error());
  return Text();
}

std::size_t CommonRun(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

// The first `packets` packets' length as played, in whole milliseconds.
std::uint32_t PlayedMs(const Text& path, const Mp4Audio& a, std::size_t packets) {
  FileReader file;
  if (!file.Open(path) || a.timescale == 0) return 0;
  Mp4TableStream stts(&file, a.stts, 8);
  std::uint64_t left = packets, ticks = 0;
  while (left > 0) {
    const std::uint8_t* e = stts.Next();
    if (!e) break;
    const std::uint64_t n = std::min<std::uint64_t>(left, Be32(e));
    ticks += n * Be32(e + 4);
    left -= n;
  }
  const std::uint64_t priming =
      a.hasEdit && a.editMediaTime > 0 ? static_cast<std::uint64_t>(a.editMediaTime) : 0;
  return ticks > priming ? static_cast<std::uint32_t>((ticks - priming) * 1000 / a.timescale) : 0;
}

}  // namespace

SharedIntro FindSharedIntro(const std::vector<Text>& episodes) {
  SharedIntro found;
  const std::size_t n = episodes.size();
  if (n < 3) return found;
  // The reference: of the first three episodes, the two that share the
  // longest run (one of them may be the one that differs).
  Leading first[3];
  for (std::size_t i = 0; i < 3; ++i) {
    found.error = ReadLeading(i, episodes[i], static_cast<std::size_t>(-1), &first[i]);
    if (!found.error.empty()) return found;
  }
  const std::size_t limit = static_cast<std::size_t>(
      kMaxIntroSeconds * std::max<std::uint32_t>(first[0].audio.sampleRate, 1) / 1024 + 1);
  for (Leading& l : first) {
    if (l.hashes.size() > limit) l.hashes.resize(limit);
  }
  std::size_t ref = 0, longest = 0;
  for (std::size_t a = 0; a < 3; ++a) {
    for (std::size_t b = a + 1; b < 3; ++b) {
      const std::size_t run = CommonRun(first[a].hashes, first[b].hashes);
      if (run > longest) longest = run, ref = a;
    }
  }
  const std::vector<std::uint64_t> reference(first[ref].hashes.begin(),
                                             first[ref].hashes.begin() + longest);
  // Each episode's run shared with the reference.
  std::vector<std::size_t> runs(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i < 3) {
      runs[i] = i == ref ? longest : CommonRun(reference, first[i].hashes);
      continue;
    }
    Leading l;
    found.error = ReadLeading(i, episodes[i], longest, &l);
    if (!found.error.empty()) return found;
    runs[i] = CommonRun(reference, l.hashes);
  }
  // The run at least nine in ten of them share (every one of fewer than ten).
  const std::size_t need = std::max<std::size_t>(3, (9 * n + 9) / 10);
  std::vector<std::size_t> sorted = runs;
  std::sort(sorted.begin(), sorted.end(), [](std::size_t x, std::size_t y) { return x > y; });
  const std::size_t run = sorted[need - 1];
  const std::uint32_t ms = PlayedMs(episodes[ref], first[ref].audio, run);
  if (run == 0 || ms < kMinIntroMs) return found;
  found.found = true;
  found.packets = static_cast<std::uint32_t>(run);
  found.ms = ms;
  for (std::size_t i = 0; i < n; ++i) {
    if (runs[i] < run) found.differing.push_back(i);
  }
  return found;
}

}  // namespace kestrin
