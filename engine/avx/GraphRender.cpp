#include "engine/avx/GraphRender.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "engine/avx/AvxLog.h"
#include "engine/avx/ComputeLock.h"
#include "engine/avx/EffectSession.h"
#include "engine/avx/HostCall.h"
#include "engine/avx/HostInformation.h"
#include "engine/avx/Placement.h"
#include "engine/avx/RenderCaches.h"
#include "engine/avx/ZelvEffect.h"
#include "engine/crashtrail/CrashList.h"
#include "engine/crashtrail/CrashSummary.h"
#include "engine/image/PixelFormats.h"
#include "engine/model/GraphWalk.h"
#include "engine/model/MemoryLedger.h"
#include "engine/model/PrintableText.h"
#include "engine/ofxhost/PluginCatalog.h"
#include "engine/render/FrameCache.h"

namespace zelv {

namespace {

using nuvrel::ImageBuffer;
using nuvrel::ImagePtr;
using nuvrel::Reach;

constexpr int kAttempts = 3;
constexpr std::int32_t kUnsafeWaitMs = 3000;

template <class T, class Ask>
T hostValue(Ask&& ask, T fallback) {
  T value = fallback;
  if (ACFFAILED(ask(&value))) return fallback;
  return value;
}

std::string format(const char* pattern, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

const char* modeName(std::int32_t mode) {
  static const char* const kNames[] = {"none", "single frame", "render (multiple frames)", "real-time play"};
  return mode >= 0 && mode <= 3 ? kNames[mode] : "?";
}

// Whether (effect key, render mode) starts a render session: the first frame of one logs what its
// pictures look like.
bool firstFrameOfSession(std::uint64_t key, std::int32_t mode) {
  static std::mutex mutex;
  static std::set<std::pair<std::uint64_t, std::int32_t>> seen;
  std::lock_guard<std::mutex> lock(mutex);
  if (seen.size() > 256) seen.clear();
  return seen.emplace(key, mode).second;
}

// A line for whoever watches the process's console as well as for the log: inside Media Composer
// no one reads standard error, from the stand-in host the user does, and a crash named only in the
// log is one the user never hears of.
void sayCrash(const std::string& text) {
  logAvx(text);
  std::fflush(stdout);
  std::fprintf(stderr, "Zelvo: %s\n", nuvrel::printableLine(text, kAvxLineBytes).c_str());
}

// The plug-ins whose crash records were named in this process (or found to have none): each is
// named once, at the first render that meets it.
std::mutex g_namedMutex;
std::set<std::string> g_named;

void logCrashRecords() {
  for (const nuvrel::crashtrail::Crash& crash : nuvrel::crashtrail::takeCollectedCrashes()) {
    sayCrash("crash record from an earlier session: " + nuvrel::crashtrail::summary(crash));
    std::lock_guard<std::mutex> lock(g_namedMutex);
    // Its version is then named already, unless the record says none.
    if (const std::string version = nuvrel::crashtrail::versionKey(crash); !version.empty())
      g_named.insert(crash.pluginId + '\t' + version);
  }
}

// The crash records of the graph's plug-ins that the list holds from earlier sessions, also those
// collected by another process: a plug-in that took the host down at its last run is named at the
// start of the next, before it runs again. Each version the graph would run is told of its own
// records: those of another version of the plug-in hold nothing of it back.
void nameGraphCrashes(const nuvrel::Graph& graph) {
  constexpr std::size_t kMostNamed = 1024;
  struct Named {
    std::string id;
    int major = 0, minor = 0;
  };
  std::vector<Named> fresh;
  nuvrel::PluginCatalog& catalog = nuvrel::PluginCatalog::shared();
  {
    std::lock_guard<std::mutex> lock(g_namedMutex);
    for (const nuvrel::Node& node : graph.nodes) {
      if (node.kind != nuvrel::NodeKind::Effect || g_named.size() >= kMostNamed) continue;
      // The version that runs: the installed one the node resolves to, else the node's own.
      Named named{node.plugin.id, node.plugin.major, node.plugin.minor};
      if (const nuvrel::PluginInfo* match =
              catalog.resolve(node.plugin.id, node.plugin.major, node.plugin.minor).match) {
        named.major = match->versionMajor;
        named.minor = match->versionMinor;
      }
      if (g_named.insert(named.id + '\t' + std::to_string(named.major) + '.' + std::to_string(named.minor))
              .second)
        fresh.push_back(std::move(named));
    }
  }
  for (const Named& named : fresh)
    if (const std::string line = nuvrel::crashtrail::graphCrashNote(named.id, named.major, named.minor);
        !line.empty())
      sayCrash(line);
}

AcfRef<IAVXImage> outputImage(IAVXOutput* output) {
  checkHostCall("outputImage");
  if (!output) throw int(ACF_E_POINTER);
  AcfRef<IAVXImage> image;
  check(output->GetOutput(0, AVXOutputTypeID_Image, IID_IAVXImage, image.put()));
  if (!image) throw int(ACF_E_POINTER);
  return image;
}

// The renderer refuses a graph with a cycle in the same words as one without an output; the edge
// that closes the cycle is what a user can mend, so it is named.
std::string refusalReason(const nuvrel::Graph& graph, nuvrel::GraphRenderer& renderer,
                          const std::string& error) {
  const nuvrel::Edge* edge = error.empty() ? nullptr : nuvrel::cycleEdge(graph);
  if (!edge) return error;
  const auto named = [&](std::uint32_t id) {
    const nuvrel::Node* node = graph.findNode(id);
    return node ? nuvrel::describeNode(*node) : "node " + std::to_string(id);
  };
  const std::string into = edge->from == edge->to ? "its own input" : named(edge->to) + "'s input";
  return "the graph contains a cycle: the edge from " + named(edge->from) + " into " + into + " " +
         nuvrel::describeInput(renderer.makeInstance(edge->to), edge->clip) + " closes it";
}

// The rate the graph's project takes from the host: only a plausible one.
bool plausibleRate(double rate) { return rate > 1.0 && rate < 241.0; }

// Renders whose neighbours arrive one by one share this: which frames were asked and answered,
// which the graph asked for beyond them, and whether the host said "not yet".
class Render {
 public:
  Render(IAVXEffectContext* context, IAVXFrameContext* frame, IAVXRenderContext* render, IAVXOutput* output,
         RenderOutcome& outcome)
      : context_(context), frameContext_(frame), renderContext_(render), output_(output), outcome_(outcome) {}

  ACFRESULT run();

 private:
  using Key = std::pair<std::string, std::int32_t>;
  struct Input {
    std::string name;
    AcfRef<IAVXImageInput> input;
  };

  bool readSourceImage();
  bool answerNotYetForSource();
  void readGeometry();
  void logOutput();
  bool readSource();
  nuvrel::ProjectSettings projectFor(const nuvrel::EffectSession& session) const;
  void sessionAndReach();
  std::string picturesBeyondBudget(nuvrel::EffectSession& session);
  bool fetchWindow();
  bool fetch(const std::string& name, std::int32_t frame);
  ImagePtr sourceCallback(nuvrel::EffectSession& session, bool final, const std::string& name, double time);
  ACFRESULT attempts();
  ACFRESULT retryOrPassThrough(const std::string& reason, const std::set<std::string>& waits);
  ACFRESULT write(const ImagePtr& result, const std::string& renderError);
  ACFRESULT passThrough();
  ACFRESULT passThrough(const std::string& reason);
  RenderOutcome logProblems(const nuvrel::EffectSession& session, const std::string& renderError,
                            const ImagePtr& result);

  IAVXEffectContext* context_;
  IAVXFrameContext* frameContext_;
  IAVXRenderContext* renderContext_;
  IAVXOutput* output_;
  RenderOutcome& outcome_;

  RenderRequest request_;
  std::string storedText_;  // the parameter as read, before the default is put in
  std::uint64_t key_ = 0;
  AcfRef<IAVXImage> outImage_;
  AcfRef<IAVXImageInput> input0_;
  AcfRef<IAVXImage> image0_;
  ACFRESULT image0Result_ = ACF_OK;
  LineRange lines_;
  bool firstFrame_ = false;
  std::string sourceName_;
  std::vector<Input> inputs_;
  Reach reach_{0.0, 0.0};
  // Why the render's pictures would not keep within the memory budget; empty when they would.
  std::string beyondBudget_;
  bool alignDue_ = false;
  std::vector<nuvrel::Graph::SourcePosition> positions_;
  // The source picture as read, when it lies on the output pixel for pixel: a graph that gives it
  // back untouched has the host's own lines copied, which keeps what premultiplying loses.
  ImagePtr unchangedSource_;

  // The source callback may run on a plug-in's own threads.
  std::mutex fetchedMutex_;
  std::map<Key, ImagePtr> fetched_;
  std::vector<Key> missing_;
  bool hostMissing_ = false;
  // The inputs the host answered "not yet" for in this call: each waits within its own retries.
  std::set<std::string> waiting_;
};

ACFRESULT Render::run() {
  logCrashRecords();
  outImage_ = outputImage(output_);
  request_.fieldMode = hostValue<acfSInt32>([&](acfSInt32* v) { return outImage_->GetFieldMode(v); }, 0);
  request_.frame = hostValue<acfSInt32>([&](acfSInt32* v) { return frameContext_->GetFrame(v); }, 0);
  request_.field = hostValue<acfSInt32>([&](acfSInt32* v) { return renderContext_->GetField(v); }, 0);
  lines_ = renderLines(outImage_.get(), request_.field);
  if (!readSourceImage()) return answerNotYetForSource() ? AVX_E_DATA_NOT_AVAILABLE : ACF_OK;

  request_.kind = effectKind(context_);
  inputs_.push_back({request_.kind == EffectKind::Composite ? "Background" : "Source", input0_});
  if (request_.kind == EffectKind::Composite) {
    AcfRef<IAVXImageInput> input1;
    checkHostCall("input1");
    const ACFRESULT result = context_->GetInput(1, AVXInputTypeID_Image, IID_IAVXImageInput, input1.put());
    if (ACFFAILED(result) || !input1) {
      input1.reset();
      logAvxChange(
          "Zelvo render input 1 missing",
          format("Media Composer gave no Foreground input (0x%08X): it renders black", unsigned(result)));
    }
    inputs_.push_back({"Foreground", input1});
  }
  sourceName_ = inputs_.front().name;

  storedText_ = readGraphBlob(context_);
  noteRendered(storedText_);
  request_.graph = storedText_.empty() ? defaultGraphBlob(request_.kind) : storedText_;
  key_ = effectKey(request_.graph, request_.kind);

  checkHostCall("renderMode");
  static std::atomic<std::int32_t> lastMode{-1};
  const std::int32_t mode = hostValue<acfSInt32>([&](acfSInt32* v) { return context_->GetRenderMode(v); }, 0);
  if (lastMode.exchange(mode) != mode)
    logAvx(std::string("render mode: ") + modeName(mode) +
           ", graph real-time: " + (realtimeFor(storedText_) ? "yes" : "no"));

  readGeometry();
  logOutput();
  refreshAvidProject(context_, false);
  firstFrame_ = firstFrameOfSession(key_, mode);
  if (!readSource()) return passThrough("the source picture could not be read");

  sessionAndReach();
  if (!beyondBudget_.empty()) {
    logAvxChange("Zelvo render memory", beyondBudget_ + ": the source passes through");
    return passThrough(beyondBudget_);
  }
  if (alignDue_)
    positions_ = sourcePositions(context_, plausibleRate(request_.rate) ? request_.rate : 24.0, nullptr);
  if (!fetchWindow()) return retryOrPassThrough("input frames still not available", waiting_);
  return attempts();
}

// Input 0 and its picture of the frame. False when the host has no picture yet; other failures
// are thrown as their codes.
bool Render::readSourceImage() {
  checkHostCall("input0");
  check(context_->GetInput(0, AVXInputTypeID_Image, IID_IAVXImageInput, input0_.put()));
  if (!input0_) throw int(ACF_E_POINTER);
  image0Result_ = input0_->GetImage(request_.frame, request_.field, request_.fieldMode, image0_.putTyped());
  if (image0Result_ == AVX_E_DATA_NOT_AVAILABLE) return false;
  check(image0Result_);
  if (!image0_) throw int(ACF_E_POINTER);
  return true;
}

// The host has no source picture yet. It is asked to call again like for any frame the graph
// waits for, and the count is the same, so a host that never delivers is not asked forever; once
// it is spent the output is left black, since there is nothing to pass through.
bool Render::answerNotYetForSource() {
  const EffectKind kind = effectKind(context_);
  const std::string stored = readGraphBlob(context_);
  const std::string& graph = stored.empty() ? defaultGraphBlob(kind) : stored;
  // Input 0's wait for its frame counts against that input's own retries, as its other frames do.
  const std::string input0 = kind == EffectKind::Composite ? "Background" : "Source";
  if (nuvrel::retries().shouldRetry(effectKey(graph, kind), request_.frame, request_.field, true, input0))
    return true;
  logGaveUp("the source frame still not available", "the frame was left black");
  outcome_.merge(RenderOutcome::Kind::LeftBlack,
                 "the source frame still not available after the host's retries");
  acfSInt32 w = 0, h = 0;
  outImage_->GetWidth(&w);
  outImage_->GetHeight(&h);
  if (w > 0 && h > 0) writeImage(ImageBuffer(w, h), outImage_.get(), nullptr, lines_);
  return false;
}

void Render::readGeometry() {
  checkHostCall("geometry");
  RenderRequest& r = request_;
  r.outputWidth = hostValue<acfSInt32>([&](acfSInt32* v) { return outImage_->GetWidth(v); }, 0);
  r.outputHeight = hostValue<acfSInt32>([&](acfSInt32* v) { return outImage_->GetHeight(v); }, 0);
  outImage_->GetOrigin(&r.outputX, &r.outputY);
  const acfUInt32 length = hostValue<acfUInt32>([&](acfUInt32* v) { return context_->GetLength(v); }, 0);
  r.length = double(length);
  r.lastFrame = std::int32_t(std::min<acfUInt32>(std::max<acfUInt32>(1, length), 0x7FFFFFFF) - 1);
  r.rate = hostValue<double>([&](double* v) { return context_->GetFrameRate(v); }, 0.0);
  context_->GetFrameSize(&r.frameWidth, &r.frameHeight);
  r.quality = hostValue<acfSInt32>([&](acfSInt32* v) { return context_->GetQuality(v); }, 0);
  const nuvrel::RenderSize size =
      nuvrel::graphRenderSize(r.outputWidth, r.outputHeight, r.frameWidth, r.frameHeight);
  r.renderWidth = size.width;
  r.renderHeight = size.height;
  logAvxChange(
      "Zelvo render size",
      size.upscaled
          ? format("output %dx%d, smaller than the frame %dx%d: the graph renders at the frame's size, "
                   "scaled into the output",
                   r.outputWidth, r.outputHeight, r.frameWidth, r.frameHeight)
          : format("output %dx%d, frame %dx%d: the graph renders at the output's size", r.outputWidth,
                   r.outputHeight, r.frameWidth, r.frameHeight));
}

void Render::logOutput() {
  checkHostCall("outputLog");
  RenderRequest& r = request_;
  const double display =
      hostValue<double>([&](double* v) { return context_->GetDisplayAspectRatio(v); }, 0.0);
  const double fromDisplay = nuvrel::pixelAspectFromDisplay(display, r.frameWidth, r.frameHeight);
  const double imageAspect =
      hostValue<double>([&](double* v) { return outImage_->GetPixelAspectRatio(v); }, 1.0);
  r.pixelAspect = nuvrel::choosePixelAspect(imageAspect, isSingleFieldMode(r.fieldMode), fromDisplay);
  acfUInt32 projectWidth = 0, projectHeight = 0;
  context_->GetProjectSize(&projectWidth, &projectHeight);
  AVXRect roi{0, 0, 0, 0};
  const bool given = ACFSUCCEEDED(renderContext_->GetRegionOfInterest(&roi));
  if (!given) roi = {0, 0, 0, 0};
  logAvxChange(
      "Zelvo render output",
      format("%dx%d at (%d,%d), fields %d/%d, PAR %.4f (image %.4f, display %.4f); frame %dx%d, project "
             "%ux%u, quality %d, ROI %s%d,%d %dx%d",
             r.outputWidth, r.outputHeight, r.outputX, r.outputY, r.fieldMode, r.field, r.pixelAspect,
             imageAspect, fromDisplay, r.frameWidth, r.frameHeight, projectWidth, projectHeight, r.quality,
             given ? "" : "(not given) ", roi.x0, roi.y0, roi.x1 - roi.x0, roi.y1 - roi.y0));
}

// The source picture of the frame into the fetched pictures; false when it cannot be read.
bool Render::readSource() {
  auto picture = std::make_shared<ImageBuffer>();
  ImageInfo info;
  const bool read = readImage(image0_.get(), *picture, request_.outputWidth, request_.outputHeight,
                              request_.outputX, request_.outputY, true, &info);
  if (read) {
    const ImagePtr rendered = nuvrel::resizedPicture(picture, request_.renderWidth, request_.renderHeight);
    fetched_[{sourceName_, request_.frame}] = rendered;
    const nuvrel::Placement placement = nuvrel::placeAtPosition(
        geometry(info), request_.outputWidth, request_.outputHeight, request_.outputX, request_.outputY);
    if (rendered == picture && placement.matchesFrame && !placement.scaled && placement.x == 0.0 &&
        placement.y == 0.0)
      unchangedSource_ = picture;
    if (firstFrame_) logInputStats("input 0", request_.frame, *picture);
  }
  logAvxChange("Zelvo render input 0", info.summary());
  noteRenderGeometry(request_.kind == EffectKind::Composite ? "input 0 (Background)" : "input 0",
                     input0_.get(), request_, info);
  const auto found = fetched_.find({sourceName_, request_.frame});
  return found != fetched_.end() && found->second;
}

nuvrel::ProjectSettings Render::projectFor(const nuvrel::EffectSession& session) const {
  nuvrel::ProjectSettings project = session.renderer.project();
  project.width = request_.renderWidth > 0 ? request_.renderWidth : request_.outputWidth;
  project.height = request_.renderHeight > 0 ? request_.renderHeight : request_.outputHeight;
  project.pixelAspect = request_.pixelAspect;
  if (plausibleRate(request_.rate)) project.frameRate = request_.rate;
  project.duration = request_.length;
  return project;
}

void Render::sessionAndReach() {
  nuvrel::ComputeLock lock;
  {
    SessionLease session = sessionFor(request_.graph);
    nameGraphCrashes(session->renderer.graph());
    session->setProject(projectFor(*session));
    reach_ = nuvrel::unionReach(session->renderer.inputReach(request_.frame, 0), session->widenedReach);
    beyondBudget_ = picturesBeyondBudget(*session);
    alignDue_ = session->alignedAt != request_.length;
    if (!session->undecoded.empty()) {
      const std::string reason = "the effect's graph does not read (" + session->decodeError + ")";
      logAvxChange("Zelvo render graph", reason + ": the source passes through");
      outcome_.merge(RenderOutcome::Kind::PassedThrough, reason);
    }
  }
  nuvrel::reachCache().set(request_.graph, reach_);
}

// Checked before anything is fetched, so that a render that cannot keep within the budget says so
// at once.
std::string Render::picturesBeyondBudget(nuvrel::EffectSession& session) {
  const std::uint64_t budget = nuvrel::renderBudget();
  session.renderer.pictureBudget = budget;
  const nuvrel::ProjectSettings& project = session.renderer.project();
  const auto [first, last] = nuvrel::framesToFetch(request_.frame, reach_, request_.lastFrame);
  const std::uint64_t fetched =
      std::uint64_t(inputs_.size()) * std::uint64_t(std::max<std::int64_t>(0, last - first + 1));
  const std::uint64_t pictures =
      nuvrel::hostRenderPictures(session.renderer.picturesNeeded(request_.frame, 0), fetched);
  return nuvrel::picturesBeyondBudget(std::to_string(request_.frame), pictures, project.width, project.height,
                                      budget);
}

// Every input is asked, also after another one's frame is not there yet: the inputs then wait side
// by side, each within its own retries, and not one after the other within one budget.
bool Render::fetchWindow() {
  const auto [first, last] = nuvrel::framesToFetch(request_.frame, reach_, request_.lastFrame);
  for (const Input& input : inputs_)
    for (std::int64_t f = first; f <= last; ++f) {
      const Key key{input.name, std::int32_t(f)};
      if (fetched_.count(key)) continue;
      if (!fetch(input.name, std::int32_t(f))) break;
    }
  return waiting_.empty();
}

// Reads one host frame into the fetched pictures; false only when the host says "not yet".
bool Render::fetch(const std::string& name, std::int32_t frame) {
  IAVXImageInput* input = nullptr;
  for (const Input& candidate : inputs_)
    if (candidate.name == name) input = candidate.input.get();
  const bool foreground = name == "Foreground" && frame == request_.frame;
  checkHostCall("fetchFrame");
  ImagePtr picture;
  ImageInfo info;
  if (input) {
    AcfRef<IAVXImage> image;
    const ACFRESULT result = input->GetImage(frame, request_.field, request_.fieldMode, image.putTyped());
    if (result == AVX_E_DATA_NOT_AVAILABLE) {
      hostMissing_ = true;
      waiting_.insert(name);
      return false;
    }
    if (ACFSUCCEEDED(result) && image) {
      auto read = std::make_shared<ImageBuffer>();
      if (readImage(image.get(), *read, request_.outputWidth, request_.outputHeight, request_.outputX,
                    request_.outputY, true, &info))
        picture = nuvrel::resizedPicture(read, request_.renderWidth, request_.renderHeight);
    }
  }
  if (foreground) {
    logAvxChange("Zelvo render input 1", info.summary());
    noteRenderGeometry("input 1 (Foreground)", input, request_, info);
    if (firstFrame_ && picture) logInputStats("input 1", request_.frame, *picture);
  }
  std::lock_guard<std::mutex> lock(fetchedMutex_);
  fetched_[{name, frame}] = picture;
  return true;
}

ImagePtr Render::sourceCallback(nuvrel::EffectSession& session, bool final, const std::string& name,
                                double time) {
  // A time that is not a number, or absurdly far away, is held to the ends so the arithmetic stays
  // exact.
  const double bounded = std::isfinite(time) ? std::clamp(std::round(time), -1e9, 1e9) : request_.frame;
  const std::int64_t n = std::int64_t(bounded);
  const std::int32_t frame = n < 1 ? 0 : n > request_.lastFrame ? request_.lastFrame : std::int32_t(n);
  std::lock_guard<std::mutex> lock(fetchedMutex_);
  const auto found = fetched_.find({name, frame});
  if (found != fetched_.end()) return found->second;
  missing_.emplace_back(name, frame);
  session.widenReach(double(n - request_.frame));
  if (!final) session.control.cancel = true;
  return nullptr;
}

ACFRESULT Render::attempts() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const bool final = attempt == kAttempts - 1;
    ImagePtr result;
    std::string renderError;
    RenderOutcome nodes;
    bool waitTimedOut = false, undeclaredRead = false, writes = false;
    {
      nuvrel::ComputeLock lock;
      SessionLease session = sessionFor(request_.graph);
      session->setProject(projectFor(*session));
      session->renderer.pictureBudget = nuvrel::renderBudget();
      if (attempt == 0 && alignDue_) {
        if (!positions_.empty()) session->alignToSource(positions_);
        session->alignedAt = request_.length;
      }
      nuvrel::RenderControl& control = session->control;
      control.gaveWay = false;
      control.waitTimedOut = false;
      control.undeclaredRead = false;
      control.cancel = false;
      control.unsafeWaitMs = kUnsafeWaitMs;
      control.cancelOnUndeclaredRead = !final;
      nuvrel::EffectSession& s = *session;
      result = s.renderer.render(
          request_.frame,
          [&](const std::string& name, double time) { return sourceCallback(s, final, name, time); },
          &renderError, 0);
      if (!result) renderError = refusalReason(s.graph, s.renderer, renderError);
      waitTimedOut = control.waitTimedOut;
      undeclaredRead = control.undeclaredRead;
      nuvrel::reachCache().set(request_.graph, nuvrel::unionReach(reach_, s.widenedReach));
      control.cancelOnUndeclaredRead = false;
      control.unsafeWaitMs = 0;
      control.cancel = false;
      // Only the attempt whose picture is written says what became of the frame.
      writes = !waitTimedOut && (final || (missing_.empty() && !undeclaredRead));
      nodes = logProblems(s, writes && !result ? renderError : std::string(), result);
    }
    // The wait for a busy plug-in is no input's: it has retries of its own.
    if (waitTimedOut)
      return retryOrPassThrough("a render-unsafe plug-in stayed busy on another thread", {""});
    if (writes) {
      outcome_.merge(nodes);
      return write(result, renderError);
    }
    const std::vector<Key> asked = std::exchange(missing_, {});
    for (const Key& key : asked)
      if (!fetched_.count(key) && !waiting_.count(key.first)) fetch(key.first, key.second);
    if (hostMissing_) return retryOrPassThrough("input frames the graph reads still not available", waiting_);
  }
  return passThrough();
}

ACFRESULT Render::retryOrPassThrough(const std::string& reason, const std::set<std::string>& waits) {
  // The host calls again while every wait is within its retries; one wait past its own gives up.
  bool retry = !waits.empty();
  for (const std::string& wait : waits)
    if (!(retry = nuvrel::retries().shouldRetry(key_, request_.frame, request_.field, true, wait))) break;
  if (retry) return AVX_E_DATA_NOT_AVAILABLE;
  logGaveUp(reason, "the frame was passed through");
  return passThrough(reason + " after the host's retries");
}

ACFRESULT Render::write(const ImagePtr& result, const std::string& renderError) {
  if (!result) return passThrough("the graph did not render (" + renderError + ")");
  if (result == unchangedSource_) {
    copyImage(image0_.get(), outImage_.get(), lines_);
    nuvrel::retries().shouldRetry(key_, request_.frame, request_.field, false);
    return ACF_OK;
  }
  const ImagePtr picture = nuvrel::resizedPicture(result, request_.outputWidth, request_.outputHeight);
  if (picture && writeImage(*picture, outImage_.get(), image0_.get(), lines_)) {
    nuvrel::retries().shouldRetry(key_, request_.frame, request_.field, false);
    return ACF_OK;
  }
  return passThrough("the picture could not be written into the host's image");
}

ACFRESULT Render::passThrough() {
  copyImage(image0_.get(), outImage_.get(), lines_);
  return ACF_OK;
}

ACFRESULT Render::passThrough(const std::string& reason) {
  outcome_.merge(RenderOutcome::Kind::PassedThrough, reason);
  return passThrough();
}

// Why a node the output's picture is not made of cannot run changes nothing in the picture.
constexpr const char* kAsideNote = "the output's picture does not use it";
// Nor does it for a bypassed node: its input stands in for it, whether its plug-in runs or not.
constexpr const char* kBypassedNote = "bypassed: its input stands in for it";

struct NodeProblems {
  std::string inPicture;  // nodes the output's render reaches
  std::string aside;      // nodes nothing the output shows comes from
  std::string bypassed;   // nodes the render passes by
};

// Every node that cannot run or whose render failed, sorted by whether the output's picture is
// made of it: only those decide what became of the frame. Each side names a run of nodes failing
// for one reason once.
NodeProblems nodeProblems(const nuvrel::EffectSession& session) {
  const nuvrel::Node* out = session.graph.outputNode();
  const std::vector<std::uint32_t> order =
      out ? nuvrel::walkUpstream(session.graph, out->id).order : std::vector<std::uint32_t>{};
  const std::set<std::uint32_t> reached(order.begin(), order.end());
  std::set<std::uint32_t> bypass;
  for (const nuvrel::Node& node : session.graph.nodes)
    if (node.bypass) bypass.insert(node.id);
  std::vector<std::pair<std::uint32_t, nuvrel::NodeStatus>> inPicture, aside, bypassed;
  for (auto& problem : session.renderer.problems())
    (bypass.count(problem.first) != 0    ? bypassed
     : reached.count(problem.first) != 0 ? inPicture
                                         : aside)
        .push_back(std::move(problem));
  return {nuvrel::problemsText(session.graph, inPicture), nuvrel::problemsText(session.graph, aside),
          nuvrel::problemsText(session.graph, bypassed)};
}

// A wiring problem as it showed in the frame: a black frame (`black`) or a picture that one input
// went without, the node it feeds rendered with that input empty. Without
// a result the frame was passed through, and the problem is only what the graph is said to lack.
std::string wiringEffect(const nuvrel::EffectSession& session, const nuvrel::WiringProblem& problem,
                         const ImagePtr& result, bool black) {
  if (!result) return problem.text;
  if (black) return problem.text + " (renders black)";
  using Kind = nuvrel::WiringProblem::Kind;
  if (problem.kind == Kind::InputNotGiven) return problem.text + ": an empty picture stands in for it";
  if (problem.kind != Kind::MissingSource) return problem.text;
  const nuvrel::Node* node = session.graph.findNode(problem.node);
  const nuvrel::NodeState state = session.renderer.status(problem.node).state;
  const bool rendered = node && node->kind == nuvrel::NodeKind::Effect && !node->bypass &&
                        (state == nuvrel::NodeState::Ok || state == nuvrel::NodeState::OlderMinor);
  // One that did not render says why among the nodes' problems.
  return problem.text + ": " + problem.named +
         (rendered ? " rendered with that input empty" : " had nothing there");
}

// What kept nodes from rendering: their pictures passed through, and the log says why. Wiring
// that leaves the picture black, and a graph that did not render at all, are named too, so that
// "every node rendered" is only said when true. The same goes to the host that asks.
RenderOutcome Render::logProblems(const nuvrel::EffectSession& session, const std::string& renderError,
                                  const ImagePtr& result) {
  RenderOutcome outcome;
  const NodeProblems problems = nodeProblems(session);
  const std::string& inPicture = problems.inPicture;
  std::string text = problems.inPicture;
  if (!text.empty()) outcome.merge(RenderOutcome::Kind::RenderedInPart, text);
  if (!text.empty()) text += " (passed through)";
  std::string warning;
  for (const auto& [nodes, note] :
       {std::pair{problems.aside, kAsideNote}, {problems.bypassed, kBypassedNote}})
    if (!nodes.empty()) warning += (warning.empty() ? "" : "; ") + nodes + " (" + note + ")";
  // Nodes an earlier version stored under one id render, but the later of them without their
  // edges: said with every frame, as a node aside from the picture is.
  if (const std::string separated = nuvrel::separatedIdsNote(session.graph); !separated.empty())
    warning += (warning.empty() ? "" : "; ") + separated;
  if (!warning.empty()) {
    text += (text.empty() ? "" : "; ") + warning;
    outcome.merge(RenderOutcome::Kind::Warned, warning);
  }
  if (!renderError.empty()) {
    text += (text.empty() ? "graph: " : "; graph: ") + renderError + " (passed through)";
    outcome.merge(RenderOutcome::Kind::PassedThrough, "the graph did not render (" + renderError + ")");
  }
  std::vector<std::string> given;
  for (const Input& input : inputs_) given.push_back(input.name);
  // Each problem of the wiring is its own sentence, with what it did to this frame; past a few of
  // them the rest are counted.
  const std::vector<nuvrel::WiringProblem> wiring = nuvrel::wiringProblems(session.graph, given);
  const bool black = result && session.renderer.madeBlank(*result);
  for (std::size_t i = 0; i < wiring.size() && i < nuvrel::kNamedItems; ++i) {
    const std::string said = wiringEffect(session, wiring[i], result, black);
    text += (text.empty() ? "graph: " : "; graph: ") + said;
    if (result)
      outcome.merge(black ? RenderOutcome::Kind::LeftBlack : RenderOutcome::Kind::RenderedInPart,
                    black ? wiring[i].text : said);
  }
  if (wiring.size() > nuvrel::kNamedItems)
    text += "; graph: " + std::to_string(wiring.size() - nuvrel::kNamedItems) + " more wiring problems";
  // Nodes that all passed their inputs on to nothing leave the frame as black as missing wiring.
  if (black && wiring.empty())
    outcome.merge(RenderOutcome::Kind::LeftBlack,
                  "nothing reaches the output's picture" + (inPicture.empty() ? "" : " (" + inPicture + ")"));
  logAvxChange("Zelvo render nodes", text.empty() ? "every node rendered" : text);
  return outcome;
}

}  // namespace

void RenderOutcome::merge(Kind worse, const std::string& why) {
  if (worse <= kind) return;
  kind = worse;
  reason = why;
}

std::string RenderOutcome::text() const {
  switch (kind) {
    case Kind::Rendered:
      return {};
    case Kind::Warned:
      return "rendered in full, with a warning: " + reason;
    case Kind::RenderedInPart:
      return "rendered in part: " + reason;
    case Kind::PassedThrough:
      return "passed through: " + reason;
    case Kind::LeftBlack:
      return "left black: " + reason;
  }
  return {};
}

namespace {

// Copies input 0's picture of the frame into the output, for a render that has nothing else to
// give; false when the host gives either picture no more.
bool copySourceThrough(IAVXEffectContext* context, IAVXFrameContext* frame, IAVXRenderContext* render,
                       IAVXOutput* output) {
  try {
    HostCallsAllowed allowed;
    acfSInt32 number = 0, field = 0, fieldMode = 0;
    AcfRef<IAVXImage> out = outputImage(output);
    out->GetFieldMode(&fieldMode);
    if (frame) frame->GetFrame(&number);
    if (render) render->GetField(&field);
    AcfRef<IAVXImageInput> input;
    AcfRef<IAVXImage> source;
    if (!context || ACFFAILED(context->GetInput(0, AVXInputTypeID_Image, IID_IAVXImageInput, input.put())) ||
        !input || ACFFAILED(input->GetImage(number, field, fieldMode, source.putTyped())) || !source)
      return false;
    copyImage(source.get(), out.get(), renderLines(out.get(), field));
    return true;
  } catch (...) {
    return false;
  }
}

// The render ran out of memory: everything it held is gone by now, so the source can still be
// passed through, and the host is told why in words, not by a bare failure code.
ACFRESULT outOfMemory(IAVXEffectContext* context, IAVXFrameContext* frame, IAVXRenderContext* render,
                      IAVXOutput* output, RenderOutcome& told, const std::string& refused) {
  acfSInt32 number = 0;
  if (frame) frame->GetFrame(&number);
  const bool copied = copySourceThrough(context, frame, render, output);
  try {
    // The memory ledger says what it refused; memory the allocator itself could not find is the
    // machine's or the process limit's.
    const std::string reason =
        refused.empty() ? "the render ran out of memory (the machine, or the limit the process runs under, "
                          "gave no more)"
                        : "the render ran out of memory: " + refused;
    logAvx("Zelvo render: frame " + std::to_string(number) + ": " + reason +
           (copied ? "; the frame was passed through" : "; the frame was not written"));
    told.merge(copied ? RenderOutcome::Kind::PassedThrough : RenderOutcome::Kind::LeftBlack, reason);
  } catch (...) {
  }
  return copied ? ACF_OK : ACF_E_OUTOFMEMORY;
}

}  // namespace

ACFRESULT renderGraphEffect(IAVXEffectContext* context, IAVXFrameContext* frame, IAVXRenderContext* render,
                            IAVXOutput* output, RenderOutcome* outcome) {
  RenderOutcome unasked;
  RenderOutcome& told = outcome ? *outcome : unasked;
  if (nuvrel::ComputeLock::held()) {
    logReentryOnce("Render");
    told.merge(RenderOutcome::Kind::PassedThrough, "the host asked for it from inside another render");
    copySourceThrough(context, frame, render, output);
    return ACF_OK;
  }
  if (!context || !frame || !render) return ACF_E_POINTER;
  bool exhausted = false;
  std::string refused;
  const ACFRESULT result = guardEntry([&] {
    try {
      return Render(context, frame, render, output, told).run();
    } catch (const nuvrel::MemoryRefused& e) {
      exhausted = true;
      try {
        refused = e.what();
      } catch (...) {
      }
      return ACF_E_OUTOFMEMORY;
    } catch (const std::bad_alloc&) {
      exhausted = true;
      return ACF_E_OUTOFMEMORY;
    }
  });
  return exhausted ? outOfMemory(context, frame, render, output, told, refused) : result;
}

void logGaveUp(const std::string& reason, const std::string& outcome) {
  static std::atomic<int> logged{0};
  if (logged.fetch_add(1) < 50)
    logAvx("Zelvo render: " + reason + " after Media Composer's retries; " + outcome);
}

void logInputStats(const std::string& label, std::int32_t frame, const ImageBuffer& picture) {
  logAvx("Zelvo render " + label + ", first frame of a render session (frame " + std::to_string(frame) +
         "): " + nuvrel::describePictureStats(nuvrel::pictureStats(picture)));
}

void noteRenderGeometry(const std::string& label, IAVXImageInput* input, const RenderRequest& request,
                        const ImageInfo& info) {
  if (!input || info.width <= 0) return;
  checkHostCall("noteRenderGeometry");
  const nuvrel::ImageGeometry g = geometry(info);
  const nuvrel::Placement placement =
      nuvrel::placeAtPosition(g, request.outputWidth, request.outputHeight, request.outputX, request.outputY);
  std::string text = format(
      "image %dx%d at (%d,%d), PAR %.4f, %s field %d (mode %d), buffer %d lines; output %dx%d at (%d,%d); "
      "frame "
      "%dx%d; asked field %d, field mode %d; quality %d",
      info.width, info.height, info.x, info.y, info.pixelAspect, info.depthText.c_str(), info.field,
      info.fieldMode, info.bufferLines, request.outputWidth, request.outputHeight, request.outputX,
      request.outputY, request.frameWidth, request.frameHeight, request.field, request.fieldMode,
      request.quality);
  if (text.size() > 359) text.resize(359);
  const std::string topic = "Zelvo render " + label + " geometry";
  if (!firstSeen(topic, text)) return;
  AVXRect bounds{};
  const ACFRESULT result = input->GetBounds(request.frame, request.field, request.fieldMode, &bounds);
  std::string line = topic + ": " + text + "; frame " + std::to_string(request.frame) + " of the effect, ";
  line += ACFSUCCEEDED(result)
              ? format("GetBounds (%d,%d)-(%d,%d)", bounds.x0, bounds.y0, bounds.x1, bounds.y1)
              : format("GetBounds 0x%08X", unsigned(result));
  line += "; " + nuvrel::describePlacement(g, placement);
  if (!(placement.matchesFrame && placement.x == 0.0 && placement.y == 0.0))
    line += "; NOT aligned to the output, which Media Composer promises for Zelvo";
  logAvx(line);
}

}  // namespace zelv
