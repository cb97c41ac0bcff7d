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

std::vector<double> GraphRenderer::readTimes(const Runtime& rt, const std::string& clip, double time,
                                             const FramesNeeded& declared) {
  std::vector<double> times;
  // A clip the plug-in has no answer for is one it does not have: its node fails and passes on
  // what comes in at its own time.
  if (!declaredFrames(declared, clip, times)) times.push_back(time);
  if (auto read = rt.undeclaredReads.find(clip); read != rt.undeclaredReads.end())
    for (double offset : read->second) times.push_back(time + offset);
  return times;
}

std::vector<GraphRenderer::Key> GraphRenderer::framesRead(const Node& n, double t) {
  std::vector<Key> keys;
  auto read = [&keys](std::uint32_t from, double at) {
    if (std::isfinite(at) && std::find(keys.begin(), keys.end(), Key{from, at}) == keys.end())
      keys.emplace_back(from, at);
  };
  const Runtime* rt = runtime(n.id);
  if (n.kind == NodeKind::Input) return keys;
  if (n.kind == NodeKind::Output) {
    if (const Edge* source = inputEdge(graph_, *index_, n.id, "Source")) read(source->from, t);
    return keys;
  }
  if (n.bypass || !rt || !rt->instance) {
    const std::vector<std::uint32_t> sources = pictureInputs(graph_, *index_, n.id, true);
    if (!sources.empty()) read(sources.front(), t);
    return keys;
  }
  const FramesNeeded declared = rt->instance->framesNeeded(t);
  for (std::size_t i : index_->inputsOf(n.id)) {
    const Edge& edge = graph_.edges[i];
    if (Graph::isDataClip(edge.clip)) continue;
    for (double at : readTimes(*rt, edge.clip, t, declared)) read(edge.from, at);
  }
  // The mask mixes the node's picture with its pass-through picture at the same time.
  if (rt->maskInstance && Graph::maskOn(n)) {
    const std::vector<std::uint32_t> sources = pictureInputs(graph_, *index_, n.id, true);
    if (!sources.empty()) read(sources.front(), t);
  }
  return keys;
}

GraphRenderer::Plan GraphRenderer::planReads(double time, const std::vector<std::uint32_t>& order) {
  // Consumers come after their inputs in the order, so walking it backwards visits every node
  // after everything that reads it, with all its times known.
  Plan plan;
  std::unordered_map<std::uint32_t, std::set<double>> needed;
  auto need = [&needed](std::uint32_t id, double at) {
    std::set<double>& times = needed[id];
    if (!std::isfinite(at) || (times.size() >= kMaxTimesPerNode && !times.count(at))) return false;
    times.insert(at);
    return true;
  };
  need(order.back(), time);
  for (auto id = order.rbegin(); id != order.rend(); ++id) {
    auto found = needed.find(*id);
    const Node* n = index_->node(*id);
    if (found == needed.end() || !n) continue;
    for (double t : found->second) {
      std::vector<Key> reads = framesRead(*n, t);
      // Past the bound on times a node is needed at, a read is left out of the plan: the walk
      // still evaluates it, and holds it to the end.
      std::erase_if(reads, [&need](const Key& read) { return !need(read.first, read.second); });
      for (const Key& read : reads) ++plan[read].readers;
      plan[{*id, t}].reads = std::move(reads);
    }
  }
  return plan;
}

std::pair<double, double> GraphRenderer::inputReach(double time, std::uint32_t node) {
  const std::vector<std::uint32_t> order = node ? graph_.evaluationOrder(node) : graph_.evaluationOrder();
  if (order.empty()) return {0.0, 0.0};
  makeInstances(order);
  double earliest = 0.0, latest = 0.0;
  for (const auto& [key, planned] : planReads(time, order)) {
    const Node* n = index_->node(key.first);
    if (!n || n->kind != NodeKind::Input) continue;
    earliest = std::min(earliest, key.second - time);
    latest = std::max(latest, key.second - time);
  }
  return {earliest, latest};
}

GraphRenderer::PictureCount GraphRenderer::picturesNeeded(double time, std::uint32_t node) {
  const std::vector<std::uint32_t> order = node ? graph_.evaluationOrder(node) : graph_.evaluationOrder();
  if (order.empty()) return {};
  makeInstances(order);
  return countPictures(planReads(time, order), {order.back(), time});
}

// The walk the render makes, in the same order, without rendering: a frame waits for each of its
// reads not held yet, then holds its picture and lets go of the reads no later frame wants. Each
// frame answers with a picture of its own, or with the one it passes on; a picture is held while
// any frame answering with it is.
GraphRenderer::PictureCount GraphRenderer::countPictures(const Plan& plan, const Key& top) const {
  PictureCount count;
  std::map<Key, std::size_t> readers;
  for (const auto& [key, planned] : plan) {
    readers[key] = planned.readers;
    const Node* n = index_->node(key.first);
    if (n && n->kind == NodeKind::Input) ++count.sources;
  }
  std::map<Key, Key> pictureOf;        // held frame -> the frame whose picture it answers with
  std::map<Key, std::size_t> holders;  // that frame -> how many held frames answer with it
  std::size_t sources = 0, rendered = 0;
  auto tally = [&](const Key& owner, bool held) {
    const Node* n = index_->node(owner.first);
    std::size_t& kind = n && n->kind == NodeKind::Input ? sources : rendered;
    kind = held ? kind + 1 : kind - 1;
  };
  auto letGo = [&](const Key& key) {
    auto held = pictureOf.find(key);
    if (held == pictureOf.end()) return;
    const Key owner = held->second;
    pictureOf.erase(held);
    if (--holders[owner] == 0) tally(owner, false);
  };
  struct Step {
    const Key* key;
    const Planned* planned;
    std::size_t next;
  };
  std::vector<Step> stack;
  auto begin = [&](const Key& key) {
    if (auto it = plan.find(key); it != plan.end()) stack.push_back({&it->first, &it->second, 0});
  };
  begin(top);
  while (!stack.empty()) {
    Step& step = stack.back();
    if (step.next < step.planned->reads.size()) {
      const Key& read = step.planned->reads[step.next++];
      if (!pictureOf.count(read)) begin(read);
      continue;
    }
    const Key key = *step.key;
    const std::vector<Key>& reads = step.planned->reads;
    stack.pop_back();
    const Node* n = index_->node(key.first);
    const Runtime* rt = runtime(key.first);
    const bool passesOn = n && (n->kind == NodeKind::Output ||
                                (n->kind == NodeKind::Effect && (n->bypass || !rt || !rt->instance)));
    auto from = passesOn && !reads.empty() ? pictureOf.find(reads.front()) : pictureOf.end();
    const Key owner = from != pictureOf.end() ? from->second : key;
    pictureOf[key] = owner;
    if (holders[owner]++ == 0) tally(owner, true);
    count.rendered = std::max(count.rendered, rendered);
    count.atOnce = std::max(count.atOnce, sources + rendered);
    for (const Key& read : reads)
      if (auto r = readers.find(read); r != readers.end() && r->second > 0 && --r->second == 0 && read != top)
        letGo(read);
  }
  return count;
}

std::string GraphRenderer::beyondPictureBudget(const Plan& plan, const Key& top) {
  if (pictureBudget == 0) return {};
  const std::uint64_t pictures = countPictures(plan, top).atOnce;
  const std::uint64_t need = pictures * pictureBytes(project_.width, project_.height);
  if (need <= pictureBudget) return {};
  return beyondBudgetText("frame " + frameNumberText(top.second) + " needs " + std::to_string(pictures) +
                              " pictures of " + std::to_string(project_.width) + "x" +
                              std::to_string(project_.height) + " at once",
                          need, pictureBudget);
}

}  // namespace nuvrel
