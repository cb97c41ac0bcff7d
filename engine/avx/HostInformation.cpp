/*
 * Answers questions about the project and the clips under an effect by asking host services, and
 * turns a refused call into an empty or shorter answer. Names come from the bin service, asked for
 * the sequence first where that applies and then track by track; source positions come from the
 * time-code service over the same track order. The project name is also passed on to the LUT
 * discovery, behind a process-wide time limit and a flag that admits one asker at a time.
 */
#include "engine/avx/HostInformation.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "engine/avx/AvxLog.h"
#include "engine/avx/ComputeLock.h"
#include "engine/image/AvidLuts.h"
#include "engine/image/PointTracker.h"
#include "engine/model/PrintableText.h"
#include "platform/avx/AcfRef.h"
#include "platform/avx/AcfText.h"

namespace zelv {

namespace {

constexpr acfUInt32 kTextCapacity = 1024;
constexpr acfUInt32 kTimecodeCapacity = 256;
constexpr acfUInt16 kLastTrack = 8;

// A service of the context: asked as input 0 of its kind first, else of the context itself.
template <class Service>
AcfRef<Service> service(IAVXEffectContext* context, const acfUID& inputType, const acfUID& iid) {
  AcfRef<Service> found;
  if (ACFFAILED(context->GetInput(0, inputType, iid, found.put())) || !found) {
    // Drops whatever the first request left behind before the same reference is filled again.
    found.reset();
    if (ACFFAILED(context->QueryInterface(iid, found.put()))) found.reset();
  }
  return found;
}

// The effect's own track (when the host names one), then tracks 1 to 8.
std::vector<acfUInt16> trackOrder(IAVXEffectContext* context, acfUInt16& own) {
  // Zero stands for "no own track", which is unambiguous here because the scanned tracks start at
  // 1. With own = 3 the order is 3, 1, 2, 4 to 8; with own = 12 it is 12, then 1 to 8.
  own = 0;
  AcfRef<IAVXVisitManager> visits;
  if (ACFSUCCEEDED(context->QueryInterface(IID_IAVXVisitManager, visits.put())) && visits) {
    acfUInt16 track = 0;
    if (ACFSUCCEEDED(visits->GetTrack(context, &track))) own = track;
  }
  std::vector<acfUInt16> order;
  if (own != 0) order.push_back(own);
  for (acfUInt16 t = 1; t <= kLastTrack; ++t)
    if (t != own) order.push_back(t);
  return order;
}

std::string codeText(const char* format, unsigned value) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Returns the first non-empty text and stops asking there. Meanwhile `detail` gathers the result
// code of each call made, so the log can show why a name is missing.
std::string binText(IAVXEffectContext* context, const acfUID& item, bool sequenceFirst, std::string& detail) {
  const AcfRef<IAVXBinInformation> bins =
      service<IAVXBinInformation>(context, AVXInputTypeID_BinInformation, IID_IAVXBinInformation);
  if (!bins) {
    detail = "no bin information service";
    return {};
  }
  std::array<acfChar, kTextCapacity> buffer{};
  const acfChar noQualifier[] = {0};
  if (sequenceFirst) {
    // Cleared before each call, so text from an earlier call cannot be taken for this one's
    // answer.
    buffer.fill(0);
    const ACFRESULT result = bins->GetSequenceInfo(item, noQualifier, buffer.data(), kTextCapacity);
    detail = codeText("sequence 0x%08X", unsigned(result));
    if (ACFSUCCEEDED(result)) {
      std::string answer = acf::toUtf8(buffer.data(), kTextCapacity);
      // Success with an empty text does not count as an answer; the search goes on to the tracks.
      if (!answer.empty()) return answer;
    }
  }
  acfUInt16 own = 0;
  for (const acfUInt16 track : trackOrder(context, own)) {
    buffer.fill(0);
    const ACFRESULT result = bins->GetTrackInfo(item, noQualifier, buffer.data(), kTextCapacity, 0, track);
    if (!detail.empty()) detail += ", ";
    char part[48];
    std::snprintf(part, sizeof part, "track %u 0x%08X", unsigned(track), unsigned(result));
    detail += part;
    if (ACFSUCCEEDED(result)) {
      std::string answer = acf::toUtf8(buffer.data(), kTextCapacity);
      if (!answer.empty()) return answer;
    }
  }
  return {};
}

std::string binItem(IAVXEffectContext* context, const char* hostCall, const acfUID& item, bool sequenceFirst,
                    const char* topic) {
  checkHostCall(hostCall);
  if (!context) return {};
  try {
    std::string detail;
    std::string name = binText(context, item, sequenceFirst, detail);
    logAvxChange(topic, nuvrel::quotedName(name) + " (" + detail + ")");
    return name;
  } catch (...) {
    return {};
  }
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The source time code of `track` at `offset` as a frame count; false when the host has none.
bool sourceFrame(IAVXTimeCodeInformation& codes, acfSInt32 offset, acfUInt16 track, int rate, double& frames,
                 std::string* text) {
  // Succeeds only if the host gives a time code and it parses at `rate`. `text` is filled before
  // parsing, so it may be set even when the result is false.
  std::array<acfChar, kTimecodeCapacity> buffer{};
  if (ACFFAILED(codes.GetSourceTimeCode(offset, 2, track, buffer.data(), kTimecodeCapacity))) return false;
  const std::string timecode = acf::toUtf8(buffer.data(), kTimecodeCapacity);
  if (text) *text = timecode;
  return nuvrel::timecodeFrames(timecode, rate, frames);
}

}  // namespace

std::string projectName(IAVXEffectContext* context) {
  return binItem(context, "projectName", ID_IAVXBinInfo_project, true, "bin information: project");
}

std::string clipLutName(IAVXEffectContext* context) {
  return binItem(context, "clipLutName", ID_IAVXBinInfo_lut, false, "bin information: clip LUT");
}

std::string refreshAvidProject(IAVXEffectContext* context, bool force) {
  // Both statics are shared by all effects in the process; -1 means the host has not been asked
  // yet.
  static std::atomic<std::int64_t> lastAsking{-1};
  static std::atomic<bool> asking{false};
  const std::int64_t now = nowMs();
  const std::int64_t last = lastAsking.load();
  // After 4999 ms the call still returns empty, after 5000 ms it asks again. `force` skips this
  // wait but not the `asking` flag below.
  if (last != -1 && now - last <= 4999 && !force) return {};
  // A caller arriving while another is asking gets an empty name at once instead of waiting.
  if (asking.exchange(true)) return {};
  // Stored before the host is asked, so a failed read also starts the wait and is not retried on
  // every call.
  lastAsking.store(now);
  std::string name;
  try {
    name = projectName(context);
    // An empty name leaves the project already set in place, and an unchanged one is not set
    // again.
    if (!name.empty() && name != nuvrel::avidProjectName()) {
      nuvrel::setAvidProject(name, {});
      logAvx("Avid project for the Avid LUT node: " + nuvrel::quotedName(name));
    }
  } catch (...) {
    name.clear();
  }
  // Reached after a throw too, since the handler above catches everything; a flag left set would
  // block every later refresh.
  asking.store(false);
  return name;
}

std::vector<nuvrel::Graph::SourcePosition> sourcePositions(IAVXEffectContext* context, double rate,
                                                           std::string* log) {
  checkHostCall("sourcePositions");
  std::vector<nuvrel::Graph::SourcePosition> positions;
  if (!context) return positions;
  try {
    const AcfRef<IAVXTimeCodeInformation> codes =
        service<IAVXTimeCodeInformation>(context, AVXInputTypeID_TimeCode, IID_IAVXTimeCodeInformation);
    if (!codes) return positions;
    codes->Prepare(0, 0);
    acfUInt16 own = 0;
    const std::vector<acfUInt16> order = trackOrder(context, own);
    // A rate that is not a number or absurdly large reads as the usual film rate.
    const double given = rate > 0 && rate < 1e6 ? rate : 24.0;
    // The time code is counted in whole frames per second: 23.976 becomes 24 and 29.97 becomes 30.
    // A rate such as 0.3 rounds to 0 and is lifted to 1.
    const int integerRate = std::max(1, int(std::lround(given)));
    for (const acfUInt16 track : order) {
      double here = 0, next = 0;
      std::string timecode;
      if (!sourceFrame(*codes, 0, track, integerRate, here, &timecode)) continue;
      // The track counts only if its source moves on by exactly one frame between offsets 0 and 1.
      // Frames 100 and 101 pass; a still, giving 100 twice, or a jump to 250 skips the track.
      if (!sourceFrame(*codes, 1, track, integerRate, next, nullptr) || std::fabs(next - here - 1.0) > 0.01)
        continue;
      std::array<acfChar, kTextCapacity> name{};
      std::string source;
      if (ACFSUCCEEDED(codes->GetSourceName(0, track, name.data(), kTextCapacity)))
        source = acf::toUtf8(name.data(), kTextCapacity);
      positions.push_back({source, here});
      // Only the first accepted track is described; later ones find the text already filled.
      if (log && log->empty())
        *log = "Src " + (source.empty() ? std::string("(unnamed)") : source) + " " + timecode + " (track " +
               std::to_string(track) + (track == own ? ", this effect's" : "") + ")";
      // The own track comes first in the order, so if it is accepted the list holds that one
      // position. When own is 0 no track matches, and all of them are tried.
      if (track == own) break;
    }
  } catch (...) {
  }
  // After a throw this still returns the positions gathered before it.
  return positions;
}

}  // namespace zelv
