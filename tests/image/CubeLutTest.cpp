#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/image/CubeLut.h"
#include "tests/image/LutFixtures.h"
#include "tests/image/PlainLutLookup.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using testing::plainLutApply;
using testing::TempFolder;
using testing::writeFile;

std::vector<float> randomTable(std::size_t entries, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-0.25f, 1.25f);
  std::vector<float> table(3 * entries);
  for (float& v : table) v = value(random);
  return table;
}

// A .cube text of the given table, each entry written with full float precision.
std::string cubeText(std::string_view header, const std::vector<float>& table) {
  std::string text(header);
  char line[128];
  for (std::size_t i = 0; i < table.size(); i += 3) {
    std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", table[i], table[i + 1], table[i + 2]);
    text += line;
  }
  return text;
}

// The identity lattice of size n, red fastest.
std::vector<float> identityTable(int n) {
  std::vector<float> table;
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r)
        for (int v : {r, g, b}) table.push_back(float(v) / float(n - 1));
  return table;
}

// ----------------------------------------------------------------------------------------------
// .cube reader

TEST(CubeLutParse, EntriesKeywordsAndTitleAreRead) {
  const std::string text =
      "TITLE \"Warm \"look\" v2\"\n"
      "DOMAIN_MIN -0.5 0 0.25\n"
      "DOMAIN_MAX 2 3e0 4.5\n"
      "LUT_3D_SIZE 2\n"
      "0 0 0\n+1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n"
      "3.0518e-05 -1.5E+1 .5 trailing words\n";
  std::string error = "untouched";
  const std::optional<CubeLut> lut = CubeLut::parse(text, &error);
  ASSERT_TRUE(lut) << error;
  EXPECT_EQ(error, "untouched");
  EXPECT_TRUE(lut->is3D);
  EXPECT_EQ(lut->size, 2);
  EXPECT_EQ(lut->title, "Warm \"look\" v2");
  EXPECT_EQ(lut->domainMin, (std::array<float, 3>{-0.5f, 0.0f, 0.25f}));
  EXPECT_EQ(lut->domainMax, (std::array<float, 3>{2.0f, 3.0f, 4.5f}));
  ASSERT_EQ(lut->table.size(), 24u);
  EXPECT_EQ(lut->table[21], 3.0518e-05f);
  EXPECT_EQ(lut->table[22], -15.0f);
  EXPECT_EQ(lut->table[23], 0.5f);
  EXPECT_EQ(lut->table[3], 1.0f);
}

TEST(CubeLutParse, LayoutNoiseReadsLikeACleanFile) {
  const std::vector<float> table = randomTable(27, 7);
  const std::string clean = cubeText("LUT_3D_SIZE 3\n", table);
  // The same table with Windows line ends, comments, blank and white-space lines, indented
  // entries, the size line last and no final line end.
  std::string noisy = "# made by hand\r\n\r\n  \t \r\nLUT_3D_INPUT_RANGE 0 1\r\n";
  const std::string entries = cubeText("", table);
  for (std::size_t begin = 0; begin < entries.size();) {
    const std::size_t end = entries.find('\n', begin);
    noisy += "\t" + entries.substr(begin, end - begin) + "\r\n   # comment\r\n";
    begin = end + 1;
  }
  noisy += "LUT_3D_SIZE 3";
  const std::optional<CubeLut> a = CubeLut::parse(clean), b = CubeLut::parse(noisy);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->table, table);
  EXPECT_EQ(b->table, table);
  EXPECT_EQ(b->size, 3);
  EXPECT_EQ(b->domainMin, a->domainMin);
  EXPECT_EQ(b->domainMax, a->domainMax);
}

TEST(CubeLutParse, SizesAndDomainsFollowTheKeywordRules) {
  struct Case {
    const char* text;
    bool is3D;
    int size;
    std::array<float, 3> domainMin, domainMax;
  };
  const std::string oneD = "0 0 0\n0.5 0.5 0.5\n1 1 1\n";
  const std::string eight = cubeText("", identityTable(2));
  const Case cases[] = {
      // A 1D LUT of three entries.
      {"LUT_1D_SIZE 3\n", false, 3, {0, 0, 0}, {1, 1, 1}},
      // A later size line of the same keyword overwrites.
      {"LUT_3D_SIZE 5\nLUT_3D_SIZE 2\n", true, 2, {0, 0, 0}, {1, 1, 1}},
      {"LUT_1D_SIZE +3 words after it\n", false, 3, {0, 0, 0}, {1, 1, 1}},
      // An input range sets all three channels; a later keyword line overwrites.
      {"LUT_3D_SIZE 2\nLUT_3D_INPUT_RANGE 0 4\n", true, 2, {0, 0, 0}, {4, 4, 4}},
      {"LUT_3D_SIZE 2\nLUT_3D_INPUT_RANGE 0 4\nDOMAIN_MAX 1 2 3\n", true, 2, {0, 0, 0}, {1, 2, 3}},
      {"LUT_3D_SIZE 2\nDOMAIN_MIN -1 -2 -3\nDOMAIN_MIN -4 -5 +6e-1\n", true, 2, {-4, -5, 0.6f}, {1, 1, 1}},
      // Words after a domain's numbers are a note, as after an entry's.
      {"LUT_3D_SIZE 2\nDOMAIN_MAX 1 2 3 # graded in log\n", true, 2, {0, 0, 0}, {1, 2, 3}},
      // A byte-order mark says nothing: the size line behind it is read.
      {"\xEF\xBB\xBFLUT_3D_SIZE 2\n", true, 2, {0, 0, 0}, {1, 1, 1}},
      // Keywords in any letter case, as the tools that read .cube files take them.
      {"lut_3d_size 2\ndomain_min -1 0 0\ndomain_max 1 2 3\n", true, 2, {-1, 0, 0}, {1, 2, 3}},
      {"Lut_1d_Size 3\nlut_1d_input_range 0 4\n", false, 3, {0, 0, 0}, {4, 4, 4}},
      {"LUT_3D_SIZE 2\nlut_3d_input_range -1 1\nDomain_Max 1 2 3\n", true, 2, {-1, -1, -1}, {1, 2, 3}},
      // A domain towards the ends of the floats, as wide as a float holds.
      {"LUT_3D_SIZE 2\nDOMAIN_MIN -1.5e38 -1.5e38 -1.5e38\nDOMAIN_MAX 1.5e38 1.5e38 1.5e38\n",
       true,
       2,
       {-1.5e38f, -1.5e38f, -1.5e38f},
       {1.5e38f, 1.5e38f, 1.5e38f}},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(c.text) + (c.is3D ? eight : oneD);
    std::string error;
    const std::optional<CubeLut> lut = CubeLut::parse(text, &error);
    ASSERT_TRUE(lut) << c.text << error;
    EXPECT_EQ(lut->is3D, c.is3D) << c.text;
    EXPECT_EQ(lut->size, c.size) << c.text;
    EXPECT_EQ(lut->domainMin, c.domainMin) << c.text;
    EXPECT_EQ(lut->domainMax, c.domainMax) << c.text;
  }
}

// Resolve's form: LUT_1D_SIZE entries of a shaper, then the lattice's, each over the domain of its
// own range keyword, wherever the header lines stand and in any letter case.
TEST(CubeLutParse, ResolvesFormIsAShaperThenALattice) {
  const std::string shaper = "0 0 0\n0.5 1 1.5\n2 2 2\n";
  const std::string lattice = cubeText("", identityTable(2));
  struct Case {
    std::string name, text;
    std::array<float, 3> shaperMin, shaperMax, latticeMin, latticeMax;
  };
  const Case cases[] = {
      {"Resolve's header",
       "LUT_1D_SIZE 3\nLUT_1D_INPUT_RANGE -1 3\nLUT_3D_SIZE 2\nLUT_3D_INPUT_RANGE 0 2\n" + shaper + lattice,
       {-1, -1, -1},
       {3, 3, 3},
       {0, 0, 0},
       {2, 2, 2}},
      {"the lattice's lines first, in lower case",
       "# shaper and lattice\nlut_3d_size 2\nlut_3d_input_range 0 2\nLut_1d_Size 3\nlut_1d_input_range -1 "
       "3\n" +
           shaper + lattice,
       {-1, -1, -1},
       {3, 3, 3},
       {0, 0, 0},
       {2, 2, 2}},
      {"sizes after the entries, default ranges",
       shaper + lattice + "LUT_3D_SIZE 2\nLUT_1D_SIZE 3\n",
       {0, 0, 0},
       {1, 1, 1},
       {0, 0, 0},
       {1, 1, 1}},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<CubeLut> lut = CubeLut::parse(c.text, &error);
    ASSERT_TRUE(lut) << c.name << ": " << error;
    EXPECT_TRUE(lut->is3D) << c.name;
    EXPECT_EQ(lut->size, 2) << c.name;
    EXPECT_EQ(lut->shaperSize, 3) << c.name;
    EXPECT_EQ(lut->shaper, (std::vector<float>{0, 0, 0, 0.5f, 1, 1.5f, 2, 2, 2})) << c.name;
    EXPECT_EQ(lut->table, identityTable(2)) << c.name;
    EXPECT_EQ(lut->shaperMin, c.shaperMin) << c.name;
    EXPECT_EQ(lut->shaperMax, c.shaperMax) << c.name;
    EXPECT_EQ(lut->domainMin, c.latticeMin) << c.name;
    EXPECT_EQ(lut->domainMax, c.latticeMax) << c.name;
  }
  // By hand, over the shaper -1..3 and the lattice 0..2: 1 falls on the shaper's middle entry,
  // (0.5, 1, 1.5), which the identity lattice halves. 0 lies a quarter of the way to the middle
  // entry's red, 2 halfway from its green to the last, 3 on the last.
  const CubeLut lut = *CubeLut::parse(cases[0].text);
  const std::array<std::array<float, 3>, 2> in = {{{1, 1, 1}, {0, 2, 3}}};
  const std::array<std::array<float, 3>, 2> out = {{{0.25f, 0.5f, 0.75f}, {0.125f, 0.75f, 1.0f}}};
  for (std::size_t i = 0; i < in.size(); ++i) {
    float rgb[3] = {in[i][0], in[i][1], in[i][2]};
    lut.apply(rgb);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb[k], out[i][std::size_t(k)], 1e-6f) << i << " channel " << k;
  }
}

TEST(CubeLutParse, MalformedFilesAreRefusedWithTheirReason) {
  const std::string eight = cubeText("", identityTable(2));
  const std::string sizeRule = ": LUT_3D_SIZE must be a whole number from 2 to 2147483647, found ";
  const std::string nines(200, '9');
  const std::string longEntry = "0.1 0.2 " + std::string(5000, 'z');
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      // The count is said against the size line, with what it calls for and what was found.
      {"LUT_1D_SIZE 3\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n", "line 1: LUT_1D_SIZE 3 calls for 3 entries, found 4"},
      {"LUT_3D_SIZE 2\n0 0 0\n", "line 1: LUT_3D_SIZE 2 calls for 8 entries, found 1"},
      {"# made by hand\nLUT_3D_SIZE 3\n" + eight, "line 2: LUT_3D_SIZE 3 calls for 27 entries, found 8"},
      // 3 * size^3 does not fit in 64 bits; it must not wrap round to a small count.
      {"LUT_3D_SIZE 4194304\n", "line 1: LUT_3D_SIZE 4194304 calls for 4194304^3 entries, found 0"},
      {"LUT_3D_SIZE 2097152\n", "line 1: LUT_3D_SIZE 2097152 calls for 9223372036854775808 entries, found 0"},
      {"LUT_3D_SIZE 2147483647\n" + eight,
       "line 1: LUT_3D_SIZE 2147483647 calls for 2147483647^3 entries, found 8"},
      // Behind a byte-order mark the size line is still line 1.
      {"\xEF\xBB\xBFLUT_3D_SIZE 3\n" + eight, "line 1: LUT_3D_SIZE 3 calls for 27 entries, found 8"},
      {eight, "missing LUT_3D_SIZE / LUT_1D_SIZE"},
      {"", "missing LUT_3D_SIZE / LUT_1D_SIZE"},
      // A size line that gives no size a LUT can have is said with its line and what it holds.
      {"LUT_3D_SIZE 1\n0 0 0\n", "line 1" + sizeRule + "\"1\""},
      {"# by hand\n\nLUT_3D_SIZE -2\n" + eight, "line 3" + sizeRule + "\"-2\""},
      {"LUT_3D_SIZE 4294967297\n" + eight, "line 1" + sizeRule + "\"4294967297\""},
      {"LUT_3D_SIZE 2147483648\n" + eight, "line 1" + sizeRule + "\"2147483648\""},
      {"LUT_3D_SIZE 99999999999999999999999\n", "line 1" + sizeRule + "\"99999999999999999999999\""},
      {"LUT_3D_SIZE x\n" + eight, "line 1" + sizeRule + "\"x\""},
      {"LUT_3D_SIZE 2.5\n" + eight, "line 1" + sizeRule + "\"2.5\""},
      {"LUT_3D_SIZE 0x10\n" + eight, "line 1" + sizeRule + "\"0x10\""},
      {"LUT_3D_SIZE \t\r\n" + eight, "line 1" + sizeRule + "nothing"},
      {"LUT_3D_SIZE " + nines + "\n",
       "line 1" + sizeRule + "\"" + nines.substr(0, 80) + "\xe2\x80\xa6\" (200 bytes)"},
      {"LUT_1D_SIZE 0\n0 0 0\n",
       "line 1: LUT_1D_SIZE must be a whole number from 2 to 2147483647, found \"0\""},
      {eight + "LUT_3D_SIZE 2\nLUT_3D_SIZE nan\n", "line 10" + sizeRule + "\"nan\""},
      // With both sizes the file is Resolve's form: the shaper's entries, then the lattice's.
      {"LUT_1D_SIZE 3\nLUT_3D_SIZE 2\n" + eight,
       "line 1: LUT_1D_SIZE 3 and LUT_3D_SIZE 2 on line 2 call for 3 entries of the shaper, then 8 of the "
       "lattice, found 8 in all"},
      {"LUT_3D_SIZE 2\n" + eight + "LUT_1D_SIZE 2\n" + eight.substr(0, 6),
       "line 10: LUT_1D_SIZE 2 and LUT_3D_SIZE 2 on line 1 call for 2 entries of the shaper, then 8 of the "
       "lattice, found 9 in all"},
      {"LUT_1D_SIZE 2\nLUT_3D_SIZE 4194304\n" + eight,
       "line 1: LUT_1D_SIZE 2 and LUT_3D_SIZE 4194304 on line 2 call for 2 entries of the shaper, then "
       "4194304^3 of the lattice, found 8 in all"},
      // Where the shaper and the lattice have domains of their own, a DOMAIN line names neither.
      {"LUT_1D_SIZE 2\nLUT_3D_SIZE 2\nDOMAIN_MAX 2 2 2\n0 0 0\n1 1 1\n" + eight,
       "line 3: DOMAIN_MAX in a file with a shaper (LUT_1D_SIZE, line 1) and a lattice (LUT_3D_SIZE, line 2) "
       "does not say which of the two it is for: LUT_1D_INPUT_RANGE gives the shaper's domain and "
       "LUT_3D_INPUT_RANGE the lattice's"},
      {"domain_min 0 0 0\nlut_3d_size 2\nLUT_1D_SIZE 2\nDOMAIN_MAX 1 1 1\n0 0 0\n1 1 1\n" + eight,
       "line 1: domain_min in a file with a shaper (LUT_1D_SIZE, line 3) and a lattice (LUT_3D_SIZE, line 2) "
       "does not say which of the two it is for: LUT_1D_INPUT_RANGE gives the shaper's domain and "
       "LUT_3D_INPUT_RANGE the lattice's"},
      {"LUT_1D_SIZE 2\nLUT_1D_INPUT_RANGE 1 0\nLUT_3D_SIZE 2\n0 0 0\n1 1 1\n" + eight,
       "the shaper's domain in red runs from 1 (line 2, LUT_1D_INPUT_RANGE) to 0 (line 2, "
       "LUT_1D_INPUT_RANGE): "
       "its top must lie above its bottom"},
      {"LUT_1D_SIZE 2\nLUT_3D_SIZE 2\nLUT_3D_INPUT_RANGE 2 2\n0 0 0\n1 1 1\n" + eight,
       "the lattice's domain in red runs from 2 (line 3, LUT_3D_INPUT_RANGE) to 2 (line 3, "
       "LUT_3D_INPUT_RANGE): "
       "its top must lie above its bottom"},
      // A keyword the format has not is refused with its line, not passed over: a misspelt range
      // would leave the domain at 0..1 without a word.
      {"LUT_1D_SIZE 2\nlut_1d_input_raxge 0 2\n0 0 0\n1 1 1\n",
       "line 2: \"lut_1d_input_raxge\" is no keyword of a .cube file (TITLE, LUT_1D_SIZE, LUT_3D_SIZE, "
       "DOMAIN_MIN, DOMAIN_MAX, LUT_1D_INPUT_RANGE, LUT_3D_INPUT_RANGE)"},
      {"LUT_3D_SIZE 2\nLUT_IN_VIDEO_RANGE\n" + eight,
       "line 2: \"LUT_IN_VIDEO_RANGE\" is no keyword of a .cube file (TITLE, LUT_1D_SIZE, LUT_3D_SIZE, "
       "DOMAIN_MIN, DOMAIN_MAX, LUT_1D_INPUT_RANGE, LUT_3D_INPUT_RANGE)"},
      {"LUT_3D_SIZE 2\n" + eight.substr(0, 18) + "  +ignored words\n" + eight.substr(18),
       "line 5: \"+ignored\" is no keyword of a .cube file (TITLE, LUT_1D_SIZE, LUT_3D_SIZE, DOMAIN_MIN, "
       "DOMAIN_MAX, LUT_1D_INPUT_RANGE, LUT_3D_INPUT_RANGE)"},
      {"LUT_3D_SIZE 2\n" + eight + "END\n",
       "line 10: \"END\" is no keyword of a .cube file (TITLE, LUT_1D_SIZE, LUT_3D_SIZE, DOMAIN_MIN, "
       "DOMAIN_MAX, LUT_1D_INPUT_RANGE, LUT_3D_INPUT_RANGE)"},
      // A number alone on its line is said as what it is, not as an entry short of two numbers.
      {"LUT_1D_SIZE 2\n0 0 0\n1 1 1\n1e3\n",
       "line 4: \"1e3\" is a number alone on its line: an entry is three numbers"},
      {"\t17 \r\nLUT_3D_SIZE 2\n" + eight,
       "line 1: \"17\" is a number alone on its line: an entry is three numbers"},
      // An entry that is not a number everywhere is said with its line and the value.
      {"LUT_3D_SIZE 2\nnan 0 0\n" + eight,
       "line 2: the LUT entry \"nan 0 0\" holds \"nan\", which is not a finite number"},
      {"LUT_3D_SIZE 2\n" + eight.substr(0, 12) + "0 0 NaN\n",
       "line 4: the LUT entry \"0 0 NaN\" holds \"NaN\", which is not a finite number"},
      {"LUT_3D_SIZE 2\n-nan 0 0\n",
       "line 2: the LUT entry \"-nan 0 0\" holds \"-nan\", which is not a finite number"},
      {"LUT_3D_SIZE 2\r\n0.5 inf 0\r\n",
       "line 2: the LUT entry \"0.5 inf 0\" holds \"inf\", which is not a finite number"},
      {"LUT_3D_SIZE 2\n+Infinity 0 0\n",
       "line 2: the LUT entry \"+Infinity 0 0\" holds \"+Infinity\", which is not a finite number"},
      {"LUT_3D_SIZE 2\n0.1 0.2 zz\n" + eight,
       "line 2: the LUT entry \"0.1 0.2 zz\" holds \"zz\", which is not a number"},
      {"LUT_3D_SIZE 2\r\n0.1 0.2\r\n",
       "line 2: the LUT entry \"0.1 0.2\" holds two numbers; an entry is three"},
      {"LUT_3D_SIZE 2\n1e999 0 0\n",
       "line 2: the LUT entry \"1e999 0 0\" holds \"1e999\", which is beyond the largest number a LUT holds"},
      {"LUT_3D_SIZE 2\n.x 0 0\n", "line 2: the LUT entry \".x 0 0\" holds \".x\", which is not a number"},
      {"LUT_3D_SIZE 2\n" + longEntry + "\n",
       "line 2: the LUT entry \"" + longEntry.substr(0, 80) + "\xe2\x80\xa6\" (5008 bytes) holds \"" +
           std::string(80, 'z') + "\xe2\x80\xa6\" (5000 bytes), which is not a number"},
      // Each number of an entry is a whole word, and an entry is three of them.
      {"LUT_3D_SIZE 2\n+-1 1 1\n" + eight,
       "line 2: the LUT entry \"+-1 1 1\" holds \"+-1\", which is not a number"},
      {"LUT_3D_SIZE 2\n1 1 1abc\n" + eight,
       "line 2: the LUT entry \"1 1 1abc\" holds \"1abc\", which is not a number"},
      {"LUT_3D_SIZE 2\n1 1 1 1\n" + eight,
       "line 2: the LUT entry \"1 1 1 1\" holds more than three numbers (\"1\" after them); an entry is "
       "three"},
      // A domain line is three finite numbers (a range line two), said with its line.
      {"LUT_3D_SIZE 2\nDOMAIN_MAX 2 x 3\n" + eight, "line 2: DOMAIN_MAX holds \"x\", which is not a number"},
      // A keyword is named as the file writes it.
      {"lut_3d_size 2\ndomain_max 2 x 3\n" + eight, "line 2: domain_max holds \"x\", which is not a number"},
      {"lut_3d_size two\n" + eight,
       "line 1: lut_3d_size must be a whole number from 2 to 2147483647, found \"two\""},
      {"lut_3d_size 2\ndomain_min 0 0 1\nDomain_Max 1 1 1\n" + eight,
       "the domain in blue runs from 1 (line 2, domain_min) to 1 (line 3, Domain_Max): its top must lie "
       "above "
       "its bottom"},
      {"LUT_3D_SIZE 2\nDOMAIN_MIN nan 0 0\n" + eight,
       "line 2: DOMAIN_MIN holds \"nan\", which is not a finite number"},
      {"LUT_3D_SIZE 2\nDOMAIN_MAX 1 inf 1\n" + eight,
       "line 2: DOMAIN_MAX holds \"inf\", which is not a finite number"},
      {"LUT_3D_SIZE 2\nDOMAIN_MAX 4e38 1 1\n" + eight,
       "line 2: DOMAIN_MAX holds \"4e38\", which is beyond the largest number a LUT holds"},
      {"LUT_3D_SIZE 2\nDOMAIN_MIN 0 0\n" + eight, "line 2: DOMAIN_MIN needs three numbers, found two"},
      {"LUT_3D_SIZE 2\nDOMAIN_MAX 1 1 1 1\n" + eight, "line 2: DOMAIN_MAX needs three numbers, found 4"},
      {"LUT_3D_SIZE 2\nLUT_3D_INPUT_RANGE -1\n" + eight,
       "line 2: LUT_3D_INPUT_RANGE needs two numbers, found one"},
      // The domain as a whole: each channel's top above its bottom, no further than a float holds.
      {"LUT_3D_SIZE 2\nDOMAIN_MIN 0 0 1\nDOMAIN_MAX 1 1 1\n" + eight,
       "the domain in blue runs from 1 (line 2, DOMAIN_MIN) to 1 (line 3, DOMAIN_MAX): its top must lie "
       "above its "
       "bottom"},
      {"LUT_3D_SIZE 2\nDOMAIN_MIN 0 2 0\n" + eight,
       "the domain in green runs from 2 (line 2, DOMAIN_MIN) to 1 (the default): its top must lie above its "
       "bottom"},
      {"LUT_3D_SIZE 2\nLUT_3D_INPUT_RANGE 1 1\n" + eight,
       "the domain in red runs from 1 (line 2, LUT_3D_INPUT_RANGE) to 1 (line 2, LUT_3D_INPUT_RANGE): its "
       "top must "
       "lie above its bottom"},
      {"LUT_3D_SIZE 2\nDOMAIN_MIN -3e38 -3e38 -3e38\nDOMAIN_MAX 3e38 3e38 3e38\n" + eight,
       "the domain in red runs from -3e+38 (line 2, DOMAIN_MIN) to 3e+38 (line 3, DOMAIN_MAX), wider than "
       "the "
       "3.4028235e+38 a LUT's domain may span"},
  };
  for (const Case& c : cases) {
    const std::string shown = c.text.substr(0, 120);
    std::string error;
    EXPECT_FALSE(CubeLut::parse(c.text, &error)) << shown;
    EXPECT_EQ(error, c.error) << shown;
    EXPECT_FALSE(CubeLut::parse(c.text, nullptr)) << shown;
  }
}

// ----------------------------------------------------------------------------------------------
// .3dl reader

// Rows of a .3dl table of size n, blue fastest, each channel from `value(r, g, b, channel)`.
template <typename Value>
std::string rowsOf3dl(int n, Value value, const char* separator = " ") {
  std::string text;
  for (int r = 0; r < n; ++r)
    for (int g = 0; g < n; ++g)
      for (int b = 0; b < n; ++b)
        text += value(r, g, b, 0) + separator + value(r, g, b, 1) + separator + value(r, g, b, 2) + "\n";
  return text;
}

TEST(CubeLut3dl, IntegerTablesAreScaledByTheDepthTheirLargestCodeFallsInAndReordered) {
  const std::string header = [] {
    std::string h;
    for (int i = 0; i < 16; ++i) h += std::to_string(i * 64) + " ";
    return h + "1023\n";
  }();
  struct Case {
    int largest;  // the top value of the table
    double scale;
  };
  // Where no line states the depth, the tools that read .3dl files take the depth whose top the
  // largest code reaches to within twice that top: 8 bits up to 511, 10 up to 2047, 12 up to 8191,
  // 16 above. The input grid's 1023 is a code of the input, and no entry.
  const Case cases[] = {{255, 255.0},    {511, 255.0},     {512, 1023.0},    {1023, 1023.0},
                        {2047, 1023.0},  {2048, 4095.0},   {4095, 4095.0},   {8191, 4095.0},
                        {8192, 65535.0}, {60000, 65535.0}, {131071, 65535.0}};
  for (const Case c : cases) {
    // Values that differ between neighbours on every axis, so that a mix-up of the axes shows.
    const auto value = [&](int r, int g, int b, int channel) {
      return ((r * 17 * 17 + g * 17 + b) * 3 + channel) % 250;
    };
    const auto text = [&](int r, int g, int b, int channel) {
      const int v = r == 16 && g == 16 && b == 16 && channel == 0 ? c.largest : value(r, g, b, channel);
      return std::to_string(v);
    };
    std::string error;
    const std::optional<CubeLut> lut = CubeLut::parse3dl(header + rowsOf3dl(17, text), &error);
    ASSERT_TRUE(lut) << error;
    EXPECT_TRUE(lut->is3D);
    ASSERT_EQ(lut->size, 17);
    EXPECT_EQ(lut->domainMin, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(lut->domainMax, (std::array<float, 3>{1, 1, 1}));
    EXPECT_TRUE(lut->title.empty());
    for (const auto [r, g, b] : {std::array{0, 0, 1}, std::array{1, 0, 0}, std::array{3, 9, 14}}) {
      const std::size_t e = std::size_t(r + g * 17 + b * 17 * 17);
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ(lut->table[3 * e + ch], float(value(r, g, b, ch) / c.scale)) << c.largest;
    }
    EXPECT_EQ(lut->table[3 * (17 * 17 * 17 - 1)], float(c.largest / c.scale));
  }
}

TEST(CubeLut3dl, HeadersSeparatorsAndFloatTables) {
  const auto unit = [](int r, int g, int b, int channel) {
    const int v[] = {r, g, b};
    return v[channel] == 0 ? std::string("0.0") : std::string("1.0");
  };
  const auto integers = [](int r, int g, int b, int channel) {
    const int v[] = {r, g, b};
    return std::to_string(v[channel] * 100);
  };
  const auto codes = [](int top) {
    return [top](int r, int g, int b, int channel) {
      const int v[] = {r, g, b};
      return std::to_string(v[channel] * top);
    };
  };
  struct Case {
    std::string name, text;
    int size;
    float top;  // red of the last entry
  };
  const Case cases[] = {
      // Decimal points: a table of fractions, divided by nothing.
      {"float", rowsOf3dl(2, unit), 2, 1.0f},
      {"float past 1", rowsOf3dl(2, [](int r, int, int, int) { return r ? std::string("1.1") : "0.0"; }), 2,
       1.1f},
      {"float past 255", rowsOf3dl(2, [](int r, int, int, int) { return r ? std::string("300.5") : "0"; }), 2,
       300.5f},
      {"exponents", rowsOf3dl(2, [](int r, int, int, int) { return r ? std::string("2e-1") : "0"; }), 2,
       0.2f},
      {"fractions behind an integer grid", "0 1023\n" + rowsOf3dl(2, unit), 2, 1.0f},
      {"byte-order mark", "\xEF\xBB\xBF" + rowsOf3dl(2, unit), 2, 1.0f},
      {"commas", rowsOf3dl(2, unit, ", "), 2, 1.0f},
      {"dropped words", "LUT8\n" + rowsOf3dl(2, unit) + "# end 0 0\ngamma 1.0\n", 2, 1.0f},
      // Lustre's header: "3DMESH", then the lattice's points a side as a power of two and the
      // depth of its codes. A table that darkens to a fifth keeps the depth the file states.
      {"Lustre", "3DMESH\nMesh 0 12\n0 1023\n\n" + rowsOf3dl(2, codes(819)) + "\nLUT8\ngamma 1.0\n", 2,
       float(819.0 / 4095.0)},
      {"Lustre in lower case", "3dmesh\nmesh 0 10\n0 1023\n" + rowsOf3dl(2, codes(200)), 2,
       float(200.0 / 1023.0)},
      {"Lustre without a grid", "3DMESH\nMesh 0 16\n" + rowsOf3dl(2, codes(30000)), 2,
       float(30000.0 / 65535.0)},
      {"Lustre, 3 a side", "Mesh 1 8\n" + rowsOf3dl(3, integers), 3, float(200.0 / 255.0)},
      // Flame: the input grid on the first row, the depth left to the reader.
      {"Flame", "0 1023\n" + rowsOf3dl(2, codes(4000)), 2, float(4000.0 / 4095.0)},
      {"Flame with a 12-bit grid", "0 2048 4095\n" + rowsOf3dl(3, integers), 3, float(200.0 / 255.0)},
      // Three numbers on the first of 28 rows: a grid, since 27 rows make a cube and 28 do not.
      {"three-number grid", "0 512 1023\n" + rowsOf3dl(3, integers), 3, float(200.0 / 255.0)},
      {"fraction grid", "0.0 0.5 1.0\n" + rowsOf3dl(3, integers), 3, float(200.0 / 255.0)},
      // Tools write a fraction of 0 or 1 without a decimal point: such integers are no codes.
      {"fractions with 1 and 0 among them",
       rowsOf3dl(
           2, [](int r, int g, int, int channel) { return channel == 1 && g ? "0.5" : std::to_string(r); }),
       2, 1.0f},
      // Codes up to the top of the depth a Mesh line states.
      {"Lustre at the top of its depth", "3DMESH\nMesh 0 12\n0 1023\n" + rowsOf3dl(2, codes(4095)), 2, 1.0f},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<CubeLut> lut = CubeLut::parse3dl(c.text, &error);
    ASSERT_TRUE(lut) << c.name << ": " << error;
    EXPECT_EQ(lut->size, c.size) << c.name;
    EXPECT_EQ(lut->table[lut->table.size() - 3], c.top) << c.name;
  }
}

TEST(CubeLut3dl, MalformedFilesAreRefusedWithTheirReason) {
  const auto ones = [](int, int, int, int) { return std::string("1"); };
  std::string fourNumbers = rowsOf3dl(2, ones);
  fourNumbers.replace(0, 1, "1 1");
  const std::string codes = rowsOf3dl(2, [](int r, int, int, int) { return std::to_string(r * 1000); });
  const std::string meshRule =
      "\" must give the lattice's size as N for 2^N + 1 points a side (0 to 7) and the depth of its codes in "
      "bits (1 to 32), as \"Mesh 4 12\" does";
  const std::string evenRule = "; Zelvo reads a lattice spread evenly over the whole input";
  const std::string bothKinds = "): a .3dl table holds codes or fractions, not both";
  // Identity codes of 12 bits, one row a line: "0 0 0", "0 0 4095", "0 4095 0", ... "4095 4095 4095".
  const std::string identity12 = rowsOf3dl(2, [](int r, int g, int b, int channel) {
    const int v[] = {r, g, b};
    return std::to_string(v[channel] * 4095);
  });
  const std::string identity16 = rowsOf3dl(2, [](int r, int g, int b, int channel) {
    const int v[] = {r, g, b};
    return std::to_string(v[channel] * 65535);
  });
  const std::string fractions = rowsOf3dl(2, [](int r, int g, int b, int channel) {
    const int v[] = {r, g, b};
    return v[channel] ? std::string("1.0") : std::string("0.0");
  });
  const auto replaced = [](std::string text, const std::string& row, const std::string& by) {
    return text.replace(text.find(row), row.size(), by);
  };
  const std::pair<std::string, std::string> cases[] = {
      {"", "no LUT entries"},
      {"LUT8\n# words only\n", "no LUT entries"},
      {"3DMESH\nMesh 0 12\n", "no LUT entries"},
      {"1 2 3\n4 5 6\n7 8 9\n10 11 12\n1 2 3\n4 5 6\n7 8 9\n10 11 12\n1 2 3\n4 5 6\n",
       "3dl LUT: the 10 entries from line 1 to line 10 don't make a cube (8 or 27 entries would)"},
      {"0 1023\n1 2 3\n", "3dl LUT: the 1 entry on line 2 doesn't make a cube (8 entries would)"},
      {"0 1023\n", "3dl LUT: no entries after the shaper line on line 1"},
      {"Mesh 2 3\n0 1023\n", "line 1: Mesh 2 3 calls for 125 entries (5 a side), found 0"},
      {"3DMESH\nMesh 2 12\n0 1023\n" + codes, "line 2: Mesh 2 12 calls for 125 entries (5 a side), found 8"},
      {"Mesh 1 12\n0 1023\n" + codes + "0 0 0\n",
       "line 1: Mesh 1 12 calls for 27 entries (3 a side), found 9"},
      // A Mesh line is two whole numbers within their ranges, once.
      {"Mesh\n" + codes, "line 1: the Mesh line \"Mesh" + meshRule},
      {"Mesh 4\n" + codes, "line 1: the Mesh line \"Mesh 4" + meshRule},
      {"Mesh 8 12\n" + codes, "line 1: the Mesh line \"Mesh 8 12" + meshRule},
      {"Mesh -1 12\n" + codes, "line 1: the Mesh line \"Mesh -1 12" + meshRule},
      {"Mesh 1 0\n" + codes, "line 1: the Mesh line \"Mesh 1 0" + meshRule},
      {"Mesh 1 33\n" + codes, "line 1: the Mesh line \"Mesh 1 33" + meshRule},
      {"Mesh 1.5 12\n" + codes, "line 1: the Mesh line \"Mesh 1.5 12" + meshRule},
      {"Mesh 1 12 8\n" + codes, "line 1: the Mesh line \"Mesh 1 12 8" + meshRule},
      {"Mesh 1 12\nMesh 1 10\n" + codes,
       "line 2: a second Mesh line (the first is line 1): a .3dl states its lattice once"},
      // Integer codes too small for any depth say nothing of theirs.
      {rowsOf3dl(2, [](int r, int, int, int) { return std::to_string(r); }),
       "3dl LUT: its entries are integers whose largest, 1 (line 5), is too small to tell their depth (an "
       "integer table reaches 128 or more): a table of fractions is written with decimal points, and a Mesh "
       "line states an integer table's depth"},
      {"0 1023\n" + rowsOf3dl(2, [](int r, int, int, int) { return std::to_string(r * 127); }),
       "3dl LUT: its entries are integers whose largest, 127 (line 6), is too small to tell their depth (an "
       "integer table reaches 128 or more): a table of fractions is written with decimal points, and a Mesh "
       "line states an integer table's depth"},
      // An input grid spread unevenly, or over part of the input, is not read as an even one.
      {"0 100 1023\n" + rowsOf3dl(3, [](int r, int, int, int) { return std::to_string(r * 300); }),
       "line 1: the input grid \"0 100 1023\" does not run evenly from 0 to 1023 (10-bit codes): point 2 of "
       "3 "
       "is 100, not 511.5" +
           evenRule},
      {"0 256 512\n" + rowsOf3dl(3, [](int r, int, int, int) { return std::to_string(r * 300); }),
       "line 1: the input grid \"0 256 512\" does not run evenly from 0 to 1023 (10-bit codes): point 2 of 3 "
       "is 256, not 511.5" +
           evenRule},
      {"0.0 0.25\n" + codes,
       "line 1: the input grid \"0.0 0.25\" does not run evenly from 0 to 1: point 2 of 2 "
       "is 0.25, not 1" +
           evenRule},
      // A number alone on its line is neither an input grid nor an entry.
      {"17\n" + codes,
       "line 1: \"17\" is a number alone on its line: a .3dl's rows are its input grid, a number for each "
       "point of the lattice's side, and its entries, three numbers each"},
      {"1e3\n" + codes,
       "line 1: \"1e3\" is a number alone on its line: a .3dl's rows are its input grid, a number for each "
       "point of the lattice's side, and its entries, three numbers each"},
      {"0 1023\n" + codes.substr(0, 12) + " ,1000,\n" + codes.substr(12),
       "line 4: \"1000\" is a number alone on its line: a .3dl's rows are its input grid, a number for each "
       "point of the lattice's side, and its entries, three numbers each"},
      // One entry written the other way among integer codes, or among fractions, is named with
      // its line, beside one of the others, whichever kind is rarer.
      {"0 1023\n" + replaced(identity12, "4095 4095 4095", "4095.0 4095 4095"),
       "line 9: the entry \"4095.0 4095 4095\" is written as a fraction, where the other entries are integer "
       "codes (line 3: \"0 0 4095\"" +
           bothKinds},
      {"0 1023\n" + replaced(identity12, "0 4095 0", "0 4.095e3 0"),
       "line 4: the entry \"0 4.095e3 0\" is written as a fraction, where the other entries are integer "
       "codes "
       "(line 3: \"0 0 4095\"" +
           bothKinds},
      {replaced(fractions, "0.0 1.0 1.0", "0 4095 4095"),
       "line 4: the entry \"0 4095 4095\" is written in integer codes, where the other entries are fractions "
       "(line 1: \"0.0 0.0 0.0\"" +
           bothKinds},
      // A Mesh line states the depth: a fraction, or a code past that depth, is refused.
      {"3DMESH\nMesh 0 12\n0 1023\n" + identity16,
       "line 5: the entry \"0 0 65535\" holds 65535, outside the codes 0 to 4095 (12-bit codes) the Mesh "
       "line "
       "on line 2 states"},
      {"3DMESH\nMesh 0 12\n0 1023\n" + replaced(identity12, "4095 0 0", "4096 0 0"),
       "line 8: the entry \"4096 0 0\" holds 4096, outside the codes 0 to 4095 (12-bit codes) the Mesh line "
       "on "
       "line 2 states"},
      {"Mesh 0 10\n" + replaced(codes, "0 0 0\n", "0 -1 0\n"),
       "line 2: the entry \"0 -1 0\" holds -1, outside the codes 0 to 1023 (10-bit codes) the Mesh line on "
       "line 1 states"},
      {"Mesh 0 10\n0 1023\n" + fractions,
       "line 3: the entry \"0.0 0.0 0.0\" is written as a fraction, where the Mesh line on line 1 states "
       "integer codes of 10 bits"},
      // Lustre's header stands above the rows: one below them would change how the rows above read.
      {codes + "Mesh 0 10\n",
       "line 9: \"Mesh 0 10\" comes after the table's rows, which start on line 1: Lustre's 3DMESH and Mesh "
       "lines stand above them"},
      {"# made by hand\n0 1023\n3DMESH\nMesh 0 12\n" + identity12,
       "line 3: \"3DMESH\" comes after the table's rows, which start on line 2: Lustre's 3DMESH and Mesh "
       "lines "
       "stand above them"},
      // A word that starts like a number is no keyword: the row it begins is refused.
      {"3dfoo 1 2\n" + codes, "line 1: the 3dl entry \"3dfoo 1 2\" holds \"3dfoo\", which is not a number"},
      // A row whose words are not all finite numbers is said with its line, not dropped.
      {"nan 0 0\n" + rowsOf3dl(2, ones).substr(6),
       "line 1: the 3dl entry \"nan 0 0\" holds \"nan\", which is not a finite number"},
      {"1e999 0 0\n" + rowsOf3dl(2, ones).substr(6),
       "line 1: the 3dl entry \"1e999 0 0\" holds \"1e999\", which is beyond the largest number a LUT holds"},
      {rowsOf3dl(2, ones).substr(6) + "1, 1, nan\n",
       "line 8: the 3dl entry \"1, 1, nan\" holds \"nan\", which is not a finite number"},
      {"+-1 0 0\n" + rowsOf3dl(2, ones).substr(6),
       "line 1: the 3dl entry \"+-1 0 0\" holds \"+-1\", which is not a number"},
      {"0 512 1023\n" + fourNumbers, "line 2: the 3dl entry holds 4 numbers; an entry is three"},
      {"1 2\n" + rowsOf3dl(2, ones).substr(6) + "1 2\n",
       "line 9: the 3dl entry holds two numbers; an entry is three"},
  };
  for (const auto& [text, expected] : cases) {
    std::string error;
    EXPECT_FALSE(CubeLut::parse3dl(text, &error)) << text;
    EXPECT_EQ(error, expected) << text;
  }
}

// ----------------------------------------------------------------------------------------------
// apply

TEST(CubeLutApply, LatticePointsGiveTheirEntriesExactly) {
  CubeLut lut =
      *CubeLut::parse(cubeText("LUT_3D_SIZE 5\nDOMAIN_MIN 0 -1 0\nDOMAIN_MAX 1 1 4\n", randomTable(125, 3)));
  for (int b = 0; b < 5; ++b)
    for (int g = 0; g < 5; ++g)
      for (int r = 0; r < 5; ++r) {
        // Grid positions that are exact in binary, so the input sits on the lattice point.
        float rgb[3] = {r / 4.0f, -1.0f + g / 2.0f, float(b)};
        lut.apply(rgb);
        const float* e = &lut.table[3 * std::size_t(r + 5 * g + 25 * b)];
        EXPECT_FLOAT_EQ(rgb[0], e[0]) << r << g << b;
        EXPECT_FLOAT_EQ(rgb[1], e[1]) << r << g << b;
        EXPECT_FLOAT_EQ(rgb[2], e[2]) << r << g << b;
      }
}

TEST(CubeLutApply, AgreesWithThePlainTrilinearLookupEverywhere) {
  const CubeLut luts[] = {
      *CubeLut::parse(
          cubeText("LUT_3D_SIZE 7\nDOMAIN_MIN -0.1 0 0.2\nDOMAIN_MAX 1.3 2 0.9\n", randomTable(343, 11))),
      *CubeLut::parse(cubeText("LUT_3D_SIZE 2\n", randomTable(8, 12))),
      *CubeLut::parse(cubeText("LUT_1D_SIZE 9\nDOMAIN_MIN 0 0.5 -1\n", randomTable(9, 13))),
      // Resolve's form: a shaper of 6 entries over -0.5..2.5 before a lattice over 0..1.25.
      *CubeLut::parse(
          cubeText("LUT_1D_SIZE 6\nLUT_1D_INPUT_RANGE -0.5 2.5\nLUT_3D_SIZE 4\nLUT_3D_INPUT_RANGE 0 1.25\n",
                   randomTable(6 + 64, 14))),
  };
  std::mt19937 random(5);
  std::uniform_real_distribution<float> colour(-0.6f, 2.5f);
  for (const CubeLut& lut : luts) {
    for (int i = 0; i < 2000; ++i) {
      float rgb[3] = {colour(random), colour(random), colour(random)};
      float expected[3] = {rgb[0], rgb[1], rgb[2]};
      plainLutApply(lut, expected);
      lut.apply(rgb);
      for (int c = 0; c < 3; ++c)
        ASSERT_NEAR(rgb[c], expected[c], 1e-5f)
            << lut.size << " shaper " << lut.shaperSize << " sample " << i;
    }
  }
}

TEST(CubeLutApply, IdentityAndClampingToTheDomain) {
  const CubeLut identity = *CubeLut::parse(cubeText("LUT_3D_SIZE 2\n", identityTable(2)));
  for (const std::array<float, 3> c : {std::array{0.25f, 0.5f, 0.75f}, std::array{0.0f, 1.0f, 0.1f}}) {
    float rgb[3] = {c[0], c[1], c[2]};
    identity.apply(rgb);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb[k], c[k], 1e-6f);
  }
  // Outside the domain the lookup clamps: it never extrapolates.
  float outside[3] = {-0.5f, 0.5f, 2.0f};
  identity.apply(outside);
  EXPECT_NEAR(outside[0], 0.0f, 1e-6f);
  EXPECT_NEAR(outside[1], 0.5f, 1e-6f);
  EXPECT_NEAR(outside[2], 1.0f, 1e-6f);

  // An input range of 0..4 on a 3-point lattice: 4 is the last entry, 2 the middle one.
  const CubeLut wide =
      *CubeLut::parse(cubeText("LUT_3D_SIZE 3\nLUT_3D_INPUT_RANGE 0 4\n", randomTable(27, 4)));
  float top[3] = {4, 4, 4}, middle[3] = {2, 2, 2};
  wide.apply(top);
  wide.apply(middle);
  for (int c = 0; c < 3; ++c) {
    EXPECT_FLOAT_EQ(top[c], wide.table[3 * 26 + c]);
    EXPECT_FLOAT_EQ(middle[c], wide.table[3 * 13 + c]);
  }
}

TEST(CubeLutApply, ColoursThatAreNotNumbersStayInsideTheTable) {
  const CubeLut lut =
      *CubeLut::parse(cubeText("LUT_3D_SIZE 4\nDOMAIN_MIN 0.5 0.5 0.5\n", randomTable(64, 9)));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::array<float, 3> in, sameAs;  // a non-number looks up the domain's minimum
  };
  const Case cases[] = {
      {{nan, 0.7f, 0.9f}, {0.5f, 0.7f, 0.9f}},
      {{nan, nan, nan}, {0.5f, 0.5f, 0.5f}},
      {{-nan, inf, -inf}, {0.5f, 1.0f, 0.5f}},
      {{3e38f, -3e38f, 0.8f}, {1.0f, 0.5f, 0.8f}},
  };
  for (const Case& c : cases) {
    float rgb[3] = {c.in[0], c.in[1], c.in[2]};
    float expected[3] = {c.sameAs[0], c.sameAs[1], c.sameAs[2]};
    lut.apply(rgb);
    plainLutApply(lut, expected);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb[k], expected[k], 1e-5f) << c.in[0] << " " << c.in[1];
  }
  // A hand-made LUT whose domain is a point or reversed still reads inside its table.
  CubeLut flat = lut;
  flat.domainMax = {0.5f, 0.0f, 0.5f};
  float rgb[3] = {0.5f, nan, 0.7f};
  flat.apply(rgb);
  for (float v : rgb) EXPECT_TRUE(std::isfinite(v));
}

TEST(CubeLutApply, LutsWithoutAUsableTableLeaveColoursAlone) {
  CubeLut empty;
  CubeLut shortTable = *CubeLut::parse(cubeText("LUT_3D_SIZE 3\n", randomTable(27, 2)));
  shortTable.table.resize(3 * 26);
  CubeLut shortCurve = *CubeLut::parse(cubeText("LUT_1D_SIZE 4\n", randomTable(4, 2)));
  shortCurve.size = 5;
  // A shaper that can't be looked up through is no reason to skip it and use the lattice alone.
  const CubeLut shaped = *CubeLut::parse(cubeText("LUT_1D_SIZE 4\nLUT_3D_SIZE 2\n", randomTable(12, 2)));
  CubeLut shortShaper = shaped, oneEntryShaper = shaped, shaperWithoutSize = shaped;
  shortShaper.shaper.resize(3 * 3);
  oneEntryShaper.shaperSize = 1;
  shaperWithoutSize.shaperSize = 0;
  for (const CubeLut* lut :
       {&empty, &shortTable, &shortCurve, &shortShaper, &oneEntryShaper, &shaperWithoutSize}) {
    float rgb[3] = {0.3f, 0.6f, 0.9f};
    lut->apply(rgb);
    EXPECT_EQ(rgb[0], 0.3f);
    EXPECT_EQ(rgb[1], 0.6f);
    EXPECT_EQ(rgb[2], 0.9f);
  }
}

TEST(CubeLutApply, RgbaPixelsAreMappedOneByOneAndKeepTheirAlpha) {
  const CubeLut lut = *CubeLut::parse(cubeText("LUT_3D_SIZE 6\n", randomTable(216, 21)));
  std::mt19937 random(8);
  std::uniform_real_distribution<float> colour(-0.2f, 1.2f);
  std::vector<float> pixels(4 * 37);
  for (float& v : pixels) v = colour(random);
  std::vector<float> expected = pixels;
  lut.applyRgba(pixels.data(), 37);
  for (std::size_t p = 0; p < 37; ++p) {
    plainLutApply(lut, &expected[4 * p]);
    for (int c = 0; c < 4; ++c) ASSERT_NEAR(pixels[4 * p + c], expected[4 * p + c], 1e-5f) << p << " " << c;
  }
}

// ----------------------------------------------------------------------------------------------
// Files

TEST(CubeLutLoad, TheExtensionChoosesTheReaderAndTheStemNamesUntitledLuts) {
  TempFolder folder;
  const std::string cube = cubeText("LUT_3D_SIZE 2\n", identityTable(2));
  const std::string threeDl = rowsOf3dl(2, [](int r, int g, int b, int c) {
    const int v[] = {r, g, b};
    return std::to_string(v[c] * 255);
  });
  struct Case {
    const char* name;
    std::string text;
    std::string title;
  };
  const Case cases[] = {
      {"Warm.cube", cube, "Warm"},
      {"Titled.CUBE", "TITLE \"Film Look\"\n" + cube, "Film Look"},
      {"grade.3dl", threeDl, "grade"},
      {"GRADE.3DL", threeDl, "GRADE"},
      {"notes.txt", cube, "notes"},
      {"noextension", cube, "noextension"},
      {"lower.cube", "title \"In lower case\"\n" + cube, "In lower case"},
  };
  for (const Case& c : cases) {
    writeFile(folder.path() / c.name, c.text);
    std::string error;
    const std::optional<CubeLut> lut = CubeLut::load(folder.path() / c.name, &error);
    ASSERT_TRUE(lut) << c.name << ": " << error;
    EXPECT_EQ(lut->title, c.title);
    EXPECT_EQ(lut->table, identityTable(2)) << c.name;
  }
  // A .3dl text in a .cube file goes through the .cube reader and fails there.
  writeFile(folder.path() / "wrong.cube", threeDl);
  std::string error;
  EXPECT_FALSE(CubeLut::load(folder.path() / "wrong.cube", &error));
  EXPECT_EQ(error, "missing LUT_3D_SIZE / LUT_1D_SIZE");
}

// Lustre's and Flame's files as they write them, and a float table: white and black come out as
// the looks the files were made from give them (tests/image/luts/make-fixtures.py).
TEST(CubeLutLoad, ThreeDlFilesKeepTheDepthTheyStateAndFractionsPastOne) {
  const fs::path folder = fs::path(ZELVO_SOURCE_DIR) / "tests" / "image" / "luts";
  struct Case {
    const char* file;
    std::array<float, 3> white, black;
  };
  const Case cases[] = {
      // Darkened to a fifth, in codes of the 12 bits its Mesh line states: 819 of 4095.
      {"lustre-mesh4-12bit-dark.3dl", {0.2f, 0.2f, 0.2f}, {0, 0, 0}},
      // White goes to 1.1 (1.15 in blue), black below 0: fractions divided by nothing.
      {"float-above-one.3dl", {1.1f, 1.1f, 1.15f}, {0, 0, -0.05f}},
      {"float-with-grid.3dl", {1.1f, 1.1f, 1.15f}, {0, 0, -0.05f}},
      // Warmed: red 0.92 + 0.08 and blue 0.85 + 0.1 of white, in 10- and 16-bit codes.
      {"lustre-mesh2-10bit.3dl", {1.0f, 1.0f, float(972.0 / 1023.0)}, {0, 0, 0}},
      {"lustre-mesh2-16bit.3dl", {1.0f, 1.0f, float(62258.0 / 65535.0)}, {0, 0, 0}},
      {"flame-12bit.3dl", {1.0f, 1.0f, float(3890.0 / 4095.0)}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<CubeLut> lut = CubeLut::load(folder / c.file, &error);
    ASSERT_TRUE(lut) << c.file << ": " << error;
    float white[3] = {1, 1, 1}, black[3] = {0, 0, 0};
    lut->apply(white);
    lut->apply(black);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(white[k], c.white[std::size_t(k)], 1e-6) << c.file << " channel " << k;
      EXPECT_NEAR(black[k], c.black[std::size_t(k)], 1e-6) << c.file << " channel " << k;
    }
  }
}

TEST(CubeLutLoad, MissingAndOversizedFilesAreRefusedUnread) {
  TempFolder folder;
  std::string error;
  EXPECT_FALSE(CubeLut::load(folder.path() / "absent.cube", &error));
  EXPECT_EQ(error, "cannot open " + (folder.path() / "absent.cube").string());
  EXPECT_FALSE(CubeLut::load(folder.path(), &error));
  EXPECT_EQ(error, "cannot open " + folder.path().string() + ": it is a folder, not a regular file");

  // A sparse file a byte over the limit: refused by its size, without reading it.
  const fs::path huge = folder.path() / "huge.cube";
  writeFile(huge, "LUT_3D_SIZE 2\n");
  fs::resize_file(huge, kMaxLutFileBytes + 1);
  error.clear();
  EXPECT_FALSE(CubeLut::load(huge, &error));
  EXPECT_EQ(error, "the file is too large to be a LUT");
  // The limit holds room for the largest lattice written out in full.
  EXPECT_GT(kMaxLutFileBytes, std::uintmax_t(kLargestLutSize) * kLargestLutSize * kLargestLutSize *
                                  std::string("0.123456789 0.123456789 0.123456789\r\n").size());
}

// A LUT is read only from a regular file, reached without a link another user may have planted:
// a named pipe (reading one waits for a writer for good), a socket or a device is refused unread
// and without waiting, and so is a LUT behind any link in a folder every user may write to, the
// user's own too, while the user's own link in a folder of theirs alone is followed.
TEST(CubeLutLoad, OnlyARegularFileIsReadAndTheRefusalSaysWhy) {
  TempFolder folder;
  const fs::path lut = folder.path() / "lut.cube";
  writeFile(lut, cubeText("LUT_3D_SIZE 2\n", identityTable(2)));
  const fs::path pipe = folder.path() / "pipe.cube", socketFile = folder.path() / "socket.cube";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketFile.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketFile.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  struct Case {
    fs::path file;
    std::string says;  // after "cannot open" and the path
  };
  std::vector<Case> cases = {
      {pipe, ": it is a named pipe, not a regular file"},
      {socketFile, ": it is a socket, not a regular file"},
      {"/dev/zero", ": it is a device, not a regular file"},
  };
  const fs::path shared = folder.path() / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  fs::create_symlink(lut, shared / "mine.cube");
  // Whoever owns a link there, another user may have moved it there or given it that name.
  cases.push_back(
      {shared / "mine.cube", ": " + (shared / "mine.cube").string() +
                                 " is a link in a folder every user may write to: another user may "
                                 "have put it there, whoever owns it, so it is not followed"});
  const fs::path own = folder.path() / "own";
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  fs::create_symlink(lut, own / "mine.cube");
  if (::geteuid() == 0) {
    fs::create_symlink(lut, shared / "theirs.cube");
    ASSERT_EQ(::lchown((shared / "theirs.cube").c_str(), 4242, 4242), 0);
    cases.push_back(
        {shared / "theirs.cube",
         ": " + (shared / "theirs.cube").string() +
             " is a link that another user (uid 4242) owns in a folder every user may write to, so "
             "it is not followed"});
  }
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(CubeLut::load(c.file, &error)) << c.file;
    EXPECT_EQ(error, "cannot open " + c.file.string() + c.says);
  }
  std::string error;
  const std::optional<CubeLut> followed = CubeLut::load(own / "mine.cube", &error);
  ASSERT_TRUE(followed) << error;
  EXPECT_EQ(followed->table, identityTable(2));
  ::close(listener);
}

TEST(CubeLutLoad, SupportedExtensions) {
  const std::pair<const char*, bool> cases[] = {
      {".cube", true}, {".CUBE", true}, {".Cube", true}, {".3dl", true},    {".3DL", true},
      {".txt", false}, {"", false},     {"cube", false}, {".cube2", false}, {"a.cube", false}};
  for (const auto& [extension, supported] : cases)
    EXPECT_EQ(CubeLut::supportedExtension(extension), supported) << extension;
}

}  // namespace
}  // namespace nuvrel
