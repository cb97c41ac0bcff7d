#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/avx/PictureExchange.h"
#include "engine/editor/core/FrameSource.h"
#include "engine/model/PixelPool.h"
#include "platform/avx/AcfRef.h"
#include "platform/avx/avx_api.h"

namespace nuvrel::editor {

// One way of asking the host for an input picture. The same order is the viewer menu's and the
// order the automatic choice tries them in.
struct FetchModeRow {
  const char* name;
  bool renderField;  // ask for the render context's field instead of both fields
  int fieldMode;
  bool sourceMedia;  // the clip's media at full resolution rather than the framed picture
};

inline constexpr std::array<FetchModeRow, 4> kFetchModes = {{
    {"Whole frame, two-field request (Avid SDK sample)", false, 2, false},
    {"Whole frame, progressive request", false, 0, false},
    {"Render context field", true, 2, false},
    {"Source media at full resolution", false, 2, true},
}};

// Pictures per input layer kept for frames already fetched, and the most bytes they may hold: 24
// frames of 1080p fit, while at 4K (127 MiB a frame) four are kept. The render cache keeps every
// source frame it needs in its own (half-float) form; beyond a few frames a layer would only
// hold gigabytes twice, and each new frame's array then comes back from the one dropped.
inline constexpr std::size_t kFetchCacheFrames = 24;
inline constexpr std::size_t kFetchCacheBytes = std::size_t(512) << 20;
// Pictures made ahead when the window opens: the frames a 4K layer keeps, the one the next frame is
// read into before the layer lets its lowest go, and the one it let go of last, which the renderer
// may still hold until its worker has taken that frame in.
inline constexpr std::size_t kPicturesMadeAhead = 6;
// What a layer keeps of fetched frames of `frameBytes` under the editor's memory budget of
// `budget` bytes, and the pictures made ahead for them. Both are held under that budget, beside
// the render cache that keeps every source frame it needs in its own form: a layer keeps at most a
// sixteenth of the budget (within kFetchCacheFrames and kFetchCacheBytes, and always one frame),
// and as many pictures are made ahead as it keeps and two more, at most kPicturesMadeAhead. Where
// its share holds a single frame the budget is tight: one more is made ahead, the one the next
// frame is read into, and a picture the renderer still holds then leaves that fetch to fresh
// memory rather than a third frame being held all along. As many
// pictures let go of by the layers are held as spares to read the next frames into, so that a
// cache emptied by a new fetch mode refills without fresh arrays.
struct FetchRoom {
  std::size_t frames = 0;
  std::size_t bytes = 0;
  std::size_t madeAhead = 0;
};
FetchRoom fetchRoom(std::uint64_t budget, std::size_t frameBytes);
// How often and how many times a layer left on source media asks again for framed pictures.
inline constexpr double kFramedRetrySeconds = 0.25;
inline constexpr int kFramedRetries = 30;

// What the dialog learned about the effect before the frame source is built.
struct AvxFrameSourceFacts {
  int renderField = 3;  // the render context's field; 3 without one
  bool composite = false;
  std::string projectName;
  std::string clipLutName;
  std::string sessionKey;
  std::string timecodeText;
  // The editor's memory budget the layers keep their frames within; 0: the automatic one on the
  // processor, where host frames live.
  std::uint64_t memoryBudget = 0;
};

// The editor's frame source over the host's effect for one dialog call: the effect's input
// pictures fetched in whatever way gives proper whole frames, the clip's facts, and live saves of
// the graph into the effect. Host calls happen on the calling (main) thread only.
class AvxFrameSource final : public FrameSource {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  AvxFrameSource(IAVXEffectContext* context, AvxFrameSourceFacts facts, Now now = &Clock::now);
  ~AvxFrameSource() override;
  AvxFrameSource(const AvxFrameSource&) = delete;
  AvxFrameSource& operator=(const AvxFrameSource&) = delete;

  int frameCount() const override { return frameCount_; }
  ImagePtr frame(int frame) override;
  ImagePtr inputFrame(const std::string& input, int frame) override;
  double frameRate() const override;
  std::pair<int, int> frameSize() const override;
  double displayAspect() const override;
  std::string info() const override;
  std::vector<std::string> fetchModes() const override;
  int fetchMode() const override { return fetchMode_; }
  void setFetchMode(int mode) override;
  int frameGeneration() const override { return generation_; }
  std::string frameWarning() const override;
  std::string projectName() const override { return facts_.projectName; }
  std::string clipLutName() const override { return facts_.clipLutName; }
  std::string sessionKey() const override { return facts_.sessionKey; }
  std::string liveText(const Graph& graph) const override;
  void storeLiveSave(LiveSave save) override;
  // False while no picture is at hand to read a frame into and one is still being made ahead.
  bool readyToFetch() const override;

  // "Avid frame WxH, display aspect A, project WxH".
  const std::string& frameText() const { return frameText_; }
  // What the effect holds as far as this session knows.
  const std::string& currentBlob() const { return currentBlob_; }
  void setCurrentBlob(std::string blob) { currentBlob_ = std::move(blob); }
  bool liveSaved() const { return liveSaved_; }
  int liveSaves() const { return liveSaves_; }
  // The pixel aspect of layer 0's pictures in the window; 0 before its first picture.
  double layerPixelAspect(int layer) const { return layers_[layer].pixelAspect; }
  // The fetch mode layer 0 or 1 uses; -1 before one is chosen.
  int layerMode(int layer) const { return layers_[layer].mode; }
  bool layerPending(int layer) const { return layers_[layer].pending; }
  std::vector<int> cachedFrames(int layer) const;

 private:
  struct Layer {
    std::string name;
    AcfRef<IAVXImageInput> input;
    AcfRef<IAVXImageInput_v2> inputV2;
    std::map<int, ImagePtr> cache;
    int mode = -1;
    int describedMode = -1;
    double pixelAspect = 0.0;
    std::string imageText;
    std::string rejectedText;
    bool pending = false;
    int tries = 0;
    Clock::time_point nextTry{};
    std::string reason;
    std::uint32_t loggedModes = 0;
  };
  struct Attempt;
  using Tried = std::vector<Attempt>;

  void openLayer(Layer& layer, acfUInt32 index, const char* name);
  ImagePtr fetchGuarded(Layer& layer, int frame);
  ImagePtr fetch(Layer& layer, int frame);
  // `doubling`, when given, judges the picture's lines as they are read.
  ImagePtr fetchWith(Layer& layer, int frame, int mode, zelv::ImageInfo& info, std::string& error,
                     LineDoublingTest* doubling = nullptr);
  Tried tryModes(Layer& layer, int frame, const std::vector<int>& modes);
  ImagePtr wholeFrameInstead(Layer& layer, int frame, zelv::ImageInfo& info);
  // " | not used: " and the modes other than `inUse` whose pictures were one field, or empty.
  static std::string rejectedText(const Tried& tried, int inUse);
  // A picture fetched with automatic retries of the framed modes, or null when nothing changed.
  ImagePtr retryFramed(Layer& layer, int frame, zelv::ImageInfo& info);
  void describeLayer(Layer& layer, const ImagePtr& picture, const zelv::ImageInfo& info);
  std::string geometryText(const zelv::ImageInfo& info, int mode) const;
  // States what the layers' pictures hold, so the render cache leaves room for them.
  void noteHeld();
  static std::size_t layerBytes(const Layer& layer);
  // A picture to read the next host frame into: one a layer let go of when nobody else held it,
  // else a new one. The read writes every pixel, so a large frame then costs the UI thread no
  // fresh array to clear and fault in.
  ImagePtr sparePicture();
  void letGo(ImagePtr picture);
  void emptyCache(Layer& layer);

  IAVXEffectContext* context_;
  AvxFrameSourceFacts facts_;
  Now now_;
  std::string lastPushed_;
  std::string currentBlob_;
  bool liveSaved_ = false;
  bool failureLogged_ = false;
  int liveSaves_ = 0;
  std::array<Layer, 2> layers_;
  int frameCount_ = 0;
  int width_ = 0;
  int height_ = 0;
  double displayAspect_ = 0.0;
  double pixelAspect_ = 0.0;
  double frameRate_ = 0.0;
  int fetchMode_ = -1;
  int generation_ = 0;
  std::string frameText_;
  HeldPictures held_;
  std::vector<ImagePtr> spares_;
  FetchRoom room_;
  // Pictures of the frame's size made ahead on a thread of their own, for the first fetches:
  // before any picture comes back from a layer, each would otherwise be fresh memory that the UI
  // thread waits for the system to clear. Taken as spares.
  mutable std::mutex preparedMutex_;
  std::vector<ImagePtr> prepared_;
  std::size_t preparedTaken_ = 0;
  bool stopPreparing_ = false;
  bool preparing_ = false;  // the thread is still making pictures
  std::thread preparer_;
};

}  // namespace nuvrel::editor
