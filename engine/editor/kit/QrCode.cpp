#include "engine/editor/kit/QrCode.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace nuvrel {
namespace {

constexpr int kMinVersion = 1;
constexpr int kMaxVersion = 40;
constexpr std::size_t kMaxTextBytes = 65535;

// The two-bit level indicators 01, 00, 11, 10, already shifted into place above the mask bits.
constexpr int kFormatLevelBits[4] = {8, 0, 24, 16};

// Error-correction codewords per block, by level and version (entry 0 is never read).
constexpr std::int8_t kEccPerBlock[4][41] = {
    {-1, 7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {-1, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
};

// Error-correction blocks, by level and version (entry 0 is never read).
constexpr std::int8_t kErrorBlocks[4][41] = {
    {-1, 1, 1, 1,  1,  1,  2,  2,  2,  2,  4,  4,  4,  4,  4,  6,  6,  6,  6,  7, 8,
     8,  9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {-1, 1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {-1, 1,  1,  2,  2,  4,  4,  6,  6,  8,  8,  8,  10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {-1, 1,  1,  2,  4,  4,  4,  5,  6,  8,  8,  11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
};

bool validVersion(int version) { return version >= kMinVersion && version <= kMaxVersion; }
int levelIndex(QrEcc ecc) { return std::clamp(int(ecc), 0, 3); }
int symbolSize(int version) { return 17 + 4 * version; }

// Product in GF(2^8) reduced by x^8 + x^4 + x^3 + x^2 + 1.
std::uint8_t gfMultiply(std::uint8_t a, std::uint8_t b) {
  int product = 0;
  for (int bit = 7; bit >= 0; --bit) {
    product = (product << 1) ^ ((product >> 7) * 0x11D);
    product ^= ((b >> bit) & 1) * a;
  }
  return std::uint8_t(product);
}

// The module grid while a symbol is built; `function` marks what the data must flow around.
struct Grid {
  explicit Grid(int version) : side(symbolSize(version)), modules(cells(), 0), function(cells(), 0) {}

  std::size_t cells() const { return std::size_t(side) * std::size_t(side); }
  std::size_t at(int row, int column) const {
    return std::size_t(row) * std::size_t(side) + std::size_t(column);
  }
  void setFunction(int row, int column, bool dark) {
    modules[at(row, column)] = dark ? 1 : 0;
    function[at(row, column)] = 1;
  }

  int side;
  std::vector<std::uint8_t> modules;
  std::vector<std::uint8_t> function;
};

std::vector<int> alignmentPositions(int version) {
  if (version < 2) return {};
  const int count = version / 7 + 2;
  const int step = (version * 8 + count * 3 + 5) / (count * 4 - 4) * 2;
  std::vector<int> positions(std::size_t(count), 6);
  for (int i = count - 1, pos = symbolSize(version) - 7; i >= 1; --i, pos -= step)
    positions[std::size_t(i)] = pos;
  return positions;
}

void drawFinder(Grid& grid, int centreRow, int centreColumn) {
  for (int dy = -4; dy <= 4; ++dy) {
    for (int dx = -4; dx <= 4; ++dx) {
      const int row = centreRow + dy, column = centreColumn + dx;
      if (row < 0 || row >= grid.side || column < 0 || column >= grid.side) continue;
      const int distance = std::max(std::abs(dx), std::abs(dy));
      grid.setFunction(row, column, distance != 2 && distance != 4);
    }
  }
}

void drawAlignment(Grid& grid, int centreRow, int centreColumn) {
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      grid.setFunction(centreRow + dy, centreColumn + dx, std::max(std::abs(dx), std::abs(dy)) != 1);
}

// Both copies of the 15 format bits (level, mask and their BCH check), and the dark module.
void drawFormatBits(Grid& grid, int formatData) {
  int remainder = formatData;
  for (int i = 0; i < 10; ++i) remainder = (remainder << 1) ^ ((remainder >> 9) * 0x537);
  const int bits = ((formatData << 10) | remainder) ^ 0x5412;
  const auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
  const int n = grid.side;
  for (int i = 0; i <= 5; ++i) grid.setFunction(i, 8, bit(i));
  grid.setFunction(7, 8, bit(6));
  grid.setFunction(8, 8, bit(7));
  grid.setFunction(8, 7, bit(8));
  for (int i = 9; i < 15; ++i) grid.setFunction(8, 14 - i, bit(i));
  for (int i = 0; i < 8; ++i) grid.setFunction(8, n - 1 - i, bit(i));
  for (int i = 8; i < 15; ++i) grid.setFunction(n - 15 + i, 8, bit(i));
  grid.setFunction(n - 8, 8, true);
}

void drawVersionBits(Grid& grid, int version) {
  if (version < 7) return;
  int remainder = version;
  for (int i = 0; i < 12; ++i) remainder = (remainder << 1) ^ ((remainder >> 11) * 0x1F25);
  const long bits = (long(version) << 12) | remainder;
  for (int i = 0; i < 18; ++i) {
    const bool dark = ((bits >> i) & 1) != 0;
    const int a = grid.side - 11 + i % 3, b = i / 3;
    grid.setFunction(b, a, dark);
    grid.setFunction(a, b, dark);
  }
}

void drawFunctionPatterns(Grid& grid, int version) {
  for (int i = 0; i < grid.side; ++i) {
    grid.setFunction(6, i, i % 2 == 0);
    grid.setFunction(i, 6, i % 2 == 0);
  }
  drawFinder(grid, 3, 3);
  drawFinder(grid, grid.side - 4, 3);
  drawFinder(grid, 3, grid.side - 4);
  const std::vector<int> positions = alignmentPositions(version);
  const std::size_t count = positions.size();
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = 0; j < count; ++j) {
      const bool nearFinder = (i == 0 && j == 0) || (i == 0 && j == count - 1) || (i == count - 1 && j == 0);
      if (!nearFinder) drawAlignment(grid, positions[i], positions[j]);
    }
  }
  drawFormatBits(grid, 0);
  drawVersionBits(grid, version);
}

// Splits the data into the level's blocks, adds each block's error correction and interleaves them.
std::vector<std::uint8_t> interleaveWithEcc(int version, QrEcc ecc, std::span<const std::uint8_t> data) {
  const int blocks = qr::errorBlocks(version, ecc);
  const int eccLength = qr::eccCodewordsPerBlock(version, ecc);
  const int raw = qr::rawCodewords(version);
  const int shortBlocks = blocks - raw % blocks;
  const int shortLength = raw / blocks;
  std::vector<std::vector<std::uint8_t>> all;
  std::size_t offset = 0;
  for (int i = 0; i < blocks; ++i) {
    const std::size_t dataLength = std::size_t(shortLength - eccLength + (i < shortBlocks ? 0 : 1));
    std::vector<std::uint8_t> block(data.begin() + std::ptrdiff_t(offset),
                                    data.begin() + std::ptrdiff_t(offset + dataLength));
    offset += dataLength;
    const std::vector<std::uint8_t> check = qr::reedSolomonRemainder(block, eccLength);
    if (i < shortBlocks) block.push_back(0);  // keeps the columns aligned; skipped below
    block.insert(block.end(), check.begin(), check.end());
    all.push_back(std::move(block));
  }
  std::vector<std::uint8_t> result;
  result.reserve(std::size_t(raw));
  for (std::size_t column = 0; column < all[0].size(); ++column) {
    for (int j = 0; j < blocks; ++j) {
      if (column != std::size_t(shortLength - eccLength) || j >= shortBlocks)
        result.push_back(all[std::size_t(j)][column]);
    }
  }
  return result;
}

// Two-module columns from the right edge, up and down in turn, around the function modules.
void placeCodewords(Grid& grid, const std::vector<std::uint8_t>& codewords) {
  const std::size_t totalBits = codewords.size() * 8;
  std::size_t i = 0;
  for (int right = grid.side - 1; right >= 1; right -= 2) {
    if (right == 6) right = 5;  // the vertical timing column
    const bool upward = ((right + 1) & 2) == 0;
    for (int step = 0; step < grid.side; ++step) {
      const int row = upward ? grid.side - 1 - step : step;
      for (int j = 0; j < 2; ++j) {
        const int column = right - j;
        if (grid.function[grid.at(row, column)] || i >= totalBits) continue;
        grid.modules[grid.at(row, column)] = (codewords[i >> 3] >> (7 - (i & 7))) & 1;
        ++i;
      }
    }
  }
}

bool maskHolds(int mask, int i, int j) {
  switch (mask) {
    case 0:
      return (i + j) % 2 == 0;
    case 1:
      return i % 2 == 0;
    case 2:
      return j % 3 == 0;
    case 3:
      return (i + j) % 3 == 0;
    case 4:
      return (i / 2 + j / 3) % 2 == 0;
    case 5:
      return (i * j) % 2 + (i * j) % 3 == 0;
    case 6:
      return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    default:
      return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
  }
}

void applyMask(Grid& grid, int mask) {
  for (int i = 0; i < grid.side; ++i)
    for (int j = 0; j < grid.side; ++j)
      if (!grid.function[grid.at(i, j)] && maskHolds(mask, i, j)) grid.modules[grid.at(i, j)] ^= 1;
}

// Rules 1 and 3 along one line of modules read through `dark`.
template <typename Dark>
int linePenalty(int side, const Dark& dark) {
  int score = 0;
  int run = 1;
  for (int k = 1; k <= side; ++k) {
    if (k < side && dark(k) == dark(k - 1)) {
      ++run;
      continue;
    }
    if (run >= 5) score += run - 2;
    run = 1;
  }
  static constexpr bool kFinderLike[7] = {true, false, true, true, true, false, true};
  const auto light = [&](int from, int to) {
    for (int k = from; k < to; ++k)
      if (k >= 0 && k < side && dark(k)) return false;
    return true;
  };
  for (int start = 0; start + 7 <= side; ++start) {
    bool match = true;
    for (int k = 0; k < 7 && match; ++k) match = dark(start + k) == kFinderLike[k];
    if (!match) continue;
    if (light(start - 4, start)) score += 40;
    if (light(start + 7, start + 11)) score += 40;
  }
  return score;
}

class BitWriter {
 public:
  void append(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) push(((value >> i) & 1) != 0);
  }
  void push(bool bit) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= std::uint8_t(0x80 >> (bits_ % 8));
    ++bits_;
  }
  std::size_t bits() const { return bits_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t bits_ = 0;
};

int countBits(int version) { return version <= 9 ? 8 : 16; }

int smallestVersion(std::size_t length, QrEcc level) {
  for (int version = kMinVersion; version <= kMaxVersion; ++version) {
    const std::size_t needed = 4 + std::size_t(countBits(version)) + 8 * length;
    if (needed <= 8 * std::size_t(qr::dataCodewords(version, level))) return version;
  }
  return 0;
}

std::vector<std::uint8_t> dataCodewordsFor(std::string_view text, int version, QrEcc level) {
  const std::size_t capacity = 8 * std::size_t(qr::dataCodewords(version, level));
  BitWriter writer;
  writer.append(0x4, 4);
  writer.append(std::uint32_t(text.size()), countBits(version));
  for (char c : text) writer.append(std::uint8_t(c), 8);
  const std::size_t terminator = std::min<std::size_t>(4, capacity - writer.bits());
  writer.append(0, int(terminator));
  while (writer.bits() % 8 != 0) writer.push(false);
  for (std::uint8_t pad = 0xEC; writer.bits() < capacity; pad ^= 0xEC ^ 0x11) writer.append(pad, 8);
  return std::move(writer.bytes());
}

}  // namespace

namespace qr {

int rawCodewords(int version) {
  if (!validVersion(version)) return 0;
  int modules = (16 * version + 128) * version + 64;
  if (version >= 2) {
    const int alignments = version / 7 + 2;
    modules -= (25 * alignments - 10) * alignments - 55;
    if (version >= 7) modules -= 36;
  }
  return modules / 8;
}

int errorBlocks(int version, QrEcc ecc) {
  return validVersion(version) ? kErrorBlocks[levelIndex(ecc)][version] : 0;
}

int eccCodewordsPerBlock(int version, QrEcc ecc) {
  return validVersion(version) ? kEccPerBlock[levelIndex(ecc)][version] : 0;
}

int dataCodewords(int version, QrEcc ecc) {
  if (!validVersion(version)) return 0;
  return rawCodewords(version) - errorBlocks(version, ecc) * eccCodewordsPerBlock(version, ecc);
}

std::vector<std::uint8_t> functionModules(int version) {
  if (!validVersion(version)) return {};
  Grid grid(version);
  drawFunctionPatterns(grid, version);
  return grid.function;
}

std::vector<std::uint8_t> reedSolomonRemainder(std::span<const std::uint8_t> data, int degree) {
  if (degree < 1 || degree > 255) return {};
  // The generator (x - 2^0)(x - 2^1)...(x - 2^(degree-1)), highest power first, its leading 1 dropped.
  std::vector<std::uint8_t> generator(std::size_t(degree), 0);
  generator.back() = 1;
  std::uint8_t root = 1;
  for (int i = 0; i < degree; ++i) {
    for (std::size_t j = 0; j < generator.size(); ++j) {
      generator[j] = gfMultiply(generator[j], root);
      if (j + 1 < generator.size()) generator[j] ^= generator[j + 1];
    }
    root = gfMultiply(root, 0x02);
  }
  std::vector<std::uint8_t> remainder(std::size_t(degree), 0);
  for (std::uint8_t byte : data) {
    const std::uint8_t factor = byte ^ remainder.front();
    remainder.erase(remainder.begin());
    remainder.push_back(0);
    for (std::size_t j = 0; j < remainder.size(); ++j) remainder[j] ^= gfMultiply(generator[j], factor);
  }
  return remainder;
}

QrCode build(int version, QrEcc ecc, int mask, std::span<const std::uint8_t> data) {
  if (!validVersion(version) || mask < 0 || mask > 7 || int(ecc) < 0 || int(ecc) > 3) return {};
  if (data.size() != std::size_t(dataCodewords(version, ecc))) return {};
  Grid grid(version);
  drawFunctionPatterns(grid, version);
  placeCodewords(grid, interleaveWithEcc(version, ecc, data));
  applyMask(grid, mask);
  drawFormatBits(grid, kFormatLevelBits[int(ecc)] | mask);
  QrCode code;
  code.version = version;
  code.ecc = ecc;
  code.mask = mask;
  code.size = grid.side;
  code.modules = std::move(grid.modules);
  code.valid = true;
  return code;
}

int penalty(const QrCode& code) {
  const int n = code.size;
  if (!code.valid || n <= 0) return 0;
  int score = 0;
  for (int i = 0; i < n; ++i) {
    score += linePenalty(n, [&](int k) { return code.dark(i, k); });
    score += linePenalty(n, [&](int k) { return code.dark(k, i); });
  }
  for (int i = 0; i + 1 < n; ++i) {
    for (int j = 0; j + 1 < n; ++j) {
      const bool c = code.dark(i, j);
      if (c == code.dark(i, j + 1) && c == code.dark(i + 1, j) && c == code.dark(i + 1, j + 1)) score += 3;
    }
  }
  const long total = long(n) * n;
  const long darkCount = std::count(code.modules.begin(), code.modules.end(), std::uint8_t(1));
  const long k = (std::labs(20 * darkCount - 10 * total) + total - 1) / total - 1;
  return score + 10 * int(std::max(k, 0L));
}

}  // namespace qr

QrCode encodeQrText(std::string_view text, QrEcc level, int mask) {
  if (mask < -1 || mask > 7 || text.size() > kMaxTextBytes || int(level) < 0 || int(level) > 3) return {};
  const int version = smallestVersion(text.size(), level);
  if (version == 0) return {};
  const std::vector<std::uint8_t> data = dataCodewordsFor(text, version, level);
  if (mask >= 0) return qr::build(version, level, mask, data);
  QrCode best;
  int bestScore = std::numeric_limits<int>::max();
  for (int candidate = 0; candidate < 8; ++candidate) {
    QrCode code = qr::build(version, level, candidate, data);
    const int score = qr::penalty(code);
    if (score < bestScore) {
      bestScore = score;
      best = std::move(code);
    }
  }
  return best;
}

}  // namespace nuvrel
