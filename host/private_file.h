// What the phone feed's secret needs from the system: random bytes from the
// system's own source, and a small file only its owner can read.
//
// Linux: getrandom(2); the file made with mode 0600 under a temporary name
// and renamed over the old one. Windows: BCryptGenRandom with the system's
// preferred generator; the file made with a protected DACL that grants its
// owner alone, then moved over the old one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/text.h"

namespace kestrin {

// Fills `size` bytes from the system's random source; false when it cannot
// (the caller must then make no secret at all, never a weaker one).
bool SystemRandomBytes(std::uint8_t* data, std::size_t size);

// Writes `bytes` as the file at `path` (its folder made when missing),
// readable and writable by its owner only, replacing a file there. false
// when it cannot be written (the old file then stays as it was).
bool WritePrivateFile(const Text& path, const ByteSet& bytes);

}  // namespace kestrin
