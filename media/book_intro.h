// An intro the episodes of a book share, found by itself: the same music
// encoded the same way gives byte-identical AAC packets, so the run of
// identical leading packets that the episodes have in common is the intro.
// The encoder looks ahead, so the run ends a frame or two before the music
// does (docs/book-file.md, "Leaving out the intro and outro").
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "text/text.h"

namespace kestrin {

struct SharedIntro {
  bool found = false;
  // The common run of identical leading packets, and its length as the
  // episode plays it (after the encoder's priming) in whole milliseconds,
  // rounded down: a book cut with it keeps the first packet after the run.
  std::uint32_t packets = 0;
  std::uint32_t ms = 0;
  // The episodes (0-based) that do not share the run: at most one in ten
  // may differ (an episode without the intro, a re-encoded one).
  std::vector<std::size_t> differing;
  // An episode that cannot be read, one line; then nothing is found.
  Text error;
};

// At least three episodes, sharing at least a second: the run that all but
// one in ten of them share; not found otherwise. Reads the leading packets
// of each episode once (of the first three, up to 10 minutes' worth).
SharedIntro FindSharedIntro(const std::vector<Text>& episodes);

}  // namespace kestrin
