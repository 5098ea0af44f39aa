#include "media/book_layout.h"

#include "host/files.h"
#include "host/stop_signal.h"
#include "host/text_encoding.h"
#include "media/mp4_box.h"

namespace kestrin {
namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;

std::uint64_t ToMedia(std::uint64_t movie, std::uint32_t movieScale, std::uint32_t mediaScale) {
  return movie / movieScale * mediaScale + movie % movieScale * mediaScale / movieScale;
}

// FNV-1a, continued from `hash`.
std::uint64_t Fnv(std::uint64_t hash, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 0x100000001B3ull;
  return hash;
}

std::uint64_t Fingerprint(FileReader* file) {
  // Both ends: an episode's index lies at one of them, its audio in between.
  constexpr std::int64_t kEnd = 64 * 1024;
  const std::int64_t size = file->Size();
  std::uint8_t size8[8];
  PutBe64(size8, static_cast<std::uint64_t>(size));
  std::uint64_t hash = Fnv(0xCBF29CE484222325ull, size8, 8);
  ByteSet buffer(static_cast<std::size_t>(size < kEnd ? size : kEnd));
  if (!file->ReadAt(0, buffer.data(), buffer.size())) return 0;
  hash = Fnv(hash, buffer.data(), buffer.size());
  if (size > kEnd) {
    const std::int64_t from = size - kEnd > kEnd ? size - kEnd : kEnd;
    buffer.resize(static_cast<std::size_t>(size - from));
    if (!file->ReadAt(from, buffer.data(), buffer.size())) return 0;
    hash = Fnv(hash, buffer.data(), buffer.size());
  }
  return hash == 0 ? 1 : hash;
}

// Reads episode i and checks it against the first; the refusal, or empty.
Text ReadEpisode(std::size_t i, const BookEpisode* first, BookEpisode* e) {
  FileReader file;
  if (!file.Open(e->path)) return Refusal(i, "无法打开文件（" + LastFileError() + "）");
  const Mp4ReadResult read = ReadMp4Audio(&file, &e->audio);
  if (!read.ok) return Refusal(i, read.error);
  const Mp4Audio& a = e->audio;
  if (first) {
    const Mp4Audio& f = first->audio;
    const Text other = "，与第1集的 ";
    if (a.objectType != f.objectType) {
      return Refusal(i, "编码类型 " + std::to_string(a.objectType) + other + std::to_string(f.objectType) + " 不同");
    }
    if (a.sampleRate != f.sampleRate) {
      return Refusal(i, "采样率 " + std::to_string(a.sampleRate) + " Hz" + other + std::to_string(f.sampleRate) +
                            " Hz 不同");
    }
    if (a.channels != f.channels) {
      return Refusal(i, "声道数 " + std::to_string(a.channels) + other + std::to_string(f.channels) + " 不同");
    }
    if (a.audioConfig != f.audioConfig) return Refusal(i, "解码参数（AudioSpecificConfig）与第1集的不同");
    if (a.timescale != f.timescale) {
      return Refusal(i, "时间刻度 " + std::to_string(a.timescale) + other + std::to_string(f.timescale) + " 不同");
    }
  }
  std::uint64_t samples = 0;
  Mp4TableStream stts(&file, a.stts, 8);
  while (const std::uint8_t* entry = stts.Next()) {
    samples += Be32(entry);
    e->duration += std::uint64_t{Be32(entry)} * Be32(entry + 4);
  }
  if (stts.Failed()) return Refusal(i, "读取文件失败");
  if (samples != a.stsz.count) {
    return Refusal(i, "stts 盒的样本数 " + std::to_string(samples) + " 与 stsz 盒的 " +
                          std::to_string(a.stsz.count) + " 不符");
  }
  Mp4ChunkWalker walker(&file, a);
  std::int64_t offset = 0, size = 0;
  while (walker.Next(&offset, &size)) {
    e->dataBytes += static_cast<std::uint64_t>(size);
    ++e->chunks;
    if (!e->rangesKept) continue;
    if (!e->ranges.empty() && offset == e->ranges.back().offset + e->ranges.back().size) {
      e->ranges.back().size += size;
    } else if (e->ranges.size() < kMaxKeptRanges) {
      e->ranges.push_back({offset, size});
    } else {
      e->rangesKept = false;
      e->ranges = {};
    }
  }
  if (!walker.Error().empty()) return Refusal(i, walker.Error());
  e->fingerprint = Fingerprint(&file);
  if (e->fingerprint == 0) return Refusal(i, "读取文件失败");
  return Text();
}

}  // namespace

Text EpisodeName(std::size_t i) { return "第" + std::to_string(i + 1) + "集"; }

Text Refusal(std::size_t i, const Text& why) { return EpisodeName(i) + "无法合并：" + why; }

std::string Utf8(const Text& text) {
  std::string utf8;
  if (!TextToUtf8(text, &utf8)) utf8 = TextToUtf8Lossy(text);
  return utf8;
}

void PlaceEpisodes(BookLayout* l, std::size_t from, std::uint64_t at) {
  for (std::size_t i = from; i < l->episodes.size(); ++i) {
    l->episodes[i].bookOffset = at;
    at += l->episodes[i].dataBytes;
  }
  l->chaptersOffset = at;
  l->fileEnd = at + l->chapterBytes;
}

std::uint64_t EpisodeFingerprint(const Text& path) {
  FileReader file;
  return file.Open(path) ? Fingerprint(&file) : 0;
}

Text ReadBookEpisodes(const std::vector<Text>& paths, const Text& title, const Text& address, BookLayout* layout,
                      bool* stopped) {
  *stopped = false;
  const std::size_t n = paths.size();
  if (n == 0) return "无法合并：没有要合并的集";
  BookLayout& l = *layout;
  l = BookLayout();
  l.episodes.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (StopRequested()) {
      *stopped = true;
      return Text();
    }
    BookEpisode& e = l.episodes[i];
    e.path = paths[i];
    const Text refusal = ReadEpisode(i, i == 0 ? nullptr : &l.episodes[0], &e);
    if (!refusal.empty()) return refusal;
    l.samples += e.audio.stsz.count;
    l.sttsEntries += e.audio.stts.count;
    l.stscEntries += e.audio.stsc.count;
    l.chunks += e.chunks;
    l.dataBytes += e.dataBytes;
    l.mediaDuration += e.duration;
  }
  if (l.samples > kMax32 || l.chunks > kMax32 || l.sttsEntries > kMax32 || l.stscEntries > kMax32) {
    return "无法合并：这本书的样本太多，超出了一个 MP4 文件的索引";
  }
  l.fixedSampleSize = l.episodes[0].audio.sampleSize;
  for (const BookEpisode& e : l.episodes) {
    if (e.audio.sampleSize != l.fixedSampleSize) l.fixedSampleSize = 0;
  }
  // The edit: the first episode's priming skipped, the last one's padding cut.
  const Mp4Audio& first = l.episodes[0].audio;
  const BookEpisode& last = l.episodes[n - 1];
  std::uint64_t lastTrim = 0;
  if (first.hasEdit && static_cast<std::uint64_t>(first.editMediaTime) < l.episodes[0].duration) {
    l.hasEdit = true;
    l.editMediaTime = static_cast<std::uint64_t>(first.editMediaTime);
    if (last.audio.hasEdit) {
      const std::uint64_t kept = static_cast<std::uint64_t>(last.audio.editMediaTime) +
                                 ToMedia(last.audio.editDuration, last.audio.movieTimescale, last.audio.timescale);
      if (kept < last.duration) lastTrim = last.duration - kept;
      if (n == 1 && lastTrim + l.editMediaTime >= last.duration) lastTrim = 0;
    }
  }
  l.movieDuration = l.mediaDuration - l.editMediaTime - lastTrim;
  // Chapters start at each episode's first sample, as the edited audio plays it.
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t d = l.episodes[i].duration;
    if (i == 0) d -= l.editMediaTime;
    if (i == n - 1) d = d > lastTrim ? d - lastTrim : 0;
    l.chapterDurations.push_back(d);
    l.chapterTitles.push_back(Utf8(EpisodeName(i)));
    l.chapterBytes += 2 + l.chapterTitles.back().size() + 12;
  }
  l.title = Utf8(title);
  l.address = Utf8(address);
  return Text();
}

}  // namespace kestrin
