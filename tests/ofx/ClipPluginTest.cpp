// Plug-ins built as their own library that use clips as the common C++ support library does: a
// mask clip that supports Alpha alone, a plug-in limited to 8-bit pictures, and one that reads its
// source's frame range when told that the source clip changed.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FolderPluginTest.h"
#include "InstanceTestSupport.h"
#include "TestSupport.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/HostedPlugin.h"
#include "engine/ofxhost/PluginCatalog.h"

namespace nuvrel {
namespace {

// A 4 x 3 project ten frames long.
const ProjectSettings kProject{4, 3, 1.0, 24.0, 10.0};

// A picture of the project's size whose colour differs from its alpha in every pixel.
ImagePtr colourfulPicture() {
  auto picture = std::make_shared<ImageBuffer>(kProject.width, kProject.height);
  for (std::size_t i = 0; i < picture->pixelCount(); ++i) {
    float* px = picture->pixels.data() + i * 4;
    px[0] = 0.9f;
    px[1] = 0.8f;
    px[2] = 0.7f;
    px[3] = float(i + 1) / 16.0f;
  }
  return picture;
}

EffectInstance::InputFetch fixed(ImagePtr picture) {
  return [picture](double) { return picture; };
}

class ClipPluginTest : public ofxtest::FolderPluginTest {
 protected:
  ClipPluginTest() : FolderPluginTest("clips", 3) {}
};

TEST_F(ClipPluginTest, ClipsSupportExactlyTheComponentsThePlugInAppends) {
  HostedPlugin& reader = plugin("com.zelvo.test.MaskReader");
  EffectHandle* descriptor = reader.contextDescriptor(kOfxImageEffectContextFilter);
  ASSERT_TRUE(descriptor);
  const struct {
    const char* clip;
    std::vector<std::string> components;
  } cases[] = {
      {"Source", {kOfxImageComponentRGBA}},
      {"Mask", {kOfxImageComponentAlpha}},
      {"Output", {kOfxImageComponentRGBA}},
  };
  for (const auto& c : cases) {
    const Clip* clip = descriptor->findClip(c.clip);
    ASSERT_TRUE(clip) << c.clip;
    EXPECT_EQ(clip->props.getStrings(kOfxImageEffectPropSupportedComponents), c.components) << c.clip;
  }
}

TEST_F(ClipPluginTest, AMaskClipHoldsTheInputsAlphaWhereThePlugInReadsIt) {
  HostedPlugin& reader = plugin("com.zelvo.test.MaskReader");
  std::string error;
  auto instance = EffectInstance::create(reader, kOfxImageEffectContextFilter, &error, &kProject);
  ASSERT_TRUE(instance) << error;
  const ImagePtr mask = colourfulPicture();
  const ImagePtr source = std::make_shared<ImageBuffer>(kProject.width, kProject.height);
  ImagePtr out = instance->render(0, {{"Source", fixed(source)}, {"Mask", fixed(mask)}}, &error);
  ASSERT_TRUE(out) << error;
  ASSERT_EQ(out->pixels.size(), mask->pixels.size());
  for (std::size_t i = 0; i < out->pixels.size(); ++i)
    ASSERT_EQ(out->pixels[i], mask->pixels[i / 4 * 4 + 3]) << "value " << i;
  // The mask's own picture is left as it was for whoever else reads it.
  EXPECT_EQ(mask->pixels[0], 0.9f);
}

TEST_F(ClipPluginTest, APlugInWithoutFloatPicturesIsRefusedWithTheReason) {
  HostedPlugin& byteOnly = plugin("com.zelvo.test.ByteOnly");
  std::string error;
  EXPECT_FALSE(EffectInstance::create(byteOnly, kOfxImageEffectContextFilter, &error, &kProject));
  EXPECT_EQ(error, "the plug-in supports only 8-bit pictures; Zelvo renders in float");
  const std::vector<std::string> gaps = byteOnly.hostGaps();
  EXPECT_NE(std::find(gaps.begin(), gaps.end(),
                      "[CreateInstance] supports only 8-bit pictures; Zelvo renders in float"),
            gaps.end())
      << ofxtest::joined(gaps);
}

TEST(ClipPixelDepths, OnlyPlugInsThatTakeFloatAreMade) {
  const struct {
    std::vector<std::string> depths;
    const char* refusal;  // null: the instance is made
  } cases[] = {
      {{}, nullptr},
      {{kOfxBitDepthFloat}, nullptr},
      {{kOfxBitDepthByte, kOfxBitDepthFloat}, nullptr},
      {{kOfxBitDepthShort}, "the plug-in supports only 16-bit pictures; Zelvo renders in float"},
      {{kOfxBitDepthByte, kOfxBitDepthShort},
       "the plug-in supports only 8-bit and 16-bit pictures; Zelvo renders in float"},
  };
  for (const auto& c : cases) {
    ofxtest::ScriptedEffect script;
    script.describeProps = [&](PropertySet& props) {
      props.setStrings(kOfxImageEffectPropSupportedPixelDepths, c.depths);
    };
    std::string error;
    auto instance = script.create(kOfxImageEffectContextFilter, nullptr, &error);
    EXPECT_EQ(bool(instance), c.refusal == nullptr) << ofxtest::joined(c.depths);
    if (c.refusal) {
      EXPECT_EQ(error, c.refusal);
      EXPECT_FALSE(script.sent(kOfxActionCreateInstance));
    }
  }
}

TEST(CpuRendering, APlugInThatWillNotRenderOnTheCpuNeedsAGpuItRendersOn) {
  const struct {
    const char* cpu;      // null: not declared
    const char* refusal;  // null: the instance is made
  } cases[] = {
      {nullptr, nullptr},
      {"true", nullptr},
      // It declares no GPU rendering either, so it could render nowhere.
      {"false", "the plug-in renders only on a GPU, and none it renders on is available to Zelvo"},
  };
  for (const auto& c : cases) {
    ofxtest::ScriptedEffect script;
    script.describeProps = [&](PropertySet& props) {
      if (c.cpu) props.setString(kOfxImageEffectPropCPURenderSupported, c.cpu);
    };
    std::string error;
    auto instance = script.create(kOfxImageEffectContextFilter, nullptr, &error);
    const std::string cpu = c.cpu ? c.cpu : "(not declared)";
    EXPECT_EQ(bool(instance), c.refusal == nullptr) << cpu;
    if (c.refusal) {
      EXPECT_EQ(error, c.refusal) << cpu;
      EXPECT_FALSE(script.sent(kOfxActionCreateInstance)) << cpu;
    }
  }
}

TEST_F(ClipPluginTest, AChangeOfConnectionIsToldAfterThePreferencesAreAskedAgain) {
  HostedPlugin& follower = plugin("com.zelvo.test.RangeFollower");
  std::string error;
  auto instance = EffectInstance::create(follower, kOfxImageEffectContextFilter, &error, &kProject);
  ASSERT_TRUE(instance) << error;
  const ImagePtr source = colourfulPicture();
  const std::vector<std::string> notice{
      "Clips: Preferences",
      "Clips: Begin (OfxChangeUserEdited)",
      "Clips: Changed OfxTypeClip Source (OfxChangeUserEdited)",
      "Clips: End (OfxChangeUserEdited)",
  };
  // Without its mandatory Source the plug-in is told of the change, but not asked its preferences.
  const std::vector<std::string> unasked(notice.begin() + 1, notice.end());
  const struct {
    const char* what;
    bool connected;
    std::vector<std::string> told;
  } steps[] = {
      {"connected", true, notice},
      {"still connected", true, {}},
      {"disconnected", false, unasked},
      {"connected again", true, notice},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    messages.clear();
    std::map<std::string, EffectInstance::InputFetch> inputs;
    if (step.connected) inputs["Source"] = fixed(source);
    ImagePtr out = instance->render(3, inputs, &error);
    ASSERT_TRUE(out) << error;
    EXPECT_EQ(messages, step.told);
    // Knowing the source's frames, the plug-in passes its picture through; without, it is black.
    const std::vector<float> black(out->pixels.size(), 0.0f);
    EXPECT_EQ(out->pixels, step.connected ? std::vector<float>(source->pixels) : black);
  }
}

}  // namespace
}  // namespace nuvrel
