#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/image/Perspective.h"
#include "engine/model/Graph.h"
#include "engine/model/ImageBuffer.h"
#include "engine/ofxhost/ClipPreferences.h"
#include "engine/ofxhost/ComputePass.h"
#include "engine/ofxhost/EffectHandle.h"
#include "engine/ofxhost/GpuBackend.h"
#include "engine/ofxhost/GpuSession.h"
#include "engine/ofxhost/RenderControl.h"

namespace nuvrel {

class HostedPlugin;
class PropertySet;

// The project an instance renders for. Equal only when every field compares equal, so a NaN
// anywhere always counts as a change.
struct ProjectSettings {
  std::int32_t width = 1920;
  std::int32_t height = 1080;
  double pixelAspect = 1.0;
  double frameRate = 24.0;
  double duration = 1.0;

  bool operator==(const ProjectSettings& o) const {
    return width == o.width && height == o.height && pixelAspect == o.pixelAspect &&
           frameRate == o.frameRate && duration == o.duration;
  }
  bool operator!=(const ProjectSettings& o) const { return !(*this == o); }
};

// The live OpenFX instance of one plug-in for one graph node. Used by one thread at a time (the
// one that owns its graph renderer); plug-in worker threads reach it only through the suites.
class EffectInstance {
 public:
  // Describes the plug-in in `context` if needed, builds the instance handle and sends
  // OfxActionCreateInstance. Null with `error` filled when the plug-in has no such context or
  // refuses to be created.
  static std::unique_ptr<EffectInstance> create(HostedPlugin& plugin, const std::string& context,
                                                std::string* error = nullptr,
                                                const ProjectSettings* project = nullptr,
                                                const ParamMap* values = nullptr);

  EffectInstance(HostedPlugin& plugin, std::string context);
  ~EffectInstance();
  EffectInstance(const EffectInstance&) = delete;
  EffectInstance& operator=(const EffectInstance&) = delete;

  // The one doorway for every action sent to the plug-in; the plug-in's status comes back as is.
  int action(const char* name, PropertySet* inArgs = nullptr, PropertySet* outArgs = nullptr);
  void setProject(const ProjectSettings& settings);
  void updateProjectProperties();
  // Moves every default given in normalised coordinates onto the project's pixels; values still at
  // their old default follow it. `previous` is the project the current values were made for.
  void scaleNormalisedDefaults(const ProjectSettings* previous);
  // The factor per dimension that turns a normalised value of `param` into canonical coordinates;
  // empty for a parameter that is not spatial.
  static std::vector<double> normalisedScale(const Param& param, const ProjectSettings& project);
  void syncPrivateData();
  // The names of every clip but "Output", in the order the plug-in defined them.
  std::vector<std::string> inputClipNames() const;
  // The label the plug-in gives clip `clip`, which the editor shows on its pin ("Background" for
  // Merge's "Source"); the name itself when it gives none or has no such clip.
  std::string clipLabel(const std::string& clip) const;

  // A render's picture source for one input clip, called with the frame time.
  using InputFetch = std::function<ImagePtr(double time)>;
  // The input clip's picture at `time` from the running render; null outside a render or for a
  // clip the render has no source for.
  ImagePtr fetchInput(const std::string& clip, double time) const;
  // "serial@time", the identity a plug-in may cache a fetched picture under.
  static std::string imageIdentifier(const ImageBuffer& picture, double time);
  // The instance whose compute pass runs on this thread, or null.
  static EffectInstance* computeCurrent();

  // ---- parameter values as a graph node stores them
  // Sets every parameter that has a stored value of its own type; sends nothing. A value holding a
  // number or a key its parameter cannot take (not finite, or a curve key without curves) is
  // refused whole, its parameter left as it was: then false, with the first such in `error`.
  bool applyParams(const ParamMap& values, std::string* error = nullptr);
  // One entry per persistent parameter that holds a value.
  ParamMap captureParams() const;
  // A print of what captureParams and applyParams read and write: every parameter's values, text,
  // keys, eases, curves and choice options. It differs whenever any of them was written since
  // (from the suites, the host or the editor alike), so equal prints between two moments mean
  // capturing or applying again would find what it found then; prints of two instances never
  // agree unless neither has a parameter. The latest change mark of the parameters (Param::
  // changeMark): a load or two a parameter, nothing hashed, nothing looked up.
  std::uint64_t valuesPrint() const;
  // Back to their defaults: the value-holding parameters the map does not cover.
  void resetParamsNotIn(const ParamMap& values);
  // An editor's edit at `time`; a keyed parameter gets a key there. False, with nothing changed,
  // for an unknown name, a time that is not finite, or a value or keys applyParams refuses.
  bool editParam(const std::string& name, const ParamValue& edited, double time);
  // Tells the plug-in, between Begin and End of instance-changed, which parameters changed.
  void paramsChanged(const std::vector<std::string>& names, double time);
  // The same for clips whose connection changed.
  void clipsChanged(const std::vector<std::string>& names, double time);
  // Begin, one instance-changed action of `type` ("OfxTypeParameter", "OfxTypeClip") per name the
  // instance knows, then End; nothing before the instance is created.
  void instanceChanged(const char* type, const std::vector<std::string>& names, double time);

  // ---- the questions asked around a render (their answers are kept; only Alpha is granted)
  // Asks once every mandatory input clip is connected, never before.
  void askClipPreferences();
  bool mandatoryClipsConnected() const;
  // The input clips the plug-in cannot do without (not declared optional), in its order.
  std::vector<std::string> mandatoryInputClips() const;
  // The input clips the plug-in cannot do without that have nothing connected, in its order.
  std::vector<std::string> unconnectedMandatoryClips() const;
  // What a clip's pictures hold: "OfxImageComponentAlpha" for an input clip whose preferences ask
  // for Alpha, "OfxImageComponentRGBA" for every other.
  std::string grantedComponents(const std::string& clip) const;
  // Marks the clips the render has sources for as connected; true when any flag changed, and
  // the changed clips' names appended to `changedClips` when given.
  bool setConnectedClips(const std::map<std::string, InputFetch>& renderInputs,
                         std::vector<std::string>* changedClips = nullptr);
  // Marks each input clip of the running render opaque when its picture at `time` has alpha 1
  // everywhere, else premultiplied; true when any clip's state changed.
  bool setInputPremultiplication(double time, std::vector<std::string>* changedClips = nullptr);
  // What the output holds, as the plug-in's preferences say: premultiplied unless it answered
  // opaque or unpremultiplied.
  std::string outputPremultiplication() const;
  // A render's connections and its inputs' premultiplication: when either changed, the clip
  // preferences are asked again and the plug-in told which clips changed.
  void followConnections(const std::map<std::string, InputFetch>& renderInputs, double time);
  void askRegions(double time);
  FramesNeeded framesNeeded(double time);

  // ---- rendering (EffectRender.cpp)
  // One frame at `time` of the project's size: identity, the render-unsafe lock, a compute pass
  // where the plug-in and the instance allow one, else a CPU pass, with the black-picture retry on
  // a GPU back end. Null with `error` set when it fails or is cancelled.
  ImagePtr render(double time, const std::map<std::string, InputFetch>& renderInputs,
                  std::string* error = nullptr);
  ImagePtr renderPass(double time, bool compute, std::string* error, GpuBackend preferred);
  ImagePtr retryBlackOnGpu(double time, ImagePtr picture);
  // No values, or every value 0 or NaN; with a counter every NaN is counted.
  static bool emptyPicture(const ImageBuffer& picture, std::size_t* nanCount = nullptr);
  // Every pixel's |R|, |G| and |B| at most `threshold`; alpha is not looked at.
  static bool blackPicture(const ImageBuffer& picture, float threshold);
  bool anyInputShows(double time) const;
  // Where the plug-in moves the corners of its input at `time`; false when it does not say.
  bool pictureQuad(double time, const PictureQuad& in, PictureQuad& out);
  // "true", "false" or "needed".
  std::string gpuSupport(GpuBackend b) const;
  // The GPU back end whose queue a plug-in described by `props` gets in its CPU pass: the first of
  // Metal, CUDA and OpenCL that is available here and that it needs, or may use and one of `wanted`
  // asks for; a plug-in that will not render on the CPU wants every one it may use. The CPU when
  // none is.
  static GpuBackend cpuPassBackend(const PropertySet& props, std::initializer_list<GpuBackend> wanted);
  // The picture's buffer in the pass's GPU session, uploaded at most once a pass; null without one.
  void* gpuImage(const ImagePtr& picture);
  // The same for the picture's alpha alone, one float a pixel, for a clip handed Alpha.
  void* gpuAlphaImage(const ImagePtr& picture);
  // The picture's copy on the compute pass's device, or null.
  void* computeHandle(ImageBuffer& picture);
  void fillRenderArgs(PropertySet& args, double time) const;

  std::optional<PictureQuad> inputQuad;
  GpuBackend passBackend = GpuBackend::Cpu;
  std::unique_ptr<GpuRenderSession> gpuSession;
  void* outputGpuHandle = nullptr;
  // Keyed by the picture itself, which the map keeps alive for the pass: a released picture's
  // address could otherwise come back as another picture and find the first one's buffer.
  std::map<ImagePtr, void*> uploads;
  std::map<ImagePtr, void*> alphaUploads;
  std::mutex uploadsMutex;
  bool outputChecked = false;
  std::int32_t gpuRetries = 0;
  GpuBackend autoBackend = GpuBackend::Cpu;
  std::int32_t blackStreak = 0;
  bool blackWhileInputShows = false;
  bool lastRenderOnGpu = false;
  std::int32_t computeFailures = 0;
  // The device, handles and scratch images of the compute pass in progress.
  ComputePass computePass;

  HostedPlugin& plugin;
  std::string context;
  std::unique_ptr<EffectHandle> handle;
  ProjectSettings project;
  bool created = false;
  ClipPreferences clipPreferences;
  Rect regionOfDefinition{0, 0, 0, 0};
  std::map<std::string, Rect> regionsOfInterest;
  bool rodNoted = false;
  bool roiNoted = false;
  // The frame of the latest time-bearing call, used as the frame of timed actions.
  double currentTime = 0.0;
  RenderControl* renderControl = nullptr;
  GpuBackend backend = GpuBackend::Cpu;
  bool computeAllowed = true;
  // Set only while a render runs: the sources of the inputs and the picture being rendered.
  std::map<std::string, InputFetch> inputs;
  ImagePtr output;
};

// The effect instance behind an OpenFX effect handle; null for descriptors and foreign handles.
EffectInstance* instanceOf(const void* effectHandle);

// The picture's alpha, one float a pixel in its own order: what a clip handed Alpha holds.
std::vector<float> alphaPlane(const ImageBuffer& picture);

// Brings a plug-in's output, in the premultiplication `state` its preferences name, to the
// premultiplied picture the engine works on.
void premultiplyOutput(ImageBuffer& picture, const std::string& state);

// An input clip as every message names it: the label the editor shows, and the name the graph
// stores where that differs: "\"Background\" (clip \"Source\")", or "\"Source\"". Without an
// instance the name alone.
std::string describeInput(const EffectInstance* instance, const std::string& clip);

// What a node says when clips it cannot do without have nothing connected: "nothing is connected
// to its input "Red" (clip "Source"), which it needs to render".
std::string unconnectedClipsText(const EffectInstance& instance, const std::vector<std::string>& clips);

}  // namespace nuvrel
