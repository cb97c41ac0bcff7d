// The questions the host asks a plug-in around each render: clip preferences, regions and frames
// needed. Answers are kept on the instance; what the host will not grant is filed as a host gap.

#include "engine/ofxhost/ClipPreferences.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/gpu/Residency.h"
#include "engine/model/WorkerPool.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/HostedPlugin.h"

namespace nuvrel {

namespace {

constexpr const char* kThumbnailRender = "OfxImageEffectPropThumbnailRender";
constexpr const char* kComponentsOf = "OfxImageClipPropComponents_";
constexpr const char* kDepthOf = "OfxImageClipPropDepth_";
constexpr const char* kPixelAspectOf = "OfxImageClipPropPAR_";
constexpr const char* kRegionOfInterestOf = "OfxImageClipPropRoI_";
constexpr const char* kFrameRangeOf = "OfxImageClipPropFrameRange_";

bool isOutput(const std::string& name) { return name == kOfxImageEffectOutputClipName; }

bool knownPremultiplication(const std::string& state) {
  return state == kOfxImageOpaque || state == kOfxImagePreMultiplied || state == kOfxImageUnPreMultiplied;
}

bool opaqueSpan(const float* pixels, std::size_t count) {
  bool opaque = true;
  for (std::size_t i = 0; i < count; ++i) opaque &= pixels[i * 4 + 3] == 1.0f;
  return opaque;
}

// Asked of every input of every node on each render: a large picture is read in slices over the
// worker pool, each slice in blocks that stop early once a transparent pixel has been found.
bool opaquePicture(const ImageBuffer& picture) {
  constexpr std::size_t kSlicePixels = std::size_t(1) << 18, kBlockPixels = 4096;
  const std::size_t pixels = picture.pixels.size() / 4;
  if (pixels == 0) return false;
  const float* data = picture.pixels.data();
  WorkerPool& pool = WorkerPool::shared();
  if (pixels < 2 * kSlicePixels || pool.threads() < 2) return opaqueSpan(data, pixels);
  const std::size_t slices = std::min<std::size_t>(pixels / kSlicePixels, 4 * std::size_t(pool.threads()));
  std::atomic<bool> opaque{true};
  pool.forEach(unsigned(slices), [&](unsigned k) {
    const std::size_t end = pixels * (k + 1) / slices;
    for (std::size_t first = pixels * k / slices; first < end && opaque.load(std::memory_order_relaxed);
         first += kBlockPixels)
      if (!opaqueSpan(data + first * 4, std::min(kBlockPixels, end - first)))
        opaque.store(false, std::memory_order_relaxed);
  });
  return opaque.load();
}

std::string sixDecimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

std::string rectText(const Rect& r) {
  char text[128];
  std::snprintf(text, sizeof text, "(%g, %g)-(%g, %g)", r[0], r[1], r[2], r[3]);
  return text;
}

bool differsFromFrame(const Rect& r, double w, double h) {
  return std::fabs(r[0]) > 1e-6 || std::fabs(r[1]) > 1e-6 ||
         std::fabs(r[2] - w) > std::max(std::fabs(w), 1.0) * 1e-6 ||
         std::fabs(r[3] - h) > std::max(std::fabs(h), 1.0) * 1e-6;
}

// Four finite values, or nothing.
bool readRect(const PropertySet& p, const std::string& name, Rect& out) {
  std::vector<double> v = p.getDoubles(name);
  if (v.size() < 4) return false;
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(v[i])) return false;
  std::copy_n(v.begin(), 4, out.begin());
  return true;
}

PropertySet renderQuestion(double time) {
  PropertySet in;
  in.setDoubles(kOfxPropTime, {time});
  in.setDoubles(kOfxImageEffectPropRenderScale, {1.0, 1.0});
  in.setString(kThumbnailRender, "false");
  return in;
}

std::string frameEnd(double end, double time) {
  if (end == time) return "0";
  char text[64];
  std::snprintf(text, sizeof text, "%+g", end - time);
  return text;
}

// The ranges a plug-in may have the renderer fetch. A range wider than the reach is cut down to the
// part within reach of the time (or, lying wholly apart, to its end nearest the time), and ranges
// past the count are left out: an answer like (0, 1e9) must not turn into a billion fetches.
std::vector<std::pair<double, double>> boundedRanges(const std::vector<double>& values, double time,
                                                     bool& bounded) {
  std::vector<std::pair<double, double>> kept;
  for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
    double a = values[i], b = values[i + 1];
    if (!std::isfinite(a) || !std::isfinite(b)) continue;
    if (int(kept.size()) == kMaxFrameRangesPerClip) {
      bounded = true;
      break;
    }
    double first = std::min(a, b), last = std::max(a, b);
    if (last - first > 2 * kMaxFrameRangeReach) {
      bounded = true;
      if (last < time - kMaxFrameRangeReach)
        first = last - 2 * kMaxFrameRangeReach;
      else if (first > time + kMaxFrameRangeReach)
        last = first + 2 * kMaxFrameRangeReach;
      else {
        first = std::max(first, time - kMaxFrameRangeReach);
        last = std::min(last, time + kMaxFrameRangeReach);
      }
    }
    kept.emplace_back(first, last);
  }
  return kept;
}

}  // namespace

bool EffectInstance::setConnectedClips(const std::map<std::string, InputFetch>& renderInputs,
                                       std::vector<std::string>* changedClips) {
  bool changed = false;
  for (const auto& clip : handle->clips) {
    const int connected = isOutput(clip->name) || renderInputs.count(clip->name) ? 1 : 0;
    if (clip->props.getInt(kOfxImageClipPropConnected, 0, -1) != connected) {
      clip->props.setInts(kOfxImageClipPropConnected, {connected});
      changed = true;
      if (changedClips) changedClips->push_back(clip->name);
    }
  }
  return changed;
}

bool EffectInstance::setInputPremultiplication(double time, std::vector<std::string>* changedClips) {
  bool changed = false;
  for (const auto& clip : handle->clips) {
    if (isOutput(clip->name)) continue;
    const auto source = inputs.find(clip->name);
    if (source == inputs.end()) continue;
    // A picture from a source without alpha holds alpha 1 everywhere: such a clip is opaque, and
    // a plug-in that unpremultiplies what it is told is premultiplied leaves it alone.
    const ImagePtr picture = source->second ? source->second(time) : nullptr;
    if (!picture || !gpu::ensureHost(*picture)) continue;
    const char* state = opaquePicture(*picture) ? kOfxImageOpaque : kOfxImagePreMultiplied;
    if (clip->props.getString(kOfxImageEffectPropPreMultiplication, 0, "") == state) continue;
    clip->props.setString(kOfxImageEffectPropPreMultiplication, state);
    changed = true;
    if (changedClips &&
        std::find(changedClips->begin(), changedClips->end(), clip->name) == changedClips->end())
      changedClips->push_back(clip->name);
  }
  return changed;
}

void EffectInstance::followConnections(const std::map<std::string, InputFetch>& renderInputs, double time) {
  std::vector<std::string> changed;
  const bool connections = setConnectedClips(renderInputs, &changed);
  const bool premultiplication = setInputPremultiplication(time, &changed);
  if (!connections && !premultiplication) return;
  askClipPreferences();
  // Plug-ins read what a newly connected clip holds (its frame range, say) on this notice.
  clipsChanged(changed, time);
}

bool EffectInstance::mandatoryClipsConnected() const { return unconnectedMandatoryClips().empty(); }

std::vector<std::string> EffectInstance::mandatoryInputClips() const {
  std::vector<std::string> names;
  for (const auto& clip : handle->clips)
    if (!isOutput(clip->name) && clip->props.getInt(kOfxImageClipPropOptional, 0, 0) == 0)
      names.push_back(clip->name);
  return names;
}

std::vector<std::string> EffectInstance::unconnectedMandatoryClips() const {
  std::vector<std::string> names;
  for (const std::string& name : mandatoryInputClips())
    if (const Clip* clip = handle->findClip(name);
        clip && clip->props.getInt(kOfxImageClipPropConnected, 0, 0) == 0)
      names.push_back(name);
  return names;
}

std::string EffectInstance::outputPremultiplication() const {
  // What the plug-in says its output is, when it says something OpenFX knows.
  const std::string& asked = clipPreferences.premultiplication;
  return clipPreferences.status == kOfxStatOK && knownPremultiplication(asked) ? asked
                                                                               : kOfxImagePreMultiplied;
}

std::string EffectInstance::grantedComponents(const std::string& clip) const {
  // Input clips get the one-channel Alpha they ask for; everything else is RGBA.
  if (isOutput(clip)) return kOfxImageComponentRGBA;
  const auto asked = clipPreferences.components.find(clip);
  const bool alpha = asked != clipPreferences.components.end() && asked->second == kOfxImageComponentAlpha;
  return alpha ? kOfxImageComponentAlpha : kOfxImageComponentRGBA;
}

void EffectInstance::askClipPreferences() {
  // OpenFX promises plug-ins this question only once every mandatory clip is attached; the
  // render that attaches them asks.
  if (!mandatoryClipsConnected()) return;
  std::vector<Clip*> taking;
  for (const auto& clip : handle->clips)
    if (isOutput(clip->name) || clip->props.getInt(kOfxImageClipPropConnected, 0, 0) != 0)
      taking.push_back(clip.get());

  PropertySet out;
  for (const Clip* clip : taking) {
    const std::string& name = clip->name;
    // A mask clip's own default is Alpha, as an OpenFX host starts it.
    out.setString(kComponentsOf + name, !isOutput(name) && clip->supportsAlphaOnly()
                                            ? kOfxImageComponentAlpha
                                            : kOfxImageComponentRGBA);
    out.setString(kDepthOf + name, kOfxBitDepthFloat);
    out.setDoubles(kPixelAspectOf + name, {project.pixelAspect});
  }
  out.setDoubles(kOfxImageEffectPropFrameRate, {project.frameRate});
  out.setString(kOfxImageClipPropFieldOrder, kOfxImageFieldNone);
  out.setString(kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied);
  out.setInts(kOfxImageClipPropContinuousSamples, {0});
  out.setInts(kOfxImageEffectFrameVarying, {0});
  PropertySet in;
  in.setString(kThumbnailRender, "false");

  ClipPreferences answer;
  answer.asked = true;
  answer.status = action(kOfxImageEffectActionGetClipPreferences, &in, &out);
  for (const Clip* clip : taking) {
    const std::string& name = clip->name;
    answer.components[name] = out.getString(kComponentsOf + name, 0, kOfxImageComponentRGBA);
    answer.depths[name] = out.getString(kDepthOf + name, 0, kOfxBitDepthFloat);
    answer.pixelAspects[name] = out.getDouble(kPixelAspectOf + name, 0, project.pixelAspect);
  }
  answer.frameRate = out.getDouble(kOfxImageEffectPropFrameRate, 0, project.frameRate);
  answer.fieldOrder = out.getString(kOfxImageClipPropFieldOrder, 0, kOfxImageFieldNone);
  answer.premultiplication = out.getString(kOfxImageEffectPropPreMultiplication, 0, kOfxImagePreMultiplied);
  answer.continuousSamples = out.getInt(kOfxImageClipPropContinuousSamples, 0, 0) != 0;
  answer.frameVarying = out.getInt(kOfxImageEffectFrameVarying, 0, 0) != 0;

  if (answer.status == kOfxStatOK) {
    const std::string prefix = "[GetClipPreferences] ";
    for (const Clip* clip : taking) {
      const std::string& name = clip->name;
      const std::string& c = answer.components[name];
      const std::string& d = answer.depths[name];
      const bool granted = c == kOfxImageComponentRGBA || (c == kOfxImageComponentAlpha && !isOutput(name));
      if (!granted || d != kOfxBitDepthFloat)
        plugin.recordHostGap(prefix + name + " asks for " + c + " " + d +
                             " (Zelvo hands every clip RGBA float)");
      if (std::fabs(answer.pixelAspects[name] - project.pixelAspect) > 1e-6)
        plugin.recordHostGap(prefix + name + " asks for pixel aspect " +
                             sixDecimals(answer.pixelAspects[name]) + " (Zelvo keeps the project's)");
    }
    if (std::fabs(answer.frameRate - project.frameRate) > 1e-6)
      plugin.recordHostGap(prefix + "asks for output frame rate " + sixDecimals(answer.frameRate) +
                           " (Zelvo keeps the project's)");
    if (!knownPremultiplication(answer.premultiplication))
      plugin.recordHostGap(prefix + "output premultiplication " + answer.premultiplication);
    if (answer.fieldOrder != kOfxImageFieldNone)
      plugin.recordHostGap(prefix + "output field order " + answer.fieldOrder);
  }
  clipPreferences = std::move(answer);
  for (Clip* clip : taking)
    clip->props.keepString(kOfxImageEffectPropComponents, grantedComponents(clip->name));
  if (Clip* output = handle->findClip(kOfxImageEffectOutputClipName))
    output->props.keepString(kOfxImageEffectPropPreMultiplication, outputPremultiplication());
}

void EffectInstance::askRegions(double time) {
  const double w = double(project.width) * project.pixelAspect;
  const double h = double(project.height);
  const Rect frame{0.0, 0.0, w, h};

  PropertySet in = renderQuestion(time);
  PropertySet out;
  out.setDoubles(kOfxImageEffectPropRegionOfDefinition, {0.0, 0.0, w, h});
  regionOfDefinition = frame;
  if (action(kOfxImageEffectActionGetRegionOfDefinition, &in, &out) == kOfxStatOK) {
    readRect(out, kOfxImageEffectPropRegionOfDefinition, regionOfDefinition);
    if (!rodNoted && differsFromFrame(regionOfDefinition, w, h)) {
      rodNoted = true;
      plugin.recordHostGap("[GetRegionOfDefinition] answered " + rectText(regionOfDefinition) +
                           ", the frame is " + rectText(frame) + " (Zelvo renders the full frame)");
    }
  }

  PropertySet roiIn = renderQuestion(time);
  roiIn.setDoubles(kOfxImageEffectPropRegionOfInterest, {0.0, 0.0, w, h});
  PropertySet roiOut;
  std::map<std::string, Rect> regions;
  for (const std::string& name : inputClipNames()) {
    roiOut.setDoubles(kRegionOfInterestOf + name, {0.0, 0.0, w, h});
    regions[name] = frame;
  }
  if (!regions.empty() && action(kOfxImageEffectActionGetRegionsOfInterest, &roiIn, &roiOut) == kOfxStatOK) {
    for (auto& [name, region] : regions) {
      readRect(roiOut, kRegionOfInterestOf + name, region);
      if (!roiNoted && differsFromFrame(region, w, h)) {
        roiNoted = true;
        plugin.recordHostGap("[GetRegionsOfInterest] " + name + " answered " + rectText(region) +
                             " (Zelvo hands it the full frame)");
      }
    }
  }
  regionsOfInterest = std::move(regions);
}

FramesNeeded EffectInstance::framesNeeded(double time) {
  const std::vector<std::string> clips = inputClipNames();
  FramesNeeded result;
  for (const std::string& name : clips) result[name] = {{time, time}};
  if (handle->props.getInt(kOfxImageEffectPropTemporalClipAccess, 0, 0) == 0) return result;

  currentTime = time;
  PropertySet in;
  in.setDoubles(kOfxPropTime, {time});
  in.setString(kThumbnailRender, "false");
  PropertySet out;
  for (const std::string& name : clips) out.setDoubles(kFrameRangeOf + name, {time, time});
  const int status = action(kOfxImageEffectActionGetFramesNeeded, &in, &out);
  if (status != kOfxStatOK) {
    plugin.noteFramesNeeded(
        std::string(status == kOfxStatReplyDefault ? "by default" : ofxStatusName(status)) +
            " (the frame itself)",
        time);
    return result;
  }

  std::string note;
  bool bounded = false;
  for (const std::string& name : clips) {
    std::vector<std::pair<double, double>> kept =
        boundedRanges(out.getDoubles(kFrameRangeOf + name), time, bounded);
    if (!note.empty()) note += "; ";
    note += name + " ";
    if (kept.empty()) {
      note += "no valid range (the frame itself)";
      continue;
    }
    for (std::size_t i = 0; i < kept.size(); ++i)
      note += (i ? ", " : "") + frameEnd(kept[i].first, time) + ".." + frameEnd(kept[i].second, time);
    result[name] = std::move(kept);
  }
  if (bounded)
    note += " (cut to " + std::to_string(kMaxFrameRangesPerClip) + " ranges a clip, each within " +
            std::to_string(int(kMaxFrameRangeReach)) + " frames)";
  plugin.noteFramesNeeded(note, time);
  return result;
}

}  // namespace nuvrel
