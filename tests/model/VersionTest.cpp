/*
 * Checks how version strings are split, compared and shortened, and which texts a node gets when
 * it needs a newer release. The string tests are tables of inputs and results. The node tests
 * build their nodes with builtIn(), which carries the version in the qmSince parameter, and follow
 * it into the message and the badge.
 */
#include <gtest/gtest.h>

#include "engine/model/Version.h"
#include "tests/model/GraphFixtures.h"

namespace nuvrel {
namespace {

using Parts = std::vector<std::uint64_t>;

// Trailing zero parts are dropped, but one part always remains. A part counts only its leading
// digits, so "2b7" gives 2 and "x2" gives 0.
TEST(Version, SplitsIntoNumericParts) {
  struct Case {
    const char* text;
    Parts expected;
  } cases[] = {
      {"1.2.3", {1, 2, 3}},
      {"1.4.0", {1, 4}},
      {"1.4.", {1, 4}},
      {"x2.1", {0, 1}},
      {"1.2b7.3", {1, 2, 3}},
      {"", {0}},
      {"0.0.0", {0}},
      {"123456789012.5", {123456789, 5}},  // only nine digits count
      {"007.0.1", {7, 0, 1}},
      {"1..2", {1, 0, 2}},
      {"v", {0}},
  };
  for (const Case& c : cases) EXPECT_EQ(versionParts(c.text), c.expected) << c.text;
}

TEST(Version, Compares) {
  struct Case {
    const char *a, *b;
    int expected;
  } cases[] = {
      {"1.2", "1.2.0.0", 0},
      {"1.9", "1.10", -1},
      {"2", "1.99", 1},
      {"", "0", 0},
      {"1.2.3", "1.2", 1},
      {"1.0.1", "1.0.2", -1},
      {"1234567890", "123456789", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, and equal versions stay at 0.
    EXPECT_EQ(compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(Version, Shortens) {
  struct Case {
    const char *text, *expected;
  } cases[] = {
      {"1.4.0", "1.4"},     {"1.4.0.0", "1.4.0"}, {"1.0", "1.0"}, {"2.0", "2.0"}, {"1.0.0", "1.0"},
      {"1.4.10", "1.4.10"}, {"ab", "ab"},         {".0", ".0"},   {"..0", "."},   {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(shortVersion(c.text), c.expected) << c.text;
}

// A missing minor part counts as 0, so "1" matches "1.0.5". An empty version matches nothing, not
// even another empty one.
TEST(Version, SameMinor) {
  struct Case {
    const char *a, *b;
    bool expected;
  } cases[] = {
      {"1.2.3", "1.2.9", true}, {"1", "1.0.5", true}, {"1.2", "1.3", false}, {"", "1.2", false},
      {"1.2", "", false},       {"", "", false},      {"2.2", "1.2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sameMinorVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

// Null leaves the parameter out altogether, which is a different case from an empty string.
Node builtIn(const char* since) {
  Node n = testing::effectNode(3, "com.quenmark.Glow");
  if (since) n.params["qmSince"] = ParamValue{"OfxParamTypeString", {}, since, {}};
  return n;
}

TEST(Version, NodeNeedsOnlyPlainDottedVersions) {
  // 32 characters are still accepted; one more and the node counts as naming no version.
  std::string digits32(32, '7'), digits33(33, '7');
  struct Case {
    const char* since;
    std::string expected;
  } cases[] = {
      {"1.5.0", "1.5.0"},
      {"2", "2"},
      {digits32.c_str(), digits32},
      {digits33.c_str(), ""},
      {"x1.2", ""},
      {"1.2-beta", ""},
      {".5", ""},
      {"", ""},
      {"1.2 ", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nodeNeedsVersion(builtIn(c.since)), c.expected) << (c.since ? c.since : "none");
}

TEST(Version, NewerNodeTexts) {
  const std::string closing =
      "Update Zelvo to use it. Its settings are kept, and it passes its input through until then.";
  // Both versions appear shortened, 1.5.0 as 1.5 and 1.4.0 as 1.4.
  EXPECT_EQ(newerNodeMessage(builtIn("1.5.0"), "1.4.0"),
            "This node needs Zelvo 1.5 or later (this is 1.4). " + closing);
  EXPECT_EQ(newerNodeMessage(builtIn(nullptr), "1.4.2"),
            "This node comes from a newer Zelvo (this is 1.4.2). " + closing);
  // "beta" is no plain version, so the text is the one used when none is given.
  EXPECT_EQ(newerNodeMessage(builtIn("beta"), "2.0"),
            "This node comes from a newer Zelvo (this is 2.0). " + closing);
  EXPECT_EQ(newerNodeBadge(builtIn("1.5.0")), "Needs Zelvo 1.5");
  EXPECT_EQ(newerNodeBadge(builtIn("x")), "Needs a newer Zelvo");
}

TEST(Version, OnlyMissingBuiltInsComeFromANewerRelease) {
  Node outside = testing::effectNode(1, "org.example.Grade");
  EXPECT_TRUE(fromNewerQuenmark(builtIn(nullptr), true));
  EXPECT_FALSE(fromNewerQuenmark(builtIn(nullptr), false));
  EXPECT_FALSE(fromNewerQuenmark(outside, true));
  // The identifier is that of a built-in, so here the node's kind alone decides.
  Node input = testing::makeNode(1, NodeKind::Input, "Source", "com.quenmark.Glow");
  EXPECT_FALSE(fromNewerQuenmark(input, true));
}

}  // namespace
}  // namespace nuvrel
