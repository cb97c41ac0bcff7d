// Avid LUT: applies one of the LUTs the host keeps for the project, with a mix. A LUT that is not
// chosen, not found or cannot be used fails the render, as any node that cannot do its work does,
// so that the host names the frame and the node; why is said once, as the instance's persistent
// error, which the host quotes with the failure.

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "assets/kernels/qm_kernels.h"
#include "engine/builtins/Builtins.h"
#include "engine/builtins/ColorNodes.h"
#include "engine/builtins/Frame.h"
#include "engine/image/AvidLuts.h"
#include "engine/image/CubeLut.h"
#include "engine/model/PrintableText.h"

namespace nuvrel::builtins {

namespace {

SuitesSlot g_suites(true);

// The problem text last shown for each instance, so that a render or identity question with the
// same result posts nothing again.
std::map<OfxImageEffectHandle, std::string> g_status;
std::mutex g_statusMutex;

struct Settings {
  std::shared_ptr<const CubeLut> lut;
  std::string problem;
  double mix = 1.0;
};

OfxPropertySetHandle defineLutString(const Suites& s, OfxParamSetHandle params, const char* name,
                                     const char* label, const char* hint, const char* defaultValue) {
  OfxPropertySetHandle props = defineParam(s, params, kOfxParamTypeString, name, label, hint);
  if (!props) return nullptr;
  s.property->propSetString(props, kOfxParamPropDefault, 0, defaultValue);
  s.property->propSetInt(props, kOfxParamPropAnimates, 0, 0);
  s.property->propSetString(props, "QuenmarkWidget", 0, "avidlut");
  return props;
}

OfxStatus describeInContext(const Suites& s, OfxImageEffectHandle effect) {
  defineClip(s, effect, kOfxImageEffectSimpleSourceClipName, "Source", false);
  defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  OfxParamSetHandle params = paramSetOf(s, effect);
  defineLutString(s, params, "lutName", "LUT", "One of the LUTs Media Composer has for this project.", "");
  if (OfxPropertySetHandle scope = defineLutString(s, params, "lutScope", "LUT folder", nullptr, "Project"))
    s.property->propSetInt(scope, kOfxParamPropSecret, 0, 1);
  defineDoubleParam(s, params, kOfxParamTypeDouble, "mix", "Mix",
                    "How much of the LUT is applied, in percent: 0 leaves the picture as it is.", 100.0, 0.0,
                    100.0);
  setParamRange(s, params, "mix", 0.0, 100.0);
  return kOfxStatOK;
}

// Why the kernel could not index the table the way the LUT's size says, or empty text. A LUT that
// cannot be used whole is not used at all, on either path. Only a lattice is bounded by the largest
// size grading tools write: 1D curves commonly have 1024 or 4096 entries.
std::string unusable(const CubeLut& lut) {
  const std::size_t n = std::size_t(std::max(lut.size, 0));
  if (lut.size < 2) return "it has fewer than 2 entries";
  if (lut.is3D && lut.size > kLargestLutSize)
    return "a 3D LUT of size " + std::to_string(lut.size) + " is larger than the " +
           std::to_string(kLargestLutSize) + " Zelvo applies";
  if (!lut.is3D && lut.size > kLargest1DLutSize)
    return "a 1D LUT of " + std::to_string(lut.size) + " entries is larger than the " +
           std::to_string(kLargest1DLutSize) + " Zelvo applies";
  if (lut.table.size() < 3 * (lut.is3D ? n * n * n : n)) return "its table is shorter than its size says";
  if (lut.shaperSize == 0 && lut.shaper.empty()) return {};
  if (lut.shaperSize < 2) return "its shaper has fewer than 2 entries";
  if (lut.shaperSize > kLargest1DLutSize)
    return "a shaper of " + std::to_string(lut.shaperSize) + " entries is larger than the " +
           std::to_string(kLargest1DLutSize) + " Zelvo applies";
  if (lut.shaper.size() < 3 * std::size_t(lut.shaperSize)) return "its shaper is shorter than its size says";
  return {};
}

// Posts the problem when it differs from the one last posted for the instance, or withdraws it.
void report(const Suites& s, OfxImageEffectHandle effect, const std::string& problem) {
  if (!s.message) return;
  std::lock_guard<std::mutex> lock(g_statusMutex);
  std::string& shown = g_status[effect];
  if (shown == problem) return;
  shown = problem;
  if (!problem.empty())
    s.message->setPersistentMessage(effect, kOfxMessageError, "avidlut", "%s", problem.c_str());
  else
    s.message->clearPersistentMessage(effect);
}

Settings readSettings(const Suites& s, OfxImageEffectHandle effect, double time) {
  Settings settings;
  const std::string scope = readString(s, effect, "lutScope");
  const std::string name = readString(s, effect, "lutName");
  AvidLutChoice choice = useAvidLut(scope, name);
  settings.problem = std::move(choice.problem);
  if (choice.lut) {
    const std::string reason = unusable(*choice.lut);
    if (reason.empty())
      settings.lut = std::move(choice.lut);
    else
      settings.problem = "LUT can't be used: " + excerptText(name) +
                         (scope.empty() ? "" : " (" + excerptText(scope) + ")") + " - " + reason;
  }
  settings.mix = readBounded(s, effect, "mix", time, 0.0, 100.0, 100.0) / 100.0;
  report(s, effect, settings.problem);
  return settings;
}

void mixPixel(const CubeLut& lut, float mix, const float* in, float* out) {
  const float al = in[3];
  float mapped[3];
  for (int c = 0; c < 3; ++c) mapped[c] = al > 1e-6f ? in[c] / al : 0.0f;
  lut.apply(mapped);
  for (int c = 0; c < 3; ++c) out[c] = in[c] * (1.0f - mix) + mapped[c] * al * mix;
  out[3] = al;
}

QmLutParams lutBlock(const CubeLut& lut, float mix, int w, int h) {
  auto block = kernelBlock<QmLutParams>(w, h);
  block.size = lut.size;
  block.is3D = lut.is3D ? 1 : 0;
  block.haveSrc = 1;
  std::copy(lut.domainMin.begin(), lut.domainMin.end(), block.mn);
  std::copy(lut.domainMax.begin(), lut.domainMax.end(), block.mx);
  block.mix = mix;
  block.shaperSize = lut.shaperSize;
  std::copy(lut.shaperMin.begin(), lut.shaperMin.end(), block.smn);
  std::copy(lut.shaperMax.begin(), lut.shaperMax.end(), block.smx);
  return block;
}

// The kernel's one table: the LUT's entries, then its shaper's. Without a shaper the LUT's own
// table is lent, not copied.
std::shared_ptr<const std::vector<float>> kernelTable(const std::shared_ptr<const CubeLut>& lut) {
  if (lut->shaper.empty()) return {lut, &lut->table};
  auto joined = std::make_shared<std::vector<float>>(lut->table);
  joined->insert(joined->end(), lut->shaper.begin(), lut->shaper.end());
  return joined;
}

OfxStatus render(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  const Settings settings = readSettings(s, effect, readRenderArgs(s, inArgs).time);
  // Without a mix the picture is the source whatever became of the LUT; with one, a LUT that can't
  // be used leaves the node nothing to render.
  if (!settings.lut && settings.mix > 0.0) return kOfxStatFailed;
  return renderPixelwise(s, effect, inArgs, [&](double) {
    if (!settings.lut) return PixelPass{};
    const std::shared_ptr<const CubeLut> lut = settings.lut;
    const float mix = float(settings.mix);
    PixelPass pass;
    pass.pixel = [lut, mix](const float* in, float* out) { mixPixel(*lut, mix, in, out); };
    pass.kernel = [lut, mix](const Suites& su, const void* source, void* output, int w, int h) {
      const std::shared_ptr<const std::vector<float>> table = kernelTable(lut);
      return runKernel(su, qmLutId, w, h, output, source, nullptr, nullptr, lutBlock(*lut, mix, w, h),
                       table->data(), int(table->size()));
    };
    return pass;
  });
}

// Only no mix passes the source on: a LUT that can't be used is no reason to, since the render
// then fails and says why.
bool isIdentity(const Suites& s, OfxImageEffectHandle effect, double time) {
  return !(readSettings(s, effect, time).mix > 0.0);
}

OfxStatus otherAction(const Suites&, const char* action, OfxImageEffectHandle handle, OfxPropertySetHandle,
                      OfxPropertySetHandle) {
  if (std::string(action) != kOfxActionDestroyInstance) return kOfxStatReplyDefault;
  std::lock_guard<std::mutex> lock(g_statusMutex);
  g_status.erase(handle);
  return kOfxStatOK;
}

const PluginActions kAvidLut{"Avid LUT",
                             "Applies one of the LUTs Media Composer has for the project (project, shared or "
                             "system LUTs), with a mix.",
                             "0.23.0",
                             true,
                             nullptr,
                             describeInContext,
                             render,
                             isIdentity,
                             otherAction,
                             true,
                             0};

void setHost(OfxHost* host) { g_suites.setHost(host); }

OfxStatus avidLutMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                      OfxPropertySetHandle outArgs) {
  return dispatch(g_suites, kAvidLut, action, handle, inArgs, outArgs);
}

OfxPlugin g_record = pluginRecord("com.quenmark.AvidLut", setHost, avidLutMain);

}  // namespace

OfxPlugin* avidLutPlugin() { return &g_record; }

}  // namespace nuvrel::builtins
