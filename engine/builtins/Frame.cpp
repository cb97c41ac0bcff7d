/*
 * Common ground of the built-in effects: it takes an action from the host, finds the effect's
 * handler in a PluginActions table and gives that handler helpers for parameters, pictures,
 * threads and device kernels. Load must come first, because it fills the slot's suite table that
 * the other actions read. In a whole-picture render, the clips are opened as ClipImage objects,
 * then either a kernel works on the device's pictures or the rows are copied into a buffer,
 * processed and copied back. Failures travel as statuses, nulls or zeros, and dispatch stops any
 * exception before it reaches the host.
 */
#include "engine/builtins/Frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>

#include "assets/kernels/qm_kernels.h"
#include "engine/model/PixelPool.h"

namespace nuvrel::builtins {

namespace {

// Stands in for the table until Load has filled one. Its null suites make route refuse the action
// instead of calling through an unset pointer.
const Suites kNoSuites{};

constexpr const char* kSinceProperty = "QuenmarkSince";

template <typename T>
const T* fetch(OfxHost* host, const char* name, int version) {
  // The cast is unchecked, so T must be the struct that belongs to this suite name and version.
  // The result is null when the host doesn't offer the suite.
  return static_cast<const T*>(host->fetchSuite(host->host, name, version));
}

// An exception stopped an action: tells the user through the host's message suite when it has
// one. Nothing here may throw again, so the text is formatted by the host.
void reportEscape(OfxHost* host, const void* handle, const char* action, const char* what) noexcept {
  if (!host || !host->fetchSuite || !handle) return;
  // The function is noexcept, so an exception leaving it would end the process. The suite is
  // fetched afresh from the host, which works even when the slot's table was never filled.
  try {
    const auto* messages = fetch<OfxMessageSuiteV1>(host, kOfxMessageSuite, 1);
    if (messages && messages->message)
      messages->message(const_cast<void*>(handle), kOfxMessageError, "com.quenmark.error", "%s stopped: %s",
                        action ? action : "an action", what ? what : "unknown error");
  } catch (...) {
  }
}

// kOfxStatOK with the Source clip's name tells the host to use that clip's picture and skip the
// render; the default reply means the render is needed. An unreadable time counts as 0.
OfxStatus answerIdentity(const Suites& s, const PluginActions& actions, const void* handle,
                         OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  double time = 0.0;
  if (s.property->propGetDouble(inArgs, kOfxPropTime, 0, &time) != kOfxStatOK) time = 0.0;
  if (!actions.isIdentity(s, effectOf(handle), time)) return kOfxStatReplyDefault;
  s.property->propSetString(outArgs, kOfxPropName, 0, kOfxImageEffectSimpleSourceClipName);
  return kOfxStatOK;
}

OfxStatus route(SuitesSlot& slot, const PluginActions& actions, const char* action, const void* handle,
                OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  // Load has to come before the suite check below, since it is what fetches the suites.
  if (std::strcmp(action, kOfxActionLoad) == 0) return slot.load();
  const Suites& s = slot.get();
  // Every other action needs the suites a successful Load fetched.
  if (!s.property || !s.imageEffect || !s.parameter) return kOfxStatErrMissingHostFeature;
  if (std::strcmp(action, kOfxActionDescribe) == 0) return describeCommon(s, effectOf(handle), actions);
  if (std::strcmp(action, kOfxImageEffectActionDescribeInContext) == 0)
    return actions.describeInContext ? actions.describeInContext(s, effectOf(handle)) : kOfxStatOK;
  // An action whose handler is null isn't answered here but falls through to the effect's other
  // handler, and to the default reply when that is null too.
  if (actions.isIdentity && std::strcmp(action, kOfxImageEffectActionIsIdentity) == 0)
    return answerIdentity(s, actions, handle, inArgs, outArgs);
  if (actions.render && std::strcmp(action, kOfxImageEffectActionRender) == 0)
    return actions.render(s, effectOf(handle), inArgs);
  if (actions.other) return actions.other(s, action, effectOf(handle), inArgs, outArgs);
  return kOfxStatReplyDefault;
}

}  // namespace

// ---- suites

OfxStatus SuitesSlot::load() noexcept {
  // Double-checked fill: once the table is published, a load takes no lock. This acquire pairs
  // with the release store below, so a thread that sees the pointer also sees the finished table.
  const Suites* table = filled_.load(std::memory_order_acquire);
  if (!table) {
    std::lock_guard<std::mutex> lock(fillMutex_);
    // A second look under the lock, because another thread may have filled the table while this
    // one waited. Relaxed is enough here, since the mutex already orders the two.
    table = filled_.load(std::memory_order_relaxed);
    if (!table) {
      OfxHost* host = host_.load(std::memory_order_acquire);
      // Nothing is published on this path, so a later Load can try again once a host is set.
      if (!host || !host->fetchSuite) return kOfxStatErrMissingHostFeature;
      table_.host = host;
      table_.property = fetch<OfxPropertySuiteV1>(host, kOfxPropertySuite, 1);
      table_.imageEffect = fetch<OfxImageEffectSuiteV1>(host, kOfxImageEffectSuite, 1);
      table_.parameter = fetch<OfxParameterSuiteV1>(host, kOfxParameterSuite, 1);
      table_.compute = fetch<QuenmarkComputeSuiteV1>(host, kQuenmarkComputeSuite, 1);
      table_.parametric = fetch<OfxParametricParameterSuiteV1>(host, kOfxParametricParameterSuite, 1);
      if (withMessageSuite_) table_.message = fetch<OfxMessageSuiteV2>(host, kOfxMessageSuite, 2);
      table_.multiThread = fetch<OfxMultiThreadSuiteV1>(host, kOfxMultiThreadSuite, 1);
      // This must stay after the last write to table_, because get reads the table without a lock.
      // It is published even if a required suite is missing; the check below then reports that.
      filled_.store(&table_, std::memory_order_release);
      table = &table_;
    }
  }
  // These three are required. The other suites may be null, so code using them has to test first,
  // as runKernel does for compute and hostRowParallel for multiThread.
  return table->property && table->imageEffect && table->parameter ? kOfxStatOK
                                                                   : kOfxStatErrMissingHostFeature;
}

const Suites& SuitesSlot::get() const noexcept {
  const Suites* table = filled_.load(std::memory_order_acquire);
  return table ? *table : kNoSuites;
}

// ---- actions

OfxStatus dispatch(SuitesSlot& slot, const PluginActions& actions, const char* action, const void* handle,
                   OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) noexcept {
  // The boundary between the host and the effects. Running out of memory gives its own status
  // without a message; other exceptions are reported to the user and become kOfxStatFailed. The
  // bad_alloc handler must stand before the std::exception one, which would catch it as well.
  if (!action) return kOfxStatErrValue;
  try {
    return route(slot, actions, action, handle, inArgs, outArgs);
  } catch (const std::bad_alloc&) {
    return kOfxStatErrMemory;
  } catch (const std::exception& e) {
    reportEscape(slot.host(), handle, action, e.what());
  } catch (...) {
    reportEscape(slot.host(), handle, action, "unknown error");
  }
  return kOfxStatFailed;
}

// Writes the properties that the effects share. describeMore runs last, so an effect can add to
// these values or replace them.
OfxStatus describeCommon(const Suites& s, OfxImageEffectHandle descriptor, const PluginActions& actions) {
  OfxPropertySetHandle props = nullptr;
  if (s.imageEffect->getPropertySet(descriptor, &props) != kOfxStatOK || !props) return kOfxStatErrBadHandle;
  const OfxPropertySuiteV1& p = *s.property;
  p.propSetString(props, kOfxPropLabel, 0, actions.label);
  p.propSetString(props, kOfxImageEffectPluginPropGrouping, 0, "Quenmark");
  p.propSetString(props, kOfxPropPluginDescription, 0, actions.description);
  p.propSetString(props, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextGeneral);
  p.propSetString(props, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthFloat);
  // Without tile support the host has to supply whole pictures, which renderWhole depends on when
  // it copies the full output area.
  p.propSetInt(props, kOfxImageEffectPropSupportsTiles, 0, 0);
  if (actions.computeSupported) p.propSetString(props, kQuenmarkComputeSupported, 0, "true");
  if (actions.fillsRenderWindow) p.propSetInt(props, kQuenmarkFillsRenderWindow, 0, 1);
  // A negative count leaves the property unset, while 0 is written as a real answer.
  if (actions.workingPictures >= 0) p.propSetInt(props, kQuenmarkWorkingPictures, 0, actions.workingPictures);
  p.propSetString(props, kSinceProperty, 0, actions.since);
  if (actions.describeMore) actions.describeMore(s, props);
  return kOfxStatOK;
}

// ---- describing

void defineClip(const Suites& s, OfxImageEffectHandle descriptor, const char* name, const char* label,
                bool optional) {
  OfxPropertySetHandle props = nullptr;
  // A clip the host refuses is passed over silently; describing goes on with the rest.
  if (s.imageEffect->clipDefine(descriptor, name, &props) != kOfxStatOK || !props) return;
  s.property->propSetString(props, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
  s.property->propSetString(props, kOfxPropLabel, 0, label);
  s.property->propSetInt(props, kOfxImageClipPropOptional, 0, optional ? 1 : 0);
}

OfxParamSetHandle paramSetOf(const Suites& s, OfxImageEffectHandle effect) {
  OfxParamSetHandle params = nullptr;
  if (s.imageEffect->getParamSet(effect, &params) != kOfxStatOK) return nullptr;
  return params;
}

// Returns the new parameter's properties so that callers can add to them, or null when the host
// refuses the definition. Callers must test for null before setting more.
OfxPropertySetHandle defineParam(const Suites& s, OfxParamSetHandle params, const char* type,
                                 const char* name, const char* label, const char* hint, const char* parent) {
  OfxPropertySetHandle props = nullptr;
  if (s.parameter->paramDefine(params, type, name, &props) != kOfxStatOK || !props) return nullptr;
  s.property->propSetString(props, kOfxPropLabel, 0, label);
  if (hint) s.property->propSetString(props, kOfxParamPropHint, 0, hint);
  if (parent) s.property->propSetString(props, kOfxParamPropParent, 0, parent);
  return props;
}

void defineDoubleParam(const Suites& s, OfxParamSetHandle params, const char* type, const char* name,
                       const char* label, const char* hint, double defaultValue, double displayMin,
                       double displayMax, const char* parent, const char* doubleType) {
  OfxPropertySetHandle props = nullptr;
  if (s.parameter->paramDefine(params, type, name, &props) != kOfxStatOK || !props) return;
  const OfxPropertySuiteV1& p = *s.property;
  p.propSetString(props, kOfxPropLabel, 0, label);
  if (hint) p.propSetString(props, kOfxParamPropHint, 0, hint);
  // Default and display range are written once per component: at indices 0 and 1 for a Double2D,
  // at index 0 for other types. Both components get the same numbers.
  const int dimensions = std::strcmp(type, kOfxParamTypeDouble2D) == 0 ? 2 : 1;
  for (int d = 0; d < dimensions; ++d) {
    p.propSetDouble(props, kOfxParamPropDefault, d, defaultValue);
    // These limit what the slider shows, not what may be stored. Hard limits are set by
    // setParamRange.
    p.propSetDouble(props, kOfxParamPropDisplayMin, d, displayMin);
    p.propSetDouble(props, kOfxParamPropDisplayMax, d, displayMax);
  }
  if (doubleType) p.propSetString(props, kOfxParamPropDoubleType, 0, doubleType);
  if (parent) p.propSetString(props, kOfxParamPropParent, 0, parent);
}

OfxPropertySetHandle defineBooleanParam(const Suites& s, OfxParamSetHandle params, const char* name,
                                        const char* label, const char* hint, bool defaultValue,
                                        const char* parent) {
  OfxPropertySetHandle props = defineParam(s, params, kOfxParamTypeBoolean, name, label, hint, parent);
  if (props) s.property->propSetInt(props, kOfxParamPropDefault, 0, defaultValue ? 1 : 0);
  return props;
}

OfxPropertySetHandle defineChoiceParam(const Suites& s, OfxParamSetHandle params, const char* name,
                                       const char* label, const char* hint,
                                       const std::vector<const char*>& options, int defaultValue,
                                       const char* parent) {
  OfxPropertySetHandle props = defineParam(s, params, kOfxParamTypeChoice, name, label, hint, parent);
  if (!props) return nullptr;
  // The stored value of a choice is the option's index, so changing the order of the options
  // changes what saved values mean.
  for (std::size_t i = 0; i < options.size(); ++i)
    s.property->propSetString(props, kOfxParamPropChoiceOption, int(i), options[i]);
  s.property->propSetInt(props, kOfxParamPropDefault, 0, defaultValue);
  return props;
}

void defineSinceParam(const Suites& s, OfxParamSetHandle params, const char* since) {
  OfxPropertySetHandle props = defineParam(s, params, kOfxParamTypeString, "qmSince", "Introduced in Zelvo");
  if (!props) return;
  // The parameter is hidden and can't animate but is saved with the project, so the text in since
  // stays with the effect.
  s.property->propSetInt(props, kOfxParamPropSecret, 0, 1);
  s.property->propSetInt(props, kOfxParamPropPersistant, 0, 1);
  s.property->propSetInt(props, kOfxParamPropAnimates, 0, 0);
  s.property->propSetString(props, kOfxParamPropDefault, 0, since);
}

// The parameter must already be defined; an unknown name is ignored without an error. The caller
// gives the number of components, 2 for a Double2D.
void setParamRange(const Suites& s, OfxParamSetHandle params, const char* name, double min, double max,
                   int dimensions) {
  OfxParamHandle param = nullptr;
  OfxPropertySetHandle props = nullptr;
  if (s.parameter->paramGetHandle(params, name, &param, &props) != kOfxStatOK || !props) return;
  for (int d = 0; d < dimensions; ++d) {
    s.property->propSetDouble(props, kOfxParamPropMin, d, min);
    s.property->propSetDouble(props, kOfxParamPropMax, d, max);
  }
}

void setParamString(const Suites& s, OfxParamSetHandle params, const char* name, const char* property,
                    const char* value) {
  OfxParamHandle param = nullptr;
  OfxPropertySetHandle props = nullptr;
  if (s.parameter->paramGetHandle(params, name, &param, &props) != kOfxStatOK || !props) return;
  s.property->propSetString(props, property, 0, value);
}

// ---- reading parameters

namespace {

// A parameter of the effect with the way its values are read: the host writes ints for the
// integer-stored types and doubles for the others, so reading one through the wrong pointer type
// would write past the variable.
struct FoundParam {
  OfxParamHandle handle = nullptr;
  bool storesInts = false;
  int dimensions = 1;
};

// Looks the parameter up and derives from the host's own type string how its values are stored.
// Types without numbers, such as strings, give false, so readValues never passes them pointers of
// the wrong kind.
bool findParam(const Suites& s, OfxImageEffectHandle effect, const char* name, FoundParam& found) {
  OfxParamSetHandle params = paramSetOf(s, effect);
  OfxPropertySetHandle props = nullptr;
  if (!params || s.parameter->paramGetHandle(params, name, &found.handle, &props) != kOfxStatOK ||
      !found.handle)
    return false;
  char* type = nullptr;
  if (!props || s.property->propGetString(props, kOfxParamPropType, 0, &type) != kOfxStatOK || !type)
    return false;
  const std::string t = type;
  if (t == kOfxParamTypeInteger || t == kOfxParamTypeBoolean || t == kOfxParamTypeChoice)
    found = {found.handle, true, 1};
  else if (t == kOfxParamTypeInteger2D || t == kOfxParamTypeInteger3D)
    found = {found.handle, true, t == kOfxParamTypeInteger2D ? 2 : 3};
  else if (t == kOfxParamTypeDouble)
    found = {found.handle, false, 1};
  else if (t == kOfxParamTypeDouble2D)
    found = {found.handle, false, 2};
  else if (t == kOfxParamTypeDouble3D || t == kOfxParamTypeRGB)
    found = {found.handle, false, 3};
  else if (t == kOfxParamTypeRGBA)
    found = {found.handle, false, 4};
  else
    return false;
  return true;
}

// Up to four values of a numeric parameter as doubles; false when it cannot be read.
bool readValues(const Suites& s, OfxImageEffectHandle effect, const char* name, double time,
                double (&out)[4]) {
  // Four pointers are passed whatever the type, and the host writes as many as the type has
  // components. The rest keep their earlier contents, which is why callers start with zeros.
  FoundParam p;
  if (!findParam(s, effect, name, p)) return false;
  if (p.storesInts) {
    // Integer types need real int variables for the host to write into; the values are widened to
    // double afterwards.
    int v[4] = {0, 0, 0, 0};
    if (s.parameter->paramGetValueAtTime(p.handle, time, &v[0], &v[1], &v[2], &v[3]) != kOfxStatOK)
      return false;
    for (int i = 0; i < 4; ++i) out[i] = v[i];
  } else if (s.parameter->paramGetValueAtTime(p.handle, time, &out[0], &out[1], &out[2], &out[3]) !=
             kOfxStatOK) {
    return false;
  }
  return true;
}

}  // namespace

// Tests for existence alone, whatever the type. It can therefore tell a missing parameter from one
// that readDouble reports as 0.
bool hasParam(const Suites& s, OfxImageEffectHandle effect, const char* name) {
  OfxParamSetHandle params = paramSetOf(s, effect);
  OfxParamHandle param = nullptr;
  return params && s.parameter->paramGetHandle(params, name, &param, nullptr) == kOfxStatOK && param;
}

double readDouble(const Suites& s, OfxImageEffectHandle effect, const char* name, double time) {
  double v[4] = {0.0, 0.0, 0.0, 0.0};
  return readValues(s, effect, name, time, v) ? v[0] : 0.0;
}

// The range test comes before the rounding because converting a value that int can't hold is
// undefined. 0.6 gives 1 and -1.5 gives -2, but 3e9 gives 0 and not the largest int.
int readInt(const Suites& s, OfxImageEffectHandle effect, const char* name, double time) {
  const double v = readDouble(s, effect, name, time);
  // A double parameter read as a switch or a count: its nearest whole number, NaN as 0.
  return v >= -2147483647.0 && v <= 2147483647.0 ? int(std::lround(v)) : 0;
}

// The result is usable as an index whenever count is positive: with count = 3, a stored 7 gives 2
// and -1 gives 0. A count of 0 also gives 0.
int readChoice(const Suites& s, OfxImageEffectHandle effect, const char* name, double time, int count) {
  return std::clamp(readInt(s, effect, name, time), 0, std::max(0, count - 1));
}

// On failure out is left untouched, so defaults the caller put there survive. It needs room for
// the requested components, of which at most four are written.
bool readDoubles(const Suites& s, OfxImageEffectHandle effect, const char* name, double time, double* out,
                 int dimensions) {
  double v[4] = {0.0, 0.0, 0.0, 0.0};
  if (!readValues(s, effect, name, time, v)) return false;
  std::copy(v, v + std::clamp(dimensions, 0, 4), out);
  return true;
}

// The type isn't checked here, so name must be that of a string parameter. The host owns the text;
// returning a std::string makes a copy the caller can keep.
std::string readString(const Suites& s, OfxImageEffectHandle effect, const char* name) {
  OfxParamSetHandle params = paramSetOf(s, effect);
  OfxParamHandle param = nullptr;
  char* text = nullptr;
  if (!params || s.parameter->paramGetHandle(params, name, &param, nullptr) != kOfxStatOK || !param ||
      s.parameter->paramGetValue(param, &text) != kOfxStatOK || !text)
    return {};
  return text;
}

// ---- rendering

namespace {

// The bands of one hostRowParallel call, shared by the host's threads and the calling thread.
struct HostBands {
  // The flags are set one by one because, before C++20, a new array of atomics isn't initialized.
  HostBands(const RowBody& b, int n, unsigned c)
      : body(b), rows(n), count(c), taken(new std::atomic<bool>[c]) {
    for (unsigned i = 0; i < c; ++i) taken[i].store(false, std::memory_order_relaxed);
  }
  // Held by reference, so the body has to outlive the bands. hostRowParallel ensures this by
  // finishing all bands before it returns.
  const RowBody& body;
  const int rows;
  const unsigned count;
  std::unique_ptr<std::atomic<bool>[]> taken;
  std::mutex errorMutex;
  std::exception_ptr error;
};

// Runs band `index` unless a thread has already taken it.
void runHostBand(unsigned index, unsigned, void* argument) {
  HostBands& bands = *static_cast<HostBands*>(argument);
  // exchange hands the old value to one caller at a time, so just one thread finds false and runs
  // the band. The call is harmless for a band that is already taken.
  if (index >= bands.count || bands.taken[index].exchange(true)) return;
  // Each band ends where the next begins, so no row is missed or done twice: 10 rows in 4 bands
  // give 0-2, 2-5, 5-7 and 7-10. The 64-bit product can't overflow for large pictures.
  const int begin = int(std::int64_t(bands.rows) * index / bands.count);
  const int end = int(std::int64_t(bands.rows) * (index + 1) / bands.count);
  // An exception must not unwind through the host's thread code. The first one is kept here and
  // thrown again on the calling thread.
  try {
    bands.body(begin, end);
  } catch (...) {
    std::lock_guard<std::mutex> lock(bands.errorMutex);
    if (!bands.error) bands.error = std::current_exception();
  }
}

}  // namespace

RowParallel hostRowParallel(const Suites& s) {
  const OfxMultiThreadSuiteV1* suite = s.multiThread;
  // Captures the suite pointer by value and not the Suites reference, so the returned function may
  // outlive s.
  return [suite](int n, const RowBody& body) {
    if (n <= 0) return;
    unsigned processors = 1;
    if (suite && suite->multiThread && suite->multiThreadNumCPUs &&
        suite->multiThreadNumCPUs(&processors) != kOfxStatOK)
      processors = 1;
    // At most 16 bands and no more than there are rows: 32 processors and 1080 rows give 16, 8
    // processors and 5 rows give 5.
    const unsigned count = std::min({std::max(processors, 1u), 16u, unsigned(n)});
    if (count <= 1 || !suite || !suite->multiThread) {
      body(0, n);
      return;
    }
    // The bands live on this stack frame. That works because the suite's multiThread returns after
    // its threads have finished.
    HostBands bands(body, n, count);
    // Whatever the host answers, every band it did not run runs here.
    suite->multiThread(runHostBand, count, &bands);
    // Bands the host has run are skipped by their taken flag. If the host refused the call, this
    // loop does the whole job on the calling thread.
    for (unsigned i = 0; i < count; ++i) runHostBand(i, count, &bands);
    // Thrown after the loop, when no band is still using the caller's data.
    if (bands.error) std::rethrow_exception(bands.error);
  };
}

// Rectangles that don't meet give an empty one, not one with a negative size: x 0-10 clipped to
// 20-30 starts as 20-10 and becomes 20-20.
PixelRect PixelRect::clippedTo(const PixelRect& o) const {
  PixelRect r{std::max(x1, o.x1), std::max(y1, o.y1), std::min(x2, o.x2), std::min(y2, o.y2)};
  if (r.x2 < r.x1) r.x2 = r.x1;
  if (r.y2 < r.y1) r.y2 = r.y1;
  return r;
}

RenderArgs readRenderArgs(const Suites& s, OfxPropertySetHandle inArgs) {
  RenderArgs args;
  const OfxPropertySuiteV1& p = *s.property;
  if (p.propGetDouble(inArgs, kOfxPropTime, 0, &args.time) != kOfxStatOK) args.time = 0.0;
  int window[4] = {0, 0, 0, 0};
  if (p.propGetIntN(inArgs, kOfxImageEffectPropRenderWindow, 4, window) == kOfxStatOK)
    args.window = {window[0], window[1], window[2], window[3]};
  int enabled = 0;
  // Compute needs both the suite and the host's flag for this render. With either missing, the
  // effect takes its CPU path.
  args.compute =
      s.compute && p.propGetInt(inArgs, kQuenmarkComputeEnabled, 0, &enabled) == kOfxStatOK && enabled != 0;
  return args;
}

// An early return leaves the object without a picture, which callers find out through present().
ClipImage::ClipImage(const Suites& s, OfxImageEffectHandle effect, const char* clip, double time) {
  OfxImageClipHandle clipHandle = nullptr;
  if (s.imageEffect->clipGetHandle(effect, clip, &clipHandle, nullptr) != kOfxStatOK || !clipHandle) return;
  OfxPropertySetHandle image = nullptr;
  if (s.imageEffect->clipGetImage(clipHandle, time, nullptr, &image) != kOfxStatOK || !image) return;
  // Suite and handle are stored before the properties are read, so the image can still be given
  // back to the host when its data or bounds turn out unreadable.
  suite_ = s.imageEffect;
  handle_ = image;
  const OfxPropertySuiteV1& p = *s.property;
  void* data = nullptr;
  int b[4] = {0, 0, 0, 0};
  if (p.propGetPointer(image, kOfxImagePropData, 0, &data) != kOfxStatOK) data = nullptr;
  if (p.propGetIntN(image, kOfxImagePropBounds, 4, b) != kOfxStatOK) data = nullptr;
  // The fallback assumes tightly packed rows: four float channels take 16 bytes a pixel, so a
  // width of 1920 gives 30720.
  if (p.propGetInt(image, kOfxImagePropRowBytes, 0, &rowBytes_) != kOfxStatOK) rowBytes_ = (b[2] - b[0]) * 16;
  if (p.propGetDouble(image, kOfxImagePropPixelAspectRatio, 0, &pixelAspect_) != kOfxStatOK)
    pixelAspect_ = 1.0;
  // Reversed bounds are turned into an empty rectangle, so width and height never come out
  // negative.
  bounds_ = {b[0], b[1], std::max(b[0], b[2]), std::max(b[1], b[3])};
  data_ = data;
}

// Reuses the assignment, which first releases what this object holds. The handle must therefore
// start out null through its default member value.
ClipImage::ClipImage(ClipImage&& o) noexcept { *this = std::move(o); }

ClipImage& ClipImage::operator=(ClipImage&& o) noexcept {
  if (this != &o) {
    // The image held so far goes back to the host before its handle is overwritten. Clearing the
    // other object's handle afterwards keeps the same image from being released twice.
    release();
    suite_ = o.suite_;
    handle_ = o.handle_;
    data_ = o.data_;
    bounds_ = o.bounds_;
    rowBytes_ = o.rowBytes_;
    pixelAspect_ = o.pixelAspect_;
    o.handle_ = nullptr;
    o.data_ = nullptr;
  }
  return *this;
}

// Clearing the handle makes a second call do nothing, so the image may be released early, as
// renderWhole does.
void ClipImage::release() {
  if (handle_ && suite_) suite_->clipReleaseImage(handle_);
  handle_ = nullptr;
  data_ = nullptr;
}

// Narrows x1 and x2 in place to the part of row y the image has: -10 to 50 on an image spanning
// 0-100 becomes 0 to 50. After a false result they may have been changed, so they must not be used
// as they are.
bool spanInside(const ClipImage& image, int y, int& x1, int& x2) {
  if (!image.present() || y < image.bounds().y1 || y >= image.bounds().y2) return false;
  x1 = std::max(x1, image.bounds().x1);
  x2 = std::min(x2, image.bounds().x2);
  return x1 < x2;
}

namespace {

// copyToBuffer with its rows spread through `parallel`. The buffer comes uncleared: every row is
// written, with the image's span or transparent black.
ImageBuffer copyToBuffer(const RowParallel& parallel, const ClipImage& image, int ox, int oy, int w, int h) {
  ImageBuffer buffer;
  // Negative sizes become 0. The memory isn't cleared, so the loop below has to write each row
  // completely.
  resetUncleared(buffer, std::max(0, w), std::max(0, h));
  forEachRowRange(parallel, buffer.height, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      float* row = buffer.row(y);
      int x1 = ox, x2 = ox + buffer.width;
      // With no overlap both ends move to the right edge: the first fill then clears the whole
      // row, and the copy and the last fill have nothing to do.
      if (!spanInside(image, oy + y, x1, x2)) x1 = x2 = ox + buffer.width;
      std::fill(row, row + std::ptrdiff_t(x1 - ox) * 4, 0.0f);
      // Sizes are in bytes here and in floats in the fills. For a row 100 wide over an image
      // spanning 10-60, 10 pixels are cleared, 50 pixels or 800 bytes copied and 40 cleared.
      if (x1 < x2) std::memcpy(buffer.at(x1 - ox, y), image.pixel(x1, oy + y), std::size_t(x2 - x1) * 16);
      std::fill(row + std::ptrdiff_t(x2 - ox) * 4, row + std::ptrdiff_t(buffer.width) * 4, 0.0f);
    }
  });
  return buffer;
}

void copyFromBuffer(const RowParallel& parallel, const ImageBuffer& buffer, const ClipImage& output) {
  const PixelRect& b = output.bounds();
  const int w = std::min(buffer.width, b.width());
  const int h = std::min(buffer.height, b.height());
  // A buffer holding fewer floats than its size claims is not copied at all, since reading its
  // rows would run past the end.
  if (w <= 0 || buffer.pixels.size() < buffer.pixelCount() * 4) return;
  forEachRowRange(parallel, std::max(0, h), [&](int begin, int end) {
    for (int y = begin; y < end; ++y)
      std::memcpy(output.pixel(b.x1, b.y1 + y), buffer.row(y), std::size_t(w) * 16);
  });
}

}  // namespace

ImageBuffer copyToBuffer(const ClipImage& image, int ox, int oy, int w, int h) {
  // An empty RowParallel means that no host threads are asked for.
  return copyToBuffer(RowParallel{}, image, ox, oy, w, h);
}

void copyFromBuffer(const ImageBuffer& buffer, const ClipImage& output) {
  copyFromBuffer(RowParallel{}, buffer, output);
}

// Returns false when there is no compute suite or the kernel fails, with no fallback to the CPU.
// The suite takes the table before the block, unlike this function, so keep the two argument
// orders apart.
bool runKernel(const Suites& s, int kernel, int gx, int gy, void* dst, const void* a, const void* b,
               const void* c, const void* block, int blockBytes, const float* table, int tableCount) {
  return s.compute &&
         s.compute->run(kernel, gx, gy, dst, a, b, c, table, tableCount, block, blockBytes) == kOfxStatOK;
}

bool clearOnDevice(const Suites& s, void* picture, int w, int h) {
  return runKernel(s, qmClearId, w, h, picture, nullptr, nullptr, nullptr, kernelBlock<QmImageParams>(w, h));
}

bool copyOnDevice(const Suites& s, const void* source, void* output, int w, int h) {
  return runKernel(s, qmCopyId, w, h, output, source, nullptr, nullptr, kernelBlock<QmImageParams>(w, h));
}

// Null means that there is no compute suite or that the host couldn't supply the picture; callers
// must check before using it in a kernel.
void* temporaryPicture(const Suites& s, int w, int h) {
  void* picture = nullptr;
  if (!s.compute || s.compute->temporary(w, h, &picture) != kOfxStatOK) return nullptr;
  return picture;
}

// Both limits are exclusive, and zero, negative and NaN ratios fail the test too. All of them
// become square pixels, so callers can divide by the result.
double usableAspect(double aspect) { return aspect > 0.1 && aspect < 10.0 ? aspect : 1.0; }

// Runs an operation that needs the whole picture at once, either compute on the device or cpu on
// buffers. Both get the same time and the same checked pixel aspect.
OfxStatus renderWhole(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
                      const WholeCpuOperation& cpu, const WholeComputeOperation& compute) {
  const RenderArgs args = readRenderArgs(s, inArgs);
  ClipImage output(s, effect, kOfxImageEffectOutputClipName, args.time);
  if (!output.present()) return kOfxStatFailed;
  const int w = output.bounds().width(), h = output.bounds().height();
  ClipImage source(s, effect, kOfxImageEffectSimpleSourceClipName, args.time);
  const double aspect = source.present() ? usableAspect(source.pixelAspect()) : 1.0;
  if (args.compute) {
    // Without a source the output is cleared here, because compute would otherwise be handed a
    // null picture.
    if (!source.present()) return clearOnDevice(s, output.data(), w, h) ? kOfxStatOK : kOfxStatFailed;
    if (!source.covers(w, h)) return kOfxStatFailed;
    return compute(source.data(), output.data(), w, h, args.time, aspect) ? kOfxStatOK : kOfxStatFailed;
  }
  const RowParallel parallel = hostRowParallel(s);
  // The copy is aligned to the output's corner and has its size, whatever the source's own bounds
  // are. A missing source gives a transparent picture, so cpu still runs.
  const ImageBuffer in = copyToBuffer(parallel, source, output.bounds().x1, output.bounds().y1, w, h);
  // The pixels are now in the buffer, so the host gets its image back before the long work begins.
  // The source must not be read after this.
  source.release();
  ImageBuffer result;
  cpu(in, result, args.time, aspect);
  // The host may hand out the output uncleared: what a smaller result leaves is made transparent.
  if (result.width < w || result.height < h || result.pixels.size() < result.pixelCount() * 4)
    forEachRow(parallel, output, output.bounds(), [](int, int x1, int x2, float* row) {
      // Clearing has to come before the copy below, which would otherwise be wiped out. It also
      // covers a result that copyFromBuffer refuses for having too few pixels, leaving the output
      // transparent.
      std::fill(row, row + std::ptrdiff_t(x2 - x1) * 4, 0.0f);
    });
  copyFromBuffer(parallel, result, output);
  return kOfxStatOK;
}

}  // namespace nuvrel::builtins
