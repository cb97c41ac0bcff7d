// The scopes panel: waveform, parade, vectorscope and histogram of one node's picture on the
// current frame, taken from the background renderer's cache (the scopes never render), with a
// graticule, colour targets and a readout under the pointer; its tab, controls, footer toggle,
// the narrow layout's back tab and the panel's queued commands.

#include "engine/image/Scopes.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/kit/Style.h"
#include "engine/editor/kit/Widgets.h"

namespace nuvrel::editor {

namespace {

// The index is the value of scopesType, so these labels, kTypeWords and the cases in
// updateScopePlot have to keep one order.
constexpr const char* kTypeNames[] = {"Waveform", "RGB Parade", "Vectorscope", "Histogram"};
// The index is the value of scopesSource: scopesNode tests for 1 and 2, and 0 falls through to the
// selection.
constexpr const char* kSourceNames[] = {"Selected Node", "Viewer 1", "Viewer 2"};
// The words accepted after "scopes:" in runScopesCommand. The position found goes straight to
// setScopeType.
constexpr const char* kTypeWords[] = {"waveform", "parade", "vectorscope", "histogram"};
constexpr const char* kSourceWords[] = {"selected", "viewer1", "viewer2"};

struct Channel {
  const char* label;
  ImU32 colour;
};
// Red, green, blue is also the order of the parade's panes: both the trace colour and the pane's
// letter are looked up here by pane number.
constexpr Channel kChannels[] = {{"R", IM_COL32(236, 88, 84, 255)},
                                 {"G", IM_COL32(92, 200, 108, 255)},
                                 {"B", IM_COL32(86, 146, 242, 255)}};
constexpr const char* kNames[] = {"Red", "Green", "Blue"};

// Every count samples at most this many points of the picture, however large it is.
constexpr int kSampleBudget = 0x40000;
// While the same node and type show, a new plot at most this often (seconds).
constexpr double kReplotInterval = 0.15;
// The shade of an empty plot cell. Traces blend from it and histogram tints are added on top of
// it, so a cell without samples ends up as exactly this grey.
constexpr float kPlotBackground = 27.0f / 255.0f;
// Painted over the corners of the vectorscope's square texture, outside its circle.
constexpr float kPanelGrey = 35.0f / 255.0f;

// Selecting a node with one of these plugin ids can open the panel by itself, see
// updateScopesForSelection.
constexpr const char* kColorNodes[] = {"com.quenmark.Color", "com.quenmark.Curves",
                                       "com.quenmark.ColorWarper", "com.quenmark.HsvSaturation"};

constexpr const char* kExplanation =
    "The node's picture as it is delivered: display-encoded values, as they go on to Media Composer.\n"
    "The viewer's LUT and display settings aren't applied. 100% = 1.0 (10-bit code 1023).";

const ImU32 kLineStrong = IM_COL32(255, 255, 255, 64);
const ImU32 kLineFaint = IM_COL32(255, 255, 255, 30);
const ImU32 kPlotFrame = IM_COL32(52, 52, 52, 255);

float dpiScale() { return im::extraStyle().FontScaleDpi; }
float roundAway(float v) { return std::round(v); }
ImVec2 roundAway(ImVec2 v) { return ImVec2(std::round(v.x), std::round(v.y)); }

struct Rgb {
  float r, g, b;
};

std::string percentText(double v) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f%%", v * 100.0);
  return text;
}

// The bold font is in force only until the return, so the width is that of bold text while the
// caller's font is unchanged.
float boldTextWidth(const char* text) {
  ui::BoldScope bold;
  return ImGui::CalcTextSize(text).x;
}

// The width a combo needs to show the widest of its names.
float comboWidth(const char* const names[], int count) {
  const ImGuiStyle& style = ImGui::GetStyle();
  float widest = 0.0f;
  for (int i = 0; i < count; ++i) widest = std::max(widest, ImGui::CalcTextSize(names[i]).x);
  // Rounded up so that a fraction of a pixel never cuts into the widest name.
  return std::ceil(widest + style.FramePadding.x + 2.0f * style.ItemInnerSpacing.x +
                   0.35f * ImGui::GetTextLineHeight() + 10.0f * dpiScale());
}

struct ControlWidths {
  float type = 0.0f;
  float source = 0.0f;
  float both = 0.0f;
};

// Measured afresh on each call because font and style may change. The combined width includes the
// one item spacing that SameLine puts between the combos.
ControlWidths controlWidths() {
  ControlWidths w;
  w.type = comboWidth(kTypeNames, 4);
  w.source = comboWidth(kSourceNames, 3);
  w.both = w.type + ImGui::GetStyle().ItemSpacing.x + w.source;
  return w;
}

// A count grid as a glowing trace on the plot background: the brighter a cell, the more samples
// landed there (logarithmically, full from the grid's 90th percentile up).
template <typename Colour>
ImageBuffer tracePicture(const ScopeGrid& grid, Colour colour, int glowPasses) {
  ImageBuffer plot(grid.width, grid.height);
  const int w = grid.width, h = grid.height;
  // An empty grid gives an empty plot, which updateScopePlot then marks as not valid.
  if (w <= 0 || h <= 0) return plot;
  // One reference serves the whole grid, so the three parts of a parade share one brightness
  // scale.
  const std::uint32_t reference = scopeReference(grid);
  std::vector<float> v(std::size_t(w) * std::size_t(h));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = scopeIntensity(grid.counts[i], reference);
  for (int pass = 0; pass < glowPasses; ++pass) {
    // Each pass reads a copy, so the glow spreads by exactly one cell per pass. Read in place, it
    // would run on along the scan direction. A lone cell of 1.0 gives its four neighbours 0.5
    // after one pass, and the cells two steps away 0.25 after the second.
    const std::vector<float> before = v;
    const auto at = [&](int x, int y) {
      return x < 0 || y < 0 || x >= w || y >= h ? 0.0f : before[std::size_t(y) * w + x];
    };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float around = std::max({at(x - 1, y), at(x + 1, y), at(x, y - 1), at(x, y + 1)});
        float& cell = v[std::size_t(y) * w + x];
        // The maximum keeps a cell that is already brighter than its glow: spreading never dims
        // the trace.
        cell = std::max(cell, 0.5f * around);
      }
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float value = v[std::size_t(y) * w + x];
      float* px = &plot.pixels[(std::size_t(y) * w + x) * 4];
      px[0] = px[1] = px[2] = kPlotBackground;
      px[3] = 1.0f;
      if (value <= 0.0f) continue;
      const Rgb c = colour(x, y);
      // A straight blend from the background to the trace colour: 0 would leave the background,
      // 0.5 is halfway, 1 is the full colour.
      px[0] = kPlotBackground + value * (c.r - kPlotBackground);
      px[1] = kPlotBackground + value * (c.g - kPlotBackground);
      px[2] = kPlotBackground + value * (c.b - kPlotBackground);
    }
  return plot;
}

// The hue of a vectorscope cell, Rec.709 at luma 0.62 with the chroma raised, fading to light grey
// towards the centre so that a neutral picture reads as neutral.
Rgb vectorscopeColour(int x, int y) {
  // Cell centres are mapped to a span of -0.62 to 0.62, the same span drawScopesPanel uses for its
  // scale. Column 0 lies at about -0.618 and column 255 at about +0.618. Rows count upwards, row 0
  // having the lowest Cr.
  const double cb = (x + 0.5) / 256.0 * 1.24 - 0.62;
  const double cr = (y + 0.5) / 256.0 * 1.24 - 0.62;
  // The tint grows with the distance from the centre and is full from 0.12 outwards. At the centre
  // d is 0 and all channels are 0.92; at full tint a channel runs from about 0.14 to 0.99, so no
  // hue gets fully dark.
  const double d = 0.85 * std::min(std::hypot(cb, cr) / 0.12, 1.0);
  const auto channel = [d](double c) { return float(0.92 + d * (std::clamp(c, 0.0, 1.0) - 0.92)); };
  return {channel(0.62 + 1.4 * 1.5748 * cr), channel(0.62 - 1.4 * (0.1873 * cb + 0.4681 * cr)),
          channel(0.62 + 1.4 * 1.8556 * cb)};
}

Rgb channelColour(int channel) {
  const ImVec4 c = ImGui::ColorConvertU32ToFloat4(kChannels[channel].colour);
  return {c.x, c.y, c.z};
}

// The histogram's bars: red, green and blue counts as overlapping tinted areas, 128 rows high.
ImageBuffer histogramPicture(const ScopeHistogram& histogram, std::uint32_t peak) {
  ImageBuffer plot(256, 128);
  // How much of a row a bar covers, counted from row 0 at the foot. With a peak of 1000, a count
  // of 300 is 38.4 rows high: rows 0 to 37 are full, row 38 gets 0.4 of the full 0.85 and row 39
  // none, which gives the bar a smooth top. Counts above the peak stop at 128 rows.
  const auto coverage = [peak](std::uint32_t count, int row) {
    const double height = std::min(double(count) / double(peak), 1.0) * 128.0;
    return 0.85 * std::clamp(height - row, 0.0, 1.0);
  };
  for (int k = 0; k < 128; ++k)
    for (int j = 0; j < 256; ++j) {
      const double cr = coverage(histogram.red[j], k);
      const double cg = coverage(histogram.green[j], k);
      const double cb = coverage(histogram.blue[j], k);
      float* px = &plot.pixels[(std::size_t(k) * 256 + j) * 4];
      // Each bar adds mostly to its own channel and a little to the others, so overlaps mix
      // visibly. Red alone at full coverage gives about (0.83, 0.28, 0.28); red over green gives
      // about (0.98, 0.91, 0.48), a yellow.
      px[0] = float(kPlotBackground + 0.85 * cr + 0.18 * cg + 0.18 * cb);
      px[1] = float(kPlotBackground + 0.2 * cr + 0.75 * cg + 0.32 * cb);
      px[2] = float(kPlotBackground + 0.2 * cr + 0.24 * cg + 0.95 * cb);
      px[3] = 1.0f;
    }
  return plot;
}

void drawCentredText(ImDrawList* drawList, ImVec2 centre, ImU32 colour, const std::string& text) {
  const ImVec2 size = ImGui::CalcTextSize(text.c_str());
  drawList->AddText(roundAway(ImVec2(centre.x - size.x * 0.5f, centre.y - size.y * 0.5f)), colour,
                    text.c_str());
}

void squareOutline(ImDrawList* drawList, ImVec2 centre, float half, ImU32 colour) {
  drawList->AddRect(ImVec2(centre.x - half, centre.y - half), ImVec2(centre.x + half, centre.y + half),
                    colour);
}

ImTextureID textureId(std::uint64_t texture) {
  // The cast goes through uintptr_t because a 64-bit handle and a pointer need not have the same
  // width.
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
}

}  // namespace

// ---- which node, and the settings

std::uint32_t GraphEditor::scopesNode() const {
  // With a single viewer, viewTarget returns the selection for either slot, so all three sources
  // then measure the selected node.
  std::uint32_t id = selectedNode;
  if (scopesSource == 1) id = viewTarget(0);
  if (scopesSource == 2) id = viewTarget(dual ? 1 : 0);
  // Nothing selected, or an id no longer in the graph, falls back to the output node. Without an
  // output the result is 0, which updateScopePlot takes as nothing to plot.
  if (graph.findNode(id) == nullptr) {
    const Node* output = graph.outputNode();
    if (output != nullptr) id = output->id;
  }
  return graph.findNode(id) != nullptr ? id : 0;
}

// Opening or closing by hand clears scopesAutoOpened, so that a later change of selection doesn't
// close a panel the user asked for. In the narrow layout opening also brings the scopes in front
// of the keyframes.
void GraphEditor::showScopes(bool on) {
  scopesOpen = on;
  scopesAutoOpened = false;
  if (on) narrowShowsScopes = true;
  saveSettings();
}

void GraphEditor::setScopeType(int type) {
  scopesType = std::clamp(type, 0, 3);
  saveSettings();
}

void GraphEditor::setScopeSource(int source) {
  scopesSource = std::clamp(source, 0, 2);
  saveSettings();
}

// Acts once per change of selection. A colour node opens a closed panel if the setting allows it,
// and the next node of another kind closes it again, but only if it was opened here. Moving from
// one colour node to another leaves it open. Unlike showScopes, this doesn't save the settings.
void GraphEditor::updateScopesForSelection() {
  if (selectedNode == scopes.scopesSeenSelection) return;
  // A selection made by a drag counts once the button is up.
  for (int button = 0; button < ImGuiMouseButton_COUNT; ++button)
    if (ImGui::IsMouseDown(button)) return;
  scopes.scopesSeenSelection = selectedNode;
  const Node* node = graph.findNode(selectedNode);
  const bool colourNode =
      node != nullptr && std::any_of(std::begin(kColorNodes), std::end(kColorNodes),
                                     [&](const char* id) { return node->plugin.id == id; });
  if (colourNode) {
    if (scopesForColorNodes && !scopesOpen) {
      scopesAutoOpened = true;
      narrowShowsScopes = true;
      scopesOpen = true;
    }
  } else if (scopesAutoOpened) {
    scopesOpen = false;
    scopesAutoOpened = false;
  }
}

// ---- footer toggle, keyframe toggle, back tab

void GraphEditor::drawScopesToggle() {
  // Open but behind the keyframe window: a click then brings the scopes forward instead of closing
  // them.
  const bool hidden = scopesOpen && narrowLayout && !narrowShowsScopes;
  if (ui::toggleButton("Scopes", scopesOpen)) {
    if (hidden) {
      narrowShowsScopes = true;
    } else {
      const bool wasClosed = !scopesOpen;
      scopesOpen = !scopesOpen;
      // The user has now decided, so the panel no longer follows the selection.
      scopesAutoOpened = false;
      if (wasClosed) narrowShowsScopes = true;
      saveSettings();
    }
  }
  noteUiPosition(uiPositions, "footer:scopes");
  if (ImGui::IsItemHovered()) {
    // Worked out again because the click above may have changed the state, and the tooltip has to
    // tell what the next click does.
    const bool hiddenNow = scopesOpen && narrowLayout && !narrowShowsScopes;
    ImGui::SetTooltip("%s", hiddenNow ? "Show the scopes (behind the keyframe window)"
                            : scopesOpen
                                ? "Close the scopes"
                                : "Open the scopes: waveform, RGB parade, vectorscope or histogram of "
                                  "the selected node's picture");
  }
}

// Goes by what is visible. Closed keyframes open in front of the scopes; in the narrow layout,
// keyframes behind the scopes come forward; otherwise they close.
void GraphEditor::toggleKeyframes() {
  if (!keyframesOpen) {
    keyframesOpen = true;
    narrowShowsScopes = false;
  } else if (narrowLayout && narrowShowsScopes) {
    narrowShowsScopes = false;
  } else {
    keyframesOpen = false;
  }
}

void GraphEditor::drawBackTab() {
  if (!narrowLayout) return;
  const float g = roundAway(2.0f * dpiScale());
  // Kept from before the click, which flips narrowShowsScopes. The tooltip and the spacing below
  // must still match the tab drawn in this frame.
  const bool scopesInFront = narrowShowsScopes;
  // With the scopes in front their back tab stands first; otherwise it follows the keyframes tab.
  if (!scopesInFront) ImGui::SameLine(0.0f, g);
  if (ui::backTab(scopesInFront ? "Keyframes" : "Scopes")) narrowShowsScopes = !narrowShowsScopes;
  noteUiPosition(uiPositions, "scopes:backTab");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", scopesInFront ? "Show the keyframe window" : "Show the scopes");
  if (scopesInFront)
    ImGui::SameLine(0.0f, g);
  else
    ImGui::SameLine();
}

// ---- tab row and controls

void GraphEditor::drawScopeControls(float typeWidth, float sourceWidth) {
  ImGui::SetNextItemWidth(typeWidth);
  // The combo edits a clamped copy, and the setter runs only when the combo reports a change, so
  // the settings aren't saved on every frame.
  int type = std::clamp(scopesType, 0, 3);
  if (ui::combo("##scopeType", type, kTypeNames, 4)) setScopeType(type);
  noteUiPosition(uiPositions, "scopes:type");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip(
        "Waveform: luma across the picture, 0%%-100%%\nRGB Parade: red, green and blue waveforms side by "
        "side\nVectorscope: hue and saturation (Rec.709 Cb / Cr), 75%% and 100%% color targets, the "
        "skin-tone line\nHistogram: how many pixels have each level (R, G, B, luma)");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(sourceWidth);
  int source = std::clamp(scopesSource, 0, 2);
  if (ui::combo("##scopeSource", source, kSourceNames, 3)) setScopeSource(source);
  noteUiPosition(uiPositions, "scopes:source");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s",
                      scopesSource == 2 && !dual
                          ? "Whose picture the scopes measure.\nViewer 2 isn't shown (one viewer): they "
                            "measure viewer 1."
                          : "Whose picture the scopes measure: the selected node (the Output when none "
                            "is), or the node a viewer shows");
}

void GraphEditor::drawScopesTab(float rightEdge, bool highlighted) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ControlWidths widths = controlWidths();
  const float tabWidth = 2.0f * (style.FramePadding.x + 4.0f * dpiScale()) + boldTextWidth("Scopes");
  // Decided before the tab is drawn, since the subtitle's room depends on it. From x 0 with a tab
  // of 80, a spacing of 8 and combos of 230 the row needs 318: with a right edge at 300 the combos
  // move into the panel, where drawScopesPanel draws them.
  scopes.scopeControlsInPanel = at.x + tabWidth + style.ItemSpacing.x + widths.both > rightEdge;

  const std::uint32_t measured = scopesNode();
  const Node* node = graph.findNode(measured);
  const std::string label = node != nullptr ? nodeLabel(*node) : std::string();
  std::string subtitle = label;
  // "V2" appears only with two viewers. With one, scopesNode measures viewer 1 for that source
  // too, and the label says so.
  if (!subtitle.empty() && scopesSource != 0)
    subtitle = std::string(scopesSource == 2 && dual ? "V2" : "V1") + " \xC2\xB7 " + subtitle;
  const float room = rightEdge - at.x - tabWidth - 2.0f * style.ItemSpacing.x -
                     (scopes.scopeControlsInPanel ? 0.0f : widths.both);
  const float line = ImGui::GetTextLineHeight();
  // With less than four line heights of room the subtitle is left out rather than cut to a few
  // letters.
  const bool showSubtitle = !subtitle.empty() && room >= 4.0f * line;

  ui::PanelTab tab("Scopes", highlighted, showSubtitle ? subtitle.c_str() : nullptr, room);
  if (tab.hovered)
    ImGui::SetTooltip(
        "Scopes of %s on this frame, from the window's render cache (nothing is rendered for them).\n%s",
        node != nullptr ? label.c_str() : "the picture", kExplanation);
  if (!scopes.scopeControlsInPanel) {
    ImGui::SameLine();
    // Sets the combos against the right edge, but never further left than the end of the tab.
    ImGui::SetCursorScreenPos(ImVec2(std::max(rightEdge - widths.both, ImGui::GetCursorScreenPos().x), at.y));
    drawScopeControls(widths.type, widths.source);
  }
  tab.end();
}

// ---- the plot

void GraphEditor::updateScopePlot(TextureHost& host) {
  ScopesState& s = scopes;
  const std::uint32_t node = background ? scopesNode() : 0;
  if (node == 0) {
    s.scopePlotValid = false;
    // Forgetting the node makes the next one count as a new target, which is plotted without
    // waiting for the interval.
    s.scopePlotNode = 0;
    return;
  }
  const double now = ImGui::GetTime();
  const bool sameTarget = node == s.scopePlotNode && scopesType == s.scopePlotType;
  // For an unchanged node and type nothing is done while frame and picture key still match;
  // otherwise the interval applies. At 25 frames a second, 40 ms apart, that gives a new plot
  // every fourth frame. A change of node or type skips both checks and plots at once.
  if (sameTarget) {
    if (s.scopePlotValid && s.scopePlotFrame == currentFrame &&
        s.scopePlotKey == background->pictureKey(node))
      return;
    if (now - s.scopePlotTime < kReplotInterval) return;
  }
  // Noted before the picture is asked for, so that an attempt that finds none counts too and the
  // cache isn't asked on every drawn frame.
  s.scopePlotTime = now;
  std::uint64_t key = 0;
  const ImagePtr picture = background->picture(node, currentFrame, &key);
  if (!picture) {
    // The old texture stays for the next plot to replace, but a plot of another target never shows.
    if (!sameTarget) {
      // Recording the new target although there is no plot yet makes the next calls see the same
      // target, so further attempts keep to the interval.
      s.scopePlotValid = false;
      s.scopePlotNode = node;
      s.scopePlotType = scopesType;
      s.scopePlotFrame = -1;
    }
    // For the same target the last plot stays valid and on screen until its next picture arrives,
    // so playback doesn't flicker between plot and message.
    return;
  }

  ImageBuffer plot(0, 0);
  switch (scopesType) {
    case 0:
      plot = tracePicture(
          waveformScope(*picture, 512, 256, kSampleBudget),
          [](int, int) {
            return Rgb{186 / 255.0f, 236 / 255.0f, 196 / 255.0f};
          },
          1);
      break;
    case 1: {
      const ScopeGrid grid = paradeScope(*picture, 256, 256, kSampleBudget);
      // The channels lie side by side in the grid. The lower bound of 1 prevents a division by
      // zero in very narrow grids, and min(..., 2) gives columns left over by the division to
      // blue: 512 columns make thirds of 170, and column 511 would otherwise land in a fourth
      // part.
      const int third = std::max(grid.width / 3, 1);
      plot = tracePicture(
          grid, [third](int x, int) { return channelColour(std::min(x / third, 2)); }, 1);
      break;
    }
    case 2:
      plot = tracePicture(vectorscopeScope(*picture, 256, kSampleBudget), vectorscopeColour, 2);
      for (int y = 0; y < plot.height; ++y)
        for (int x = 0; x < plot.width; ++x)
          if (std::hypot(x + 0.5 - 128.0, y + 0.5 - 128.0) > 128.0) {
            float* px = &plot.pixels[(std::size_t(y) * plot.width + x) * 4];
            px[0] = px[1] = px[2] = kPanelGrey;
          }
      break;
    default: {
      // The counts are kept with the panel's state because the readout under the pointer needs
      // them long after the plot was made.
      s.scopeHistogram = scopeHistogram(*picture, kSampleBudget);
      const std::uint32_t peak = histogramPeak(s.scopeHistogram);
      plot = histogramPicture(s.scopeHistogram, peak);
      s.scopeLumaCurve.assign(256, 0.0f);
      for (int i = 0; i < 256; ++i)
        s.scopeLumaCurve[i] = float(std::min(double(s.scopeHistogram.luma[i]) / double(peak), 1.0));
      break;
    }
  }
  if (plot.width <= 0 || plot.height <= 0) {
    s.scopePlotValid = false;
    return;
  }
  // The plot is already display colours: no gamma, range, LUT or alpha view.
  s.scopeTexture = host.upload(plot, s.scopeTexture, ViewerTransform{});
  s.scopeTextureSize[0] = plot.width;
  s.scopeTextureSize[1] = plot.height;
  // These fields describe the plot in the texture, not the current settings. The next call
  // compares against them, and the panel chooses its graticule by them.
  s.scopePlotNode = node;
  s.scopePlotType = scopesType;
  s.scopePlotFrame = currentFrame;
  s.scopePlotKey = key;
  s.scopePlotValid = s.scopeTexture != 0;
}

void GraphEditor::drawScopesPanel(TextureHost& host) {
  ScopesState& s = scopes;
  // Cleared first, so that a reading from an earlier frame doesn't stay once the pointer has left
  // or the plot is gone.
  s.readout.clear();
  if (s.scopeControlsInPanel) {
    const ControlWidths widths = controlWidths();
    const float avail = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x;
    // Both combos shrink by the same factor and never grow past their natural width. With 150
    // available for widths of 120 and 130, f is 0.6 and they become 72 and 78. Neither goes below
    // 30.
    const float f = std::min(avail / (widths.type + widths.source), 1.0f);
    drawScopeControls(std::max(std::floor(widths.type * f), 30.0f),
                      std::max(std::floor(widths.source * f), 30.0f));
  }
  // Must come before the drawing below, which relies on the validity, type and texture set here.
  updateScopePlot(host);

  const ImVec2 P = ImGui::GetCursorScreenPos();
  const ImVec2 area = ImGui::GetContentRegionAvail();
  const float w = area.x, h = area.y;
  // Too small to read, and ImGui doesn't accept an invisible button of zero size.
  if (w < 40.0f || h < 40.0f) return;
  ImGui::InvisibleButton("##scopePlot", ImVec2(w, h));
  const bool hovered = ImGui::IsItemHovered();
  noteUiPosition(uiPositions, "scopes:plot");
  s.plotMin = P;
  s.plotMax = ImVec2(P.x + w, P.y + h);
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  const float sc = dpiScale();
  const float lh = ImGui::GetTextLineHeight();
  const ImVec2 mouse = ImGui::GetIO().MousePos;

  if (!s.scopePlotValid) {
    const Node* node = graph.findNode(scopesNode());
    // A node that cannot render gives no picture to wait for: the scopes say why instead.
    const NodeStatus status = node != nullptr ? nodeStatus(node->id) : NodeStatus{};
    const std::string text = node == nullptr ? std::string("No picture to measure")
                             : status.state == NodeState::RenderFailed
                                 ? "No picture: " + statusText(node->id, status)
                                 : "Waiting for the picture of " + nodeLabel(*node) + "\xE2\x80\xA6";
    drawCentredText(drawList, ImVec2(P.x + w * 0.5f, P.y + h * 0.5f), ui::kMutedGrey, text);
    // Restarts the tooltip's delay, so that it counts from when a plot is there to be explained.
    s.plotHoveredSince = -1.0;
    return;
  }
  const ImTextureID texture = textureId(s.scopeTexture);
  char text[160];

  // Goes by the type of the plot in the texture, not by scopesType, so that the graticule always
  // belongs to the picture beneath it.
  if (s.scopePlotType == 2) {
    const float side = std::floor(std::min(w, h));
    const ImVec2 C = roundAway(ImVec2(P.x + w * 0.5f, P.y + h * 0.5f));
    const float Rv = side * 0.5f;
    // Pixels per unit of Cb or Cr, the circle's edge standing for 0.62. A side of 310 gives a
    // radius of 155 and k = 250, so a chroma of 0.5 lies 125 pixels from the centre.
    const float k = Rv / 0.62f;
    drawList->AddImage(texture, ImVec2(C.x - Rv, C.y - Rv), ImVec2(C.x + Rv, C.y + Rv));
    drawList->AddCircle(C, Rv - 0.5f, kLineStrong, 96);
    drawList->AddCircle(C, Rv * 0.5f, kLineFaint, 64);
    drawList->AddLine(ImVec2(C.x - Rv, C.y), ImVec2(C.x + Rv, C.y), kLineFaint);
    drawList->AddLine(ImVec2(C.x, C.y - Rv), ImVec2(C.x, C.y + Rv), kLineFaint);
    // The skin-tone line. The two factors form a vector of length 0.62, so it ends on the circle,
    // at about 123 degrees from the Cb axis.
    drawList->AddLine(C, ImVec2(C.x - 0.3376762f * k, C.y - 0.5199758f * k), IM_COL32(236, 168, 118, 190),
                      1.25f * sc);
    for (const ScopeTarget& target : kScopeTargets) {
      double cb = 0.0, cr = 0.0;
      scopeTargetCbCr(target, 0.75, cb, cr);
      squareOutline(drawList, ImVec2(C.x + float(cb) * k, C.y - float(cr) * k),
                    std::max(0.022f * k, 3.0f * sc), IM_COL32(230, 230, 230, 150));
      // Overwrites the 75% position: the label below is placed from the 100% one.
      scopeTargetCbCr(target, 1.0, cb, cr);
      const ImVec2 full(C.x + float(cb) * k, C.y - float(cr) * k);
      const float h100 = std::max(0.014f * k, 2.0f * sc);
      squareOutline(drawList, full, h100, IM_COL32(230, 230, 230, 110));
      if (side >= 120.0f * sc) {
        const ImVec2 size = ImGui::CalcTextSize(target.label);
        const double length = std::hypot(cb, cr);
        // Moves the label outwards along the line from the centre, past the square and by a share
        // of its own larger side, so that text and square don't overlap.
        const float push = 0.6f * std::max(size.x, size.y) + h100 + 2.0f * sc;
        const ImVec2 dir =
            length > 0.0 ? ImVec2(float(cb / length), float(-cr / length)) : ImVec2(0.0f, 0.0f);
        drawCentredText(drawList, roundAway(ImVec2(full.x + dir.x * push, full.y + dir.y * push)),
                        ui::kMutedGrey, target.label);
      }
    }
    if (hovered && std::hypot(mouse.x - C.x, mouse.y - C.y) <= Rv) {
      // The inverse of the mapping used for drawing. Cr is negated because screen y grows
      // downwards while Cr grows upwards.
      const double cb = (mouse.x - C.x) / k, cr = (C.y - mouse.y) / k;
      double angle = std::atan2(cr, cb) * 180.0 / 3.14159265358979323846;
      // atan2 gives -180 to 180 degrees; the readout counts from 0 to 360. A point straight below
      // the centre is -90 and shows as 270.
      if (angle < 0.0) angle += 360.0;
      std::snprintf(text, sizeof text, "Cb %+.3f  Cr %+.3f  \xC2\xB7  %.0f\xC2\xB0", cb, cr, angle);
      s.readout = text;
    }
  } else if (s.scopePlotType == 3) {
    const ImVec2 min = roundAway(ImVec2(P.x + 4.0f * sc, P.y + 2.0f * sc));
    // Leaves a strip below the plot for the percentages.
    const ImVec2 max = roundAway(ImVec2(P.x + w - 4.0f * sc, P.y + h - 1.35f * lh));
    const float width = max.x - min.x, height = max.y - min.y;
    drawList->AddImage(texture, min, max);
    for (int i = 0; i <= 4; ++i) {
      // The half pixel puts a one-pixel line on the middle of a pixel, which keeps it sharp.
      const float x = std::round(min.x + float(i) / 4.0f * width) + 0.5f;
      drawList->AddLine(ImVec2(x, min.y), ImVec2(x, max.y), i == 0 || i == 4 ? kLineStrong : kLineFaint);
      std::snprintf(text, sizeof text, "%d%%", i * 25);
      const float labelWidth = ImGui::CalcTextSize(text).x;
      // Labels are centred on their line, but those at 0% and 100% are pushed inwards to stay
      // within the plot's width.
      const float left = std::clamp(x - labelWidth * 0.5f, min.x, max.x - labelWidth);
      drawList->AddText(ImVec2(std::round(left), std::round(max.y + 3.0f * sc)), ui::kMutedGrey, text);
    }
    if (s.scopeLumaCurve.size() == 256) {
      ImVec2 points[256];
      for (int i = 0; i < 256; ++i)
        points[i] = ImVec2(min.x + (float(i) + 0.5f) / 256.0f * width, max.y - s.scopeLumaCurve[i] * height);
      drawList->AddPolyline(points, 256, IM_COL32(236, 236, 236, 230), 0, 1.25f * sc);
    }
    drawList->AddRect(min, max, kPlotFrame);
    const ScopeHistogram& histogram = s.scopeHistogram;
    if (hovered && histogram.samples > 0 && mouse.x >= min.x && mouse.x <= max.x && mouse.y >= min.y &&
        mouse.y <= max.y) {
      // The right edge itself would give 256, hence the clamp. In the middle of the plot the level
      // is 128, shown as 50.2% because levels are divided by 255.
      const int level = std::clamp(int(std::floor((mouse.x - min.x) / width * 256.0f)), 0, 255);
      const auto share = [&](const std::uint32_t* bins) {
        // The share of all sampled points with this level, not of the peak, so it differs from the
        // bar's height. The check for samples above keeps the divisor from being zero.
        return percentText(double(bins[level]) / double(histogram.samples));
      };
      std::snprintf(text, sizeof text, "Level %d (%s): R %s  G %s  B %s  Luma %s", level,
                    percentText(level / 255.0).c_str(), share(histogram.red).c_str(),
                    share(histogram.green).c_str(), share(histogram.blue).c_str(),
                    share(histogram.luma).c_str());
      s.readout = text;
    }
  } else {
    const float L = std::round(P.x + 6.0f * sc + ImGui::CalcTextSize("100%").x);
    const float R = std::round(P.x + w);
    const float T = std::round(P.y + lh * 0.5f);
    const float B = std::round(P.y + h - lh * 0.5f);
    // The axis runs from -5% at B to 110% at T, leaving room for values outside the normal range.
    // Over 230 pixels, 0% lies 10 above B and 100% lies 210 above it. The readout below inverts
    // this formula, so both have to change together.
    const auto levelY = [&](double v) { return std::round(B - (B - T) * float((v + 0.05) / 1.15)) + 0.5f; };
    const bool parade = s.scopePlotType == 1;
    const int panes = parade ? 3 : 1;
    const float g = std::round(4.0f * sc);
    const float paneWidth = parade ? (R - L - 2.0f * g) / 3.0f : R - L;
    for (int i = 0; i < panes; ++i) {
      const float left = parade ? std::round(L + float(i) * (paneWidth + g)) : L;
      const float right = parade ? std::round(left + paneWidth) : R;
      // Each parade pane shows its third of the one texture, matching the thirds coloured in
      // updateScopePlot.
      const float u0 = parade ? float(i) / 3.0f : 0.0f, u1 = parade ? float(i + 1) / 3.0f : 1.0f;
      drawList->AddImage(texture, ImVec2(left, T), ImVec2(right, B), ImVec2(u0, 0.0f), ImVec2(u1, 1.0f));
      for (int j = 0; j <= 4; ++j) {
        const float y = levelY(j * 0.25);
        drawList->AddLine(ImVec2(left, y), ImVec2(right, y), j == 0 || j == 4 ? kLineStrong : kLineFaint);
      }
      drawList->AddRect(ImVec2(left, T), ImVec2(right, B), kPlotFrame);
      if (parade) {
        // Keeps the channel's colour but replaces its full alpha with 220.
        const ImU32 colour = (kChannels[i].colour & ~IM_COL32_A_MASK) | IM_COL32(0, 0, 0, 220);
        drawList->AddText(ImVec2(std::round(left + 5.0f * sc), std::round(T + 3.0f * sc)), colour,
                          kChannels[i].label);
      }
      if (hovered && mouse.y >= T && mouse.y <= B && mouse.x >= left && mouse.x <= right) {
        // The inverse of levelY without its rounding. With 230 pixels from T to B, a pointer 60
        // above B reads 60 / 230 * 1.15 - 0.05 = 0.25, shown as 25.0% and 10-bit 256.
        const double level = (B - mouse.y) / (B - T) * 1.15 - 0.05;
        std::snprintf(text, sizeof text, "%s %s  \xC2\xB7  10-bit %ld", parade ? kNames[i] : "Luma",
                      percentText(level).c_str(), std::lround(level * 1023.0));
        s.readout = text;
      }
    }
    for (int j = 0; j <= 4; ++j) {
      std::snprintf(text, sizeof text, "%d%%", j * 25);
      const ImVec2 size = ImGui::CalcTextSize(text);
      drawList->AddText(ImVec2(L - 4.0f * sc - size.x, std::round(levelY(j * 0.25) - size.y * 0.5f)),
                        j == 4 ? ui::kSubtitleGrey : ui::kMutedGrey, text);
    }
  }

  // The plot's tooltip: the readout at once, the explanation after the hover delay of its own.
  const double now = ImGui::GetTime();
  if (!hovered) {
    s.plotHoveredSince = -1.0;
    return;
  }
  if (s.plotHoveredSince < 0.0) s.plotHoveredSince = now;
  const bool delayed = now - s.plotHoveredSince >= im::extraStyle().HoverDelayNormal;
  const bool anyPopup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  // A readout shows at once, while the explanation alone waits for the delay. An open popup
  // suppresses the tooltip, but the hover time goes on counting.
  if ((s.readout.empty() && !delayed) || anyPopup) return;
  ImGui::BeginTooltip();
  if (!s.readout.empty()) ImGui::TextUnformatted(s.readout.c_str());
  if (delayed) ui::textColored(ui::kMutedGrey, kExplanation);
  ImGui::EndTooltip();
}

// Gives the texture back and resets the panel's state, so that no released handle stays behind.
// Two fields are carried over: without the seen selection, updateScopesForSelection would take the
// current one as new and could open or close the panel, and the combos' place is decided by the
// tab, not by the plot.
void GraphEditor::releaseScopeTexture(TextureHost& host) {
  if (scopes.scopeTexture != 0) host.release(scopes.scopeTexture);
  const std::uint32_t seen = scopes.scopesSeenSelection;
  const bool inPanel = scopes.scopeControlsInPanel;
  scopes = ScopesState{};
  scopes.scopesSeenSelection = seen;
  scopes.scopeControlsInPanel = inPanel;
}

// ---- commands

bool GraphEditor::runScopesCommand(const std::string& command) {
  // Returns the word's position in the list, or -1 for an unknown word; the command then returns
  // false and changes nothing.
  const auto wordIndex = [](const std::string& word, const char* const words[], int count) {
    for (int i = 0; i < count; ++i)
      if (word == words[i]) return i;
    return -1;
  };
  if (command == "open-keyframes") {
    // The condition lets toggleKeyframes run only when the keyframes are closed or hidden behind
    // the scopes, so this command never closes them.
    if (!keyframesOpen || (narrowLayout && narrowShowsScopes && scopesOpen)) toggleKeyframes();
  } else if (command == "close-scopes") {
    showScopes(false);
  } else if (command == "open-scopes") {
    showScopes(true);
  } else if (command.rfind("scopes:", 0) == 0) {
    // 7 is the length of the prefix "scopes:". The longer "scopes-source:" can't be caught here,
    // since it has a hyphen where this prefix has its colon.
    const int type = wordIndex(command.substr(7), kTypeWords, 4);
    if (type < 0) return false;
    setScopeType(type);
  } else if (command.rfind("scopes-source:", 0) == 0) {
    const int source = wordIndex(command.substr(14), kSourceWords, 3);
    if (source < 0) return false;
    setScopeSource(source);
  } else if (command == "open-settings") {
    settingsState.openSettingsPopup = true;
  } else if (command == "cancel") {
    requestCancel(Closed::Cancel);
  } else {
    return false;
  }
  return true;
}

}  // namespace nuvrel::editor
