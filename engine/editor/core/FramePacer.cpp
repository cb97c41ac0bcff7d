#include "engine/editor/core/FramePacer.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "platform/window/GlWindow.h"

namespace nuvrel::editor {

bool FramePacer::waitForFrame(window::GlWindow& window) {
  const auto now = Clock::now();
  const auto due = dueAt(window.eventsWaiting());
  if (now < due) {
    window.waitEvents(std::chrono::duration<double>(due - now).count());
    return false;
  }
  window.waitEvents(0);
  bool exposed = false;
  const bool events = window.takeEvents(&exposed);
  startFrame(now, events, exposed);
  return true;
}

FramePacer::Clock::time_point FramePacer::dueAt(bool eventsWaiting) const {
  if (!settled() || eventsWaiting) return next_;
  // Settled: nothing to draw before an event, or the content's next change, which stands for the
  // next look as well, or else the next look.
  return std::max(next_, changeAt_ != Clock::time_point::max() ? changeAt_ : lastFrame_ + kIdleLook);
}

void FramePacer::startFrame(Clock::time_point now, bool events, bool exposed) {
  const bool idle = settled() && !events && !exposed;
  // A frame at the time the content gave draws that change; it is no sign of more to come.
  timed_ = idle && now >= changeAt_;
  // The ticks an idle window let pass count as frames too, for a run closed after so many.
  ticks_ = 1;
  if (idle && now > next_) ticks_ += int((now - next_) / kFramePeriod);
  next_ += kFramePeriod;
  if (next_ < now) next_ = now + kFramePeriod;
  lastFrame_ = now;
  if (events) moving_ = kFramesAfterEvent;
  exposed_ = exposed_ || exposed;
}

bool FramePacer::frameDrawn(std::uint64_t drawn, Wish wish, std::uint64_t uploads) {
  // A picture put into a texture the frame draws anyway changes the screen all the same.
  const bool changed = drawn != lastDrawn_ || uploads > 0 || exposed_ || first_;
  lastDrawn_ = drawn;
  exposed_ = first_ = false;
  if (wish.everyTick || (changed && !timed_))
    moving_ = kFramesAfterEvent;
  else if (moving_ > 0)
    --moving_;
  // A change further off is seen at an idle look before it.
  changeAt_ = Clock::time_point::max();
  if (wish.changeIn < std::chrono::duration<double>(kLongestTimedWait).count())
    changeAt_ = lastFrame_ + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(std::max(wish.changeIn, 0.0)));
  timed_ = false;
  return changed;
}

std::uint64_t FramePacer::drawnHash(const ImDrawData* drawData) {
  std::uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](std::string_view bytes) {
    h = (h ^ std::hash<std::string_view>{}(bytes)) * 1099511628211ull;
  };
  const auto mixValue = [&mix](const auto& value) {
    mix(std::string_view(reinterpret_cast<const char*>(&value), sizeof value));
  };
  if (drawData == nullptr) return 0;
  mixValue(drawData->DisplaySize.x);
  mixValue(drawData->DisplaySize.y);
  mixValue(drawData->FramebufferScale.x);
  mixValue(drawData->FramebufferScale.y);
  for (int i = 0; i < drawData->CmdListsCount; ++i) {
    const ImDrawList* list = drawData->CmdLists[i];
    mix(std::string_view(reinterpret_cast<const char*>(list->VtxBuffer.Data),
                         std::size_t(list->VtxBuffer.Size) * sizeof(ImDrawVert)));
    mix(std::string_view(reinterpret_cast<const char*>(list->IdxBuffer.Data),
                         std::size_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx)));
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      mixValue(cmd.ClipRect.x);
      mixValue(cmd.ClipRect.y);
      mixValue(cmd.ClipRect.z);
      mixValue(cmd.ClipRect.w);
      mixValue(cmd.TextureId);
      mixValue(cmd.VtxOffset);
      mixValue(cmd.IdxOffset);
      mixValue(cmd.ElemCount);
      mixValue(cmd.UserCallback);
    }
  }
  return h;
}

}  // namespace nuvrel::editor
