#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QrReader.h"
#include "engine/editor/kit/QrCode.h"

namespace nuvrel {
namespace {

using editor::testing::Bitmap;
using editor::testing::QrReader;

constexpr QrEcc kLevels[] = {QrEcc::Low, QrEcc::Medium, QrEcc::Quartile, QrEcc::High};

// Printable ASCII that varies from byte to byte, so every codeword and every mask matters.
std::string sampleText(std::size_t length, unsigned seed) {
  std::string text;
  unsigned state = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < length; ++i) {
    state = state * 1103515245u + 12345u;
    text.push_back(char(' ' + (state >> 16) % 95));
  }
  return text;
}

// The code with its four-module quiet zone.
Bitmap bitmapOf(const QrCode& code) {
  Bitmap bitmap;
  bitmap.width = bitmap.height = code.size + 8;
  bitmap.dark.assign(std::size_t(bitmap.width) * std::size_t(bitmap.height), false);
  for (int r = 0; r < code.size; ++r)
    for (int c = 0; c < code.size; ++c)
      bitmap.dark[std::size_t(r + 4) * std::size_t(bitmap.width) + std::size_t(c + 4)] = code.dark(r, c);
  return bitmap;
}

// The longest text byte mode puts into the version at the level.
std::size_t capacity(int version, QrEcc level) {
  const int countBits = version <= 9 ? 8 : 16;
  return std::size_t((8 * qr::dataCodewords(version, level) - 4 - countBits) / 8);
}

// Encodes each text, reads every code back with the outside reader and compares.
void expectDecodedBack(const std::vector<std::pair<std::string, QrEcc>>& cases) {
  if (!QrReader::available()) GTEST_SKIP() << QrReader::missing();
  QrReader reader;
  std::vector<std::string> paths;
  std::vector<QrCode> codes;
  for (const auto& [text, level] : cases) {
    codes.push_back(encodeQrText(text, level, -1));
    ASSERT_TRUE(codes.back().valid) << text.size() << " bytes at level " << int(level);
    paths.push_back(reader.write(bitmapOf(codes.back()), 4));
  }
  const std::vector<std::string> read = reader.decode(paths);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(read[i], cases[i].first) << cases[i].first.size() << " bytes at level " << int(cases[i].second)
                                       << ", version " << codes[i].version << ", mask " << codes[i].mask;
  }
}

TEST(QrCodeTest, TextsOfSeveralLengthsAtEveryLevelReadBack) {
  std::vector<std::pair<std::string, QrEcc>> cases;
  const std::size_t lengths[] = {1, 14, 15, 61, 231, 600};
  unsigned seed = 1;
  for (QrEcc level : kLevels) {
    for (std::size_t length : lengths) cases.emplace_back(sampleText(length, seed++), level);
  }
  cases.emplace_back("https://quenmark.com/tip?amount=5", QrEcc::Medium);
  cases.emplace_back("Grüße, 5 € — ✓", QrEcc::Quartile);  // UTF-8 bytes travel as they are
  expectDecodedBack(cases);
}

TEST(QrCodeTest, LargestVersionAtEveryLevelReadsBack) {
  std::vector<std::pair<std::string, QrEcc>> cases;
  for (QrEcc level : kLevels) {
    const std::string text = sampleText(capacity(40, level), unsigned(level) + 100);
    EXPECT_EQ(encodeQrText(text, level, -1).version, 40);
    cases.emplace_back(text, level);
  }
  expectDecodedBack(cases);
}

TEST(QrCodeTest, EveryVersionFilledToCapacityReadsBack) {
  std::vector<std::pair<std::string, QrEcc>> cases;
  for (int version = 1; version <= 40; ++version) {
    const QrEcc level = kLevels[version % 4];
    const std::string text = sampleText(capacity(version, level), unsigned(version));
    const QrCode code = encodeQrText(text, level, -1);
    EXPECT_EQ(code.version, version) << "a full symbol of its own version";
    EXPECT_EQ(code.size, 17 + 4 * version);
    cases.emplace_back(text, level);
  }
  expectDecodedBack(cases);
}

TEST(QrCodeTest, SmallestVersionFollowsTheStandardsByteCapacities) {
  // Byte-mode capacities from the standard's table: the longest text of each version.
  struct Case {
    QrEcc level;
    int version;
    std::size_t longest;
  };
  const Case cases[] = {
      {QrEcc::Low, 1, 17},     {QrEcc::Medium, 1, 14}, {QrEcc::Quartile, 1, 11},  {QrEcc::High, 1, 7},
      {QrEcc::Low, 9, 230},    {QrEcc::Low, 10, 271},  {QrEcc::High, 10, 119},    {QrEcc::Low, 2, 32},
      {QrEcc::Medium, 2, 26},  {QrEcc::Low, 40, 2953}, {QrEcc::Medium, 40, 2331}, {QrEcc::Quartile, 40, 1663},
      {QrEcc::High, 40, 1273},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodeQrText(std::string(c.longest, 'a'), c.level, 0).version, c.version)
        << c.longest << " bytes at level " << int(c.level);
    const QrCode longer = encodeQrText(std::string(c.longest + 1, 'a'), c.level, 0);
    if (c.version < 40) {
      EXPECT_EQ(longer.version, c.version + 1) << c.longest + 1 << " bytes at level " << int(c.level);
    } else {
      EXPECT_FALSE(longer.valid) << "no version holds " << c.longest + 1 << " bytes";
      EXPECT_TRUE(longer.modules.empty());
    }
  }
  const QrCode empty = encodeQrText("", QrEcc::High, -1);
  EXPECT_TRUE(empty.valid);
  EXPECT_EQ(empty.version, 1);
}

TEST(QrCodeTest, RefusesWhatItCannotEncode) {
  struct Case {
    std::size_t length;
    int mask;
  };
  const Case cases[] = {{10, 8}, {10, -2}, {65536, -1}, {65535, 0}};
  for (const Case& c : cases) {
    const QrCode code = encodeQrText(std::string(c.length, 'x'), QrEcc::Low, c.mask);
    EXPECT_FALSE(code.valid) << c.length << " bytes, mask " << c.mask;
    EXPECT_TRUE(code.modules.empty());
  }
  const std::vector<std::uint8_t> data(std::size_t(qr::dataCodewords(1, QrEcc::Medium)), 0xEC);
  EXPECT_TRUE(qr::build(1, QrEcc::Medium, 3, data).valid);
  EXPECT_FALSE(qr::build(1, QrEcc::Medium, 3, std::span(data).first(data.size() - 1)).valid);
  EXPECT_FALSE(qr::build(0, QrEcc::Medium, 3, data).valid);
  EXPECT_FALSE(qr::build(41, QrEcc::Medium, 3, data).valid);
  EXPECT_FALSE(qr::build(1, QrEcc::Medium, 8, data).valid);
  EXPECT_EQ(qr::rawCodewords(0), 0);
  EXPECT_EQ(qr::dataCodewords(41, QrEcc::Low), 0);
  EXPECT_TRUE(qr::functionModules(41).empty());
}

TEST(QrCodeTest, ModulesLeftForDataHoldTheCodewordsAndTheStandardsRemainderBits) {
  // Remainder bits by version range, from the standard: what is left after the last codeword.
  const auto remainderBits = [](int v) {
    return v == 1 ? 0 : v <= 6 ? 7 : v <= 13 ? 0 : v <= 20 ? 3 : v <= 27 ? 4 : v <= 34 ? 3 : 0;
  };
  for (int version = 1; version <= 40; ++version) {
    const std::vector<std::uint8_t> function = qr::functionModules(version);
    const long free = std::count(function.begin(), function.end(), std::uint8_t(0));
    EXPECT_EQ(free, 8L * qr::rawCodewords(version) + remainderBits(version)) << "version " << version;
  }
}

TEST(QrCodeTest, ReedSolomonMatchesTheStandardsWorkedExampleAndDividesEvenly) {
  // "01234567" at 1-M, the worked example of the standard's annex.
  const std::vector<std::uint8_t> data = {0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11,
                                          0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11};
  const std::vector<std::uint8_t> expected = {0xA5, 0x24, 0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55};
  EXPECT_EQ(qr::reedSolomonRemainder(data, 10), expected);
  for (int degree : {1, 7, 30, 68}) {
    std::vector<std::uint8_t> message(40);
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = std::uint8_t(i * 37 + 11);
    const std::vector<std::uint8_t> check = qr::reedSolomonRemainder(message, degree);
    ASSERT_EQ(check.size(), std::size_t(degree));
    message.insert(message.end(), check.begin(), check.end());
    EXPECT_EQ(qr::reedSolomonRemainder(message, degree), std::vector<std::uint8_t>(std::size_t(degree), 0))
        << "a codeword with its check bytes is a multiple of the generator, degree " << degree;
  }
  EXPECT_TRUE(qr::reedSolomonRemainder(data, 0).empty());
  EXPECT_TRUE(qr::reedSolomonRemainder(data, 256).empty());
}

// A symbol of the given size whose modules come from a rule.
template <typename Rule>
QrCode craftedSymbol(int size, Rule dark) {
  QrCode code;
  code.valid = true;
  code.size = size;
  code.version = 1;
  for (int r = 0; r < size; ++r)
    for (int c = 0; c < size; ++c) code.modules.push_back(dark(r, c) ? 1 : 0);
  return code;
}

TEST(QrCodeTest, PenaltyScoresEachOfTheFourRules) {
  const int n = 21;
  // All light: every row and column is one run of 21 (rule 1), every 2 × 2 square is one colour
  // (rule 2), and no module is dark, the farthest from half dark (rule 4: k = 10 - 1).
  EXPECT_EQ(qr::penalty(craftedSymbol(n, [](int, int) { return false; })),
            2 * n * (n - 2) + 3 * (n - 1) * (n - 1) + 10 * 9);
  // A checkerboard has no runs, no squares, no finder-like pattern, and 221 of 441 dark: nothing.
  EXPECT_EQ(qr::penalty(craftedSymbol(n, [](int r, int c) { return (r + c) % 2 == 0; })), 0);
  // One finder-like line 1011101 in row 0, columns 4..10, light elsewhere. Against the all-light
  // symbol: row 0 loses its run of 21 but keeps runs of 4 and 10 and scores the pattern twice
  // (light on both sides); the columns through it become runs of 20 and 1 where they were dark;
  // the squares beside it stop being one colour; five dark modules leave rule 4 at k = 9.
  const auto line = [](int r, int c) {
    static const bool pattern[7] = {true, false, true, true, true, false, true};
    return r == 0 && c >= 4 && c <= 10 && pattern[c - 4];
  };
  const int lightScore = 2 * n * (n - 2) + 3 * (n - 1) * (n - 1) + 10 * 9;
  const int rowChange = -(n - 2) + (10 - 2) + 2 * 40;     // runs 4 (none), 1,1,3,1,1, 10
  const int columnChange = 5 * (-(n - 2) + (n - 1 - 2));  // five dark tops: run 21 → 20
  const int squareChange = -3 * 8;  // the squares of rows 0-1 from column 3 to 10 touch a dark module
  EXPECT_EQ(qr::penalty(craftedSymbol(n, line)), lightScore + rowChange + columnChange + squareChange);
}

TEST(QrCodeTest, AutomaticMaskIsTheFirstOfTheLowestPenalty) {
  for (const char* text :
       {"", "A", "https://quenmark.com/tip?amount=5", "0123456789abcdefghijklmnopqrstuvwxyz"}) {
    for (QrEcc level : kLevels) {
      std::vector<int> scores;
      for (int mask = 0; mask < 8; ++mask) scores.push_back(qr::penalty(encodeQrText(text, level, mask)));
      const QrCode best = encodeQrText(text, level, -1);
      const auto lowest = std::min_element(scores.begin(), scores.end());
      EXPECT_EQ(best.mask, int(lowest - scores.begin())) << text << " at level " << int(level);
      EXPECT_EQ(best.modules, encodeQrText(text, level, best.mask).modules);
    }
  }
}

}  // namespace
}  // namespace nuvrel
