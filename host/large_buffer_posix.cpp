/*
 * Asks Linux for huge pages under a buffer of 8 MiB or more.
 */
#include <sys/mman.h>

#include <cstdint>

#include "host/large_buffer.h"

namespace kestrin {

void AdviseLargeBuffer(void* data, std::size_t size) {
  constexpr std::size_t kWorthIt = std::size_t{8} << 20;
  if (size < kWorthIt) return;
  const std::uintptr_t page = 4096;
  // Only whole pages inside the buffer: data at 0x1001 rounds up to 0x2000, and its end rounds
  // down likewise.
  std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end > begin)
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint only
}

}  // namespace kestrin
