// The key clipboard text: what the writer puts out, what the strict reader takes and refuses, and
// that numbers survive a round trip bit for bit whatever the process locale.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../model/CommaLocale.h"
#include "engine/editor/keys/KeyClipboard.h"

namespace nuvrel {
namespace {

using keyclip_detail::escapeName;
using keyclip_detail::parseNumber;
using keyclip_detail::shapeValuesFit;
using keyclip_detail::unescapeName;

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string repeated(const std::string& piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

const std::string kHead = "Zelvo keys 1\n";

std::string keyWithValues(std::size_t count) { return "key 0 0" + repeated(" 1", count) + "\n"; }

// The C library's own "%.17g" in the C locale: the writer's numbers must read exactly like it.
std::string cFormat(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

KeyClipboard awkwardClipboard() {
  KeyClipboard clip;
  clip.rows.push_back(
      {"gain",
       false,
       {{0.0, 0, {0.1}}, {1.0 / 3.0, 1, {-1e-300}}, {1e9, 3, {5e-324, 1.7976931348623157e308}}},
       ""});
  clip.rows.push_back({"qmMask:feather", false, {{-2.5, 2, {1, 2, 3, 4}}}, ""});
  clip.rows.push_back({"a b/\xC3\xA9", false, {{0.0, 0, {-0.0}}}, ""});
  // A parametric setting's key is its packed curve set: 2 curves of 2 points, 11 numbers.
  clip.rows.push_back({"curves", false, {{4.0, 0, {2, 2, 0, 0, 1, 1, 2, 0, 0.25, 1, 0.75}}}, ""});
  std::vector<double> outline = {1.5, 2.5, 0, 10, 20, 0.1, -1, 0, 1, 0, 5, 6, 7};
  clip.rows.push_back({"", true, {{4.0, 3, outline}}, "lbl"});
  clip.rows.push_back({"", true, {{0.0, 0, {0, 0, 0, 1, 0, 0, 0, 1, 0}}}, ""});
  return clip;
}

void expectSame(const KeyClipboard& a, const KeyClipboard& b) {
  ASSERT_EQ(a.rows.size(), b.rows.size());
  for (std::size_t r = 0; r < a.rows.size(); ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    EXPECT_EQ(a.rows[r].name, b.rows[r].name);
    EXPECT_EQ(a.rows[r].shape, b.rows[r].shape);
    EXPECT_EQ(a.rows[r].kinds, b.rows[r].kinds);
    ASSERT_EQ(a.rows[r].keys.size(), b.rows[r].keys.size());
    for (std::size_t k = 0; k < a.rows[r].keys.size(); ++k) {
      const ClipKey &x = a.rows[r].keys[k], &y = b.rows[r].keys[k];
      EXPECT_TRUE(sameBits(x.time, y.time)) << x.time << " " << y.time;
      EXPECT_EQ(x.ease, y.ease);
      ASSERT_EQ(x.values.size(), y.values.size());
      for (std::size_t v = 0; v < x.values.size(); ++v)
        EXPECT_TRUE(sameBits(x.values[v], y.values[v])) << x.values[v] << " " << y.values[v];
    }
  }
}

TEST(KeyClipboardText, RoundTripIsBitIdenticalInACommaDecimalLocale) {
  const KeyClipboard clip = awkwardClipboard();
  const std::string expectedGain = "\nparam gain\nkey 0 0 " + cFormat(0.1) + "\nkey " + cFormat(1.0 / 3.0) +
                                   " 1 " + cFormat(-1e-300) + "\n";
  testing::CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << testing::CommaLocale::missing();
  const std::string text = encodeKeyClipboard(clip);
  EXPECT_EQ(text.rfind(kHead, 0), 0u);
  EXPECT_NE(text.find(expectedGain), std::string::npos) << text;
  EXPECT_NE(text.find("\nparam a%20b%2F%C3%A9\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nparam qmMask:feather\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nshape lbl\nkey 4 3 "), std::string::npos) << text;
  EXPECT_NE(text.find("\nshape\nkey 0 0 "), std::string::npos) << text;
  EXPECT_EQ(text.find(','), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
  const auto back = decodeKeyClipboard(text);
  ASSERT_TRUE(back) << text;
  expectSame(clip, *back);
}

TEST(KeyClipboardText, WriterLeavesOutRowsWithoutKeys) {
  KeyClipboard clip;
  clip.rows.push_back({"empty", false, {}, ""});
  clip.rows.push_back({"gain", false, {{0, 0, {1}}}, ""});
  EXPECT_EQ(encodeKeyClipboard(clip), kHead + "param gain\nkey 0 0 1\n");
}

struct Case {
  const char* what;
  std::string text;
  bool taken;
};

void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(decodeKeyClipboard(c.text).has_value(), c.taken) << c.what;
}

TEST(KeyClipboardText, LimitsAtAndPastEachBound) {
  const std::string oneRow = "param p\nkey 0 0 1\n";
  const std::string small = kHead + oneRow;
  const std::size_t maxBytes = 8388608;
  expectCases({
      {"512 rows", kHead + repeated(oneRow, 512), true},
      {"513 rows", kHead + repeated(oneRow, 513), false},
      {"100,000 key lines", kHead + "param p\n" + repeated("key 0 0 1\n", 100000), true},
      {"100,001 key lines", kHead + "param p\n" + repeated("key 0 0 1\n", 100001), false},
      {"8 MiB of text", small + std::string(maxBytes - small.size(), '\n'), true},
      {"one byte more", small + std::string(maxBytes - small.size() + 1, '\n'), false},
      {"40-byte number", kHead + "param p\nkey 0 0 1." + std::string(38, '0') + "\n", true},
      {"41-byte number", kHead + "param p\nkey 0 0 1." + std::string(39, '0') + "\n", false},
      {"time 1e9", kHead + "param p\nkey 1e9 0 1\n", true},
      {"time -1e9", kHead + "param p\nkey -1000000000 0 1\n", true},
      {"time just past 1e9", kHead + "param p\nkey 1000000000.0000002 0 1\n", false},
      {"time 1.5e9", kHead + "param p\nkey 1.5e9 0 1\n", false},
      {"30,000 numbers", kHead + "param p\n" + keyWithValues(30000), true},
      {"30,001 numbers", kHead + "param p\n" + keyWithValues(30001), false},
      {"768-byte escaped name", kHead + "param " + repeated("%41", 256) + "\nkey 0 0 1\n", true},
      {"769-byte escaped name", kHead + "param " + repeated("%41", 256) + "a\nkey 0 0 1\n", false},
      {"256-byte name", kHead + "param " + std::string(256, 'a') + "\nkey 0 0 1\n", true},
      {"257-byte name", kHead + "param " + std::string(257, 'a') + "\nkey 0 0 1\n", false},
      {"10,000 kinds", kHead + "shape " + std::string(10000, 'l') + "\n" + keyWithValues(30000), true},
      {"10,001 kinds", kHead + "shape " + std::string(10001, 'l') + "\n" + keyWithValues(30003), false},
      {"3 kinds", kHead + "shape lll\n" + keyWithValues(9), true},
      {"2 kinds", kHead + "shape ll\n" + keyWithValues(9), false},
      {"11 bytes", "Zelvo keys ", false},
  });
}

TEST(KeyClipboardText, ReaderRefusesWhatBreaksTheFormat) {
  expectCases({
      {"CR LF line ends", "Zelvo keys 1\r\nparam p\r\nkey 0 0 1\r\n", true},
      {"no line feed after the last line", kHead + "param p\nkey 0 0 1", true},
      {"runs of spaces", kHead + "param p\nkey   0  0   1  \n", true},
      {"empty lines between", kHead + "\n\nparam p\n\nkey 0 0 1\n\n", true},
      {"empty first line", "\n" + kHead + "param p\nkey 0 0 1\n", false},
      {"header with a trailing space", "Zelvo keys 1 \nparam p\nkey 0 0 1\n", false},
      {"another version", "Zelvo keys 2\nparam p\nkey 0 0 1\n", false},
      {"header alone", kHead, false},
      {"rows without keys", kHead + "param p\nshape\n", false},
      {"key before any row", kHead + "key 0 0 1\nparam p\nkey 0 0 1\n", false},
      {"unknown line", kHead + "param p\nkey 0 0 1\nvalue 3\n", false},
      {"a setting key of no number", kHead + "param p\nkey 0 0\n", false},
      {"a setting key of five numbers", kHead + "param p\nkey 0 0 1 2 3 4 5\n", true},
      {"ease 2", kHead + "param p\nkey 0 2 1\n", true},
      {"ease 2.0", kHead + "param p\nkey 0 2.0 1\n", true},
      {"ease 2.5", kHead + "param p\nkey 0 2.5 1\n", false},
      {"ease -1", kHead + "param p\nkey 0 -1 1\n", false},
      {"ease 4", kHead + "param p\nkey 0 4 1\n", false},
      {"time inf", kHead + "param p\nkey inf 0 1\n", false},
      {"time nan", kHead + "param p\nkey nan 0 1\n", false},
      {"value inf", kHead + "param p\nkey 0 0 -inf\n", false},
      {"value past the double range", kHead + "param p\nkey 0 0 1e400\n", false},
      {"a comma as decimal mark", kHead + "param p\nkey 0 0 0,5\n", false},
      {"a key line without a time", kHead + "param p\nkey \n", false},
      {"shape alone", kHead + "shape\n" + keyWithValues(9), true},
      {"shape and a space", kHead + "shape \n" + keyWithValues(9), true},
      {"shape of one kind", kHead + "shape l\n" + keyWithValues(3), false},
      {"shape of another letter", kHead + "shape lxl\n" + keyWithValues(9), false},
      {"corners take 12", kHead + "shape\n" + keyWithValues(12), true},
      {"corners take 15", kHead + "shape\n" + keyWithValues(15), true},
      {"corners refuse 8", kHead + "shape\n" + keyWithValues(8), false},
      {"corners refuse 10", kHead + "shape\n" + keyWithValues(10), false},
      {"l b l takes 13", kHead + "shape lbl\n" + keyWithValues(13), true},
      {"l b l refuses 12", kHead + "shape lbl\n" + keyWithValues(12), false},
      {"escape of byte 0", kHead + "param a%00\nkey 0 0 1\n", false},
      {"escape of a line feed", kHead + "param a%0A\nkey 0 0 1\n", false},
      {"escape of a carriage return", kHead + "param a%0d\nkey 0 0 1\n", false},
      {"percent with one byte after it", kHead + "param a%4\nkey 0 0 1\n", false},
      {"percent before a non-hex letter", kHead + "param a%G1\nkey 0 0 1\n", false},
      {"empty name", kHead + "param \nkey 0 0 1\n", false},
  });
}

TEST(KeyClipboardText, ReaderKeepsRowsNamesAndKindsAsWritten) {
  const auto clip = decodeKeyClipboard(kHead + "param %41%4a b\nkey 0 0 1\nshape lll\n" + keyWithValues(9) +
                                       "shape lbl\n" + keyWithValues(13) + "param empty\n");
  ASSERT_TRUE(clip);
  ASSERT_EQ(clip->rows.size(), 4u);
  EXPECT_EQ(clip->rows[0].name, "AJ b");
  EXPECT_TRUE(clip->rows[1].shape);
  EXPECT_EQ(clip->rows[1].kinds, "");
  EXPECT_EQ(clip->rows[2].kinds, "lbl");
  EXPECT_TRUE(clip->rows[3].keys.empty());
}

TEST(KeyClipboardDetail, NamesAreEscapedByteByByte) {
  EXPECT_EQ(escapeName("a b"), "a%20b");
  EXPECT_EQ(escapeName("qmMask:feather_2-x.y"), "qmMask:feather_2-x.y");
  EXPECT_EQ(escapeName("\xC3\xA9%"), "%C3%A9%25");
  std::string out;
  EXPECT_TRUE(unescapeName("%c3%A9%25", out));
  EXPECT_EQ(out, "\xC3\xA9%");
}

TEST(KeyClipboardDetail, NumbersReadAsStrtodReadsThemInTheCLocale) {
  const std::vector<std::string> tokens = {"0.5",    "-2",  "+3",  "1e-3",  "0x1p3", "-0x.8p1", "0X1P-2",
                                           "1e-400", ".5",  "\t4", "5e+2",  "0x",    "1.5x",    "1e",
                                           "",       "inf", "nan", "1e400", "0,5",   "--1",     "0x1p99999"};
  // The C library's strtod in the C locale, which no test has left yet, is the reference.
  ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  std::vector<std::pair<bool, double>> expected;
  for (const std::string& token : tokens) {
    char* end = nullptr;
    const double value = std::strtod(token.c_str(), &end);
    expected.emplace_back(!token.empty() && *end == 0 && std::isfinite(value), value);
  }
  auto check = [&] {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      double value = -7;
      EXPECT_EQ(parseNumber(tokens[i], value), expected[i].first) << tokens[i];
      if (expected[i].first) {
        EXPECT_TRUE(sameBits(value, expected[i].second)) << tokens[i];
      }
    }
  };
  check();
  testing::CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << testing::CommaLocale::missing();
  check();
}

TEST(KeyClipboardDetail, ShapeValuesFitTheirKinds) {
  EXPECT_TRUE(shapeValuesFit("", 9));
  EXPECT_FALSE(shapeValuesFit("", 6));
  EXPECT_FALSE(shapeValuesFit("", 11));
  EXPECT_TRUE(shapeValuesFit("bb", 14));
  EXPECT_FALSE(shapeValuesFit("bb", 6));
}

}  // namespace
}  // namespace nuvrel
