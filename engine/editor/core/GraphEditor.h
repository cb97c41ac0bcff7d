#pragma once

#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/editor/core/EditorWindow.h"
#include "engine/editor/core/FrameSource.h"
#include "engine/editor/core/History.h"
#include "engine/editor/core/PrefsFiles.h"
#include "engine/editor/core/RecoveryFiles.h"
#include "engine/editor/core/UiPositions.h"
#include "engine/editor/graph/GraphViewState.h"
#include "engine/editor/keys/KeyWriting.h"
#include "engine/editor/kit/SupportPopup.h"
#include "engine/editor/viewer/DisplayConversion.h"
#include "engine/editor/viewer/ViewerSlot.h"
#include "engine/model/Graph.h"
#include "engine/model/NodeClipboard.h"
#include "engine/ofxhost/PluginCatalog.h"
#include "engine/render/BackgroundRenderer.h"
#include "engine/render/GraphRenderer.h"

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
  std::vector<std::string> inputClips(const Node& node) const;
  void buildPluginList();
  // After every structural change of `graph`.
  void syncRenderer();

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
  // The graph as it stands, with every instance's current parameter values, and the selection.
  Snapshot captureSnapshot() const;
  // Pushes the current state when it differs from the last one; true when it pushed.
  bool commitHistory();
  void undo();
  void redo();
  void restoreHistoryStep(const std::optional<HistoryStep>& step);
  // Makes `graph` the edited one, telling every kept instance which of its values changed.
  void restoreGraph(const Graph& graph, std::uint32_t selected);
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
  void writeRecovery(double now);
  void storeLive(double now);
  // The graph the dialog writes into the effect after OK.
  Graph& graphForSave();
  // The window ended without a kept OK: the slot stays for the next opening (noting OK when
  // `markOk`).
  void keepRecovery(bool markOk);
  // After OK was written and read back: the final slot and the marker that lets the next opening
  // of `newKey` drop it. Returns the files written.
  std::vector<std::filesystem::path> markSaved(const std::string& newKey);
  void removeRecoveryFile();
  // Above the node graph while an autosave is offered back.
  void drawRecoveryBanner();

  RecoveryState recovery;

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
  bool viewerEditInProgress() const;
  void scanLuts();

  // The preview pipeline (viewer/PreviewPipeline.cpp): once per drawn viewer frame.
  std::uint32_t viewTarget(int slot) const;
  ProjectSettings previewProject();
  ImagePtr sourceFrame(const std::string& input, int frame);
  void fetchSources(double budgetSeconds);
  int keyerPreview(int slot, std::uint32_t node) const;
  NodeStatus nodeStatus(std::uint32_t node) const;
  void updatePreview(TextureHost& host);
  // Draws a viewer's picture fitted into the space left in the panel.
  void drawViewerImage(int slot);

  ViewerSlot viewerSlots[2];
  SlotStatus slotStatus[2];
  std::map<std::uint32_t, NodeStatus> backgroundStatuses;
  std::map<std::uint32_t, int> keyerPreviewModes;
  bool originalOnHover = true;
  bool reuploadPreviews = false;
  int lastFrameGeneration = 0;
  std::uint64_t lastRecoveredSources = 0;

  // =============================================================================================
  // Render status and footer, support popup (viewer/Footer.cpp)
  // =============================================================================================

  void drawFooter();
  void drawSupportPopup();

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

  // =============================================================================================
  // Graph view: nodes, wires, selection, zoom and titles (graph/)
  // =============================================================================================

  void createNodesContext();
  void destroyNodesContext();
  void drawNodeEditor();
  void applyZoomStyle();
  void drawGraphNode(const Node& node, ImVec2 framePadding, std::set<nodes::Id>& drawnOutputs,
                     std::string& tooltip);
  void drawLinks(const std::set<nodes::Id>& drawnOutputs);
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
  float fitView(float maxZoom);
  void fitGraph();
  bool nodesInView() const;
  void fitGraphToPanel();
  void drawGraphZoomControls(float rightEdge);
  void drawGraphOverlay(ImVec2 framePadding);
  const InputRow* inputRowAt(ImVec2 screenPoint, bool data, std::uint32_t exclude) const;
  void previewWireDrag(std::uint32_t from, std::uint32_t to);
  bool pinScreenPosition(std::uint32_t node, const std::string& clip, ImVec2& position) const;
  bool nodeTitlePosition(std::uint32_t node, ImVec2& position) const;
  void numberTitles();
  std::string nodeLabel(const Node& node);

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
  void swapMergeInputs(std::uint32_t node);
  std::vector<std::uint32_t> selectedEffectNodes() const;
  void deleteSelection();
  void copyNodes(const std::vector<std::uint32_t>& ids);
  void cutNodes(const std::vector<std::uint32_t>& ids);
  void duplicateNodes(const std::vector<std::uint32_t>& ids);
  void placeNodes(const NodeClipboard& clipboard, ImVec2 target);
  void pasteClipboard(const std::string& text);
  void showGraphNotice(const std::string& text);
  std::string unavailableNote(const Node& node) const;
  bool spotTaken(float x, float y) const;
  void performArrange();
  void drawNodeMenu();
  // After undo, redo or a restore: no wire, row, menu or request of the graph view outlives it.
  void resetGraphTransientState();

  // =============================================================================================
  // Inspector: parameter tree, rows, diagnostics (inspector/)
  // =============================================================================================

  void drawParams();
  void restoreHoverPreview();
  bool inspectorEditInProgress() const;

  // =============================================================================================
  // Colour panel and curves (inspector/)
  // =============================================================================================

  // =============================================================================================
  // Viewer overlays of the built-in nodes (overlays/)
  // =============================================================================================

  // Draws the selected node's handles over a viewer's picture and handles their drags.
  void drawViewerOverlays(int slot);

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

  void stepTracking();

  // =============================================================================================
  // Roto (roto/)
  // =============================================================================================

  bool rotoEditInProgress() const;

  // =============================================================================================
  // Update, feedback and versions popups (updates/)
  // =============================================================================================

  void drawFeedbackPopup();
  void drawUpdatePopup();
  void drawVersionsPopup();
  // Running release checks and downloads never report back.
  void cancelNetworkJobs();

 private:
  void setProjectFromSource();
  void refreshNodesFromCatalog();
};

}  // namespace nuvrel::editor
