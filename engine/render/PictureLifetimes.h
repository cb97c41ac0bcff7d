#pragma once

// How long a render holds each picture, and what that costs: the plan of which (node, time) reads
// which, the count of pictures that plan holds at once, the release of a picture once its last
// reader has rendered, and the bytes held on the way. A render holds what the graph's width needs,
// not its length.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/model/ImageBuffer.h"

namespace nuvrel {

// The pictures a render holds, as the walk over its plan finds them.
struct PictureCount {
  // Source frames of the input nodes, all of them: whoever supplies them may keep them all.
  std::size_t sources = 0;
  // The most pictures the plug-ins render that are held at once.
  std::size_t rendered = 0;
  // The most pictures of either kind the render itself holds at once.
  std::size_t atOnce = 0;
  // The most pictures held at once while a plug-in renders, counting beside them its result and
  // what it keeps of its own meanwhile: what it says it keeps, else a copy of its input and of its
  // result.
  // A node's roto mask is a plug-in of its own that renders beside the node's picture.
  // What a plug-in really keeps is seen only once it has rendered; this is the room to leave before.
  std::size_t whileRendering = 0;
  // The same without the source frames: the most pictures the plug-ins render that are held at
  // once, or, while one renders, held beside its result and its working copies.
  std::size_t renderedWhileRendering = 0;
};

class PictureLifetimes {
 public:
  using Key = std::pair<std::uint32_t, double>;
  // A (node, time) a render is to evaluate: what it reads, in the order it waits for it, and how
  // many planned frames still have to read it. A frame's reads are held until it has rendered.
  struct Planned {
    std::vector<Key> reads;
    std::size_t readers = 0;
    bool begun = false;
    bool done = false;
  };
  using Plan = std::map<Key, Planned>;

  // What a frame answers with: a picture fetched from outside, one its plug-in renders, one its
  // plug-in renders and its roto mask then cuts (the mask's plug-in renders a matte beside that
  // picture, and the two are mixed), or the picture of its first read handed on (the output, a
  // bypassed node, a node without a plug-in).
  enum class Answer { Source, Rendered, Masked, HandsOn };
  using AnswerOf = std::function<Answer(std::uint32_t node)>;
  // The pictures of its own a node's plug-in keeps while it renders beside its inputs and its
  // result, and those its roto mask's plug-in keeps beside the node's picture and the matte.
  struct Working {
    std::size_t node = kUnsaidWorking;
    std::size_t mask = kUnsaidWorking;
  };
  // What a plug-in that does not say keeps: a copy of its input and of its result.
  static constexpr std::size_t kUnsaidWorking = 2;
  using WorkingOf = std::function<Working(std::uint32_t node)>;

  PictureLifetimes() = default;
  PictureLifetimes(Plan plan, Key top) : plan_(std::move(plan)), top_(top) {}

  const Plan& plan() const { return plan_; }
  const Key& top() const { return top_; }

  // The walk the render makes over `plan` from `top`, in the same order, without rendering: a
  // frame waits for each of its reads not held yet, then holds its picture and lets go of the reads
  // no later frame wants. A picture is held while any frame answering with it is.
  // Pictures of the nodes `offered` names (when given) are held to the end, as a render holds what
  // it offers to a cache.
  // `workingOf` (when given) tells what each node's plug-ins keep while they render; without it
  // every one keeps kUnsaidWorking.
  static PictureCount count(const Plan& plan, const Key& top, const AnswerOf& answerOf,
                            const std::function<bool(std::uint32_t node)>& offered = {},
                            const WorkingOf& workingOf = {});

  void begin(const Key& key);
  // The frame of `key` has rendered (or never will): its reads lose a reader, and those that lose
  // their last go to `letGo` (the frame rendered last is kept whatever reads it). A read never
  // begun (its readers had their pictures from elsewhere) never will be: what it would have read
  // loses a reader as well. `letGo` answers whether it held a picture of the key.
  void finish(const Key& key, const std::function<bool(const Key&)>& letGo);

  // Each picture counted once however many hold it.
  void hold(const ImageBuffer& picture);
  void unhold(const ImageBuffer& picture);
  std::uint64_t heldBytes() const { return heldBytes_; }
  std::uint64_t peakBytes() const { return peakBytes_; }

 private:
  struct Holding {
    std::size_t holders = 0;
    std::uint64_t bytes = 0;
  };

  Plan plan_;
  Key top_{0, 0.0};
  std::unordered_map<const ImageBuffer*, Holding> held_;
  std::uint64_t heldBytes_ = 0;
  std::uint64_t peakBytes_ = 0;
};

// Why `pictures` pictures of width x height at once do not fit `budget`, for frame `frame`; empty
// when they do or when there is no budget (0).
std::string picturesBeyondBudget(const std::string& frame, std::uint64_t pictures, std::int32_t width,
                                 std::int32_t height, std::uint64_t budget);

// The pictures a host render holds at once: the frames fetched of its inputs, held for the whole
// render, or the source frames the plan reads when they are more, beside the most pictures its
// plug-ins render that are held at once, counting while one renders its result and the working
// copies it keeps.
std::uint64_t hostRenderPictures(const PictureCount& count, std::uint64_t fetched);

}  // namespace nuvrel
