#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/editor/core/History.h"
#include "engine/model/Graph.h"
#include "engine/model/ImageBuffer.h"

namespace nuvrel::editor {

// A live save on its way into the effect: the graph as it stood at the moment of the save, and the
// text made of it away from the main thread, or why that text could not be made.
struct LiveSave {
  Graph graph;
  std::string text;
  std::exception_ptr failure;
};

// Everything the editor learns from the effect it edits, and its one way back into it.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Frames of the effect's clip as reported at open.
  virtual int frameCount() const = 0;
  // The main input's picture at a clip frame; null when it can't be had now (ask again later).
  virtual ImagePtr frame(int frame) = 0;
  virtual ImagePtr inputFrame(const std::string& input, int frame) = 0;
  // Frames per second, always in (1, 241).
  virtual double frameRate() const = 0;
  // Width and height; both 0 when unknown.
  virtual std::pair<int, int> frameSize() const = 0;
  // Width to height of the displayed frame; 0 when unknown.
  virtual double displayAspect() const = 0;
  virtual std::string info() const = 0;
  virtual std::vector<std::string> fetchModes() const = 0;
  // -1 for automatic.
  virtual int fetchMode() const = 0;
  virtual void setFetchMode(int mode) = 0;
  // Raised whenever pictures already handed out must be thrown away.
  virtual int frameGeneration() const = 0;
  virtual std::string frameWarning() const = 0;
  virtual std::string projectName() const = 0;
  virtual std::string clipLutName() const = 0;
  virtual std::string sessionKey() const = 0;
  // The text a live save of `graph` writes into the effect. Made on a thread of its own while the
  // main thread goes on editing, so it reads nothing but its argument and what never changes; it
  // throws when the text can't be made.
  virtual std::string liveText(const Graph& graph) const {
    (void)graph;
    return {};
  }
  // Stores a live save whose text liveText made; called on the main thread only, as it calls the
  // host. Never fails towards the caller.
  virtual void storeLiveSave(LiveSave save) = 0;
  // Live save of a graph into the effect, both halves on the calling thread; never fails towards
  // the caller.
  void storeGraph(const Graph& graph) { storeLiveSave(makeLiveSave(graph)); }
  LiveSave makeLiveSave(Graph graph) const {
    LiveSave save{std::move(graph), {}, {}};
    try {
      save.text = liveText(save.graph);
    } catch (...) {
      save.failure = std::current_exception();
    }
    return save;
  }
  // False while a fetch would have its caller wait for fresh memory that the source is still
  // making ahead (the first moments after it opens at large frame sizes): ask again on a later
  // frame.
  virtual bool readyToFetch() const { return true; }
};

// One live save's text made at a time, on a thread of its own that touches nothing but the history
// state it was given (never changed once made), its own graph made of it and the source's liveText.
// Destroying it waits for a running one.
class LiveSaver {
 public:
  LiveSaver() = default;
  ~LiveSaver() { wait(); }
  LiveSaver(const LiveSaver&) = delete;
  LiveSaver& operator=(const LiveSaver&) = delete;

  // A save is being made or waits to be taken.
  bool busy() const { return thread_.joinable(); }
  // Starts making the graph of `state` and its text, then calls `done` on that thread once the save
  // can be taken (to wake the main thread); false (and nothing started) while the previous one runs
  // or waits to be taken.
  bool start(const FrameSource& source, HistoryGraphPtr state, std::function<void()> done) {
    if (thread_.joinable() || !state) return false;
    thread_ = std::thread([this, &source, state = std::move(state), done = std::move(done)]() mutable {
      LiveSave save = source.makeLiveSave(state->graph());
      state.reset();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = std::move(save);
      }
      if (done) done();
    });
    return true;
  }
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  // The finished save, once; nothing while it runs or when none was started since the last answer.
  std::optional<LiveSave> take() {
    std::optional<LiveSave> save;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      save.swap(finished_);
    }
    if (save) wait();
    return save;
  }

 private:
  std::mutex mutex_;
  std::optional<LiveSave> finished_;
  std::thread thread_;
};

}  // namespace nuvrel::editor
