// The image-effect suite: how a plug-in reaches its properties, parameters and clips, fetches the
// pictures of a render and allocates image memory.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "engine/crashtrail/CrashTrail.h"
#include "engine/gpu/Residency.h"
#include "engine/ofxhost/Clip.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/HostedPlugin.h"
#include "engine/ofxhost/SuiteStatus.h"
#include "engine/ofxhost/Suites.h"

// The object behind an OfxImageMemoryHandle; the API declares the name, the host gives it a body.
struct OfxImageMemoryStruct {
  static constexpr std::uint32_t kTag = 0x494D454D;  // "IMEM"

  std::uint32_t tag = kTag;
  void* block = nullptr;
  std::size_t bytes = 0;

  ~OfxImageMemoryStruct() { tag = 0; }
  static OfxImageMemoryStruct* fromHandle(OfxImageMemoryHandle handle) {
    return handle && handle->tag == kTag ? handle : nullptr;
  }
};

namespace nuvrel::suites {

namespace {

constexpr std::align_val_t kBlockAlignment{16};

// A fetched picture as the plug-in holds it: its property set is the handle, and the picture stays
// alive until the plug-in releases it.
struct ImageRecord {
  PropertySet props;
  ImagePtr picture;
  // The picture's alpha, one float a pixel, for a clip handed Alpha on the CPU.
  std::vector<float> alpha;

  ImageRecord() { props.owner = this; }
  ~ImageRecord() { props.clear(); }

  static ImageRecord* fromHandle(OfxPropertySetHandle handle) {
    PropertySet* set = PropertySet::fromHandle(handle);
    if (!set || !set->owner) return nullptr;
    // Only a record's own set points back at the record that holds it.
    auto* record = static_cast<ImageRecord*>(set->owner);
    return &record->props == set ? record : nullptr;
  }
};

OfxStatus getPropertySet(OfxImageEffectHandle effectHandle, OfxPropertySetHandle* out) {
  crashtrail::note("getPropertySet");
  EffectHandle* effect = EffectHandle::fromHandle(effectHandle);
  if (!effect || !out) return kOfxStatErrBadHandle;
  *out = effect->props.handle();
  return kOfxStatOK;
}

OfxStatus getParamSet(OfxImageEffectHandle effectHandle, OfxParamSetHandle* out) {
  crashtrail::note("getParamSet");
  EffectHandle* effect = EffectHandle::fromHandle(effectHandle);
  if (!effect || !out) return kOfxStatErrBadHandle;
  *out = effect->paramSet.handle();
  return kOfxStatOK;
}

void defaultClipProperties(Clip& clip) {
  PropertySet& p = clip.props;
  p.setString(kOfxPropType, kOfxTypeClip);
  for (const char* label : {kOfxPropName, kOfxPropLabel, kOfxPropShortLabel, kOfxPropLongLabel})
    p.setString(label, clip.name);
  // Empty, as OpenFX hosts start it: plug-ins append what they support, and a clip that declares
  // nothing counts as RGBA.
  p.setStrings(kOfxImageEffectPropSupportedComponents, {});
  p.setInts(kOfxImageEffectPropTemporalClipAccess, {0});
  p.setInts(kOfxImageClipPropOptional, {0});
  p.setString(kOfxImageClipPropFieldExtraction, kOfxImageFieldDoubled);
  p.setInts(kOfxImageClipPropIsMask, {0});
  p.setInts(kOfxImageEffectPropSupportsTiles, {1});
}

OfxStatus clipDefine(OfxImageEffectHandle effectHandle, const char* name, OfxPropertySetHandle* out) {
  crashtrail::note("clipDefine");
  EffectHandle* effect = EffectHandle::fromHandle(effectHandle);
  if (!effect || !name || !effect->isDescriptor) return kOfxStatErrBadHandle;
  return guardedStatus([&] {
    Clip* clip = effect->findClip(name);
    if (!clip) {
      auto made = std::make_unique<Clip>();
      made->name = name;
      made->owner = effect;
      defaultClipProperties(*made);
      effect->clips.push_back(std::move(made));
      clip = effect->clips.back().get();
    }
    if (out) *out = clip->props.handle();
    return kOfxStatOK;
  });
}

OfxStatus clipGetHandle(OfxImageEffectHandle effectHandle, const char* name, OfxImageClipHandle* out,
                        OfxPropertySetHandle* props) {
  crashtrail::note("clipGetHandle");
  EffectHandle* effect = EffectHandle::fromHandle(effectHandle);
  if (!effect || !name || !out) return kOfxStatErrBadHandle;
  return guardedStatus([&] {
    Clip* clip = effect->findClip(name);
    if (!clip) return kOfxStatErrUnknown;
    *out = clip->handle();
    if (props) *props = clip->props.handle();
    return kOfxStatOK;
  });
}

OfxStatus clipGetPropertySet(OfxImageClipHandle clipHandle, OfxPropertySetHandle* out) {
  crashtrail::note("clipGetPropertySet");
  Clip* clip = Clip::fromHandle(clipHandle);
  if (!clip || !out) return kOfxStatErrBadHandle;
  *out = clip->props.handle();
  return kOfxStatOK;
}

// Only the clips a plug-in can expect pictures from are worth a line in its diagnostics.
void reportFailedFetch(const Clip& clip, const char* reason) {
  if (clip.name != kOfxImageEffectOutputClipName && clip.props.getInt(kOfxImageClipPropConnected, 0, 0) == 0)
    return;
  reportHostGap("clipGetImage: no picture for clip " + clip.name + " (" + reason + ")");
}

// A compute pass hands RGBA device images only (the built-ins ask for no Alpha clip): a clip handed
// Alpha there gets its input's alpha in all four channels, so that a plug-in reading the first
// value of each pixel and one reading the alpha both find the mask.
ImagePtr alphaInEveryChannel(ImageBuffer& picture) {
  if (!gpu::ensureHost(picture)) return nullptr;
  auto matte = std::make_shared<ImageBuffer>(picture.width, picture.height);
  for (std::size_t i = 0; i + 3 < matte->pixels.size() && i + 3 < picture.pixels.size(); i += 4)
    std::fill_n(matte->pixels.begin() + std::ptrdiff_t(i), 4, picture.pixels[i + 3]);
  return matte;
}

void describeImage(PropertySet& p, const ImageBuffer& picture, const EffectInstance& instance, double time,
                   void* data, bool alpha, const std::string& premultiplication) {
  p.setString(kOfxPropType, kOfxTypeImage);
  p.setString(kOfxImageEffectPropPixelDepth, kOfxBitDepthFloat);
  p.setString(kOfxImageEffectPropComponents, alpha ? kOfxImageComponentAlpha : kOfxImageComponentRGBA);
  p.setString(kOfxImageEffectPropPreMultiplication, premultiplication);
  p.setDoubles(kOfxImageEffectPropRenderScale, {1.0, 1.0});
  p.setDoubles(kOfxImagePropPixelAspectRatio, {instance.project.pixelAspect});
  p.setPointers(kOfxImagePropData, {data});
  p.setInts(kOfxImagePropBounds, {0, 0, picture.width, picture.height});
  p.setInts(kOfxImagePropRegionOfDefinition, {0, 0, picture.width, picture.height});
  p.setInts(kOfxImagePropRowBytes, {picture.width * (alpha ? 4 : 16)});
  p.setString(kOfxImagePropField, kOfxImageFieldNone);
  p.setString(kOfxImagePropUniqueIdentifier, EffectInstance::imageIdentifier(picture, time));
}

OfxStatus clipGetImage(OfxImageClipHandle clipHandle, OfxTime time, const OfxRectD*,
                       OfxPropertySetHandle* out) {
  crashtrail::note("clipGetImage");
  Clip* clip = Clip::fromHandle(clipHandle);
  if (!clip || !out || !clip->owner || !clip->owner->instance) return kOfxStatErrBadHandle;
  EffectInstance& instance = *clip->owner->instance;
  return guardedStatus([&] {
    ImagePtr picture;
    bool alpha = false;
    if (clip->name == kOfxImageEffectOutputClipName) {
      picture = instance.output;
    } else if (!std::isfinite(time)) {
      reportFailedFetch(*clip, "asked for a time that isn't a number");
      return kOfxStatFailed;
    } else {
      picture = instance.fetchInput(clip->name, time);
      alpha = instance.grantedComponents(clip->name) == kOfxImageComponentAlpha;
      if (picture && alpha && instance.computePass.device) {
        picture = alphaInEveryChannel(*picture);
        alpha = false;
      }
    }
    if (!picture) {
      reportFailedFetch(*clip, "the frame couldn't be had");
      return kOfxStatFailed;
    }
    auto record = std::make_unique<ImageRecord>();
    // Where the pixels are handed over depends on the pass: the compute device, the GPU
    // session's buffers, or host memory.
    void* data = nullptr;
    if (instance.computePass.device) {
      data = instance.computeHandle(*picture);
      if (!data) return kOfxStatErrMemory;
    } else if (instance.gpuSession) {
      data = alpha ? instance.gpuAlphaImage(picture) : instance.gpuImage(picture);
      if (!data) {
        reportFailedFetch(*clip, "no GPU buffer for it");
        return kOfxStatErrMemory;
      }
    } else {
      if (!gpu::ensureHost(*picture)) {
        reportFailedFetch(*clip, "it couldn't be read back from the GPU");
        return kOfxStatFailed;
      }
      if (alpha) record->alpha = alphaPlane(*picture);
      data = alpha ? record->alpha.data() : picture->pixels.data();
    }
    record->picture = picture;
    // An image is in the state its clip is: the output as the plug-in's preferences say, an input
    // as its pictures are.
    describeImage(record->props, *picture, instance, time, data, alpha,
                  clip->props.getString(kOfxImageEffectPropPreMultiplication, 0, kOfxImagePreMultiplied));
    *out = record.release()->props.handle();
    return kOfxStatOK;
  });
}

OfxStatus clipReleaseImage(OfxPropertySetHandle image) {
  crashtrail::note("clipReleaseImage");
  ImageRecord* record = ImageRecord::fromHandle(image);
  if (!record) return kOfxStatErrBadHandle;
  delete record;
  return kOfxStatOK;
}

OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle clipHandle, OfxTime, OfxRectD* bounds) {
  crashtrail::note("clipGetRegionOfDefinition");
  Clip* clip = Clip::fromHandle(clipHandle);
  if (!clip || !bounds || !clip->owner || !clip->owner->instance) return kOfxStatErrBadHandle;
  const ProjectSettings& project = clip->owner->instance->project;
  *bounds = {0.0, 0.0, double(project.width) * project.pixelAspect, double(project.height)};
  return kOfxStatOK;
}

int abortRender(OfxImageEffectHandle effectHandle) {
  EffectInstance* instance = instanceOf(effectHandle);
  return instance && instance->renderControl && instance->renderControl->cancel.load() ? 1 : 0;
}

OfxStatus imageMemoryAlloc(OfxImageEffectHandle, size_t bytes, OfxImageMemoryHandle* out) {
  crashtrail::note("imageMemoryAlloc");
  if (!out) return kOfxStatErrBadHandle;
  *out = nullptr;
  void* block = ::operator new(bytes, kBlockAlignment, std::nothrow);
  if (!block) return kOfxStatErrMemory;
  auto* memory = new (std::nothrow) OfxImageMemoryStruct;
  if (!memory) {
    ::operator delete(block, kBlockAlignment);
    return kOfxStatErrMemory;
  }
  memory->block = block;
  memory->bytes = bytes;
  *out = memory;
  return kOfxStatOK;
}

OfxStatus imageMemoryFree(OfxImageMemoryHandle handle) {
  crashtrail::note("imageMemoryFree");
  OfxImageMemoryStruct* memory = OfxImageMemoryStruct::fromHandle(handle);
  if (!memory) return kOfxStatErrBadHandle;
  ::operator delete(memory->block, kBlockAlignment);
  delete memory;
  return kOfxStatOK;
}

OfxStatus imageMemoryLock(OfxImageMemoryHandle handle, void** out) {
  crashtrail::note("imageMemoryLock");
  OfxImageMemoryStruct* memory = OfxImageMemoryStruct::fromHandle(handle);
  if (!memory || !out) {
    if (out) *out = nullptr;
    return kOfxStatErrBadHandle;
  }
  *out = memory->block;
  return kOfxStatOK;
}

OfxStatus imageMemoryUnlock(OfxImageMemoryHandle handle) {
  crashtrail::note("imageMemoryUnlock");
  return OfxImageMemoryStruct::fromHandle(handle) ? kOfxStatOK : kOfxStatErrBadHandle;
}

const OfxImageEffectSuiteV1 kSuite = {
    getPropertySet,     getParamSet,      clipDefine,       clipGetHandle,
    clipGetPropertySet, clipGetImage,     clipReleaseImage, clipGetRegionOfDefinition,
    abortRender,        imageMemoryAlloc, imageMemoryFree,  imageMemoryLock,
    imageMemoryUnlock,
};

}  // namespace

const OfxImageEffectSuiteV1* imageEffect() { return &kSuite; }

}  // namespace nuvrel::suites
