// A hint for a large buffer that is about to be filled.
#pragma once

#include <cstddef>

namespace kestrin {

// A large body lands in freshly mapped memory, and faulting it in 4 KiB at a
// time costs more than receiving it: on Linux this asks for huge pages for
// a buffer of 8 MiB or more. A hint only; nothing changes when it is not taken.
void AdviseLargeBuffer(void* data, std::size_t size);

}  // namespace kestrin
