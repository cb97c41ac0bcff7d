#include "engine/render/BackgroundRenderer.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

#include "engine/gpu/CpuDevice.h"
#include "engine/gpu/DeviceChoice.h"
#include "engine/gpu/Residency.h"
#include "engine/model/GraphWalk.h"
#include "engine/model/PixelPool.h"
#include "engine/render/BackgroundState.h"

namespace nuvrel {

namespace {

using Clock = std::chrono::steady_clock;
using ResultState = BackgroundRenderer::ResultState;

constexpr auto kIdleWakeGap = std::chrono::milliseconds(250);
constexpr auto kFirstSourceRetry = std::chrono::milliseconds(250);
constexpr std::int32_t kSourceReports = 6;  // the sixth "not there" gives a source frame up
constexpr std::size_t kFailureRecordsKept = 4096;
// Source frames handed in that may wait for the worker's conversion at once.
constexpr std::size_t kMostArrivals = 3;
// From this many nodes a graph handed over with no spare to give back gets one copied for it.
constexpr std::size_t kCopiedSpareFromNodes = 1000;

void report(ResultState* state, std::string* error, ResultState value, const std::string& text = {}) {
  if (state) *state = value;
  if (error) *error = value == ResultState::Failed ? text : std::string();
}

// A picture of the cache with host pixels only; null when the device cannot give it back.
ImagePtr readBack(const gpu::DeviceImagePtr& cached) {
  // On the CPU the halves become the host's floats where they lie, with no float copy on the
  // device first: a 4K picture for the viewer is read back on the UI thread.
  if (auto* cpu = dynamic_cast<gpu::CpuDevice*>(&cached->device); cpu && cached->half) {
    auto host = std::make_shared<ImageBuffer>();
    resetUncleared(*host, cached->width, cached->height);
    if (cpu->floatsOf(*cached, host->pixels.data())) return host;
  }
  ImagePtr picture = expand(cached);
  if (!picture || !gpu::ensureHost(*picture)) return nullptr;
  gpu::releaseDevice(*picture);
  return picture;
}

template <class Map, class Pred>
void eraseIf(Map& map, Pred pred) {
  for (auto it = map.begin(); it != map.end();) it = pred(*it) ? map.erase(it) : std::next(it);
}

}  // namespace

// ---------------------------------------------------------------- the shared state

BackgroundRenderer::State::State(PluginCatalog& catalog) : renderer(catalog) {
  control.yieldToForeground = true;
  control.cancelOnUndeclaredRead = true;
  renderer.setRenderControl(&control);
  renderer.keepOnDevice = true;
  // The viewers' nodes are rendered as the Views ask for them; the editor's own renderer holds
  // every node's instance for editing.
  renderer.deferOffPath = true;
  // The editor must open on a graph whose plug-in crashed the host: it is not run here until the
  // user clears its crash report.
  renderer.holdBackCrashed = true;
  // The pools share the cache's budget: until a render shows what one needs, they keep nothing.
  setPixelPoolCap(0);
  gpu::cpu()->trimPool(0);
}

std::uint32_t BackgroundRenderer::State::resolve(std::uint32_t node) const {
  return node != 0 && hasNode(node) ? node : keyed.output;
}

std::uint64_t BackgroundRenderer::State::keyOf(std::uint32_t node) const {
  auto key = keyed.keys->find(node);
  return key == keyed.keys->end() ? 0 : key->second;
}

std::uint64_t BackgroundRenderer::State::viewKey(std::size_t slot) const {
  if (slot >= views.size()) return 0;
  const View& view = views[slot];
  const std::uint64_t key = keyOf(resolve(view.node));
  return view.overrides.empty() ? key : hashCombine(key, overridesHash(view.overrides));
}

bool BackgroundRenderer::State::isLive(std::uint64_t key) const {
  if (keyed.live.count(key)) return true;
  for (std::size_t slot = 0; slot < views.size(); ++slot)
    if (viewKey(slot) == key) return true;
  return false;
}

void BackgroundRenderer::State::pruneDead() {
  // The Views' keys, worked out once: each costs a lookup of its node.
  std::unordered_set<std::uint64_t> viewKeys;
  for (std::size_t slot = 0; slot < views.size(); ++slot) viewKeys.insert(viewKey(slot));
  auto liveKey = [&](std::uint64_t key) { return keyed.live.count(key) != 0 || viewKeys.count(key) != 0; };
  auto dead = [&](const JobKey& job) { return !liveKey(job.first); };
  bool droppedPicture = false;
  for (auto it = cache.entries.begin(); it != cache.entries.end();) {
    if (!dead(it->first)) {
      ++it;
      continue;
    }
    droppedPicture = droppedPicture || it->second.picture;
    it = cache.erase(it);
  }
  eraseIf(shown, [&](const auto& e) { return dead(e.second.job); });
  auto deadRecord = [&](const auto& e) { return dead(e.first); };
  eraseIf(waiting, deadRecord);
  eraseIf(provisional, deadRecord);
  eraseIf(suspectCounts, deadRecord);
  eraseIf(retryAt, deadRecord);
  eraseIf(retryNow, [&](const JobKey& job) { return dead(job); });
  if (failures.size() > kFailureRecordsKept) eraseIf(failures, deadRecord);
  eraseIf(widened, [&](const auto& e) { return !hasNode(e.first); });
  eraseIf(keyStatuses, [&](const auto& e) { return !liveKey(e.first); });
  giveStatusesToNodes();
  if (droppedPicture) {
    unkept.clear();
    unfit.clear();
  }
}

void BackgroundRenderer::State::noteStatuses(std::vector<std::pair<std::uint64_t, KeyStatus>> found) {
  bool changed = false;
  for (auto& [key, status] : found) {
    auto it = keyStatuses.find(key);
    if (status.status.state == NodeState::Ok) {
      changed = statuses.erase(status.node) != 0 || changed;
      if (it == keyStatuses.end()) continue;
      keyStatuses.erase(it);
    } else if (it == keyStatuses.end()) {
      keyStatuses.emplace(key, std::move(status));
    } else if (it->second.status.state != status.status.state ||
               it->second.status.message != status.status.message || it->second.node != status.node) {
      it->second = std::move(status);
    } else {
      continue;
    }
    changed = true;
  }
  // Most renders find nothing wrong where nothing was: then nothing goes over the graph.
  if (changed) giveStatusesToNodes();
}

void BackgroundRenderer::State::giveStatusesToNodes() {
  // A node edited since its render keeps what that render found until a render of what it is
  // now says otherwise: its warning does not come and go with every step of a drag.
  std::map<std::uint32_t, NodeStatus> before = std::move(statuses);
  statuses.clear();
  if (keyStatuses.empty() && before.empty()) return;
  for (const Node& n : graph->nodes) {
    auto key = keyed.keys->find(n.id);
    if (key == keyed.keys->end()) continue;
    auto found = keyStatuses.find(key->second);
    if (found == keyStatuses.end() || found->second.plugin != n.plugin.id) {
      if (auto kept = before.find(n.id); kept != before.end())
        statuses.emplace(n.id, std::move(kept->second));
      continue;
    }
    NodeStatus status = found->second.status;
    // A node alike in content to the one rendered fails alike; its message names the node itself.
    if (n.id != found->second.node)
      if (const std::size_t at = status.message.find(": " + found->second.named + ": ");
          at != std::string::npos)
        status.message.replace(at + 2, found->second.named.size(), describeNode(n));
    statuses.emplace(n.id, std::move(status));
  }
}

std::vector<std::pair<std::uint64_t, BackgroundRenderer::State::KeyStatus>>
BackgroundRenderer::State::renderedStatuses(const GraphRenderer& renderer,
                                            const std::map<std::uint32_t, std::uint64_t>& keys,
                                            std::uint32_t node) {
  const Graph& graph = renderer.graph();
  std::vector<std::pair<std::uint64_t, KeyStatus>> found;
  std::map<std::uint32_t, std::size_t> failing;
  for (std::uint32_t id : node ? graph.evaluationOrder(node) : graph.evaluationOrder()) {
    auto key = keys.find(id);
    if (key == keys.end()) continue;
    KeyStatus status;
    status.node = id;
    status.status = renderer.status(id);
    if (status.status.state != NodeState::Ok) failing.emplace(id, found.size());
    found.emplace_back(key->second, std::move(status));
  }
  // Plug-in and naming only for the few that failed, in one pass over the nodes.
  if (!failing.empty())
    for (const Node& n : graph.nodes)
      if (auto it = failing.find(n.id); it != failing.end()) {
        KeyStatus& status = found[it->second].second;
        status.plugin = n.plugin.id;
        status.named = describeNode(n);
      }
  return found;
}

bool BackgroundRenderer::State::skipped(const JobKey& job) const {
  auto it = failures.find(job);
  return it != failures.end() && it->second.givenUp();
}

bool BackgroundRenderer::State::hasSourceLocked(const Source& source) const {
  return cache.holds(sourceKey(source)) || unstorable.count(source) != 0;
}

bool BackgroundRenderer::State::arrivingLocked(const Source& source) const {
  return std::any_of(arrivals.begin(), arrivals.end(), [&](const auto& a) { return a.first == source; });
}

void BackgroundRenderer::State::forgetFailures() {
  failures.clear();
  waiting.clear();
  unkept.clear();
  unfit.clear();
  suspectCounts.clear();
  retryAt.clear();
  retryNow.clear();
}

void BackgroundRenderer::State::forgetUnavailable() {
  missing.clear();
  provisional.clear();
}

void BackgroundRenderer::State::awaitNext(Sources sources, std::int32_t rank) {
  if (sources == nextSources && rank == nextRank) return;
  std::set<JobKey> kept;
  for (const Source& source : sources) kept.insert(sourceKey(source));
  cache.endWaitsBut(kept);
  // Frames of it already there stay for it too, until it has read them.
  for (const JobKey& key : kept)
    if (auto it = cache.entries.find(key); it != cache.entries.end())
      it->second.awaitedAt = it->second.lastUse;
  std::erase_if(asked, [&](const Source& source) { return !sources.count(source); });
  nextSources = std::move(sources);
  nextRank = rank;
}

void BackgroundRenderer::State::forgetCachedPictures() {
  cache.clear();
  arrivals.clear();
  asked.clear();
  nextSources.clear();
  nextRank = kOutsideWindow;
  unfit.clear();
  shown.clear();
  latest.clear();
}

bool BackgroundRenderer::State::jobStillWanted() const {
  std::vector<std::uint32_t> targets;
  for (const View& view : views)
    if (!view.skipRender) targets.push_back(resolve(view.node));
  if (std::find(targets.begin(), targets.end(), jobNode) != targets.end()) return true;
  if (targets.empty() || !graph) return false;
  // Up the wires from each View's node: one look at each node at most, however the graph is shaped.
  const GraphIndex index(*graph);
  if (!index.hasNode(jobNode)) return false;
  std::unordered_set<std::uint32_t> seen(targets.begin(), targets.end());
  std::vector<std::uint32_t> stack = targets;
  while (!stack.empty()) {
    const std::uint32_t node = stack.back();
    stack.pop_back();
    for (const std::size_t edge : index.inputsOf(node)) {
      const std::uint32_t from = graph->edges[edge].from;
      if (from == jobNode) return true;
      if (seen.insert(from).second) stack.push_back(from);
    }
  }
  return false;
}

void BackgroundRenderer::State::giveUpUnwantedJob() {
  // A job is under way once it has a slot and a frame; the graph's set-up before has neither.
  if (!rendering || jobSlot < 0 || jobFrame < 0 || control.cancel) return;
  if (!jobStillWanted()) control.cancel = true;
}

bool BackgroundRenderer::State::focusOutstanding() const {
  for (std::size_t slot = 0; slot < views.size(); ++slot) {
    if (views[slot].skipRender) continue;
    const JobKey job{viewKey(slot), focus};
    const bool retrying = retryNow.count(job) != 0;
    if (cache.holds(job) || skipped(job)) continue;
    if (unkept.count(job) && !retrying) continue;
    auto seen = shown.find(slot);
    if (seen != shown.end() && seen->second.job == job && !retrying) continue;
    auto wait = waiting.find(job);
    if (wait != waiting.end() && std::any_of(wait->second.begin(), wait->second.end(),
                                             [this](const Source& s) { return !hasSourceLocked(s); }))
      continue;
    return true;
  }
  return false;
}

bool BackgroundRenderer::State::focusPictureDue() const {
  for (std::size_t slot = 0; slot < views.size(); ++slot) {
    if (views[slot].skipRender) continue;
    const JobKey job{viewKey(slot), focus};
    if (cache.holds(job) || skipped(job) || unkept.count(job)) continue;
    auto seen = shown.find(slot);
    if (seen == shown.end() || seen->second.job != job) return true;
  }
  return false;
}

void BackgroundRenderer::State::settleProvisional(const Source& source, bool arrived) {
  for (auto it = provisional.begin(); it != provisional.end();) {
    if (!it->second.erase(source)) {
      ++it;
      continue;
    }
    if (arrived) {
      const JobKey job = it->first;
      eraseIf(shown, [&job](const auto& e) { return e.second.job == job; });
      it = provisional.erase(it);
    } else {
      it = it->second.empty() ? provisional.erase(it) : std::next(it);
    }
  }
}

void BackgroundRenderer::State::wakeWorker(std::unique_lock<std::mutex>& lock) {
  wake = true;
  lock.unlock();
  workCondition.notify_all();
}

// ---------------------------------------------------------------- construction and graph

BackgroundRenderer::BackgroundRenderer(PluginCatalog& catalog) : state_(std::make_shared<State>(catalog)) {
  worker_ = std::thread([state = state_] { state->run(); });
  try {
    keyer_ = std::thread([state = state_] { state->keyGraphs(); });
  } catch (...) {
    stop();
    worker_.join();
    throw;
  }
}

BackgroundRenderer::~BackgroundRenderer() {
  stop();
  // Joined whatever it is doing: a plug-in still inside its render, the OpenCL runtime still
  // inside a compile, would otherwise run on past the instances, the device and, at exit, the
  // libraries it uses.
  worker_.join();
  keyer_.join();
  State& s = *state_;
  gpu::Device* device = nullptr;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.forgetCachedPictures();
    device = s.device;
  }
  // The pixel pool was held to one render's worth while the cache shared the budget; the renders
  // that run after the editor (the main job) have the memory to themselves again.
  setPixelPoolCap(defaultPixelPoolCap());
  if (device) device->trimPool(0);
  gpu::cpu()->trimPool(0);
}

// At the node limit hashing a graph, and freeing the one it replaces, take about as long as a UI
// frame may: the UI thread only leaves the graph here, and holds the lock for the swap alone.
void BackgroundRenderer::setGraph(Graph graph, const ProjectSettings& project) {
  // Made as a graph that may change, so that once nothing reads it it can be a spare.
  std::shared_ptr<const Graph> next = std::make_shared<Graph>(std::move(graph));
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.handed) s.retired.push_back(std::move(s.handed));
    s.handed = std::move(next);
    s.handedProject = project;
    ++s.handedCount;
    // The render the frames asked for waited on belongs to the graph this one replaces: no render
    // of that graph starts once one is handed in (the worker waits for its keys), so its frames
    // stop staying for it now, not once the keyer has installed the new graph. A budget lowered
    // meanwhile may then take them.
    s.endWaits();
  }
  s.keyCondition.notify_all();
}

Graph BackgroundRenderer::spareGraph() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return std::exchange(state_->spare, Graph{});
}

BackgroundRenderer::State::Keyed BackgroundRenderer::State::keyGraph(const Graph& graph,
                                                                     const ProjectSettings& project) {
  std::map<std::uint32_t, std::uint64_t> keys = graph.contentHashes();
  const std::uint64_t projectKey = projectHash(project);
  Keyed out;
  for (const Node& n : graph.nodes) {
    if (n.kind == NodeKind::Input)
      out.inputs.push_back(n.name);
    else if (n.kind == NodeKind::Output && out.output == 0)
      out.output = n.id;
    if (n.kind != NodeKind::Input && n.kind != NodeKind::Output) ++out.effects;
  }
  // A node that shares its id with an earlier one is keyed once, as the first holder.
  std::unordered_set<std::uint32_t> combined;
  combined.reserve(graph.nodes.size());
  for (const Node& n : graph.nodes)
    if (auto key = keys.find(n.id);
        key != keys.end() && combined.insert(n.id).second && n.kind != NodeKind::Input)
      key->second = hashCombine(key->second, projectKey);
  out.live.reserve(keys.size());
  for (const auto& [node, key] : keys) out.live.insert(key);
  out.keys = std::make_shared<const std::map<std::uint32_t, std::uint64_t>>(std::move(keys));
  return out;
}

void BackgroundRenderer::State::install(std::shared_ptr<const Graph>& next,
                                        const ProjectSettings& nextProject, Keyed& nextKeys) {
  std::swap(graph, next);
  std::swap(keyed, nextKeys);
  project = nextProject;
  ++graphGeneration;
  pruneDead();
  endWaits();
  giveUpUnwantedJob();
}

void BackgroundRenderer::State::keyGraphs() {
  ::pthread_setname_np(::pthread_self(), "zelvo-keys");
  std::unique_lock<std::mutex> lock(mutex);
  while (true) {
    keyCondition.wait(lock, [this] { return stop || handed || !retired.empty(); });
    if (stop) break;
    std::vector<std::shared_ptr<const Graph>> done = std::move(retired);
    retired.clear();
    std::shared_ptr<const Graph> next = std::move(handed);
    handed.reset();
    const ProjectSettings nextProject = handedProject;
    const std::uint64_t count = handedCount;
    lock.unlock();
    done.clear();
    if (!next) {
      lock.lock();
      continue;
    }
    Keyed nextKeys;
    std::string failure;
    try {
      nextKeys = keyGraph(*next, nextProject);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
    lock.lock();
    install(next, nextProject, nextKeys);
    // Without its keys no picture of the graph can be told from another's: nothing is rendered
    // or handed out for it until a graph that can be keyed comes.
    keyError =
        failure.empty() ? std::string() : "the graph could not be keyed for the cache (" + failure + ")";
    // What the new graph replaced is the next spare when nothing reads it any more; else it goes
    // with its last reader, the worker. Moved, not freed, under the lock.
    Graph freed;
    if (next.use_count() == 1) freed = std::exchange(spare, std::move(const_cast<Graph&>(*next)));
    // Answers wait only for the newest graph: one handed in meanwhile is keyed next.
    keyedCount = count;
    wake = true;
    const std::function<void()> tell = onRendered;
    lock.unlock();
    keyedCondition.notify_all();
    workCondition.notify_all();
    next.reset();
    nextKeys = Keyed{};
    freed = Graph{};
    if (tell) tell();
    lock.lock();
    // With nothing to give back (the first graph, or the one it replaced is still read), a large
    // graph's spare is a copy of it made here, off the editor's thread: the editor's next
    // hand-over then assigns over nodes it already has instead of allocating every one anew.
    if (spare.nodes.empty() && graph && graph->nodes.size() >= kCopiedSpareFromNodes) {
      const std::shared_ptr<const Graph> current = graph;
      lock.unlock();
      Graph copy = *current;
      lock.lock();
      if (spare.nodes.empty()) std::swap(spare, copy);
    }
  }
}

void BackgroundRenderer::setFocus(std::int32_t frame, std::vector<View> views, std::uint32_t selectedNode,
                                  std::int32_t frameCount, std::int32_t direction) {
  frameCount = std::max(frameCount, 1);
  direction = direction < 0 ? -1 : 1;
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  if (frame == s.focus && views == s.views && selectedNode == s.selectedNode && frameCount == s.frameCount &&
      direction == s.direction) {
    // Called on every UI frame: wake the worker only for doubtful frames that came due, or now
    // and then while a focus frame is still to be rendered.
    const Clock::time_point now = Clock::now();
    bool due = false;
    for (auto it = s.retryAt.begin(); it != s.retryAt.end();) {
      if (it->second > now) {
        ++it;
        continue;
      }
      s.retryNow.insert(it->first);
      it = s.retryAt.erase(it);
      due = true;
    }
    if (due) s.lastWake = Clock::time_point{};
    if (s.rendering || s.paused || s.wake || now - s.lastWake <= kIdleWakeGap || !s.focusOutstanding())
      return;
    s.lastWake = now;
    s.wakeWorker(lock);
    return;
  }
  const bool viewsChanged = views != s.views;
  s.focus = frame;
  s.views = std::move(views);
  s.selectedNode = selectedNode;
  s.frameCount = frameCount;
  s.direction = direction;
  s.unkept.clear();
  s.endWaits();
  if (s.rendering && s.jobSlot >= 0 && std::size_t(s.jobSlot) < s.views.size() &&
      s.views[s.jobSlot].skipRender)
    s.control.cancel = true;
  // Only a change of what the viewers show can leave the job without a View that waits for it.
  if (viewsChanged) s.giveUpUnwantedJob();
  s.wakeWorker(lock);
}

// ---------------------------------------------------------------- source frames

std::vector<BackgroundRenderer::Source> BackgroundRenderer::wantedSources(std::size_t max) const {
  const State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  std::vector<Source> wanted;
  if (s.paused) return wanted;
  // Frames handed in wait for the worker: while a few do, the UI thread fetches no more, so a long
  // render does not leave frames piling up in their large form.
  if (s.arrivals.size() >= kMostArrivals) return wanted;
  for (const Source& source : s.pending) {
    if (wanted.size() >= max) break;
    if (!s.arrivingLocked(source)) wanted.push_back(source);
  }
  const Clock::time_point now = Clock::now();
  for (const auto& [source, retry] : s.missing) {
    if (wanted.size() >= max) break;
    if (now < retry.due || !s.ranks.count(source.second) || s.arrivingLocked(source)) continue;
    if (std::find(wanted.begin(), wanted.end(), source) == wanted.end()) wanted.push_back(source);
  }
  return wanted;
}

std::uint64_t BackgroundRenderer::recoveredSources() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lateArrivals;
}

bool BackgroundRenderer::hasSource(const std::string& name, std::int32_t frame) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->cache.holds(State::sourceKey({name, frame})) || state_->arrivingLocked({name, frame});
}

void BackgroundRenderer::addSource(const std::string& name, std::int32_t frame, ImagePtr picture) {
  State& s = *state_;
  const Source source{name, frame};
  std::unique_lock<std::mutex> lock(s.mutex);
  if (picture) {
    // The worker converts it before its next job.
    std::erase_if(s.arrivals, [&](const auto& a) { return a.first == source; });
    s.arrivals.emplace_back(source, std::move(picture));
    if (s.nextSources.count(source))
      s.asked.insert(source);
    else
      s.asked.erase(source);
  } else {
    s.fileSource(source, false, nullptr);
  }
  s.pending.erase(std::remove(s.pending.begin(), s.pending.end(), source), s.pending.end());
  s.wakeWorker(lock);
}

void BackgroundRenderer::State::fileSource(const Source& source, bool delivered, gpu::DeviceImagePtr kept) {
  const JobKey key = sourceKey(source);
  cache.erase(key);
  if (delivered && !kept)
    unstorable.insert(source);
  else
    unstorable.erase(source);
  if (delivered) {
    if (missing.erase(source)) {
      ++lateArrivals;
      settleProvisional(source, true);
    }
  } else {
    Retry& retry = missing[source];
    const std::int32_t before = retry.attempts++;
    if (before < kSourceReports - 1) {
      retry.due = Clock::now() + kFirstSourceRetry * (1 << std::max(before, 0));
    } else {
      missing.erase(source);
      settleProvisional(source, false);
    }
  }
  // A source frame is kept only within the budget. One the next job waits for displaces what is
  // ranked after that job and stays until the job has read it; one there is no room for is not
  // kept, and the jobs that read it wait for room.
  const bool wanted = asked.erase(source) != 0;
  const std::int32_t rank = wanted ? std::min(rankOf(source.second), nextRank) : rankOf(source.second);
  if (!evictFor(kept ? kept->bytes() : 0, rank) && kept) {
    unfit.insert(source);
    return;
  }
  unfit.erase(source);
  cache.insert(key, std::move(kept), wanted);
}

// ---------------------------------------------------------------- pictures

ImagePtr BackgroundRenderer::result(std::int32_t slot, std::int32_t frame) {
  return result(slot, frame, nullptr, nullptr);
}

ImagePtr BackgroundRenderer::result(std::int32_t slot, std::int32_t frame, ResultState* state,
                                    std::string* error) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  auto idle = [&s] { return s.paused ? ResultState::Paused : ResultState::Pending; };
  if (slot < 0 || std::size_t(slot) >= s.views.size()) {
    report(state, error, idle());
    return nullptr;
  }
  // The viewer keeps what it shows until the new graph's keys say what is its picture now.
  if (s.keysDue()) {
    report(state, error, idle());
    return nullptr;
  }
  if (!s.keyError.empty()) {
    report(state, error, ResultState::Failed, s.keyError);
    return nullptr;
  }
  const JobKey job{s.viewKey(std::size_t(slot)), frame};
  if (auto seen = s.shown.find(std::size_t(slot)); seen != s.shown.end() && seen->second.job == job) {
    report(state, error, ResultState::Ready);
    return seen->second.picture;
  }
  if (FrameCache::Entry* entry = s.cache.touch(job)) {
    const gpu::DeviceImagePtr cached = entry->picture;
    const std::int32_t w = s.project.width, h = s.project.height;
    lock.unlock();
    // A source frame the host did not have shows as transparent black.
    ImagePtr picture = cached ? readBack(cached) : std::make_shared<ImageBuffer>(w, h);
    if (picture) {
      report(state, error, ResultState::Ready);
      return picture;
    }
    lock.lock();
    if (auto it = s.cache.entries.find(job); it != s.cache.entries.end() && it->second.picture == cached)
      s.cache.erase(it);
    JobFailure& failure = s.failures[job];
    failure.record(FailureKind::Error, "the rendered picture could not be read back");
    if (failure.givenUp())
      report(state, error, ResultState::Failed, failure.message);
    else
      report(state, error, idle());
    s.wakeWorker(lock);
    return nullptr;
  }
  if (s.skipped(job))
    report(state, error, ResultState::Failed, s.failures.at(job).message);
  else if (s.setupFailed && s.builtGeneration == s.graphGeneration)
    report(state, error, ResultState::Failed, s.setupError);
  else
    report(state, error, idle());
  return nullptr;
}

ImagePtr BackgroundRenderer::latest(std::int32_t slot, std::int32_t* frame) const {
  const State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (slot < 0 || std::size_t(slot) >= s.views.size()) return nullptr;
  auto it = s.latest.find(std::size_t(slot));
  const View& view = s.views[std::size_t(slot)];
  if (it == s.latest.end() || it->second.node != view.node ||
      it->second.overridesHash != overridesHash(view.overrides))
    return nullptr;
  if (frame) *frame = it->second.frame;
  return it->second.picture;
}

ImagePtr BackgroundRenderer::picture(std::uint32_t node, std::int32_t frame, std::uint64_t* key) const {
  const State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.awaitKeys(lock) || node == 0 || !s.hasNode(node)) return nullptr;
  const std::uint64_t nodeKey = s.keyOf(node);
  auto it = s.cache.entries.find({nodeKey, frame});
  if (it == s.cache.entries.end() || !it->second.picture) return nullptr;
  const gpu::DeviceImagePtr cached = it->second.picture;
  lock.unlock();
  ImagePtr out = readBack(cached);
  if (out && key) *key = nodeKey;
  return out;
}

std::uint64_t BackgroundRenderer::pictureKey(std::uint32_t node) const {
  const State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  // Asked on every UI frame to see whether a picture changed: while the keys are pending it is
  // not known yet, and a key of the older graph would say it had not.
  if (s.keysDue() || node == 0 || !s.hasNode(node)) return 0;
  return s.keyOf(node);
}

std::vector<std::int32_t> BackgroundRenderer::cachedFrames(std::int32_t slot) const {
  const State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  std::vector<std::int32_t> frames;
  // The timeline's cache bar, drawn on every UI frame: while a new graph's keys are pending it
  // stays as the graph before had it, for the frame or two that takes, rather than the UI
  // waiting for the keys. No picture comes of it: `result` answers Pending meanwhile.
  if (slot < 0 || std::size_t(slot) >= s.views.size()) return frames;
  const std::uint64_t key = s.viewKey(std::size_t(slot));
  for (auto it = s.cache.entries.lower_bound({key, std::numeric_limits<std::int32_t>::min()});
       it != s.cache.entries.end() && it->first.first == key; ++it)
    frames.push_back(it->first.second);
  if (auto seen = s.shown.find(std::size_t(slot)); seen != s.shown.end() && seen->second.job.first == key) {
    auto at = std::lower_bound(frames.begin(), frames.end(), seen->second.job.second);
    if (at == frames.end() || *at != seen->second.job.second) frames.insert(at, seen->second.job.second);
  }
  return frames;
}

ImagePtr BackgroundRenderer::waitFor(std::int32_t slot, std::int32_t frame, const SourceFetch& fetch,
                                     double seconds) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < deadline) {
    ResultState state = ResultState::Pending;
    if (ImagePtr picture = result(slot, frame, &state, nullptr)) return picture;
    if (state == ResultState::Paused || state == ResultState::Failed) return nullptr;
    std::vector<Source> wanted;
    if (fetch) wanted = wantedSources(8);
    for (const Source& source : wanted)
      addSource(source.first, source.second, fetch(source.first, source.second));
    if (wanted.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return nullptr;
}

// ---------------------------------------------------------------- display

std::map<std::uint32_t, NodeStatus> BackgroundRenderer::statuses() const {
  const State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  std::map<std::uint32_t, NodeStatus> out = s.statuses;
  for (const Source& source : s.unstorable)
    for (const Node& n : s.graph->nodes)
      if (n.kind == NodeKind::Input && n.name == source.first && !out.count(n.id))
        out[n.id] = NodeStatus{NodeState::RenderFailed,
                               "Frame " + std::to_string(source.second) + " of " + source.first +
                                   " could not be kept in memory; it shows as black"};
  return out;
}

std::set<std::uint32_t> BackgroundRenderer::gpuNodes() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->gpuNodes;
}

std::uint64_t BackgroundRenderer::memoryBudget() const {
  const State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  if (s.manualBudget) return s.manualBudget;
  if (s.cache.budget) return s.cache.budget;
  lock.unlock();
  return automaticBudget(0, gpu::cpu()->totalMemory());
}

BackgroundRenderer::Stats BackgroundRenderer::stats() const {
  const State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  Stats out{s.cache.usedBytes, s.cache.budget,  std::int32_t(s.cache.entries.size()), {},
            s.renders,         s.mostWithRender};
  out.wholeBytes = s.cache.usedBytes + s.wholeOutside();
  out.apartBytes = s.apartBytes;
  gpu::Device* device = s.device;
  lock.unlock();
  out.device = (device ? device : gpu::active())->name();
  return out;
}

BackgroundRenderer::Activity BackgroundRenderer::activity() const {
  const State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  Activity a;
  if (s.rendering) {
    a.rendering = true;
    if (s.jobFrame >= 0)
      if (auto it = s.failures.find(s.jobKey); it != s.failures.end()) a.stops = it->second.stopped;
    a.node = s.control.currentNode;
    a.slot = s.jobSlot;
    a.frame = s.jobFrame;
    a.progress = s.control.progress;
    a.seconds = std::chrono::duration<double>(Clock::now() - s.jobStart).count();
    a.atFocus = s.jobAtFocus;
  } else if (s.settingUpDevice) {
    a.settingUpDevice = true;
  } else if (s.givingWay) {
    a.givingWay = true;
    a.stops = s.givingWayStops;
    a.slot = s.jobSlot;
    a.frame = s.jobFrame;
  }
  return a;
}

// ---------------------------------------------------------------- control

void BackgroundRenderer::setOnRendered(std::function<void()> onRendered) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->onRendered = std::move(onRendered);
}

void BackgroundRenderer::pause() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->paused = true;
  state_->control.cancel = true;
}

void BackgroundRenderer::resume() {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  s.paused = false;
  s.forgetFailures();
  if (s.setupFailed) ++s.graphGeneration;
  s.wakeWorker(lock);
}

bool BackgroundRenderer::paused() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->paused;
}

void BackgroundRenderer::clear() {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  // A render in hand began before what made the caller clear (a crash report cleared, a LUT
  // changed): its outcome, a failure above all, would be kept as if it were of now.
  if (s.rendering) s.control.cancel = true;
  s.forgetCachedPictures();
  s.forgetFailures();
  s.forgetUnavailable();
  s.unstorable.clear();
  s.widened.clear();
  s.wakeWorker(lock);
}

void BackgroundRenderer::stop() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stop = true;
    s.control.cancel = true;
  }
  s.workCondition.notify_all();
  s.keyCondition.notify_all();
  s.keyedCondition.notify_all();
}

bool BackgroundRenderer::stopped() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->exited;
}

void BackgroundRenderer::measureProcessMemory(std::function<std::uint64_t()> resident) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  s.residentReader = std::move(resident);
  if (!s.residentReader) s.apartBytes = s.cache.footprint = 0;
  s.wakeWorker(lock);
}

void BackgroundRenderer::setMemoryBudget(std::size_t bytes) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  s.manualBudget = bytes;
  if (s.device) {
    s.cache.budget = bytes ? bytes : s.autoBudget;
    setPixelPoolCap(std::min(pixelPoolCap(), std::size_t(s.cache.budget)));
  }
  s.evictFor(0, -1);
  s.unkept.clear();
  s.unfit.clear();
  // Jobs given up for a budget too small may fit the new one.
  for (auto& [job, failure] : s.failures) failure.overBudget = 0;
  s.wakeWorker(lock);
}

}  // namespace nuvrel
