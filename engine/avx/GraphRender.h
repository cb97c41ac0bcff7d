#pragma once

// One host render of a graph effect: read the graph and the host's pictures, fetch the
// neighbouring frames the graph reads, render through the graph's session and write the result
// back in the host's format. The host may not have the neighbours yet: the render then asks to be
// called again, three times at most per effect, frame and field, and then passes the source
// through. The compute lock is held only around the session's own work; every host call is made
// outside it.

#include <cstdint>
#include <string>

#include "engine/avx/GraphParam.h"
#include "engine/avx/PictureExchange.h"
#include "engine/model/ImageBuffer.h"
#include "platform/avx/avx_api.h"

namespace zelv {

struct RenderRequest {
  std::string graph;
  EffectKind kind = EffectKind::Filter;
  std::int32_t frame = 0;
  std::int32_t field = 0;
  std::int32_t fieldMode = 0;
  std::int32_t outputWidth = 0, outputHeight = 0, outputX = 0, outputY = 0;
  std::int32_t frameWidth = 0, frameHeight = 0;
  std::int32_t renderWidth = 0, renderHeight = 0;  // 0: the output's size
  std::int32_t quality = 0;
  std::int32_t lastFrame = 0;
  double length = 1.0;
  double rate = 0.0;
  double pixelAspect = 1.0;
};

// What became of the frames an effect rendered, as it tells a host that asks: the worst of them,
// with its reason. The host's answer to every render is success either way.
struct RenderOutcome {
  // Worst last. Warned: rendered in full, but a node the output's picture does not use cannot run.
  enum class Kind { Rendered, Warned, RenderedInPart, PassedThrough, LeftBlack };
  Kind kind = Kind::Rendered;
  std::string reason;

  // Keeps the worse of this and (kind, reason); of two alike, the earlier reason.
  void merge(Kind worse, const std::string& why);
  void merge(const RenderOutcome& other) { merge(other.kind, other.reason); }
  // "left black: ", "passed through: ", "rendered in part: " or "rendered in full, with a warning: "
  // and the reason; empty when every frame rendered in full without one.
  std::string text() const;
};

// The whole render call; never throws. What became of the frame goes to `outcome` when given.
ACFRESULT renderGraphEffect(IAVXEffectContext* context, IAVXFrameContext* frame, IAVXRenderContext* render,
                            IAVXOutput* output, RenderOutcome* outcome = nullptr);

// Logs that a render gave up after the host's retries, and what became of the frame; at most 50
// times a process.
void logGaveUp(const std::string& reason, const std::string& outcome = "the frame was passed through");

void logInputStats(const std::string& label, std::int32_t frame, const nuvrel::ImageBuffer& picture);

void noteRenderGeometry(const std::string& label, IAVXImageInput* input, const RenderRequest& request,
                        const ImageInfo& info);

}  // namespace zelv
