/*
 * Calls the OpenFX image effect suite as a plug-in would, through the function table the Host
 * hands out, and compares status codes and returned handles with the host's own objects.
 * ScriptedEffect supplies a live instance, while bare EffectHandle and PropertySet objects stand
 * in for descriptors and for handles of the wrong kind. The image test depends on its order:
 * inputs are filled, clips are connected, a picture is fetched and released, and then the failures
 * are provoked. The last test asks the compute suite for work outside a compute pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "InstanceTestSupport.h"

namespace nuvrel {
namespace {

using ofxtest::ScriptedEffect;

// The fetched table is dereferenced at once, so the host has to offer version 1 of the suite for
// any test using this helper.
const OfxImageEffectSuiteV1& suite() {
  return *static_cast<const OfxImageEffectSuiteV1*>(Host::get().fetchSuite(kOfxImageEffectSuite, 1));
}

TEST(ImageEffectSuite, HandsOutTheEffectsSetsAndChecksHandles) {
  ScriptedEffect script;
  auto instance = script.create();
  ASSERT_TRUE(instance);
  EffectHandle& h = *instance->handle;
  OfxPropertySetHandle props = nullptr;
  OfxParamSetHandle params = nullptr;
  EXPECT_EQ(suite().getPropertySet(h.handle(), &props), kOfxStatOK);
  EXPECT_EQ(props, h.props.handle());
  EXPECT_EQ(suite().getParamSet(h.handle(), &params), kOfxStatOK);
  EXPECT_EQ(params, h.paramSet.handle());

  // A live host object of the wrong kind: refusing it takes more than a null check, since the
  // pointer itself is valid.
  PropertySet notAnEffect;
  auto foreign = reinterpret_cast<OfxImageEffectHandle>(&notAnEffect);
  EXPECT_EQ(suite().getPropertySet(foreign, &props), kOfxStatErrBadHandle);
  EXPECT_EQ(suite().getParamSet(nullptr, &params), kOfxStatErrBadHandle);
  // A good effect handle with nowhere to write the answer gets the same status as a bad handle.
  EXPECT_EQ(suite().getPropertySet(h.handle(), nullptr), kOfxStatErrBadHandle);

  OfxImageClipHandle clip = nullptr;
  OfxPropertySetHandle clipProps = nullptr;
  ASSERT_EQ(suite().clipGetHandle(h.handle(), "Source", &clip, &clipProps), kOfxStatOK);
  EXPECT_EQ(clip, h.findClip("Source")->handle());
  EXPECT_EQ(clipProps, h.findClip("Source")->props.handle());
  // A name that isn't defined is reported as unknown, whereas a null name counts as a bad handle.
  EXPECT_EQ(suite().clipGetHandle(h.handle(), "Missing", &clip, nullptr), kOfxStatErrUnknown);
  EXPECT_EQ(suite().clipGetHandle(h.handle(), nullptr, &clip, nullptr), kOfxStatErrBadHandle);
  EXPECT_EQ(suite().clipGetPropertySet(reinterpret_cast<OfxImageClipHandle>(&notAnEffect), &clipProps),
            kOfxStatErrBadHandle);
}

TEST(ImageEffectSuite, ClipsAreDefinedOnDescriptorsOnly) {
  EffectHandle descriptor;
  OfxPropertySetHandle first = nullptr, again = nullptr;
  ASSERT_EQ(suite().clipDefine(descriptor.handle(), "Source", &first), kOfxStatOK);
  PropertySet& p = *PropertySet::fromHandle(first);
  EXPECT_EQ(p.getString(kOfxPropType, 0, ""), kOfxTypeClip);
  EXPECT_EQ(p.getString(kOfxPropLabel, 0, ""), "Source");
  // Empty until the plug-in appends what it supports; the property exists for it to append to.
  ASSERT_TRUE(p.find(kOfxImageEffectPropSupportedComponents));
  EXPECT_TRUE(p.getStrings(kOfxImageEffectPropSupportedComponents).empty());
  EXPECT_EQ(p.getInt(kOfxImageEffectPropSupportsTiles, 0, 0), 1);
  // Changes a value from outside so that the second clipDefine shows whether it returns the
  // existing set or builds a fresh one.
  p.setInts(kOfxImageClipPropOptional, {1});
  ASSERT_EQ(suite().clipDefine(descriptor.handle(), "Source", &again), kOfxStatOK);
  EXPECT_EQ(again, first);
  EXPECT_EQ(p.getInt(kOfxImageClipPropOptional, 0, 0), 1);  // not reset
  EXPECT_EQ(descriptor.clips.size(), 1u);
  EXPECT_EQ(descriptor.clips[0]->owner, &descriptor);

  ScriptedEffect script;
  auto instance = script.create();
  ASSERT_TRUE(instance);
  // Defining on a live instance is refused, and the lookup after it shows that no clip was left
  // behind.
  EXPECT_EQ(suite().clipDefine(instance->handle->handle(), "Extra", nullptr), kOfxStatErrBadHandle);
  EXPECT_EQ(instance->handle->findClip("Extra"), nullptr);
}

TEST(ImageEffectSuite, FetchesPicturesOfTheRunningRender) {
  ScriptedEffect script;
  script.clips = {"Source", "Matte", "Output"};
  // The pixel aspect of 2 is deliberately not 1, so a width that was left unscaled shows up in the
  // region check further down.
  ProjectSettings anamorphic{1920, 1080, 2.0, 24.0, 10.0};
  auto instance = script.create(kOfxImageEffectContextGeneral, &anamorphic);
  ASSERT_TRUE(instance);
  EffectHandle& h = *instance->handle;
  auto picture = std::make_shared<ImageBuffer>(4, 3);
  std::vector<double> asked;
  // Captures the local pointer by reference and returns a copy per call, so the function itself
  // holds no share of the picture.
  instance->inputs["Source"] = [&](double time) {
    asked.push_back(time);
    return picture;
  };
  instance->inputs["Matte"] = [](double) { return ImagePtr(); };
  // Connection is told apart from the input functions, so this follows once both entries are in
  // the map.
  instance->setConnectedClips(instance->inputs);

  OfxPropertySetHandle image = nullptr;
  ASSERT_EQ(suite().clipGetImage(h.findClip("Source")->handle(), 7.5, nullptr, &image), kOfxStatOK);
  EXPECT_EQ(asked, std::vector<double>{7.5});
  PropertySet& p = *PropertySet::fromHandle(image);
  // The plug-in reads the picture's own pixels; nothing is copied, which is why the image has to
  // hold a reference until it is released.
  EXPECT_EQ(p.getPointer(kOfxImagePropData, 0), picture->pixels.data());
  // Four pixels of four floats: 64 bytes per row with a 4-byte float.
  EXPECT_EQ(p.getInt(kOfxImagePropRowBytes, 0, 0), 4 * 4 * int(sizeof(float)));
  EXPECT_EQ(p.dimension(kOfxImagePropBounds), 4);
  // Bounds run x1, y1, x2, y2, so indices 2 and 3 hold the width 4 and the height 3.
  EXPECT_EQ(p.getInt(kOfxImagePropBounds, 2, 0), 4);
  EXPECT_EQ(p.getInt(kOfxImagePropBounds, 3, 0), 3);
  EXPECT_EQ(p.getDouble(kOfxImagePropPixelAspectRatio, 0, 0), 2.0);
  EXPECT_EQ(p.getString(kOfxImagePropUniqueIdentifier, 0, ""), std::to_string(picture->serial) + "@7.500000");
  // The plug-in's reference keeps the picture alive after the render dropped its own.
  std::weak_ptr<ImageBuffer> watch = picture;
  picture.reset();
  instance->inputs.clear();
  EXPECT_FALSE(watch.expired());
  // Releasing gives up the last reference, so the picture is gone as soon as the call returns.
  EXPECT_EQ(suite().clipReleaseImage(image), kOfxStatOK);
  EXPECT_TRUE(watch.expired());

  // Valid property sets that are not images, the effect's own among them, must be refused instead
  // of being released.
  PropertySet plain;
  EXPECT_EQ(suite().clipReleaseImage(plain.handle()), kOfxStatErrBadHandle);
  EXPECT_EQ(suite().clipReleaseImage(h.props.handle()), kOfxStatErrBadHandle);

  // A connected clip without a picture is worth a line; an unconnected one fails quietly.
  HostedPlugin::ActionScope scope(script.plugin.get(), kOfxImageEffectActionRender);
  // The input functions were cleared above, but Matte still counts as connected. The render scope
  // accounts for the [Render] prefix of the lines expected below.
  EXPECT_EQ(suite().clipGetImage(h.findClip("Matte")->handle(), 1, nullptr, &image), kOfxStatFailed);
  EXPECT_EQ(suite().clipGetImage(h.findClip("Matte")->handle(), NAN, nullptr, &image), kOfxStatFailed);
  const std::vector<std::string> gaps = script.plugin->hostGaps();
  auto has = [&](const std::string& text) { return std::find(gaps.begin(), gaps.end(), text) != gaps.end(); };
  EXPECT_TRUE(has("[Render] clipGetImage: no picture for clip Matte (the frame couldn't be had)"))
      << ofxtest::joined(gaps);
  EXPECT_TRUE(has("[Render] clipGetImage: no picture for clip Matte (asked for a time that isn't a number)"));
  instance->setConnectedClips({});
  // Counts the lines first, as the plug-in already has some from the Matte requests.
  const std::size_t before = script.plugin->hostGaps().size();
  EXPECT_EQ(suite().clipGetImage(h.findClip("Source")->handle(), 1, nullptr, &image), kOfxStatFailed);
  EXPECT_EQ(script.plugin->hostGaps().size(), before);

  // Descriptors' clips have no pictures at all.
  EffectHandle* descriptor = script.plugin->contextDescriptor(kOfxImageEffectContextGeneral);
  EXPECT_EQ(suite().clipGetImage(descriptor->findClip("Source")->handle(), 1, nullptr, &image),
            kOfxStatErrBadHandle);

  OfxRectD rod{};
  ASSERT_EQ(suite().clipGetRegionOfDefinition(h.findClip("Source")->handle(), 3, &rod), kOfxStatOK);
  // With no inputs left the region follows the project: 1920 times the aspect 2 gives 3840 across,
  // while the height stays 1080.
  EXPECT_EQ(rod.x2, 1920 * 2.0);
  EXPECT_EQ(rod.y2, 1080);
  EXPECT_EQ(rod.x1, 0);
  EXPECT_EQ(suite().clipGetRegionOfDefinition(descriptor->findClip("Source")->handle(), 3, &rod),
            kOfxStatErrBadHandle);
}

TEST(ImageEffectSuite, AbortFollowsTheRendersCancelFlag) {
  ScriptedEffect script;
  auto instance = script.create();
  ASSERT_TRUE(instance);
  RenderControl control;
  OfxImageEffectHandle h = instance->handle->handle();
  EXPECT_EQ(suite().abort(h), 0);
  // Without a render control the answer was 0; with one attached it follows the flag, read afresh
  // on each call.
  instance->renderControl = &control;
  EXPECT_EQ(suite().abort(h), 0);
  control.cancel = true;
  EXPECT_EQ(suite().abort(h), 1);
  // The result is a flag and not a status, so a null handle can't report an error and reads as not
  // aborted.
  EXPECT_EQ(suite().abort(nullptr), 0);
}

TEST(ImageEffectSuite, ImageMemory) {
  OfxImageMemoryHandle memory = nullptr;
  ASSERT_EQ(suite().imageMemoryAlloc(nullptr, 1000, &memory), kOfxStatOK);
  void* block = nullptr;
  ASSERT_EQ(suite().imageMemoryLock(memory, &block), kOfxStatOK);
  ASSERT_TRUE(block);
  // The block must start on a 16-byte boundary, and the write to index 999 touches the last of the
  // 1000 bytes requested.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
  static_cast<char*>(block)[999] = 1;
  EXPECT_EQ(suite().imageMemoryUnlock(memory), kOfxStatOK);
  EXPECT_EQ(suite().imageMemoryFree(memory), kOfxStatOK);
  EXPECT_EQ(suite().imageMemoryAlloc(nullptr, 10, nullptr), kOfxStatErrBadHandle);

  PropertySet foreign;
  auto bad = reinterpret_cast<OfxImageMemoryHandle>(&foreign);
  // Starts out non-null so that the check below proves a refused lock clears the pointer.
  block = &foreign;
  EXPECT_EQ(suite().imageMemoryLock(bad, &block), kOfxStatErrBadHandle);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(suite().imageMemoryUnlock(bad), kOfxStatErrBadHandle);
  EXPECT_EQ(suite().imageMemoryFree(bad), kOfxStatErrBadHandle);
  EXPECT_EQ(suite().imageMemoryFree(nullptr), kOfxStatErrBadHandle);
}

TEST(ComputeSuite, AnswersOnlyInsideAComputePass) {
  auto* compute =
      static_cast<const QuenmarkComputeSuiteV1*>(Host::get().fetchSuite(kQuenmarkComputeSuite, 1));
  ASSERT_TRUE(compute);
  float table[2] = {0, 1};
  char block[16] = {};
  EXPECT_EQ(compute->run(0, 8, 8, nullptr, nullptr, nullptr, nullptr, table, 2, block, 16),
            kOfxStatErrBadHandle);
  // Preset to a real address for the same reason: a refused temporary must leave null behind.
  void* image = &block;
  EXPECT_EQ(compute->temporary(8, 8, &image), kOfxStatErrBadHandle);
  EXPECT_EQ(image, nullptr);
}

}  // namespace
}  // namespace nuvrel
