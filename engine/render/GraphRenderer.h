#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/image/Perspective.h"
#include "engine/model/Graph.h"
#include "engine/model/GraphWalk.h"
#include "engine/model/ImageBuffer.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/PluginCatalog.h"
#include "engine/render/NodeStatus.h"
#include "engine/render/PictureLifetimes.h"

namespace nuvrel {

// Renders a graph node by node through one live OpenFX instance per effect node, and keeps those
// instances in step with the graph as it changes. Used by one thread at a time, its owner's; only
// while `render` runs do the plug-ins' own worker threads call in, through the input fetches.
class GraphRenderer {
 public:
  // Pictures known from earlier renders, consulted before a node renders and offered every fresh
  // picture when a render ends. Not owned; the owner sets it for the duration of a render.
  class Cache {
   public:
    virtual ~Cache() = default;
    virtual ImagePtr find(std::uint32_t node, double time) = 0;
    virtual void store(std::uint32_t node, double time, ImagePtr picture) = 0;
    // Whether `store` would keep the node's pictures: the render holds only those for it until
    // it ends, and lets the others go as soon as nothing more reads them.
    virtual bool wants(std::uint32_t /*node*/) const { return true; }
  };

  // What the renderer keeps per effect node. Destroying it ends the mask instance before the
  // node's own instance (members die in reverse order).
  struct Runtime {
    PluginRef ref;
    std::string context;
    std::unique_ptr<EffectInstance> instance;
    std::unique_ptr<EffectInstance> maskInstance;
    HostedPlugin* plugin = nullptr;
    NodeStatus status;
    // Per input clip, the time offsets the plug-in read without declaring them.
    std::map<std::string, std::set<double>> undeclaredReads;
    // The plug-in is resolved and loaded but the node's instance is not made yet: nothing has
    // rendered the node or walked its reach since it came into the graph.
    bool deferred = false;
    // The instance has "qmData_" parameters: data feeds are this node's to take.
    bool readsData = false;
    // The print of the node's stored values as setGraph last gave them, while it knows it.
    std::uint64_t storedPrint = 0;
    bool storedPrintKnown = false;
    // The setGraph call that last met the node.
    std::uint64_t metBy = 0;
    // Why the renders leave the node's plug-in out (see holdBackCrashed), or why the catalog did not
    // load it (a crash while it was set up: every renderer's node passes its input on); empty while
    // it runs.
    std::string heldBack;
    // Why the plug-in search left out the bundle that holds the node's plug-in, whose state is
    // then NotInstalled; empty otherwise. Which bundle, and whether for distrust of what it would
    // load or for a crash, hang or exit of its code (which a clear of its record lets it past).
    std::string leftOut;
    std::filesystem::path leftOutBundle;
    bool leftOutCrashed = false;
    // Prints of the instance's values and of the node's stored ones at a moment they agreed: while
    // both prints stay the same, doing that step again would change nothing, and is not done. At
    // the node limit this is what keeps an edit from costing every instance's values.
    struct Agreement {
      std::uint64_t instance = 0;
      std::uint64_t node = 0;
      bool known = false;
      bool withReset = false;  // the values not stored were set back to their defaults then
      bool holds(std::uint64_t instancePrint, std::uint64_t nodePrint) const {
        return known && instance == instancePrint && node == nodePrint;
      }
    };
    // After the node's values went into the instance; after the instance's (and its mask's)
    // values were captured into the node. Kept by the const capture too.
    mutable Agreement applied;
    mutable Agreement captured;
  };

  // Supplies the pictures of the graph's input nodes, by input name and time; may answer null.
  using FetchFunction = std::function<ImagePtr(const std::string& input, double time)>;

  explicit GraphRenderer(PluginCatalog& catalog);
  ~GraphRenderer();
  GraphRenderer(const GraphRenderer&) = delete;
  GraphRenderer& operator=(const GraphRenderer&) = delete;

  // ---- keeping the instances in step
  void setProject(const ProjectSettings& settings);
  void setGraph(const Graph& graph);
  void setRenderControl(RenderControl* control);
  void setComputeAllowed(bool allowed);
  // Values applied to one node for the length of each of its renders; an empty map ends them.
  void setOverrides(std::uint32_t node, std::map<std::string, ParamValue> overrides);

  // ---- what the renderer knows of a node
  NodeStatus status(std::uint32_t node) const;
  // The nodes whose state is not Ok, by ascending id.
  std::vector<std::pair<std::uint32_t, NodeStatus>> problems() const;
  // Whether setGraph would leave the node's instance as it is: it holds the node's stored values
  // as they were last applied, and nothing changed either side since. False without an instance.
  bool holdsStoredValues(const Node& node) const;
  // The node's instance as it stands: null while the node has none, also while it is deferred.
  EffectInstance* instance(std::uint32_t node) const;
  EffectInstance* maskInstance(std::uint32_t node) const;
  // Live instances, the nodes' own and their masks'.
  std::size_t instanceCount() const;
  // The node's instance, made now when the node was deferred (to name its inputs, say).
  EffectInstance* makeInstance(std::uint32_t node);
  HostedPlugin* hostedPlugin(std::uint32_t node) const;
  const Runtime* runtime(std::uint32_t node) const;
  // A transparent black picture of the project's size.
  ImagePtr blank() const;
  // Whether `picture` is one of the last render's blanks: what stood in where a node had nothing
  // to show, passed on as it was. A render whose result is one left its frame black.
  bool madeBlank(const ImageBuffer& picture) const;
  bool lastRenderOnGpu(std::uint32_t node) const;
  // The node, or anything upstream of it, gave a suspect picture in the last render; false for 0.
  bool lastRenderSuspect(std::uint32_t node) const;

  const Graph& graph() const { return graph_; }
  const ProjectSettings& project() const { return project_; }

  // ---- rendering (node 0: the graph's output node)
  // Null on failure, with the reason in `error`; a failing node does not fail the render but
  // passes its main input on and shows in `renderFailures`.
  ImagePtr render(double time, const FetchFunction& fetch, std::string* error = nullptr,
                  std::uint32_t node = 0);
  // The same, each input node answered from the map by its name whatever the time.
  ImagePtr render(double time, const std::map<std::string, ImagePtr>& inputs, std::string* error = nullptr,
                  std::uint32_t node = 0);

  // ---- the source frames a render reads, as offsets (earliest <= 0 <= latest) from `time`
  std::pair<double, double> inputReach(double time, std::uint32_t node = 0);
  // The pictures a render of `node` at `time` holds, as the same walk finds them (see
  // PictureLifetimes): what it holds at once grows with the graph's width, not its length.
  using PictureCount = nuvrel::PictureCount;
  // With `offered`, the pictures of the nodes it names are held to the end, as a render holds those
  // it offers to its cache.
  PictureCount picturesNeeded(double time, std::uint32_t node = 0,
                              const std::function<bool(std::uint32_t node)>& offered = {});
  // The whole frames of a declared range (lo, hi), at most the first 64; {lo} when there are none.
  static std::vector<double> framesIn(double lo, double hi);

  // ---- parameter values flowing between the graph and the instances
  // Merges every instance's current values into the matching nodes of `graph`.
  void captureParams(Graph& graph) const;
  // The data text a node publishes in its "qmDataOut" parameter.
  std::string dataOutput(std::uint32_t node) const;
  // Copies the data of the nodes feeding `node`'s "data:" clips into its "qmData_" parameters.
  void feedData(std::uint32_t node, Runtime& runtime);
  void feedDataInputs();

  // ---- where the project frame's corners lie
  // The node feeding `node`'s "Source" clip, else its first picture input; 0 when it has none.
  static std::uint32_t mainPictureInput(const Graph& graph, std::uint32_t node);
  PictureQuad pictureQuad(std::uint32_t node, double time);
  PictureQuad inputQuad(std::uint32_t node, double time);

  // ---- plain settings the owners set between calls
  // A node the output's picture is not made of gets its instance only once a render or a reach
  // walk reaches it, so that nodes left aside in a graph cost no plug-in instance. For owners that
  // only render (the host render path, the background renderer); the editor lists every node's
  // inputs and edits any node, from its instance.
  bool deferOffPath = false;
  // A plug-in that crashed the host in an earlier session, by a certain record of the crash list
  // naming the version that would run, is left out of every render and reach walk: no action of it
  // runs there, its node says why and passes its main input on (as one not installed does), and it gets no
  // instance while the record stands (its making runs the plug-in, as do the owner's calls on an instance),
  // so that a plug-in that crashed while it was made or edited is not run either. The records are read again
  // at the start of each render and walk, so that one cleared lets the plug-in run from the next on. For the
  // editor, which must open on a graph whose plug-in would take it down before anyone could remove the node;
  // the host's own render runs such a plug-in and says so.
  bool holdBackCrashed = false;
  Cache* cache = nullptr;
  // The most bytes of pictures one render may hold at once; 0 for no bound. A render that would
  // need more ends at once, saying how far short the budget is, and one that turns out to hold
  // more stops there (pictures it holds only to offer them to the cache are given up first).
  std::uint64_t pictureBudget = 0;
  // Of pictureBudget, the bytes a render leaves beside the pictures it holds, also those it holds
  // to offer the cache (what its plug-ins keep while they render, the process's other memory):
  // pictures held only to offer them are given up once they would take any of it.
  std::uint64_t offerRoom = 0;
  // Where the budget is of this process's own memory: that whole budget (0 for none), how the
  // process's resident memory is read (bytes, 0 when it cannot tell) and the bytes the render's
  // next step takes beside what it holds (a plug-in's working copies and its result). While offers
  // are held, the process is measured before each further picture is held, and they are given up
  // once that and the next step would pass the whole budget: the pools' idle arrays, the heap's
  // spare and the window's own growth are in the measure, and in no count above.
  std::uint64_t wholeBudget = 0;
  std::function<std::uint64_t()> residentReader;
  std::uint64_t offerStep = 0;
  // The most bytes of pictures the last render held at once.
  std::uint64_t heldPeak = 0;
  // The most bytes of pictures the last render held only to offer them to the cache.
  std::uint64_t offeredPeak = 0;
  // The final picture may stay on the compute device only.
  bool keepOnDevice = false;
  bool notifyParamChanges = false;
  bool resetMissingParams = false;
  double changeTime = 0.0;
  // Node id -> failure message, for the nodes that failed in the last render.
  std::map<std::uint32_t, std::string> renderFailures;
  // Nodes whose picture in the last render was suspect (black while an input showed a picture).
  std::set<std::uint32_t> suspects;
  // Nodes of the last render whose plug-in read, from a thread of its own, a picture that was not
  // ready for it, also when the render was made again to prepare it: their pictures lack it, and
  // `renderFailures` says so.
  std::set<std::uint32_t> unpreparedReads;

 private:
  struct Call;
  struct Frame;

  // The serials of the blanks handed out since the render began; plug-ins' threads take them too.
  mutable std::mutex blanksMutex_;
  mutable std::unordered_set<std::uint64_t> blanks_;
  using Key = PictureLifetimes::Key;
  using Planned = PictureLifetimes::Planned;
  using Plan = PictureLifetimes::Plan;

  // Bounds that keep a misbehaving plug-in or a hostile graph from making one render grow without
  // limit: frames prepared per declared clip, distinct times one node is evaluated at (or needed
  // at) in one call, pictures one call renders or fetches beyond one a node, and how deeply render-thread
  // fetches of unprepared frames may nest. Real temporal graphs stay well inside them: a chain of
  // eight nodes each reading 32 frames either side needs its source at 513 times and about 2,300
  // pictures in all. A render that reaches the second or third bound stops with the reason.
  static constexpr std::size_t kMaxFramesPerClip = 256;
  static constexpr std::size_t kMaxTimesPerNode = 1024;
  static constexpr std::size_t kMaxFramesPerRender = 8192;
  static constexpr int kMaxNestedFetches = 32;

  // The frames declared for `clip`, whole and without repeats, at most kMaxFramesPerClip of them;
  // false when the answer has no entry for the clip.
  static bool declaredFrames(const FramesNeeded& needed, const std::string& clip, std::vector<double>& out);
  // What a render of `order` (an evaluation order, the node rendered last) at `time` evaluates, and
  // what each of those reads: with `inClip`, the source frames as the clip answers them, else the
  // times as the plug-ins ask for them (for the reach, which is taken to other frames).
  Plan planReads(double time, const std::vector<std::uint32_t>& order, bool inClip = true);
  // The pictures one (node, time) waits for before it renders, without repeats.
  std::vector<Key> framesRead(const Node& node, double time, bool inClip);
  // The times a rendering node reads its input `clip` at: what it declared, what it was seen
  // reading without declaring it, and its own time.
  static std::vector<double> readTimes(const Runtime& runtime, const std::string& clip, double time,
                                       const FramesNeeded& declared);
  // The time a read of `from` at `at` is answered for: a source node's reads outside the clip
  // read its first or last frame.
  double readTime(std::uint32_t from, double at) const;
  // What each node's frames answer with, for counting a plan's pictures.
  PictureLifetimes::AnswerOf answerOf() const;
  PictureLifetimes::WorkingOf workingOf() const;
  // Why a render of `plan` cannot keep within pictureBudget; empty when it can.
  std::string beyondPictureBudget(const Plan& plan, const Key& top);
  using InputMap = std::map<std::string, EffectInstance::InputFetch>;

  // Resolves and loads the node's plug-in into a fresh runtime; true when an instance can be made.
  bool resolveRuntime(const Node& node, Runtime& runtime);
  void createInstance(const Node& node, Runtime& runtime);
  void applyStoredValues(const Node& node, Runtime& runtime, bool reused);
  // What a new graph changes against graph_, by the new graph's node order: per node whether it
  // is stored as before, and the nodes whose inputs are fed otherwise.
  struct Changes {
    enum class Kept : std::uint8_t { Changed, Same, Moved };  // Moved: only its place differs
    std::vector<Kept> nodes;
    std::unordered_set<std::uint32_t> refed;
    bool sameEdges = false;
  };
  Changes changesFrom(const Graph& graph) const;
  // graph_ made a copy of `graph`, assigning only what `changes` says differs; the index is made
  // again only when node places or edges moved.
  void takeGraph(const Graph& graph, const Changes& changes);
  // A node's status from the graph alone: an edge into a clip its plug-in does not have.
  void noteWrongEdge(const Node& node, Runtime& runtime);
  // Makes the instances of the deferred nodes among `order`, as setGraph would have made them.
  // For a render or a walk (`walk`), first reads which of them are held back (holdBackCrashed),
  // and leaves those without an instance.
  void makeInstances(const std::vector<std::uint32_t>& order, bool walk = true);
  // Whether the node's plug-in runs in renders and walks: not bypassed, with an instance, not
  // held back.
  static bool runs(const Node& node, const Runtime* runtime);
  PictureQuad frame() const;
  // The picture inputs of a node: its "Source" feed first, then every other non-data feed in
  // edge order. Sources that are not in the graph are left out when `existing` is set.
  static std::vector<std::uint32_t> pictureInputs(const Graph& graph, const GraphIndex& index,
                                                  std::uint32_t node, bool existing);
  static const Edge* inputEdge(const Graph& graph, const GraphIndex& index, std::uint32_t node,
                               std::string_view clip);

  // Rendering (RenderFrame.cpp).
  ImagePtr evaluate(Call& call, std::uint32_t node, double time);
  bool stopIfCancelled(Call& call) const;
  void holdWithinBudget(Call& call);
  bool beginFrame(Call& call, std::vector<Frame>& stack, std::uint32_t node, double time);
  bool advance(Call& call, Frame& frame);
  bool passHeldBack(Call& call, Frame& frame, Runtime& runtime);
  void prepareInputs(Call& call, Frame& frame, Runtime& runtime);
  bool finishRender(Call& call, Frame& frame, Runtime& runtime);
  // The node's render failed with `error`: its status says so and its main input stands in.
  bool failNode(Call& call, Frame& frame, Runtime& runtime, const std::string& error);
  // Why an edge into the node cannot reach its plug-in: the first one naming a clip the plug-in
  // does not have, with the clips it has; empty when every edge fits.
  std::string unknownClipEdge(std::uint32_t node, const EffectInstance& instance) const;
  // The input clips the plug-in cannot do without that no edge feeds, in the plug-in's order.
  std::vector<std::string> unconnectedClips(std::uint32_t node, const EffectInstance& instance) const;
  bool passThrough(Call& call, Frame& frame);
  ImagePtr renderNode(const Node& node, Runtime& runtime, double time, const InputMap& inputs,
                      std::string& error);
  EffectInstance::InputFetch inputFetch(Call& call, std::uint32_t consumer, std::uint32_t source,
                                        const std::string& clip, double consumerTime);
  // One render of `order` at `time` into `result`; false (with the reason in `error`) when it was
  // refused, stopped or cancelled.
  bool renderCall(Call& call, double time, const std::vector<std::uint32_t>& order,
                  const FetchFunction& fetch, std::string* error, ImagePtr& result);
  // Records the call's undeclared reads in the runtimes; true when one of them is new there.
  bool foldMisses(Call& call);
  // The call's undeclared reads, as failures of the nodes that made them.
  void noteUnpreparedReads(Call& call);
  void offerToCache(Call& call, std::uint32_t top);

  // Masks (Masks.cpp): the node's hidden Roto instance kept in step with its "qmMask:" values,
  // and the node's picture mixed with `source` by that instance's matte. Null, with the reason
  // in `error`, when the matte cannot be made or mixed.
  void syncMask(const Node& node, Runtime& runtime);
  ImagePtr applyMask(Runtime& runtime, double time, const EffectInstance::InputFetch& source,
                     ImagePtr picture, std::string* error);

  PluginCatalog& catalog_;
  ProjectSettings project_;
  Graph graph_;
  // Lookups over graph_, rebuilt with it: walks over long chains stay linear.
  std::unique_ptr<GraphIndex> index_;
  std::map<std::uint32_t, Runtime> runtimes_;
  std::uint64_t setGraphCalls_ = 0;
  bool computeAllowed_ = true;
  RenderControl* renderControl_ = nullptr;
  std::uint32_t overrideNode_ = 0;
  std::map<std::string, ParamValue> overrides_;
};

}  // namespace nuvrel
