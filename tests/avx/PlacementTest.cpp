// The pure decisions about host pictures: which pixel aspect to believe, how buffer lines map to
// frame lines, where a picture sits in a frame and the sizes a render works at.

#include <gtest/gtest.h>

#include <memory>

#include "engine/avx/Placement.h"

namespace {

using namespace nuvrel;

// Checks the placement decisions on plain numbers, with no host image involved. Most tests run a
// table of inputs and expected results through one function. `chooseLineMapping` decides how a
// buffer's lines lie in the frame, and `fieldSource` and `fieldOwnsLine` answer questions about
// such a mapping for reading and writing. `placeForWindow` and `placeAtPosition` give a
// `Placement`, which `describePlacement` puts into words.
TEST(Placement, PixelAspectChoices) {
  const struct {
    double image;
    bool singleField;
    double display;
    double expected;
  } cases[] = {
      {1.4568, true, 0.7284, 0.7284},  // a single field's aspect: twice the display's
      {1.4568, false, 0.7284, 1.4568}, {0.3642, true, 0.7284, 0.7284},  // half the display's
      {0.25, true, 1.0, 1.0},                                           // not plausible: the display's
      {0.0, false, 0.0, 1.0},          {1.2, true, 0.0, 1.2},           // no display aspect to compare with
      {3.5, false, 0.9, 0.9},                                           // the bound itself is not plausible
  };
  // An aspect twice or half the display's gives way to the display's only for a single field:
  // 1.4568 is 2 x 0.7284 and is kept when the flag is off. Without a usable aspect on either side
  // the answer is 1.
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(choosePixelAspect(c.image, c.singleField, c.display), c.expected)
        << c.image << " " << c.singleField << " " << c.display;

  // 0.6 / 1.2 is 0.5, the ratio of a halved aspect, so the display's is taken.
  EXPECT_DOUBLE_EQ(windowPixelAspect(0.6, 1.2), 1.2);
  EXPECT_DOUBLE_EQ(windowPixelAspect(0.66, 1.2), 0.66);  // 0.55 lies outside 0.5 +- 0.03
  EXPECT_DOUBLE_EQ(windowPixelAspect(0.0, 0.9), 0.9);
  EXPECT_NEAR(pixelAspectFromDisplay(16.0 / 9.0, 1920, 1080), 1.0, 1e-12);
  // The display's shape divided by the picture's: 16/9 x 1080 / 1440 = 4/3.
  EXPECT_NEAR(pixelAspectFromDisplay(16.0 / 9.0, 1440, 1080), 4.0 / 3.0, 1e-12);
  // 4 x 1000 / 100 would be 40, which is refused with 0, as is a width of 0 that can't be divided
  // by.
  EXPECT_EQ(pixelAspectFromDisplay(4.0, 100, 1000), 0.0);
  EXPECT_EQ(pixelAspectFromDisplay(1.0, 0, 1080), 0.0);
}

TEST(Placement, LineMappingTable) {
  // A centred offset is half the lines left over, (1080 - 538) / 2 = 271. For a short field it is
  // counted in frame lines: 240 field lines cover 480, so (486 - 480) / 2 = 3. A buffer taller
  // than the frame counts only up to the frame's 1080 lines.
  const struct {
    int lines, bufferLines;
    bool singleField, line0BelowBase, lowerField;
    LineMapping expected;
  } cases[] = {
      {1080, 540, true, false, true, {LineMapping::OneField, 0, 540, 1}},
      {1080, 538, false, false, false, {LineMapping::Centred, 271, 538, 0}},
      {1080, 1080, false, false, false, {LineMapping::LinePointers, 0, 0, 0}},
      {1080, 1080, false, true, false, {LineMapping::Centred, 0, 1080, 0}},
      {1080, 1200, false, true, false, {LineMapping::Centred, 0, 1080, 0}},
      {1080, 0, true, false, false, {LineMapping::LinePointers, 0, 0, 0}},
      {487, 244, false, false, false, {LineMapping::OneField, 0, 244, 0}},  // 2 x 244 = lines + 1
      {486, 240, true, false, false, {LineMapping::OneField, 3, 240, 0}},   // a short field, centred
      {486, 240, false, false, false, {LineMapping::Centred, 123, 240, 0}},
  };
  for (const auto& c : cases) {
    const LineMapping m =
        chooseLineMapping(c.lines, c.bufferLines, c.singleField, c.line0BelowBase, c.lowerField);
    EXPECT_EQ(m.kind, c.expected.kind) << c.lines << " " << c.bufferLines;
    // With line pointers only the kind is compared; the other numbers describe a raw buffer.
    if (m.kind == LineMapping::LinePointers) continue;
    EXPECT_EQ(m.offset, c.expected.offset) << c.lines << " " << c.bufferLines;
    EXPECT_EQ(m.count, c.expected.count) << c.lines << " " << c.bufferLines;
    EXPECT_EQ(m.parity, c.expected.parity) << c.lines << " " << c.bufferLines;
  }
}

TEST(Placement, OneFieldLines) {
  const LineMapping upper{LineMapping::OneField, 0, 540, 0};
  const LineMapping lower{LineMapping::OneField, 0, 540, 1};
  const struct {
    const LineMapping* mapping;
    int frameLine;
    bool read;
    int first, second;
    double weight;
    bool owned;
  } cases[] = {
      {&upper, 0, true, 0, 0, 0.0, true},         {&upper, 1, true, 0, 1, 0.5, false},
      {&upper, 2, true, 1, 1, 0.0, true},         {&upper, 1079, true, 539, 539, 0.0, false},
      {&upper, 1080, true, 539, 539, 0.0, false}, {&upper, 1081, false, 0, 0, 0.0, false},
      {&upper, -1, false, 0, 0, 0.0, false},      {&lower, 0, true, 0, 0, 0.0, false},
      {&lower, 1, true, 0, 0, 0.0, true},         {&lower, 2, true, 0, 1, 0.5, false},
  };
  for (const auto& c : cases) {
    // Starting at -1, a value no case expects, makes an output that was never set show up.
    int first = -1, second = -1, fieldLine = -1;
    double weight = -1.0;
    // Fatal on a mismatch, because the outputs below mean something only after a successful
    // answer.
    ASSERT_EQ(fieldSource(*c.mapping, c.frameLine, first, second, weight), c.read) << c.frameLine;
    if (c.read) {
      EXPECT_EQ(first, c.first) << c.frameLine;
      EXPECT_EQ(second, c.second) << c.frameLine;
      EXPECT_EQ(weight, c.weight) << c.frameLine;
    }
    EXPECT_EQ(fieldOwnsLine(*c.mapping, c.frameLine, fieldLine), c.owned) << c.frameLine;
  }
  // Every owned line names its own field line, and every field line is owned exactly once.
  std::vector<int> owners(540, 0);
  for (int line = 0; line < 1080; ++line) {
    int fieldLine = -1;
    // The field line is used as an index only when the line is owned; otherwise it may still be
    // -1.
    if (fieldOwnsLine(lower, line, fieldLine)) ++owners[std::size_t(fieldLine)];
  }
  for (const int n : owners) EXPECT_EQ(n, 1);
  int first = 0, second = 0, fieldLine = 0;
  double weight = 0;
  // A centred buffer is not a field, and a field of no lines owns none, so both are refused.
  EXPECT_FALSE(fieldSource(LineMapping{LineMapping::Centred, 0, 540, 0}, 0, first, second, weight));
  EXPECT_FALSE(fieldOwnsLine(LineMapping{LineMapping::OneField, 0, 0, 0}, 0, fieldLine));
}

TEST(Placement, PicturesInFrames) {
  const Placement fitted = placeForWindow({1920, 1080, 0, 0, 1.0}, 1280, 720, 1.0);
  EXPECT_TRUE(fitted.scaled);
  EXPECT_FALSE(fitted.matchesFrame);
  EXPECT_NEAR(fitted.scaleX, 1280.0 / 1920.0, 1e-12);
  EXPECT_NEAR(fitted.scaleY, 720.0 / 1080.0, 1e-12);
  EXPECT_NEAR(fitted.x, 0.0, 1e-9);
  EXPECT_NEAR(fitted.y, 0.0, 1e-9);

  // 1440 pixels of aspect 4/3 are as wide as 1920 square ones, so only the width is stretched and
  // the picture fills the frame.
  const Placement anamorphic = placeForWindow({1440, 1080, 0, 0, 4.0 / 3.0}, 1920, 1080, 1.0);
  EXPECT_NEAR(anamorphic.scaleX, 4.0 / 3.0, 1e-12);
  EXPECT_NEAR(anamorphic.scaleY, 1.0, 1e-12);
  EXPECT_NEAR(anamorphic.x, 0.0, 1e-9);

  const Placement letterbox = placeForWindow({1920, 800, 0, 0, 1.0}, 1920, 1080, 1.0);
  EXPECT_NEAR(letterbox.y, 140.0, 1e-9);  // centred: (1080 - 800) / 2
  EXPECT_EQ(describePlacement({1920, 800, 0, 0, 1.0}, letterbox),
            "fitted: 1920x800 scaled 1.000 x 1.000 to (0.0,140.0) in the 1920x1080 frame");

  // Four pixels short of the frame's width is near enough to leave the picture unscaled, at its
  // own position.
  const Placement near = placeForWindow({1916, 1080, 4, 2, 1.0}, 1920, 1080, 1.0);
  EXPECT_FALSE(near.scaled);
  EXPECT_EQ(near.x, 4.0);
  EXPECT_EQ(near.y, 2.0);

  const Placement matches = placeAtPosition({1916, 1080, 0, 0, 1.0}, 1920, 1080, 0, 0);
  EXPECT_TRUE(matches.matchesFrame);
  EXPECT_EQ(describePlacement({1916, 1080, 0, 0, 1.0}, matches), "unscaled at (0,0) in the 1920x1080 frame");
  // Ten pixels short no longer counts as the frame's size, where four did. The position is kept
  // all the same.
  const Placement off = placeAtPosition({1910, 1080, 10, 20, 1.0}, 1920, 1080, 0, 0);
  EXPECT_FALSE(off.matchesFrame);
  EXPECT_EQ(off.x, 10.0);
  EXPECT_EQ(off.y, 20.0);
  const std::string text = describePlacement({1910, 1080, 10, 20, 1.0}, off);
  // The suffix is 23 characters long, so only the end of the text is compared.
  EXPECT_EQ(text.substr(text.size() - 23), " (NOT the frame's size)");

  // Without a frame size the picture becomes its own frame, so it starts at 0 whatever positions
  // were given.
  const Placement noFrame = placeAtPosition({640, 360, 7, 9, 1.0}, 0, 0, 3, 3);
  EXPECT_EQ(noFrame.frameWidth, 640);
  EXPECT_EQ(noFrame.frameHeight, 360);
  EXPECT_EQ(noFrame.x, 0.0);
  EXPECT_TRUE(noFrame.matchesFrame);
}

TEST(Placement, RenderSizesAndPositionScale) {
  // Only a smaller picture of the frame's shape is raised to its size: 960x540 is, 960x720 has
  // another shape, and 1916x1076 is already close. A frame more than 20 times as large is not
  // followed either.
  const struct {
    int w, h, W, H;
    RenderSize expected;
  } sizes[] = {
      {960, 540, 1920, 1080, {1920, 1080, true}},    {960, 720, 1920, 1080, {960, 720, false}},
      {1916, 1076, 1920, 1080, {1916, 1076, false}}, {1920, 1080, 960, 540, {1920, 1080, false}},
      {960, 540, 20000, 10800, {960, 540, false}},   {0, 540, 1920, 1080, {0, 540, false}},
  };
  for (const auto& c : sizes) {
    const RenderSize r = graphRenderSize(c.w, c.h, c.W, c.H);
    EXPECT_EQ(r.width, c.expected.width) << c.w << "x" << c.h;
    EXPECT_EQ(r.height, c.expected.height) << c.w << "x" << c.h;
    EXPECT_EQ(r.upscaled, c.expected.upscaled) << c.w << "x" << c.h;
  }
  // The scale is size / frame, 960 / 1920 = 0.5, held between 0.0625 and 1: 64 / 4096 would be
  // about 0.016. The full size counts in place of the frame for 1920 / 3840 = 0.5, but a size
  // already above its frame gives 1.
  const struct {
    double size, frame, full;
    bool useFull;
    double expected;
  } scales[] = {
      {960, 1920, 0, false, 0.5},    {64, 4096, 0, false, 0.0625},  {16, 4096, 0, false, 0.0625},
      {0, 1920, 0, false, 1.0},      {1920, 1920, 3840, true, 0.5}, {1920, 1920, 3840, false, 1.0},
      {1920, 1080, 3840, true, 1.0}, {3840, 1920, 3840, true, 1.0},
  };
  for (const auto& c : scales)
    EXPECT_DOUBLE_EQ(positionScale(c.size, c.frame, c.full, c.useFull), c.expected)
        << c.size << " " << c.frame;
}

TEST(Placement, ResizedPicture) {
  auto picture = std::make_shared<ImageBuffer>(4, 2);
  for (float& v : picture->pixels) v = 0.5f;
  // The same size hands back the very same picture, not a copy, so the caller shares its pixels.
  EXPECT_EQ(resizedPicture(picture, 4, 2), picture);
  EXPECT_EQ(resizedPicture(picture, 0, 2), nullptr);
  EXPECT_EQ(resizedPicture(nullptr, 4, 2), nullptr);
  const auto larger = resizedPicture(picture, 8, 4);
  ASSERT_TRUE(larger);
  EXPECT_EQ(larger->width, 8);
  // A resized picture is a new one and needs its own serial to be told from the first.
  EXPECT_NE(larger->serial, picture->serial);
  // An even picture must stay even up to its edges, where a filter whose weights don't add up to 1
  // would darken or brighten it.
  for (const float v : larger->pixels) EXPECT_FLOAT_EQ(v, 0.5f);
}

}  // namespace
