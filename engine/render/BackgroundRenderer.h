#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/model/Graph.h"
#include "engine/model/ImageBuffer.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/PluginCatalog.h"
#include "engine/render/NodeStatus.h"

namespace nuvrel {

// The editor's render thread: renders what the viewers show at the focus frame and around it on
// one worker of its own, keeps the pictures in a frame cache within a memory budget, and hands
// them out on request.
//
// Every public operation is for the editor's UI thread; each takes one lock briefly and never
// renders. The worker never calls the host: the UI thread fetches the source frames the worker
// lists (`wantedSources`) and hands them in (`addSource`). A graph handed in is keyed (its nodes'
// content hashed) on a thread of its own, which never waits for a render.
class BackgroundRenderer {
 public:
  // What one viewer shows. Its place in the vector given to setFocus is its slot.
  struct View {
    // 0, or a node that is not in the graph: the graph's output.
    std::uint32_t node = 0;
    // Values replacing the node's own for this View only (keyer previews).
    std::map<std::string, ParamValue> overrides;
    // The viewer shows a picture the worker does not make; nothing is rendered for it.
    bool skipRender = false;

    bool operator==(const View& other) const = default;
  };

  enum class ResultState : std::int32_t { Ready = 0, Pending = 1, Paused = 2, Failed = 3 };

  struct Stats {
    std::uint64_t usedBytes = 0;
    std::uint64_t budgetBytes = 0;
    // Source frames and entries without a picture included.
    std::int32_t entries = 0;
    std::string device;
    std::uint64_t renders = 0;
    // The most bytes of pictures a render held at once beside what the cache and the pictures
    // held outside it took meanwhile, over the renders so far.
    std::uint64_t mostWithRender = 0;
    // Everything the budget governs now: the cache, the pictures the editor keeps outside it
    // (host frames, viewers' pictures, plates), the arrays the pools keep idle, and while a render
    // runs the room the cache leaves it (its pictures and the arrays they are taken from).
    std::uint64_t wholeBytes = 0;
    // Of wholeBytes, what the process holds apart from every picture counted (its code, the UI,
    // the window's driver, the host's own frames), as last measured; 0 while it is not measured.
    std::uint64_t apartBytes = 0;
  };

  struct Activity {
    bool rendering = false;
    std::uint32_t node = 0;
    std::int32_t slot = -1;
    std::int32_t frame = -1;
    double progress = -1.0;
    double seconds = 0.0;
    bool atFocus = false;
    // How often this job has been stopped for a foreground render.
    std::int32_t stops = 0;
    // Waiting while the host renders a plug-in that is not thread-safe.
    bool givingWay = false;
    // Making the GPU device (compiling its kernels) before the first render.
    bool settingUpDevice = false;
  };

  // A source frame: input clip name and frame number.
  using Source = std::pair<std::string, std::int32_t>;
  // Reads a source frame from the host, on the thread that calls waitFor.
  using SourceFetch = std::function<ImagePtr(const std::string& clip, std::int32_t frame)>;

  struct State;

  // The catalog must outlive this object.
  explicit BackgroundRenderer(PluginCatalog& catalog);
  // Stops the worker and joins it. A render in hand is cancelled and the GPU device's making is
  // given up at its next step; a plug-in that goes on regardless is waited for, since its render
  // uses what goes away here. A window calls stop() first and keeps drawing until stopped().
  ~BackgroundRenderer();
  BackgroundRenderer(const BackgroundRenderer&) = delete;
  BackgroundRenderer& operator=(const BackgroundRenderer&) = delete;

  // Hands the graph over and returns: pass it by move to spare the copy. Until it is keyed, `result`
  // answers Pending and `pictureKey` 0, `picture` waits for its keys (at the node limit, a few
  // milliseconds) and `cachedFrames` still lists the frames of the graph it replaced: no picture
  // handed out is of that graph.
  void setGraph(Graph graph, const ProjectSettings& project);
  // A graph handed in earlier that nothing reads any more, for the next hand-over to be assigned
  // over: its lists and strings keep their room. Empty when there is none.
  Graph spareGraph();
  void setFocus(std::int32_t frame, std::vector<View> views, std::uint32_t selectedNode,
                std::int32_t frameCount, std::int32_t direction);

  // ---- source frames
  std::vector<Source> wantedSources(std::size_t max) const;
  // Counts missing source frames that arrived after all.
  std::uint64_t recoveredSources() const;
  bool hasSource(const std::string& name, std::int32_t frame) const;
  // A null picture: the host does not have that frame (it is asked for again a few times).
  void addSource(const std::string& name, std::int32_t frame, ImagePtr picture);

  // ---- pictures
  ImagePtr result(std::int32_t slot, std::int32_t frame);
  ImagePtr result(std::int32_t slot, std::int32_t frame, ResultState* state, std::string* error);
  // The last focus picture finished for the slot's View, shown while the focus is pending.
  ImagePtr latest(std::int32_t slot, std::int32_t* frame) const;
  // The cached picture of a node without overrides, with host pixels; null when there is none.
  ImagePtr picture(std::uint32_t node, std::int32_t frame, std::uint64_t* key) const;
  std::uint64_t pictureKey(std::uint32_t node) const;
  std::vector<std::int32_t> cachedFrames(std::int32_t slot) const;
  // Blocks for at most `seconds` until the picture is there, feeding sources through `fetch`.
  ImagePtr waitFor(std::int32_t slot, std::int32_t frame, const SourceFetch& fetch, double seconds);

  // ---- display
  std::map<std::uint32_t, NodeStatus> statuses() const;
  std::set<std::uint32_t> gpuNodes() const;
  Stats stats() const;
  Activity activity() const;

  // ---- control
  // Called on the worker's thread after each render it finished or gave up, outside its lock: for
  // a window that waits for events to look at the results. Empty: nothing is called.
  void setOnRendered(std::function<void()> onRendered);
  void pause();
  void resume();
  bool paused() const;
  void clear();
  // 0: the budget worked out from the device.
  void setMemoryBudget(std::size_t bytes);
  // The budget its renders share: as set, else as worked out from the device; before the device
  // is known, as the CPU device's would be.
  std::uint64_t memoryBudget() const;
  // From now on every pass reads the process's resident memory through `resident` (bytes; 0 when
  // it cannot tell) and takes what it holds apart from the pictures counted off what the cache may
  // keep, and the whole shows it: for a window whose process the budget is of. Empty: no longer.
  void measureProcessMemory(std::function<std::uint64_t()> resident);
  // Asks the worker to stop and returns at once: nothing is rendered after it.
  void stop();
  // Whether the worker has ended (after stop()): the destructor then has nothing to wait for.
  bool stopped() const;

 private:
  std::shared_ptr<State> state_;
  std::thread worker_;
  std::thread keyer_;
};

}  // namespace nuvrel
