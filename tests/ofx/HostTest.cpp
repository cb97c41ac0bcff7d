/*
 * Checks what the host shows a plug-in: its property descriptor, the C record with the suite
 * lookup, posted messages, and the names of statuses and GPU backends. The Host tests work on the
 * one object Host::get() returns, so a test that changes it, as the message test does, has to put
 * it back. SuiteFetching adds a fake plug-in, because a failed suite request is filed with the
 * plug-in whose action is marked on the calling thread.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "TestSupport.h"
#include "engine/ofxhost/GpuBackend.h"
#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/Suites.h"

namespace nuvrel {
namespace {

using Ints = std::vector<std::int32_t>;
using Strings = std::vector<std::string>;
// Stands for a property holding one null pointer. It needs no members, since being the active
// alternative of Expected already says what to compare.
struct NullPointer {};
using Expected = std::variant<Ints, Strings, NullPointer>;

TEST(HostDescriptor, AnswersEveryPropertyOfTheHostInOrderOfTheTable) {
  // OpenCL's answer is asked for at run time, so the table agrees with whatever
  // gpuBackendAvailable reports here.
  const std::string opencl = gpuBackendAvailable(GpuBackend::OpenCL) ? "true" : "false";
  const std::vector<std::pair<std::string, Expected>> expected = {
      {"OfxPropType", Strings{"OfxTypeImageEffectHost"}},
      {"OfxPropName", Strings{"com.nuvrel.host"}},
      {"OfxPropLabel", Strings{"NUVREL"}},
      {"OfxPropAPIVersion", Ints{1, 5}},
      {"OfxPropVersion", Ints{0, 30, 0}},
      {"OfxPropVersionLabel", Strings{"0.30.0"}},
      {"OfxPropHostOSHandle", NullPointer{}},
      {"OfxImageEffectHostPropIsBackground", Ints{0}},
      {"OfxImageEffectPropSupportsOverlays", Ints{0}},
      {"OfxImageEffectPropSupportsMultiResolution", Ints{0}},
      {"OfxImageEffectPropSupportsTiles", Ints{0}},
      {"OfxImageEffectPropTemporalClipAccess", Ints{1}},
      {"OfxImageEffectPropSupportedComponents", Strings{"OfxImageComponentRGBA"}},
      {"OfxImageEffectPropSupportedPixelDepths", Strings{"OfxBitDepthFloat"}},
      {"OfxImageEffectPropSupportedContexts",
       Strings{"OfxImageEffectContextFilter", "OfxImageEffectContextGeneral"}},
      {"OfxImageEffectPropMultipleClipDepths", Ints{0}},
      {"OfxImageEffectPropSupportsMultipleClipPARs", Ints{0}},
      {"OfxImageEffectPropSetableFrameRate", Ints{0}},
      {"OfxImageEffectPropSetableFielding", Ints{0}},
      {"OfxImageEffectInstancePropSequentialRender", Ints{0}},
      {"OfxImageEffectPropOpenGLRenderSupported", Strings{"false"}},
      {"OfxImageEffectPropRenderQualityDraft", Ints{0}},
      {"OfxImageEffectHostPropNativeOrigin", Strings{"kOfxImageEffectHostPropNativeOriginBottomLeft"}},
      {"OfxImageEffectPropCudaRenderSupported", Strings{"false"}},
      {"OfxImageEffectPropCudaStreamSupported", Strings{"false"}},
      {"OfxImageEffectPropMetalRenderSupported", Strings{"false"}},
      {"OfxImageEffectPropOpenCLRenderSupported", Strings{opencl}},
      {"OfxImageEffectPropCPURenderSupported", Strings{"true"}},
      {"OfxImageEffectPropOpenCLSupported", Strings{"false"}},
      {"OfxImageEffectPropMetalTextureSupported", Strings{"false"}},
      {"OfxImageEffectPropColourManagementStyle", Strings{"OfxImageEffectColourManagementNone"}},
      {"OfxParamHostPropSupportsCustomInteract", Ints{0}},
      {"OfxParamHostPropSupportsCustomAnimation", Ints{0}},
      {"OfxParamHostPropSupportsStringAnimation", Ints{0}},
      {"OfxParamHostPropSupportsChoiceAnimation", Ints{0}},
      {"OfxParamHostPropSupportsBooleanAnimation", Ints{0}},
      {"OfxParamHostPropSupportsParametricAnimation", Ints{0}},
      {"OfxParamHostPropSupportsStrChoice", Ints{1}},
      {"OfxParamHostPropSupportsStrChoiceAnimation", Ints{0}},
      {"OfxParamHostPropMaxParameters", Ints{-1}},
      {"OfxParamHostPropMaxPages", Ints{0}},
      {"OfxParamHostPropPageRowColumnCount", Ints{0, 0}},
  };
  const PropertySet& d = Host::get().descriptor;
  // Together with the lookup of each name below, the equal count makes a property added to the
  // descriptor but not to this table fail the test.
  EXPECT_EQ(d.properties().size(), expected.size());
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(name);
    const PropertySet::Property* p = d.find(name);
    ASSERT_NE(p, nullptr);
    // The active alternative picks the type the property must have. Comparing whole vectors checks
    // the dimension too: {0, 30, 0} needs exactly three ints.
    if (auto* ints = std::get_if<Ints>(&value)) {
      EXPECT_EQ(p->type, PropertySet::Type::Int);
      EXPECT_EQ(p->ints, *ints);
    } else if (auto* strings = std::get_if<Strings>(&value)) {
      EXPECT_EQ(p->type, PropertySet::Type::String);
      EXPECT_EQ(p->strings, *strings);
    } else {
      EXPECT_EQ(p->type, PropertySet::Type::Pointer);
      // One element that is null, which differs from a property with no values.
      EXPECT_EQ(p->pointers, std::vector<void*>{nullptr});
    }
  }
}

TEST(HostDescriptor, TheHostRecordCarriesTheDescriptorAndTheSuiteLookup) {
  Host& host = Host::get();
  EXPECT_EQ(&Host::get(), &host);
  // A plug-in gets only the C record, so its host member has to be the handle of this same
  // descriptor.
  EXPECT_EQ(host.ofxHost.host, host.descriptor.handle());
  ASSERT_NE(host.ofxHost.fetchSuite, nullptr);
  EXPECT_EQ(host.ofxHost.fetchSuite(nullptr, "OfxPropertySuite", 1), suites::property());
}

// Wraps a fake that answers OK to every action. The order of the members matters: plugin_ is built
// from fake_.record and calls it again to unload, so fake_ must be constructed first and destroyed
// last.
class SuiteFetching : public ::testing::Test {
 protected:
  SuiteFetching()
      : fake_("com.zelvo.test.fetch", 1, 0, [](auto...) { return kOfxStatOK; }),
        plugin_(&fake_.record, {}, false) {}
  bool gapListed(const std::string& text) const {
    for (const std::string& gap : plugin_.hostGaps())
      if (gap == text) return true;
    return false;
  }
  ofxtest::FakePlugin fake_;
  HostedPlugin plugin_;
};

TEST_F(SuiteFetching, ServesNamesExactlyAtTheirVersionsAndFilesTheRest) {
  Host& host = Host::get();
  // Marks this thread as inside Render without calling the plug-in. The gaps checked below get
  // their owner and their "[Render]" prefix from this mark.
  HostedPlugin::ActionScope scope(&plugin_, kOfxImageEffectActionRender);
  EXPECT_EQ(host.fetchSuite("OfxPropertySuite", 1), suites::property());
  // Version 1 doesn't stand in for version 2, and on the next line a name in the wrong case isn't
  // found either.
  EXPECT_EQ(host.fetchSuite("OfxPropertySuite", 2), nullptr);
  EXPECT_EQ(host.fetchSuite("ofxpropertysuite", 1), nullptr);
  EXPECT_EQ(host.fetchSuite("OfxImageEffectOpenGLRenderSuite", 1), nullptr);
  // A null name is refused without filing a gap, as there is no suite to name; the count before
  // and after shows it.
  std::size_t before = plugin_.hostGaps().size();
  EXPECT_EQ(host.fetchSuite(nullptr, 1), nullptr);
  EXPECT_EQ(plugin_.hostGaps().size(), before);
  EXPECT_TRUE(gapListed("[Render] suite OfxPropertySuite v2")) << ofxtest::joined(plugin_.hostGaps());
  EXPECT_TRUE(gapListed("[Render] suite ofxpropertysuite v1"));
  EXPECT_TRUE(gapListed("[Render] suite OfxImageEffectOpenGLRenderSuite v1"));
}

TEST(HostMessages, GoToStandardErrorUnlessAHandlerIsInstalled) {
  Host& host = Host::get();
  ::testing::internal::CaptureStderr();
  host.postMessage("OfxMessageError", "Bad input");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[ofx OfxMessageError] Bad input\n");
  // A plug-in's words are shown, never acted on, and a message of megabytes by its first 4096 bytes.
  ::testing::internal::CaptureStderr();
  host.postMessage("OfxMessageError", "Bad\x1b]0;x\x07\ninput " + std::string(5u << 20, 'z'));
  // The text before the z's is 16 bytes, so 4096 - 16 = 4080 z's are kept. The limit counts the
  // bytes as posted, not the longer \x escapes, and the total in brackets is the full length, 16 +
  // 5 * 1048576 = 5242896.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[ofx OfxMessageError] Bad\\x1b]0;x\\x07\\x0ainput " +
                                                          std::string(4096 - 16, 'z') +
                                                          "\xe2\x80\xa6 (5242896 bytes)\n");

  std::vector<std::pair<std::string, std::string>> received;
  host.setMessageHandler(
      [&](const std::string& type, const std::string& text) { received.emplace_back(type, text); });
  ::testing::internal::CaptureStderr();
  host.postMessage("OfxMessageLog", "quiet");
  // An installed handler replaces standard error; the message doesn't go to both.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The handler refers to the local vector above and the Host outlives this test, so leaving it
  // installed would let a later message write to a destroyed vector.
  host.setMessageHandler(nullptr);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], std::make_pair(std::string("OfxMessageLog"), std::string("quiet")));
}

TEST(HostStatusNames, NameEveryStandardCodeAndNothingElse) {
  // The last three rows sit just outside the named ranges, 0 to 14 and 1000 to 1002: one past 14,
  // one below 1000 and one below 0.
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "OK"},
      {1, "Failed"},
      {2, "ErrFatal"},
      {3, "ErrUnknown"},
      {4, "ErrMissingHostFeature"},
      {5, "ErrUnsupported"},
      {6, "ErrExists"},
      {7, "ErrFormat"},
      {8, "ErrMemory"},
      {9, "ErrBadHandle"},
      {10, "ErrBadIndex"},
      {11, "ErrValue"},
      {12, "ReplyYes"},
      {13, "ReplyNo"},
      {14, "ReplyDefault"},
      {1000, "ErrImageFormat"},
      {1001, "GPUOutOfMemory"},
      {1002, "GPURenderFailed"},
      {15, "Unknown status"},
      {999, "Unknown status"},
      {-1, "Unknown status"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(ofxStatusName(code), name) << code;
}

TEST(GpuBackends, NamesLabelsAndAvailabilityOnThisPlatform) {
  struct Case {
    // An int, so that the table can also hold 7 and -1. Values that match no backend have to read
    // as the CPU.
    int value;
    const char* name;
    const char* label;
  };
  const Case cases[] = {{0, "cpu", "CPU"},   {1, "metal", "Metal"}, {2, "opencl", "OpenCL"},
                        {3, "cuda", "CUDA"}, {7, "cpu", "CPU"},     {-1, "cpu", "CPU"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(gpuBackendName(static_cast<GpuBackend>(c.value)), c.name) << c.value;
    EXPECT_STREQ(gpuBackendLabel(static_cast<GpuBackend>(c.value)), c.label) << c.value;
  }
  EXPECT_EQ(gpuBackendFromName("metal"), GpuBackend::Metal);
  EXPECT_EQ(gpuBackendFromName("opencl"), GpuBackend::OpenCL);
  EXPECT_EQ(gpuBackendFromName("cuda"), GpuBackend::Cuda);
  // Names are matched by exact case, and one that isn't recognised gives the CPU, not an error.
  EXPECT_EQ(gpuBackendFromName("Metal"), GpuBackend::Cpu);
  EXPECT_EQ(gpuBackendFromName(""), GpuBackend::Cpu);
  // Linux has no Metal: its lists name what it has, the CPU and OpenCL.
  EXPECT_EQ(platformGpuBackends(), (std::vector<GpuBackend>{GpuBackend::Cpu, GpuBackend::OpenCL}));
  EXPECT_TRUE(gpuBackendAvailable(GpuBackend::Cpu));
  EXPECT_FALSE(gpuBackendAvailable(GpuBackend::Metal));
  EXPECT_FALSE(gpuBackendAvailable(GpuBackend::Cuda));
}

}  // namespace
}  // namespace nuvrel
