// The headless UI's font atlas builder against ImGui's own: every font, glyph and texture
// coordinate must come out the same, since the tests lay text out and read it back through them.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>

#include "engine/editor/core/EditorFonts.h"
#include "engine/editor/core/FontAtlasWithoutPixels.h"

namespace nuvrel::editor::testing {
namespace {

// Floats are compared exactly, with no tolerance. A failed ASSERT returns from this helper alone,
// so expectSameAtlas still goes on to the next font and one run can report several.
void expectSameGlyphs(const ImFont& expected, const ImFont& actual, const std::string& where) {
  EXPECT_EQ(actual.FontSize, expected.FontSize) << where;
  EXPECT_EQ(actual.Ascent, expected.Ascent) << where;
  EXPECT_EQ(actual.Descent, expected.Descent) << where;
  EXPECT_EQ(actual.FallbackChar, expected.FallbackChar) << where;
  EXPECT_EQ(actual.EllipsisChar, expected.EllipsisChar) << where;
  EXPECT_EQ(actual.FallbackAdvanceX, expected.FallbackAdvanceX) << where;
  // Has to stop here on a mismatch: the loop indexes both fonts by the expected count.
  ASSERT_EQ(actual.Glyphs.Size, expected.Glyphs.Size) << where;
  for (int i = 0; i < expected.Glyphs.Size; ++i) {
    const ImFontGlyph& e = expected.Glyphs[i];
    const ImFontGlyph& a = actual.Glyphs[i];
    const std::string glyph = where + ", glyph U+" + std::to_string(e.Codepoint);
    // Glyphs are paired by position, so their order must match too; after a different codepoint
    // the other fields would compare unrelated glyphs.
    ASSERT_EQ(a.Codepoint, e.Codepoint) << glyph;
    EXPECT_EQ(a.Visible, e.Visible) << glyph;
    EXPECT_EQ(a.AdvanceX, e.AdvanceX) << glyph;
    EXPECT_EQ(a.X0, e.X0) << glyph;
    EXPECT_EQ(a.Y0, e.Y0) << glyph;
    EXPECT_EQ(a.X1, e.X1) << glyph;
    EXPECT_EQ(a.Y1, e.Y1) << glyph;
    EXPECT_EQ(a.U0, e.U0) << glyph;
    EXPECT_EQ(a.V0, e.V0) << glyph;
    EXPECT_EQ(a.U1, e.U1) << glyph;
    EXPECT_EQ(a.V1, e.V1) << glyph;
  }
  // This table is indexed by codepoint, not by glyph, so it also covers the characters the font
  // has no glyph for.
  ASSERT_EQ(actual.IndexAdvanceX.Size, expected.IndexAdvanceX.Size) << where;
  for (int i = 0; i < expected.IndexAdvanceX.Size; ++i)
    EXPECT_EQ(actual.IndexAdvanceX[i], expected.IndexAdvanceX[i]) << where << ", advance of U+" << i;
}

// Both atlases must be built already. The texture size comes first and ends the comparison if it
// differs, since texture coordinates are fractions of it and would nearly all differ as well.
void expectSameAtlas(ImFontAtlas& expected, ImFontAtlas& actual, const std::string& name) {
  ASSERT_EQ(actual.TexWidth, expected.TexWidth) << name;
  ASSERT_EQ(actual.TexHeight, expected.TexHeight) << name;
  EXPECT_EQ(actual.TexUvScale.x, expected.TexUvScale.x) << name;
  EXPECT_EQ(actual.TexUvScale.y, expected.TexUvScale.y) << name;
  EXPECT_EQ(actual.TexUvWhitePixel.x, expected.TexUvWhitePixel.x) << name;
  EXPECT_EQ(actual.TexUvWhitePixel.y, expected.TexUvWhitePixel.y) << name;
  // The bound is inclusive because ImGui keeps one entry for each width from 0 to the maximum.
  for (int i = 0; i <= IM_DRAWLIST_TEX_LINES_WIDTH_MAX; ++i) {
    EXPECT_EQ(actual.TexUvLines[i].x, expected.TexUvLines[i].x) << name << ", line " << i;
    EXPECT_EQ(actual.TexUvLines[i].y, expected.TexUvLines[i].y) << name << ", line " << i;
    EXPECT_EQ(actual.TexUvLines[i].z, expected.TexUvLines[i].z) << name << ", line " << i;
  }
  ASSERT_EQ(actual.CustomRects.Size, expected.CustomRects.Size) << name;
  for (int i = 0; i < expected.CustomRects.Size; ++i) {
    EXPECT_EQ(actual.CustomRects[i].X, expected.CustomRects[i].X) << name << ", custom rectangle " << i;
    EXPECT_EQ(actual.CustomRects[i].Y, expected.CustomRects[i].Y) << name << ", custom rectangle " << i;
  }
  // The white pixel and the mouse cursors are drawn into the texture either way; glyphs only by ImGui.
  const ImFontAtlasCustomRect& cursors = *actual.GetCustomRectByIndex(actual.PackIdMouseCursors);
  // Each side uses its own width as the row stride, one byte a texel: in a texture 512 wide, texel
  // 3,2 is byte 2 * 512 + 3 = 1027. ASSERT stops at the first differing texel instead of reporting
  // each one.
  for (int y = cursors.Y; y < cursors.Y + cursors.Height; ++y)
    for (int x = cursors.X; x < cursors.X + cursors.Width; ++x)
      ASSERT_EQ(actual.TexPixelsAlpha8[y * actual.TexWidth + x],
                expected.TexPixelsAlpha8[y * expected.TexWidth + x])
          << name << ", texel " << x << "," << y;
  // A merged face adds no font of its own, so the case with two AddFont calls compares a single
  // font.
  ASSERT_EQ(actual.Fonts.Size, expected.Fonts.Size) << name;
  for (int f = 0; f < expected.Fonts.Size; ++f)
    expectSameGlyphs(*expected.Fonts[f], *actual.Fonts[f], name + ", font " + std::to_string(f));
}

// The caller must still set SizePixels, which AddFont requires. The atlas must not own the data:
// it would free an array that was never allocated.
ImFontConfig faceConfig(const unsigned char* data, unsigned int size) {
  ImFontConfig config;
  config.FontData = const_cast<unsigned char*>(data);
  config.FontDataSize = int(size);
  config.FontDataOwnedByAtlas = false;
  return config;
}

// Overlapping ranges, a range the face mostly lacks, and one glyph asked for twice.
const ImWchar kOddRanges[] = {0x0041, 0x005A, 0x0050, 0x0070, 0x0400, 0x04FF,
                              0x2192, 0x2192, 0x2190, 0x2193, 0};
// A to C are asked of the first face too, and a merged face does not replace glyphs its font
// already has. The atlas keeps a pointer to the ranges, not a copy, so they must live until it is
// built.
const ImWchar kArrows[] = {0x2190, 0x21FF, 0x0041, 0x0043, 0};

// Each case fills two fresh atlases through the same function, so the builder is the only
// difference between them.
TEST(FontAtlasWithoutPixels, GivesEveryFontAndGlyphWhatImGuisOwnBuilderGives) {
  struct Case {
    const char* name;
    std::function<void(ImFontAtlas&)> fill;
  };
  for (const Case& c : {
           Case{"the editor's fonts", [](ImFontAtlas& atlas) { addEditorFonts(atlas); }},
           Case{"oversampled 3 by 2, snapped, offset and spaced, with a face merged into it, padding 2",
                [](ImFontAtlas& atlas) {
                  atlas.TexGlyphPadding = 2;
                  ImFontConfig regular = faceConfig(kQuenmarkInterRegular, kQuenmarkInterRegular_size);
                  regular.SizePixels = 23.5f;
                  regular.OversampleH = 3;
                  regular.OversampleV = 2;
                  // Snapping rounds the advance before the extra spacing is added: 13.2 becomes
                  // 13, then 13.5.
                  regular.PixelSnapH = true;
                  regular.GlyphOffset = ImVec2(1.0f, -2.0f);
                  regular.GlyphExtraSpacing = ImVec2(0.5f, 0.0f);
                  regular.GlyphRanges = kOddRanges;
                  atlas.AddFont(&regular);
                  ImFontConfig merged = faceConfig(kQuenmarkInterSemiBold, kQuenmarkInterSemiBold_size);
                  merged.SizePixels = 23.5f;
                  // Merges into the font added last, so the regular face has to be added first.
                  merged.MergeMode = true;
                  merged.GlyphRanges = kArrows;
                  atlas.AddFont(&merged);
                }},
           Case{"a small face, one sample a pixel, no power-of-two height, a wide texture asked for",
                [](ImFontAtlas& atlas) {
                  // Without this flag the height is rounded up to a power of two, 300 to 512 for
                  // example, which could hide a small difference in packing.
                  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
                  atlas.TexDesiredWidth = 3000;
                  ImFontConfig small = faceConfig(kQuenmarkInterSemiBold, kQuenmarkInterSemiBold_size);
                  small.SizePixels = 6.0f;
                  small.OversampleH = 1;
                  // An advance outside these limits is clamped and the glyph shifted by half the
                  // change: 2 becomes 5 and moves the glyph 1.5 right, 8 becomes 6 and moves it 1
                  // left.
                  small.GlyphMinAdvanceX = 5.0f;
                  small.GlyphMaxAdvanceX = 6.0f;
                  atlas.AddFont(&small);
                }},
       }) {
    ImFontAtlas imguis;
    c.fill(imguis);
    ASSERT_TRUE(imguis.Build()) << c.name;
    ImFontAtlas ours;
    c.fill(ours);
    // Must be set before Build, which takes ImGui's default builder when this is null.
    ours.FontBuilderIO = fontAtlasWithoutPixels();
    ASSERT_TRUE(ours.Build()) << c.name;
    ASSERT_TRUE(ours.IsBuilt()) << c.name;
    expectSameAtlas(imguis, ours, c.name);
  }
}

}  // namespace
}  // namespace nuvrel::editor::testing
