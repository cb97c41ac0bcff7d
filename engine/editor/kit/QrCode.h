#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// A QR Code Model 2 encoder (ISO/IEC 18004): byte mode, versions 1 to 40, the four error-correction
// levels, mask chosen by the standard's penalty rules. No state, nothing beyond the standard library.
namespace nuvrel {

enum class QrEcc : std::int32_t { Low = 0, Medium = 1, Quartile = 2, High = 3 };

// A finished symbol. `modules` holds size × size bytes, row by row from the top, 1 = dark. A code
// that is not `valid` has no modules and is never drawn.
struct QrCode {
  std::int32_t version = 0;
  QrEcc ecc = QrEcc::Low;
  std::int32_t mask = 0;
  std::int32_t size = 0;
  std::vector<std::uint8_t> modules;
  bool valid = false;

  bool dark(int row, int column) const {
    return modules[std::size_t(row) * std::size_t(size) + std::size_t(column)] != 0;
  }
};

namespace qr {

// Codewords a symbol of the version holds (data and error correction); 0 outside 1..40.
int rawCodewords(int version);
int errorBlocks(int version, QrEcc ecc);
int eccCodewordsPerBlock(int version, QrEcc ecc);
int dataCodewords(int version, QrEcc ecc);
// size × size flags, 1 where a function pattern (finder, separator, timing, alignment, format or
// version area) sits; empty outside 1..40.
std::vector<std::uint8_t> functionModules(int version);
// The `degree` error-correction bytes of `data`; empty when the degree is outside 1..255.
std::vector<std::uint8_t> reedSolomonRemainder(std::span<const std::uint8_t> data, int degree);
// The symbol for complete (already padded) data codewords; not valid for a version outside 1..40,
// a mask outside 0..7 or a data length other than dataCodewords(version, ecc).
QrCode build(int version, QrEcc ecc, int mask, std::span<const std::uint8_t> data);
// The standard's penalty score of a finished symbol (lower is easier to read).
int penalty(const QrCode& code);

}  // namespace qr

// The text's bytes in byte mode at `level` (never raised), in the smallest version that holds them,
// with mask 0..7 or the best one (-1). Not valid for a mask outside -1..7, a text over 65,535
// bytes, or a text no version holds.
QrCode encodeQrText(std::string_view text, QrEcc level, int mask);

}  // namespace nuvrel
