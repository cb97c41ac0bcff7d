/*
 * Blends a clip onto the track below it, line by line, for a standard and a realtime variant that
 * share one class and differ in their parameter ids, log names and realtime answer. Render fetches
 * the images, readSetup gathers parameters and sizes in output pixels, movedClip resamples the
 * clip if its position changes anything, and blendLines mixes and writes the rows in parallel. A
 * parameter that can't be read takes a default instead of failing the frame. Renders may overlap,
 * so the state they share, the noted pixel aspects, timings and log filters, sits behind mutexes
 * or atomics.
 */
#include "engine/avx/BlendEffect.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <list>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/avx/AcfCreate.h"
#include "engine/avx/AvxLog.h"
#include "engine/avx/HostCall.h"
#include "engine/avx/ParallelRows.h"
#include "engine/avx/PictureExchange.h"
#include "engine/avx/Placement.h"
#include "engine/image/BlendModes.h"
#include "engine/image/Filters.h"
#include "platform/avx/AcfText.h"

namespace zelv::blend {

namespace {

// Aspect of the latest render through whichever context; 0.0 until something has rendered.
std::atomic<double> g_lastPixelAspect{0.0};

// The last aspect rendered through each effect context, newest last; a few dozen instances at most
// are on screen at once.
std::mutex g_aspectsMutex;
// The context pointers are only compared, never followed, and hold no reference.
std::list<std::pair<const IAVXEffectContext*, double>> g_aspects;

// Removing the context's entry and appending it again keeps the list in order of last use: with A,
// B, C noted, another render of A leaves B, C, A.
void notePixelAspect(const IAVXEffectContext* context, double aspect) {
  g_lastPixelAspect.store(aspect);
  std::lock_guard<std::mutex> lock(g_aspectsMutex);
  g_aspects.remove_if([&](const auto& entry) { return entry.first == context; });
  // The front is the context that has gone longest without a render. As the old entry is removed
  // first, a context already in a full list pushes nobody out.
  if (g_aspects.size() >= 64) g_aspects.pop_front();
  g_aspects.emplace_back(context, aspect);
}

// Empty when there is no context or the host refuses the parameter, so callers test the result
// before using it.
AcfRef<IAVXParameter> parameter(IAVXEffectContext* context, Variant variant, int index) {
  AcfRef<IAVXParameter> p;
  if (!context || ACFFAILED(context->GetParameter(paramId(variant, index), IID_IAVXParameter, p.put())))
    return {};
  return p;
}

// Returns the fallback itself after a failed read, not v, which the host may have written to
// before failing.
double value(IAVXEffectContext* context, Variant variant, int index, double time, double fallback) {
  const AcfRef<IAVXParameter> p = parameter(context, variant, index);
  double v = fallback;
  if (!p || ACFFAILED(p->GetValueAtTime(time, ACFTypeID_Double, sizeof v, &v))) return fallback;
  return v;
}

// The host fills an acfBool and is told its size, so the answer can't be read straight into a C++
// bool; a nonzero word counts as on.
bool switchOn(IAVXEffectContext* context, Variant variant, int index, double time, bool fallback) {
  const AcfRef<IAVXParameter> p = parameter(context, variant, index);
  acfBool word = fallback ? 1 : 0;
  if (!p || ACFFAILED(p->GetValueAtTime(time, ACFTypeID_Boolean, sizeof word, &word))) return fallback;
  return word != 0;
}

}  // namespace

// With the group switched off the sliders are not read and a default Transform2D comes back.
// Lengths are as the user set them; readSetup scales them to output pixels.
nuvrel::Transform2D readPosition(IAVXEffectContext* context, Variant variant, double time, bool* on) {
  const bool enabled = switchOn(context, variant, kPositionOn, time, true);
  if (on) *on = enabled;
  if (!enabled) return {};
  // A slider that can't be read counts as 0, its default. The braces below fill Transform2D by
  // position, so their order must follow its members.
  const auto v = [&](Index index) { return value(context, variant, index, time, 0.0); };
  return {v(kPositionX), v(kPositionY), v(kScale),  v(kRotation),
          v(kAnchorX),   v(kAnchorY),   v(kShearX), v(kShearY)};
}

// The edge is read even while the fill is off, and stays unscaled here; pass null for it if only
// the switch matters.
bool readFillEdges(IAVXEffectContext* context, Variant variant, double time, double* edge) {
  const bool on = switchOn(context, variant, kFillOn, time, false);
  if (edge) {
    // NaN is tested separately because std::clamp would let it through: its comparisons are all
    // false. Finite values are held to the slider's range, so 250 becomes 100.
    const double e = value(context, variant, kEdge, time, 10.0);
    *edge = std::isnan(e) ? 10.0 : std::clamp(e, 1.0, 100.0);
  }
  return on;
}

double lastPixelAspect() { return g_lastPixelAspect.load(); }

// 0.0 means the context has not rendered or has dropped out of the list. It can't be a noted
// aspect, since readSetup puts 1.0 in place of anything not positive.
double pixelAspectOf(const IAVXEffectContext* context) {
  std::lock_guard<std::mutex> lock(g_aspectsMutex);
  for (const auto& [known, aspect] : g_aspects)
    if (known == context) return aspect;
  return 0.0;
}

}  // namespace zelv::blend

namespace {

using zelv::blend::Variant;

// Serves the log only; a mode without a name gives "?" and changes nothing in the render.
const char* renderModeName(int mode) {
  switch (mode) {
    case 0:
      return "none";
    case 1:
      return "single frame";
    case 2:
      return "render (multiple frames)";
    case 3:
      return "real-time play";
    default:
      return "?";
  }
}

std::string effectNameUtf8(Variant variant) { return acf::toUtf8(zelv::blend::effectName(variant).c_str()); }

// A scale of 0 means unchanged, so the value is an offset and not a factor. The anchors are left
// out: an anchor of 200 with all else 0 doesn't count as a move, and the clip is then read without
// resampling.
bool isIdentity(const nuvrel::Transform2D& t) {
  return t.positionX == 0.0 && t.positionY == 0.0 && t.scale == 0.0 && t.rotation == 0.0 && t.shearX == 0.0 &&
         t.shearY == 0.0;
}

// Render times per variant; a report goes to the log with the first render and then every 300.
void noteTiming(Variant variant, double milliseconds, const std::string& description) {
  // Totals since the last report, not since the start.
  struct Stats {
    int count = 0;
    double sum = 0.0;
    double worst = 0.0;
    bool reportedFirst = false;
  };
  static std::mutex mutex;
  static std::array<Stats, 2> stats;
  char text[200];
  {
    std::lock_guard<std::mutex> lock(mutex);
    Stats& s = stats[variant == zelv::blend::Realtime ? 1 : 0];
    s.count += 1;
    s.sum += milliseconds;
    s.worst = std::max(s.worst, milliseconds);
    // The first frame reports alone, then the counters restart: the reports cover frame 1, frames
    // 2 to 301, frames 302 to 601 and so on.
    if (s.reportedFirst && s.count < 300) return;
    s.reportedFirst = true;
    std::snprintf(text, sizeof text, "%s: %d frame%s, %.2f ms average, %.2f ms worst (%s)",
                  effectNameUtf8(variant).c_str(), s.count, s.count == 1 ? "" : "s", s.sum / s.count, s.worst,
                  description.c_str());
    // Restarts the totals but keeps reportedFirst true, or every frame would be reported as a
    // first one.
    s = Stats{0, 0.0, 0.0, true};
  }
  // Logged after the lock is released, so that other render threads don't wait on this mutex while
  // the file is written.
  zelv::logAvx(text);
}

// Runs a host getter that fills a pointer. Since v starts as the fallback, a call that succeeds
// without writing gives the fallback too.
template <class T, class Call>
T hostValue(Call&& call, T fallback) {
  T v = fallback;
  return ACFFAILED(call(&v)) ? fallback : v;
}

}  // namespace

// The allocation must not throw: createInstance turns a null object into ACF_E_OUTOFMEMORY.
ACFRESULT BlendEffect::create(zelv::blend::Variant variant, IACFUnknown* host, IACFUnknown* outer,
                              const acfUID& iid, void** out) {
  return zelv::createInstance([&] { return new (std::nothrow) BlendEffect(outer, variant); }, host, iid, out);
}

ACFRESULT BlendEffect::ACFCreate(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out) {
  return create(zelv::blend::Standard, host, outer, iid, out);
}

// Makes the same class as ACFCreate; the variant chosen here decides which parameter ids the
// object reads and whether it answers the realtime question.
ACFRESULT BlendEffect::ACFCreateRealtime(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid,
                                         void** out) {
  return create(zelv::blend::Realtime, host, outer, iid, out);
}

// Called by createInstance before any interface is handed out; a null host fails here, and the new
// object is then released.
ACFRESULT BlendEffect::InitializeInstance(IACFUnknown* host) { return zelv::keepHost(host_, host); }

ACFRESULT BlendEffect::InternalQueryInterface(const acfUID& iid, void** out) {
  if (!out) return ACF_E_INVALIDARG;
  if (iid != IID_IAVXEffect) return CACFUnknown::InternalQueryInterface(iid, out);
  *out = static_cast<IAVXEffect*>(this);
  // This reference belongs to the caller. createInstance drops its own internal one right after
  // the query, so without this the new object would have no owner.
  AddRef();
  return ACF_OK;
}

// Answers one question, whether the realtime variant is realtime, and returns ACF_E_NOTIMPL for
// the rest, including that same question with no value to write to. Nothing thrown while building
// or storing the log text gets out to the host.
ACFRESULT BlendEffect::GetEffectAttribute(const acfUID& attribute, IACFValue* value, IAVXEffectContext*,
                                          void*, void*, void*, void*) {
  static std::atomic<int> logged{0};
  static std::mutex mutex;
  static std::set<std::string> seen;
  try {
    if (variant_ == zelv::blend::Realtime && attribute == AVXATTR_Effect_Realtime && value) {
      // The count is shared by all instances, so only the first 50 such questions are logged while
      // each is still answered.
      if (logged.fetch_add(1) < 50) zelv::logAvx("Q_Blend Realtime asked Realtime: yes");
      const acfBool yes = 1;
      return value->SetData(ACFTypeID_Boolean, sizeof yes, &yes);
    }
    const std::string text =
        effectNameUtf8(variant_) + " asked for attribute " + zelv::describeUid(attribute);
    bool first = false;
    {
      // The lock covers only the set; the line is written outside it. The key includes the
      // effect's name, so each variant logs an attribute once.
      std::lock_guard<std::mutex> lock(mutex);
      first = seen.insert(text).second;
    }
    if (first) zelv::logAvx(text + ": not implemented");
  } catch (...) {
  }
  return ACF_E_NOTIMPL;
}

namespace {

// What one render reads of the host before it touches a pixel.
struct BlendSetup {
  nuvrel::BlendMode mode = nuvrel::BlendMode::Normal;
  // From 0 to 1, already divided from percent.
  float opacity = 1.0f;
  nuvrel::Transform2D position;  // in output pixels
  bool fill = false;
  // Width of the edge fill in output pixels.
  double band = 10.0;
  double pixelAspect = 1.0;
  // Output pixels for each unit of the position sliders.
  double scaleX = 1.0, scaleY = 1.0;
  int width = 0, height = 0, originX = 0, originY = 0;
  // These only feed positionScale and the format line in the log; the pixel work goes by width,
  // height and origin.
  int frameWidth = 0, frameHeight = 0, projectWidth = 0, projectHeight = 0, quality = 0;
};

// Needs a context and an output image; clip may be null, as it is asked only for its pixel aspect.
BlendSetup readSetup(IAVXEffectContext* context, Variant variant, double time, IAVXImage* out,
                     IAVXImage* clip) {
  using namespace zelv;
  BlendSetup s;
  acfUInt32 modeWord = 0;
  AcfRef<IAVXParameter> modeParam;
  if (ACFFAILED(
          context->GetParameter(blend::paramId(variant, blend::kMode), IID_IAVXParameter, modeParam.put())) ||
      !modeParam || ACFFAILED(modeParam->GetValueAtTime(time, ACFTypeID_UInt32, sizeof modeWord, &modeWord)))
    modeWord = 0;
  // The cast to signed comes first, so 0xFFFFFFFF turns into -1 and clamps to mode 0, while a
  // number just past the end gives the last mode.
  s.mode = nuvrel::BlendMode(std::clamp(std::int32_t(modeWord), 0, nuvrel::kBlendModeCount - 1));
  double opacity = 100.0;
  {
    AcfRef<IAVXParameter> p;
    if (ACFFAILED(
            context->GetParameter(blend::paramId(variant, blend::kOpacity), IID_IAVXParameter, p.put())) ||
        !p || ACFFAILED(p->GetValueAtTime(time, ACFTypeID_Double, sizeof opacity, &opacity)))
      opacity = 100.0;
  }
  // Written so that NaN fails the comparison and gives 0. Otherwise 37.5 gives 0.375 and 150 gives
  // 1.
  s.opacity = float((opacity > 0.0 ? std::min(opacity, 100.0) : 0.0) / 100.0);
  s.position = blend::readPosition(context, variant, time, nullptr);

  s.width = hostValue<acfSInt32>([&](acfSInt32* v) { return out->GetWidth(v); }, 0);
  s.height = hostValue<acfSInt32>([&](acfSInt32* v) { return out->GetHeight(v); }, 0);
  // The results of this and the two size calls are not looked at; the values start at zero and
  // stay so if the host writes nothing.
  out->GetOrigin(&s.originX, &s.originY);
  context->GetFrameSize(&s.frameWidth, &s.frameHeight);
  acfUInt32 pw = 0, ph = 0;
  context->GetProjectSize(&pw, &ph);
  // Capped at 2^30 so that the unsigned size fits an int; 0xFFFFFFFF would otherwise arrive as -1.
  s.projectWidth = int(std::min<acfUInt32>(pw, 1u << 30));
  s.projectHeight = int(std::min<acfUInt32>(ph, 1u << 30));
  s.quality = hostValue<acfSInt32>([&](acfSInt32* v) { return context->GetQuality(v); }, 0);
  // A quality that can't be read is 0, which lies outside this range and leaves useFull false.
  const bool useFull = s.quality >= 1 && s.quality <= 799;
  s.scaleX = nuvrel::positionScale(s.width, s.frameWidth, s.projectWidth, useFull);
  s.scaleY = nuvrel::positionScale(s.height, s.frameHeight, s.projectHeight, useFull);
  // Only the lengths are scaled; scale, rotation and shear don't depend on the picture's size. At
  // a scaleX of 0.5 a position of 100 moves the clip 50 output pixels.
  s.position.positionX *= s.scaleX;
  s.position.anchorX *= s.scaleX;
  s.position.positionY *= s.scaleY;
  s.position.anchorY *= s.scaleY;

  double edge = 10.0;
  s.fill = blend::readFillEdges(context, variant, time, &edge);
  // One width serves both directions, so the two scales are averaged: 1.0 and 0.5 with an edge of
  // 10 give 7.5.
  s.band = (s.scaleX + s.scaleY) / 2.0 * edge;

  // The output's own aspect comes first, then the clip's, then square pixels.
  double aspect = nuvrel::plausiblePixelAspect(
      hostValue<double>([&](double* v) { return out->GetPixelAspectRatio(v); }, 0.0));
  if (aspect <= 0.0 && clip)
    aspect = nuvrel::plausiblePixelAspect(
        hostValue<double>([&](double* v) { return clip->GetPixelAspectRatio(v); }, 0.0));
  s.pixelAspect = aspect > 0.0 ? aspect : 1.0;
  return s;
}

// The clip moved by the position, in output pixels: opaque where it lands, transparent where the
// move uncovered the frame.
nuvrel::ImageBuffer movedClip(const zelv::ImageRows& clip, const BlendSetup& s) {
  nuvrel::ImageBuffer read(s.width, s.height);
  nuvrel::parallelRows(
      s.height,
      [&](int first, int end) {
        for (int line = first; line < end; ++line)
          clip.readFrameRow(line, s.width, s.originX, s.originY, false, read.row(s.height - 1 - line));
      },
      nuvrel::kMinRowsPerBand);
  nuvrel::ImageBuffer moved;
  nuvrel::transformImageParallel(read, moved, s.position, s.pixelAspect);
  // Has to follow the transform, because it fills what the move left uncovered.
  if (s.fill) nuvrel::fillFromEdges(moved, s.band, nuvrel::rowParallel(nuvrel::kMinRowsPerBand));
  return moved;
}

// The moved picture takes precedence over the clip; with neither, the source is fully transparent.
// Only the lines named by the range are written.
void blendLines(const zelv::ImageRows& below, const zelv::ImageRows* clip, const nuvrel::ImageBuffer* moved,
                const zelv::ImageRows& out, const BlendSetup& s, zelv::LineRange lines) {
  // A step of 0 would divide by zero below.
  const int step = std::max(1, lines.step);
  const int count = lines.first < s.height ? (s.height - 1 - lines.first + step) / step : 0;
  nuvrel::parallelRows(
      count,
      [&](int begin, int end) {
        // Allocated within the band, so that workers share no buffer and no allocation is made for
        // each line.
        std::vector<float> backdrop(std::size_t(s.width) * 4), source(std::size_t(s.width) * 4),
            result(std::size_t(s.width) * 4);
        for (int i = begin; i < end; ++i) {
          const int line = lines.first + i * step;
          below.readFrameRow(line, s.width, s.originX, s.originY, false, backdrop.data());
          const float* src = source.data();
          if (moved)
            src = moved->row(s.height - 1 - line);
          else if (clip)
            clip->readFrameRow(line, s.width, s.originX, s.originY, false, source.data());
          else
            std::fill(source.begin(), source.end(), 0.0f);
          nuvrel::blendRowPremultiplied(s.mode, backdrop.data(), src, s.opacity, result.data(), s.width, 0,
                                        s.height - 1 - line);
          out.writeLine(line, result.data(), s.width, &below);
        }
      },
      nuvrel::kMinRowsPerBand);
}

}  // namespace

// Input 0, the track below, is required, while input 1, the clip, may be missing. Failures inside
// are thrown as result codes and guardEntry gives the host its answer.
ACFRESULT BlendEffect::Render(IAVXEffectContext* context, void*, void*, void*, IAVXFrameContext* frame,
                              IAVXRenderContext* render, IAVXOutput* output) {
  using namespace zelv;
  // Starts at -1 so that the first mode seen is logged; the exchange lets just one of several
  // threads log a change.
  static std::array<std::atomic<int>, 2> lastMode = {-1, -1};
  return guardEntry([&]() -> ACFRESULT {
    const auto start = std::chrono::steady_clock::now();
    if (!context || !output) throw int(ACF_E_POINTER);
    AcfRef<IAVXImage> outImage;
    check(output->GetOutput(0, AVXOutputTypeID_Image, IID_IAVXImage, outImage.put()));
    if (!outImage) throw int(ACF_E_POINTER);
    // The output's field mode is used to fetch both inputs, so all three pictures agree on it.
    const acfSInt32 fieldMode =
        hostValue<acfSInt32>([&](acfSInt32* v) { return outImage->GetFieldMode(v); }, 0);
    const acfSInt32 frameNumber =
        frame ? hostValue<acfSInt32>([&](acfSInt32* v) { return frame->GetFrame(v); }, 0) : 0;
    const acfSInt32 field =
        render ? hostValue<acfSInt32>([&](acfSInt32* v) { return render->GetField(v); }, 0) : 0;

    AcfRef<IAVXImageInput> input0, input1;
    check(context->GetInput(0, AVXInputTypeID_Image, IID_IAVXImageInput, input0.put()));
    if (!input0) throw int(ACF_E_POINTER);
    if (ACFFAILED(context->GetInput(1, AVXInputTypeID_Image, IID_IAVXImageInput, input1.put())))
      input1.reset();
    AcfRef<IAVXImage> image0, image1;
    check(input0->GetImage(frameNumber, field, fieldMode, image0.putTyped()));
    // A clip that can't be fetched is dropped and the frame still renders, with a transparent
    // source.
    if (input1 && ACFFAILED(input1->GetImage(frameNumber, field, fieldMode, image1.putTyped())))
      image1.reset();

    const LineRange lines = renderLines(outImage.get(), field);
    const std::string name = effectNameUtf8(variant_);
    const acfSInt32 mode = hostValue<acfSInt32>([&](acfSInt32* v) { return context->GetRenderMode(v); }, 0);
    if (lastMode[variant_ == blend::Realtime ? 1 : 0].exchange(mode) != mode)
      logAvx(name + " render mode: " + renderModeName(mode));

    const double time = render ? hostValue<double>([&](double* v) { return render->GetTime(v); }, 0.0) : 0.0;
    const BlendSetup s = readSetup(context, variant_, time, outImage.get(), image1.get());
    // Noted before the pixels are looked at, so pixelAspectOf knows this context even if the frame
    // is merely copied below.
    blend::notePixelAspect(context, s.pixelAspect);

    ImageRows below, out, clip;
    // If the rows of the track below or of the output can't be prepared, the track below is passed
    // on unblended and the render succeeds; such frames are left out of the timing.
    if (!below.prepare(image0.get()) || !out.prepare(outImage.get())) {
      copyImage(image0.get(), outImage.get(), lines);
      return ACF_OK;
    }
    const bool hasClip = image1 && clip.prepare(image1.get());
    char text[320];
    std::snprintf(
        text, sizeof text,
        "output %s %s %dx%d (frame %dx%d, project %dx%d, quality %d), position scale %.3f x %.3f, PAR %.4f",
        out.info().depthText.c_str(), out.info().colorSpaceText.c_str(), s.width, s.height, s.frameWidth,
        s.frameHeight, s.projectWidth, s.projectHeight, s.quality, s.scaleX, s.scaleY, s.pixelAspect);
    logAvxChange(name + " format", text);

    // Without a real move the clip's rows are read directly, which saves a whole-frame buffer and
    // a resampling.
    const bool move = hasClip && !isIdentity(s.position);
    nuvrel::ImageBuffer moved;
    if (move) moved = movedClip(clip, s);
    blendLines(below, hasClip ? &clip : nullptr, move ? &moved : nullptr, out, s, lines);

    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Describes this frame alone, whereas the average it is logged with covers all frames since
    // the last report.
    std::string description = out.info().depthText + " " + out.info().colorSpaceText + " " +
                              std::to_string(s.width) + "x" + std::to_string(s.height);
    if (lines.step >= 2) description += ", one field";
    if (move) description += ", moved";
    if (move && s.fill) description += ", filled from its edges";
    noteTiming(variant_, ms, description);
    return ACF_OK;
  });
}
