#include "host/large_buffer.h"

namespace kestrin {

// Large pages need a privilege a user does not have: nothing to ask for.
void AdviseLargeBuffer(void*, std::size_t) {}

}  // namespace kestrin
