#pragma once

// The clips the main job renders: generated frame by frame, so every frame differs and every kind
// of picture content shows what a graph does to it. And the host input that hands them out, which
// can keep chosen frames back for a while as a host still reading media does.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tools/zelvo-host/RenderHost.h"

namespace zelvhost {

enum class ClipKind {
  // Colour bars, a bright disc moving over them, a grey ramp and a frame counter.
  Main,
  // A translucent band with a moving light square, transparent elsewhere: the upper track.
  Overlay,
};

// Frame `frame` of a clip of `frames` frames: float RGBA with straight alpha, rows from the top.
std::vector<float> clipFrame(ClipKind kind, int width, int height, int frame, int frames);

// The frame buffers a clip holds: the latest frames it keeps, the buffers it makes ahead at first
// and the most it makes ahead when frames are asked for faster.
struct ClipBuffers {
  std::size_t kept = 0;
  std::size_t sparesAhead = 0;
  std::size_t mostSparesAhead = 0;
  bool operator==(const ClipBuffers&) const = default;
};

// For frames of `frameBytes` where the process may use `usable` bytes (0: not known, no bound):
// all of them together within an eighth of that memory, the frame asked for always. Zelvo's
// render may take half of it, and the host's output, the frames being written and the program
// itself the rest. Half the buffers there is room for are kept frames, the others made ahead.
ClipBuffers clipBuffers(std::size_t frameBytes, std::uint64_t usable);

// An image input serving the frames of a generated clip (frames outside the clip are its ends).
class ClipInput final : public HostImageInput {
 public:
  // Its buffers as clipBuffers says for the memory this process may use, or for `usable` bytes.
  ClipInput(ClipKind kind, const ImageSpec& spec, int frames);
  ClipInput(ClipKind kind, const ImageSpec& spec, int frames, std::uint64_t usable);
  // With the buffers a job's own memory plan gives it.
  ClipInput(ClipKind kind, const ImageSpec& spec, int frames, const ClipBuffers& buffers);
  ~ClipInput() override;
  ClipInput(const ClipInput&) = delete;
  ClipInput& operator=(const ClipInput&) = delete;

  // Frames that answer "not yet" to their first `lateTimes` requests.
  std::set<int> lateFrames;
  int lateTimes = 0;
  // Every request per frame, "not yet" answers included.
  std::map<int, int> requests;

  // How many of the latest pictures are kept (a benchmark keeps all it times, so that making
  // pictures, the host's work, stays out of its figures).
  std::size_t kept = kKept;
  // Why the last frame the clip could not make was refused (the memory ledger's sentence); empty
  // while none was.
  std::string refusal;
  // The bytes of the frames it keeps and of the buffers made ahead.
  std::size_t heldBytes();

  // The picture of a frame, made on first use; only the latest `kept` are kept.
  AcfRef<HostImage> image(int frame);

  ACFRESULT GetImage(acfSInt32 frame, acfSInt32 field, acfSInt32 fieldMode, IAVXImage** out) override;
  ACFRESULT GetBounds(acfSInt32 frame, acfSInt32 field, acfSInt32 fieldMode, AVXRect* out) override;

  // Keeps `count` frame buffers ready on a thread of its own (0 stops it). A frame with no buffer
  // to take over (the clip keeps fewer frames than it may, or the oldest is still held elsewhere)
  // takes one of them: cleared and faulted in off the asking thread, which for an editor is its UI
  // thread. Clips of large frames start with kSparesAhead, one for each frame they keep: an editor
  // asks for those first frames one a display refresh, faster than a thread clears 4K buffers on a
  // busy machine. The count grows, up to kMostSparesAhead, when frames are asked for faster still.
  // Neither passes what the clip's memory allows.
  void makeSparesAhead(std::size_t count);
  // Returns once the buffers asked for are ready.
  void waitForSpares();
  // Frames made in a buffer the asking thread allocated and cleared itself: none at hand.
  int buffersMadeOnCall() const { return madeOnCall_; }

  static constexpr std::size_t kKept = 8;
  static constexpr std::size_t kSparesAhead = kKept;
  static constexpr std::size_t kMostSparesAhead = kKept + 2;
  // Below this a frame's buffer is cleared on the asking thread in a small part of a display
  // refresh, and a clip keeps no thread for it.
  static constexpr std::size_t kSparesFromBytes = std::size_t(16) << 20;

 private:
  static constexpr int kLinesAtOnce = 16;
  // A band's working lines while a frame is made: the lines drawn at once, and the values of the
  // line last converted.
  struct Scratch {
    std::vector<float> lines;
    std::vector<float> stored;
  };
  AcfRef<HostImage> madeImage(int frame, nuvrel::LedgerBytes recycled) const;
  // Kept from frame to frame: at 4K a band's lines take a megabyte, which the allocator would
  // otherwise map afresh, to be faulted in again, for every band of every frame.
  Scratch takeScratch() const;
  void giveScratch(Scratch scratch) const;
  // A buffer made ahead, or empty when none is ready nor being made.
  nuvrel::LedgerBytes takeSpare();
  void makeSpares();

  const ClipKind kind_;
  const ImageSpec spec_;
  const int frames_;
  const std::size_t bufferBytes_;
  const ClipBuffers buffers_;
  std::map<int, AcfRef<HostImage>> images_;
  int madeOnCall_ = 0;
  mutable std::mutex scratchMutex_;
  mutable std::vector<Scratch> scratch_;

  std::mutex spareMutex_;
  std::condition_variable spareChanged_;
  std::vector<nuvrel::LedgerBytes> spares_;
  std::size_t sparesWanted_ = 0;
  bool makingSpare_ = false;
  bool stopSpares_ = false;
  std::thread spareMaker_;
};

}  // namespace zelvhost
