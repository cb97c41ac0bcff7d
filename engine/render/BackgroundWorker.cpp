// The background renderer's worker: its loop, the choice of the next job around the focus, the
// render of that job and the bookkeeping that decides what is kept, retried or given up.

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <thread>

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include "engine/gpu/DeviceChoice.h"
#include "engine/gpu/Residency.h"
#include "engine/model/PixelPool.h"
#include "engine/model/WorkerPool.h"
#include "engine/ofxhost/RenderLock.h"
#include "engine/render/BackgroundState.h"

namespace nuvrel {

namespace {

using State = BackgroundRenderer::State;
using Source = BackgroundRenderer::Source;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kReachLimit = 64;
// The scan goes on past the chosen job until this many source frames are wanted, so the UI
// thread can fetch frames for coming jobs while this one renders.
constexpr std::size_t kSourcesAhead = 48;
constexpr std::int32_t kDoubtfulRetries = 3;
constexpr auto kFirstDoubtfulRetry = std::chrono::milliseconds(500);
constexpr auto kGiveWayLimit = std::chrono::seconds(2);
constexpr auto kGiveWayStep = std::chrono::milliseconds(5);
// Arrays let go of after a render beyond this many bytes are handed back to the system at once.
constexpr std::size_t kHandBackBytes = std::size_t(64) << 20;

// A host may keep large blocks in its heap (as the stand-in host does, to spare page faults); the
// pages of the frames just freed then stay with the process until they are handed back. Under a
// sanitizer the heap is the sanitizer's own: glibc's holds nothing of ours to trim.
void handBackHeap() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  malloc_trim(0);
#endif
}

struct Job {
  std::size_t slot = 0;
  std::int32_t frame = 0;
  std::uint32_t node = 0;
  std::uint64_t key = 0;
  JobKey id() const { return {key, frame}; }
};

// What one pass noted under the lock, to use outside it.
struct Pass {
  std::vector<BackgroundRenderer::View> views;
  std::vector<std::uint32_t> targets;
  std::vector<std::pair<std::int32_t, std::int32_t>> reach;
  std::int32_t focus = 0;
  std::int32_t frameCount = 1;
  // The keys as the pass found them: shared with the State, never changed.
  std::shared_ptr<const std::map<std::uint32_t, std::uint64_t>> keys;
  std::set<std::uint32_t> kept;
  std::vector<std::string> inputs;
  // Per slot, the inputs its target's picture is made from: the only ones whose frames it reads.
  std::vector<std::vector<std::string>> slotInputs;
  // What one source frame takes in the cache.
  std::uint64_t sourceBytes = 0;
  // Per slot, how many pictures its render at the focus holds at once, and how many it holds while
  // its plug-ins render, counting their working copies and the pictures it keeps for the cache
  // away from the focus (at the focus it offers every node's, as far as room allows).
  std::vector<std::uint64_t> pictures;
  std::vector<std::uint64_t> rendering;
  // Per slot, the pictures its plug-ins keep of their own while they render, beyond `pictures`.
  std::vector<std::uint64_t> working;
  gpu::Device* device = nullptr;
  Job job;
  State::Sources declared;
  // Sources the render stopped for, and those it used while the host was still asked for them.
  State::Sources missing;
  State::Sources retrying;
};

std::int32_t reachBound(double v, bool up) {
  if (!std::isfinite(v)) return 0;
  return std::int32_t(
      std::clamp(up ? std::ceil(v) : std::floor(v), double(-kReachLimit), double(kReachLimit)));
}

// The renderer's picture cache for one job: pictures of this graph and View from the frame
// cache, and a list of the fresh pictures worth keeping.
class Hook : public GraphRenderer::Cache {
 public:
  Hook(State& state, const Pass& pass, bool storeAll) : state_(state), pass_(pass), storeAll_(storeAll) {}

  ImagePtr find(std::uint32_t node, double time) override {
    std::unique_lock<std::mutex> lock(state_.mutex);
    auto it = state_.cache.entries.find({keyFor(node), wholeFrame(time)});
    if (it == state_.cache.entries.end() || !it->second.picture) return nullptr;
    it->second.lastUse = ++state_.cache.useCounter;
    const gpu::DeviceImagePtr cached = it->second.picture;
    lock.unlock();
    return expand(cached);
  }

  void store(std::uint32_t node, double time, ImagePtr picture) override {
    if (!picture || !wants(node)) return;
    stored.emplace_back(JobKey{keyFor(node), wholeFrame(time)}, std::move(picture));
  }

  bool wants(std::uint32_t node) const override { return storeAll_ || pass_.kept.count(node) != 0; }

  std::vector<std::pair<JobKey, ImagePtr>> stored;

 private:
  std::uint64_t keyFor(std::uint32_t node) const {
    if (node == pass_.job.node) return pass_.job.key;
    auto it = pass_.keys->find(node);
    return it == pass_.keys->end() ? 0 : it->second;
  }

  State& state_;
  const Pass& pass_;
  bool storeAll_;
};

// Leaves the renderer without this job's overrides and hook, however the pass ends.
struct Detach {
  GraphRenderer& renderer;
  ~Detach() {
    renderer.setOverrides(0, {});
    renderer.cache = nullptr;
    renderer.residentReader = nullptr;
  }
};

// The source frames a job of `slot` at `frame` reads, in the order the UI thread should fetch them.
void sourcesOf(const State& s, const Pass& pass, std::size_t slot, std::int32_t frame,
               std::vector<Source>& out) {
  auto [earliest, latest] = pass.reach[slot];
  if (auto w = s.widened.find(pass.targets[slot]); w != s.widened.end()) {
    earliest = std::min(earliest, w->second.first);
    latest = std::max(latest, w->second.second);
  }
  const std::int64_t lo = std::max<std::int64_t>(0, std::int64_t(frame) + earliest);
  const std::int64_t hi =
      std::min<std::int64_t>(std::int64_t(s.frameCount) - 1, std::int64_t(frame) + latest);
  for (const std::string& name : pass.slotInputs[slot])
    for (std::int64_t f = lo; f <= hi; ++f) out.emplace_back(name, std::int32_t(f));
}

// The names of the input nodes `target`'s picture is made from, in graph order.
std::vector<std::string> inputsOf(const Graph& graph, std::uint32_t target) {
  const std::vector<std::uint32_t> order = graph.evaluationOrder(target);
  const std::set<std::uint32_t> upstream(order.begin(), order.end());
  std::vector<std::string> names;
  for (const Node& n : graph.nodes)
    if (n.kind == NodeKind::Input && upstream.count(n.id) &&
        std::find(names.begin(), names.end(), n.name) == names.end())
      names.push_back(n.name);
  return names;
}

// Why a job of `slot` at `frame` cannot keep within the budget: its render would hold more pictures
// than the budget, or the cache cannot hold every source frame it reads at once beside what it
// must keep whatever comes (pictures held outside it, the renders' own, and at the focus the focus
// frame's own pictures). Empty when it can.
std::string beyondRoom(const State& s, const Pass& pass, std::size_t slot, std::int32_t frame,
                       const State::Sources& sources) {
  if (s.cache.budget == 0) return {};
  const std::string size = std::to_string(s.project.width) + "x" + std::to_string(s.project.height);
  const std::uint64_t rendered = pass.pictures[slot] * pictureBytes(s.project.width, s.project.height);
  if (std::string beyond = picturesBeyondBudget(std::to_string(frame), pass.pictures[slot], s.project.width,
                                                s.project.height, s.cache.budget);
      !beyond.empty())
    return beyond;
  std::set<JobKey> own;
  for (const Source& source : sources) own.insert(State::sourceKey(source));
  // The renders' pictures come out of the same budget as the cache's.
  // What a render was seen to take, not what is planned before one is seen: a guess refuses nothing.
  const std::uint64_t forRenders = std::max(rendered, s.renderSeen ? s.cache.renderReserve : 0);
  std::uint64_t kept = s.cache.heldElsewhere + forRenders;
  if (frame == pass.focus)
    for (const auto& [key, entry] : s.cache.entries)
      if (key.second == frame && entry.picture && !own.count(key)) kept += entry.picture->bytes();
  const std::uint64_t need = std::uint64_t(sources.size()) * pass.sourceBytes;
  if (need + kept <= s.cache.budget) return {};
  const std::string what = "frame " + std::to_string(frame) + " reads " + std::to_string(sources.size()) +
                           " source frames of " + size + " at once";
  if (kept == 0) return beyondBudgetText(what, need, s.cache.budget);
  return what + " (" + memoryText(need) + "), more than the memory budget of " + memoryText(s.cache.budget) +
         " holds beside the " + memoryText(kept) + " of other pictures it must leave room for (" +
         memoryText(forRenders) + " of them for its renders): " + memoryText(need + kept - s.cache.budget) +
         " short";
}

// The most bytes the render of any View holds, of those the budget can hold, from the graph's plan
// (`pictures` per View): the cache plans its window for what that leaves.
std::uint64_t renderReserve(const State& s, const std::vector<std::uint64_t>& pictures) {
  const std::uint64_t each = pictureBytes(s.project.width, s.project.height);
  std::uint64_t most = 0;
  for (const std::uint64_t pictures : pictures)
    if (s.cache.budget == 0 || pictures * each <= s.cache.budget) most = std::max(most, pictures * each);
  return most;
}

// Under the lock, before a render at `frame`: the cache gives up frames ranked beyond it until it
// fits the room the render and the pictures held outside it leave. What the budget leaves then is
// the render's (0: no limit).
std::uint64_t makeRoomForRender(State& s, std::int32_t frame) {
  if (s.cache.budget == 0) return 0;
  s.evictFor(0, s.rankOf(frame));
  // The process's own memory apart from pictures is not the render's to give up: it renders what
  // it must beside it, and only what it would keep for the cache gives way to it.
  const std::uint64_t taken = s.cache.usedBytes + s.cache.heldElsewhere;
  return std::max<std::uint64_t>(1, s.cache.budget - std::min(s.cache.budget, taken));
}

}  // namespace

// ---------------------------------------------------------------- loop

void State::run() {
  ::pthread_setname_np(::pthread_self(), "zelvo-cache");
  WorkerPool::becomeBackgroundThread();
  std::unique_lock<std::mutex> lock(mutex);
  while (!stop) {
    workCondition.wait(lock, [this] { return stop || (wake && !paused); });
    if (stop) break;
    wake = false;
    while (!stop && !paused) {
      lock.unlock();
      const bool more = step();
      lock.lock();
      if (more && onRendered) {
        const std::function<void()> tell = onRendered;
        lock.unlock();
        tell();
        lock.lock();
      }
      // Frames handed in during the pass are converted in the next one.
      if (more || !arrivals.empty()) continue;
      // Nothing to render and no source frame asked for: the memory kept for the next render
      // goes back until work comes again.
      if (pending.empty()) {
        lock.unlock();
        releaseIdleMemory();
        lock.lock();
      }
      break;
    }
  }
  exited = true;
}

bool State::step() {
  JobKey job{0, 0};
  bool chosen = false;
  std::string text;
  try {
    return runJob(job, chosen);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "unknown error";
  }
  std::lock_guard<std::mutex> lock(mutex);
  rendering = false;
  pinned.clear();
  control.currentNode = 0;
  if (chosen) failures[job].record(FailureKind::Error, "error while rendering: " + text);
  return chosen;
}

bool State::checkDevice() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    settingUpDevice = device == nullptr;
  }
  // The first pass may make the GPU device, compiling its kernels: a stop meanwhile gives that up
  // at its next step, so that the worker ends soon and is joined.
  gpu::Device* d = gpu::active([this] { return stopping(); });
  std::unique_lock<std::mutex> lock(mutex);
  settingUpDevice = false;
  if (!d) return false;
  if (d == device) return true;
  lock.unlock();
  const std::uint64_t budgetOfDevice = automaticBudget(d->backend(), d->totalMemory());
  lock.lock();
  if (d == device) return true;
  if (device) {
    // Cached pictures and every record about them belong to the old device.
    forgetCachedPictures();
    forgetFailures();
    forgetUnavailable();
    unstorable.clear();
  } else {
    // Source frames handed in before the first pass were kept for the device active then; only
    // those that live elsewhere go, so the UI thread need not fetch the rest again.
    for (auto it = cache.entries.begin(); it != cache.entries.end();)
      it = it->second.picture && &it->second.picture->device != d ? cache.erase(it) : std::next(it);
  }
  device = d;
  autoBudget = budgetOfDevice;
  cache.budget = manualBudget ? manualBudget : autoBudget;
  return true;
}

// The cache fills the budget; the pools beside it are what a render needs in flight, so they keep
// no more than the largest render since the last idle spell held at once, and the cache counts
// what they keep beyond the room it leaves the renders.
void State::keepRenderWorth(std::size_t peakBytes, std::size_t letGo) {
  renderWorth = std::max(renderWorth, peakBytes);
  const std::size_t before = idlePooled();
  setPixelPoolCap(renderWorth);
  gpu::Device* cpu = gpu::cpu();
  cpu->trimPool(renderWorth);
  if (device && device != cpu) device->trimPool(renderWorth);
  // The arrays let go of here (the pictures a render held for the cache, among them) are the
  // process's until the heap hands them back; a large let-go is handed back at once.
  if (before > idlePooled() + kHandBackBytes || letGo > kHandBackBytes) handBackHeap();
}

std::uint64_t State::idlePooled() const {
  gpu::Device* cpu = gpu::cpu();
  std::uint64_t idle = pooledPixelBytes() + cpu->pooledBytes();
  if (device && device != cpu) idle += device->pooledBytes();
  return idle;
}

std::uint64_t State::heldOutside() const {
  const std::uint64_t idle = idlePooled();
  return heldPictureBytes() + (idle > cache.renderReserve ? idle - cache.renderReserve : 0);
}

std::uint64_t State::wholeOutside() const {
  // A render takes its arrays from the pools: what it holds and what stays idle share its room.
  const std::uint64_t idle = idlePooled();
  return heldPictureBytes() + (rendering ? std::max(idle, cache.renderReserve) : idle) + apartBytes;
}

void State::noteFootprint(std::uint64_t resident) {
  if (!picturesInProcess() || resident == 0) {
    apartBytes = 0;
    return;
  }
  // On the CPU device every counted picture lies in this process's memory.
  const std::uint64_t counted = cache.usedBytes + heldPictureBytes() + idlePooled();
  apartBytes = resident > counted ? resident - counted : 0;
}

void State::releaseIdleMemory() {
  // What the renders took stays known for planning the next ones; the pools keep nothing of it.
  if (renderWorth > 0) seenWorth = renderWorth;
  renderWorth = 0;
  trimPixelPool(0);
  gpu::Device* cpu = gpu::cpu();
  cpu->trimPool(0);
  // The device this worker renders on, never one made for the purpose: a pass given up before
  // the device was made ends here too.
  if (device && device != cpu) device->trimPool(0);
  handBackHeap();
  // The whole the editor shows follows what went back, not the last pass's reading.
  std::function<std::uint64_t()> reader;
  {
    std::lock_guard<std::mutex> lock(mutex);
    reader = residentReader;
  }
  if (!reader) return;
  const std::uint64_t resident = reader();
  std::lock_guard<std::mutex> lock(mutex);
  noteFootprint(resident);
}

void State::giveWay() {
  const Clock::time_point start = Clock::now();
  while (unsafeForegroundWaiting() > 0 && Clock::now() - start < kGiveWayLimit) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stop || paused) break;
    }
    std::this_thread::sleep_for(kGiveWayStep);
  }
  std::lock_guard<std::mutex> lock(mutex);
  givingWay = false;
}

// ---------------------------------------------------------------- one pass

namespace {

// Sets the worker's renderer up for a graph given since the last pass. False when the pass
// should end (a newer graph came in meanwhile).
bool setUpGraph(State& s) {
  std::unique_lock<std::mutex> lock(s.mutex);
  if (s.builtGeneration == s.graphGeneration) return true;
  // Shared, not copied: the UI thread may hand a graph in meanwhile and never waits for a copy.
  const std::shared_ptr<const Graph> graph = s.graph;
  const ProjectSettings project = s.project;
  const std::uint64_t generation = s.graphGeneration;
  const std::int32_t focus = s.focus;
  s.rendering = true;
  s.jobAtFocus = false;
  s.jobSlot = s.jobFrame = -1;
  s.jobStart = Clock::now();
  s.control.currentNode = 0;
  s.control.progress = -1.0;
  lock.unlock();

  std::string error;
  bool failed = false;
  try {
    s.renderer.setProject(project);
    s.renderer.notifyParamChanges = true;
    s.renderer.changeTime = focus;
    s.renderer.setGraph(*graph);
  } catch (const std::exception& e) {
    failed = true;
    error = e.what();
  } catch (...) {
    failed = true;
  }
  if (failed && error.empty()) error = "unknown error";

  lock.lock();
  s.rendering = false;
  s.builtGeneration = generation;
  s.setupFailed = failed;
  s.setupError = failed ? "the plug-ins could not be set up for this graph (" + error + ")" : std::string();
  return s.graphGeneration == generation;
}

// Under the lock: the nodes whose pictures renders away from the focus keep for the cache: the
// Views' and the selected node's with its inputs (at the focus, every node's).
std::set<std::uint32_t> keptNodes(const State& s, const std::vector<std::uint32_t>& targets) {
  std::set<std::uint32_t> kept(targets.begin(), targets.end());
  if (s.selectedNode && s.hasNode(s.selectedNode)) {
    kept.insert(s.selectedNode);
    for (const Edge& e : s.graph->edges)
      if (e.to == s.selectedNode) kept.insert(e.from);
  }
  return kept;
}

// Under the lock: whether the Views and graph the pass started from still hold.
bool passStillValid(const State& s, const Pass& pass) {
  return s.builtGeneration == s.graphGeneration && s.views == pass.views && !s.keysDue();
}

// Under the lock: the window, then the first renderable job in it, collecting the sources later
// jobs will want. False when nothing can be rendered now.
bool chooseJob(State& s, Pass& pass) {
  // What the keyer worked out of the graph: nothing here walks it under the lock.
  pass.keys = s.keyed.keys;
  pass.inputs = s.keyed.inputs;
  const std::size_t effects = s.keyed.effects;
  pass.kept = keptNodes(s, pass.targets);
  pass.frameCount = s.frameCount;
  pass.device = s.device;

  const std::uint64_t frameBytes =
      std::uint64_t(std::max(1, s.project.width)) * std::uint64_t(std::max(1, s.project.height)) * 8;
  pass.sourceBytes = frameBytes;
  const std::uint64_t perFrame = (pass.inputs.size() + pass.kept.size()) * frameBytes;
  const std::uint64_t reserved = (effects > pass.kept.size() ? effects - pass.kept.size() : 0) * frameBytes;
  // The window plans for the room that pictures held outside the cache and the renders leave.
  // What the renders were seen to take of host memory stands too, when the budget can hold it:
  // plug-ins keep working pictures of their own beside those the plan counts.
  const std::uint64_t worth = std::max(s.renderWorth, s.seenWorth);
  const bool worthHeld = s.cache.budget == 0 || worth <= s.cache.budget;
  const std::uint64_t firm = std::max<std::uint64_t>(renderReserve(s, pass.pictures), worthHeld ? worth : 0);
  s.cache.renderReserve = firm;
  s.cache.heldElsewhere = s.heldOutside();
  // What the cache must hold whatever comes: the frames a render at the focus reads and its picture.
  std::uint64_t focusNeed = 0;
  for (std::size_t slot = 0; slot < pass.views.size(); ++slot) {
    std::vector<Source> reads;
    sourcesOf(s, pass, slot, pass.focus, reads);
    focusNeed += (reads.size() + 1) * frameBytes;
  }
  if (!s.renderSeen) {
    // Until a render has been seen, its room is planned with what its plug-ins keep while they
    // render too, as far as that leaves the focus its frames.
    const std::uint64_t most = s.cache.budget - std::min(s.cache.budget, s.cache.heldElsewhere + focusNeed);
    s.cache.renderReserve = std::max(firm, std::min(renderReserve(s, pass.rendering), most));
    s.cache.heldElsewhere = s.heldOutside();
  }
  // The cache gives way to the process's other memory as far as it can and still hold what a
  // render at the focus reads and makes; past that the whole is more than the budget, and says so.
  const std::uint64_t taken = s.cache.heldElsewhere + s.cache.renderReserve + focusNeed;
  s.cache.footprint = std::min(s.apartBytes, s.cache.budget - std::min(s.cache.budget, taken));
  const std::vector<std::int32_t> window = windowFrames(
      s.focus, s.direction, s.frameCount, windowLength(s.cache.room(), perFrame, reserved, s.frameCount));
  s.ranks.clear();
  for (std::size_t i = 0; i < window.size(); ++i) s.ranks[window[i]] = std::int32_t(i);

  std::vector<Source> listA, listB;
  State::Sources needed;
  bool chosen = false;
  // The first job that waits for sources: its frames stay for it once handed in.
  State::Sources next;
  std::int32_t nextRank = kOutsideWindow;
  const std::size_t count = pass.views.size();
  const std::uint64_t firstSlot = s.lastSlot;
  for (std::int32_t f : window) {
    for (std::size_t k = 1; k <= count; ++k) {
      const std::size_t slot = std::size_t((firstSlot + k) % count);
      if (pass.views[slot].skipRender) continue;
      const JobKey job{s.viewKey(slot), f};
      const bool retry = s.retryNow.count(job) != 0;
      if (s.cache.holds(job) || s.skipped(job)) continue;
      auto seen = s.shown.find(slot);
      if ((s.unkept.count(job) || (seen != s.shown.end() && seen->second.job == job)) && !retry) continue;
      if (f != pass.focus && s.provisional.count(job)) continue;

      auto wait = s.waiting.find(job);
      std::vector<Source> reads;
      sourcesOf(s, pass, slot, f, reads);
      State::Sources sources(reads.begin(), reads.end());
      if (wait != s.waiting.end()) sources.insert(wait->second.begin(), wait->second.end());
      // A job whose frames cannot all be held is given up at once, saying so, instead of asking
      // for frames that would push the cache past its budget or wait for them for good.
      if (std::string beyond = beyondRoom(s, pass, slot, f, sources); !beyond.empty()) {
        s.failures[job].record(FailureKind::OverBudget, beyond);
        continue;
      }
      // Some frame it reads found no room: it waits until room may have come.
      if (std::any_of(sources.begin(), sources.end(), [&](const Source& x) { return s.unfit.count(x) != 0; }))
        continue;

      bool renderable = true;
      auto need = [&](const Source& source, std::vector<Source>& list) {
        if (s.hasSourceLocked(source)) return;
        renderable = false;
        if (s.arrivingLocked(source)) return;  // handed in, converted before the next pass
        if (needed.insert(source).second) list.push_back(source);
      };
      if (wait != s.waiting.end())
        for (const Source& source : wait->second) need(source, listA);
      for (const Source& source : reads) need(source, listB);

      if (renderable && !chosen) {
        chosen = true;
        pass.job = Job{slot, f, pass.targets[slot], job.first};
        s.lastSlot = slot;
        pass.declared = sources;
      } else if (!renderable && nextRank == kOutsideWindow) {
        next = std::move(sources);
        nextRank = s.rankOf(f);
      }
    }
    if (chosen && listA.size() + listB.size() >= kSourcesAhead) break;
  }
  s.pending = std::move(listA);
  s.pending.insert(s.pending.end(), listB.begin(), listB.end());
  s.awaitNext(std::move(next), nextRank);
  return chosen;
}

}  // namespace

void State::takeArrivals() {
  // Only those handed in by now: the UI thread hands more in while these are converted, and the
  // job they were handed in for (the viewer's picture first) must not wait for those as well.
  std::size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    count = arrivals.size();
  }
  for (; count > 0; --count) {
    std::unique_lock<std::mutex> lock(mutex);
    if (arrivals.empty() || stop) return;
    const Source source = arrivals.front().first;
    const ImagePtr picture = arrivals.front().second;
    gpu::Device* const target = device ? device : gpu::active();
    // Until the viewer has its picture, the frames handed in are the ones it waits for.
    const WorkerPool::AwaitedScope awaited(focusPictureDue());
    lock.unlock();
    gpu::DeviceImagePtr kept = toCache(*picture, target);
    lock.lock();
    // Filed only if still wanted: the cache may have been cleared, or a newer picture of the same
    // frame handed in, while this one was converted.
    const auto it = std::find_if(arrivals.begin(), arrivals.end(),
                                 [&](const auto& a) { return a.first == source && a.second == picture; });
    if (it == arrivals.end()) continue;
    arrivals.erase(it);
    fileSource(source, true, std::move(kept));
  }
}

bool State::runJob(JobKey& jobOut, bool& chosen) {
  if (!checkDevice()) return false;
  takeArrivals();
  if (!setUpGraph(*this)) return true;

  Pass pass;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // A graph handed in and not keyed yet wakes the worker again once it is.
    if (setupFailed || paused || stop || keysDue() || !keyError.empty()) return false;
    pass.views = views;
    for (const View& view : pass.views) pass.targets.push_back(resolve(view.node));
    pass.focus = focus;
  }
  if (pass.views.empty()) return false;
  std::set<std::uint32_t> keptForCache;
  {
    std::lock_guard<std::mutex> lock(mutex);
    keptForCache = keptNodes(*this, pass.targets);
  }
  const auto isKept = [&keptForCache](std::uint32_t node) { return keptForCache.count(node) != 0; };
  for (std::uint32_t target : pass.targets) {
    const auto [earliest, latest] = renderer.inputReach(pass.focus, target);
    pass.reach.emplace_back(reachBound(earliest, false), reachBound(latest, true));
    const PictureCount plain = renderer.picturesNeeded(pass.focus, target);
    pass.pictures.push_back(plain.atOnce);
    pass.working.push_back(plain.whileRendering - plain.atOnce);
    pass.rendering.push_back(renderer.picturesNeeded(pass.focus, target, isKept).whileRendering);
    pass.slotInputs.push_back(inputsOf(renderer.graph(), target));
  }

  // Read outside the lock: the UI thread goes on meanwhile.
  std::function<std::uint64_t()> reader;
  {
    std::lock_guard<std::mutex> lock(mutex);
    reader = residentReader;
  }
  const std::uint64_t resident = reader ? reader() : 0;
  std::unique_lock<std::mutex> lock(mutex);
  if (!passStillValid(*this, pass)) return true;
  if (setupFailed || paused || stop) return false;
  noteFootprint(resident);
  if (!chooseJob(*this, pass)) return false;

  const Job job = pass.job;
  const bool atFocus = job.frame == pass.focus;
  jobOut = job.id();
  chosen = true;
  rendering = true;
  jobSlot = std::int32_t(job.slot);
  jobNode = job.node;
  jobFrame = job.frame;
  jobKey = job.id();
  jobAtFocus = atFocus;
  jobStart = Clock::now();
  control.cancel = false;
  control.gaveWay = false;
  control.undeclaredRead = false;
  control.progress = -1.0;
  pinned.clear();
  for (const Source& source : pass.declared) pinned.insert(sourceKey(source));
  const std::uint64_t renderBudget = makeRoomForRender(*this, job.frame);
  const std::uint64_t beside = cache.usedBytes + cache.heldElsewhere + apartBytes;
  // The pictures it holds for the cache leave room for what its plug-ins keep while they render,
  // for the next picture it makes and for the process's own memory.
  const std::uint64_t frameBytes = pictureBytes(project.width, project.height);
  const std::uint64_t offerStep = (pass.working[job.slot] + 1) * frameBytes;
  const std::uint64_t offerRoom = apartBytes + offerStep;
  // Where every picture lies in this process's memory, the offers also give way to what it holds
  // in all as measured while the render goes on.
  const bool ownMemory = residentReader && picturesInProcess();
  const std::function<std::uint64_t()> measure = ownMemory ? residentReader : nullptr;
  const std::uint64_t wholeBudget = ownMemory ? cache.budget : 0;
  lock.unlock();

  // ---- the render, outside the lock
  // The picture at the focus is the one the viewer waits for: it is made, kept and read back at
  // the priority of the thread that waits; frames ahead go to the background pool.
  const WorkerPool::AwaitedScope awaited(atFocus);
  Hook hook(*this, pass, atFocus);
  Detach detach{renderer};
  renderer.cache = &hook;
  renderer.pictureBudget = renderBudget;
  renderer.offerRoom = offerRoom;
  renderer.wholeBudget = wholeBudget;
  renderer.residentReader = measure;
  renderer.offerStep = offerStep;
  const View& view = pass.views[job.slot];
  if (!view.overrides.empty()) renderer.setOverrides(job.node, view.overrides);
  auto fetch = [this, &pass](const std::string& clip, double time) -> ImagePtr {
    const Source source{clip, std::clamp(wholeFrame(time), 0, pass.frameCount - 1)};
    const JobKey key = sourceKey(source);
    std::unique_lock<std::mutex> lock(mutex);
    auto it = cache.entries.find(key);
    if (it == cache.entries.end()) {
      // Stop at the next check and wait for the frame, unless it can never be kept.
      if (!unstorable.count(source)) {
        pass.missing.insert(source);
        control.cancel = true;
      }
      return nullptr;
    }
    it->second.lastUse = ++cache.useCounter;
    if (!it->second.picture) {
      if (missing.count(source)) pass.retrying.insert(source);
      return nullptr;
    }
    const gpu::DeviceImagePtr cached = it->second.picture;
    lock.unlock();
    if (ImagePtr picture = expand(cached)) return picture;
    lock.lock();
    if (auto again = cache.entries.find(key); again != cache.entries.end() && again->second.picture == cached)
      cache.erase(again);
    pass.missing.insert(source);
    control.cancel = true;
    return nullptr;
  };
  std::string error;
  PixelRound round;
  ImagePtr picture = renderer.render(job.frame, fetch, &error, job.node);
  const bool cancelled = control.cancel, gaveWay = control.gaveWay, undeclared = control.undeclaredRead;
  const std::map<std::uint32_t, std::string> failed = renderer.renderFailures;
  const bool suspect = picture && renderer.lastRenderSuspect(job.node);
  std::vector<std::pair<std::uint64_t, KeyStatus>> states;
  std::set<std::uint32_t> onGpu;
  if (!cancelled && pass.missing.empty()) {
    states = renderedStatuses(renderer, *pass.keys, job.node);
    for (const auto& entry : *pass.keys)
      if (renderer.lastRenderOnGpu(entry.first)) onGpu.insert(entry.first);
  }

  // ---- the outcome
  const std::uint64_t renderHeld = renderer.heldPeak;
  const std::uint64_t offered = renderer.offeredPeak;
  lock.lock();
  rendering = false;
  pinned.clear();
  mostWithRender = std::max(mostWithRender, beside + renderHeld);
  if (stop || paused) return !stop;
  const JobKey id = job.id();
  if (!pass.missing.empty() || undeclared) {
    ++renders;
    State::Sources undeclaredSources;
    for (const Source& source : pass.missing) {
      waiting[id].insert(source);
      if (!pass.declared.count(source)) undeclaredSources.insert(source);
    }
    JobFailure& failure = failures[id];
    if (undeclaredSources.empty() && !undeclared) {
      failure.record(FailureKind::Missing,
                     frameText(pass.missing.begin()->first, pass.missing.begin()->second));
    } else {
      failure.record(
          FailureKind::Unavailable,
          undeclaredSources.empty()
              ? "a plug-in's worker thread read a frame the render didn't have (it didn't declare it)"
              : frameText(undeclaredSources.begin()->first, undeclaredSources.begin()->second) +
                    " is not available");
      for (const Source& source : undeclaredSources) {
        const std::int32_t offset = std::int32_t(
            std::clamp<std::int64_t>(std::int64_t(source.second) - job.frame, -kReachLimit, kReachLimit));
        auto [w, fresh] = widened.try_emplace(job.node, 0, 0);
        w->second.first = std::min(w->second.first, offset);
        w->second.second = std::max(w->second.second, offset);
      }
    }
    return true;
  }
  if (cancelled) {
    if (gaveWay) {
      JobFailure& failure = failures[id];
      failure.record(FailureKind::Stopped);
      givingWay = true;
      givingWayStops = failure.stopped;
      lock.unlock();
      giveWay();
    }
    return true;
  }
  ++renders;
  renderSeen = true;
  noteStatuses(std::move(states));
  gpuNodes = std::move(onGpu);
  // The frames it read may give way now: frames that found no room may find it.
  unfit.clear();
  if (!picture) {
    failures[id].record(FailureKind::Error, error.empty() ? "the render failed" : error);
    return true;
  }
  const bool flagged = !failed.empty();
  if (flagged)
    failures[id].record(FailureKind::Error, failed.begin()->second);
  else if (auto it = failures.find(id); it != failures.end())
    it->second.stopped = 0;

  // ---- a finished render with a picture: what of it is kept
  bool arrived = false;
  for (auto it = pass.retrying.begin(); it != pass.retrying.end();) {
    if (missing.count(*it)) {
      ++it;
      continue;
    }
    if (auto entry = cache.entries.find(sourceKey(*it));
        entry != cache.entries.end() && entry->second.picture)
      arrived = true;
    it = pass.retrying.erase(it);
  }
  if (!pass.retrying.empty()) provisional[id].insert(pass.retrying.begin(), pass.retrying.end());

  bool accepted = true;
  if (suspect && !flagged) {
    const std::int32_t n = suspectCounts[id]++;
    if (n < kDoubtfulRetries) {
      retryAt[id] = Clock::now() + kFirstDoubtfulRetry * (1 << n);
      accepted = false;
    }
  }
  retryNow.erase(id);
  if (accepted) retryAt.erase(id);
  const bool untainted = pass.retrying.empty() && !arrived;
  lock.unlock();

  if (untainted && !flagged && accepted) hook.stored.emplace_back(id, picture);
  if (!untainted) hook.stored.clear();
  std::vector<std::pair<JobKey, gpu::DeviceImagePtr>> converted;
  // Each full picture goes as soon as its half copy is made: the two forms of every offered
  // picture are never held at once.
  for (auto& [key, stored] : hook.stored) {
    if (gpu::DeviceImagePtr half = toCache(*stored, pass.device))
      converted.emplace_back(key, std::move(half));
    stored.reset();
  }
  hook.stored.clear();
  bool readBackDone = false;
  if (!flagged && atFocus && gpu::ensureHost(*picture)) {
    gpu::releaseDevice(*picture);
    readBackDone = true;
  }
  // The pictures held only for the cache are in the cache's form now: the next render needs
  // their arrays no more.
  keepRenderWorth(round.peakBytes() - std::min<std::size_t>(round.peakBytes(), offered), offered);

  lock.lock();
  if (stop) return false;
  bool kept = false;
  if (device == pass.device) {
    for (auto& [key, half] : converted) {
      if (!isLive(key.first)) continue;
      if (cache.holds(key)) {
        kept = kept || key == id;
      } else if (evictFor(half->bytes(), rankOf(key.second))) {
        cache.insert(key, std::move(half));
        kept = kept || key == id;
      }
    }
  }
  if (!kept && !flagged && untainted) unkept.insert(id);
  if (readBackDone) {
    if (!arrived && focus == job.frame && job.slot < views.size() && viewKey(job.slot) == id.first)
      shown[job.slot] = Shown{id, picture};
    latest[job.slot] = Latest{job.frame, view.node, overridesHash(view.overrides), picture};
  }
  return true;
}

}  // namespace nuvrel
