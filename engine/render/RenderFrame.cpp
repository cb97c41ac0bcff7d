// Rendering one node of the graph at one time: a memoised walk from the node through its input
// edges. The walk keeps its own stack, so a graph read from outside can be a chain of any length
// without the call stack growing with it; only a plug-in that reads frames it never declared makes
// the walk nest, and that nesting is bounded. A picture is held while a frame that declared a read
// of it has still to render, then let go, so that a render holds what the graph's width needs, not
// its length. A read nobody declared of a picture let go renders it again on the render thread;
// on a plug-in's own thread it finds no picture, and the next render declares it.

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "engine/gpu/Residency.h"
#include "engine/model/PrintableText.h"
#include "engine/ofxhost/ParamSet.h"
#include "engine/render/FrameCache.h"
#include "engine/render/GraphRenderer.h"
#include "platform/ofx/quenmark_compute.h"

namespace nuvrel {

namespace {

constexpr std::size_t kMaxWorkerMisses = 256;
constexpr std::size_t kMaxOffsetsPerClip = 16;
constexpr double kMaxMissOffset = 64.0;

}  // namespace

// Everything one render call keeps; nothing of it outlives the call.
struct GraphRenderer::Call {
  using Key = GraphRenderer::Key;
  struct WorkerMiss {
    std::uint32_t node;
    std::string clip;
    // How far from the consuming node's time it read, as asked, and as the read lands: the host
    // and the editor answer a time outside the clip with its end frame, so a read far beyond an
    // end is a read of a frame close by, which the next render can prepare.
    double offset;
    double landed;
  };

  const FetchFunction* fetch = nullptr;
  // Plug-in worker threads read the memo and add misses; both only under this mutex.
  std::mutex mutex;
  std::map<Key, ImagePtr> memo;
  std::vector<WorkerMiss> misses;
  std::thread::id renderThread;
  bool stopped = false;
  std::vector<std::pair<Key, ImagePtr>> toStore;
  std::unordered_map<std::uint32_t, std::size_t> timesBegun;
  std::size_t framesBegun = 0;
  // Why the render stopped at one of the bounds on its size; empty while it keeps within them.
  std::string overLimit;
  int nesting = 0;
  double time = 0.0;
  // What the render evaluates and who reads it, and the pictures held for the memo and for the
  // cache; the frame rendered last is kept whatever reads it.
  PictureLifetimes lifetimes;
  // The budget could not hold the pictures kept only to offer them to the cache: none are offered.
  bool offersGivenUp = false;
  std::uint64_t offeredBytes = 0;

  // The memo's picture of `key` in place of any before it.
  void memoise(const Key& key, const ImagePtr& picture) {
    ImagePtr before;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ImagePtr& entry = memo[key];
      before = std::exchange(entry, picture);
    }
    lifetimes.hold(*picture);
    if (before) lifetimes.unhold(*before);
  }

  // Lets the memo's picture of `key` go; false when it holds none.
  bool letGo(const Key& key) {
    ImagePtr picture;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = memo.find(key);
      if (it == memo.end()) return false;
      picture = std::move(it->second);
      memo.erase(it);
    }
    if (picture) lifetimes.unhold(*picture);
    return true;
  }

  ImagePtr memoised(std::uint32_t node, double time) {
    if (!std::isfinite(time)) return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = memo.find({node, time});
    return it == memo.end() ? nullptr : it->second;
  }

  void addMiss(std::uint32_t node, const std::string& clip, double offset, double landed) {
    std::lock_guard<std::mutex> lock(mutex);
    if (misses.size() < kMaxWorkerMisses) misses.push_back({node, clip, offset, landed});
  }
};

// One (node, time) on the walk's stack. A frame names the pictures it waits for; the walk
// evaluates them, then lets the frame go on.
struct GraphRenderer::Frame {
  enum class Stage { Begin, Render, PassThrough };

  std::uint32_t id = 0;
  double time = 0.0;
  const Node* node = nullptr;
  Stage stage = Stage::Begin;
  std::vector<Call::Key> waiting;
  std::size_t next = 0;
  InputMap inputs;
  std::uint32_t passFrom = 0;
  ImagePtr picture;

  // Waits for `from` at this frame's time and then answers its picture (blank when it gives
  // none); without a source the answer is blank at once. True when the frame is done.
  bool answerFrom(const std::uint32_t* from, const GraphRenderer& renderer) {
    if (!from) {
      picture = renderer.blank();
      return true;
    }
    passFrom = *from;
    waiting = {{*from, renderer.readTime(*from, time)}};
    next = 0;
    stage = Stage::PassThrough;
    return false;
  }
};

bool GraphRenderer::declaredFrames(const FramesNeeded& needed, const std::string& clip,
                                   std::vector<double>& out) {
  auto it = needed.find(clip);
  if (it == needed.end()) return false;
  std::set<double> seen(out.begin(), out.end());
  for (const auto& [lo, hi] : it->second)
    for (double frame : framesIn(lo, hi)) {
      if (seen.size() >= kMaxFramesPerClip) return true;
      if (std::isfinite(frame) && seen.insert(frame).second) out.push_back(frame);
    }
  return true;
}

bool GraphRenderer::stopIfCancelled(Call& call) const {
  if (!call.stopped && renderControl_ && renderControl_->cancel.load()) call.stopped = true;
  return call.stopped;
}

ImagePtr GraphRenderer::render(double time, const std::map<std::string, ImagePtr>& inputs, std::string* error,
                               std::uint32_t node) {
  const FetchFunction fetch = [&inputs](const std::string& name, double) -> ImagePtr {
    auto it = inputs.find(name);
    return it == inputs.end() ? nullptr : it->second;
  };
  return render(time, fetch, error, node);
}

ImagePtr GraphRenderer::render(double time, const FetchFunction& fetch, std::string* error,
                               std::uint32_t node) {
  const std::vector<std::uint32_t> order = node ? graph_.evaluationOrder(node) : graph_.evaluationOrder();
  if (order.empty()) {
    if (error)
      *error = node && !index_->hasNode(node) ? "unknown node" : "graph has no output (or contains a cycle)";
    return nullptr;
  }
  makeInstances(order);
  // A plug-in's own thread that read a picture not ready for it got nothing, and its picture lacks
  // it: what it read is learnt, and the frame renders once more with it prepared like a declared
  // read. Whatever still finds nothing is said as the node's failure.
  for (int attempt = 0;; ++attempt) {
    Call call;
    ImagePtr result;
    if (!renderCall(call, time, order, fetch, error, result)) return nullptr;
    const bool learnt = foldMisses(call);
    if (!call.misses.empty() && attempt == 0 && learnt) continue;
    noteUnpreparedReads(call);
    offerToCache(call, order.back());
    if (!result || keepOnDevice) return result;
    if (!gpu::ensureHost(*result)) {
      if (error) *error = "the picture could not be read back from the GPU";
      return nullptr;
    }
    return result;
  }
}

bool GraphRenderer::renderCall(Call& call, double time, const std::vector<std::uint32_t>& order,
                               const FetchFunction& fetch, std::string* error, ImagePtr& result) {
  renderFailures.clear();
  suspects.clear();
  unpreparedReads.clear();
  {
    std::lock_guard<std::mutex> lock(blanksMutex_);
    blanks_.clear();
  }
  heldPeak = 0;
  offeredPeak = 0;
  call.lifetimes = PictureLifetimes(planReads(time, order), {order.back(), readTime(order.back(), time)});
  // A render that cannot keep within the budget ends before it holds anything.
  if (std::string beyond = beyondPictureBudget(call.lifetimes.plan(), call.lifetimes.top());
      !beyond.empty()) {
    if (error) *error = std::move(beyond);
    return false;
  }
  call.time = time;
  call.fetch = &fetch;
  call.renderThread = std::this_thread::get_id();

  result = evaluate(call, order.back(), time);
  heldPeak = call.lifetimes.peakBytes();
  if (renderControl_) {
    renderControl_->currentNode = 0;
    renderControl_->progress = -1.0;
  }
  if (!call.overLimit.empty()) {
    foldMisses(call);
    if (error) *error = call.overLimit;
    return false;
  }
  if (stopIfCancelled(call)) {
    foldMisses(call);
    if (error) *error = "canceled";
    return false;
  }
  return true;
}

ImagePtr GraphRenderer::evaluate(Call& call, std::uint32_t id, double time) {
  if (call.stopped) return nullptr;
  time = readTime(id, time);
  if (ImagePtr known = call.memoised(id, time)) return known;
  ++call.nesting;
  struct Unnest {
    int& depth;
    ~Unnest() { --depth; }
  } unnest{call.nesting};

  std::vector<Frame> stack;
  if (!beginFrame(call, stack, id, time)) return nullptr;
  ImagePtr answer;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next < frame.waiting.size()) {
      const auto [source, at] = frame.waiting[frame.next++];
      // Pushing invalidates `frame`; the loop takes the new top at once.
      if (!call.stopped && !call.memoised(source, at)) beginFrame(call, stack, source, at);
      continue;
    }
    if (!advance(call, frame)) continue;
    answer = call.stopped ? nullptr : std::move(frame.picture);
    const Key key{frame.id, frame.time};
    stack.pop_back();
    if (answer) {
      call.memoise(key, answer);
      holdWithinBudget(call);
    }
    call.lifetimes.finish(key, [&call](const Key& read) { return call.letGo(read); });
  }
  return answer;
}

// Plug-ins may read more than they declared and pictures come in other sizes than the project's: a
// render whose pictures outgrow the budget after all stops there, with the reason. Pictures held
// only to offer them to the cache go first: the cache can do without them.
void GraphRenderer::holdWithinBudget(Call& call) {
  if (pictureBudget == 0) return;
  const std::uint64_t held = call.lifetimes.heldBytes();
  bool offersFit = held + offerRoom <= pictureBudget;
  if (offersFit && !call.offersGivenUp && call.offeredBytes > 0 && wholeBudget > 0 && residentReader) {
    const std::uint64_t resident = residentReader();
    offersFit = resident == 0 || resident + offerStep <= wholeBudget;
  }
  if (!call.offersGivenUp && !offersFit) {
    call.offersGivenUp = true;
    for (const auto& [key, offered] : call.toStore) call.lifetimes.unhold(*offered);
    call.toStore.clear();
    call.offeredBytes = 0;
  }
  if (call.lifetimes.heldBytes() <= pictureBudget || !call.overLimit.empty()) return;
  call.overLimit = "frame " + frameNumberText(call.time) +
                   " needs more pictures at once than the memory budget of " + memoryText(pictureBudget) +
                   " holds";
  call.stopped = true;
}

bool GraphRenderer::beginFrame(Call& call, std::vector<Frame>& stack, std::uint32_t id, double time) {
  if (!std::isfinite(time)) return false;
  const Node* node = index_->node(id);
  if (!node) return false;
  std::size_t& begun = call.timesBegun[id];
  if (begun >= kMaxTimesPerNode || call.framesBegun >= kMaxFramesPerRender + graph_.nodes.size()) {
    // Past a bound the render stops at once: a plug-in asking for an endless number of frames
    // ends the frame quickly, with the reason, instead of rendering on with pictures left out.
    if (call.overLimit.empty()) {
      const std::string title =
          node->kind == NodeKind::Effect ? describePlugin(node->plugin) : quotedName(node->name);
      call.overLimit =
          begun >= kMaxTimesPerNode
              ? title + " is asked for at more than " + std::to_string(kMaxTimesPerNode) +
                    " frames for one frame: a node after it asks for too many neighbouring frames"
              : "the graph asks for more than " + std::to_string(kMaxFramesPerRender) +
                    " pictures for one frame: its nodes ask for too many neighbouring frames";
      renderFailures[id] = call.overLimit;
    }
    call.stopped = true;
    return false;
  }
  ++begun;
  ++call.framesBegun;
  call.lifetimes.begin({id, time});
  Frame frame;
  frame.id = id;
  frame.time = time;
  frame.node = node;
  stack.push_back(std::move(frame));
  return true;
}

bool GraphRenderer::advance(Call& call, Frame& frame) {
  if (call.stopped) return true;
  const Node& node = *frame.node;
  switch (frame.stage) {
    case Frame::Stage::Begin: {
      if (node.kind == NodeKind::Input) {
        if (*call.fetch) frame.picture = (*call.fetch)(node.name, frame.time);
        if (!frame.picture) frame.picture = blank();
        return true;
      }
      if (node.kind == NodeKind::Output) {
        const Edge* source = inputEdge(graph_, *index_, frame.id, "Source");
        return frame.answerFrom(source ? &source->from : nullptr, *this);
      }
      Runtime& rt = runtimes_[frame.id];
      if (!node.bypass && !rt.heldBack.empty()) return passHeldBack(call, frame, rt);
      if (node.bypass || !rt.instance) return passThrough(call, frame);
      if (const std::string wrong = unknownClipEdge(frame.id, *rt.instance); !wrong.empty())
        return failNode(call, frame, rt, wrong);
      // A clip the plug-in cannot do without, left unconnected, would render black as if that
      // were the picture wanted: the node fails instead and says which clip wants a wire.
      if (const std::vector<std::string> unfed = unconnectedClips(frame.id, *rt.instance); !unfed.empty())
        return failNode(call, frame, rt, unconnectedClipsText(*rt.instance, unfed));
      if (cache)
        if (ImagePtr known = cache->find(frame.id, frame.time)) {
          frame.picture = std::move(known);
          return true;
        }
      if (stopIfCancelled(call)) return true;
      prepareInputs(call, frame, rt);
      frame.stage = Frame::Stage::Render;
      return false;
    }
    case Frame::Stage::Render:
      return finishRender(call, frame, runtimes_[frame.id]);
    case Frame::Stage::PassThrough:
      frame.picture = call.memoised(frame.passFrom, readTime(frame.passFrom, frame.time));
      if (!frame.picture) frame.picture = blank();
      return true;
  }
  return true;
}

// A node held back passes its input on as one whose plug-in is not installed does: the picture is
// what the graph makes without it, no failed render. Its status says why.
bool GraphRenderer::passHeldBack(Call& call, Frame& frame, Runtime& rt) {
  if (rt.status.state != NodeState::LoadFailed)
    rt.status = {NodeState::RenderFailed,
                 describePlugin(rt.ref) + ": " + describeNode(*frame.node) + ": " + rt.heldBack};
  return passThrough(call, frame);
}

bool GraphRenderer::passThrough(Call&, Frame& frame) {
  const std::vector<std::uint32_t> sources = pictureInputs(graph_, *index_, frame.id, true);
  return frame.answerFrom(sources.empty() ? nullptr : &sources.front(), *this);
}

void GraphRenderer::prepareInputs(Call& call, Frame& frame, Runtime& rt) {
  const FramesNeeded needed = rt.instance->framesNeeded(frame.time);
  feedData(frame.id, rt);
  for (std::size_t i : index_->inputsOf(frame.id)) {
    const Edge& edge = graph_.edges[i];
    if (Graph::isDataClip(edge.clip)) continue;
    for (double at : readTimes(rt, edge.clip, frame.time, needed))
      frame.waiting.emplace_back(edge.from, readTime(edge.from, at));
    frame.inputs.emplace(edge.clip, inputFetch(call, frame.id, edge.from, edge.clip, frame.time));
  }
}

bool GraphRenderer::finishRender(Call& call, Frame& frame, Runtime& rt) {
  if (stopIfCancelled(call)) return true;
  if (renderControl_) {
    renderControl_->currentNode = frame.id;
    renderControl_->progress = -1.0;
  }
  std::string error;
  ImagePtr picture = renderNode(*frame.node, rt, frame.time, frame.inputs, error);
  frame.inputs.clear();
  if (stopIfCancelled(call)) return true;
  if (picture && rt.maskInstance && Graph::maskOn(*frame.node)) {
    // The mask's source is the node's pass-through picture, so the matte cuts over its own input.
    const std::uint32_t id = frame.id;
    const EffectInstance::InputFetch source = [this, &call, id](double at) -> ImagePtr {
      for (std::uint32_t from : pictureInputs(graph_, *index_, id, true)) {
        ImagePtr p = std::this_thread::get_id() == call.renderThread
                         ? evaluate(call, from, at)
                         : call.memoised(from, readTime(from, at));
        if (p) return p;
      }
      return blank();
    };
    picture = applyMask(rt, frame.time, source, std::move(picture), &error);
    if (stopIfCancelled(call)) return true;
  }
  if (picture) {
    if (rt.status.state == NodeState::RenderFailed) rt.status = {};
    if (rt.instance->blackWhileInputShows) suspects.insert(frame.id);
    if (cache && !call.offersGivenUp && cache->wants(frame.id)) {
      call.toStore.emplace_back(Call::Key{frame.id, frame.time}, picture);
      call.lifetimes.hold(*picture);
      call.offeredBytes += pictureBytes(picture->width, picture->height);
      offeredPeak = std::max(offeredPeak, call.offeredBytes);
      holdWithinBudget(call);
    }
    frame.picture = std::move(picture);
    return true;
  }
  return failNode(call, frame, rt, error);
}

bool GraphRenderer::failNode(Call& call, Frame& frame, Runtime& rt, const std::string& error) {
  rt.status = {NodeState::RenderFailed,
               describePlugin(rt.ref) + ": " + describeNode(*frame.node) + ": " + error};
  renderFailures[frame.id] = rt.status.message;
  return passThrough(call, frame);
}

std::string GraphRenderer::unknownClipEdge(std::uint32_t id, const EffectInstance& instance) const {
  const std::vector<std::string> clips = instance.inputClipNames();
  // The first such edge is named; the others are counted, so that a graph of thousands of them
  // still gets one sentence.
  const Edge* first = nullptr;
  std::size_t count = 0;
  for (std::size_t i : index_->inputsOf(id)) {
    const Edge& edge = graph_.edges[i];
    if (Graph::isDataClip(edge.clip) || std::find(clips.begin(), clips.end(), edge.clip) != clips.end())
      continue;
    if (!first) first = &edge;
    ++count;
  }
  if (!first) return {};
  const Node* from = index_->node(first->from);
  std::string names;
  for (const std::string& clip : clips) names += (names.empty() ? "" : ", ") + describeInput(&instance, clip);
  const std::string more =
      count == 1   ? std::string()
      : count == 2 ? ", and 1 more edge goes into an input it does not have"
                   : ", and " + std::to_string(count - 1) + " more edges go into inputs it does not have";
  return "the edge from " + (from ? describeNode(*from) : "node " + std::to_string(first->from)) +
         " goes into its input " + quotedName(first->clip) + ", which its plug-in does not have" + more +
         " (its inputs: " + (names.empty() ? "none" : names) + ")";
}

std::vector<std::string> GraphRenderer::unconnectedClips(std::uint32_t id,
                                                         const EffectInstance& instance) const {
  std::vector<std::string> unfed;
  for (const std::string& clip : instance.mandatoryInputClips())
    if (!inputEdge(graph_, *index_, id, clip)) unfed.push_back(clip);
  return unfed;
}

ImagePtr GraphRenderer::renderNode(const Node& node, Runtime& rt, double time, const InputMap& inputs,
                                   std::string& error) {
  EffectInstance& fx = *rt.instance;
  fx.backend = gpuBackendFromName(graph_.settings.backend);
  if (fx.handle->props.getInt(kQuenmarkWantsInputQuad, 0, 0) != 0)
    fx.inputQuad = inputQuad(node.id, time);
  else
    fx.inputQuad.reset();
  if (node.id != overrideNode_ || overrides_.empty()) return fx.render(time, inputs, &error);

  // The overrides last for this render only: each parameter gets back its exact state afterwards,
  // without the plug-in hearing of either change.
  struct Saved {
    Param* param;
    std::vector<double> values;
    std::string text;
    std::map<double, std::vector<double>> keys;
    std::map<double, std::int32_t> eases;
  };
  struct Restore {
    std::vector<Saved> saved;
    ~Restore() {
      for (Saved& s : saved) {
        s.param->setValues(std::move(s.values));
        s.param->setText(std::move(s.text));
        s.param->setKeys(std::move(s.keys));
        s.param->setEases(std::move(s.eases));
      }
    }
  } restore;
  for (const auto& [name, value] : overrides_)
    if (Param* p = fx.handle->paramSet.find(name))
      restore.saved.push_back({p, p->values(), p->text(), p->keys(), p->eases()});
  fx.applyParams(overrides_);
  return fx.render(time, inputs, &error);
}

EffectInstance::InputFetch GraphRenderer::inputFetch(Call& call, std::uint32_t consumer, std::uint32_t source,
                                                     const std::string& clip, double consumerTime) {
  return [this, &call, consumer, source, clip, consumerTime](double at) -> ImagePtr {
    if (!std::isfinite(at)) return nullptr;
    const double landed = readTime(source, at);
    if (std::this_thread::get_id() == call.renderThread) {
      ImagePtr picture = call.memoised(source, landed);
      if (!picture) {
        // Each unprepared read nests the walk inside the plug-in's render; past the bound the
        // read is only recorded, so that the next render prepares it like a declared frame.
        if (call.nesting >= kMaxNestedFetches) {
          call.addMiss(consumer, clip, at - consumerTime, landed - consumerTime);
          return nullptr;
        }
        picture = evaluate(call, source, at);
      }
      if (renderControl_) renderControl_->currentNode = consumer;
      return picture;
    }
    if (ImagePtr picture = call.memoised(source, landed)) return picture;
    call.addMiss(consumer, clip, at - consumerTime, landed - consumerTime);
    if (renderControl_ && renderControl_->cancelOnUndeclaredRead.load()) {
      renderControl_->undeclaredRead = true;
      renderControl_->cancel = true;
    }
    return nullptr;
  };
}

bool GraphRenderer::foldMisses(Call& call) {
  std::lock_guard<std::mutex> lock(call.mutex);
  bool learnt = false;
  for (const Call::WorkerMiss& miss : call.misses) {
    // Judged by where the read lands: what the next render prepares is that frame, and a read
    // beyond the clip's end costs no more than one of its end frame.
    if (!std::isfinite(miss.landed) || std::fabs(miss.landed) > kMaxMissOffset) continue;
    auto it = runtimes_.find(miss.node);
    if (it == runtimes_.end()) continue;
    std::set<double>& offsets = it->second.undeclaredReads[miss.clip];
    if (offsets.size() < kMaxOffsetsPerClip && offsets.insert(miss.landed).second) learnt = true;
  }
  return learnt;
}

void GraphRenderer::noteUnpreparedReads(Call& call) {
  std::lock_guard<std::mutex> lock(call.mutex);
  for (const Call::WorkerMiss& miss : call.misses) {
    auto it = runtimes_.find(miss.node);
    const Node* node = index_->node(miss.node);
    if (it == runtimes_.end() || !node || !unpreparedReads.insert(miss.node).second) continue;
    Runtime& rt = it->second;
    const double frames = std::fabs(miss.offset);
    const std::string where = !std::isfinite(miss.offset) ? "at a time that is not a number"
                              : miss.offset == 0.0
                                  ? "at its own frame"
                                  : frameNumberText(frames) + (frames == 1.0 ? " frame " : " frames ") +
                                        (miss.offset > 0 ? "ahead" : "back");
    rt.status = {NodeState::RenderFailed,
                 describePlugin(rt.ref) + ": " + describeNode(*node) +
                     ": a thread of its own read its input " + describeInput(rt.instance.get(), miss.clip) +
                     " " + where +
                     ", which it does not declare, and got nothing: its picture lacks that input"};
    renderFailures[miss.node] = rt.status.message;
  }
}

void GraphRenderer::offerToCache(Call& call, std::uint32_t top) {
  if (!cache || call.toStore.empty()) return;
  // A picture of a node that failed or looked suspect, or of anything downstream of one, would
  // keep the fault in the cache after the node recovers.
  std::unordered_map<std::uint32_t, bool> tainted;
  if (!renderFailures.empty() || !suspects.empty())
    for (std::uint32_t id : graph_.evaluationOrder(top)) {
      bool bad = renderFailures.count(id) || suspects.count(id);
      for (std::size_t i : index_->inputsOf(id)) bad = bad || tainted[graph_.edges[i].from];
      tainted[id] = bad;
    }
  for (const auto& [key, picture] : call.toStore)
    if (!tainted[key.first]) cache->store(key.first, key.second, picture);
}

}  // namespace nuvrel
