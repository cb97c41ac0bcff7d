// The plan of a render's pictures: what each (node, time) reads, how many pictures the walk over
// it holds at once, when each is let go, and how that compares with the memory budget.

#include "engine/render/PictureLifetimes.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "engine/render/FrameCache.h"
#include "engine/render/GraphRenderer.h"
#include "platform/ofx/quenmark_compute.h"

namespace nuvrel {

PictureCount PictureLifetimes::count(const Plan& plan, const Key& top, const AnswerOf& answerOf,
                                     const std::function<bool(std::uint32_t node)>& offered,
                                     const WorkingOf& workingOf) {
  PictureCount count;
  std::map<Key, std::size_t> readers;
  for (const auto& [key, planned] : plan) {
    readers[key] = planned.readers;
    if (answerOf(key.first) == Answer::Source) ++count.sources;
  }
  std::map<Key, Key> pictureOf;        // held frame -> the frame whose picture it answers with
  std::map<Key, std::size_t> holders;  // that frame -> how many held frames answer with it
  std::size_t sources = 0, rendered = 0, offers = 0;
  auto renders = [](Answer answer) { return answer == Answer::Rendered || answer == Answer::Masked; };
  auto isOffered = [&](const Key& owner) {
    return offered && renders(answerOf(owner.first)) && offered(owner.first);
  };
  auto tally = [&](const Key& owner, bool held) {
    std::size_t& kind = answerOf(owner.first) == Answer::Source ? sources : rendered;
    kind = held ? kind + 1 : kind - 1;
  };
  auto letGo = [&](const Key& key) {
    auto held = pictureOf.find(key);
    if (held == pictureOf.end()) return;
    const Key owner = held->second;
    pictureOf.erase(held);
    if (--holders[owner] > 0) return;
    tally(owner, false);
    // An offered picture stays to the end, read or not.
    if (isOffered(owner)) ++offers;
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
    const Answer answer = answerOf(key.first);
    const bool handsOn = answer == Answer::HandsOn;
    auto from = handsOn && !reads.empty() ? pictureOf.find(reads.front()) : pictureOf.end();
    const Key owner = from != pictureOf.end() ? from->second : key;
    // While its plug-in renders: what is held beside its result, and its own working pictures.
    // While its mask's plug-in renders, the node's picture is held beside the matte and the mask's
    // own working pictures; the mix after takes no more than that (the picture, the matte and the
    // mixed result).
    if (renders(answer)) {
      const Working working = workingOf ? workingOf(key.first) : Working{};
      const std::size_t own =
          answer == Answer::Masked ? std::max(working.node, 1 + working.mask) : working.node;
      const std::size_t beside = rendered + offers + 1 + own;
      count.whileRendering = std::max(count.whileRendering, sources + beside);
      count.renderedWhileRendering = std::max(count.renderedWhileRendering, beside);
    }
    pictureOf[key] = owner;
    if (holders[owner]++ == 0) tally(owner, true);
    count.rendered = std::max(count.rendered, rendered + offers);
    count.atOnce = std::max(count.atOnce, sources + rendered + offers);
    count.whileRendering = std::max(count.whileRendering, count.atOnce);
    count.renderedWhileRendering = std::max(count.renderedWhileRendering, count.rendered);
    for (const Key& read : reads)
      if (auto r = readers.find(read); r != readers.end() && r->second > 0 && --r->second == 0 && read != top)
        letGo(read);
  }
  return count;
}

void PictureLifetimes::begin(const Key& key) {
  if (auto planned = plan_.find(key); planned != plan_.end()) planned->second.begun = true;
}

void PictureLifetimes::finish(const Key& key, const std::function<bool(const Key&)>& letGo) {
  // Kept as a list, not by recursion: retiring a long chain never begun goes as deep as the chain.
  std::vector<Key> finishing{key};
  while (!finishing.empty()) {
    const Key done = finishing.back();
    finishing.pop_back();
    auto it = plan_.find(done);
    if (it == plan_.end() || it->second.done) continue;
    it->second.done = true;
    for (const Key& read : it->second.reads) {
      auto r = plan_.find(read);
      if (r == plan_.end() || r->second.readers == 0 || --r->second.readers > 0 || read == top_) continue;
      if (!letGo(read) && !r->second.begun) finishing.push_back(read);
    }
  }
}

void PictureLifetimes::hold(const ImageBuffer& picture) {
  Holding& holding = held_[&picture];
  if (holding.holders++ > 0) return;
  holding.bytes = pictureBytes(picture.width, picture.height);
  heldBytes_ += holding.bytes;
  peakBytes_ = std::max(peakBytes_, heldBytes_);
}

void PictureLifetimes::unhold(const ImageBuffer& picture) {
  auto it = held_.find(&picture);
  if (it == held_.end() || --it->second.holders > 0) return;
  heldBytes_ -= it->second.bytes;
  held_.erase(it);
}

std::string picturesBeyondBudget(const std::string& frame, std::uint64_t pictures, std::int32_t width,
                                 std::int32_t height, std::uint64_t budget) {
  const std::uint64_t need = pictures * pictureBytes(width, height);
  if (budget == 0 || need <= budget) return {};
  return beyondBudgetText("frame " + frame + " needs " + std::to_string(pictures) + " pictures of " +
                              std::to_string(width) + "x" + std::to_string(height) + " at once",
                          need, budget);
}

std::uint64_t hostRenderPictures(const PictureCount& count, std::uint64_t fetched) {
  return std::max<std::uint64_t>(fetched, count.sources) + count.renderedWhileRendering;
}

// ---------------------------------------------------------------- the renderer's plan

double GraphRenderer::readTime(std::uint32_t from, double at) const {
  // The host and the editor answer a time outside the clip with its first or last frame: a read
  // there is a read of that frame, one picture however many times outside ask for it.
  const Node* n = index_->node(from);
  if (!n || n->kind != NodeKind::Input || !std::isfinite(at)) return at;
  const double last = project_.duration - 1.0 > 0.0 ? project_.duration - 1.0 : 0.0;
  return std::clamp(at, 0.0, last);
}

std::vector<GraphRenderer::Key> GraphRenderer::framesRead(const Node& n, double t, bool inClip) {
  std::vector<Key> keys;
  auto read = [this, &keys, inClip](std::uint32_t from, double at) {
    if (inClip) at = readTime(from, at);
    if (std::isfinite(at) && std::find(keys.begin(), keys.end(), Key{from, at}) == keys.end())
      keys.emplace_back(from, at);
  };
  const Runtime* rt = runtime(n.id);
  if (n.kind == NodeKind::Input) return keys;
  if (n.kind == NodeKind::Output) {
    if (const Edge* source = inputEdge(graph_, *index_, n.id, "Source")) read(source->from, t);
    return keys;
  }
  if (!runs(n, rt)) {
    const std::vector<std::uint32_t> sources = pictureInputs(graph_, *index_, n.id, true);
    if (!sources.empty()) read(sources.front(), t);
    return keys;
  }
  const FramesNeeded declared = rt->instance->framesNeeded(t);
  for (std::size_t i : index_->inputsOf(n.id))
    if (!Graph::isDataClip(graph_.edges[i].clip))
      for (double at : readTimes(*rt, graph_.edges[i].clip, t, declared)) read(graph_.edges[i].from, at);
  return keys;
}

GraphRenderer::Plan GraphRenderer::planReads(double time, const std::vector<std::uint32_t>& order,
                                             bool inClip) {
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
  need(order.back(), inClip ? readTime(order.back(), time) : time);
  for (auto id = order.rbegin(); id != order.rend(); ++id) {
    auto found = needed.find(*id);
    const Node* n = index_->node(*id);
    if (found == needed.end() || !n) continue;
    for (double t : found->second) {
      std::vector<Key> reads = framesRead(*n, t, inClip);
      // Past the bound on times a node is needed at, a read is left out of the plan: the walk
      // still evaluates it, and holds it to the end.
      std::erase_if(reads, [&need](const Key& read) { return !need(read.first, read.second); });
      for (const Key& read : reads) ++plan[read].readers;
      plan[{*id, t}].reads = std::move(reads);
    }
  }
  return plan;
}

PictureLifetimes::AnswerOf GraphRenderer::answerOf() const {
  return [this](std::uint32_t id) {
    const Node* n = index_->node(id);
    if (n && n->kind == NodeKind::Input) return PictureLifetimes::Answer::Source;
    const Runtime* rt = runtime(id);
    const bool handsOn = n && (n->kind == NodeKind::Output || (n->kind == NodeKind::Effect && !runs(*n, rt)));
    if (handsOn) return PictureLifetimes::Answer::HandsOn;
    // As finishRender applies the mask.
    const bool masked = n && rt && rt->maskInstance && Graph::maskOn(*n);
    return masked ? PictureLifetimes::Answer::Masked : PictureLifetimes::Answer::Rendered;
  };
}

PictureLifetimes::WorkingOf GraphRenderer::workingOf() const {
  // What a plug-in says it keeps of its own while it renders; one that says nothing is planned
  // with what a plug-in that copies its input and its result keeps.
  const auto declared = [](const EffectInstance* instance) {
    const int said =
        instance && instance->handle ? instance->handle->props.getInt(kQuenmarkWorkingPictures, 0, -1) : -1;
    return said >= 0 ? std::size_t(said) : PictureLifetimes::kUnsaidWorking;
  };
  return [this, declared](std::uint32_t id) {
    const Runtime* rt = runtime(id);
    PictureLifetimes::Working working;
    if (!rt) return working;
    working.node = declared(rt->instance.get());
    working.mask = declared(rt->maskInstance.get());
    return working;
  };
}

PictureCount GraphRenderer::picturesNeeded(double time, std::uint32_t node,
                                           const std::function<bool(std::uint32_t node)>& offered) {
  const std::vector<std::uint32_t> order = node ? graph_.evaluationOrder(node) : graph_.evaluationOrder();
  if (order.empty()) return {};
  makeInstances(order);
  return PictureLifetimes::count(planReads(time, order), {order.back(), readTime(order.back(), time)},
                                 answerOf(), offered, workingOf());
}

std::string GraphRenderer::beyondPictureBudget(const Plan& plan, const Key& top) {
  if (pictureBudget == 0) return {};
  return picturesBeyondBudget(frameNumberText(top.second),
                              PictureLifetimes::count(plan, top, answerOf(), {}, workingOf()).atOnce,
                              project_.width, project_.height, pictureBudget);
}

}  // namespace nuvrel
