#pragma once

// What the background renderer's UI side and its worker share. One mutex guards every field but
// `control` (atomics) and `renderer` (the worker's alone, used outside the lock).

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "engine/gpu/Device.h"
#include "engine/model/PixelPool.h"
#include "engine/ofxhost/RenderControl.h"
#include "engine/render/BackgroundRenderer.h"
#include "engine/render/FrameCache.h"
#include "engine/render/GraphRenderer.h"
#include "engine/render/JobOrder.h"

namespace nuvrel {

struct BackgroundRenderer::State {
  using Clock = std::chrono::steady_clock;
  using Sources = std::set<Source>;

  struct Retry {
    std::int32_t attempts = 0;
    Clock::time_point due{};
  };
  struct Latest {
    std::int32_t frame = 0;
    std::uint32_t node = 0;
    std::uint64_t overridesHash = 0;
    ImagePtr picture;
  };
  struct Shown {
    JobKey job;
    ImagePtr picture;
  };

  explicit State(PluginCatalog& catalog);

  // Declared before the renderer, so that it outlives the instances that point to it.
  RenderControl control;
  GraphRenderer renderer;

  mutable std::mutex mutex;
  std::condition_variable workCondition;
  bool stop = false;
  bool paused = false;
  bool exited = false;
  bool wake = true;

  // What the lock holders read of a graph, worked out once when it is keyed.
  struct Keyed {
    // Each node's cache key: its content hash, with the project's for all but the inputs.
    std::shared_ptr<const std::map<std::uint32_t, std::uint64_t>> keys =
        std::make_shared<const std::map<std::uint32_t, std::uint64_t>>();
    // The keys' values, for telling a live key from a dead one at once.
    std::unordered_set<std::uint64_t> live;
    // The input nodes' names in graph order, repeats included; how many nodes are effects; the
    // first output node (0: none).
    std::vector<std::string> inputs;
    std::size_t effects = 0;
    std::uint32_t output = 0;
  };
  // Off the UI thread, on the keyer's: the keys and the rest of `Keyed` for a graph.
  static Keyed keyGraph(const Graph& graph, const ProjectSettings& project);

  // The graph the keys are of, shared with the worker, which renders from it; never changed while
  // shared. Every graph here is made as one that may change: once nothing reads it, the keyer
  // moves it out as the spare.
  std::shared_ptr<const Graph> graph = std::make_shared<Graph>();
  ProjectSettings project{1920, 1080, 1.0, 24.0, 1.0};
  Keyed keyed;
  // The hand-over. setGraph leaves the graph here and returns; the keyer takes the newest, works
  // its keys out outside the lock and installs graph and keys together. Until then the answers
  // that depend on the keys wait for them or say they are pending, so none is of the older graph.
  std::shared_ptr<const Graph> handed;
  ProjectSettings handedProject;
  std::uint64_t handedCount = 0;
  std::uint64_t keyedCount = 0;
  // Graphs handed in that a newer one replaced before the keyer took them: freed on its thread.
  std::vector<std::shared_ptr<const Graph>> retired;
  // The last graph the keyer replaced that nothing read any more (see spareGraph).
  Graph spare;
  std::condition_variable keyCondition;
  mutable std::condition_variable keyedCondition;
  bool keysDue() const { return keyedCount != handedCount; }
  // Why the graph could not be keyed; empty when it was.
  std::string keyError;
  // Under the lock: waits until the graph last handed in is keyed; false when the renderer stops first.
  bool awaitKeys(std::unique_lock<std::mutex>& lock) const {
    keyedCondition.wait(lock, [this] { return !keysDue() || stop; });
    return !keysDue();
  }
  std::uint64_t graphGeneration = 0;
  std::uint64_t builtGeneration = 0;
  bool setupFailed = false;
  std::string setupError;

  std::int32_t focus = 0;
  std::int32_t frameCount = 1;
  std::int32_t direction = 1;
  std::vector<View> views;
  std::uint32_t selectedNode = 0;

  FrameCache cache;
  std::uint64_t autoBudget = 0;
  std::uint64_t manualBudget = 0;
  std::uint64_t renders = 0;
  // The most bytes a render and the pictures beside it (the cache's, those held outside it) took
  // together, over the renders so far: one budget holds both.
  std::uint64_t mostWithRender = 0;
  gpu::Device* device = nullptr;
  // The most host pixel memory one render held at once since the worker was last idle, the
  // pictures it held only to offer them to the cache left out (worker thread only): what the pixel
  // pool keeps between renders.
  std::size_t renderWorth = 0;
  // The renderWorth of the last busy spell (worker thread only): what a render takes stays known
  // after the pools gave its arrays back.
  std::size_t seenWorth = 0;
  // A render has finished: what renders take is known from here on, not planned.
  bool renderSeen = false;
  // The process's resident memory, when it is to be measured (set once the window opens): each
  // pass takes what it holds apart from the counted pictures off what the cache may keep.
  std::function<std::uint64_t()> residentReader;
  // What the process held apart from the counted pictures at the last reading (the cache's
  // footprint is the part of it the cache can give way to).
  std::uint64_t apartBytes = 0;

  std::map<std::int32_t, std::int32_t> ranks;
  std::vector<Source> pending;
  // Source frames handed in and not yet in the cache's form. The worker converts them before its
  // next job: the UI thread that fetched them goes on at once instead of waiting for the
  // conversion and for the fresh memory the cache's copy takes.
  std::vector<std::pair<Source, ImagePtr>> arrivals;
  // Arrivals the next job to render waits for, and that job's sources and window rank: its
  // frames are kept for it, within the budget, until it has read them.
  Sources asked;
  Sources nextSources;
  std::int32_t nextRank = kOutsideWindow;
  // Source frames handed in that the budget had no room for: the jobs that read them wait for room
  // (as unkept jobs do) instead of asking for them again and again.
  Sources unfit;
  std::map<JobKey, JobFailure> failures;
  std::map<JobKey, Sources> waiting;
  std::map<std::uint32_t, std::pair<std::int32_t, std::int32_t>> widened;
  std::set<JobKey> unkept;
  Sources unstorable;
  std::map<Source, Retry> missing;
  std::map<JobKey, Sources> provisional;
  std::uint64_t lateArrivals = 0;
  std::map<JobKey, std::int32_t> suspectCounts;
  std::map<JobKey, Clock::time_point> retryAt;
  std::set<JobKey> retryNow;
  std::map<std::size_t, Shown> shown;
  std::map<std::size_t, Latest> latest;
  std::uint64_t lastSlot = 0;
  // What a render found of each node it went through, filed under the node's key: a status tells
  // of what a node is, so a node alike in content (a duplicate) has it too, and an edit that makes
  // the node something else leaves it behind.
  struct KeyStatus {
    NodeStatus status;
    std::uint32_t node = 0;  // the node the render went through
    std::string plugin;      // its plug-in: a node of another plug-in never shares its status
    std::string named;       // how the message names that node
  };
  std::map<std::uint64_t, KeyStatus> keyStatuses;
  // `keyStatuses` given to the graph's nodes, each message naming its own node.
  std::map<std::uint32_t, NodeStatus> statuses;
  std::function<void()> onRendered;
  std::set<std::uint32_t> gpuNodes;

  bool rendering = false;
  bool jobAtFocus = false;
  std::int32_t jobSlot = -1;
  // The node the job under way renders (the graph's output for a View of it).
  std::uint32_t jobNode = 0;
  std::int32_t jobFrame = -1;
  JobKey jobKey{0, 0};
  bool givingWay = false;
  std::int32_t givingWayStops = 0;
  bool settingUpDevice = false;
  Clock::time_point jobStart{};
  Clock::time_point lastWake{};
  std::set<JobKey> pinned;

  // ---- keys (under the lock)
  std::uint32_t resolve(std::uint32_t node) const;
  bool hasNode(std::uint32_t node) const { return keyed.keys->count(node) != 0; }
  std::uint64_t keyOf(std::uint32_t node) const;
  std::uint64_t viewKey(std::size_t slot) const;
  // Whether pictures filed under `key` may still be asked for: a node's key or a View's.
  bool isLive(std::uint64_t key) const;
  static JobKey sourceKey(const Source& source) { return {Graph::inputHash(source.first), source.second}; }

  // ---- records (under the lock)
  void pruneDead();
  // Files what a render found of the nodes it went through (an `Ok` status clears the key's), then
  // gives the statuses to the nodes again when anything changed.
  void noteStatuses(std::vector<std::pair<std::uint64_t, KeyStatus>> found);
  void giveStatusesToNodes();
  // Outside the lock, by the worker after a render of `node` (0: the output) with the pass's keys:
  // each node the render went through, under its key, with its status.
  static std::vector<std::pair<std::uint64_t, KeyStatus>> renderedStatuses(
      const GraphRenderer& renderer, const std::map<std::uint32_t, std::uint64_t>& keys, std::uint32_t node);
  bool skipped(const JobKey& job) const;
  bool hasSourceLocked(const Source& source) const;
  bool arrivingLocked(const Source& source) const;
  // Files a source frame handed in, as the cache keeps it (null: the host does not have it, or
  // it could not be kept).
  void fileSource(const Source& source, bool delivered, gpu::DeviceImagePtr kept);
  std::int32_t rankOf(std::int32_t frame) const { return rankIn(ranks, frame); }
  // Bytes the editor holds beside the cache under the one budget: the pictures kept outside it, and
  // what the pools keep idle beyond the room the cache leaves the renders (the next render takes
  // its arrays from there).
  std::uint64_t heldOutside() const;
  std::uint64_t idlePooled() const;
  // All the editor holds beside the cache under the budget: the pictures kept outside it, every
  // idle array of the pools, while a render runs at least the room left to it, and the process's
  // memory apart from pictures as last measured.
  std::uint64_t wholeOutside() const;
  // Under the lock, between renders: the process's memory apart from the pictures counted, from
  // `resident` bytes, into apartBytes. Only where the budget is of this process's memory (the CPU
  // device's); 0 elsewhere and without a reading.
  void noteFootprint(std::uint64_t resident);
  // Under the lock: whether every picture lies in this process's memory (the CPU device's), so
  // that its resident memory is what the budget is of.
  bool picturesInProcess() const { return device && device->backend() == 0; }
  bool evictFor(std::uint64_t bytes, std::int32_t rank) {
    cache.heldElsewhere = heldOutside();
    return cache.evictFor(bytes, rank, ranks, focus, pinned);
  }
  void forgetFailures();
  void forgetUnavailable();
  void forgetCachedPictures();
  // The renders waiting for frames may read others now: frames asked for them no longer stay for them.
  void endWaits() {
    cache.endWaits();
    asked.clear();
    nextSources.clear();
    nextRank = kOutsideWindow;
    unfit.clear();
  }
  // The next job to render is now the one reading `sources`, at `rank`: only its frames stay for it.
  void awaitNext(Sources sources, std::int32_t rank);
  bool focusOutstanding() const;
  // Under the lock, while a job renders: whether a View still waits for its picture, its node being
  // one a rendered View's node is made from (or that node itself) in the graph installed now.
  bool jobStillWanted() const;
  // Under the lock: gives the job under way up when no View waits for it any more, so that the
  // worker turns to what the viewers show now instead of finishing a picture nobody looks at.
  void giveUpUnwantedJob();
  // Whether a View's picture at the focus is still to be made or shown: the viewer waits for it.
  bool focusPictureDue() const;
  void settleProvisional(const Source& source, bool arrived);
  // Sets `wake`, releases the lock, then wakes the worker.
  void wakeWorker(std::unique_lock<std::mutex>& lock);

  // ---- the keyer: keys each graph handed in, then installs it (BackgroundRenderer.cpp)
  void keyGraphs();
  // Under the lock: makes `next` and its keys the graph's, and drops what they leave dead.
  void install(std::shared_ptr<const Graph>& next, const ProjectSettings& nextProject, Keyed& nextKeys);

  // ---- the worker (BackgroundWorker.cpp)
  void run();
  bool step();
  bool runJob(JobKey& job, bool& chosen);
  // Converts the source frames handed in since the last look into the cache's form.
  void takeArrivals();
  // False when the stop came while the GPU device was being made: the making is given up.
  bool checkDevice();
  bool stopping() const {
    std::lock_guard<std::mutex> lock(mutex);
    return stop;
  }
  void giveWay();
  // Lets the pixel pool keep one render's worth after a render (`letGo` bytes of the pictures it
  // held were let go of since); gives everything idle back when there is nothing left to render.
  void keepRenderWorth(std::size_t peakBytes, std::size_t letGo);
  // Outside the lock; the process's memory is read again after.
  void releaseIdleMemory();
};

}  // namespace nuvrel
