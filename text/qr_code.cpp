#include "text/qr_code.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace kestrin {
namespace {

constexpr int kMaxVersion = 10;

// Per version (index 0 is version 1): the codewords of the whole symbol, and
// for each correction level the error-correction codewords of one block and
// the number of blocks. Data codewords are the rest, shared out so that the
// later blocks hold one more where it does not divide evenly.
constexpr std::array<int, kMaxVersion> kTotalCodewords = {26,  44,  70,  100, 134,
                                                          172, 196, 242, 292, 346};
struct LevelTable {
  std::array<int, kMaxVersion> eccPerBlock;
  std::array<int, kMaxVersion> blocks;
  int formatBits;  // the level's two bits in the format information
};
constexpr LevelTable kLow = {
    {7, 10, 15, 20, 26, 18, 20, 24, 30, 18}, {1, 1, 1, 1, 1, 2, 2, 2, 2, 4}, 1};
constexpr LevelTable kMedium = {
    {10, 16, 26, 18, 24, 16, 18, 22, 22, 26}, {1, 1, 1, 2, 2, 4, 4, 4, 5, 5}, 0};

const LevelTable& TableOf(QrCorrection correction) {
  return correction == QrCorrection::kLow ? kLow : kMedium;
}

int DataCodewords(int version, const LevelTable& table) {
  return kTotalCodewords[version - 1] - table.eccPerBlock[version - 1] * table.blocks[version - 1];
}

// Byte mode: the mode (4 bits), the count (8 bits up to version 9, 16 from
// 10), the bytes.
int CountBits(int version) { return version <= 9 ? 8 : 16; }

// The centres of the alignment patterns along each axis.
std::vector<int> AlignmentCentres(int version) {
  static constexpr int kSecond[kMaxVersion] = {0, 18, 22, 26, 30, 34, 22, 24, 26, 28};
  if (version == 1) return {};
  const int last = 4 * version + 10;  // size - 7
  if (version < 7) return {6, last};
  return {6, kSecond[version - 1], last};
}

// ---- Reed-Solomon over GF(256), the field of x^8 + x^4 + x^3 + x^2 + 1 ----

std::uint8_t FieldTimes(std::uint8_t a, std::uint8_t b) {
  unsigned product = 0;
  for (int bit = 7; bit >= 0; --bit) {
    product = (product << 1) ^ ((product >> 7) * 0x11D);
    product ^= ((b >> bit) & 1u) * a;
  }
  return std::uint8_t(product);
}

// The generator polynomial (x - a^0)(x - a^1)...(x - a^(degree-1)), its
// coefficients from the highest power down, the leading 1 left out.
std::vector<std::uint8_t> Generator(int degree) {
  std::vector<std::uint8_t> poly(std::size_t(degree), 0);
  poly.back() = 1;
  std::uint8_t root = 1;
  for (int i = 0; i < degree; ++i) {
    for (std::size_t j = 0; j < poly.size(); ++j) {
      poly[j] = FieldTimes(poly[j], root);
      if (j + 1 < poly.size()) poly[j] ^= poly[j + 1];
    }
    root = FieldTimes(root, 2);
  }
  return poly;
}

std::vector<std::uint8_t> Remainder(const std::vector<std::uint8_t>& data,
                                    const std::vector<std::uint8_t>& generator) {
  std::vector<std::uint8_t> rest(generator.size(), 0);
  for (std::uint8_t byte : data) {
    const std::uint8_t factor = byte ^ rest.front();
    rest.erase(rest.begin());
    rest.push_back(0);
    for (std::size_t i = 0; i < rest.size(); ++i) rest[i] ^= FieldTimes(generator[i], factor);
  }
  return rest;
}

// ---- Bits ----

struct BitWriter {
  std::vector<std::uint8_t> bytes;
  int bits = 0;
  void Put(unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1u) bytes.back() |= std::uint8_t(0x80u >> (bits % 8));
      ++bits;
    }
  }
};

// A text with bytes past ASCII is said to be UTF-8 (ECI 26) first: without
// it a reader guesses the bytes' code, and zbar, like some phones, guesses
// Shift JIS for Chinese.
bool NeedsUtf8Designator(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
}

int HeaderBits(std::string_view text, int version) {
  return (NeedsUtf8Designator(text) ? 12 : 0) + 4 + CountBits(version);
}

// The data codewords: mode, count, bytes, the terminator, padding.
std::vector<std::uint8_t> DataCodewordsOf(std::string_view text, int version, int capacity) {
  BitWriter out;
  if (NeedsUtf8Designator(text)) {
    out.Put(0x7, 4);  // ECI
    out.Put(26, 8);   // UTF-8
  }
  out.Put(0x4, 4);  // byte mode
  out.Put(unsigned(text.size()), CountBits(version));
  for (char c : text) out.Put(static_cast<unsigned char>(c), 8);
  const int room = capacity * 8;
  out.Put(0, std::min(4, room - out.bits));  // the terminator, cut short at the end
  if (out.bits % 8 != 0) out.Put(0, 8 - out.bits % 8);
  for (bool first = true; int(out.bytes.size()) < capacity; first = !first)
    out.Put(first ? 0xEC : 0x11, 8);
  return out.bytes;
}

// The codewords in the order they are placed: the blocks' data interleaved
// a codeword at a time, then their correction codewords the same way.
std::vector<std::uint8_t> Interleaved(const std::vector<std::uint8_t>& data, int version,
                                      const LevelTable& table) {
  const int blocks = table.blocks[version - 1];
  const int ecc = table.eccPerBlock[version - 1];
  const int shortLength = int(data.size()) / blocks;
  const int longBlocks = int(data.size()) % blocks;
  const std::vector<std::uint8_t> generator = Generator(ecc);
  std::vector<std::vector<std::uint8_t>> dataBlocks, eccBlocks;
  std::size_t at = 0;
  for (int b = 0; b < blocks; ++b) {
    const int length = shortLength + (b >= blocks - longBlocks ? 1 : 0);
    dataBlocks.emplace_back(data.begin() + std::ptrdiff_t(at),
                            data.begin() + std::ptrdiff_t(at + std::size_t(length)));
    at += std::size_t(length);
    eccBlocks.push_back(Remainder(dataBlocks.back(), generator));
  }
  std::vector<std::uint8_t> out;
  for (int i = 0; i <= shortLength; ++i) {
    for (const auto& block : dataBlocks)
      if (i < int(block.size())) out.push_back(block[std::size_t(i)]);
  }
  for (int i = 0; i < ecc; ++i) {
    for (const auto& block : eccBlocks) out.push_back(block[std::size_t(i)]);
  }
  return out;
}

// ---- The symbol ----

class Grid {
 public:
  explicit Grid(int size)
      : size_(size), dark_(std::size_t(size * size), 0), reserved_(std::size_t(size * size), 0) {}
  int size() const { return size_; }
  bool Dark(int x, int y) const { return dark_[Index(x, y)] != 0; }
  bool Reserved(int x, int y) const { return reserved_[Index(x, y)] != 0; }
  // A module of a pattern: never masked, never holds data.
  void Fixed(int x, int y, bool dark) {
    dark_[Index(x, y)] = dark;
    reserved_[Index(x, y)] = 1;
  }
  void Set(int x, int y, bool dark) { dark_[Index(x, y)] = dark; }
  const std::vector<std::uint8_t>& modules() const { return dark_; }

 private:
  std::size_t Index(int x, int y) const { return std::size_t(y) * std::size_t(size_) + x; }
  int size_;
  std::vector<std::uint8_t> dark_, reserved_;
};

void DrawFinder(Grid& grid, int cx, int cy) {
  // 7 by 7 rings (dark, light, dark 3 by 3) inside a light separator.
  for (int dy = -4; dy <= 4; ++dy) {
    for (int dx = -4; dx <= 4; ++dx) {
      const int x = cx + dx, y = cy + dy;
      if (x < 0 || y < 0 || x >= grid.size() || y >= grid.size()) continue;
      const int ring = std::max(std::abs(dx), std::abs(dy));
      grid.Fixed(x, y, ring != 2 && ring != 4);
    }
  }
}

void DrawAlignment(Grid& grid, int cx, int cy) {
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      grid.Fixed(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
}

// 15 bits: the level and the mask, with 10 BCH bits, masked by 0x5412.
unsigned FormatBits(const LevelTable& table, int mask) {
  const unsigned data = unsigned(table.formatBits << 3 | mask);
  unsigned rest = data;
  for (int i = 0; i < 10; ++i) rest = (rest << 1) ^ ((rest >> 9) * 0x537);
  return (data << 10 | (rest & 0x3FF)) ^ 0x5412;
}

// 18 bits from version 7: the version with 12 BCH bits.
unsigned VersionBits(int version) {
  unsigned rest = unsigned(version);
  for (int i = 0; i < 12; ++i) rest = (rest << 1) ^ ((rest >> 11) * 0x1F25);
  return unsigned(version) << 12 | (rest & 0xFFF);
}

void DrawFormat(Grid& grid, const LevelTable& table, int mask) {
  const unsigned bits = FormatBits(table, mask);
  const int size = grid.size();
  auto bit = [bits](int i) { return ((bits >> i) & 1u) != 0; };
  // Beside the top-left finder: down column 8, then left along row 8,
  // stepping over the timing patterns.
  for (int i = 0; i <= 5; ++i) grid.Fixed(8, i, bit(i));
  grid.Fixed(8, 7, bit(6));
  grid.Fixed(8, 8, bit(7));
  grid.Fixed(7, 8, bit(8));
  for (int i = 9; i < 15; ++i) grid.Fixed(14 - i, 8, bit(i));
  // The copy: along row 8 under the top-right finder, then down column 8
  // beside the bottom-left one.
  for (int i = 0; i < 8; ++i) grid.Fixed(size - 1 - i, 8, bit(i));
  for (int i = 8; i < 15; ++i) grid.Fixed(8, size - 15 + i, bit(i));
  grid.Fixed(8, size - 8, true);  // the module that is always dark
}

void DrawVersion(Grid& grid, int version) {
  if (version < 7) return;
  const unsigned bits = VersionBits(version);
  const int size = grid.size();
  for (int i = 0; i < 18; ++i) {
    const bool dark = ((bits >> i) & 1u) != 0;
    const int a = size - 11 + i % 3, b = i / 3;
    grid.Fixed(a, b, dark);
    grid.Fixed(b, a, dark);
  }
}

void DrawPatterns(Grid& grid, int version, const LevelTable& table) {
  const int size = grid.size();
  for (int i = 0; i < size; ++i) {
    grid.Fixed(6, i, i % 2 == 0);  // timing
    grid.Fixed(i, 6, i % 2 == 0);
  }
  DrawFinder(grid, 3, 3);
  DrawFinder(grid, size - 4, 3);
  DrawFinder(grid, 3, size - 4);
  const std::vector<int> centres = AlignmentCentres(version);
  const int count = int(centres.size());
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < count; ++j) {
      // Not over the three finders.
      if ((i == 0 && j == 0) || (i == 0 && j == count - 1) || (i == count - 1 && j == 0)) continue;
      DrawAlignment(grid, centres[std::size_t(i)], centres[std::size_t(j)]);
    }
  }
  DrawFormat(grid, table, 0);  // reserves its modules; redrawn with the mask chosen
  DrawVersion(grid, version);
}

// The codewords' bits in two-module columns from the right, up then down,
// stepping over column 6 (the vertical timing pattern).
void PlaceData(Grid& grid, const std::vector<std::uint8_t>& codewords) {
  const int size = grid.size();
  const std::size_t totalBits = codewords.size() * 8;
  std::size_t i = 0;
  for (int right = size - 1; right >= 1; right -= 2) {
    if (right == 6) right = 5;
    const bool upward = ((right + 1) & 2) == 0;
    for (int step = 0; step < size; ++step) {
      const int y = upward ? size - 1 - step : step;
      for (int x = right; x >= right - 1; --x) {
        if (grid.Reserved(x, y)) continue;
        // Modules past the last codeword (the remainder bits) stay light.
        const bool dark = i < totalBits && ((codewords[i / 8] >> (7 - i % 8)) & 1u) != 0;
        grid.Set(x, y, dark);
        ++i;
      }
    }
  }
}

bool MaskFlips(int mask, int x, int y) {
  switch (mask) {
    case 0: return (x + y) % 2 == 0;
    case 1: return y % 2 == 0;
    case 2: return x % 3 == 0;
    case 3: return (x + y) % 3 == 0;
    case 4: return (x / 3 + y / 2) % 2 == 0;
    case 5: return x * y % 2 + x * y % 3 == 0;
    case 6: return (x * y % 2 + x * y % 3) % 2 == 0;
    default: return ((x + y) % 2 + x * y % 3) % 2 == 0;
  }
}

void ApplyMask(Grid& grid, int mask) {
  for (int y = 0; y < grid.size(); ++y)
    for (int x = 0; x < grid.size(); ++x)
      if (!grid.Reserved(x, y) && MaskFlips(mask, x, y)) grid.Set(x, y, !grid.Dark(x, y));
}

// The four penalty rules: runs of five or more alike, 2 by 2 blocks alike,
// finder-like 1:1:3:1:1 runs beside four light modules, and dark far from
// half. Lower reads more easily.
long Penalty(const Grid& grid) {
  const int size = grid.size();
  long penalty = 0;
  for (int pass = 0; pass < 2; ++pass) {
    auto at = [&](int line, int i) { return pass == 0 ? grid.Dark(i, line) : grid.Dark(line, i); };
    for (int line = 0; line < size; ++line) {
      int run = 1;
      for (int i = 1; i <= size; ++i) {
        if (i < size && at(line, i) == at(line, i - 1)) {
          ++run;
          continue;
        }
        if (run >= 5) penalty += 3 + (run - 5);
        run = 1;
      }
      // Outside the symbol counts as light (the quiet zone).
      auto darkAt = [&](int i) { return i >= 0 && i < size && at(line, i); };
      static constexpr bool kFinder[7] = {true, false, true, true, true, false, true};
      for (int i = 0; i + 7 <= size; ++i) {
        bool match = true;
        for (int k = 0; k < 7 && match; ++k) match = darkAt(i + k) == kFinder[k];
        if (!match) continue;
        bool lightBefore = true, lightAfter = true;
        for (int k = 1; k <= 4; ++k) {
          lightBefore = lightBefore && !darkAt(i - k);
          lightAfter = lightAfter && !darkAt(i + 6 + k);
        }
        if (lightBefore) penalty += 40;
        if (lightAfter) penalty += 40;
      }
    }
  }
  long dark = 0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      dark += grid.Dark(x, y);
      if (x + 1 < size && y + 1 < size) {
        const bool c = grid.Dark(x, y);
        if (grid.Dark(x + 1, y) == c && grid.Dark(x, y + 1) == c && grid.Dark(x + 1, y + 1) == c)
          penalty += 3;
      }
    }
  }
  const long total = long(size) * size;
  const long off = std::labs(dark * 20 - total * 10);  // |dark% - 50| * total / 5
  penalty += 10 * (off / total);
  return penalty;
}

}  // namespace

QrCode EncodeQr(std::string_view bytes, QrCorrection correction) {
  const LevelTable& table = TableOf(correction);
  int version = 1;
  for (; version <= kMaxVersion; ++version) {
    const int bits = HeaderBits(bytes, version) + 8 * int(bytes.size());
    if (bits <= DataCodewords(version, table) * 8) break;
  }
  if (version > kMaxVersion) return QrCode{};
  const std::vector<std::uint8_t> codewords =
      Interleaved(DataCodewordsOf(bytes, version, DataCodewords(version, table)), version, table);

  Grid grid(4 * version + 17);
  DrawPatterns(grid, version, table);
  PlaceData(grid, codewords);
  int best = 0;
  long bestPenalty = -1;
  for (int mask = 0; mask < 8; ++mask) {
    Grid trial = grid;
    ApplyMask(trial, mask);
    DrawFormat(trial, table, mask);
    const long penalty = Penalty(trial);
    if (bestPenalty < 0 || penalty < bestPenalty) {
      bestPenalty = penalty;
      best = mask;
    }
  }
  ApplyMask(grid, best);
  DrawFormat(grid, table, best);

  QrCode code;
  code.size = grid.size();
  code.version = version;
  code.mask = best;
  code.modules = grid.modules();
  return code;
}

std::string QrTerminalLines(const QrCode& code, int quiet) {
  if (code.size == 0) return std::string();
  // UTF-8 bytes written out: this file's literals are compiled to code page 936.
  static constexpr const char* kUpper = "\xE2\x96\x80";  // ▀
  static constexpr const char* kLower = "\xE2\x96\x84";  // ▄
  static constexpr const char* kFull = "\xE2\x96\x88";   // █
  const int from = -quiet, to = code.size + quiet;
  auto light = [&](int x, int y) {
    return x < 0 || y < 0 || x >= code.size || y >= code.size || !code.Dark(x, y);
  };
  std::string out;
  for (int y = from; y < to; y += 2) {
    for (int x = from; x < to; ++x) {
      // The line's lower half past the last row is outside the code: left
      // dark (the terminal's background) so that no light stripe hangs below.
      const bool top = light(x, y);
      const bool bottom = y + 1 < to && light(x, y + 1);
      out += top && bottom ? kFull : top ? kUpper : bottom ? kLower : " ";
    }
    out += '\n';
  }
  return out;
}

}  // namespace kestrin
