// A node's roto mask: a hidden instance of the built-in Roto plug-in, owned by the node's runtime,
// that renders the shape's matte over the node's own input. The node's picture then shows inside
// the matte and its input outside.

#include "assets/kernels/qm_kernels.h"
#include "engine/builtins/GeometryNodes.h"
#include "engine/gpu/Residency.h"
#include "engine/image/Roto.h"
#include "engine/ofxhost/HostedPlugin.h"
#include "engine/ofxhost/ParamSet.h"
#include "engine/render/GraphRenderer.h"

namespace nuvrel {

namespace {

constexpr const char* kMaskOn = "qmMask:on";
constexpr const char* kRoto = "com.quenmark.Roto";

// Roto parameters that mean nothing for a mask; the editor does not show them.
constexpr const char* kHiddenForMasks[] = {"output", "trackSmooth", "trackSmoothAmount"};

bool sameSize(const ImageBuffer& a, const ImageBuffer& b) {
  return a.width == b.width && a.height == b.height;
}

// source + (picture - source) x matte on the picture's compute device; null when any step fails,
// so that the caller mixes on the host instead.
ImagePtr mixOnDevice(ImageBuffer& source, ImageBuffer& picture, ImageBuffer& matte) {
  if (!picture.device || !sameSize(picture, matte) || !sameSize(picture, source)) return nullptr;
  gpu::Device& device = picture.device->device;
  const gpu::DeviceImage* b = gpu::deviceCopy(picture, device);
  if (!b) return nullptr;
  const std::uint64_t mark = device.failureCount();
  if (!gpu::ensureDevice(source, device) || !gpu::ensureDevice(matte, device)) return nullptr;
  const gpu::DeviceImage* a = gpu::deviceCopy(source, device);
  const gpu::DeviceImage* c = gpu::deviceCopy(matte, device);
  gpu::DeviceImagePtr out = device.allocate(picture.width, picture.height, false);
  if (!a || !c || !out) return nullptr;
  QmImageParams block{};
  block.w = picture.width;
  block.h = picture.height;
  if (!device.run(qmMaskMixId, picture.width, picture.height, out.get(), a, b, c, nullptr, 0, &block,
                  sizeof(block)) ||
      device.failureCount() != mark)
    return nullptr;
  return gpu::wrap(std::move(out));
}

}  // namespace

void GraphRenderer::syncMask(const Node& node, Runtime& rt) {
  if (!rt.instance || !Graph::canMask(node) || !node.params.count(kMaskOn)) {
    rt.maskInstance.reset();
    return;
  }
  const ParamMap values = Graph::maskParams(node);
  if (rt.maskInstance) {
    if (resetMissingParams) rt.maskInstance->resetParamsNotIn(values);
    // Values a new mask would be refused cost this one its place too, not a key of its shape.
    if (!rt.maskInstance->applyParams(values)) {
      rt.maskInstance.reset();
      return;
    }
  } else {
    const PluginResolution found = catalog_.resolve(kRoto, 1, 0);
    HostedPlugin* plugin = found.match ? catalog_.load(*found.match) : nullptr;
    if (plugin)
      rt.maskInstance =
          EffectInstance::create(*plugin, kOfxImageEffectContextGeneral, nullptr, &project_, &values);
    if (!rt.maskInstance) return;
    EffectInstance& mask = *rt.maskInstance;
    mask.setProject(project_);
    mask.computeAllowed = computeAllowed_;
    mask.renderControl = renderControl_;
    for (const char* name : kHiddenForMasks)
      if (Param* p = mask.handle->paramSet.find(name)) p->props.setInts(kOfxParamPropSecret, {1});
  }
  rt.maskInstance->applyParams({{"output", ParamValue{kOfxParamTypeChoice, {1.0}, "Matte", {}}}});
}

ImagePtr GraphRenderer::applyMask(Runtime& rt, double time, const EffectInstance::InputFetch& source,
                                  ImagePtr picture, std::string* error) {
  EffectInstance& mask = *rt.maskInstance;
  const Param* shape = mask.handle->paramSet.find("qmRotoShape");
  // The shape is read as the Roto plug-in reads it, so a text it ignores masks nothing here.
  if (!shape || !builtins::usableShape(builtins::decodeStoredShape(shape->text()))) return picture;

  std::string maskError;
  ImagePtr result;
  if (ImagePtr matte = mask.render(time, {{"Source", source}}, &maskError)) {
    ImagePtr under = source(time);
    if (!under) under = std::make_shared<ImageBuffer>(matte->width, matte->height);
    result = mixOnDevice(*under, *picture, *matte);
    if (!result && gpu::ensureHost(*under) && gpu::ensureHost(*picture) && gpu::ensureHost(*matte)) {
      result = std::make_shared<ImageBuffer>();
      mixByMatte(*under, *picture, *matte, *result);
    }
  }
  if (!result && error)
    *error =
        "its roto shape: " + (maskError.empty() ? std::string("the matte could not be made") : maskError);
  return result;
}

}  // namespace nuvrel
