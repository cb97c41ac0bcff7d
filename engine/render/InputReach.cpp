// Which source frames, relative to a time, rendering a node reads: what every plug-in on the way
// declares, plus what plug-ins were seen reading without declaring it.

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/render/FrameCache.h"
#include "engine/render/GraphRenderer.h"

namespace nuvrel {

std::vector<double> GraphRenderer::framesIn(double lo, double hi) {
  std::vector<double> frames;
  const double last = std::ceil(hi - 0.000001);
  for (double frame = std::floor(lo + 0.000001); frame <= last && frames.size() < kMaxFramesPerClip;
       frame += 1.0) {
    // Far from zero a step of one frame no longer changes the number.
    if (!frames.empty() && frame == frames.back()) break;
    frames.push_back(frame);
  }
  if (frames.empty()) frames.push_back(lo);
  return frames;
}

std::unordered_map<std::uint32_t, std::set<double>> GraphRenderer::neededTimes(
    double time, const std::vector<std::uint32_t>& order) {
  // Consumers come after their inputs in the order, so walking it backwards visits every node
  // after everything that reads it, with all its needed times known.
  std::unordered_map<std::uint32_t, std::set<double>> needed;
  auto need = [&needed](std::uint32_t id, double at) {
    std::set<double>& times = needed[id];
    if (std::isfinite(at) && times.size() < kMaxTimesPerNode) times.insert(at);
  };
  need(order.back(), time);
  for (auto id = order.rbegin(); id != order.rend(); ++id) {
    auto found = needed.find(*id);
    const Node* n = index_->node(*id);
    if (found == needed.end() || found->second.empty() || !n || n->kind == NodeKind::Input) continue;
    const std::set<double>& times = found->second;
    const Runtime* rt = runtime(*id);
    const bool renders = rt && rt->instance && !n->bypass;
    std::map<double, FramesNeeded> declared;
    if (renders)
      for (double t : times) declared.emplace(t, rt->instance->framesNeeded(t));
    for (std::size_t i : index_->inputsOf(*id)) {
      const Edge& edge = graph_.edges[i];
      if (Graph::isDataClip(edge.clip)) continue;
      for (double t : times) {
        if (!renders) {
          need(edge.from, t);
          continue;
        }
        if (auto read = rt->undeclaredReads.find(edge.clip); read != rt->undeclaredReads.end())
          for (double offset : read->second) need(edge.from, t + offset);
        std::vector<double> frames;
        if (!declaredFrames(declared[t], edge.clip, frames)) frames.push_back(t);
        for (double frame : frames) need(edge.from, frame);
      }
    }
    if (renders && rt->maskInstance && Graph::maskOn(*n)) {
      const std::vector<std::uint32_t> sources = pictureInputs(graph_, *index_, *id, false);
      if (!sources.empty())
        for (double t : times) need(sources.front(), t);
    }
  }
  return needed;
}

std::pair<double, double> GraphRenderer::inputReach(double time, std::uint32_t node) {
  const std::vector<std::uint32_t> order = node ? graph_.evaluationOrder(node) : graph_.evaluationOrder();
  if (order.empty()) return {0.0, 0.0};
  makeInstances(order);
  double earliest = 0.0, latest = 0.0;
  for (const auto& [id, times] : neededTimes(time, order)) {
    const Node* n = index_->node(id);
    if (!n || n->kind != NodeKind::Input || times.empty()) continue;
    earliest = std::min(earliest, *times.begin() - time);
    latest = std::max(latest, *times.rbegin() - time);
  }
  return {earliest, latest};
}

GraphRenderer::PictureCount GraphRenderer::picturesNeeded(double time, std::uint32_t node) {
  const std::vector<std::uint32_t> order = node ? graph_.evaluationOrder(node) : graph_.evaluationOrder();
  if (order.empty()) return {};
  makeInstances(order);
  return countPictures(neededTimes(time, order));
}

// A node that passes its input on holds no picture of its own.
GraphRenderer::PictureCount GraphRenderer::countPictures(
    const std::unordered_map<std::uint32_t, std::set<double>>& needed) const {
  PictureCount count;
  for (const auto& [id, times] : needed) {
    const Node* n = index_->node(id);
    const Runtime* rt = runtime(id);
    if (n && n->kind == NodeKind::Input)
      count.sources += times.size();
    else if (n && rt && rt->instance && !n->bypass)
      count.rendered += times.size();
  }
  return count;
}

std::string GraphRenderer::beyondPictureBudget(double time, const std::vector<std::uint32_t>& order) {
  if (pictureBudget == 0) return {};
  const PictureCount count = countPictures(neededTimes(time, order));
  const std::uint64_t pictures = count.sources + count.rendered;
  const std::uint64_t need = pictures * pictureBytes(project_.width, project_.height);
  if (need <= pictureBudget) return {};
  return beyondBudgetText("frame " + frameNumberText(time) + " needs " + std::to_string(pictures) +
                              " pictures of " + std::to_string(project_.width) + "x" +
                              std::to_string(project_.height) + " at once",
                          need, pictureBudget);
}

}  // namespace nuvrel
