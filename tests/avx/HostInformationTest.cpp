// Facts the host knows about the project: its name, the source clip's LUT and the source positions
// under the effect, read through the host's bin, visit and time-code services.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/avx/HostInformation.h"
#include "engine/image/AvidLuts.h"
#include "tests/avx/AvxTestSupport.h"

namespace {

// Writes `text` into a host buffer of `capacity` characters as a host would: cut to fit, and
// without a terminator when it fills the buffer.
void fill(acfChar* buffer, acfUInt32 capacity, const std::wstring& text) {
  const std::size_t n = std::min<std::size_t>(text.size(), capacity);
  std::copy_n(text.begin(), n, buffer);
  if (n < capacity) buffer[n] = 0;
}

// A bin service whose answers the test sets through public fields; an item or track it has no
// answer for gets ACF_E_INVALIDARG and leaves the buffer untouched.
class Bins final : public zelvhost::HostObject<IAVXBinInformation> {
 public:
  std::wstring sequenceProject;
  std::map<acfUInt16, std::wstring> trackLuts;
  // Tracks in the order GetTrackInfo was called for them, failed calls included, so a test can
  // check the order of a search as well as its result.
  std::vector<acfUInt16> asked;
  ACFRESULT QueryInterface(const acfUID&, void**) override { return ACF_E_NOINTERFACE; }
  ACFRESULT GetSequenceInfo(const acfUID& item, const acfChar*, acfChar* buffer,
                            acfUInt32 capacity) override {
    if (item != ID_IAVXBinInfo_project) return ACF_E_INVALIDARG;
    fill(buffer, capacity, sequenceProject);
    return ACF_OK;
  }
  ACFRESULT GetTrackInfo(const acfUID& item, const acfChar*, acfChar* buffer, acfUInt32 capacity, acfUInt32,
                         acfUInt16 track) override {
    // Recorded before the lookup, or a track without a LUT would not show up as asked.
    asked.push_back(track);
    const auto found = trackLuts.find(track);
    if (item != ID_IAVXBinInfo_lut || found == trackLuts.end()) return ACF_E_INVALIDARG;
    fill(buffer, capacity, found->second);
    return ACF_OK;
  }
};

// Source time codes per track: the frame at offset 0 and the step to offset 1.
class TimeCodes final : public zelvhost::HostObject<IAVXTimeCodeInformation> {
 public:
  struct Track {
    int frame;
    int step;
    std::wstring name;
  };
  // A track missing here makes GetSourceTimeCode fail, which stands for a track without a source.
  std::map<acfUInt16, Track> tracks;
  int rate = 24;  // the rate the host writes its time codes in
  ACFRESULT QueryInterface(const acfUID&, void**) override { return ACF_E_NOINTERFACE; }
  ACFRESULT Prepare(acfSInt32, acfSInt32) override { return ACF_OK; }
  ACFRESULT GetSourceTimeCode(acfSInt32 offset, acfSInt32, acfUInt16 track, acfChar* buffer,
                              acfUInt32 capacity) override {
    const auto found = tracks.find(track);
    if (found == tracks.end()) return ACF_E_INVALIDARG;
    // A step of 1 moves frame 250 to 251 at offset 1; a step of 0 gives the same time code at both
    // offsets, which is how the cases describe a freeze frame.
    const int f = found->second.frame + offset * found->second.step;
    wchar_t text[32];
    // Frame 250 at rate 25 is written 00:00:10:00, and frame 95 at rate 30 is 00:00:03:05. The
    // text carries no rate, so whoever turns it back into a frame number has to count with the
    // same one.
    std::swprintf(text, 32, L"%02d:%02d:%02d:%02d", f / (3600 * rate), f / (60 * rate) % 60, f / rate % 60,
                  f % rate);
    fill(buffer, capacity, text);
    return ACF_OK;
  }
  ACFRESULT GetSourceName(acfSInt32, acfUInt16 track, acfChar* buffer, acfUInt32 capacity) override {
    // Unlike the time code lookup, at() throws std::out_of_range for an unknown track, so a name
    // may be asked for only on tracks in the map.
    fill(buffer, capacity, tracks.at(track).name);
    return ACF_OK;
  }
};

// Hands the bins out as its input, the time codes and its track through its own faces.
class Context final : public zelvhost::HostObject<IAVXEffectContext, IAVXVisitManager> {
 public:
  // The context keeps one reference to each service for its whole life; QueryInterface and
  // GetInput add another for every pointer they hand out, which the receiver has to release.
  AcfRef<Bins> bins{new Bins()};
  AcfRef<TimeCodes> codes{new TimeCodes()};
  // The cases use 0 for an effect without a track of its own.
  acfUInt16 ownTrack = 0;

  ACFRESULT QueryInterface(const acfUID& iid, void** out) override {
    *out = nullptr;
    if (iid == IID_IAVXVisitManager) {
      AddRef();
      *out = static_cast<IAVXVisitManager*>(this);
      return ACF_OK;
    }
    // The time codes are a separate object, so the reference is taken on it and not on the
    // context.
    if (iid == IID_IAVXTimeCodeInformation) {
      codes->AddRef();
      *out = static_cast<IAVXTimeCodeInformation*>(codes.get());
      return ACF_OK;
    }
    return ACF_E_NOINTERFACE;
  }
  ACFRESULT GetInput(acfUInt32 index, const acfUID& type, const acfUID& iid, void** out) override {
    *out = nullptr;
    // The bins answer only as input 0 and only when both the input type and the interface match.
    if (index != 0 || type != AVXInputTypeID_BinInformation || iid != IID_IAVXBinInformation)
      return ACF_E_NOTIMPL;
    bins->AddRef();
    *out = static_cast<IAVXBinInformation*>(bins.get());
    return ACF_OK;
  }
  ACFRESULT GetTrack(IAVXEffectContext*, acfUInt16* track) override { return *track = ownTrack, ACF_OK; }
  ACFRESULT GetNumInputs(acfUInt32* n) override { return *n = 1, ACF_OK; }
  ACFRESULT GetParameter(const acfUID&, const acfUID&, void**) override { return ACF_E_NOTIMPL; }
  ACFRESULT GetFrameSize(acfSInt32*, acfSInt32*) override { return ACF_E_NOTIMPL; }
  ACFRESULT GetProjectSize(acfUInt32*, acfUInt32*) override { return ACF_E_NOTIMPL; }
  ACFRESULT GetDisplayAspectRatio(double*) override { return ACF_E_NOTIMPL; }
  ACFRESULT GetLength(acfUInt32*) override { return ACF_E_NOTIMPL; }
  ACFRESULT GetFrameRate(double*) override { return ACF_E_NOTIMPL; }
  ACFRESULT GetQuality(acfSInt32*) override { return ACF_E_NOTIMPL; }
  ACFRESULT GetRenderMode(acfSInt32*) override { return ACF_E_NOTIMPL; }
};

class HostInformation : public avxtest::TempHome {
 protected:
  AcfRef<Context> context_{new Context()};
};

TEST_F(HostInformation, ProjectAndClipLutAreReadAsTheHostFillsItsBuffers) {
  // The three characters take two, three and four bytes in UTF-8, so each longer sequence length
  // is covered.
  context_->bins->sequenceProject = L"Caf\u00e9 \u20ac \U0001F600";
  EXPECT_EQ(zelv::projectName(context_.get()), "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
  // A name that fills the whole buffer arrives without a terminator and is read up to its end.
  context_->bins->sequenceProject = std::wstring(2000, L'p');
  // Of the 2000 characters fill() copies as many as the buffer holds; the expected 1024 pins the
  // size of the buffer projectName passes.
  EXPECT_EQ(zelv::projectName(context_.get()), std::string(1024, 'p'));

  context_->ownTrack = 3;
  // The effect's own track has the higher number, so a search that simply went upwards from track
  // 1 would return the wrong LUT.
  context_->bins->trackLuts = {{1, L"other.cube"}, {3, L"own.cube"}};
  EXPECT_EQ(zelv::clipLutName(context_.get()), "own.cube");
  EXPECT_EQ(context_->bins->asked, std::vector<acfUInt16>{3}) << "the effect's own track is asked first";
  context_->bins->trackLuts.erase(3);
  // Cleared so that the next check sees the second search alone.
  context_->bins->asked.clear();
  EXPECT_EQ(zelv::clipLutName(context_.get()), "other.cube");
  EXPECT_EQ(context_->bins->asked, (std::vector<acfUInt16>{3, 1}));
  EXPECT_EQ(zelv::projectName(nullptr), "");
}

TEST_F(HostInformation, SourcePositionsFollowTheTracksThatAdvanceOneFrame) {
  const struct {
    const char* what;
    acfUInt16 ownTrack;
    // The rate handed to sourcePositions, while hostRate is the one the time codes are written in.
    // They differ where the given rate is 0 or fractional: 95 comes back from 00:00:03:05 only if
    // seconds count 30 frames, since 24 would give 77.
    double rate;
    int hostRate;
    std::map<acfUInt16, TimeCodes::Track> tracks;
    // Compared in order, and never empty, because the log check below reads its first entry.
    std::vector<std::pair<std::string, int>> expected;
  } cases[] = {
      {"own track only", 3, 25, 25, {{1, {100, 1, L"one"}}, {3, {250, 1, L"three"}}}, {{"three", 250}}},
      {"no own track: every source",
       0,
       25,
       25,
       {{1, {100, 1, L"one"}}, {3, {250, 1, L"three"}}},
       {{"one", 100}, {"three", 250}}},
      {"a freeze frame is left out",
       0,
       25,
       25,
       {{1, {100, 0, L"still"}}, {2, {40, 1, L"moving"}}},
       {{"moving", 40}}},
      {"rate 0 reads 24", 0, 0, 24, {{1, {50, 1, L"film"}}}, {{"film", 50}}},
      {"29.97 reads 30", 0, 29.97, 30, {{1, {95, 1, L"ntsc"}}}, {{"ntsc", 95}}},
  };
  for (const auto& c : cases) {
    context_->ownTrack = c.ownTrack;
    context_->codes->tracks = c.tracks;
    context_->codes->rate = c.hostRate;
    std::string log;
    const auto positions = zelv::sourcePositions(context_.get(), c.rate, &log);
    std::vector<std::pair<std::string, int>> got;
    for (const auto& p : positions) got.emplace_back(p.source, int(p.frame));
    EXPECT_EQ(got, c.expected) << c.what;
    // rfind from position 0 matches at the start or not at all, so the log has to begin with the
    // first expected source.
    EXPECT_EQ(log.rfind("Src " + c.expected.front().first + " ", 0), 0u) << c.what << ": " << log;
  }
}

TEST_F(HostInformation, TheAvidProjectIsAskedAtMostEveryFiveSecondsUnlessForced) {
  context_->bins->sequenceProject = L"Feature";
  EXPECT_EQ(zelv::refreshAvidProject(context_.get(), false), "Feature");
  EXPECT_EQ(nuvrel::avidProjectName(), "Feature");
  // The host's answer is still "Feature"; the empty string here means that no new name was read.
  EXPECT_EQ(zelv::refreshAvidProject(context_.get(), false), "") << "asked a moment ago";
  // Reads the log afresh at each call and counts only lines equal to the whole message.
  const auto handedOver = [&] {
    const std::vector<std::string> lines = logTexts();
    return std::count(lines.begin(), lines.end(), "Avid project for the Avid LUT node: \"Feature\"");
  };
  EXPECT_EQ(handedOver(), 1);
  EXPECT_EQ(zelv::refreshAvidProject(context_.get(), true), "Feature");
  EXPECT_EQ(handedOver(), 1) << "the same name is not handed over again";
}

}  // namespace
