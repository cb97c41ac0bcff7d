// The track graph under the tracker controls: how far each point (or the plane) moved since the
// reference frame over the whole clip, a confidence bar per tracked frame, a click to go to a
// frame and a lasso to select samples and delete them.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/core/UiPositions.h"
#include "engine/editor/tracking/MotionShapes.h"
#include "engine/editor/tracking/TrackerParams.h"
#include "engine/image/PlanarTracker.h"
#include "engine/image/TrackedTransforms.h"

namespace nuvrel::editor {

using namespace tracking;

namespace {

struct Series {
  std::vector<double> times;
  std::vector<double> values;
  std::vector<std::uint8_t> reference;
  ImU32 colour = 0;
  std::int32_t point = -1;
};

constexpr const char* kPlanar[5][2] = {{"X", "Y"},
                                       {"Rotation", nullptr},
                                       {"Scale", nullptr},
                                       {"Shear X", "Shear Y"},
                                       {"Rotation X", "Rotation Y"}};

bool planeGraph(const Node& node, const TrackData& track) {
  if (node.plugin.id == kMotionTracker) return true;
  return (node.plugin.id == kRotoPlugin || Graph::maskOn(node)) && track.points.size() >= 5;
}

std::vector<Series> pointSeries(const TrackData& track) {
  std::vector<Series> all;
  for (std::size_t i = 0; i < track.points.size(); ++i) {
    const TrackPoint& point = track.points[i];
    if (point.samples.empty()) continue;
    TrackPoint bare;
    bare.samples = point.samples;
    Vec2 reference;
    bare.positionAt(track.referenceFrame, reference);
    const unsigned fade = unsigned(std::clamp(255 - 35 * int(i), 0, 255));
    Series x{{}, {}, {}, 0xff505a00u | fade, std::int32_t(i)};
    Series y{{}, {}, {}, 0xff6e005au | (fade << 8), std::int32_t(i)};
    for (const TrackSample& s : point.samples) {
      x.times.push_back(s.time);
      x.values.push_back(s.position.x - reference.x);
      x.reference.push_back(s.reference);
      y.times.push_back(s.time);
      y.values.push_back(s.position.y - reference.y);
      y.reference.push_back(s.reference);
    }
    all.push_back(std::move(x));
    all.push_back(std::move(y));
  }
  return all;
}

std::vector<Series> planeSeries(const TrackData& track, int mode, double frameWidth) {
  const int count = mode == 1 || mode == 2 ? 1 : 2;
  const int clamped = std::clamp(mode, 0, 4);
  std::vector<Series> all(static_cast<std::size_t>(count));
  all[0].colour = 0xff505affu;
  if (count == 2) all[1].colour = 0xff6eff5au;
  Vec2 centre;
  if (track.points.size() < 5 || !track.points[4].positionAt(track.referenceFrame, centre) ||
      track.points.empty())
    return all;
  for (const TrackSample& s : track.points[0].samples) {
    Matrix3 motion;
    if (!planarMotionAt(track, s.time, motion)) continue;
    const MotionReadout r = decomposeMotion(motion, centre, frameWidth);
    const double values[5][2] = {{r.translation.x, r.translation.y},
                                 {r.rotation, 0},
                                 {r.scale - 100.0, 0},
                                 {r.shearX, r.shearY},
                                 {r.rotationX, r.rotationY}};
    for (int k = 0; k < count; ++k) {
      all[std::size_t(k)].times.push_back(s.time);
      all[std::size_t(k)].values.push_back(values[clamped][k]);
      all[std::size_t(k)].reference.push_back(s.reference);
    }
  }
  return all;
}

}  // namespace

void GraphEditor::drawTrackGraph(const Node& node, EffectInstance& instance, TrackData& track) {
  TrackingState& t = tracking;
  if (t.trackGraphShownFor != node.id || t.trackGraphShownMode != t.trackGraphMode) {
    t.trackGraphSelection.clear();
    t.trackGraphShownFor = node.id;
    t.trackGraphShownMode = t.trackGraphMode;
  }
  const bool plane = planeGraph(node, track);
  const ProjectSettings& project = renderer.project();
  const std::vector<Series> series =
      plane ? planeSeries(track, t.trackGraphMode, double(project.width)) : pointSeries(track);

  const float s = im::extraStyle().FontScaleDpi;
  const float width = std::max(ImGui::GetContentRegionAvail().x, 100.0f);
  ImGui::InvisibleButton("##trackgraph", ImVec2(width, std::round(150.0f * s)));
  noteUiPosition(uiPositions, "trackgraph");
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 p0 = ImGui::GetItemRectMin(), p1 = ImGui::GetItemRectMax();
  t.trackGraphMin = p0;
  t.trackGraphMax = p1;
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(p0, p1, 0xff1b1b1bu, 3.0f);
  list->AddRect(p0, p1, 0xff3a3a3au, 3.0f);
  const float strip = std::round(14.0f * s);
  const float yb = p1.y - strip - 4.0f;
  const double n = std::max(1, source.frameCount() - 1);
  const auto x = [&](double time) { return float(p0.x + 6.0 + time / n * (width - 12.0)); };
  double lo = -2.0, hi = 2.0;
  for (const Series& one : series)
    for (const double v : one.values) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  const double margin = (hi - lo) * 0.08, ymin = lo - margin, ymax = hi + margin;
  const auto y = [&](double v) { return float(yb - (v - ymin) / (ymax - ymin) * (yb - p0.y - 6.0)); };

  list->AddLine(ImVec2(p0.x, y(0)), ImVec2(p1.x, y(0)), 0xff5a5050u, 1.0f);
  list->AddLine(ImVec2(x(track.referenceFrame), p0.y), ImVec2(x(track.referenceFrame), yb), 0xaaeb8c2du,
                1.0f);
  const float line = ImGui::GetTextLineHeight();
  list->AddText(ImVec2(p0.x + 4, p0.y + 2), 0xff989898u, fixedText(ymax, 1).c_str());
  list->AddText(ImVec2(p0.x + 4, yb - line), 0xff989898u, fixedText(ymin, 1).c_str());

  for (std::size_t k = 0; k < series.size(); ++k) {
    const Series& one = series[k];
    for (std::size_t j = 0; j < one.times.size(); ++j) {
      const ImVec2 p(x(one.times[j]), y(one.values[j]));
      if (j + 1 < one.times.size() && one.times[j + 1] - one.times[j] <= 1.000001)
        list->AddLine(p, ImVec2(x(one.times[j + 1]), y(one.values[j + 1])),
                      (one.colour & 0x00ffffffu) | 0xc8000000u, 1.5f);
      if (t.trackGraphSelection.count({std::int32_t(k), one.times[j]}))
        list->AddCircleFilled(p, 3.5f, 0xffffffffu);
      else if (one.reference[j])
        list->AddCircleFilled(p, 3.0f, 0xff50dcffu);
      else if (one.times.size() < 200)
        list->AddCircleFilled(p, 1.8f, one.colour);
    }
  }

  const double threshold = plane ? 0.25 : paramValue(instance, "minConfidence", currentFrame, 0, 0.7);
  std::map<double, float> scores;
  for (const TrackPoint& point : track.points)
    for (const TrackSample& sample : point.samples) {
      auto [it, fresh] = scores.emplace(sample.time, sample.score);
      if (!fresh) it->second = std::min(it->second, sample.score);
    }
  for (const auto& [time, score] : scores)
    list->AddLine(ImVec2(x(time), p1.y - 3.0f), ImVec2(x(time), p1.y - 3.0f - strip * score),
                  score >= threshold ? 0xc878c85au : 0xe63c8cffu, 2.0f);
  list->AddLine(ImVec2(x(currentFrame), p0.y), ImVec2(x(currentFrame), p1.y), 0xc8eb8c2du, 1.0f);

  // The legend, right to left.
  const char* names[2] = {"X", "Y"};
  if (plane) {
    names[0] = kPlanar[std::clamp(t.trackGraphMode, 0, 4)][0];
    names[1] = kPlanar[std::clamp(t.trackGraphMode, 0, 4)][1];
  }
  const float swatch = std::round(7.0f * s);
  float right = p1.x - 6.0f * s;
  const auto entry = [&](const char* text, ImU32 colour) {
    const float w = ImGui::CalcTextSize(text).x;
    const ImVec2 at(right - w, p0.y + 4.0f * s);
    list->AddText(at, 0xff989898u, text);
    const ImVec2 sw(at.x - 4.0f * s - swatch, at.y + (line - swatch) / 2);
    list->AddRectFilled(sw, ImVec2(sw.x + swatch, sw.y + swatch), colour, 2.0f * s);
    right = sw.x - 10.0f * s;
  };
  entry("Reference", 0xdceb8c2du);
  if (names[1]) entry(names[1], 0xff6eff5au);
  entry(names[0], 0xff505affu);

  if (hovered && !ImGui::IsItemActive())
    ImGui::SetTooltip(
        "%s", plane ? "The plane's motion since the reference frame (blue line).\nClick: go to that frame. "
                      "Drag: lasso samples (Shift adds); Delete removes them."
                    : "Red X, green Y: motion in pixels since the reference frame (blue line).\nClick: "
                      "go to that frame. Drag: lasso samples (Shift adds); Delete removes them.");

  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool shift = ImGui::GetIO().KeyShift;
  if (ImGui::IsItemActivated()) {
    t.trackGraphLasso = {mouse};
    t.trackGraphLassoActive = false;
  } else if (ImGui::IsItemActive() && !t.trackGraphLasso.empty()) {
    const ImVec2 first = t.trackGraphLasso.front(), last = t.trackGraphLasso.back();
    if (!t.trackGraphLassoActive && std::hypot(mouse.x - first.x, mouse.y - first.y) > 4.0f)
      t.trackGraphLassoActive = true;
    if (t.trackGraphLassoActive && std::hypot(mouse.x - last.x, mouse.y - last.y) > 2.0f)
      t.trackGraphLasso.push_back(mouse);
  }
  if (ImGui::IsItemDeactivated()) {
    if (t.trackGraphLassoActive && t.trackGraphLasso.size() >= 3) {
      if (!shift) t.trackGraphSelection.clear();
      for (std::size_t k = 0; k < series.size(); ++k)
        for (std::size_t j = 0; j < series[k].times.size(); ++j)
          if (insideScreenPolygon(t.trackGraphLasso, ImVec2(x(series[k].times[j]), y(series[k].values[j]))))
            t.trackGraphSelection.insert({std::int32_t(k), series[k].times[j]});
    } else {
      const double at = std::clamp((mouse.x - p0.x - 6.0) / std::max(1.0, double(width) - 12.0) * n, 0.0, n);
      setFrame(int(std::lround(at)));
      if (!shift) t.trackGraphSelection.clear();
    }
    t.trackGraphLasso.clear();
    t.trackGraphLassoActive = false;
  }
  if (t.trackGraphLassoActive && t.trackGraphLasso.size() >= 2)
    list->AddPolyline(t.trackGraphLasso.data(), int(t.trackGraphLasso.size()), 0xc8ffffffu,
                      ImDrawFlags_Closed, 1.0f);

  ImGui::BeginDisabled(t.trackGraphSelection.empty());
  bool remove = ImGui::Button("Delete selected");
  noteUiPosition(uiPositions, "trackgraph:delete");
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::TextDisabled("%zu selected", t.trackGraphSelection.size());
  if (hovered && !ImGui::GetIO().WantTextInput &&
      (im::isKeyPressed(im::Key_Delete, true) || im::isKeyPressed(im::Key_Backspace, true)))
    remove = true;
  if (!remove || t.trackGraphSelection.empty()) return;
  for (const auto& [index, time] : t.trackGraphSelection) {
    if (index < 0 || std::size_t(index) >= series.size()) continue;
    if (!plane) {
      const std::int32_t point = series[std::size_t(index)].point;
      if (point >= 0 && std::size_t(point) < track.points.size())
        track.points[std::size_t(point)].erase(time);
      continue;
    }
    for (TrackPoint& point : track.points)
      if (const std::optional<TrackSample> sample = point.sampleAt(time); sample && !sample->reference)
        point.erase(time);
  }
  t.trackGraphSelection.clear();
  for (std::size_t i = 0; i < track.points.size(); ++i) t.patternCache.erase({node.id, std::int32_t(i)});
  setTrack(node, instance, track);
}

}  // namespace nuvrel::editor
