// The MP4 reader: what it finds in the committed episodes (facts checked
// against ffprobe when the fixtures were made), and the broken forms a
// download or a server leaves, each refused with the box named.
#include "media/mp4_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "host/files.h"
#include "tests/support/mp4_boxes.h"
#include "tests/support/temp_folder.h"

namespace kestrin {
namespace {

using namespace mp4test;

// Writes `bytes` to a temporary file and reads it with ReadMp4Audio. On success it also drains an
// Mp4ChunkWalker over every chunk, so a sample table pointing outside the file turns an accepted
// read into a failure.
Mp4ReadResult ReadBytes(const std::string& bytes, Mp4Audio* audio) {
  TempFolder folder;
  const Text path = JoinPath(folder.text(), "e.m4a");
  WriteWholeFile(path, ByteSet(bytes.begin(), bytes.end()));
  FileReader file;
  EXPECT_TRUE(file.Open(path));
  Mp4ReadResult result = ReadMp4Audio(&file, audio);
  if (result.ok) {
    // The chunks must add up to every sample, inside the file.
    Mp4ChunkWalker walker(&file, *audio);
    std::int64_t offset = 0, size = 0;
    // The loop body is empty: only the walk to its end matters.
    while (walker.Next(&offset, &size)) {
    }
    // The walker's message replaces the reader's success; "size 0 mdat cut" and "chunk offset past
    // the end" fail only here, with "第 1 块音频".
    if (!walker.Error().empty()) {
      result.ok = false;
      result.error = walker.Error();
    }
  }
  return result;
}

// Every fixture must be mp4a with object type 0x40, a timescale equal to its sample rate, one
// channel and an edit starting at media time 1024.
TEST(Mp4Reader, Fixtures) {
  struct Row {
    const char* file;
    std::uint32_t samples, rate, channels;
    std::int64_t editMediaTime;
    std::string audioConfig;
  };
  const Row rows[] = {
      {"1.m4a", 30, 22050, 1, 1024, std::string("\x13\x88\x56\xe5\x00", 5)},  // index first
      {"2.m4a", 27, 22050, 1, 1024, std::string("\x13\x88\x56\xe5\x00", 5)},  // index last
      {"3.m4a", 32, 22050, 1, 1024, std::string("\x13\x88\x56\xe5\x00", 5)},
      {"rate_44100.m4a", 58, 44100, 1, 1024, std::string("\x12\x08\x56\xe5\x00", 5)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    Mp4Audio a;
    const Mp4ReadResult r = ReadBytes(ReadFixture(row.file), &a);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(std::string(a.codec), "mp4a");
    EXPECT_EQ(a.objectType, 0x40);
    EXPECT_EQ(a.stsz.count, row.samples);
    EXPECT_EQ(a.sampleRate, row.rate);
    EXPECT_EQ(a.timescale, row.rate);
    EXPECT_EQ(a.channels, row.channels);
    EXPECT_TRUE(a.hasEdit);
    EXPECT_EQ(a.editMediaTime, row.editMediaTime);
    // The audio config is compared byte for byte with the expected 5 bytes.
    EXPECT_EQ(std::string(a.audioConfig.begin(), a.audioConfig.end()), row.audioConfig);
  }
}

// A fixture changed by `edit`: accepted, or refused with a message holding `error`.
struct Broken {
  const char* name;
  const char* file;
  std::function<void(std::string*)> edit;
  // The text is searched for as a substring of the reader's message, not matched whole.
  const char* error;  // nullptr: accepted
};

// FindBox gives the offset of the box's first byte, so fieldAt 0 is the box's own size field.
// Otherwise it is a field counted from the box start, e.g. 16 for stsz's sample count.
void PatchCount(std::string* b, const char* path, std::size_t fieldAt, std::uint32_t value) {
  Set32(b, FindBox(*b, path) + fieldAt, value);
}

const char* const kStbl = "moov/trak/mdia/minf/stbl";

TEST(Mp4Reader, BrokenForms) {
  const Broken rows[] = {
      {"mdat cut", "1.m4a", [](std::string* b) { b->resize(b->size() - 1000); },
       "文件不完整：mdat 盒只有 5592 字节，应有 6592 字节"},
      {"moov at the end cut", "2.m4a", [](std::string* b) { b->resize(b->size() - 100); },
       "文件不完整：moov 盒只有 734 字节，应有 834 字节"},
      {"moov missing", "2.m4a", [](std::string* b) { b->resize(FindBox(*b, "moov")); },
       "文件不完整：缺少 moov 盒"},
      // mdat claims to run to the end, but the end came early: the chunks say so.
      {"size 0 mdat cut", "1.m4a",
       [](std::string* b) {
         // A size of 0 means mdat runs to the end of the file, so after cutting 10 bytes the box
         // still looks whole. Only the chunk walk finds the missing audio.
         Set32(b, FindBox(*b, "mdat"), 0);
         b->resize(b->size() - 10);
       },
       "文件不完整：第 1 块音频"},
      {"size 0 mdat whole", "1.m4a", [](std::string* b) { Set32(b, FindBox(*b, "mdat"), 0); }, nullptr},
      // The 8-byte free box and mdat's header become one 64-bit header: the audio stays put.
      {"64-bit mdat", "1.m4a",
       [](std::string* b) {
         const std::size_t free = FindBox(*b, "free");
         const std::uint32_t mdat = Get32(*b, free + 8);
         // The 8-byte free box sits right before mdat, so free+8 is mdat's size field. Their two
         // 8-byte headers become one 16-byte header (size 1, "mdat", high 0, low mdat+8) covering
         // the free bytes too; a 6592-byte mdat becomes 6600, and no audio offset moves.
         b->replace(free, 16, Be32(1) + "mdat" + Be32(0) + Be32(mdat + 8));
       },
       nullptr},
      {"64-bit mdat before the index", "2.m4a",
       [](std::string* b) {
         const std::size_t free = FindBox(*b, "free");
         const std::uint32_t mdat = Get32(*b, free + 8);
         b->replace(free, 16, Be32(1) + "mdat" + Be32(0) + Be32(mdat + 8));
       },
       nullptr},
      {"64-bit mdat claiming past the end", "2.m4a",
       [](std::string* b) {
         const std::size_t free = FindBox(*b, "free");
         // A high word of 1 claims at least 2^32 bytes, far past the end, so the box is reported
         // cut.
         b->replace(free, 16, Be32(1) + "mdat" + Be32(1) + Be32(0));
       },
       "文件不完整：mdat 盒只有"},
      {"stsz overruns stbl", "1.m4a",
       [](std::string* b) { PatchCount(b, "moov/trak/mdia/minf/stbl/stsz", 0, 4000); },
       "stsz 盒长 4000 字节，超出了 stbl 盒"},
      {"trak overruns moov", "1.m4a", [](std::string* b) { PatchCount(b, "moov/trak", 0, 0x7FFFFFF0); },
       "trak 盒长 2147483632 字节，超出了 moov 盒"},
      {"huge stsz count", "1.m4a",
       [](std::string* b) { PatchCount(b, "moov/trak/mdia/minf/stbl/stsz", 16, 0xFFFFFFFF); },
       "stsz 盒的条目数 4294967295 超出了盒的长度（120 字节）"},
      {"huge stts count", "3.m4a",
       [](std::string* b) { PatchCount(b, "moov/trak/mdia/minf/stbl/stts", 12, 0x20000000); },
       "stts 盒的条目数 536870912 超出了盒的长度"},
      {"stsc wants more samples than stsz has", "1.m4a",
       [](std::string* b) { PatchCount(b, "moov/trak/mdia/minf/stbl/stsc", 20, 31); },
       "stsc 盒的第 1 块要的样本多于 stsz 盒剩下的 30 个"},
      {"chunk offset past the end", "1.m4a",
       [](std::string* b) { PatchCount(b, "moov/trak/mdia/minf/stbl/stco", 16, 0x7FFFFFFF); },
       "文件不完整：第 1 块音频"},
      {"fragmented", "1.m4a", [](std::string* b) { *b += Be32(16) + "moof" + std::string(8, '\0'); },
       "文件是分段的（moof 盒）"},
      {"fragmented by mvex", "1.m4a",
       [](std::string* b) {
         // Overwriting udta's type field at +4 turns it into an mvex box inside moov.
         b->replace(FindBox(*b, "moov/udta") + 4, 4, "mvex");
       },
       "文件是分段的（mvex 盒）"},
      {"two tracks", "2.m4a",
       [](std::string* b) {
         const std::size_t trak = FindBox(*b, "moov/trak");
         // The trak's first 32-bit field is its size, so the substring is the whole track box.
         const std::string copy = b->substr(trak, Get32(*b, trak));
         b->insert(trak, copy);
         // Moov's size grows by the copy, so both tracks stay inside it and the refusal is for two
         // tracks, not for an overrun.
         PatchCount(b, "moov", 0, Get32(*b, FindBox(*b, "moov")) + static_cast<std::uint32_t>(copy.size()));
       },
       "文件有多条轨道"},
      {"two stsd entries", "1.m4a",
       [](std::string* b) { PatchCount(b, "moov/trak/mdia/minf/stbl/stsd", 12, 2); },
       "stsd 盒有 2 个条目"},
      {"compressed moov", "1.m4a", [](std::string* b) { b->replace(FindBox(*b, "moov/mvhd") + 4, 4, "cmov"); },
       "moov 盒是压缩的（cmov 盒）"},
      {"another codec", "1.m4a",
       [](std::string* b) { b->replace(FindBox(*b, "moov/trak/mdia/minf/stbl/stsd") + 20, 4, "ac-3"); },
       "编码是 ac-3，不是 AAC"},
      {"not audio", "1.m4a", [](std::string* b) { b->replace(FindBox(*b, "moov/trak/mdia/hdlr") + 16, 4, "vide"); },
       "轨道不是音频（hdlr 盒的类型是 vide）"},
      {"not MP4", "1.m4a", [](std::string* b) { *b = std::string("ID3\x04\0\0\0\0\x01\x05", 10) + b->substr(10); }, "不是 MP4 文件"},
      {"empty", "1.m4a", [](std::string* b) { b->clear(); }, "不是 MP4 文件"},
      // Tails players ignore.
      {"ID3v1 tag appended", "1.m4a", [](std::string* b) { *b += "TAGThe Title" + std::string(116, ' '); }, nullptr},
      {"zero padding", "2.m4a", [](std::string* b) { *b += std::string(4096, '\0'); }, nullptr},
  };
  // An accepted row must read and walk cleanly. A refused row must fail with its text somewhere in
  // the message.
  for (const Broken& row : rows) {
    SCOPED_TRACE(row.name);
    std::string bytes = ReadFixture(row.file);
    ASSERT_FALSE(bytes.empty());
    row.edit(&bytes);
    Mp4Audio audio;
    const Mp4ReadResult r = ReadBytes(bytes, &audio);
    if (!row.error) {
      EXPECT_TRUE(r.ok) << r.error;
      continue;
    }
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(row.error), Text::npos) << "got: " << r.error;
  }
}

}  // namespace
}  // namespace kestrin
