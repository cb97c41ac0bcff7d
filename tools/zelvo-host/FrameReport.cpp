#include "tools/zelvo-host/FrameReport.h"

#include "engine/avx/Identifiers.h"
#include "engine/model/PrintableText.h"
#include "platform/avx/AcfRef.h"
#include "tools/zelvo-host/HostObject.h"

namespace zelvhost {

namespace {

// The most of the effect's text a frame's line shows.
constexpr std::size_t kToldBytes = 4096;

// The value the host hands the effect for its answer: the bytes of a byte array.
class AnswerValue final : public HostObject<IACFValue> {
 public:
  bool answered = false;
  std::string bytes;

  ACFRESULT QueryInterface(const acfUID&, void**) override { return ACF_E_NOINTERFACE; }
  ACFRESULT SetData(const acfUID& type, acfUInt32 size, const void* data) override {
    if (type != ACFTypeID_ByteArray || (size > 0 && !data)) return ACF_E_INVALIDARG;
    bytes.assign(static_cast<const char*>(data), size);
    answered = true;
    return ACF_OK;
  }
  ACFRESULT GetType(acfUID* type) override {
    if (!type) return ACF_E_POINTER;
    *type = ACFTypeID_ByteArray;
    return ACF_OK;
  }
  ACFRESULT GetData(const acfUID&, acfUInt32, void*) override { return ACF_E_NOTIMPL; }
};

}  // namespace

std::optional<std::string> askFrameReport(IAVXEffect& effect, IAVXEffectContext* context) {
  AcfRef<AnswerValue> value(new AnswerValue());
  const ACFRESULT result = effect.GetEffectAttribute(AVXATTR_ZELV_FrameReport, value.get(), context, nullptr,
                                                     nullptr, nullptr, nullptr);
  if (ACFFAILED(result) || !value->answered) return std::nullopt;
  return value->bytes;
}

FrameVerdict judgeFrame(int frame, const std::string& told) {
  FrameVerdict verdict;
  if (told.empty()) return verdict;
  verdict.black = told.starts_with("left black");
  verdict.warning = told.starts_with("rendered in full");
  // The effect's text goes to a terminal: whatever it holds is shown, never acted on. It shows the
  // names it quotes already, and a text grown past a line's worth is cut.
  verdict.text = "frame " + std::to_string(frame) + " " + nuvrel::printableLine(told, kToldBytes);
  return verdict;
}

void ProgressLine::show(const std::string& text) {
  if (!terminal_) return;
  // Back to the line's start, the text, and the rest of the line cleared of a longer text before.
  if (clearsLines_)
    *terminal_ << '\r' << text << "\x1b[K" << std::flush;
  else
    *terminal_ << '\r' << text
               << std::string(shownLength_ > text.size() ? shownLength_ - text.size() : 0, ' ') << std::flush;
  shown_ = true;
  shownLength_ = text.size();
}

void ProgressLine::clear() {
  if (!terminal_ || !shown_) return;
  if (clearsLines_)
    *terminal_ << "\r\x1b[K" << std::flush;
  else
    *terminal_ << '\r' << std::string(shownLength_, ' ') << '\r' << std::flush;
  shown_ = false;
  shownLength_ = 0;
}

}  // namespace zelvhost
