// The host's side of asking an effect what became of its frames: the effect's own answer or none.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/avx/Identifiers.h"
#include "platform/avx/AcfRef.h"
#include "tests/avx/AvxTestSupport.h"
#include "tools/zelvo-host/FrameFiles.h"
#include "tools/zelvo-host/FrameReport.h"
#include "tools/zelvo-host/FrameWriter.h"
#include "tools/zelvo-host/HostObject.h"
#include "tools/zelvo-host/MainJob.h"

namespace {

// An effect that answers the frame-report attribute with a value of `type` holding `text`, or
// fails the question with `result`.
class AnsweringEffect final : public zelvhost::HostObject<IAVXEffect> {
 public:
  acfUID type = ACFTypeID_ByteArray;
  std::string text;
  ACFRESULT result = ACF_OK;
  ACFRESULT rendered = ACF_OK;
  acfUID asked{};

  ACFRESULT QueryInterface(const acfUID&, void**) override { return ACF_E_NOINTERFACE; }
  ACFRESULT GetEffectAttribute(const acfUID& attribute, IACFValue* value, IAVXEffectContext*, void*, void*,
                               void*, void*) override {
    asked = attribute;
    if (ACFFAILED(result)) return result;
    return value->SetData(type, acfUInt32(text.size()), text.data());
  }
  ACFRESULT InitializeEffect(IAVXEffectContext*) override { return ACF_OK; }
  ACFRESULT BeginEffect(IAVXEffectContext*, void**) override { return ACF_OK; }
  ACFRESULT BeginFrameRange(IAVXEffectContext*, void*, void**) override { return ACF_OK; }
  ACFRESULT BeginFrame(IAVXEffectContext*, void*, void*, IAVXFrameContext*, void**) override {
    return ACF_OK;
  }
  ACFRESULT Render(IAVXEffectContext*, void*, void*, void*, IAVXFrameContext*, IAVXRenderContext*,
                   IAVXOutput*) override {
    return rendered;
  }
  ACFRESULT EndFrame(IAVXEffectContext*, void*, void*, void*) override { return ACF_OK; }
  ACFRESULT EndFrameRange(IAVXEffectContext*, void*, void*) override { return ACF_OK; }
  ACFRESULT EndEffect(IAVXEffectContext*, void*) override { return ACF_OK; }
};

using FrameFailure = avxtest::TempHome;

TEST(FrameReport, TheEffectsOwnAnswerIsTakenAndAnEffectWithoutOneTellsNothing) {
  const struct {
    const char* what;
    acfUID type;
    ACFRESULT result;
    std::optional<std::string> heard;
  } cases[] = {
      {"frames rendered in full", ACFTypeID_ByteArray, ACF_OK, ""},
      {"a frame passed through", ACFTypeID_ByteArray, ACF_OK, "passed through: the graph did not render"},
      {"an effect that does not know the question", ACFTypeID_ByteArray, ACF_E_NOTIMPL, std::nullopt},
      {"an answer of another type", ACFTypeID_Boolean, ACF_OK, std::nullopt},
  };
  for (const auto& c : cases) {
    AcfRef<AnsweringEffect> effect(new AnsweringEffect());
    effect->type = c.type;
    effect->result = c.result;
    effect->text = c.heard.value_or("x");
    EXPECT_EQ(zelvhost::askFrameReport(*effect, nullptr), c.heard) << c.what;
    EXPECT_EQ(effect->asked, AVXATTR_ZELV_FrameReport) << c.what;
  }
}

// Only what the effect says of the frame's own picture makes it less than whole: a warning about a
// node the picture does not use is shown and leaves the frame whole.
TEST(FrameReport, AWarningLeavesTheFrameWholeAndAnythingWorseDoesNot) {
  const struct {
    std::string told;
    bool whole, black, shown;
  } cases[] = {
      {"", true, false, false},
      {"rendered in full, with a warning: node 4: Not installed: x", true, false, true},
      {"rendered in part: node 3: Not installed: x", false, false, true},
      {"passed through: the graph did not render", false, false, true},
      {"left black: nothing is connected to the output", false, true, true},
  };
  for (const auto& c : cases) {
    const zelvhost::FrameVerdict verdict = zelvhost::judgeFrame(7, c.told);
    EXPECT_EQ(verdict.whole(), c.whole) << c.told;
    EXPECT_EQ(verdict.black, c.black) << c.told;
    EXPECT_EQ(verdict.text, c.shown ? "frame 7 " + c.told : "") << c.told;
  }
}

// The effect's text is shown as one line: its names come escaped already and stay as they are, a
// control in it is escaped, and a text of megabytes is cut to its first 4096 bytes and its length.
TEST(FrameReport, TheEffectsTextIsShownAsOneShortLine) {
  const std::string ellipsis = "\xe2\x80\xa6";
  const std::string head = "rendered in part: node 2 \"";
  const struct {
    const char* what;
    std::string told;
    std::string shown;
  } cases[] = {
      {"a name shown escaped", R"(rendered in part: node 2 "lit\\x01eral\x01": Not installed: x)",
       R"(frame 7 rendered in part: node 2 "lit\\x01eral\x01": Not installed: x)"},
      {"a raw control", "rendered in part: \x1b]0;x\x07", R"(frame 7 rendered in part: \x1b]0;x\x07)"},
      {"five megabytes", head + std::string((5u << 20) - head.size(), 'x'),
       "frame 7 " + head + std::string(4096 - head.size(), 'x') + ellipsis + " (5242880 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(zelvhost::judgeFrame(7, c.told).text, c.shown) << c.what;
}

// A render the effect failed ends the main job with the code and the effect's own reason.
TEST_F(FrameFailure, AFrameTheEffectFailedToRenderIsNamedWithTheEffectsReason) {
  const struct {
    const char* what;
    std::string told;
    std::string error;
  } cases[] = {
      {"an effect that says why", "left black: the render ran out of memory",
       "the effect failed to render frame 0 (0x80000002): left black: the render ran out of memory"},
      {"an effect that says nothing", "", "the effect failed to render frame 0 (0x80000002)"},
  };
  for (const auto& c : cases) {
    AcfRef<AnsweringEffect> effect(new AnsweringEffect());
    effect->rendered = ACF_E_OUTOFMEMORY;
    effect->text = c.told;
    AcfRef<zelvhost::RecordedDefinition> definition(
        new zelvhost::RecordedDefinition(ACFCompID_PluginDefinition));
    definition->inputs = {"Source"};
    zelvhost::SceneSettings settings;
    settings.width = 16;
    settings.height = 16;
    settings.frames = 1;
    zelvhost::MainScene scene = zelvhost::mainScene(*definition, settings, std::nullopt);
    zelvhost::FrameWriter writer(1);
    std::string error;
    const zelvhost::OutFolder folder = zelvhost::makeOutFolder(home_ / "out", &error);
    ASSERT_TRUE(folder) << error;
    double seconds = 0.0;
    EXPECT_FALSE(zelvhost::renderJobFrame(*effect, scene, 0, writer, folder, false, seconds, &error))
        << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    writer.finish(nullptr);
  }
}

}  // namespace
