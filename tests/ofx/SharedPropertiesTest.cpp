// What one plug-in does to the property sets it is handed must not reach another plug-in, and the
// texts a plug-in was given must stay readable for as long as they are promised.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "InstanceTestSupport.h"

namespace nuvrel {
namespace {

using ofxtest::ScriptedEffect;

const OfxPropertySuiteV1& props() { return *suites::property(); }

TEST(SharedProperties, TheHostDescriptorCannotBeWrittenByAPlugIn) {
  ScriptedEffect script;
  script.load();
  PropertySet& host = Host::get().descriptor;
  const PropertySet before = host;
  char* name = nullptr;
  ASSERT_EQ(props().propGetString(host.handle(), kOfxPropName, 0, &name), kOfxStatOK);

  const int twoInts[2] = {9, 9};
  const char* texts[1] = {"evil"};
  const double one = 3.0;
  int dummy = 0;
  {
    HostedPlugin::ActionScope scope(script.plugin.get(), kOfxActionCreateInstance);
    EXPECT_EQ(props().propSetString(host.handle(), kOfxPropName, 0, "evil"), kOfxStatErrUnsupported);
    EXPECT_EQ(props().propSetInt(host.handle(), kOfxImageEffectPropSupportsTiles, 0, 1),
              kOfxStatErrUnsupported);
    EXPECT_EQ(props().propSetIntN(host.handle(), kOfxPropAPIVersion, 2, twoInts), kOfxStatErrUnsupported);
    EXPECT_EQ(props().propSetStringN(host.handle(), "NewProperty", 1, texts), kOfxStatErrUnsupported);
    EXPECT_EQ(props().propSetDouble(host.handle(), "NewDouble", 0, one), kOfxStatErrUnsupported);
    EXPECT_EQ(props().propSetPointer(host.handle(), kOfxPropHostOSHandle, 0, &dummy), kOfxStatErrUnsupported);
  }
  EXPECT_EQ(host.properties().size(), before.properties().size());
  EXPECT_EQ(host.getString(kOfxPropName, 0, ""), kOfxHostId);
  EXPECT_EQ(host.find(kOfxPropAPIVersion)->ints, before.find(kOfxPropAPIVersion)->ints);
  EXPECT_EQ(host.getPointer(kOfxPropHostOSHandle, 0), nullptr);
  EXPECT_STREQ(name, kOfxHostId);  // the text handed out earlier is still there
  const std::vector<std::string> gaps = script.plugin->hostGaps();
  EXPECT_NE(
      std::find(
          gaps.begin(), gaps.end(),
          "[CreateInstance] wrote host property OfxPropName (refused: the host's properties are read-only)"),
      gaps.end())
      << ofxtest::joined(gaps);
}

TEST(SharedProperties, InstancesOwnTheirProperties) {
  ScriptedEffect script;
  auto a = script.create();
  auto b = script.create();
  ASSERT_TRUE(a && b);
  EffectHandle* descriptor = script.plugin->contextDescriptor(kOfxImageEffectContextFilter);
  ASSERT_EQ(props().propSetString(a->handle->props.handle(), kOfxPropLabel, 0, "mine"), kOfxStatOK);
  ASSERT_EQ(
      props().propSetInt(a->handle->findClip("Source")->props.handle(), kOfxImageClipPropOptional, 0, 1),
      kOfxStatOK);
  EXPECT_NE(b->handle->props.getString(kOfxPropLabel, 0, ""), "mine");
  EXPECT_NE(descriptor->props.getString(kOfxPropLabel, 0, ""), "mine");
  EXPECT_EQ(b->handle->findClip("Source")->props.getInt(kOfxImageClipPropOptional, 0, 0), 0);
  EXPECT_EQ(descriptor->findClip("Source")->props.getInt(kOfxImageClipPropOptional, 0, 0), 0);
}

// Texts a plug-in read stay valid while the property is not set again; a new project that leaves
// a text unchanged must not free it (the sanitizer reports the read otherwise).
TEST(SharedProperties, TextsSurviveAProjectChange) {
  ScriptedEffect script;
  auto instance = script.create();
  ASSERT_TRUE(instance);
  OfxPropertySetHandle clip = instance->handle->findClip("Source")->props.handle();
  const char* names[] = {kOfxImageEffectPropPixelDepth, kOfxImageEffectPropComponents,
                         kOfxImageEffectPropPreMultiplication, kOfxImageClipPropFieldOrder};
  std::vector<char*> held;
  std::vector<std::string> copies;
  for (const char* name : names) {
    char* text = nullptr;
    ASSERT_EQ(props().propGetString(clip, name, 0, &text), kOfxStatOK);
    held.push_back(text);
    copies.emplace_back(text);
  }
  char* context = nullptr;
  ASSERT_EQ(props().propGetString(instance->handle->props.handle(), kOfxImageEffectPropContext, 0, &context),
            kOfxStatOK);
  instance->setProject(ProjectSettings{1280, 720, 1.0, 30.0, 20.0});
  for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(std::string(held[i]), copies[i]) << names[i];
  EXPECT_STREQ(context, kOfxImageEffectContextFilter);
}

}  // namespace
}  // namespace nuvrel
