// A QR code of a short text (a feed's address), for a phone's camera: the
// window draws it, kestrin-cli --feeds --qr prints it in the terminal.
//
// Our own encoder, in a room of its own: byte mode only (an address is
// bytes; a phone reads UTF-8 bytes as they are), error correction L or M,
// versions 1 to 10 (up to 271 bytes at L, 213 at M: far more than an
// address of ~120 characters). The smallest version that holds the text is
// taken; of the eight masks the one with the lowest penalty (ISO/IEC 18004's
// four rules), so that a camera locks on quickly. Pure: no system call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

// How much of the code may be lost and still read: L about 7 %, M about 15 %.
enum class QrCorrection { kLow, kMedium };

// The modules of a QR code, row by row, true for dark. size == 0 when the
// text did not fit (longer than version 10 holds).
struct QrCode {
  int size = 0;     // modules a side: 21 for version 1, 4 more a version
  int version = 0;  // 1..10
  int mask = 0;     // 0..7
  std::vector<std::uint8_t> modules;

  bool Dark(int x, int y) const { return modules[std::size_t(y) * size + x] != 0; }
};

// The light border a reader needs around the code, in modules (the
// standard's quiet zone).
inline constexpr int kQrQuietZone = 4;

// The code of `bytes` (UTF-8 as it is), at the smallest version that holds
// them with `correction`; QrCode{} when they are too long.
QrCode EncodeQr(std::string_view bytes, QrCorrection correction = QrCorrection::kMedium);

// The code as UTF-8 text lines for a terminal, two module rows a line with
// the half blocks ▀ ▄ █ and spaces, framed by a quiet zone of `quiet`
// modules. A block is a LIGHT module: a terminal draws blocks in its text
// colour, which is light on the usual dark background, and leaves the rest
// in the background's. Every line ends with '\n'.
std::string QrTerminalLines(const QrCode& code, int quiet = kQrQuietZone);

}  // namespace kestrin
