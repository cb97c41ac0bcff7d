// The glue between the editor, its background renderer and the window's textures, once per drawn
// viewer frame: which node each viewer shows, the source frames the renderer asked for (fetched
// here, on the host's thread, within a time budget), finished pictures and their upload.

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "engine/editor/core/GraphEditor.h"
#include "engine/gpu/Residency.h"
#include "engine/model/GraphAssign.h"

namespace nuvrel::editor {

namespace {

constexpr const char* kKeyer = "com.quenmark.Keyer";
constexpr std::size_t kMostSourcesPerFrame = 32;
constexpr double kSourceBudgetSeconds = 0.012;

}  // namespace

std::uint32_t GraphEditor::viewTarget(int slot) const {
  return dual ? viewerNode[std::clamp(slot, 0, 1)] : selectedNode;
}

ProjectSettings GraphEditor::previewProject() {
  ProjectSettings project = renderer.project();
  auto [width, height] = source.frameSize();
  if (width < 1 || height < 1) {
    width = project.width;
    height = project.height;
    if (width < 1 || height < 1) {
      if (const ImagePtr picture = source.frame(currentFrame)) {
        width = picture->width;
        height = picture->height;
      }
    }
  }
  project.width = width;
  project.height = height;
  const double displayAspect = source.displayAspect();
  if (displayAspect > 0.0 && width > 0 && height > 0)
    project.pixelAspect = double(height) * displayAspect / width;
  if (project == renderer.project()) return project;
  renderer.setProject(project);
  previewDirty = true;
  return project;
}

ImagePtr GraphEditor::sourceFrame(const std::string& input, int frame) {
  return input == "Source" ? source.frame(frame) : source.inputFrame(input, frame);
}

void GraphEditor::fetchSources(double budgetSeconds) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  bool first = true;
  // The viewers' check of the current frame fetches it too: where a viewer will want it this frame,
  // it is the frame's first fetch and counts within the same budget, so that it and one for the
  // renderer never make a frame fetch twice at 4K.
  if (availabilityCheckDue()) {
    currentFrameAvailable();
    lastFetchSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    first = false;
  }
  for (const auto& [input, frame] : background->wantedSources(kMostSourcesPerFrame)) {
    // A source still making its first pictures would have this frame wait for fresh memory.
    if (!source.readyToFetch()) break;
    // Another fetch only where one more like the last still ends within the budget: at 4K a
    // single fetch takes most of it.
    const double spent = std::chrono::duration<double>(Clock::now() - start).count();
    if (!first && spent + lastFetchSeconds > budgetSeconds) break;
    first = false;
    const auto fetchStart = Clock::now();
    background->addSource(input, frame, sourceFrame(input, frame));
    lastFetchSeconds = std::chrono::duration<double>(Clock::now() - fetchStart).count();
  }
}

bool GraphEditor::availabilityCheckDue() const {
  if (!source.readyToFetch() || source.frameCount() <= 0) return false;
  if (currentFrame == availabilityFrame && source.frameGeneration() == availabilityGeneration) return false;
  for (int i = 0; i < (dual ? 2 : 1); ++i)
    if (!viewerSlots[i].picture) return true;
  return false;
}

bool GraphEditor::currentFrameAvailable() {
  // Asked again once the source can fetch without the window waiting.
  if (!source.readyToFetch()) return true;
  if (currentFrame != availabilityFrame || source.frameGeneration() != availabilityGeneration) {
    availabilityFrame = currentFrame;
    availabilityGeneration = source.frameGeneration();
    frameAvailable = source.frame(currentFrame) != nullptr;
  }
  return frameAvailable;
}

int GraphEditor::keyerPreview(int slot, std::uint32_t node) const {
  const Node* found = graph.findNode(node);
  if (!found || found->plugin.id != kKeyer) return 0;
  const ViewerSlot& viewer = viewerSlots[std::clamp(slot, 0, 1)];
  if (originalOnHover && viewer.rectMax.x > viewer.rectMin.x &&
      ImGui::IsMouseHoveringRect(viewer.rectMin, viewer.rectMax, false) &&
      !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
    return 4;
  const auto mode = keyerPreviewModes.find(node);
  return mode == keyerPreviewModes.end() ? 0 : mode->second;
}

bool GraphEditor::sameViewedNode(std::uint32_t a, std::uint32_t b) const {
  if (a == b) return true;
  // No node, or one no longer in the graph, views the output.
  const auto viewed = [this](std::uint32_t node) {
    if (graph.findNode(node) != nullptr) return node;
    const Node* output = graph.outputNode();
    return output != nullptr ? output->id : 0u;
  };
  return viewed(a) == viewed(b);
}

bool GraphEditor::wantsFrames() const {
  if (playing || tracking.trackingDirection != 0 || animating) return true;
  // A viewer waiting for its picture needs no frames of its own: the renderer wakes the window
  // when it has one. Only the source frames it waits for are fetched by a frame.
  return !background->wantedSources(1).empty();
}

NodeStatus GraphEditor::nodeStatus(std::uint32_t node) const { return nodeStatusRef(node); }

const NodeStatus& GraphEditor::nodeStatusRef(std::uint32_t node) const {
  static const NodeStatus ok;
  const GraphRenderer::Runtime* runtime = renderer.runtime(node);
  const NodeStatus& status = runtime != nullptr ? runtime->status : ok;
  if (status.state == NodeState::Ok)
    if (const auto found = backgroundStatuses.find(node); found != backgroundStatuses.end())
      return found->second;
  return status;
}

void GraphEditor::updatePreview(TextureHost& host) {
  const int count = dual ? 2 : 1;
  ProjectSettings project = previewProject();
  // The viewers keep what they asked for until the graph is handed over with their new views.
  const bool holdBack = previewDirty && largeSyncThisFrame && !previewHeldBack;
  previewHeldBack = holdBack;
  if (holdBack) animating = true;
  if (previewDirty && !holdBack) {
    // The background renderer gets `graph` with the instances' values captured, option previews
    // included, which `graph` itself never takes: one copy, assigned over a graph it is done with
    // and handed over as it is.
    Graph handed = background->spareGraph();
    assignGraph(handed, graph);
    renderer.captureParams(handed);
    background->setGraph(std::move(handed), project);
    // Handed in first, so that no render of the graph before starts after the pictures are gone.
    if (std::exchange(clearCacheAtHandOver, false)) background->clear();
    if (graph.nodes.size() >= kSpreadEditsFromNodes) largeHandOverThisFrame = true;
    ++previewGeneration;
    previewDirty = false;
  }
  if (reuploadPreviews) {
    for (ViewerSlot& slot : viewerSlots) slot.needsUpload = true;
    reuploadPreviews = false;
  }

  std::vector<BackgroundRenderer::View> views;
  for (int i = 0; i < count && !holdBack; ++i) {
    ViewerSlot& slot = viewerSlots[i];
    const std::uint32_t target = viewTarget(i);
    BackgroundRenderer::View view;
    int mode = 0;
    if (graph.findNode(target)) {
      view.node = target;
      mode = keyerPreview(i, target);
    }
    if (mode > 0)
      view.overrides["qmPreview"] =
          ParamValue{"OfxParamTypeChoice", {double(mode)}, kPreviewLabels[mode], {}};
    view.skipRender = trackingPlate(target) != nullptr;
    slot.wanted = PreviewKey{currentFrame, previewGeneration, view.node, mode};
    const bool matte = mode == 2 || mode == 3;
    if (matte != slot.matte) slot.needsUpload = true;
    slot.matte = matte;
    views.push_back(std::move(view));
  }
  const int direction = tracking.trackingDirection < 0 ? -1 : 1;
  if (!holdBack)
    background->setFocus(currentFrame, std::move(views), selectedNode, std::max(1, source.frameCount()),
                         direction);
  fetchSources(kSourceBudgetSeconds);

  if (const std::uint64_t recovered = background->recoveredSources(); recovered != lastRecoveredSources) {
    lastRecoveredSources = recovered;
    ++previewGeneration;
    for (ViewerSlot& slot : viewerSlots) slot.wanted.generation = previewGeneration;
  }
  if (const int generation = source.frameGeneration(); generation != lastFrameGeneration) {
    lastFrameGeneration = generation;
    // The tools' pictures came from the old frames too.
    tracking.plateCache.clear();
    tracking.patternCache.clear();
    tracking.trackPicture.reset();
    background->clear();
    previewDirty = true;
    project = previewProject();
  }

  const double now = ImGui::GetTime();
  for (int i = 0; i < count; ++i) {
    ViewerSlot& slot = viewerSlots[i];
    SlotStatus& status = slotStatus[i];
    const std::uint32_t target = viewTarget(i);
    if (ImagePtr plate = trackingPlate(target)) {
      if (plate != slot.picture) slot.needsUpload = true;
      slot.picture = std::move(plate);
      slot.shown = PreviewKey{currentFrame, 0, target, -1};
      slot.message.clear();
      slot.pending = false;
      status = SlotStatus{};
      continue;
    }
    if (slot.shown == slot.wanted && slot.picture) {
      slot.pending = false;
      status = SlotStatus{};
      continue;
    }
    auto state = BackgroundRenderer::ResultState::Pending;
    std::string failure;
    if (ImagePtr picture = background->result(i, currentFrame, &state, &failure)) {
      slot.message.clear();
      slot.pending = false;
      status = SlotStatus{};
      slot.picture = std::move(picture);
      slot.shown = slot.wanted;
      slot.needsUpload = true;
      continue;
    }
    // While a track runs the viewer follows it with the latest finished picture.
    std::int32_t latestFrame = -1;
    ImagePtr latest = state == BackgroundRenderer::ResultState::Pending && tracking.trackingDirection != 0
                          ? background->latest(i, &latestFrame)
                          : nullptr;
    if (latest) {
      slot.message.clear();
      slot.pending = false;
      status = SlotStatus{};
      if (latest != slot.picture) slot.needsUpload = true;
      slot.picture = std::move(latest);
      slot.shown = PreviewKey{latestFrame, 0, target, -2};
      continue;
    }
    // The last picture stays until a newer one comes only while it is this node's: another node's
    // picture is never shown under this one's name. The viewer stands empty, with the reason.
    if (slot.picture && !sameViewedNode(slot.shown.node, target)) {
      if (slot.texture != 0) host.release(slot.texture);
      slot.texture = 0;
      slot.picture.reset();
      slot.shown = PreviewKey{};
    }
    slot.pending = state == BackgroundRenderer::ResultState::Pending;
    status.state = int(state);
    status.failure = failure;
    if (status.pendingSince < 0.0) status.pendingSince = now;
    if (!slot.picture && source.frameCount() > 0 && !currentFrameAvailable())
      slot.message = "Frame " + std::to_string(currentFrame) + " is not available";
  }
  backgroundStatuses = background->statuses();

  for (int i = 0; i < count; ++i) {
    ViewerSlot& slot = viewerSlots[i];
    if (!slot.needsUpload || !slot.picture) continue;
    slot.needsUpload = false;
    ViewerTransform transform = viewerTransform;
    if (slot.matte) transform.alphaView = 2;
    slot.texture = host.upload(*slot.picture, slot.texture, transform);
    slot.textureWidth = slot.picture->width;
    slot.textureHeight = slot.picture->height;
  }
  // What the viewers and the tools keep outside the render cache is room the cache leaves them.
  for (ViewerSlot& slot : viewerSlots) slot.held.set(gpu::heldBytes(slot.picture.get()));
  notePlates();
}

}  // namespace nuvrel::editor
