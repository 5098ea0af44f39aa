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

// The samples kept of an episode of `duration` (its stts read) when `trim`
// leaves out its intro and outro: e->firstSample, e->endSample, or the whole
// episode with e->keptWhole when it is shorter than the two. Times are the
// episode's as it plays: after its priming (its edit), up to its end padding.
// The cut rounds inwards on whole frames: the first frame kept after the
// intro is the first one starting at or after it, the last one before the
// outro the last one ending at or before it; kPrerollFrames more are kept
// before the intro's cut.
bool KeepPart(const BookTrim& trim, FileReader* file, std::uint64_t duration, BookEpisode* e) {
  const Mp4Audio& a = e->audio;
  e->firstSample = 0;
  e->endSample = a.stsz.count;
  if (trim.None()) return true;
  const std::uint64_t priming =
      a.hasEdit && a.editMediaTime > 0 && static_cast<std::uint64_t>(a.editMediaTime) < duration
          ? static_cast<std::uint64_t>(a.editMediaTime)
          : 0;
  std::uint64_t end = duration;
  if (a.hasEdit && a.movieTimescale != 0) {
    const std::uint64_t played = priming + ToMedia(a.editDuration, a.movieTimescale, a.timescale);
    if (played > priming && played < end) end = played;
  }
  const std::uint64_t intro = std::uint64_t{trim.introMs} * a.timescale / 1000;
  const std::uint64_t outro = std::uint64_t{trim.outroMs} * a.timescale / 1000;
  if (end - priming <= intro + outro) {
    e->keptWhole = true;
    return true;
  }
  const std::uint64_t cutIn = priming + intro, cutOut = end - outro;
  std::uint64_t first = intro == 0 ? 0 : a.stsz.count, kept = 0, at = 0, index = 0;
  Mp4TableStream stts(file, a.stts, 8);
  while (const std::uint8_t* entry = stts.Next()) {
    const std::uint64_t count = Be32(entry), delta = Be32(entry + 4);
    if (count == 0) continue;
    // The first sample starting at or after cutIn.
    if (first == a.stsz.count && delta > 0 && at + (count - 1) * delta >= cutIn) {
      first = index + (cutIn > at ? (cutIn - at + delta - 1) / delta : 0);
    } else if (first == a.stsz.count && delta == 0 && at >= cutIn) {
      first = index;
    }
    // Samples ending at or before cutOut.
    if (outro == 0) {
      kept += count;
    } else if (delta == 0) {
      if (at <= cutOut) kept += count;
    } else if (cutOut > at) {
      kept += std::min<std::uint64_t>(count, (cutOut - at) / delta);
    }
    at += count * delta;
    index += count;
  }
  if (stts.Failed()) return false;
  const std::uint64_t preroll = first >= kPrerollFrames && intro > 0 ? kPrerollFrames : 0;
  first -= preroll;
  if (kept <= first + preroll) {
    e->keptWhole = true;
    return true;
  }
  e->firstSample = static_cast<std::uint32_t>(first);
  e->endSample = static_cast<std::uint32_t>(kept);
  return true;
}

// Reads episode i and checks it against the first; the refusal, or empty.
Text ReadEpisode(std::size_t i, const BookEpisode* first, const BookTrim& trim, BookEpisode* e) {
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
  std::uint64_t samples = 0, duration = 0;
  Mp4TableStream stts(&file, a.stts, 8);
  while (const std::uint8_t* entry = stts.Next()) {
    samples += Be32(entry);
    duration += std::uint64_t{Be32(entry)} * Be32(entry + 4);
  }
  if (stts.Failed()) return Refusal(i, "读取文件失败");
  if (samples != a.stsz.count) {
    return Refusal(i, "stts 盒的样本数 " + std::to_string(samples) + " 与 stsz 盒的 " +
                          std::to_string(a.stsz.count) + " 不符");
  }
  if (!KeepPart(trim, &file, duration, e)) return Refusal(i, "读取文件失败");
  e->sttsEntries = a.stts.count;
  e->duration = e->allDuration = duration;
  if (e->Trimmed()) {
    e->sttsEntries = 0;
    e->duration = 0;
    std::uint32_t seen = 0;
    const bool read = EachKeptStts(&file, *e, [&](std::uint32_t count, std::uint32_t delta) {
      ++e->sttsEntries;
      e->duration += std::uint64_t{count} * delta;
      // The preroll's duration: the first kPrerollFrames kept samples.
      for (; seen < kPrerollFrames && count > 0 && e->firstSample > 0; ++seen, --count) e->prerollDuration += delta;
    });
    if (!read) return Refusal(i, "读取文件失败");
  }
  Mp4ChunkWalker walker(&file, a);
  if (e->Trimmed()) walker.Keep(e->firstSample, e->endSample);
  e->stscEntries = e->Trimmed() ? 0 : a.stsc.count;
  std::uint32_t lastSamples = 0;
  std::int64_t offset = 0, size = 0;
  while (walker.Next(&offset, &size)) {
    e->dataBytes += static_cast<std::uint64_t>(size);
    ++e->chunks;
    // A trimmed episode's stsc is written anew: an entry where the samples a chunk changes.
    if (e->Trimmed() && (e->chunks == 1 || walker.Samples() != lastSamples)) ++e->stscEntries;
    lastSamples = walker.Samples();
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
                      bool* stopped, const BookTrim& trim) {
  *stopped = false;
  const std::size_t n = paths.size();
  if (n == 0) return "无法合并：没有要合并的集";
  BookLayout& l = *layout;
  l = BookLayout();
  l.trim = trim;
  l.episodes.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (StopRequested()) {
      *stopped = true;
      return Text();
    }
    BookEpisode& e = l.episodes[i];
    e.path = paths[i];
    const Text refusal = ReadEpisode(i, i == 0 ? nullptr : &l.episodes[0], trim, &e);
    if (!refusal.empty()) return refusal;
    l.samples += e.endSample - e.firstSample;
    l.sttsEntries += e.sttsEntries;
    l.stscEntries += e.stscEntries;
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
  // The edit: the first episode's priming skipped (or, with its intro left
  // out, the preroll before the cut), the last one's padding cut (unless its
  // outro is left out, and the padding with it).
  const Mp4Audio& first = l.episodes[0].audio;
  const BookEpisode& last = l.episodes[n - 1];
  std::uint64_t lastTrim = 0;
  if (l.episodes[0].firstSample > 0) {
    l.hasEdit = l.episodes[0].prerollDuration > 0;
    l.editMediaTime = l.episodes[0].prerollDuration;
  } else if (first.hasEdit && static_cast<std::uint64_t>(first.editMediaTime) < l.episodes[0].duration) {
    l.hasEdit = true;
    l.editMediaTime = static_cast<std::uint64_t>(first.editMediaTime);
  }
  if (l.hasEdit && last.endSample == last.audio.stsz.count) {
    if (last.audio.hasEdit) {
      const std::uint64_t kept = static_cast<std::uint64_t>(last.audio.editMediaTime) +
                                 ToMedia(last.audio.editDuration, last.audio.movieTimescale, last.audio.timescale);
      if (kept < last.allDuration) lastTrim = last.allDuration - kept;
      if (lastTrim + (n == 1 ? l.editMediaTime : 0) >= last.duration) lastTrim = 0;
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
