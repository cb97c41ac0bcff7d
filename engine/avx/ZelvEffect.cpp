/*
 * Answers the host's calls on a graph effect: attribute questions, renders and the input frames a
 * render will need. Render hands the work to renderGraphEffect and merges the outcome into the
 * instance's report, which the frame-report attribute later takes and empties. Frame-range
 * questions read the graph text, measure its reach under the compute lock or fall back on the
 * cached one, and turn it into frames. Logging limits and real-time answers are static, so all
 * instances share them.
 */
#include "engine/avx/ZelvEffect.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <list>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <utility>

#include "engine/avx/AcfCreate.h"
#include "engine/avx/AvxLog.h"
#include "engine/avx/ComputeLock.h"
#include "engine/avx/EffectSession.h"
#include "engine/avx/GraphParam.h"
#include "engine/avx/GraphRender.h"
#include "engine/avx/HostCall.h"
#include "engine/avx/Identifiers.h"
#include "engine/model/StateBlob.h"

ACFRESULT ZelvEffect::ACFCreate(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out) {
  // The constructor is private, so the object is made in a lambda inside the class's own member.
  // The nothrow new gives null instead of an exception when memory runs out.
  return zelv::createInstance([&] { return new (std::nothrow) ZelvEffect(outer); }, host, iid, out);
}

ACFRESULT ZelvEffect::InitializeInstance(IACFUnknown* host) { return zelv::keepHost(host_, host); }

ACFRESULT ZelvEffect::InternalQueryInterface(const acfUID& iid, void** out) {
  if (!out) return ACF_E_INVALIDARG;
  if (iid == IID_IAVXEffect) {
    *out = static_cast<IAVXEffect*>(this);
  } else if (iid == IID_IAVXTimeNeighborhood) {
    *out = static_cast<IAVXTimeNeighborhood*>(this);
  } else {
    return CACFUnknown::InternalQueryInterface(iid, out);
  }
  // The pointer handed out carries a reference of its own, which the caller must release.
  AddRef();
  return ACF_OK;
}

ACFRESULT ZelvEffect::GetEffectAttribute(const acfUID& attribute, IACFValue* value,
                                         IAVXEffectContext* context, void*, void*, void*, void*) {
  static std::atomic<int> realtimeLines{0};
  static std::mutex askedMutex;
  static std::set<std::string> asked;
  try {
    if (attribute == AVXATTR_Effect_Realtime && value) {
      // No context reads as an empty graph text, which realtimeFor answers with yes.
      const std::string text = context ? zelv::readGraphBlob(context) : std::string();
      const bool answer = zelv::realtimeFor(text);
      // The counter is shared by all instances, so the log gets at most 200 of these lines per
      // process.
      if (realtimeLines.fetch_add(1) < 200)
        zelv::logAvx("asked Realtime for an effect (" + std::to_string(text.size()) +
                     "-byte graph): " + (answer ? "yes" : "no"));
      const acfUInt32 word = answer ? 1 : 0;
      return value->SetData(ACFTypeID_Boolean, sizeof word, &word);
    }
    if (attribute == AVXATTR_ZELV_FrameReport && value) {
      std::string text;
      {
        std::lock_guard<std::mutex> lock(reportMutex_);
        // Taking the report and leaving an empty one means each outcome is told once. The lock
        // ends with this block, before the host's SetData is called.
        text = std::exchange(report_, {}).text();
      }
      return value->SetData(ACFTypeID_ByteArray, acfUInt32(text.size()), text.data());
    }
    const std::string description = zelv::describeUid(attribute);
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(askedMutex);
      first = asked.insert(description).second;
    }
    if (first) zelv::logAvx("asked for attribute " + description + ": not implemented");
  } catch (...) {
  }
  // Reached for an unknown attribute, for a null value and after an exception caught above.
  return ACF_E_NOTIMPL;
}

ACFRESULT ZelvEffect::Render(IAVXEffectContext* context, void*, void*, void*, IAVXFrameContext* frame,
                             IAVXRenderContext* render, IAVXOutput* output) {
  zelv::RenderOutcome outcome;
  const ACFRESULT result = zelv::renderGraphEffect(context, frame, render, output, &outcome);
  try {
    // Locked only once the render is over, so this mutex does not hold up other renders of the
    // instance. A failure to record the outcome leaves the render's result as it is.
    std::lock_guard<std::mutex> lock(reportMutex_);
    report_.merge(outcome);
  } catch (...) {
  }
  return result;
}

ACFRESULT ZelvEffect::GetInputFrameRange(IAVXEffectContext* context, const AVXFrameRange& requested,
                                         acfSInt32, acfSInt32, AVXFrameRange* out) {
  if (!context || !out) return ACF_E_POINTER;
  nuvrel::Reach reach{0.0, 0.0};
  try {
    // This thread is already inside a computation, so it must not try for the lock again; the zero
    // reach then answers with just the requested frames.
    if (nuvrel::ComputeLock::held()) {
      zelv::logReentryOnce("GetInputFrameRange");
    } else {
      const zelv::EffectKind kind = zelv::effectKind(context);
      std::string text = zelv::readGraphBlob(context);
      // The default graph replaces the empty text before the lookup, so it is also the key under
      // which the reach is cached.
      if (text.empty()) text = zelv::defaultGraphBlob(kind);
      // Tries without waiting, so the question is not held up by a running render.
      nuvrel::ComputeLock lock(nuvrel::ComputeLock::tryOnly);
      if (lock.owns()) {
        {
          // The inner block gives the session back before the lock is released.
          zelv::SessionLease session = zelv::sessionFor(text);
          nuvrel::GraphRenderer& renderer = session->renderer;
          // The reach is measured at the first and last requested frames only, and joined with the
          // session's widened reach.
          reach = nuvrel::unionReach(renderer.inputReach(requested.first, 0), session->widenedReach);
          if (requested.last != requested.first)
            reach = nuvrel::unionReach(reach, renderer.inputReach(requested.last, 0));
        }
        lock.unlock();
        nuvrel::reachCache().set(text, reach);
      } else {
        // A render holds the lock: its graph's last known reach answers.
        nuvrel::Reach cached{0.0, 0.0};
        if (nuvrel::reachCache().get(text, &cached)) reach = cached;
      }
    }
  } catch (...) {
    // The exception may have come after part of the reach was set, so that part is dropped.
    reach = {0.0, 0.0};
  }
  *out = zelv::frameRangeFor(requested, reach);
  return ACF_OK;
}

namespace zelv {

bool realtimeFor(const std::string& text) {
  static std::mutex mutex;
  static std::list<std::pair<std::string, bool>> answers;  // oldest first
  // Held through the decoding too, so callers asking about the same new text at once decode it
  // only once.
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& [known, answer] : answers)
    if (known == text) return answer;
  bool answer = true;
  if (!text.empty()) {
    const std::optional<nuvrel::Graph> graph = nuvrel::decodeStateBlob(text);
    answer = graph && graph->realtime();
  }
  // The oldest answer goes first; being asked for again does not renew an entry.
  if (answers.size() >= 16) answers.pop_front();
  answers.emplace_back(text, answer);
  return answer;
}

AVXFrameRange frameRangeFor(const AVXFrameRange& requested, nuvrel::Reach reach) {
  // A reach that is not a number reads as none, and an absurd one is held to a day of frames,
  // so that the sums below stay exact.
  static constexpr double kLongest = 86400.0 * 60;
  const auto offset = [](double value) {
    return std::isfinite(value) ? std::clamp(value, -kLongest, kLongest) : 0.0;
  };
  // Rounding outwards takes in every frame a fractional reach touches: frame 10 with reach (-1.5,
  // 0.25) gives 8 to 11. The 64-bit sums cannot wrap before they are clamped to acfSInt32.
  const std::int64_t first = std::int64_t(requested.first) + std::int64_t(std::floor(offset(reach.first)));
  const std::int64_t last = std::int64_t(requested.last) + std::int64_t(std::ceil(offset(reach.second)));
  const auto frame = [](std::int64_t value) {
    return acfSInt32(std::clamp<std::int64_t>(value, std::numeric_limits<acfSInt32>::min(),
                                              std::numeric_limits<acfSInt32>::max()));
  };
  return {frame(std::max<std::int64_t>(0, first)), frame(last)};
}

void logReentryOnce(const char* name) {
  static std::atomic<bool> logged{false};
  // Testing and setting in one step keeps two threads from both logging.
  if (logged.exchange(true)) return;
  logAvx(std::string("BUG: Media Composer called ") + (name ? name : "?") +
         " on a thread inside the compute lock; passed through instead of rendering");
}

}  // namespace zelv
