// The host answers questions about the project (its name, the source clip's LUT, the source time
// codes and clip names under the effect) by writing wide texts into buffers we lend, and may fail,
// hand back no service, name any track or write any characters up to the buffer's end, with or
// without a terminator. Whatever it answers, reading must stay inside the buffers, give valid UTF-8
// and source positions that are numbers.
#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/avx/HostInformation.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/HostAnswers.h"
#include "platform/avx/AcfRef.h"
#include "tools/zelvo-host/HostObject.h"

namespace {

using nuvrel::fuzz::Answers;
template <class... Faces>
using Counted = zelvhost::HostObject<Faces...>;

ACFRESULT result(Answers& answers) {
  switch (answers.take<std::uint8_t>() % 3) {
    case 0:
      return ACF_OK;
    case 1:
      return ACF_E_UNEXPECTED;
    default:
      return ACFRESULT(1);
  }
}

// Writes the next text of the answers into `buffer`, cut at `capacity`, terminated when it is
// shorter.
ACFRESULT text(Answers& answers, acfChar* buffer, acfUInt32 capacity) {
  const ACFRESULT r = result(answers);
  const std::size_t length = answers.take<std::uint16_t>();
  const std::size_t n = std::min<std::size_t>(length, capacity);
  for (std::size_t i = 0; i < n; ++i) buffer[i] = acfChar(answers.take<std::int32_t>());
  if (n < capacity) buffer[n] = 0;
  return r;
}

class Bins final : public Counted<IAVXBinInformation> {
 public:
  explicit Bins(Answers& answers) : answers_(answers) {}
  ACFRESULT QueryInterface(const acfUID&, void** out) override {
    *out = nullptr;
    return ACF_E_NOINTERFACE;
  }
  ACFRESULT GetSequenceInfo(const acfUID&, const acfChar*, acfChar* buffer, acfUInt32 capacity) override {
    return text(answers_, buffer, capacity);
  }
  ACFRESULT GetTrackInfo(const acfUID&, const acfChar*, acfChar* buffer, acfUInt32 capacity, acfUInt32,
                         acfUInt16) override {
    return text(answers_, buffer, capacity);
  }

 private:
  Answers& answers_;
};

class TimeCodes final : public Counted<IAVXTimeCodeInformation> {
 public:
  explicit TimeCodes(Answers& answers) : answers_(answers) {}
  ACFRESULT QueryInterface(const acfUID&, void** out) override {
    *out = nullptr;
    return ACF_E_NOINTERFACE;
  }
  ACFRESULT Prepare(acfSInt32, acfSInt32) override { return ACF_OK; }
  ACFRESULT GetSourceTimeCode(acfSInt32, acfSInt32, acfUInt16, acfChar* buffer, acfUInt32 capacity) override {
    return text(answers_, buffer, capacity);
  }
  ACFRESULT GetSourceName(acfSInt32, acfUInt16, acfChar* buffer, acfUInt32 capacity) override {
    return text(answers_, buffer, capacity);
  }

 private:
  Answers& answers_;
};

// Hands out its services as inputs or through its own faces, as the answers choose: 0 fails,
// 1 gives the service, anything else succeeds with none.
class Context final : public Counted<IAVXEffectContext, IAVXVisitManager> {
 public:
  explicit Context(Answers& answers) : answers_(answers) {}

  ACFRESULT QueryInterface(const acfUID& iid, void** out) override {
    *out = nullptr;
    if (iid == IID_IAVXVisitManager) return give(AcfRef<IAVXVisitManager>::share(this), out);
    if (iid == IID_IAVXTimeCodeInformation) return give(timeCodes(), out);
    if (iid == IID_IAVXBinInformation) return give(bins(), out);
    return ACF_E_NOINTERFACE;
  }
  ACFRESULT GetInput(acfUInt32, const acfUID& type, const acfUID&, void** out) override {
    *out = nullptr;
    if (type == AVXInputTypeID_TimeCode) return give(timeCodes(), out);
    if (type == AVXInputTypeID_BinInformation) return give(bins(), out);
    return ACF_E_NOTIMPL;
  }
  ACFRESULT GetTrack(IAVXEffectContext*, acfUInt16* track) override {
    const ACFRESULT r = result(answers_);
    *track = answers_.take<acfUInt16>();
    return r;
  }
  ACFRESULT GetNumInputs(acfUInt32* n) override { return *n = 1, ACF_OK; }
  ACFRESULT GetParameter(const acfUID&, const acfUID&, void**) override { return ACF_E_NOTIMPL; }
  ACFRESULT GetFrameSize(acfSInt32*, acfSInt32*) override { return ACF_E_NOTIMPL; }
  ACFRESULT GetProjectSize(acfUInt32*, acfUInt32*) override { return ACF_E_NOTIMPL; }
  ACFRESULT GetDisplayAspectRatio(double*) override { return ACF_E_NOTIMPL; }
  ACFRESULT GetLength(acfUInt32*) override { return ACF_E_NOTIMPL; }
  ACFRESULT GetFrameRate(double*) override { return ACF_E_NOTIMPL; }
  ACFRESULT GetQuality(acfSInt32*) override { return ACF_E_NOTIMPL; }
  ACFRESULT GetRenderMode(acfSInt32*) override { return ACF_E_NOTIMPL; }

 private:
  AcfRef<IAVXTimeCodeInformation> timeCodes() {
    return AcfRef<IAVXTimeCodeInformation>(new TimeCodes(answers_));
  }
  AcfRef<IAVXBinInformation> bins() { return AcfRef<IAVXBinInformation>(new Bins(answers_)); }

  template <class Face>
  ACFRESULT give(AcfRef<Face> service, void** out) {
    switch (answers_.take<std::uint8_t>() % 3) {
      case 0:
        return ACF_E_NOINTERFACE;
      case 1:
        *out = service.release();
        return ACF_OK;
      default:
        return ACF_OK;
    }
  }

  Answers& answers_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every answer is logged to avx.log: keep it out of the real support folder.
  setenv("HOME", nuvrel::fuzz::scratchFolder().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Answers answers(data, size);
  const double rate = answers.take<double>();
  const AcfRef<Context> context(new Context(answers));
  for (const std::string& name : {zelv::projectName(context.get()), zelv::clipLutName(context.get())})
    if (!nuvrel::fuzz::validUtf8(name)) nuvrel::fuzz::broken();
  std::string log;
  for (const auto& position : zelv::sourcePositions(context.get(), rate, &log))
    if (!nuvrel::fuzz::validUtf8(position.source) || !std::isfinite(position.frame)) nuvrel::fuzz::broken();
  if (!nuvrel::fuzz::validUtf8(log) ||
      !nuvrel::fuzz::validUtf8(zelv::refreshAvidProject(context.get(), true)))
    nuvrel::fuzz::broken();
  return 0;
}
