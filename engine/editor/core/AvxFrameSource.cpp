/*
 * Fetches the frames the editor window shows from the host's effect context, reads each into a
 * float picture of the window's size and keeps a few per layer. A request passes through
 * fetchGuarded() to fetch(), which answers from the layer's cache or settles how to ask the host,
 * has fetchWith() ask and read, and stores the result. In the automatic setting tryModes() judges
 * what each way of asking delivers, and retryFramed() and wholeFrameInstead() correct the choice
 * later. Picture buffers circulate: a background thread makes the first ones, sparePicture() hands
 * them out, and letGo() takes them back from the caches. The prepared pictures and their counters
 * are shared with that thread under preparedMutex_; the caches, spares and layer state have no
 * lock. The same class writes the graph's live saves into the effect.
 */
#include "engine/editor/core/AvxFrameSource.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <system_error>

#include "engine/avx/AvxLog.h"
#include "engine/avx/ComputeLock.h"
#include "engine/avx/EffectSession.h"
#include "engine/avx/GraphParam.h"
#include "engine/avx/ParallelRows.h"
#include "engine/avx/Placement.h"
#include "engine/avx/RenderCaches.h"
#include "engine/editor/core/EditorDialog.h"
#include "engine/image/PixelFormats.h"
#include "engine/model/PixelPool.h"
#include "engine/model/ProcessMemory.h"
#include "engine/model/StateBlob.h"
#include "engine/model/TextNumbers.h"
#include "engine/ofxhost/HostedPlugin.h"
#include "engine/render/FrameCache.h"

namespace nuvrel::editor {

namespace {

constexpr std::size_t kBlobLimit = 32768;

std::string fixed(double value, int precision) {
  std::string text;
  appendFixed(text, value, precision);
  return text;
}

// A failed call gives the fallback even if it had already written through the pointer. The value
// starts as the fallback too, so a call that succeeds without writing gives the same.
template <class T, class Call>
T ask(Call&& call, T fallback) {
  T value = fallback;
  if (ACFFAILED(call(&value))) return fallback;
  return value;
}

// The clamp keeps the index inside the table, but it also turns -1, the automatic setting, into
// row 0. Callers therefore check for a mode below 0 before they ask for its row.
const FetchModeRow& row(int mode) { return kFetchModes[std::size_t(std::clamp(mode, 0, 3))]; }

// The framed modes of the automatic order, leaving out `except`.
std::vector<int> framedModes(int except = -1) {
  // The default of -1 matches no row, so nothing is left out. The automatic order is kept, because
  // tryModes() stops at the first good picture.
  std::vector<int> modes;
  for (const int mode : automaticFetchOrder())
    if (!row(mode).sourceMedia && mode != except) modes.push_back(mode);
  return modes;
}

std::string tryCount(int tries) { return std::to_string(tries) + (tries == 1 ? " try" : " tries"); }

}  // namespace

// What one mode gave for one frame: the verdicts the choice is made from, and the picture itself,
// null when none was delivered. Keeping the picture here lets the chosen one be used without
// asking the host again.
struct AvxFrameSource::Attempt {
  FetchCandidate candidate;
  ImagePtr picture;
  zelv::ImageInfo info;
};

// Shares out the memory budget: a sixteenth of it, capped at kFetchCacheBytes. With 8 GiB the
// share is at most 512 MiB, and a 1920x1080 frame of four floats takes 33,177,600 bytes, so up to
// 16 frames fit before kFetchCacheFrames limits them. An unknown frame size, given as 0, takes the
// fixed limits and avoids the division.
FetchRoom fetchRoom(std::uint64_t budget, std::size_t frameBytes) {
  FetchRoom room;
  const std::uint64_t share = std::min<std::uint64_t>(budget / 16, kFetchCacheBytes);
  room.frames = frameBytes == 0
                    ? kFetchCacheFrames
                    : std::clamp<std::size_t>(std::size_t(share / frameBytes), 1, kFetchCacheFrames);
  // Raised to one whole frame where the share is smaller, to agree with the minimum of one frame
  // above.
  room.bytes = frameBytes == 0 ? kFetchCacheBytes : std::max<std::size_t>(std::size_t(share), frameBytes);
  // More buffers than the cache holds, since a picture dropped from it may still be in use
  // elsewhere: room for 4 frames asks for 6, room for 1 asks for 2, both capped at
  // kPicturesMadeAhead.
  room.madeAhead = std::min(kPicturesMadeAhead, room.frames + (room.frames > 1 ? 2 : 1));
  return room;
}

AvxFrameSource::AvxFrameSource(IAVXEffectContext* context, AvxFrameSourceFacts facts, Now now)
    : context_(context), facts_(std::move(facts)), now_(std::move(now)) {
  if (context_) {
    frameCount_ = int(ask<acfUInt32>([&](acfUInt32* v) { return context_->GetLength(v); }, 0));
    width_ = ask<acfSInt32>([&](acfSInt32* v) { return context_->GetFrameSize(v, &height_); }, 0);
    // GetFrameSize writes height_ directly, outside what ask() can reset, so a failed call could
    // leave a height without a width.
    if (width_ == 0) height_ = 0;
    displayAspect_ = ask<double>([&](double* v) { return context_->GetDisplayAspectRatio(v); }, 0.0);
    frameRate_ = ask<double>([&](double* v) { return context_->GetFrameRate(v); }, 0.0);
  }
  zelv::checkHostCall("AvxFrameSource");
  pixelAspect_ = pixelAspectFromDisplay(displayAspect_, width_, height_);
  // The editor's budget on the processor: host frames live in this process's memory.
  const std::uint64_t budget = facts_.memoryBudget ? facts_.memoryBudget : automaticBudget(0, usableMemory());
  // Four float channels per pixel. A negative or missing dimension counts as 0, which makes the
  // frame size 0 and selects fetchRoom()'s fixed limits.
  room_ = fetchRoom(budget,
                    std::size_t(std::max(width_, 0)) * std::size_t(std::max(height_, 0)) * 4 * sizeof(float));
  openLayer(layers_[0], 0, facts_.composite ? "input 0 (Background)" : "input 0");
  // Without a composite the second layer keeps no input, and fetch() answers null for it.
  if (facts_.composite) openLayer(layers_[1], 1, "input 1 (Foreground)");
  acfUInt32 projectWidth = 0, projectHeight = 0;
  if (context_ && ACFFAILED(context_->GetProjectSize(&projectWidth, &projectHeight)))
    projectWidth = projectHeight = 0;
  frameText_ = "Avid frame " + std::to_string(width_) + "x" + std::to_string(height_) + ", display aspect " +
               fixed(displayAspect_, 3) + ", project " + std::to_string(projectWidth) + "x" +
               std::to_string(projectHeight);
  if (layers_[0].input && width_ > 0 && height_ > 0) {
    const int w = width_, h = height_;
    const std::size_t count = room_.madeAhead;
    // Set before the thread exists. Set afterwards, it could overwrite the thread's own false and
    // leave readyToFetch() waiting for pictures that never come.
    preparing_ = true;
    try {
      preparer_ = std::thread([this, w, h, count] {
        // Stops once as many are made or taken as it was asked for: a fetch that found none ready
        // made its own, which counts as one of them.
        const auto enough = [&] { return stopPreparing_ || prepared_.size() + preparedTaken_ >= count; };
        // The picture is allocated between the two locked parts, so a fetch never waits for the
        // allocation. The count is checked again before the picture is added, because a fetch may
        // have raised preparedTaken_, or the destructor asked for a stop, in the meantime.
        for (;;) {
          {
            std::lock_guard<std::mutex> lock(preparedMutex_);
            if (enough()) break;
          }
          ImagePtr picture;
          try {
            // Uncleared: a fetch reads every pixel into it.
            picture = std::make_shared<ImageBuffer>();
            resetUncleared(*picture, w, h);
          } catch (...) {
            break;  // the fetches make their own
          }
          std::lock_guard<std::mutex> lock(preparedMutex_);
          if (enough()) break;
          prepared_.push_back(std::move(picture));
        }
        // Each way out of the loop has left the scope of its own lock, so the mutex can be taken
        // again here. Clearing preparing_ on all of them tells readyToFetch() that waiting longer
        // brings nothing.
        std::lock_guard<std::mutex> lock(preparedMutex_);
        preparing_ = false;
      });
    } catch (const std::system_error&) {
      // Without the thread the window still works: sparePicture() finds nothing prepared and makes
      // a buffer for each fetch that needs one.
      preparing_ = false;
    }
    // Called once the thread is joinable, since noteHeld() counts the pictures still to be made
    // only then.
    noteHeld();
  }
}

// The thread uses this object's members, so it has to end before they are destroyed. It finishes
// at most the picture it is making. The lock is released before the join, because the thread needs
// the mutex to leave its loop.
AvxFrameSource::~AvxFrameSource() {
  if (!preparer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(preparedMutex_);
    stopPreparing_ = true;
  }
  preparer_.join();
}

// Opens one host input and, where the host has it, its second interface. A failed call resets the
// reference, so a null test is enough later: without `input` the layer gives no pictures, without
// `inputV2` only the source media modes fail.
void AvxFrameSource::openLayer(Layer& layer, acfUInt32 index, const char* name) {
  layer.name = name;
  if (!context_) return;
  if (ACFFAILED(context_->GetInput(index, AVXInputTypeID_Image, IID_IAVXImageInput, layer.input.put())))
    layer.input = AcfRef<IAVXImageInput>();
  if (layer.input && ACFFAILED(layer.input->QueryInterface(IID_IAVXImageInput_v2, layer.inputV2.put())))
    layer.inputV2 = AcfRef<IAVXImageInput_v2>();
}

// ---- the clip's facts

double AvxFrameSource::frameRate() const {
  // A rate of 1 or less, or of 241 or more, is replaced by 24; this covers the 0 left by a failed
  // call. 23.976 and 240 pass unchanged.
  return frameRate_ > 1.0 && frameRate_ < 241.0 ? frameRate_ : 24.0;
}

std::pair<int, int> AvxFrameSource::frameSize() const {
  if (width_ > 0 && height_ > 0) return {width_, height_};
  return {0, 0};
}

double AvxFrameSource::displayAspect() const {
  if (width_ <= 0 || height_ <= 0) return 0.0;
  // The first layer's own pixel aspect is known only after describeLayer() has seen a picture;
  // until then the one derived from the host's display aspect serves, then square pixels. At
  // 720x576 with 1.0667 the result is 720 * 1.0667 / 576, about 1.333.
  const double p = layers_[0].pixelAspect > 0.0 ? layers_[0].pixelAspect
                   : pixelAspect_ > 0.0         ? pixelAspect_
                                                : 1.0;
  return double(width_) * p / double(height_);
}

// A name's position in the list is the number setFetchMode() takes.
std::vector<std::string> AvxFrameSource::fetchModes() const {
  std::vector<std::string> names;
  for (const FetchModeRow& mode : kFetchModes) names.emplace_back(mode.name);
  return names;
}

// Any number outside 0 to 3 selects the automatic choice, stored as -1; the next fetch of each
// layer then tries the modes afresh. The caches are emptied because their pictures came from the
// previous mode, and both would otherwise mix in one clip.
void AvxFrameSource::setFetchMode(int mode) {
  fetchMode_ = mode >= 0 && mode <= 3 ? mode : -1;
  for (Layer& layer : layers_) {
    layer.mode = fetchMode_;
    layer.pending = false;
    layer.tries = 0;
    layer.reason = fetchMode_ >= 0 ? "chosen in the viewer menu" : "";
    layer.rejectedText.clear();
    emptyCache(layer);
  }
  noteHeld();
  zelv::logAvx(std::string("Zelvo window: frames chosen in the viewer menu: ") +
               (fetchMode_ >= 0 ? row(fetchMode_).name : "automatic"));
}

std::string AvxFrameSource::info() const {
  std::string text = frameText_;
  for (const Layer& layer : layers_) {
    if (!layer.input) continue;
    if (facts_.composite) text += " | " + layer.name + ":";
    if (!layer.imageText.empty()) text += " image " + layer.imageText;
    // Below 0 until the first fetch has settled on a mode, so before that the text names none.
    if (layer.mode >= 0) {
      text += std::string(" | frames: ") + row(layer.mode).name;
      if (fetchMode_ < 0) text += " (automatic)";
    }
    if (layer.pending) text += " for now: no framed picture yet, tried again on the next frames";
    text += layer.rejectedText;
  }
  if (!facts_.timecodeText.empty()) text += " | " + facts_.timecodeText;
  return text;
}

std::string AvxFrameSource::frameWarning() const {
  std::string text;
  for (const Layer& layer : layers_) {
    // Framed modes need no warning, and a layer that has not settled on a mode has nothing to warn
    // of yet.
    if (!layer.input || layer.mode < 0 || !row(layer.mode).sourceMedia) continue;
    if (!text.empty()) text += "\n";
    text += "Frames";
    if (layers_[1].input) text += " of " + layer.name;
    text += ": source media";
    if (!layer.reason.empty()) text += " (" + layer.reason + ")";
    text += ": framing and color adapters may differ from the Record monitor.";
  }
  return text;
}

std::size_t AvxFrameSource::layerBytes(const Layer& layer) {
  std::size_t bytes = 0;
  for (const auto& entry : layer.cache)
    if (entry.second) bytes += entry.second->pixels.size() * sizeof(float);
  return bytes;
}

// Reports the memory of the caches, the spares and the prepared pictures. It takes preparedMutex_
// itself, so a caller must not hold it. Calls belong after each change to what is held, as letGo()
// and emptyCache() don't report.
void AvxFrameSource::noteHeld() {
  std::size_t bytes = layerBytes(layers_[0]) + layerBytes(layers_[1]);
  for (const ImagePtr& spare : spares_) bytes += spare->pixels.size() * sizeof(float);
  if (preparer_.joinable()) {
    // Those still to be made count too: they are made to be held.
    std::lock_guard<std::mutex> lock(preparedMutex_);
    // Prepared pictures count from the start whether made yet or not: of 6 asked for with 2 taken,
    // 4 are counted here. The taken ones are counted where they went, in a cache or among the
    // spares.
    bytes += (room_.madeAhead - std::min(room_.madeAhead, preparedTaken_)) * std::size_t(width_) *
             std::size_t(height_) * 4 * sizeof(float);
  }
  held_.set(bytes);
}

// Gives a buffer to read a frame into: first a spare nobody else holds, then a prepared one, then
// a new empty one. Its old contents are still in it, so the caller must write every pixel.
ImagePtr AvxFrameSource::sparePicture() {
  // A spare another holder still had when it was let go of may have come back since.
  const auto free =
      std::find_if(spares_.begin(), spares_.end(), [](const ImagePtr& p) { return p.use_count() == 1; });
  if (free == spares_.end()) {
    std::unique_lock<std::mutex> lock(preparedMutex_);
    // Counted before looking whether one is ready, so a fetch that makes its own buffer leaves the
    // thread one fewer to make. The limit keeps the count from passing the number asked for.
    if (preparedTaken_ < room_.madeAhead) ++preparedTaken_;
    if (prepared_.empty()) {
      // Released first, so that the thread can go on while this buffer is allocated.
      lock.unlock();
      return std::make_shared<ImageBuffer>();
    }
    ImagePtr picture = std::move(prepared_.back());
    prepared_.pop_back();
    return picture;
  }
  // Its last other holder may have been the renderer's worker, which read the picture: its reads
  // come before the writes of the next frame into it.
  std::atomic_thread_fence(std::memory_order_acquire);
  ImagePtr picture = std::move(*free);
  // The moved-from entry is null and has to be gone before noteHeld(), which reads every spare's
  // pixels.
  spares_.erase(free);
  noteHeld();
  return picture;
}

// False only while the thread is still working and has nothing ready, when a fetch would have to
// allocate its own memory. Once the thread has ended the answer is always true, as there is
// nothing left to wait for.
bool AvxFrameSource::readyToFetch() const {
  if (std::any_of(spares_.begin(), spares_.end(), [](const ImagePtr& p) { return p.use_count() == 1; }))
    return true;
  std::lock_guard<std::mutex> lock(preparedMutex_);
  return !preparing_ || !prepared_.empty();
}

// A picture is written again only once nobody else holds it: the renderer (until its worker has
// taken the frame into its cache), the trackers or a viewer may still have one handed out earlier.
// One still held is kept among the spares all the same, to be taken when it comes back: let go
// of, it would leave the next fetch to fresh memory.
void AvxFrameSource::letGo(ImagePtr picture) {
  // A null picture is accepted, so callers may pass one they have already moved from. Past the
  // limit the reference is simply dropped, and the buffer is freed with its last holder.
  if (!picture || !picture->hasHostPixels() || spares_.size() >= room_.madeAhead) return;
  spares_.push_back(std::move(picture));
}

// Callers follow this with noteHeld(), since pictures refused by letGo() leave the total.
void AvxFrameSource::emptyCache(Layer& layer) {
  for (auto& entry : layer.cache) letGo(std::move(entry.second));
  layer.cache.clear();
}

std::vector<int> AvxFrameSource::cachedFrames(int layer) const {
  std::vector<int> frames;
  for (const auto& entry : layers_[layer].cache) frames.push_back(entry.first);
  return frames;
}

// ---- live saves

std::string AvxFrameSource::liveText(const Graph& graph) const { return encodeStateBlob(graph, kBlobLimit); }

// Writes one encoded graph into the effect and reads it back to see what the host kept. Failures
// end here as a log line, so the editor goes on.
void AvxFrameSource::storeLiveSave(LiveSave save) {
  // The host must not be called back while it is inside one of our plug-ins' actions.
  if (insidePluginAction()) return;
  try {
    // A failure caught while the text was made travels in the save and is thrown again here, to be
    // logged in the same way as a failed write.
    if (save.failure) std::rethrow_exception(save.failure);
    const std::string& blob = save.text;
    // An unchanged graph costs no host call. As lastPushed_ is set only after the write returns, a
    // text whose write threw is tried again on the next save.
    if (blob == lastPushed_) return;
    liveSaved_ = true;
    zelv::writeGraphBlob(context_, blob);
    lastPushed_ = blob;
    ++liveSaves_;
    zelv::notePushed(blob);
    // Needs the old currentBlob_, so it comes before the assignment.
    zelv::noteSuccessor(currentBlob_, blob);
    currentBlob_ = blob;
    const std::string readBack = zelv::readGraphBlob(context_);
    const std::string count = std::to_string(liveSaves_);
    if (readBack == blob) {
      // Good saves are logged on the first and then every 20th; a difference is logged each time.
      if (liveSaves_ == 1 || liveSaves_ % 20 == 0)
        zelv::logAvx("Zelvo window: live save " + count + ": " + describeBlob(blob) +
                     " written into the effect and read back the same");
    } else {
      zelv::logAvx("Zelvo window: live save " + count + ": Media Composer gave back " +
                   describeBlob(readBack) + " instead of " + describeBlob(blob) + " (OK writes it again)");
    }
  } catch (...) {
    // The flag lets the first failure through and silences those after it, since live saves recur
    // while the user works.
    if (!failureLogged_) {
      failureLogged_ = true;
      zelv::logAvx("Zelvo window: a live save into the effect failed (" +
                   failureText(std::current_exception()) + "); OK still saves");
    }
  }
}

// ---- pictures

ImagePtr AvxFrameSource::frame(int frame) { return fetchGuarded(layers_[0], frame); }

ImagePtr AvxFrameSource::inputFrame(const std::string& input, int frame) {
  // Any name but "Foreground" reads the first layer.
  return fetchGuarded(layers_[input == "Foreground" ? 1 : 0], frame);
}

// The editor asks from its UI loop: a host fault becomes a missing picture, logged once.
ImagePtr AvxFrameSource::fetchGuarded(Layer& layer, int frame) {
  // Nothing is cached when fetch() throws, so the next request for the frame asks the host again.
  try {
    return fetch(layer, frame);
  } catch (...) {
    const std::string text = failureText(std::current_exception());
    if (zelv::firstSeen("Zelvo window " + layer.name + " fault", text))
      zelv::logAvx("Zelvo window " + layer.name + ": frame " + std::to_string(frame) + " failed (" + text +
                   "); asked again later");
    return nullptr;
  }
}

// Returns null whenever the frame can't be had now, and caches only delivered pictures. A layer
// mode below 0 means undecided; `picture` may already be filled by deciding or retrying, and the
// plain fetch further down runs only if it isn't.
ImagePtr AvxFrameSource::fetch(Layer& layer, int frame) {
  if (frame < 0 || frame >= frameCount_ || !layer.input) return nullptr;
  // Looked up before the check for a plug-in action, because a cached frame needs no host call and
  // can be served inside one.
  if (const auto cached = layer.cache.find(frame); cached != layer.cache.end()) return cached->second;
  const std::string P = "Zelvo window " + layer.name;
  if (insidePluginAction()) {
    // Static, so one line is logged for the whole process, not one per window or layer.
    static bool logged = false;
    if (!logged) {
      logged = true;
      zelv::logAvx("BUG: the Zelvo window asked Media Composer for a frame from inside a plug-in action (" +
                   layer.name + ", frame " + std::to_string(frame) + "); refused, the frame is black");
    }
    return nullptr;
  }

  ImagePtr picture;
  zelv::ImageInfo info;
  if (layer.mode < 0) {
    if (fetchMode_ >= 0) {
      layer.mode = fetchMode_;
    } else {
      Tried tried = tryModes(layer, frame, automaticFetchOrder());
      std::vector<FetchCandidate> candidates;
      for (const Attempt& attempt : tried) candidates.push_back(attempt.candidate);
      const auto [choice, noFramed] = chooseFetchMode(candidates);
      // The layer stays undecided, so the next request tries all the modes again.
      if (choice < 0) return nullptr;
      for (Attempt& attempt : tried) {
        // The chosen picture is moved out and used for this frame. The letGo() below then gets
        // null for that attempt, and the real buffers of the others become spares.
        if (attempt.candidate.mode == choice && !picture) {
          picture = std::move(attempt.picture);
          info = attempt.info;
        }
        letGo(std::move(attempt.picture));
      }
      layer.mode = choice;
      layer.pending = noFramed;
      layer.tries = 0;
      // Due at once: the next uncached frame already retries the framed modes, and only later
      // retries are spaced out.
      layer.nextTry = now_();
      layer.rejectedText = rejectedText(tried, choice);
      if (row(choice).sourceMedia)
        layer.reason = noFramed ? "Media Composer gave no framed picture"
                                : "Media Composer's framed pictures are line-doubled";
      if (noFramed)
        zelv::logAvx(P + ": no framed picture on frame " + std::to_string(frame) +
                     ": source media for now; the framed modes are tried again on the next " +
                     std::to_string(kFramedRetries) + " frames");
    }
  } else if (layer.pending && fetchMode_ < 0 && now_() >= layer.nextTry) {
    picture = retryFramed(layer, frame, info);
  }

  if (!picture) {
    std::string error;
    // Only an automatic framed mode is checked for line doubling. A mode the user chose is shown
    // as the host delivers it, and pictures from tryModes() have been judged there.
    const bool judged = !row(layer.mode).sourceMedia && fetchMode_ < 0;
    LineDoublingTest doubling;
    picture = fetchWith(layer, frame, layer.mode, info, error, judged ? &doubling : nullptr);
    if (!picture) {
      if (zelv::firstSeen(P + " missed", error))
        zelv::logAvx(P + ": frame " + std::to_string(frame) + " not delivered with " + row(layer.mode).name +
                     " (" + error + "); asked again later");
      return nullptr;
    }
    // One bad frame doesn't change the layer's mode: another framed mode replaces it for this
    // frame, or the doubled picture stays when none does better.
    if (judged && doubling.verdict(*picture, rowParallel())) {
      zelv::ImageInfo wholeInfo;
      if (ImagePtr whole = wholeFrameInstead(layer, frame, wholeInfo)) {
        picture = std::move(whole);
        info = wholeInfo;
      }
    }
  }

  // Runs on the first picture after a change of mode, and sets the pixel aspect that
  // displayAspect() reports.
  if (layer.mode != layer.describedMode) describeLayer(layer, picture, info);
  // The lowest frame goes first: a viewer playing forward has left it behind.
  const std::size_t bytes = picture->pixels.size() * sizeof(float);
  // Makes room before storing. With room for 4 and frames 10 to 13 cached, asking for 14 drops 10;
  // asking for 5 drops 10 as well. The loop also ends on an empty cache, so a picture larger than
  // the byte limit is still kept.
  while (!layer.cache.empty() &&
         (layer.cache.size() >= room_.frames || layerBytes(layer) + bytes > room_.bytes)) {
    letGo(std::move(layer.cache.begin()->second));
    layer.cache.erase(layer.cache.begin());
  }
  layer.cache[frame] = picture;
  noteHeld();
  return picture;
}

// Tries the framed modes again for a layer showing source media for lack of them. Returns a
// picture only when it switches the layer to a framed mode; null sends fetch() on with the layer's
// current mode.
ImagePtr AvxFrameSource::retryFramed(Layer& layer, int frame, zelv::ImageInfo& info) {
  const std::string P = "Zelvo window " + layer.name;
  // Time and count are set before the host is asked, so an attempt that throws is spaced and
  // counted like any other.
  layer.nextTry = now_() + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(kFramedRetrySeconds));
  ++layer.tries;
  Tried tried = tryModes(layer, frame, framedModes());
  Attempt current;
  // The current source media mode joins the candidates as delivered without being fetched, so the
  // choice weighs the framed pictures against it.
  current.candidate = FetchCandidate{layer.mode, true, false, false, true};
  tried.push_back(current);
  std::vector<FetchCandidate> candidates;
  for (const Attempt& attempt : tried) candidates.push_back(attempt.candidate);
  const auto [choice, noFramed] = chooseFetchMode(candidates);
  if (choice >= 0 && !row(choice).sourceMedia) {
    layer.mode = choice;
    layer.pending = false;
    layer.reason.clear();
    layer.rejectedText = rejectedText(tried, choice);
    // The cached pictures are source media and would differ in framing from the new ones.
    // generation_ changes with them, as pictures handed out earlier come from the old mode too.
    emptyCache(layer);
    noteHeld();
    ++generation_;
    zelv::logAvx(P + ": a framed picture on frame " + std::to_string(frame) + " after " +
                 tryCount(layer.tries) + ": switched from source media to " + row(choice).name);
    for (Attempt& attempt : tried)
      if (attempt.candidate.mode == choice) {
        info = attempt.info;
        return attempt.picture;
      }
    return nullptr;
  }
  // Framed pictures did arrive but lost to source media, which settles the matter: no further
  // retries.
  if (!noFramed) {
    layer.pending = false;
    layer.reason = "Media Composer's framed pictures are line-doubled";
    layer.rejectedText = rejectedText(tried, layer.mode);
    zelv::logAvx(P + ": framed pictures on frame " + std::to_string(frame) +
                 " are line-doubled: source media kept" + layer.rejectedText);
  } else if (layer.tries >= kFramedRetries) {
    layer.pending = false;
    zelv::logAvx(P + ": still no framed picture after " + tryCount(layer.tries) +
                 ": source media kept for this window");
  }
  return nullptr;
}

// Makes one request to the host and reads the result into a buffer of the window's size. Null
// comes with a reason in `error`. With `doubling`, rows are judged as they are written, and the
// caller asks for the verdict afterwards.
ImagePtr AvxFrameSource::fetchWith(Layer& layer, int frame, int mode, zelv::ImageInfo& info,
                                   std::string& error, LineDoublingTest* doubling) {
  zelv::checkHostCall("fetchWith");
  const FetchModeRow& how = row(mode);
  if (how.sourceMedia && !layer.inputV2) {
    error = "this Media Composer has no GetImageFullRez";
    return nullptr;
  }
  const acfSInt32 field = how.renderField ? facts_.renderField : 3;
  AcfRef<IAVXImage> image;
  ACFRESULT result;
  if (how.sourceMedia) {
    result = layer.inputV2->GetImageFullRez(frame, field, how.fieldMode, image.putTyped());
  } else {
    if (!layer.input) throw int(ACF_E_POINTER);
    result = layer.input->GetImage(frame, field, how.fieldMode, image.putTyped());
  }
  if (ACFFAILED(result)) {
    error = hostErrorText(result);
    return nullptr;
  }
  // A call can report success and still give no image.
  if (!image) {
    error = "no image";
    return nullptr;
  }
  zelv::ImageRows rows;
  // A failed prepare is acted on only further down, after `info` is filled, so that the error text
  // can name the format.
  const bool prepared = rows.prepare(image.get());
  info = rows.info();
  ImageGeometry geometry = zelv::geometry(info);
  geometry.pixelAspect = windowPixelAspect(info.pixelAspect, pixelAspect_);
  // Without a frame size from the host the picture keeps its own.
  const int width = width_ > 0 && height_ > 0 ? width_ : info.width;
  const int height = width_ > 0 && height_ > 0 ? height_ : info.height;
  const Placement placement = placeForWindow(geometry, width, height, pixelAspect_);
  // Sized by the read, which writes every pixel: nothing to clear first.
  ImagePtr picture = sparePicture();
  zelv::RowsWritten judge;
  if (doubling) {
    doubling->start(width, height);
    judge = [&](int first, int end, int bandEnd) {
      // The band's last row is left out, because the row after it belongs to another band: with a
      // band ending at 64, a call for rows 56 to 64 is judged up to 63. verdict() is given the
      // whole picture later.
      doubling->judge(*picture, first, std::min(end, bandEnd - 1));
    };
  }
  if (!prepared || width <= 0 || height <= 0 || !zelv::readPlaced(rows, placement, *picture, false, judge)) {
    // The buffer returns to the spares even though the read failed; its contents don't matter, as
    // the next read overwrites them.
    letGo(std::move(picture));
    error = "a format Zelvo doesn't read: " + info.summary();
    return nullptr;
  }
  zelv::checkHostCall("noteGeometry");
  const std::string P = "Zelvo window " + layer.name;
  const std::string text = geometryText(info, mode);
  // The bounds are asked for only when the geometry is new, which spares a host call on ordinary
  // frames.
  if (zelv::firstSeen(P + " geometry", text)) {
    AVXRect bounds{};
    IAVXImageInput* input = how.sourceMedia ? layer.inputV2.get() : layer.input.get();
    const ACFRESULT asked = input->GetBounds(frame, field, how.fieldMode, &bounds);
    const std::string boundsText =
        ACFFAILED(asked) ? "GetBounds " + hostErrorText(asked)
                         : "GetBounds (" + std::to_string(bounds.x0) + "," + std::to_string(bounds.y0) +
                               ")-(" + std::to_string(bounds.x1) + "," + std::to_string(bounds.y1) + ")";
    zelv::logAvx(P + " geometry: " + text + "; frame " + std::to_string(frame) + " of the effect, " +
                 boundsText + "; " + describePlacement(geometry, placement));
  }
  return picture;
}

// Leaves out the frame number on purpose of its use as a key: frames of the same shape fetched the
// same way give the same text and are logged once.
std::string AvxFrameSource::geometryText(const zelv::ImageInfo& info, int mode) const {
  const FetchModeRow& how = row(mode);
  const int field = how.renderField ? facts_.renderField : 3;
  return "image " + std::to_string(info.width) + "x" + std::to_string(info.height) + " at (" +
         std::to_string(info.x) + "," + std::to_string(info.y) + "), PAR " + fixed(info.pixelAspect, 4) +
         ", " + (info.progressive ? "progressive" : "interlaced") + " field " + std::to_string(info.field) +
         " (mode " + std::to_string(info.fieldMode) + "), buffer " + std::to_string(info.bufferLines) +
         " lines; frame " + std::to_string(width_) + "x" + std::to_string(height_) + "; asked: " + how.name +
         ", field " + std::to_string(field) + ", field mode " + std::to_string(how.fieldMode);
}

// Fetches the frame with each mode in turn and returns all attempts, failed ones included. It
// stops at the first framed picture that is neither line-doubled nor interpolated, so later modes
// cost no host call.
AvxFrameSource::Tried AvxFrameSource::tryModes(Layer& layer, int frame, const std::vector<int>& modes) {
  Tried tried;
  const std::string P = "Zelvo window " + layer.name;
  for (const int mode : modes) {
    Attempt attempt;
    std::string error;
    LineDoublingTest doubling;
    attempt.picture = fetchWith(layer, frame, mode, attempt.info, error, &doubling);
    FetchCandidate& c = attempt.candidate;
    c.mode = mode;
    c.delivered = attempt.picture != nullptr;
    c.lineDoubled = c.delivered && doubling.verdict(*attempt.picture, rowParallel());
    c.interpolated = c.delivered && isLineInterpolated(*attempt.picture, rowParallel());
    c.sourceMedia = row(mode).sourceMedia;
    // One bit per mode, mode 2 being bit value 4: each mode's first result on a layer is logged,
    // and retries stay quiet.
    const std::uint32_t bit = 1u << mode;
    if ((layer.loggedModes & bit) == 0) {
      layer.loggedModes |= bit;
      std::string what;
      if (c.delivered) {
        what = attempt.info.summary() + ", " + describePictureStats(pictureStats(*attempt.picture));
        if (c.lineDoubled)
          what += ", line-doubled";
        else if (c.interpolated)
          what += ", one field, interpolated";
      } else {
        what = "no picture (" + (error.empty() ? std::string("not delivered") : error) + ")";
      }
      zelv::logAvx(P + ": " + row(mode).name + " on frame " + std::to_string(frame) + ": " + what);
    }
    // Source media never ends the search, even when delivered whole, since a framed mode later in
    // the list is still worth trying. Worked out before the move, as `c` refers into `attempt`.
    const bool clean = c.delivered && !c.lineDoubled && !c.interpolated && !c.sourceMedia;
    tried.push_back(std::move(attempt));
    if (clean) break;
  }
  return tried;
}

// Names only modes that delivered a flawed picture; those that gave nothing are left out. A
// picture with both flaws is listed as line-doubled.
std::string AvxFrameSource::rejectedText(const Tried& tried, int inUse) {
  std::string list;
  for (const Attempt& attempt : tried) {
    const FetchCandidate& c = attempt.candidate;
    if (c.mode == inUse || !c.delivered || !(c.lineDoubled || c.interpolated)) continue;
    if (!list.empty()) list += ", ";
    list +=
        std::string(row(c.mode).name) + (c.lineDoubled ? " (line-doubled)" : " (one field, interpolated)");
  }
  return list.empty() ? std::string() : " | not used: " + list;
}

// Looks for a better picture of this one frame among the other framed modes, leaving the layer's
// mode alone. Null tells fetch() to keep the line-doubled picture.
ImagePtr AvxFrameSource::wholeFrameInstead(Layer& layer, int frame, zelv::ImageInfo& info) {
  const std::string P = "Zelvo window " + layer.name;
  const char* own = row(layer.mode).name;
  for (Attempt& attempt : tryModes(layer, frame, framedModes(layer.mode))) {
    const FetchCandidate& c = attempt.candidate;
    if (!c.delivered || c.lineDoubled || c.interpolated) continue;
    if (zelv::firstSeen(P + " line-doubled frame", row(c.mode).name))
      zelv::logAvx(P + ": frame " + std::to_string(frame) + " line-doubled with " + own + ": " +
                   row(c.mode).name + " used for it (and for any such frame)");
    info = attempt.info;
    return attempt.picture;
  }
  if (zelv::firstSeen(P + " line-doubled frame", "kept"))
    zelv::logAvx(P + ": frame " + std::to_string(frame) + " line-doubled with " + own +
                 ", and with every other framed mode: kept as it is");
  return nullptr;
}

void AvxFrameSource::describeLayer(Layer& layer, const ImagePtr& picture, const zelv::ImageInfo& info) {
  // Remembered so that fetch() doesn't describe the layer again until its mode changes.
  layer.describedMode = layer.mode;
  ImageGeometry geometry = zelv::geometry(info);
  const double windowAspect = windowPixelAspect(info.pixelAspect, pixelAspect_);
  geometry.pixelAspect = windowAspect;
  const Placement placement = placeForWindow(geometry, width_, height_, pixelAspect_);
  // A picture scaled into the window's frame has taken on that frame's pixel shape; one placed
  // without scaling keeps its own.
  layer.pixelAspect = placement.scaled && pixelAspect_ > 0.0 ? pixelAspect_ : windowAspect;
  layer.imageText = info.describe();
  std::string line = "Zelvo window " + layer.name + ": " + info.summary() + ", pixel aspect used " +
                     fixed(layer.pixelAspect, 4) + ", " + describePictureStats(pictureStats(*picture)) +
                     ", frames: " + row(layer.mode).name + (fetchMode_ < 0 ? " (automatic)" : " (chosen)");
  if (layer.pending) line += " for now (no framed picture yet)";
  zelv::logAvx(line + layer.rejectedText);
}

}  // namespace nuvrel::editor
