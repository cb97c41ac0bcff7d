#pragma once

// The render state of one graph on the host render path: the decoded graph, a renderer holding
// one live plug-in instance per node, and the control through which renders steer it. Sessions
// live in a process-wide cache keyed by the exact graph text, so that instances survive from one
// frame to the next; an edited graph takes over the session of the text it replaced (its
// lineage), so an edit costs a parameter update instead of new instances.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/avx/RenderCaches.h"
#include "engine/image/PixelFormats.h"
#include "engine/model/Graph.h"
#include "engine/render/GraphRenderer.h"

namespace nuvrel {

struct UnavailablePlugin {
  std::uint32_t node = 0;
  PluginRef plugin;  // empty when the node is not in the graph
  NodeState state = NodeState::Ok;
  std::string message;
};

class EffectSession {
 public:
  explicit EffectSession(PluginCatalog& catalog);
  EffectSession(const EffectSession&) = delete;
  EffectSession& operator=(const EffectSession&) = delete;

  // An empty text is the default filter graph. A text that does not decode is kept verbatim and
  // the default filter graph renders in its place (the source passes through). True when decoded.
  bool loadState(const std::string& text, std::string* error = nullptr);
  void setGraph(const Graph& newGraph);
  // Takes the graph of `text` keeping every instance whose plug-in did not change; the instances
  // hear of their changed parameters at `time`. False, changing nothing, when it does not decode.
  bool adoptState(const std::string& text, double time);
  std::string saveState() const;
  void setProject(const ProjectSettings& settings);
  // True when the graph's tracks moved to follow its source.
  bool alignToSource(const std::vector<Graph::SourcePosition>& positions);
  // Records a frame offset a render asked for beyond the declared reach (held to -32..32).
  void widenReach(double offset);
  std::vector<UnavailablePlugin> unavailablePlugins() const;
  // A render without the host, from and into plain pixel buffers. False, with the reason, also when
  // a plug-in read a picture the render could not give it: the picture would lack it.
  bool renderFrame(double time, const void* source, const PixelLayout& sourceLayout, void* target,
                   const PixelLayout& targetLayout, std::string* error = nullptr);

  Graph graph = Graph::makeFilterGraph();
  RenderControl control;
  GraphRenderer renderer;
  std::string undecoded;
  // Why `undecoded` did not read, for the log.
  std::string decodeError;
  double alignedAt = -1.0;
  Reach widenedReach{0.0, 0.0};
};

// Which graph text replaced which, as the editor reports it, so the next render of the new text
// can take over the old one's session.
class SessionLineage {
 public:
  static constexpr std::size_t kCapacity = 16;

  void note(const std::string& oldText, const std::string& newText);
  // The predecessor of `text`, consumed.
  bool take(const std::string& text, std::uint64_t* predecessor = nullptr);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::list<std::pair<std::uint64_t, std::uint64_t>> pairs_;  // (successor, predecessor), oldest first
};

SessionLineage& sessionLineage();

// What one host render may hold in pictures at once, the source frames it reads and what its
// nodes render: half the memory the process may use (the machine's, or the lower limit it runs
// under), at least 256 MiB, so that no graph takes the machine from the host; or what the host
// says it leaves them (hostRenderMemory). `setRenderBudget` puts another in its place; 0 the
// machine's again.
std::uint64_t renderBudget();
void setRenderBudget(std::uint64_t bytes);

// The editor's key for one editing session.
std::string editorSessionKey(const std::string& first, const std::string& second, double number, int integer,
                             bool flag);

}  // namespace nuvrel

namespace zelv {

// A session handed to one render. While it is held no other render gets the same session and
// the cache never evicts it. Take and drop it under the compute lock; it must go before the lock.
class SessionLease {
 public:
  SessionLease() = default;
  SessionLease(SessionLease&& other) noexcept
      : busy_(std::exchange(other.busy_, nullptr)), session_(other.session_) {}
  SessionLease& operator=(SessionLease&& other) noexcept;
  SessionLease(const SessionLease&) = delete;
  SessionLease& operator=(const SessionLease&) = delete;
  ~SessionLease() { release(); }

  nuvrel::EffectSession& operator*() const { return *session_; }
  nuvrel::EffectSession* operator->() const { return session_; }
  nuvrel::EffectSession* get() const { return session_; }
  void release();

  // The cache's side: marks the session busy through `busy` until the lease goes.
  SessionLease(bool* busy, nuvrel::EffectSession* session) : busy_(busy), session_(session) {}

 private:
  bool* busy_ = nullptr;
  nuvrel::EffectSession* session_ = nullptr;
};

inline constexpr std::size_t kSessionCacheSize = 8;

// The session of a graph text; the caller holds the compute lock. A text whose session is held by
// another render (a render re-entered on its own thread) gets a session of its own.
SessionLease sessionFor(const std::string& text);
// Sessions in the cache now.
std::size_t sessionCount();

// The editor wrote `newText` in place of `oldText`.
void noteSuccessor(const std::string& oldText, const std::string& newText);

}  // namespace zelv
