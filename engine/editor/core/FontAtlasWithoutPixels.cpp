#include "engine/editor/core/FontAtlasWithoutPixels.h"

#include <imgui_internal.h>
// The declarations only: the code is the system's stb library, the one ImGui's builder packs with.
#include <stb/stb_rect_pack.h>
#include <stb/stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace nuvrel::editor {

namespace {

// One source font of the atlas and the glyphs it gives its destination font.
struct Source {
  stbtt_fontinfo info{};
  std::vector<int> codepoints;  // ascending
  std::vector<stbrp_rect> rects;
  std::vector<stbtt_packedchar> packed;
};

float scaleFor(const stbtt_fontinfo& info, float sizePixels) {
  return sizePixels > 0 ? stbtt_ScaleForPixelHeight(&info, sizePixels)
                        : stbtt_ScaleForMappingEmToPixels(&info, -sizePixels);
}

// The phase shift of the box filter an oversampled glyph is smoothed with, undone in its offsets.
float oversampleShift(int oversample) {
  return oversample == 0 ? 0.0f : float(-(oversample - 1)) / (2.0f * float(oversample));
}

// Where a packed glyph's rectangle ends up and how it sits on the pen, as rasterizing it into the
// rectangle would record (its padding taken off on the left and top).
void placeGlyph(const stbtt_fontinfo& info, int codepoint, float scale, int oversampleH, int oversampleV,
                int padding, stbrp_rect& r, stbtt_packedchar& out) {
  if (!r.was_packed || r.w == 0 || r.h == 0) return;
  const int glyph = stbtt_FindGlyphIndex(&info, codepoint);
  r.x = stbrp_coord(r.x + padding);
  r.y = stbrp_coord(r.y + padding);
  r.w = stbrp_coord(r.w - padding);
  r.h = stbrp_coord(r.h - padding);
  int advance = 0, leftBearing = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  stbtt_GetGlyphHMetrics(&info, glyph, &advance, &leftBearing);
  stbtt_GetGlyphBitmapBox(&info, glyph, scale * float(oversampleH), scale * float(oversampleV), &x0, &y0, &x1,
                          &y1);
  const float recipH = 1.0f / float(oversampleH), recipV = 1.0f / float(oversampleV);
  const float subX = oversampleShift(oversampleH), subY = oversampleShift(oversampleV);
  out.x0 = static_cast<unsigned short>(r.x);
  out.y0 = static_cast<unsigned short>(r.y);
  out.x1 = static_cast<unsigned short>(r.x + r.w);
  out.y1 = static_cast<unsigned short>(r.y + r.h);
  out.xadvance = scale * float(advance);
  out.xoff = float(x0) * recipH + subX;
  out.yoff = float(y0) * recipV + subY;
  out.xoff2 = float(x0 + r.w) * recipH + subX;
  out.yoff2 = float(y0 + r.h) * recipV + subY;
}

bool build(ImFontAtlas* atlas) {
  if (atlas->ConfigData.Size == 0) return false;
  ImFontAtlasBuildInit(atlas);
  atlas->TexID = ImTextureID(nullptr);
  atlas->TexWidth = atlas->TexHeight = 0;
  atlas->TexUvScale = ImVec2(0.0f, 0.0f);
  atlas->TexUvWhitePixel = ImVec2(0.0f, 0.0f);
  atlas->ClearTexData();

  // The glyphs each source adds: those its ranges ask for that its face has and that an earlier
  // source of the same font has not given already.
  std::vector<Source> sources(std::size_t(atlas->ConfigData.Size));
  std::map<const ImFont*, std::set<int>> given;
  for (int i = 0; i < atlas->ConfigData.Size; ++i) {
    const ImFontConfig& cfg = atlas->ConfigData[i];
    Source& source = sources[std::size_t(i)];
    const auto* data = static_cast<const unsigned char*>(cfg.FontData);
    const int offset = stbtt_GetFontOffsetForIndex(data, cfg.FontNo);
    if (offset < 0 || !stbtt_InitFont(&source.info, data, offset)) return false;
    std::set<int>& taken = given[cfg.DstFont];
    std::set<int> mine;
    const ImWchar* ranges = cfg.GlyphRanges ? cfg.GlyphRanges : atlas->GetGlyphRangesDefault();
    for (const ImWchar* range = ranges; range[0] && range[1]; range += 2)
      for (unsigned int c = range[0]; c <= range[1]; ++c) {
        const int codepoint = int(c);
        if (taken.count(codepoint) || !stbtt_FindGlyphIndex(&source.info, codepoint)) continue;
        taken.insert(codepoint);
        mine.insert(codepoint);
      }
    source.codepoints.assign(mine.begin(), mine.end());
  }

  // Each glyph's rectangle, as large as rasterizing it would need.
  int surface = 0;
  const int padding = atlas->TexGlyphPadding;
  for (int i = 0; i < atlas->ConfigData.Size; ++i) {
    const ImFontConfig& cfg = atlas->ConfigData[i];
    Source& source = sources[std::size_t(i)];
    source.rects.assign(source.codepoints.size(), stbrp_rect{});
    source.packed.assign(source.codepoints.size(), stbtt_packedchar{});
    const float scale = scaleFor(source.info, cfg.SizePixels);
    for (std::size_t g = 0; g < source.codepoints.size(); ++g) {
      int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      const int glyph = stbtt_FindGlyphIndex(&source.info, source.codepoints[g]);
      stbtt_GetGlyphBitmapBoxSubpixel(&source.info, glyph, scale * float(cfg.OversampleH),
                                      scale * float(cfg.OversampleV), 0, 0, &x0, &y0, &x1, &y1);
      stbrp_rect& r = source.rects[g];
      r.w = stbrp_coord(x1 - x0 + padding + cfg.OversampleH - 1);
      r.h = stbrp_coord(y1 - y0 + padding + cfg.OversampleV - 1);
      surface += r.w * r.h;
    }
  }

  // The same texture width, packer and packing order as ImGui's builder.
  const int surfaceSqrt = int(std::sqrt(float(surface))) + 1;
  if (atlas->TexDesiredWidth > 0)
    atlas->TexWidth = atlas->TexDesiredWidth;
  else
    atlas->TexWidth = surfaceSqrt >= 4096 * 0.7f   ? 4096
                      : surfaceSqrt >= 2048 * 0.7f ? 2048
                      : surfaceSqrt >= 1024 * 0.7f ? 1024
                                                   : 512;
  constexpr int kMostTextureHeight = 1024 * 32;
  stbtt_pack_context pack{};
  if (!stbtt_PackBegin(&pack, nullptr, atlas->TexWidth, kMostTextureHeight, 0, padding, nullptr))
    return false;
  ImFontAtlasBuildPackCustomRects(atlas, pack.pack_info);
  for (Source& source : sources) {
    if (source.rects.empty()) continue;
    stbrp_pack_rects(static_cast<stbrp_context*>(pack.pack_info), source.rects.data(),
                     int(source.rects.size()));
    for (const stbrp_rect& r : source.rects)
      if (r.was_packed) atlas->TexHeight = std::max(atlas->TexHeight, r.y + r.h);
  }
  stbtt_PackEnd(&pack);

  atlas->TexHeight = (atlas->Flags & ImFontAtlasFlags_NoPowerOfTwoHeight)
                         ? atlas->TexHeight + 1
                         : ImUpperPowerOfTwo(atlas->TexHeight);
  atlas->TexUvScale = ImVec2(1.0f / float(atlas->TexWidth), 1.0f / float(atlas->TexHeight));
  const std::size_t texels = std::size_t(atlas->TexWidth) * std::size_t(atlas->TexHeight);
  atlas->TexPixelsAlpha8 = static_cast<unsigned char*>(ImGui::MemAlloc(texels));
  std::memset(atlas->TexPixelsAlpha8, 0, texels);

  for (int i = 0; i < atlas->ConfigData.Size; ++i) {
    ImFontConfig& cfg = atlas->ConfigData[i];
    Source& source = sources[std::size_t(i)];
    const float scale = scaleFor(source.info, cfg.SizePixels);
    for (std::size_t g = 0; g < source.codepoints.size(); ++g)
      placeGlyph(source.info, source.codepoints[g], scale, cfg.OversampleH, cfg.OversampleV, padding,
                 source.rects[g], source.packed[g]);

    ImFont* font = cfg.DstFont;
    const float fontScale = stbtt_ScaleForPixelHeight(&source.info, cfg.SizePixels);
    int ascent = 0, descent = 0, lineGap = 0;
    stbtt_GetFontVMetrics(&source.info, &ascent, &descent, &lineGap);
    ImFontAtlasBuildSetupFont(atlas, font, &cfg,
                              ImFloor(float(ascent) * fontScale + (ascent > 0 ? 1.0f : -1.0f)),
                              ImFloor(float(descent) * fontScale + (descent > 0 ? 1.0f : -1.0f)));
    const float offsetX = cfg.GlyphOffset.x;
    const float offsetY = cfg.GlyphOffset.y + IM_ROUND(font->Ascent);
    for (std::size_t g = 0; g < source.codepoints.size(); ++g) {
      stbtt_aligned_quad q;
      float penX = 0.0f, penY = 0.0f;
      stbtt_GetPackedQuad(source.packed.data(), atlas->TexWidth, atlas->TexHeight, int(g), &penX, &penY, &q,
                          0);
      font->AddGlyph(&cfg, ImWchar(source.codepoints[g]), q.x0 + offsetX, q.y0 + offsetY, q.x1 + offsetX,
                     q.y1 + offsetY, q.s0, q.t0, q.s1, q.t1, source.packed[g].xadvance);
    }
  }

  // The white pixel, the mouse cursors and the thick lines are drawn into the texture, and each
  // font's lookup tables are made.
  ImFontAtlasBuildFinish(atlas);
  return true;
}

}  // namespace

const ImFontBuilderIO* fontAtlasWithoutPixels() {
  static const ImFontBuilderIO io{build};
  return &io;
}

}  // namespace nuvrel::editor
