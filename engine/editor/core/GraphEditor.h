#pragma once

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/editor/core/CrashClear.h"
#include "engine/editor/core/EditorWindow.h"
#include "engine/editor/core/FrameSource.h"
#include "engine/editor/core/History.h"
#include "engine/editor/core/PrefsFiles.h"
#include "engine/editor/core/RecoveryFiles.h"
#include "engine/editor/core/UiPositions.h"
#include "engine/editor/graph/AddNodeState.h"
#include "engine/editor/graph/GraphViewState.h"
#include "engine/editor/graph/TakenSpots.h"
#include "engine/editor/inspector/CurvesState.h"
#include "engine/editor/inspector/InspectorState.h"
#include "engine/editor/keys/KeyWriting.h"
#include "engine/editor/kit/SupportPopup.h"
#include "engine/editor/overlays/OverlayState.h"
#include "engine/editor/roto/RotoState.h"
#include "engine/editor/tracking/TrackingState.h"
#include "engine/editor/viewer/DisplayConversion.h"
#include "engine/editor/viewer/ScopesState.h"
#include "engine/editor/viewer/ViewerSlot.h"
#include "engine/model/Graph.h"
#include "engine/model/NodeClipboard.h"
#include "engine/model/RotoClipboard.h"
#include "engine/ofxhost/PluginCatalog.h"
#include "engine/render/BackgroundRenderer.h"
#include "engine/render/GraphRenderer.h"
#include "engine/updates/EngineStore.h"
#include "engine/updates/FeedbackForm.h"
#include "engine/updates/UpdateJobs.h"

namespace nuvrel::editor {

// The node editor layer's context: one per editor window, made by the first frame.
namespace nodes {
struct Context;
}

// The editor of one dialog call: the graph being edited, its own renderers and every panel's state.
// Built over the effect's graph and frame source, drawn once per UI frame until it closes; the
// caller then reads how it ended, saves and destroys it.
//
// One class whose methods live with their panels: each family below has its section here and its
// own source files in its folder (core/, graph/, viewer/, inspector/, overlays/, keys/, tracking/,
// roto/, updates/). Panels change the graph only through the core's operations.
class GraphEditor {
 public:
  using Closed = editor::Closed;

  struct PluginEntry {
    const PluginInfo* info = nullptr;
    std::string label;     // the plug-in's label, or its identifier when it did not load
    std::string grouping;  // empty when it did not load
    std::string search;    // lower case of label, grouping and identifier
    std::string since;     // the built-in's "QuenmarkSince"
    std::string heldBack;  // why the catalog doesn't load it (its crash record); empty when it loaded
  };

  // =============================================================================================
  // Core: construction, plug-in list, renderer synchronisation, per-frame layout
  // (core/GraphEditor.cpp)
  // =============================================================================================

  GraphEditor(PluginCatalog& catalog, Graph graph, FrameSource& source, int startFrame);
  ~GraphEditor();
  GraphEditor(const GraphEditor&) = delete;
  GraphEditor& operator=(const GraphEditor&) = delete;

  // One UI frame; true once the editor has closed.
  bool draw(TextureHost& host);
  // Once, after the window's loop.
  void releaseUiResources(TextureHost& host);
  // Ends the editor without accepting; only the first ending counts.
  void cancel(Closed reason);
  static const char* closedText(Closed reason) { return editor::closedText(reason); }
  void setFrame(int frame);
  // The node's input rows: the plug-in's clips and data inputs, then the clips its edges go into
  // that the plug-in lacks, in edge order.
  std::vector<std::string> inputClips(const Node& node) const;
  void buildPluginList();
  // After every structural change of `graph`.
  void syncRenderer();
  // "Clear crash report", wherever it is offered: the records that hold version major.minor of
  // the plug-in back go, off the window's thread. The plug-in stays as it is until the editor
  // is next opened: loaded now, one that still crashes would take the editor down, and the host
  // application with the user's work in it. While the crash list is locked by another session the
  // reason is in `crashClearFailures` (under crashClearKey), and the job tries until it gets through.
  void clearCrashReport(const std::string& pluginId, int major, int minor);
  // The same for a bundle the plug-in search left out for its crash record; it is searched again
  // at the next start of Zelvo, when the catalog is made.
  void clearBundleCrashReport(const std::filesystem::path& bundle);
  static std::string crashClearKey(const std::string& pluginId, int major, int minor);
  static std::string bundleClearKey(const std::filesystem::path& bundle);
  // Takes up what the clear jobs found; once a frame.
  void pollCrashClears();
  // Whether a clear of `key` is under way or done in this opening of the editor.
  bool crashClearStarted(const std::string& key) const { return crashClearJobs.count(key) != 0; }
  bool crashClearDone(const std::string& key) const;
  // Under a held-back plug-in's or bundle's note: the way back, or where the clear of `key` stands.
  // `anchor` names the button; `later` says when the cleared one is taken up again.
  void drawCrashClear(const std::string& key, const std::string& anchor, const char* later,
                      const std::function<void()>& clear);
  // The version of the node's plug-in that runs: the installed one it resolves to, else its own.
  std::pair<int, int> pluginRunVersion(const Node& node) const;
  std::map<std::string, std::string> crashClearFailures;
  std::map<std::string, std::unique_ptr<CrashClearJob>> crashClearJobs;
  // Names the plug-ins the catalog held back from loading, for the line above the viewers; empty
  // when there are none. Made with the plug-in list.
  std::string heldBackNotice;
  // What reading the graph did to nodes an earlier version stored under one id; empty for most.
  std::string separatedIdsNotice;
  // Set by the first frame drawn: a dialog whose window never drew one edited nothing.
  bool windowShown = false;
  // Each node's `inputClipLists` entry as inputClips gives it, made again only where it changed.
  void updateInputClipLists();

  // The frame range of the clip: frames outside it clamp to its ends.
  int lastFrame() const;
  void drawSplitterGrip(bool vertical);

  // ---- shared state (several families read and write these)
  bool narrowLayout = false;
  bool narrowShowsScopes = true;
  bool scopesOpen = false;
  bool scopesAutoOpened = false;
  int scopesType = 0;
  float scopesWidth = 0.42f;

  Graph openedGraph;
  UiPositions uiPositions;

  PluginCatalog& catalog;
  FrameSource& source;
  Graph graph;
  GraphRenderer renderer;
  std::unique_ptr<BackgroundRenderer> background;
  std::int64_t previewGeneration = 0;
  std::vector<PluginEntry> plugins;
  std::map<std::uint32_t, std::vector<std::string>> inputClipLists;
  int currentFrame = 0;
  std::uint32_t selectedNode = 0;
  std::uint32_t pendingSelect = 0;
  bool closed = false;
  bool accepted = false;
  Closed closedReason = Closed::Open;
  bool deleteRequested = false;
  std::uint32_t swapMergeNode = 0;
  nodes::Context* nodesContext = nullptr;
  bool dual = false;
  bool autoV1 = true;
  std::uint32_t viewerNode[2] = {0, 0};
  std::uint32_t menuNode = 0;
  bool previewDirty = true;
  // The background renderer's pictures are forgotten once the graph is handed over, not before:
  // until it takes the new graph it renders with what it set up for the old one (a plug-in held
  // back for its crash record), and a picture of that would be kept under keys the new graph
  // shares.
  bool clearCacheAtHandOver = false;
  // A large graph's edit costs the frame it is made in the renderer's update, and the hand-over
  // to the background renderer as much again: that hand-over then waits for the next frame, never
  // longer, so that neither frame stalls. Whether this frame updated the renderer for such a
  // graph, and whether the last frame held its hand-over back.
  static constexpr std::size_t kSpreadEditsFromNodes = 1000;
  bool largeSyncThisFrame = false;
  bool previewHeldBack = false;
  // Likewise the settling for the recovery record and the live save waits a frame after one that
  // handed such a graph over, never longer.
  bool largeHandOverThisFrame = false;
  bool settleHeldBack = false;
  bool arrangeRequested = false;
  ViewerTransform viewerTransform;
  int aspect = 0;
  std::string lutPath;
  bool loop = false;
  float graphWidthRatio = 0.55f;
  float viewerHeightRatio = 0.62f;
  // 0 graph, 1 keyframes, 2 viewer, 3 inspector, 4 scopes; -1 none.
  int hoveredPanel = -1;
  int focusedPanel = -1;
  std::string armedChoice;
  bool choiceClicked = false;
  bool hoverPreviewUsed = false;
  bool keyframesOpen = false;
  float keyframesHeightRatio = 0.5f;
  bool keyFilter = false;
  float graphZoom = 1.0f;
  float savedGraphZoom = 1.0f;
  std::vector<std::uint32_t> pendingSelection;

  // =============================================================================================
  // Undo history (core/History.cpp)
  // =============================================================================================

  using Snapshot = editor::Snapshot;

  void startHistory();
  // Undo and redo keys, snapshots, recovery writes and live saves; once per frame.
  void updateHistory();
  // The graph as it stands, with every instance's current parameter values.
  Graph capturedGraph() const;
  // A state of that graph sharing nothing, and the selection.
  Snapshot captureSnapshot() const;
  // Pushes the current state when it differs from the last one; true when it pushed.
  bool commitHistory();
  void undo();
  void redo();
  void restoreHistoryStep(const std::optional<HistoryStep>& step);
  // Makes `graph` the edited one, telling every kept instance which of its values changed.
  void restoreGraph(const Graph& graph, std::uint32_t selected);
  void restoreGraph(const HistoryGraph& graph, std::uint32_t selected);
  void rebaselineHistory();
  void syncPrivateData();
  bool editInProgress() const;
  void resetTransientState();
  bool drawingShape() const;
  bool undoDraftPoint();

  HistoryState undoHistory;

  // =============================================================================================
  // Recovery files and live saves (core/Recovery.cpp)
  // =============================================================================================

  // Finds the autosave to offer back and this session's slot; part of startHistory.
  void startRecovery();
  // Takes how the last autosave went, once it has ended: the banner's line follows it.
  void followRecoveryWrite();
  // Both once the graph is settled into the current history state (updateHistory does that for
  // both at once), or with the graph as shown while the user is busy (`ahead`: a state the history
  // has not taken): they hand the state to their threads, which make their graph and text of it.
  void writeRecovery(double now, HistoryGraphPtr state, bool ahead);
  // Starts a live save of `state`; its text is made off the UI thread.
  void storeLive(double now, HistoryGraphPtr state, bool ahead);
  // The record and the live save miss something the user did, and whether their intervals passed.
  bool recordBehind() const;
  bool liveBehind() const;
  bool recordTime(double now) const;
  bool liveTime(double now) const;
  // The record and the live save while a field has the keyboard or a drag the mouse.
  void autosaveWhileBusy(double now);
  // Stores a live save whose text is ready, on this (the host's main) thread.
  void followLiveSave();
  // The graph the dialog writes into the effect after OK.
  Graph& graphForSave();
  // The window ended without a kept OK: the slot stays for the next opening (noting OK when
  // `markOk`).
  void keepRecovery(bool markOk);
  // After OK was written and read back: the final slot and the marker that lets the next opening
  // of `newKey` drop it. Returns the files written.
  std::vector<std::filesystem::path> markSaved(const std::string& newKey);
  void removeRecoveryFile();
  // Above the node graph while an autosave is offered back, one that does not read is there, or
  // the session's autosaves are not kept.
  void drawRecoveryBanner();
  bool drawOfferedRecord();
  int drawUnreadableRecords();
  bool discardSlot(const std::filesystem::path& slot, std::string& failure);
  void takeSlot(const std::filesystem::path& slot);

  RecoveryState recovery;
  LiveSaver liveSaver;

  // =============================================================================================
  // Preferences and settings (core/Prefs.cpp)
  // =============================================================================================

  void loadPrefs();
  // viewer.ini, right after every change of one of its values.
  void savePrefs() const;
  void loadSettings();
  SettingsMap settingsValues() const;
  // After every change of a setting or of the scopes' state: writes the texts that changed.
  void saveSettings();
  bool savedWindowSize(int& width, int& height);
  void saveWindowSize(int width, int height);
  void drawSettingsButton();
  void drawSettingsPopup();
  void drawSettingsContent();

  bool confirmCancel = true;
  bool scopesForColorNodes = true;
  int scopesSource = 0;  // 0 selected node, 1 viewer 1, 2 viewer 2
  bool fitGraphOnResize = true;
  SettingsState settingsState;

  // =============================================================================================
  // Cancel and close (core/CancelClose.cpp)
  // =============================================================================================

  // True when the editor is now closed; otherwise the discard prompt may have been asked for.
  bool requestCancel(Closed reason);
  bool hasUnsavedChanges() const;
  void drawCancelPrompt();
  // Once closed: stops the background render and says what it still waits for, empty once the
  // render thread has ended (the window shows the text until then).
  std::string stillEnding();

  bool promptRequested = false;
  bool promptOpen = false;
  Closed promptReason = Closed::Cancel;
  bool dontAskAgain = false;

  // =============================================================================================
  // Viewer: preview pipeline, panel and transport, menu and LUTs, picture (viewer/)
  // =============================================================================================

  void drawViewer(TextureHost& host);
  // A viewer's picture is still being rendered (slot 0 or 1).
  bool viewerPending(int slot) const;
  // The mark beside the Viewer tab while a viewer waits for its picture ("Rendering…", or, while
  // the picture it shows is of another frame, which frame that is and which one is coming); empty
  // when no viewer waits.
  std::string viewerPendingMark() const;
  bool viewerEditInProgress() const;
  // (viewer/ViewerPanel.cpp) The transport row and the viewers' shared services.
  void drawScrubBar(int lastFrame);
  void drawTimeTicks(ImVec2 min, ImVec2 max, int lastFrame) const;
  void drawCacheBar(ImVec2 min, ImVec2 max, int lastFrame);
  void drawViewerInfo(int lastFrame);
  void drawTransport(int lastFrame);
  void togglePlayback(int lastFrame);
  void handleViewerKeys(int lastFrame);
  void stepPlaybackClock(int lastFrame);
  std::string transformLabel() const;
  // After undo, redo and restores: no drag, track or draft of the viewers outlives them.
  void resetViewerTransientState();
  // A replaced node leaves nothing of its own behind in the viewers.
  void forgetViewerState(std::uint32_t node);
  // (viewer/ViewerMenu.cpp) The right-click menu and the viewing LUTs.
  void drawViewerMenu();
  // An empty path: no viewing LUT.
  void setLut(const std::string& path);
  void scanLuts();

  // The preview pipeline (viewer/PreviewPipeline.cpp): once per drawn viewer frame.
  std::uint32_t viewTarget(int slot) const;
  // Whether viewing node `a` and node `b` shows the same node (0, or a node not in the graph: the output).
  bool sameViewedNode(std::uint32_t a, std::uint32_t b) const;
  // Whether the editor wants a frame at every tick: its work moves on only as frames are drawn
  // (the source frames a render waits for are fetched on the UI thread, playback or a track runs),
  // or what the last frame drew moves at every tick (a progress bar that tells no progress).
  bool wantsFrames() const;
  // Seconds from the last frame until what it drew changes with time alone (a waiting viewer's
  // progress box coming up, its elapsed seconds); infinity when nothing does.
  double secondsToNextChange() const { return timedChangeIn; }
  ProjectSettings previewProject();
  ImagePtr sourceFrame(const std::string& input, int frame);
  bool currentFrameAvailable();
  // Whether currentFrameAvailable would fetch the frame now for a viewer still without a picture.
  bool availabilityCheckDue() const;
  void fetchSources(double budgetSeconds);
  int keyerPreview(int slot, std::uint32_t node) const;
  NodeStatus nodeStatus(std::uint32_t node) const;
  // The same without a copy, for passes over every node; valid until the statuses change.
  const NodeStatus& nodeStatusRef(std::uint32_t node) const;
  void updatePreview(TextureHost& host);
  // (viewer/ViewerPicture.cpp) One viewer's area of `size`: picture, zoom, pan, scroll bars,
  // overlays, name chip and status boxes.
  void drawViewerImage(int slot, ImVec2 size);
  float viewerAspect() const;
  bool viewerButton(const char* label, ImVec2 position, int icon);
  void drawViewerLabel(int slot, float rightLimit, float y);

  ViewerSlot viewerSlots[2];
  SlotStatus slotStatus[2];
  // What this frame drew that moves with time alone, for when the window draws the next: at every
  // tick, or at the soonest of these changes.
  bool animating = false;
  double timedChangeIn = std::numeric_limits<double>::infinity();
  void noteTimedChange(double seconds) { timedChangeIn = std::min(timedChangeIn, seconds); }
  std::map<std::uint32_t, NodeStatus> backgroundStatuses;
  std::map<std::uint32_t, int> keyerPreviewModes;
  bool originalOnHover = true;
  bool reuploadPreviews = false;
  int lastFrameGeneration = 0;
  // Whether the host had the current frame, asked once per frame and fetch generation: while the
  // viewer waits for its picture, asking on every window frame would fetch the frame each time.
  int availabilityFrame = -1;
  int availabilityGeneration = -1;
  bool frameAvailable = true;
  std::uint64_t lastRecoveredSources = 0;
  // How long the last source frame took to fetch: what the next one is expected to take.
  double lastFetchSeconds = 0.0;
  bool playing = false;
  // The pointer is over the viewer, whose arrow and Space keys keep them from navigation.
  bool viewerOwnKeys = false;
  // Space was used for a pan drag while held, so its release does not toggle playback.
  bool spaceDragged = false;
  double playClock = 0.0;  // seconds towards the next playback frame
  std::string lutError;
  std::vector<std::filesystem::path> lutFiles;
  std::vector<std::filesystem::path> lutFolders;

  // =============================================================================================
  // Render status and footer, support popup (viewer/Footer.cpp)
  // =============================================================================================

  void drawFooter();
  void drawSupportPopup();
  // Failure, pause and progress boxes in a viewer's bottom-left corner.
  void drawRenderStatus(int slot);
  // The wire closing a loop above `node`, looked for again only after the graph changed.
  const std::optional<Edge>& loopAbove(SlotStatus& status, std::uint32_t node) const;
  // The nodes the picture of a viewer on `node` is made from, itself included (0: the output).
  const std::unordered_set<std::uint32_t>& madeFrom(SlotStatus& status, std::uint32_t node) const;
  // "3 nodes, 1 plug-in not installed on this machine"; `warn` when some node can't run here.
  std::string footerSummary(bool& warn) const;
  // A shape was being drawn in a viewer at the last footer: the Return that ends it is not OK.
  bool drawingShapeBefore = false;

  SupportPopup support;

  // =============================================================================================
  // Scopes (viewer/Scopes.cpp)
  // =============================================================================================

  void updateScopesForSelection();
  void drawBackTab();
  void drawScopesTab(float rightEdge, bool highlighted);
  void drawScopesPanel(TextureHost& host);
  void releaseScopeTexture(TextureHost& host);
  void toggleKeyframes();
  // The footer's "Scopes" toggle.
  void drawScopesToggle();
  void showScopes(bool on);
  void setScopeType(int type);      // 0 waveform, 1 RGB parade, 2 vectorscope, 3 histogram
  void setScopeSource(int source);  // 0 selected node, 1 viewer 1, 2 viewer 2
  // The node whose picture the scopes measure; 0 none.
  std::uint32_t scopesNode() const;
  void updateScopePlot(TextureHost& host);
  void drawScopeControls(float typeWidth, float sourceWidth);
  // A queued command of the scopes and panels ("open-scopes", "scopes:vectorscope", ...); false
  // for any other text.
  bool runScopesCommand(const std::string& command);

  ScopesState scopes;

  // =============================================================================================
  // Graph view: nodes, wires, selection, zoom and titles (graph/)
  // =============================================================================================

  void createNodesContext();
  void destroyNodesContext();
  void drawNodeEditor();
  void applyZoomStyle();
  void drawGraphNode(const Node& node, ImVec2 framePadding, std::string& tooltip);
  void drawLinks();
  void afterNodeEditor(const std::string* tooltip);
  float ioNodeWidth();
  bool graphEditInProgress() const;

  // zoom, fit, positions and titles (graph/GraphZoom.cpp, graph/GraphTitles.cpp)
  void setGraphZoom(float zoom);
  void zoomGraph(float zoom, ImVec2 screenPoint);
  float graphScale() const;
  ImVec2 screenToGraph(ImVec2 screenPoint) const;
  ImVec2 graphViewMin() const;
  ImVec2 graphViewSize() const;
  ImVec2 nodeSize(std::uint32_t node) const;
  // The same for a node of `graph`, without looking it up.
  ImVec2 nodeSize(const Node& node) const;
  float fitView(float maxZoom);
  void fitGraph();
  // Whether every node shows in a panel of `panelSize` at the current zoom and panning.
  bool nodesInView(ImVec2 panelSize) const;
  void fitGraphToPanel();
  void drawGraphZoomControls(float rightEdge);
  void drawGraphOverlay(ImVec2 framePadding);
  const InputRow* inputRowAt(ImVec2 screenPoint, bool data, std::uint32_t exclude) const;
  void previewWireDrag(std::uint32_t from, std::uint32_t to);
  bool pinScreenPosition(std::uint32_t node, const std::string& clip, ImVec2& position) const;
  bool nodeTitlePosition(std::uint32_t node, ImVec2& position) const;
  void numberTitles();
  std::string nodeLabel(const Node& node);
  // An input clip as its row shows it: the plug-in's label for it, else its name.
  std::string clipLabel(std::uint32_t node, const std::string& clip) const;
  std::string storedClipLabel(std::uint32_t node, const std::string& clip) const;
  // True for a clip an edge names that the node's plug-in does not have.
  bool clipMissing(std::uint32_t node, const std::string& clip) const;
  // A node's status in the words the editor shows: the node by its title, its inputs by their
  // labels, in place of the renderer's plug-in and node ids.
  std::string statusText(std::uint32_t node, const NodeStatus& status);
  // A renderer's message with each node it names ("node 6 \"Glow\"", after its plug-in when
  // given) named as the graph shows it ("Glow 12"): one name for a node wherever the editor shows it.
  std::string inGraphWords(const std::string& message);
  // The node's plug-in as the graph stores it, and as the renderer resolved it when it did.
  std::vector<PluginRef> pluginRefs(const Node& node) const;

  // wires, selection and the graph's keys (graph/WireEditing.cpp)
  bool takeInputPinPress();
  void updateWires(ImVec2 mouse);
  void updateNodeSelection();
  void handleGraphInput(ImVec2 mouse);

  GraphViewState graphView;

  // =============================================================================================
  // Node operations, toolbar and node menu (graph/)
  // =============================================================================================

  void drawToolbar();
  void drawAddNodePopup();
  // The popup opens on the next toolbar draw, searching `prefill`; it replaces `replace` when that
  // is a node, else it adds.
  void openAddNode(const std::string& prefill, std::uint32_t replace);
  void arrangeChain();
  static std::string currentVersion();
  // The catalog entry of a plug-in, or null when the catalog does not hold it.
  const PluginEntry* pluginEntry(const std::string& pluginId) const;
  void addNode(const PluginEntry& entry);
  std::uint32_t bareChainInput() const;
  void addRgbSplit(const PluginEntry& separator, const PluginEntry& combiner);
  void replaceNode(std::uint32_t id, const PluginEntry& entry);
  void promoteToMixer(std::uint32_t id);
  ImVec2 freeSpotNear(ImVec2 origin, ImVec2 anchorSize, bool centred) const;
  // Whether a new node's box with its top-left corner at (x, y), or a block of boxes spanning min
  // to max (graph units), shows whole in the graph view, clear of the mini-map over it.
  bool spotVisible(float x, float y) const;
  bool blockVisible(ImVec2 min, ImVec2 max) const;
  // Pans the graph view, at its zoom, so that the block from min to max (graph units) sits in
  // its middle.
  void centreViewOn(ImVec2 min, ImVec2 max);
  // The mini-map's rectangle in graph units; false when the panel is too narrow to show it.
  bool graphMiniMapArea(ImVec2& min, ImVec2& max) const;
  void swapMergeInputs(std::uint32_t node);
  std::vector<std::uint32_t> selectedEffectNodes() const;
  void deleteSelection();
  void copyNodes(const std::vector<std::uint32_t>& ids);
  void cutNodes(const std::vector<std::uint32_t>& ids);
  void duplicateNodes(const std::vector<std::uint32_t>& ids);
  // `captured`: the instances' values went into `graph` already in this frame.
  void placeNodes(const NodeClipboard& clipboard, ImVec2 target, bool captured = false);
  void pasteClipboard(const std::string& text);
  void showGraphNotice(const std::string& text);
  // Whether `count` more nodes keep the graph within the nodes a graph may have; when not, the
  // notice says so and nothing is to be added (a larger graph would not read back).
  bool roomForNodes(std::size_t count);
  std::string unavailableNote(const Node& node) const;
  // The graph's node boxes as they stand, to find room for new nodes in (unmeasured nodes count
  // as 160 x 70).
  TakenSpots takenSpots() const;
  // For a block of new nodes at `offsets` from its corner, spanning `lo` to `hi` from it: the free
  // corner nearest to `near` at which the whole block shows in the view; none when there is none.
  std::optional<ImVec2> freeBlockInView(const TakenSpots& spots,
                                        const std::vector<TakenSpots::Point>& offsets, ImVec2 lo, ImVec2 hi,
                                        ImVec2 near) const;
  void performArrange();
  void drawNodeMenu();
  // After a restore: nodes the node layer holds where the restored graph has them keep their
  // place; the others (moved, new, gone) are placed afresh at the next frame.
  void placeRestoredNodes();
  // After undo, redo or a restore: no wire, row, menu or request of the graph view outlives it.
  void resetGraphTransientState();

  AddNodeState addNodePopup;

  // =============================================================================================
  // Inspector: parameter tree, rows, diagnostics (inspector/)
  // =============================================================================================

  using ParamPass = editor::ParamPass;

  // (inspector/Inspector.cpp) The selected node's panel, its row layout and its transient state.
  void drawParams();
  // Lays out a row's key and label columns and leaves the cursor at the control; returns the
  // control's width. No keyframe button without both an instance and a parameter.
  float paramRow(EffectInstance* instance, Param* keyed, const std::string& label,
                 const std::string& tooltip);
  void toControlColumn();
  // Right after a slider with a typed value field; `key` is the parameter name ("qmMask:" first for
  // the roto mask's).
  void noteValueField(std::uint32_t node, const std::string& key, float width);
  // A number typed into a field that was left without being committed is committed now.
  void commitLeftValueField();
  void restoreHoverPreview();
  bool inspectorEditInProgress() const;
  void resetInspectorTransientState();
  // The inspector's queued commands: "open-groups", "open-lut", "open-diagnostics", "open-color",
  // "scroll:" and a number. False for any other command.
  bool runInspectorCommand(const std::string& command);
  std::string gpuLine(const Node& node, const EffectInstance& instance) const;

  // (inspector/ParamEdits.cpp) Every parameter edit: the instance at the current frame, then the
  // graph, then the viewers.
  void setParam(const Node& node, EffectInstance& instance, const std::string& name, const ParamValue& value);
  // Right after a node was added or its plug-in replaced: the values its plug-in asks new nodes for.
  void applyNewNodeValues(std::uint32_t node);

  // (inspector/ParamRows.cpp) The plug-in's parameters as it groups them, one row each.
  void drawParamTree(const Node& node, EffectInstance& instance, const std::string& parent, ParamPass& pass);
  bool paramShown(const Node& node, const EffectInstance& instance, const Param& param) const;
  bool showWhenOk(const Node& node, const EffectInstance& instance, const Param& param) const;
  bool groupHasContent(const Node& node, const EffectInstance& instance, const Param& group,
                       const ParamPass& pass) const;
  void drawParamGroup(const Node& node, EffectInstance& instance, const Param& group, ParamPass& pass);
  void drawParam(const Node& node, EffectInstance& instance, Param& param, ParamPass& pass);
  // The control of a row without a widget, by type; false for a type that draws no row.
  bool drawParamControl(const Node& node, EffectInstance& instance, Param& param, const RowContext& row,
                        ParamValue& working, bool& changed);
  bool drawIntegerControl(const Node& node, const Param& param, const RowContext& row, float width,
                          ParamValue& working);
  bool drawDoubleControl(const Node& node, const EffectInstance& instance, const Param& param,
                         const RowContext& row, float width, ParamValue& working);
  bool drawColourControl(const Param& param, const RowContext& row, float width, ParamValue& working);
  // Choice rows, with the hover preview of the built-ins' mode choices; StrChoice rows.
  bool drawChoiceParam(const Node& node, EffectInstance& instance, const Param& param, const RowContext& row,
                       ParamValue& working);
  bool drawStrChoiceParam(const Param& param, const RowContext& row, ParamValue& working);

  // (inspector/ChoiceWidgets.cpp) With `hovered` given it reports the option under the pointer: -1
  // list closed, -2 open with none hovered. True when the index changed.
  bool choiceCombo(const char* label, const std::string& fieldKey, const std::vector<std::string>& options,
                   int& index, int* hovered);
  bool drawStringParam(const Param& param, const std::string& label, const std::string& tooltip,
                       std::string& text);

  // (inspector/Diagnostics.cpp)
  void drawDiagnostics(const Node& node);
  // (inspector/AvidLutParam.cpp) The "lutName" row of the Avid LUT node, with "lutScope" beside it.
  void drawAvidLutParam(const Node& node, EffectInstance& instance, const Param& param);

  InspectorState inspector;

  // =============================================================================================
  // Colour panel and curves (inspector/)
  // =============================================================================================

  // (inspector/ColorPanel.cpp) The tint wheels of the parameters marked "wheel" with their
  // "master:" sliders and the "wheelrow" rows; nothing for a node without wheels.
  void drawColorPanel(const Node& node, EffectInstance& instance);
  // The widget "colorentry": picker, RGB / HSV / Hex fields and swatch of an RGB parameter.
  void drawColorEntry(const Node& node, EffectInstance& instance, const Param& param);
  // A colour button that opens a picker; true in the frame the picker changed `colour`.
  bool colorSwatch(const char* id, const char* label, float* colour, int components, bool openNow);
  bool closeButton(const char* id);

  // (inspector/CurvesEditor.cpp) The five tone curves of a parametric parameter whose widget is
  // "curves", over a histogram of the node's input.
  void drawCurvesParam(const Node& node, EffectInstance& instance, Param& param);
  void setCurve(const Node& node, EffectInstance& instance, const Param& param, int channel,
                const Curve& points);
  const ImageHistogram* curvesHistogram(std::uint32_t node);
  // (inspector/HueCurvesEditor.cpp) The three hue curves of a parametric parameter whose widget is
  // "huecurves".
  void drawHueCurvesParam(const Node& node, EffectInstance& instance, Param& param);
  void setHueCurve(const Node& node, EffectInstance& instance, const Param& param, int curve,
                   const Curve& points);
  const HueHistogram* warperHistogram(std::uint32_t node);
  // (inspector/QualifierPanel.cpp) The Keyer's HSL qualifier, at its first "qualifier" parameter.
  void drawQualifierPanel(const Node& node, EffectInstance& instance);
  void drawQualifierBar(const Node& node, EffectInstance& instance, const std::string& channel,
                        const std::string& label, double scaleMax, const QualifierRange& hue);
  // The curve editors' and the qualifier's drags hold back undo snapshots; a restore ends them.
  bool curvesEditInProgress() const;
  void resetCurvesTransientState();

  std::map<std::uint32_t, CurvesView> curvesViews;
  CurvesDrag curvesDrag;
  std::uint32_t curvesKeyNode = 0;
  HistogramCache<ImageHistogram> curvesHistogramCache;
  std::map<std::uint32_t, CurvesView> hueCurvesViews;
  CurvesDrag warperDrag;
  std::uint32_t hueCurvesKeyNode = 0;
  WarperHover warperHover;
  HistogramCache<HueHistogram> warperHistogramCache;
  QualifierDrag qualifierDrag;
  // A curve editor took the arrow keys this frame: keyboard navigation stays off meanwhile.
  bool curvesOwnArrows = false;

  // =============================================================================================
  // Viewer overlays of the built-in nodes (overlays/)
  // =============================================================================================

  // Draws the selected node's handles over a viewer's picture and handles their drags.
  void drawViewerOverlays(int slot);
  // Whether the slot shows controls for the selected node.
  bool overlayInSlot(int slot) const;
  void drawOverlay(int slot);
  bool rotoInViewer(const Node& node) const;
  void drawTransformOverlay(int slot, const Node& node, EffectInstance& instance);
  void drawCornerPinOverlay(int slot, const Node& node, EffectInstance& instance);
  void drawCornerMap(const Node& node, EffectInstance& instance, const Param& param);
  void drawKeyerOverlay(int slot, const Node& node, EffectInstance& instance);
  void setQualifier(const Node& node, EffectInstance& instance, const std::string& channel,
                    const QualifierRange& old, const QualifierRange& now);
  void drawCropOverlay(int slot, const Node& node, EffectInstance& instance);
  void drawCentreOverlay(int slot, const Node& node, EffectInstance& instance);
  void drawColorWarperOverlay(int slot, const Node& node, EffectInstance& instance);
  // Overlay drags and keyer strokes hold back undo snapshots; a restore ends them.
  bool overlayEditInProgress() const;
  void resetOverlayTransientState();

  OverlayDrag overlayDrag;
  // Nodes whose viewer shows their own controls rather than their mask's roto shape.
  std::set<std::uint32_t> nodeControls;
  KeyerPick keyerPick;

  // =============================================================================================
  // Keyframes (keys/)
  // =============================================================================================

  using KeyRef = editor::KeyRef;
  using ParamKeys = editor::ParamKeys;
  using SelectedKeys = editor::SelectedKeys;

  void drawKeyframeTabRow(float rightEdge);
  void drawKeyframePanel();
  // Keyboard shortcuts of the inspector and the keyframe panel, and one queued command.
  void handleInspectorKeys();

  // (keys/KeyOperations.cpp) The key tools over this editor; each is described with its free
  // function in keys/.
  KeyEditContext keyContext();
  static bool keyable(const Param& param);
  void setKeys(EffectInstance& instance, Param& param, const KeyMap& keys, const EaseMap* eases);
  void setKeysBatch(EffectInstance& instance, const std::vector<ParamKeys>& lists);
  std::vector<double> keyTimes(std::uint32_t node) const;
  EffectInstance* keyRowInstance(std::uint32_t node, const std::string& rowKey, std::string* name);
  SelectedKeys gatherSelectedKeys();
  bool moveSelectedKeys(double delta);
  void easeSelectedKeys(int ease);
  void deleteSelectedKeys();
  void selectAllKeysOfNode(std::uint32_t node);
  std::uint32_t keySelectionNode() const;
  static int keyFrameFrom(const std::vector<double>& times, int frame, int direction, int last);
  void copySelectedKeys();
  void pasteKeys();
  void addKeyframeAll();
  // Comma-separated commands from a driver outside the window; one runs per UI frame.
  void queueKeyCommands(const std::string& text);
  // False for a command of another family, or an unknown one.
  bool runKeyCommand(const std::string& command);
  bool keyArrowPosition(const std::string& id, int direction, ImVec2* out) const;
  bool keyMenuItemPosition(const std::string& label, ImVec2* out) const;
  // (keys/KeyCell.cpp) Key markers and the inspector's key cells.
  static void drawKeyMarker(ImDrawList* list, ImVec2 centre, float radius, ImU32 colour, int ease);
  static void drawDiamond(ImDrawList* list, ImVec2 centre, float halfSize, ImU32 colour, bool filled);
  // True when the diamond was clicked; the caller pushes an id scope that makes the cell unique.
  bool keyCell(const std::string& id, const std::vector<double>& times, bool keyedHere, bool animated,
               const std::string& label, bool* hovered);
  // The key cell of settings of one instance keyed together; a click keys or unkeys the frame.
  bool keyButton(EffectInstance& instance, const std::vector<Param*>& params);
  // (keys/KeyframePanel.cpp, keys/KeyMenu.cpp)
  void handleKeyframeKeys();
  void drawKeyMenu();

  KeyState keyState;

  // =============================================================================================
  // Tracking (tracking/)
  // =============================================================================================

  using CachedPatch = editor::CachedPatch;
  using LostPoints = editor::LostPoints;
  using TrackAllRun = editor::TrackAllRun;
  using TrackPicture = editor::TrackPicture;

  // Pictures for the tools, rendered on this thread by the editor's own renderer
  // (tracking/TrackingPlates.cpp).
  // The picture that feeds `node` at `frame`, cached (a failed render too) among nine.
  ImagePtr plateFor(std::uint32_t node, std::int32_t frame);
  // `node`'s output at `frame`; `known` hands over a picture already rendered of one node.
  ImagePtr renderHere(std::int32_t frame, std::uint32_t node,
                      const std::pair<std::uint32_t, ImagePtr>* known = nullptr);
  void renderTrackPicture(std::uint32_t node, std::int32_t frame);
  // States what the plates and the track picture keep against the render cache's budget.
  void notePlates();
  // What a viewer shows for `node` while it is tracked; null: the ordinary render.
  ImagePtr trackingPlate(std::uint32_t node) const;

  // The run, one step per UI frame (tracking/TrackingTools.cpp).
  TrackData trackOf(const Node& node, EffectInstance& instance) const;
  void setTrack(const Node& node, EffectInstance& instance, const TrackData& track);
  bool beginTracking(std::uint32_t node, int direction, bool continuous);
  void startTrackAll(std::uint32_t node);
  void stepTracking();
  void clearTrackOnFrame(const Node& node, TrackData& track, TrackClear which);
  void clearTrackForTools(std::uint32_t node);
  // Forgets the tracking state of every node (undo, redo, a restored graph), or of one node.
  void resetTrackingState();
  void forgetTrackingState(std::uint32_t node);

  // One step of each kind (tracking/TrackingSteps.cpp, tracking/RotoTracking.cpp).
  bool trackStep(std::uint32_t node, int direction);
  bool motionStep(std::uint32_t node, int direction);
  bool rotoTrackStep(std::uint32_t node, int direction);

  // The motion tracker's shape, its feature points and keys (tracking/MotionShapes.cpp).
  void closeShape(const Node& node, EffectInstance& instance, const std::vector<Vec2>& shape, int frame,
                  bool fresh);
  void placeActiveShapePoints(const Node& node, EffectInstance& instance);
  void keyShape(const Node& node, EffectInstance& instance, const std::vector<Vec2>& shape, int frame);
  bool deleteShapePoints(const Node& node, EffectInstance& instance, const std::vector<Vec2>& shape,
                         int index);
  void clearShapeSelection();
  void keepSurfaceCorners(const Node& node, EffectInstance& instance, const TrackData& before,
                          const TrackData& after);

  // What the user sees and drags while tracking (tracking/TrackerOverlay.cpp, Loupe.cpp,
  // TrackerPanel.cpp, TrackGraph.cpp, MotionOverlay.cpp). The overlays run inside drawOverlay.
  void drawTrackerOverlay(int slot, const Node& node, EffectInstance& instance);
  void drawSurfaceCorners(int slot, const Node& node, EffectInstance& instance, const TrackData& track);
  void drawLoupe(int slot, Vec2 centre, Vec2 boxHalf);
  // The loupe's screen rectangle when it was drawn in this UI frame; for outside tooling.
  bool loupeForTools(ImVec2* min, ImVec2* max) const;
  void drawTrackerPanel(const Node& node, EffectInstance& instance);
  // The tracking row of a tracker's (or a roto shape's) panel.
  void drawTrackingButtons(std::uint32_t node, bool busy, bool canTrack, const std::string& trackAllTip);
  void drawTrackGraph(const Node& node, EffectInstance& instance, TrackData& track);
  void drawMotionOverlay(int slot, const Node& node, EffectInstance& instance);
  // Box handles 0-7, the rotate handle (8) and the box centre (9) as drawn in this UI frame.
  bool shapeBoxHandleForTools(int index, ImVec2* out) const;

  TrackingState tracking;

  // =============================================================================================
  // Roto (roto/)
  // =============================================================================================

  // (roto/RotoOverlay.cpp) The shape held by `instance` drawn and edited over a viewer's picture,
  // with the overlay input of the slot (detail::g_in).
  void drawRotoOverlay(int slot, const Node& node, EffectInstance& instance);
  // (roto/RotoTools.cpp) The operations the overlay and the panel share.
  void setRotoShape(const Node& node, EffectInstance& instance, const RotoShape& shape);
  // The selected points, or point `index` when none is selected; a shape left with fewer than
  // three points is removed.
  void deleteRotoPoints(const Node& node, EffectInstance& instance, int index);
  void clearRotoSelection();
  void addRotoPreset(const Node& node, EffectInstance& instance, bool circle);
  void setMaskOn(Node& node, bool on);
  // A Roto node's own instance, else the mask instance of a node whose mask is on; else null.
  EffectInstance* rotoInstance(std::uint32_t nodeId);
  bool hasRotoShape(const Node& node);
  bool rotoEditInProgress() const;
  // The selected node has an unfinished roto draft; undo takes back its last point.
  bool rotoDrawingShape() const;
  bool undoRotoDraftPoint();
  void resetRotoTransientState();
  void forgetRotoState(std::uint32_t node);
  // (roto/RotoPanel.cpp) The inspector's roto controls.
  void drawRotoPanel(const Node& node, EffectInstance& instance);
  void drawMaskSection(const Node& node);
  // (roto/RotoCopyPaste.cpp) The roto clipboard.
  void copyRoto(std::uint32_t nodeId);
  bool rotoOnClipboard();
  void pasteRoto(const std::vector<std::uint32_t>& nodeIds, const RotoClipboard& clip);

  RotoState roto;

  // =============================================================================================
  // Update, feedback and versions popups (updates/)
  // =============================================================================================

  void drawFeedbackPopup();
  void drawUpdatePopup();
  void drawVersionsPopup();
  // Running release checks and downloads never report back.
  void cancelNetworkJobs();
  // The toolbar's update and versions buttons, on the toolbar's line.
  void drawUpdateButtons();
  // The footer's bug button; a click opens the report form.
  void drawFeedbackButton();
  // The footer's notice about the last report sent, in place of the footer's hints, when there is
  // one and it fits `width` (whole or short); false, with nothing drawn, otherwise.
  bool drawFeedbackNotice(float width);
  // "open-updates", "open-versions", "open-feedback", "feedback:feature"; false for any other text.
  bool runFeedbackCommand(const std::string& command);
  void sendFeedback();
  void saveFeedbackToFile();
  FeedbackEnvironment feedbackEnvironment() const;
  void drawUpdateOffer(const Release& offer, const EngineStore& store);
  void drawVersionRows(const EngineStore& store, const std::string& chosen,
                       const std::vector<InstalledEngine>& installed, const std::string& installerLabel,
                       int& headings);
  // Over the engines directory, running folder and shell the application context names, with
  // the engine-signing key.
  static std::unique_ptr<UpdateJobs> makeUpdateJobs();

  std::unique_ptr<UpdateJobs> updates = makeUpdateJobs();
  FeedbackState feedback;

 private:
  void setProjectFromSource();
  void refreshNodesFromCatalog();
};

}  // namespace nuvrel::editor
