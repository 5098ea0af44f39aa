// The MP4 reader on any bytes: it must neither crash nor read outside the
// file, and a file it accepts must walk its chunks inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "fuzz_support.h"
#include "host/files.h"
#include "media/mp4_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader reads through a FileReader: one scratch file per process.
  static const std::string path = "/tmp/kestrin-mp4-fuzz-" + std::to_string(getpid()) + ".m4a";
  if (!kestrin::WriteWholeFile(path, kestrin::ByteSet(data, data + size))) return 0;
  kestrin::FileReader file;
  if (!file.Open(path)) return 0;
  kestrin::Mp4Audio audio;
  const kestrin::Mp4ReadResult result = kestrin::ReadMp4Audio(&file, &audio);
  FUZZ_CHECK(result.ok == result.error.empty());
  if (!result.ok) return 0;
  FUZZ_CHECK(audio.stts.offset + std::int64_t{audio.stts.count} * 8 <= static_cast<std::int64_t>(size));
  FUZZ_CHECK(audio.chunkOffsets.offset + std::int64_t{audio.chunkOffsets.count} * (audio.co64 ? 8 : 4) <=
             static_cast<std::int64_t>(size));
  kestrin::Mp4ChunkWalker walker(&file, audio);
  std::int64_t offset = 0, chunk = 0;
  while (walker.Next(&offset, &chunk)) FUZZ_CHECK(offset >= 0 && chunk >= 0 && offset + chunk <= static_cast<std::int64_t>(size));
  return 0;
}
