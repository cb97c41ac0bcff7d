// What the host's pictures say they are, held to the OpenFX rules by plug-ins built as their own
// library: a mask clip whose preferences ask for Alpha gets one float a pixel, on the CPU and in
// OpenCL buffers; a source without alpha is opaque and an unpremultiplied output is premultiplied
// by the host; clip preferences wait for the mandatory clips and follow their slave parameters.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FolderPluginTest.h"
#include "InstanceTestSupport.h"
#include "TestSupport.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/OpenClSession.h"

namespace nuvrel {
namespace {

const ProjectSettings kProject{5, 3, 1.0, 24.0, 10.0};

using Inputs = std::map<std::string, EffectInstance::InputFetch>;

EffectInstance::InputFetch fixed(ImagePtr picture) {
  return [picture](double) { return picture; };
}

// Every pixel of the project's size from one function of its index.
template <class Pixel>
ImagePtr pictureOf(Pixel pixel) {
  auto p = std::make_shared<ImageBuffer>(kProject.width, kProject.height);
  for (std::size_t i = 0; i < p->pixelCount(); ++i) pixel(i, p->pixels.data() + i * 4);
  return p;
}

// Premultiplied colour under partial alpha.
ImagePtr partlyCovered() {
  return pictureOf([](std::size_t i, float* p) {
    const float a = float(i + 1) / 16.0f;
    p[0] = 0.5f * a, p[1] = 0.25f * a, p[2] = 0.75f * a, p[3] = a;
  });
}

// Alpha 1 everywhere, as a picture read from a source without alpha.
ImagePtr opaque() {
  return pictureOf(
      [](std::size_t i, float* p) { p[0] = float(i) / 16.0f, p[1] = 0.5f, p[2] = 0.125f, p[3] = 1.0f; });
}

class PictureStatesTest : public ofxtest::FolderPluginTest {
 protected:
  PictureStatesTest() : FolderPluginTest("masks", 2) {}

  std::unique_ptr<EffectInstance> make(const char* id, const char* context) {
    std::string error;
    auto made = EffectInstance::create(plugin(id), context, &error, &kProject);
    EXPECT_TRUE(made) << error;
    return made;
  }
};

TEST_F(PictureStatesTest, AMaskClipAskedForAsAlphaGetsOneFloatAPixel) {
  const ImagePtr source = partlyCovered();
  // The mask's colour differs from its alpha, so reading the wrong channel shows.
  const ImagePtr mask = pictureOf([](std::size_t i, float* p) {
    p[0] = p[1] = p[2] = 0.9f;
    p[3] = float(i % 4) / 4.0f;
  });
  for (const bool openCl : {false, true}) {
    SCOPED_TRACE(openCl ? "OpenCL" : "CPU");
    if (openCl && !opencl::available()) GTEST_SKIP() << "no OpenCL platform on this machine";
    auto fx = make("com.zelvo.test.MaskedGain", kOfxImageEffectContextGeneral);
    ASSERT_TRUE(fx);
    if (openCl) fx->backend = GpuBackend::OpenCL;
    std::string error;
    const ImagePtr out = fx->render(1, {{"Source", fixed(source)}, {"Mask", fixed(mask)}}, &error);
    ASSERT_TRUE(out) << error;
    EXPECT_EQ(fx->passBackend, openCl ? GpuBackend::OpenCL : GpuBackend::Cpu);
    EXPECT_EQ(fx->clipPreferences.components.at("Mask"), kOfxImageComponentAlpha);
    EXPECT_EQ(fx->handle->findClip("Mask")->props.getString(kOfxImageEffectPropComponents, 0, ""),
              kOfxImageComponentAlpha);
    // Colour times 2 times the mask's alpha; the source's alpha stays.
    for (std::size_t i = 0; i < out->pixelCount(); ++i)
      for (int c = 0; c < 4; ++c) {
        const float in = source->pixels[i * 4 + std::size_t(c)];
        ASSERT_FLOAT_EQ(out->pixels[i * 4 + std::size_t(c)], c == 3 ? in : in * 2.0f * (float(i % 4) / 4.0f))
            << "pixel " << i << " channel " << c;
      }
  }
}

TEST_F(PictureStatesTest, WithoutAMaskTheGainAppliesEverywhere) {
  auto fx = make("com.zelvo.test.MaskedGain", kOfxImageEffectContextFilter);
  ASSERT_TRUE(fx);
  const ImagePtr source = partlyCovered();
  std::string error;
  const ImagePtr out = fx->render(1, {{"Source", fixed(source)}}, &error);
  ASSERT_TRUE(out) << error;
  for (std::size_t i = 0; i < out->pixels.size(); ++i)
    ASSERT_FLOAT_EQ(out->pixels[i], i % 4 == 3 ? source->pixels[i] : 2.0f * source->pixels[i]) << i;
}

TEST_F(PictureStatesTest, ASourceWithoutAlphaIsOpaqueAndTheOutputFollowsThePlugInsPreference) {
  struct Case {
    const char* what;
    ImagePtr source;
    const char* state;  // what the plug-in is told of its source
  };
  const Case cases[] = {
      {"opaque source", opaque(), kOfxImageOpaque},
      {"partly covered source", partlyCovered(), kOfxImagePreMultiplied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    messages.clear();
    auto fx = make("com.zelvo.test.PremultInvert", kOfxImageEffectContextFilter);
    ASSERT_TRUE(fx);
    std::string error;
    const ImagePtr out = fx->render(1, {{"Source", fixed(c.source)}}, &error);
    ASSERT_TRUE(out) << error;
    EXPECT_EQ(messages, std::vector<std::string>{std::string("Premult Invert: Source ") + c.state});
    EXPECT_EQ(fx->handle->findClip("Output")->props.getString(kOfxImageEffectPropPreMultiplication, 0, ""),
              kOfxImageUnPreMultiplied);
    // The plug-in inverts the straight colour and hands it back unpremultiplied; the host
    // premultiplies it again: (1 - colour / alpha) x alpha.
    for (std::size_t i = 0; i < out->pixelCount(); ++i) {
      const float* in = c.source->pixels.data() + i * 4;
      for (int k = 0; k < 3; ++k)
        ASSERT_NEAR(out->pixels[i * 4 + std::size_t(k)], (1.0f - in[k] / in[3]) * in[3], 1e-6)
            << "pixel " << i << " channel " << k;
      ASSERT_EQ(out->pixels[i * 4 + 3], in[3]);
    }
  }
}

TEST(ClipPreferencesOrder, NotAskedBeforeTheMandatoryClipsAreConnected) {
  ofxtest::ScriptedEffect script;
  script.clips = {"Source", "Matte", "Output"};
  script.describeMore = [](EffectHandle& e) {
    e.findClip("Matte")->props.setInts(kOfxImageClipPropOptional, {1});
  };
  auto instance = script.create(kOfxImageEffectContextGeneral);
  ASSERT_TRUE(instance);
  const auto asked = [&] {
    return std::count(script.calls.begin(), script.calls.end(), kOfxImageEffectActionGetClipPreferences);
  };
  EXPECT_EQ(asked(), 0) << "created with its mandatory Source unconnected";
  instance->setConnectedClips({{"Matte", nullptr}});
  instance->askClipPreferences();
  EXPECT_EQ(asked(), 0) << "only the optional Matte connected";
  instance->setConnectedClips({{"Source", nullptr}});
  instance->askClipPreferences();
  EXPECT_EQ(asked(), 1);
  EXPECT_TRUE(instance->clipPreferences.asked);

  // A plug-in with no mandatory input is asked at once.
  ofxtest::ScriptedEffect generator;
  generator.clips = {"Output"};
  ASSERT_TRUE(generator.create(kOfxImageEffectContextGeneral));
  EXPECT_TRUE(generator.sent(kOfxImageEffectActionGetClipPreferences));
}

TEST(ClipPreferencesOrder, AChangedSlaveParameterAsksAgain) {
  ofxtest::ScriptedEffect script;
  script.describeProps = [](PropertySet& p) {
    p.setStrings(kOfxImageEffectPropClipPreferencesSlaveParam, {"mode"});
  };
  script.describeMore = [](EffectHandle& e) {
    ofxtest::defineParam(e, kOfxParamTypeDouble, "mode");
    ofxtest::defineParam(e, kOfxParamTypeDouble, "gain");
  };
  auto instance = script.create();
  ASSERT_TRUE(instance);
  instance->setConnectedClips({{"Source", nullptr}});
  instance->askClipPreferences();
  const auto asked = [&] {
    return std::count(script.calls.begin(), script.calls.end(), kOfxImageEffectActionGetClipPreferences);
  };
  ASSERT_EQ(asked(), 1);
  const ParamValue one{kOfxParamTypeDouble, {1.0}, "", {}};
  ASSERT_TRUE(instance->editParam("gain", one, 0.0));
  EXPECT_EQ(asked(), 1) << "not a slave of the preferences";
  ASSERT_TRUE(instance->editParam("mode", one, 0.0));
  EXPECT_EQ(asked(), 2);
  // After the plug-in heard of the change.
  EXPECT_EQ(script.calls.back(), kOfxImageEffectActionGetClipPreferences);
  EXPECT_EQ(script.calls[script.calls.size() - 2], kOfxActionEndInstanceChanged);
}

}  // namespace
}  // namespace nuvrel
