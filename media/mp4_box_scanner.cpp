/*
 * Decides whether a stream of bytes holds a whole MP4 file by reading only its top-level box
 * headers. Feed gathers each 8- or 16-byte header into header_. TakeHeader turns the header into
 * the box's start and end. The box's body is then counted past without being looked at, whether it
 * is fed or passed over with Skip. tail_ stops the scan when the first box is not ftyp or a header
 * is implausible. Finish judges the state left after the last byte, and ScanMp4Headers drives a
 * scanner from a file by reading only header bytes.
 */
#include "media/mp4_box_scanner.h"

#include <cstring>
#include <string>

#include "host/files.h"
#include "media/mp4_box.h"

namespace kestrin {

void Mp4BoxScanner::Feed(const std::uint8_t* data, std::size_t size) {
  while (size > 0 && !tail_) {
    if (inBox_) {
      if (boxEnd_ < 0) {  // runs to the end of the file: the rest is its body
        position_ += static_cast<std::int64_t>(size);
        return;
      }
      // left is positive here: TakeHeader sets inBox_ only when end > position_, and both Feed and
      // Skip clear it once position_ reaches boxEnd_.
      const std::int64_t left = boxEnd_ - position_;
      const std::size_t skip = left < static_cast<std::int64_t>(size) ? static_cast<std::size_t>(left) : size;
      position_ += static_cast<std::int64_t>(skip);
      data += skip;
      size -= skip;
      if (position_ == boxEnd_) inBox_ = false;
      continue;
    }
    // Gather 8 header bytes, 16 when the size says a 64-bit size follows.
    std::size_t want = headerHave_ >= 8 && Be32(header_) == 1 ? 16 : 8;
    std::size_t take = want - headerHave_;
    if (take > size) take = size;
    std::memcpy(header_ + headerHave_, data, take);
    headerHave_ += take;
    position_ += static_cast<std::int64_t>(take);
    data += take;
    size -= take;
    if (headerHave_ == 8 && Be32(header_) == 1) continue;  // the 64-bit size comes next
    // A header shorter than want stays in header_ and is completed by the next Feed call.
    if (headerHave_ == want) TakeHeader();
  }
  // Once tail_ is set, the rest of the bytes only advance position_, so BytesSeen still counts the
  // whole input.
  if (tail_) position_ += static_cast<std::int64_t>(size);
}

void Mp4BoxScanner::TakeHeader() {
  // position_ already includes the gathered header bytes, so start is where the header began: a
  // 16-byte header gathered up to position 40 started at 24.
  const std::int64_t start = position_ - static_cast<std::int64_t>(headerHave_);
  Mp4BoxHeader h;
  const HeaderRead read = DecodeBoxHeader(header_, headerHave_, &h);
  // A size that would push start + size past INT64_MAX counts as not a box, so end below cannot
  // overflow.
  const bool plausible = PrintableType(header_ + 4) && read == HeaderRead::kDone &&
                         h.size <= static_cast<std::uint64_t>(INT64_MAX - start);
  // end -1 marks either a box that runs to the end of the file or an implausible header; the tail_
  // checks below tell the two apart.
  const std::int64_t end = h.toEnd || !plausible ? -1 : start + static_cast<std::int64_t>(h.size);
  const bool isFtyp = std::memcmp(header_ + 4, "ftyp", 4) == 0;
  if (first_) {
    first_ = false;
    mp4_ = plausible && isFtyp;
    if (!mp4_) {
      tail_ = true;  // not an MP4 file: nothing more to learn
      return;
    }
  }
  if (!plausible) {
    tail_ = true;  // an appended tag, padding or stray bytes
    return;
  }
  if (std::memcmp(header_ + 4, "moov", 4) == 0) sawMoov_ = true;
  std::memcpy(lastType_, header_ + 4, 4);
  lastClaimed_ = end < 0 ? -1 : end - start;
  boxStart_ = start;
  boxEnd_ = end;
  headerHave_ = 0;
  // A box that claims exactly its header, 8 bytes for example, ends at position_ and leaves inBox_
  // false, so the next byte starts a header.
  inBox_ = end < 0 || end > position_;
}

std::int64_t Mp4BoxScanner::BodyLeft() const {
  if (!inBox_ || tail_) return 0;
  return boxEnd_ < 0 ? -1 : boxEnd_ - position_;
}

// ScanMp4Headers passes at most BodyLeft, or the rest of the file once the scanner is Settled or
// inside a box that runs to the end. Clearing inBox_ at boxEnd_ matches what Feed does.
void Mp4BoxScanner::Skip(std::int64_t size) {
  position_ += size;
  if (inBox_ && boxEnd_ >= 0 && position_ >= boxEnd_) inBox_ = false;
}

Mp4Verdict Mp4BoxScanner::Finish() const {
  Mp4Verdict v;
  if (!mp4_) {
    // A file of fewer than 8 bytes, or not one whose first box is ftyp.
    return v;
  }
  // The last box ends past the last byte. For example, an mdat at 1000 that claims 5000 bytes,
  // with 3000 bytes fed, gives have 2000 and claimed 5000. A type outside the top-level list falls
  // through to the later cases.
  const bool cutBox = inBox_ && boxEnd_ >= 0 && position_ < boxEnd_;
  if (cutBox && IsTopLevelBoxType(lastType_)) {
    v.shape = Mp4Shape::kCutOff;
    std::memcpy(v.boxType, lastType_, 4);
    v.boxStart = boxStart_;
    v.have = position_ - boxStart_;
    v.claimed = lastClaimed_;
    return v;
  }
  if (!tail_ && !inBox_ && headerHave_ >= 8 && IsTopLevelBoxType(reinterpret_cast<const char*>(header_ + 4))) {
    // A header with a 64-bit size, cut inside that size: it claims at least 16.
    v.shape = Mp4Shape::kCutOff;
    std::memcpy(v.boxType, header_ + 4, 4);
    v.boxStart = position_ - static_cast<std::int64_t>(headerHave_);
    v.have = static_cast<std::int64_t>(headerHave_);
    v.claimed = 16;
    return v;
  }
  // A missing moov leaves have and claimed at 0, which DescribeCutOff reads as a missing box.
  if (!sawMoov_) {
    v.shape = Mp4Shape::kCutOff;
    std::memcpy(v.boxType, "moov", 4);
    return v;
  }
  v.shape = Mp4Shape::kWhole;
  return v;
}

bool IsTopLevelBoxType(const char* type) {
  static const char* const kTypes[] = {"ftyp", "styp", "moov", "mdat", "free", "skip", "wide",
                                       "uuid", "meta", "pdin", "moof", "mfra", "sidx", "ssix",
                                       "prft", "emsg", "udta", "junk", "pnot", "PICT", "bloc"};
  for (const char* t : kTypes) {
    if (std::memcmp(type, t, 4) == 0) return true;
  }
  return false;
}

std::int64_t ScanMp4Headers(FileReader* file, Mp4BoxScanner* scanner) {
  const std::int64_t size = file->Size();
  std::int64_t offset = 0;
  std::uint8_t header[8];
  while (offset < size) {
    const std::int64_t body = scanner->Settled() ? -1 : scanner->BodyLeft();
    if (body != 0) {
      // body -1 (a box that runs to the end, or a settled scanner) and a body longer than what is
      // left both skip to the end of the file. offset and the scanner's position move together.
      const std::int64_t skip = body < 0 || body > size - offset ? size - offset : body;
      scanner->Skip(skip);
      offset += skip;
      continue;
    }
    // One byte short of a header at most: the scanner asks for the rest.
    const std::size_t n = size - offset < 8 ? static_cast<std::size_t>(size - offset) : 8;
    // A failed read returns -1, and CheckMp4File then reports kNotMp4.
    if (!file->ReadAt(offset, header, n)) return -1;
    scanner->Feed(header, n);
    offset += static_cast<std::int64_t>(n);
  }
  return size;
}

Mp4Verdict CheckMp4File(const Text& path) {
  FileReader reader;
  if (!reader.Open(path)) return Mp4Verdict();
  Mp4BoxScanner scanner;
  if (ScanMp4Headers(&reader, &scanner) < 0) return Mp4Verdict();
  return scanner.Finish();
}

Text DescribeCutOff(const Mp4Verdict& verdict) {
  if (verdict.shape != Mp4Shape::kCutOff) return Text();
  const Text type(verdict.boxType);
  // claimed 0 selects the missing-box line. A cut box always claims more than it has, and a cut
  // 64-bit header claims 16.
  if (verdict.claimed == 0) return "文件不完整：缺少 " + type + " 盒";
  return "文件不完整：" + type + " 盒只有 " + std::to_string(verdict.have) + " 字节，应有 " +
         std::to_string(verdict.claimed) + " 字节";
}

}  // namespace kestrin
