/*
 * Turns graph texts into live render sessions and lends each to one render at a time. A request
 * looks for an idle session of the same text, then for the idle session of the text it replaced,
 * and last builds a new one, evicting old idle ones first. Within a session, changes are made on
 * the graph and handed to the renderer with setGraph, after captureParams where the renderer's
 * current values must survive. The cache relies on the caller's compute lock; the lineage has its
 * own mutex and the budget override is an atomic.
 */
#include "engine/avx/EffectSession.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>

#include "engine/avx/AvxLog.h"
#include "engine/avx/ComputeLock.h"
#include "engine/avx/ParallelRows.h"
#include "engine/avx/StableHash.h"
#include "engine/gpu/DeviceChoice.h"
#include "engine/model/MemoryLedger.h"
#include "engine/model/Retiming.h"
#include "engine/model/StateBlob.h"
#include "engine/render/FrameCache.h"

namespace nuvrel {

namespace {

constexpr std::size_t kBlobLimit = 32768;
constexpr double kWidestReach = 32.0;

// adoptPredecessor hashes the cached texts with this same basis; if the two differed, no
// predecessor would match.
std::uint64_t textHash(const std::string& text) { return stableHash(text, kFnvOffsetBasis); }

}  // namespace

EffectSession::EffectSession(PluginCatalog& catalog) : renderer(catalog) {
  // Only the output's picture is rendered here: a node off its path costs no instance.
  renderer.deferOffPath = true;
  // control is declared before renderer, so this pointer stays valid until the renderer is gone.
  renderer.setRenderControl(&control);
  renderer.setGraph(graph);
}

bool EffectSession::loadState(const std::string& text, std::string* error) {
  undecoded.clear();
  decodeError.clear();
  bool decoded = true;
  if (text.empty()) {
    graph = Graph::makeFilterGraph();
  } else if (std::optional<Graph> read = decodeStateBlob(text, &decodeError)) {
    graph = std::move(*read);
  } else {
    decoded = false;
    undecoded = text;
    graph = Graph::makeFilterGraph();
    if (error) *error = decodeError;
  }
  renderer.setGraph(graph);
  return decoded;
}

void EffectSession::setGraph(const Graph& newGraph) {
  undecoded.clear();
  decodeError.clear();
  graph = newGraph;
  renderer.setGraph(graph);
}

bool EffectSession::adoptState(const std::string& text, double time) {
  if (text.empty()) return false;
  std::optional<Graph> read = decodeStateBlob(text);
  if (!read) return false;
  undecoded.clear();
  decodeError.clear();
  const GraphSettings before = graph.settings;
  graph = std::move(*read);
  // Clears the two flags on scope exit, also when setGraph throws, so that later setGraph calls do
  // not run in adopting mode.
  struct AdoptingMode {
    GraphRenderer& r;
    AdoptingMode(GraphRenderer& renderer, double time) : r(renderer) {
      r.notifyParamChanges = true;
      r.resetMissingParams = true;
      r.changeTime = time;
    }
    ~AdoptingMode() {
      r.notifyParamChanges = false;
      r.resetMissingParams = false;
    }
  } adopting(renderer, time);
  renderer.setGraph(graph);
  const GraphSettings& after = graph.settings;
  // A render aligns when alignedAt differs from the effect's length, which is never negative, so
  // -1 forces a new alignment. With an unchanged anchor the earlier alignment still counts.
  if (after.anchored != before.anchored || after.anchor.source != before.anchor.source ||
      after.anchor.frame != before.anchor.frame)
    alignedAt = -1.0;
  // The widening came from reads of the old graph; the new one starts again from its declared
  // reach.
  widenedReach = {0.0, 0.0};
  return true;
}

std::string EffectSession::saveState() const {
  if (!undecoded.empty()) return undecoded;
  // Works on a copy, so that saving leaves the session's own graph as it was.
  Graph captured = graph;
  renderer.captureParams(captured);
  return encodeStateBlob(captured, kBlobLimit);
}

void EffectSession::setProject(const ProjectSettings& settings) {
  renderer.setProject(settings);
  if (!undecoded.empty() || settings.duration < 1.0 || settings.duration == graph.settings.keyLength) return;
  // Without this, setGraph below would hand the renderer older parameter values than those it
  // holds now.
  renderer.captureParams(graph);
  if (retimeKeys(graph, settings.duration)) renderer.setGraph(graph);
}

bool EffectSession::alignToSource(const std::vector<Graph::SourcePosition>& positions) {
  if (!undecoded.empty() || positions.empty()) return false;
  const GraphSettings& s = graph.settings;
  // One position equal to the anchor is enough to leave the tracks alone, even if others in the
  // list differ.
  if (s.anchored)
    for (const Graph::SourcePosition& p : positions)
      if (p.source == s.anchor.source && p.frame == s.anchor.frame) return false;
  renderer.captureParams(graph);
  // The qualifier is needed: inside the class the plain name finds this method, not the free
  // function.
  if (!nuvrel::alignToSource(graph, positions)) return false;
  renderer.setGraph(graph);
  return true;
}

void EffectSession::widenReach(double offset) {
  // A NaN offset says nothing about the reach.
  if (!(offset == offset)) return;
  offset = std::clamp(offset, -kWidestReach, kWidestReach);
  // The range only grows and always contains 0: from {0, 0}, offsets -3 and then 50 give {-3, 0}
  // and {-3, 32}.
  widenedReach = {std::min(widenedReach.first, offset), std::max(widenedReach.second, offset)};
}

std::vector<UnavailablePlugin> EffectSession::unavailablePlugins() const {
  std::vector<UnavailablePlugin> found;
  for (const auto& [node, status] : renderer.problems()) {
    if (!isUnavailable(status.state)) continue;
    UnavailablePlugin item;
    item.node = node;
    if (const Node* n = graph.findNode(node)) item.plugin = n->plugin;
    item.state = status.state;
    item.message = status.message;
    found.push_back(std::move(item));
  }
  return found;
}

bool EffectSession::renderFrame(double time, const void* source, const PixelLayout& sourceLayout,
                                void* target, const PixelLayout& targetLayout, std::string* error) {
  auto picture = std::make_shared<ImageBuffer>();
  importPixels(source, sourceLayout, *picture, rowParallel());
  // The graph renders at the source's size; the other project settings stay as they were.
  if (sourceLayout.width != renderer.project().width || sourceLayout.height != renderer.project().height) {
    ProjectSettings resized = renderer.project();
    resized.width = sourceLayout.width;
    resized.height = sourceLayout.height;
    renderer.setProject(resized);
  }
  const ImagePtr result = renderer.render(time, std::map<std::string, ImagePtr>{{"Source", picture}}, error);
  if (!result) return false;
  // A picture that lacks what a plug-in read is not the frame asked for.
  if (!renderer.unpreparedReads.empty()) {
    // Several reads may have failed; the first one's reason stands for them all.
    if (error) *error = renderer.renderFailures[*renderer.unpreparedReads.begin()];
    return false;
  }
  exportPixels(*result, target, targetLayout, rowParallel());
  return true;
}

// ---- lineage

void SessionLineage::note(const std::string& oldText, const std::string& newText) {
  // A text must not become its own predecessor.
  if (oldText == newText) return;
  const std::uint64_t successor = textHash(newText);
  const std::uint64_t predecessor = textHash(oldText);
  std::lock_guard<std::mutex> lock(mutex_);
  // A successor keeps one pair, the latest reported, and that pair moves to the newest end.
  pairs_.remove_if([successor](const auto& pair) { return pair.first == successor; });
  // Dropping the oldest at 16 pairs keeps the list at 16 after the insertion below.
  if (pairs_.size() > kCapacity - 1) pairs_.pop_front();
  pairs_.emplace_back(successor, predecessor);
}

bool SessionLineage::take(const std::string& text, std::uint64_t* predecessor) {
  const std::uint64_t successor = textHash(text);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = pairs_.begin(); it != pairs_.end(); ++it) {
    if (it->first != successor) continue;
    if (predecessor) *predecessor = it->second;
    // A pair serves one takeover; a second call for the same text finds nothing unless it is noted
    // again.
    pairs_.erase(it);
    return true;
  }
  return false;
}

std::size_t SessionLineage::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pairs_.size();
}

SessionLineage& sessionLineage() {
  static SessionLineage lineage;
  return lineage;
}

namespace {

std::atomic<std::uint64_t>& budgetInPlace() {
  static std::atomic<std::uint64_t> bytes{0};
  return bytes;
}

}  // namespace

std::uint64_t renderBudget() {
  // The first source that applies wins: the override, a bounded ledger, the host's figure, then
  // the machine's. Only the last is computed once and kept; the others are asked on each call.
  if (const std::uint64_t set = budgetInPlace().load(); set != 0) return set;
  // Under a bound ledger the renders' pictures may hold what they hold already and what is left:
  // the host's own frames and buffers are counted in the same ledger.
  if (const MemoryLedger& ledger = MemoryLedger::process(); ledger.bounded())
    return std::max<std::uint64_t>(ledger.leftHere(), 1);
  if (const std::uint64_t host = hostRenderMemory(); host != 0) return host;
  static const std::uint64_t machine = std::max(gpu::cpu()->totalMemory() / 2, kMinimumBudget);
  return machine;
}

void setRenderBudget(std::uint64_t bytes) { budgetInPlace() = bytes; }

std::string editorSessionKey(const std::string& first, const std::string& second, double number, int integer,
                             bool flag) {
  char suffix[96];
  // Numbers that agree to three decimals share a key: 24.0001 and 24.0004 both give "|24.000|".
  // The bars keep neighbouring fields from running together.
  std::snprintf(suffix, sizeof suffix, "|%.3f|%d|%d", number, integer, flag ? 1 : 0);
  return hex64(stableHash(first + "|" + second + suffix, kFnvOffsetBasis));
}

}  // namespace nuvrel

namespace zelv {

namespace {

struct CacheEntry {
  std::string text;
  std::unique_ptr<nuvrel::EffectSession> session;
  std::uint64_t lastUse = 0;
  // Leases point at this flag, so an entry must keep its address while held; the list does not
  // move its elements when others come or go.
  bool busy = false;
};

struct SessionCache {
  std::list<CacheEntry> entries;
  std::uint64_t clock = 0;
};

// Guarded by the compute lock, as every session in it. Never destroyed: at exit the plug-ins'
// instances could only be ended after the threads' crash trails and the plug-ins they belong to
// are gone.
SessionCache& cache() {
  static SessionCache* made = new SessionCache;
  return *made;
}

SessionLease lease(CacheEntry& entry) {
  SessionCache& c = cache();
  // Each lease gets a new, higher stamp, so leased entries never tie when eviction looks for the
  // oldest.
  entry.lastUse = ++c.clock;
  entry.busy = true;
  return SessionLease(&entry.busy, entry.session.get());
}

void logAdoption() {
  static std::atomic<int> logged{0};
  if (logged.fetch_add(1) < 20)
    logAvx(
        "render: the graph the Zelvo window wrote takes over the session of the one it replaced (plug-in "
        "instances kept, settings updated)");
}

// The idle session of the text's predecessor takes over the text; null when there is none or it
// would not take it.
CacheEntry* adoptPredecessor(const std::string& text) {
  std::uint64_t predecessor = 0;
  // The pair is used up here even if no idle session matches below; the text then gets a new
  // session.
  if (!nuvrel::sessionLineage().take(text, &predecessor)) return nullptr;
  SessionCache& c = cache();
  for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
    if (it->busy || nuvrel::stableHash(it->text, nuvrel::kFnvOffsetBasis) != predecessor) continue;
    try {
      if (!it->session->adoptState(text, 0.0)) return nullptr;
    } catch (...) {
      // A throw can leave the session half changed, so it is dropped instead of staying cached
      // under its old text.
      c.entries.erase(it);
      return nullptr;
    }
    // The key changes only after the takeover succeeded; on a refusal the entry still serves its
    // old text.
    it->text = text;
    logAdoption();
    return &*it;
  }
  return nullptr;
}

// Makes room for one more entry: the least recently used idle session goes.
void evictForOneMore() {
  SessionCache& c = cache();
  // A loop, because the cache may have outgrown its size while sessions were busy: from 10 entries
  // with enough idle ones, three go, leaving 7 and room for one.
  while (c.entries.size() >= kSessionCacheSize) {
    auto oldest = c.entries.end();
    for (auto it = c.entries.begin(); it != c.entries.end(); ++it)
      if (!it->busy && (oldest == c.entries.end() || it->lastUse < oldest->lastUse)) oldest = it;
    if (oldest == c.entries.end()) return;  // every session is rendering: the cache grows for now
    c.entries.erase(oldest);
  }
}

}  // namespace

SessionLease& SessionLease::operator=(SessionLease&& other) noexcept {
  if (this != &other) {
    release();
    busy_ = std::exchange(other.busy_, nullptr);
    // other.session_ keeps its value; the null busy_ is what marks a lease as given up.
    session_ = other.session_;
  }
  return *this;
}

void SessionLease::release() {
  // Nulling the pointer makes a second release, such as the destructor's, do nothing; it must not
  // clear a flag that a later lease has set.
  if (busy_) *std::exchange(busy_, nullptr) = false;
}

SessionLease sessionFor(const std::string& text) {
  SessionCache& c = cache();
  for (CacheEntry& entry : c.entries)
    if (!entry.busy && entry.text == text) return lease(entry);
  if (CacheEntry* adopted = adoptPredecessor(text)) return lease(*adopted);
  // Evicting before building lets the old session's instances go before new ones are made.
  evictForOneMore();
  auto session = std::make_unique<nuvrel::EffectSession>(nuvrel::PluginCatalog::shared());
  // The result is ignored on purpose: a text that does not decode is cached too, with the default
  // graph, and is not decoded again while its entry lasts.
  session->loadState(text);
  c.entries.push_back(CacheEntry{text, std::move(session), 0, false});
  return lease(c.entries.back());
}

std::size_t sessionCount() { return cache().entries.size(); }

void noteSuccessor(const std::string& oldText, const std::string& newText) {
  // Touches the lineage alone and not the cache, so it needs no compute lock.
  nuvrel::sessionLineage().note(oldText, newText);
}

}  // namespace zelv
