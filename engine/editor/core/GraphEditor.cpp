#include "engine/editor/core/GraphEditor.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "engine/crashtrail/BundleRecord.h"
#include "engine/crashtrail/CrashList.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/kit/Style.h"
#include "engine/editor/kit/Widgets.h"
#include "engine/model/GraphWalk.h"
#include "engine/model/PrintableText.h"
#include "engine/model/Retiming.h"
#include "engine/model/WorkerPool.h"
#include "engine/ofxhost/search/SearchRecords.h"

namespace nuvrel::editor {

namespace {

constexpr const char* kCornerPinTracker = "com.quenmark.CornerPinTracker";
constexpr const char* kApplyTracking = "com.quenmark.ApplyTracking";
// No scroll bar and no mouse-wheel scrolling: the panel scrolls its own content.
constexpr ImGuiWindowFlags kFixedPanel = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

float roundAway(float v) { return std::round(v); }
float dpiScale() { return im::extraStyle().FontScaleDpi; }

std::string lowerBytes(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Which panel the pointer is over and which has the keyboard, collected while the panels draw.
struct PanelFocus {
  int hovered = -1;
  int focused = -1;

  // Called right after a panel's child window was submitted, still inside it.
  void note(int panel) {
    if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows)) hovered = panel;
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows)) focused = panel;
  }
};

// A splitter is a thin invisible button, noted under its id; true while it is dragged.
bool splitter(UiPositions& positions, const char* id, ImVec2 at, ImVec2 size, ImGuiMouseCursor cursor) {
  ImGui::SetCursorScreenPos(at);
  ImGui::InvisibleButton(id, ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
  noteUiPosition(positions, id);
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(cursor);
  return ImGui::IsItemActive();
}

// The plug-ins held back from loading, named in the line above the viewers: a graph that uses none
// of them shows no node of theirs, and the way back is in the Add Node list.
std::string heldBackText(const std::vector<GraphEditor::PluginEntry>& plugins) {
  constexpr std::size_t kNamed = 3;
  std::vector<std::string> names;
  std::size_t count = 0;
  for (const GraphEditor::PluginEntry& entry : plugins) {
    if (entry.heldBack.empty()) continue;
    if (++count <= kNamed)
      names.push_back(printableText(entry.info->identifier) + " v" +
                      std::to_string(entry.info->versionMajor) + "." +
                      std::to_string(entry.info->versionMinor));
  }
  if (count == 0) return {};
  std::string text = count == 1 ? "Not loaded, since it crashed the host while Zelvo set it up: "
                                : "Not loaded, since they crashed the host while Zelvo set them up: ";
  for (std::size_t i = 0; i < names.size(); ++i) text += (i > 0 ? ", " : "") + names[i];
  if (count > kNamed) text += " and " + std::to_string(count - kNamed) + " more";
  return text + ". Add Node\xE2\x80\xA6 lists " + (count == 1 ? "it" : "them") + " with Clear crash report.";
}

// The bundles the plug-in search left out for a crash of their library, for the same line, each
// with what its library did, as the inspector says it: crashed the host, or took the plug-in
// search down, in whichever way.
std::string crashedBundlesText(const std::vector<PluginRegistry::LeftOutBundle>& bundles) {
  using Kind = PluginRegistry::LeftOutKind;
  const struct {
    Kind kind;
    SearchFault fault;
    const char* one;
    const char* more;
  } groups[] = {
      {Kind::CrashRecord, SearchFault::None, "its library crashed the host", "their libraries crashed the host"},
      {Kind::SearchFault, SearchFault::Crashed, "its library crashed the plug-in search",
       "their libraries crashed the plug-in search"},
      {Kind::SearchFault, SearchFault::Hung, "its library never answered the plug-in search",
       "their libraries never answered the plug-in search"},
      {Kind::SearchFault, SearchFault::Exited, "its library ended the plug-in search before it answered",
       "their libraries ended the plug-in search before they answered"},
  };
  std::string text;
  for (const auto& group : groups) {
    std::vector<std::string> paths;
    std::size_t count = 0;
    for (const PluginRegistry::LeftOutBundle& bundle : bundles)
      if (bundle.kind == group.kind && (group.kind == Kind::CrashRecord || bundle.fault == group.fault) &&
          ++count <= kNamedItems)
        paths.push_back(printablePath(bundle.bundle));
    if (count == 0) continue;
    text += std::string(text.empty() ? "Left out of the plug-in search, since " : "; since ") +
            (count == 1 ? group.one : group.more) + ": " + namedFew(paths, count);
  }
  if (text.empty()) return {};
  return text + ". Add Node\xE2\x80\xA6 lists " + (bundles.size() == 1 ? "it" : "them") +
         " with Clear crash report.";
}

}  // namespace

GraphEditor::GraphEditor(PluginCatalog& catalog_, Graph graph_, FrameSource& source_, int startFrame)
    : catalog(catalog_), source(source_), graph(std::move(graph_)), renderer(catalog_) {
  // Crash reports cleared in an earlier opening take effect now, before anything is loaded.
  crashtrail::applyClearedReports();
  // A plug-in that crashed the host gets no instance here, whose making or editing could crash it
  // again before the node can be cleared or removed, and its renders (tracking plates) leave it
  // out, as the viewers' do.
  renderer.holdBackCrashed = true;
  currentFrame = startFrame < 0 ? 0 : std::min(startFrame, lastFrame());
  if (const std::string note = separatedIdsNote(graph); !note.empty())
    separatedIdsNotice = "This effect's " + note.substr(std::string_view("the ").size()) + ".";
  setProjectFromSource();
  buildPluginList();
  retimeKeys(graph, double(std::max(source.frameCount(), 1)));
  refreshNodesFromCatalog();
  background = std::make_unique<BackgroundRenderer>(catalog);
  background->setOnRendered(wakeWindow);
  syncRenderer();
  // The instances' values go into the graph at once, as the first settled moment would put them
  // there, and the renderer takes them too: else the first edit after that moment finds every
  // node the instances filled in changed, and a graph at the node limit is copied whole.
  renderer.captureParams(graph);
  syncRenderer();
  scanLuts();
  loadPrefs();
  loadSettings();
  startHistory();
  openedGraph = undoHistory.history.back().graph();
}

GraphEditor::~GraphEditor() {
  try {
    cancelNetworkJobs();
    removeRecoveryFile();
  } catch (...) {
    // Leaving is never stopped by a job or a file that will not go.
  }
  // An editor whose window never ran its end still frees its node layer.
  destroyNodesContext();
}

int GraphEditor::lastFrame() const {
  const int count = source.frameCount();
  return count < 2 ? 0 : count - 1;
}

void GraphEditor::setProjectFromSource() {
  ProjectSettings project = renderer.project();
  project.frameRate = source.frameRate();
  project.duration = double(std::max(source.frameCount(), 1));
  ImagePtr first = source.frame(currentFrame);
  auto [width, height] = source.frameSize();
  if (width < 1 || height < 1) {
    if (first) {
      width = first->width;
      height = first->height;
    } else {
      width = project.width;
      height = project.height;
    }
  }
  project.width = width;
  project.height = height;
  const double displayAspect = source.displayAspect();
  project.pixelAspect =
      displayAspect > 0.0 && width > 0 ? displayAspect * double(height) / double(width) : 1.0;
  renderer.setProject(project);
}

void GraphEditor::refreshNodesFromCatalog() {
  for (Node& node : graph.nodes) {
    if (node.kind != NodeKind::Effect) continue;
    if (node.plugin.id == kCornerPinTracker) {
      for (const char* name : {"patternSize", "searchSize"}) {
        const auto it = node.params.find(name);
        if (it == node.params.end()) continue;
        const ParamValue value = it->second;
        for (char corner = '1'; corner <= '4'; ++corner)
          node.params.try_emplace(name + std::string(1, corner), value);
      }
    }
    const auto entry = std::find_if(plugins.begin(), plugins.end(), [&](const PluginEntry& e) {
      return e.info->identifier == node.plugin.id && e.info->versionMajor == node.plugin.major &&
             e.label != e.info->identifier && e.label != node.plugin.label;
    });
    if (entry == plugins.end()) continue;
    if (node.name == node.plugin.label) node.name = entry->label;
    node.plugin.label = entry->label;
  }
}

void GraphEditor::buildPluginList() {
  plugins.clear();
  for (const PluginInfo& info : catalog.plugins) {
    if (info.identifier == kApplyTracking) continue;
    PluginEntry entry;
    entry.info = &info;
    entry.label = info.identifier;
    std::string why;
    bool heldBack = false;
    if (info.plugin == nullptr) {
      // An outside plug-in is listed as the plug-in search described it: its library is opened in
      // this process only when a node uses it.
      entry.label = info.label.empty() ? info.identifier : info.label;
      entry.grouping = info.grouping;
      entry.heldBack = catalog.holdBackText(info);
    } else if (HostedPlugin* plugin = catalog.load(info, &why, &heldBack)) {
      entry.label = plugin->label();
      entry.grouping = plugin->grouping();
      if (Graph::isQuenmarkPlugin(info.identifier) && plugin->descriptor)
        entry.since = plugin->descriptor->props.getString("QuenmarkSince", 0, "");
    } else if (heldBack) {
      entry.heldBack = std::move(why);
    }
    entry.search = lowerBytes(entry.label + " " + entry.grouping + " " + info.identifier);
    plugins.push_back(std::move(entry));
  }
  heldBackNotice = heldBackText(plugins);
  if (const std::string bundles = crashedBundlesText(catalog.crashedBundles); !bundles.empty())
    heldBackNotice += (heldBackNotice.empty() ? "" : " ") + bundles;
  // Plug-ins without a grouping are listed under "Other", beside those whose grouping is "Other".
  // Versions of one plug-in come newest first, so a search offers the newest first.
  const auto group = [](const PluginEntry& e) {
    return e.grouping.empty() ? std::string("Other") : e.grouping;
  };
  std::stable_sort(plugins.begin(), plugins.end(), [&](const PluginEntry& a, const PluginEntry& b) {
    if (group(a) != group(b)) return group(a) < group(b);
    if (a.label != b.label) return a.label < b.label;
    return std::pair(a.info->versionMajor, a.info->versionMinor) >
           std::pair(b.info->versionMajor, b.info->versionMinor);
  });
}

std::string GraphEditor::crashClearKey(const std::string& pluginId, int major, int minor) {
  return printableText(pluginId) + " v" + std::to_string(major) + "." + std::to_string(minor);
}

std::string GraphEditor::bundleClearKey(const std::filesystem::path& bundle) { return printablePath(bundle); }

void GraphEditor::clearCrashReport(const std::string& pluginId, int major, int minor) {
  std::unique_ptr<CrashClearJob>& job = crashClearJobs[crashClearKey(pluginId, major, minor)];
  if (job) return;
  job = std::make_unique<CrashClearJob>(
      [pluginId, major, minor](std::string* why, int waitMs) {
        return crashtrail::forgetCrashOf(pluginId, major, minor, why, waitMs);
      },
      wakeWindow);
}

void GraphEditor::clearBundleCrashReport(const std::filesystem::path& bundle) {
  std::unique_ptr<CrashClearJob>& job = crashClearJobs[bundleClearKey(bundle)];
  if (job) return;
  job = std::make_unique<CrashClearJob>(
      [text = bundle.string(), library = crashtrail::libraryIdentity(bundleBinaryPath(bundle))](std::string* why,
                                                                                                int waitMs) {
        // What the plug-in search kept of it goes too: it is searched again at the next start.
        std::string unkept;
        if (!forgetSearchedBundle(text, &unkept)) {
          if (why != nullptr) *why = unkept;
          return false;
        }
        return crashtrail::forgetBundleCrash(text, library, why, waitMs);
      },
      wakeWindow);
}

bool GraphEditor::crashClearDone(const std::string& key) const {
  const auto found = crashClearJobs.find(key);
  return found != crashClearJobs.end() && found->second->done();
}

void GraphEditor::drawCrashClear(const std::string& key, const std::string& anchor, const char* later,
                                 const std::function<void()>& clear) {
  if (crashClearDone(key)) {
    ui::textWrappedMuted((std::string("Crash report cleared: ") + later + ".").c_str());
  } else if (crashClearStarted(key)) {
    ui::textWrappedMuted("Clearing the crash report\xE2\x80\xA6");
  } else {
    // Said on the button: nothing is loaded at the click, so the user's work is not at stake.
    const std::string label = std::string("Clear crash report (") + later + ")";
    if (ui::ghostButton(label.c_str())) clear();
    noteUiPosition(uiPositions, anchor);
  }
  if (const auto failed = crashClearFailures.find(key); failed != crashClearFailures.end())
    ui::textWrappedColored(ui::kErrorText, failed->second.c_str());
}

void GraphEditor::pollCrashClears() {
  for (const auto& [key, job] : crashClearJobs) {
    const std::string failure = job->failure();
    if (failure.empty())
      crashClearFailures.erase(key);
    else
      crashClearFailures[key] = failure + "; Zelvo tries again until it is free";
  }
}

std::pair<int, int> GraphEditor::pluginRunVersion(const Node& node) const {
  // The version the editor's renderer runs, which gives way for any crash of the newest.
  if (const PluginInfo* match =
          catalog.resolve(node.plugin.id, node.plugin.major, node.plugin.minor, PluginCatalog::HoldBack::AnyCrash).match)
    return {match->versionMajor, match->versionMinor};
  return {node.plugin.major, node.plugin.minor};
}

void GraphEditor::syncRenderer() {
  renderer.setGraph(graph);
  updateInputClipLists();
  previewDirty = true;
  if (graph.nodes.size() >= kSpreadEditsFromNodes) largeSyncThisFrame = true;
}

namespace {

// The rows a node has whatever its edges: none for an input node, the plug-in's clips and data
// inputs for an effect with an instance, else the one picture input.
std::vector<std::string> ownInputClips(NodeKind kind, const EffectInstance* instance) {
  if (kind == NodeKind::Input) return {};
  if (instance == nullptr) return {"Source"};
  std::vector<std::string> clips = instance->inputClipNames();
  if (instance->handle)
    for (const auto& param : instance->handle->paramSet.params)
      if (param->name.rfind("qmData_", 0) == 0) clips.push_back("data:" + param->name.substr(7));
  return clips;
}

const EffectInstance* rowsInstance(const GraphRenderer& renderer, const Node& node) {
  return node.kind == NodeKind::Effect ? renderer.instance(node.id) : nullptr;
}

bool rowsMadeFrom(const InputClipSource& source, NodeKind kind, const EffectInstance* instance) {
  if (source.kind != kind || source.instance != instance) return false;
  if (instance == nullptr) return true;
  // An instance made where an ended one was is told apart by its plug-in and context.
  return source.plugin == &instance->plugin && source.context == instance->context && instance->handle &&
         source.clipCount == instance->handle->clips.size() &&
         source.paramCount == instance->handle->paramSet.params.size();
}

bool holdsClip(const std::vector<std::string>& clips, const std::string& clip) {
  return std::find(clips.begin(), clips.end(), clip) != clips.end();
}

}  // namespace

void GraphEditor::updateInputClipLists() {
  // Every edit comes here: a node's rows are made again only when its instance or the clips its
  // edges go into changed, which at the node limit is a few of thousands.
  std::unordered_map<std::uint32_t, InputClipSource>& sources = graphView.clipSources;
  const std::uint64_t pass = ++graphView.clipPass;
  std::vector<std::pair<std::uint32_t, InputClipSource*>> current;
  current.reserve(graph.nodes.size());
  for (const Node& node : graph.nodes) {
    InputClipSource& source = sources[node.id];
    const EffectInstance* instance = rowsInstance(renderer, node);
    if (!source.listed || !rowsMadeFrom(source, node.kind, instance)) {
      source = InputClipSource{};
      source.kind = node.kind;
      source.instance = instance;
      if (instance != nullptr) {
        source.plugin = &instance->plugin;
        source.context = instance->context;
        source.clipCount = instance->handle ? instance->handle->clips.size() : 0;
        source.paramCount = instance->handle ? instance->handle->paramSet.params.size() : 0;
      }
      source.own = ownInputClips(node.kind, instance);
    }
    source.extraNow.clear();
    source.pass = pass;
    current.emplace_back(node.id, &source);
  }
  // An edge into a clip the plug-in lacks gets a row too, so that its wire shows and can be taken
  // off.
  for (const Edge& edge : graph.edges) {
    const auto found = sources.find(edge.to);
    if (found == sources.end() || found->second.pass != pass) continue;
    InputClipSource& source = found->second;
    if (source.kind == NodeKind::Input || holdsClip(source.own, edge.clip) ||
        holdsClip(source.extraNow, edge.clip))
      continue;
    source.extraNow.push_back(edge.clip);
  }
  for (const auto& [id, source] : current) {
    if (source->listed && source->extra == source->extraNow) continue;
    source->extra = source->extraNow;
    std::vector<std::string> clips = source->own;
    clips.insert(clips.end(), source->extra.begin(), source->extra.end());
    inputClipLists[id] = std::move(clips);
    source->listed = true;
  }
  // Nodes gone from the graph take their rows with them.
  if (sources.size() != current.size())
    std::erase_if(sources, [&](const auto& entry) { return entry.second.pass != pass; });
  if (inputClipLists.size() != current.size())
    std::erase_if(inputClipLists, [&](const auto& entry) {
      const auto found = sources.find(entry.first);
      return found == sources.end() || found->second.pass != pass;
    });
}

std::vector<std::string> GraphEditor::inputClips(const Node& node) const {
  std::vector<std::string> clips = ownInputClips(node.kind, rowsInstance(renderer, node));
  if (node.kind == NodeKind::Input) return clips;
  for (const Edge& edge : graph.edges)
    if (edge.to == node.id && !holdsClip(clips, edge.clip)) clips.push_back(edge.clip);
  return clips;
}

void GraphEditor::setFrame(int frame) {
  const int clamped = frame < 0 ? 0 : std::min(frame, lastFrame());
  if (clamped == currentFrame) return;
  currentFrame = clamped;
  previewDirty = true;
}

void GraphEditor::cancel(Closed reason) {
  if (closed) return;
  closed = true;
  accepted = false;
  closedReason = reason;
}

void GraphEditor::releaseUiResources(TextureHost& host) {
  for (ViewerSlot& slot : viewerSlots) {
    if (slot.texture != 0) host.release(slot.texture);
    slot.texture = 0;
  }
  // A window opened again after this one shows the pictures already made.
  reuploadPreviews = true;
  releaseScopeTexture(host);
  destroyNodesContext();
  // The discard prompt lived in this window's UI: one still open (the window was destroyed from
  // outside while it asked) asks again in the next window.
  if (promptOpen) {
    promptOpen = false;
    promptRequested = true;
  }
}

void GraphEditor::drawSplitterGrip(bool vertical) {
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  const ImVec2 c((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
  const bool held = ImGui::IsItemActive();
  const bool hovered = held || ImGui::IsItemHovered();
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  if (hovered) {
    const ImU32 line = IM_COL32(45, 140, 235, held ? 255 : 170);
    if (vertical)
      drawList->AddLine(ImVec2(c.x, min.y + 2.0f), ImVec2(c.x, max.y - 2.0f), line, 2.0f);
    else
      drawList->AddLine(ImVec2(min.x + 2.0f, c.y), ImVec2(max.x - 2.0f, c.y), line, 2.0f);
  }
  const ImU32 dot = hovered ? IM_COL32(240, 240, 240, 255) : IM_COL32(88, 88, 88, 255);
  for (int i = -1; i <= 1; ++i) {
    const ImVec2 at = vertical ? ImVec2(c.x, c.y + 6.0f * float(i)) : ImVec2(c.x + 6.0f * float(i), c.y);
    drawList->AddCircleFilled(at, 1.5f, dot);
  }
}

bool GraphEditor::draw(TextureHost& host) {
  windowShown = true;
  // The window waits for whatever this frame hands to the worker threads (fetched host frames,
  // the tools' steps): that goes ahead of the background renders.
  const WorkerPool::UrgentScope urgent;
  if (nodesContext == nullptr) createNodesContext();
  pollCrashClears();
  animating = false;
  timedChangeIn = std::numeric_limits<double>::infinity();
  largeSyncThisFrame = false;
  largeHandOverThisFrame = false;

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  ImGui::Begin("Zelvo", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);

  // Data outputs that changed (a tracker's, as it tracks) reach the nodes they are wired into; a
  // graph without data wires has nothing to pass on.
  if (std::any_of(graph.edges.begin(), graph.edges.end(),
                  [](const Edge& e) { return Graph::isDataClip(e.clip); }))
    renderer.feedDataInputs();
  stepTracking();
  numberTitles();
  updateScopesForSelection();
  drawToolbar();

  const ImGuiStyle& style = ImGui::GetStyle();
  const float F = ImGui::GetFrameHeight();
  const float SY = style.ItemSpacing.y;
  const ImVec2 A = ImGui::GetContentRegionAvail();
  const float H = std::max(A.y - (F + SY), 100.0f);
  const float g = roundAway(6.0f * dpiScale());
  const float L = std::floor((A.x - g) * graphWidthRatio);
  const ImVec2 O = ImGui::GetCursorScreenPos();
  const int active = hoveredPanel >= 0 ? hoveredPanel : focusedPanel;
  PanelFocus focus;
  focus.focused = focusedPanel;

  // Left column: the graph, with keyframes and scopes below it when they are open.
  ImGui::BeginGroup();
  {
    // A narrow column cuts its tab row off at its edge: nothing of it reaches the viewer's tab.
    ImGui::PushClipRect(O, ImVec2(O.x + L, O.y + H), true);
    ui::PanelTab tab("Node Graph", active == 0);
    drawGraphZoomControls(O.x + L);
    tab.end();
    ImGui::PopClipRect();
  }
  const float B = H - F;
  const bool split = keyframesOpen || scopesOpen;
  float G = split ? keyframesHeightRatio * (B - g - F) : B;
  G = std::floor(std::max(G, 60.0f));
  ui::beginPanel("graph", ImVec2(L, G), 4.0f, kFixedPanel);
  focus.note(0);
  drawNodeEditor();
  if (swapMergeNode != 0) {
    swapMergeInputs(swapMergeNode);
    swapMergeNode = 0;
  }
  ui::endPanel();

  if (split) {
    const float graphBottom = ImGui::GetItemRectMax().y;
    if (splitter(uiPositions, "##keysplit", ImVec2(O.x, graphBottom), ImVec2(L, g),
                 ImGuiMouseCursor_ResizeNS))
      keyframesHeightRatio = std::clamp(
          keyframesHeightRatio + ImGui::GetIO().MouseDelta.y / std::max(B - g - F, 1.0f), 0.12f, 0.88f);
    drawSplitterGrip(false);
  }
  const float Y = ImGui::GetItemRectMax().y;
  const float K = std::max(B - G - g - F, 40.0f);
  narrowLayout = keyframesOpen && scopesOpen && 36.0f * ImGui::GetTextLineHeight() > L;

  const bool showKeys = keyframesOpen && (!narrowLayout || !narrowShowsScopes);
  const bool showScopes = scopesOpen && (!narrowLayout || narrowShowsScopes);
  const bool side = keyframesOpen && scopesOpen && !narrowLayout;
  const float KW = side ? std::floor((1.0f - scopesWidth) * (L - g)) : L;
  float X = O.x;

  if (showKeys) {
    ImGui::SetCursorScreenPos(ImVec2(O.x, Y));
    ui::PanelTab tab("Keyframes", active == 1);
    const bool tipHovered = tab.hovered;
    // The back tab to the scopes follows the keyframes tab on its row.
    if (narrowLayout) drawBackTab();
    drawKeyframeTabRow(O.x + KW);
    if (tipHovered) {
      ImGui::BeginTooltip();
      const char* cmd = ui::kCommandKey;
      ImGui::TextUnformatted("Click a key to select it (Shift-click adds more); click empty space to clear.");
      ImGui::TextUnformatted(
          "Drag a box around keys from empty space to select them, on any nodes (Shift adds).");
      ImGui::TextUnformatted("Drag a key to move it (a selected key moves every selected key).");
      ImGui::TextUnformatted("Right-click a key to ease or delete it (a selected key: every selected key).");
      ImGui::TextUnformatted("Delete or Backspace removes the selected keys.");
      ImGui::Text("%s+C copies them (one node's keys at a time), %s+V pastes them at the current frame", cmd,
                  cmd);
      ImGui::TextUnformatted("(into the selected node).");
      ImGui::TextUnformatted(
          "Double-click a row to add a key; ' (apostrophe) keys every setting of the selected");
      ImGui::TextUnformatted("node on this frame.");
      ImGui::TextUnformatted(
          "Top right: every node's keys (the selected node's stand out), or the selected node's only.");
      ImGui::EndTooltip();
    }
    tab.end();
    ui::beginPanel("keyframes", ImVec2(KW, K));
    focus.note(1);
    drawKeyframePanel();
    ui::endPanel();
  }
  if (side) {
    if (splitter(uiPositions, "##scopesplit", ImVec2(O.x + KW, Y), ImVec2(g, K + F),
                 ImGuiMouseCursor_ResizeEW))
      scopesWidth = std::clamp(scopesWidth - ImGui::GetIO().MouseDelta.x / std::max(L, 1.0f), 0.25f, 0.75f);
    if (ImGui::IsItemDeactivated()) saveSettings();
    drawSplitterGrip(true);
    X = O.x + KW + g;
  }
  if (showScopes) {
    ImGui::SetCursorScreenPos(ImVec2(X, Y));
    // The back tab to the keyframes heads the scopes' row and leaves the cursor after itself.
    if (narrowLayout) drawBackTab();
    drawScopesTab(O.x + L, active == 4);
    ImGui::SetCursorScreenPos(ImVec2(X, Y + F));
    ui::beginPanel("scopes", ImVec2(O.x + L - X, K), -1.0f, kFixedPanel);
    focus.note(4);
    drawScopesPanel(host);
    ui::endPanel();
  }
  ImGui::EndGroup();

  if (splitter(uiPositions, "##vsplit", ImVec2(O.x + L, O.y), ImVec2(g, H), ImGuiMouseCursor_ResizeEW))
    graphWidthRatio =
        std::clamp(graphWidthRatio + ImGui::GetIO().MouseDelta.x / std::max(A.x, 1.0f), 0.2f, 0.8f);
  drawSplitterGrip(true);

  // Right column: the viewer over the inspector.
  const ImVec2 R(O.x + L + g, O.y);
  const float W = std::max(A.x - L - g, 1.0f);
  const float V = std::floor(std::max(viewerHeightRatio * (H - g - 2.0f * F), 60.0f));
  ImGui::SetCursorScreenPos(R);
  ImGui::BeginGroup();
  {
    ui::PanelTab tab("Viewer", active == 2);
    if (const std::string mark = viewerPendingMark(); !mark.empty()) {
      ImGui::SameLine();
      ImGui::AlignTextToFramePadding();
      ui::textColored(IM_COL32(110, 178, 245, 255), mark.c_str());
    }
    tab.end();
  }
  ui::beginPanel("viewer", ImVec2(W, V), -1.0f, kFixedPanel);
  focus.note(2);
  drawViewer(host);
  ui::endPanel();

  if (splitter(uiPositions, "##hsplit", ImVec2(R.x, ImGui::GetItemRectMax().y), ImVec2(W, g),
               ImGuiMouseCursor_ResizeNS))
    viewerHeightRatio = std::clamp(
        viewerHeightRatio + ImGui::GetIO().MouseDelta.y / std::max(H - g - 2.0f * F, 1.0f), 0.25f, 0.85f);
  drawSplitterGrip(false);

  ImGui::SetCursorScreenPos(ImVec2(R.x, ImGui::GetItemRectMax().y));
  {
    ui::PanelTab tab("Inspector", active == 3);
    tab.end();
  }
  ui::beginPanel("params", ImVec2(W, std::max(O.y + H - ImGui::GetCursorScreenPos().y, 40.0f)));
  focus.note(3);
  choiceClicked = false;
  hoverPreviewUsed = false;
  drawParams();
  if (!hoverPreviewUsed) restoreHoverPreview();
  ui::endPanel();
  ImGui::EndGroup();

  hoveredPanel = focus.hovered;
  focusedPanel = focus.focused;

  ImGui::SetCursorScreenPos(ImVec2(O.x, O.y + H + SY));
  drawFooter();

  drawSupportPopup();
  drawSettingsPopup();
  drawCancelPrompt();
  drawFeedbackPopup();
  drawUpdatePopup();
  drawVersionsPopup();

  updateHistory();
  ImGui::End();
  handleInspectorKeys();

  if ((ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !choiceClicked) ||
      im::isKeyPressed(im::Key_Escape, true))
    armedChoice.clear();
  ImGuiIO& io = ImGui::GetIO();
  const bool anyPopup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  // A curve graph that takes the arrow keys keeps them from navigation for the next frame too.
  if ((armedChoice.empty() && !curvesOwnArrows && !viewerOwnKeys) || anyPopup)
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  else
    io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
  curvesOwnArrows = false;
  return closed;
}

}  // namespace nuvrel::editor
