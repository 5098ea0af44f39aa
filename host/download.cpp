#include <new>

#include "host/download.h"

namespace kestrin {
namespace {

// DownloadUrl holds the whole body in memory: an audio episode is a few tens
// of megabytes, and a body without end must not take all memory (on the
// 32-bit build the address space runs out long before 1 GiB).
constexpr std::size_t kWholeBodyLimit = std::size_t{256} << 20;

}  // namespace

ByteSet DownloadUrl(const Text& url) {
  ByteSet body;
  DownloadOutcome outcome = DownloadUrlTo(url, [&body](const std::uint8_t* data, std::size_t size) {
    if (body.size() + size > kWholeBodyLimit) return false;
    try {
      body.insert(body.end(), data, data + size);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  });
  // Any status gives its body, and a transfer that broke off what came; a
  // body too large to hold, or a stopped run, gives nothing.
  if (outcome.status == DownloadStatus::kSinkFailed || outcome.status == DownloadStatus::kStopped)
    return ByteSet();
  return body;
}

}  // namespace kestrin
