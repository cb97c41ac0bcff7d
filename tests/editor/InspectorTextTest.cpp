// The inspector's texts and number rules on their own: the crash banner, the diagnostics text, the
// hexadecimal colour text, new-node values (in a comma-decimal locale too) and visibility rules.

#include <gtest/gtest.h>

#include <cmath>

#include "../model/CommaLocale.h"
#include "engine/editor/inspector/InspectorText.h"

namespace nuvrel::editor::testing {
namespace {

crashtrail::Crash crashOf(bool certain, std::vector<std::string> alsoRunning, std::int64_t time) {
  crashtrail::Crash crash;
  crash.pluginId = "com.maker.Flare";
  crash.pluginText = "/usr/OFX/Plugins/Flare.ofx.bundle";
  crash.action = "Render";
  crash.when = "2026-12-01 10:00:00";
  crash.time = time;
  crash.certain = certain;
  crash.alsoRunning = std::move(alsoRunning);
  return crash;
}

TEST(InspectorText, CrashBannersSayHowSureTheyAreAndWhatElseRan) {
  const std::int64_t now = 1'800'000'000;
  const auto certain = crashOf(true, {}, 0);
  EXPECT_EQ(crashBannerText(certain, now),
            "This plug-in crashed the host on 2026-12-01 10:00:00, in Render. Its diagnostics below show "
            "what it was doing.");

  // Without other plug-ins a single full stop ends the doubt.
  const auto alone = crashOf(false, {}, 0);
  EXPECT_EQ(crashBannerText(alone, now),
            "This plug-in may have crashed the host on 2026-12-01 10:00:00, in Render. Other plug-ins were "
            "running at the time, so it can't be sure which one failed. Its diagnostics below show what it "
            "was doing.");

  auto crowded = crashOf(false, {"com.a.One", "com.b.Two"}, now - 2 * 86400);
  crowded.hostVersion = "0.29.0";
  const std::string text = crashBannerText(crowded, now);
  EXPECT_NE(text.find("may have crashed the host 2 days ago (2026-12-01 10:00:00), in Render, with "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("which one failed (also running: com.a.One; com.b.Two). Its diagnostics"),
            std::string::npos)
      << text;
}

TEST(InspectorText, ANodeThatIsNotInstalledGivesThreeLines) {
  Node node;
  node.plugin = PluginRef{"com.maker.Missing", 2, 1, "", ""};
  DiagnosticsFacts facts;
  facts.node = &node;
  facts.status = NodeStatus{NodeState::NotInstalled, "not installed"};
  EXPECT_EQ(diagnosticsText(facts),
            "Zelvo diagnostics\nplug-in: com.maker.Missing v2.1\nstatus: not installed\n");

  // Any other state without a loaded plug-in says the binary did not load.
  facts.status = NodeStatus{NodeState::LoadFailed, "failed"};
  EXPECT_EQ(
      diagnosticsText(facts),
      "Zelvo diagnostics\nplug-in: com.maker.Missing v2.1\nstatus: failed\nplug-in binary did not load\n");
}

TEST(InspectorText, ACrashRecordListsItsFactsAndNotesOldestFirst) {
  Node node;
  node.plugin = PluginRef{"com.maker.Flare", 1, 0, "", ""};
  auto crash = crashOf(false, {"com.a.One"}, 0);
  crash.thread = "t3";
  crash.notes = {"first call", "second call"};
  DiagnosticsFacts facts;
  facts.node = &node;
  facts.status = NodeStatus{NodeState::NotInstalled, ""};
  facts.crash = &crash;
  EXPECT_EQ(
      diagnosticsText(facts),
      "Zelvo diagnostics\n"
      "plug-in: com.maker.Flare v1.0\n"
      "status: \n"
      "may have crashed the host in Render (2026-12-01 10:00:00); bundle /usr/OFX/Plugins/Flare.ofx.bundle\n"
      "versions then: not recorded (before Zelvo 0.27)\n"
      "thread: t3\n"
      "(no fault was seen on one thread; these plug-ins were also running:)\n"
      "  also running: com.a.One\n"
      "last host calls before the crash, oldest first:\n"
      "  - first call\n"
      "  - second call\n");
}

TEST(InspectorText, HexTextClampsEachComponentAndReadsOnlySixDigits) {
  struct Case {
    std::array<float, 3> rgb;
    const char* hex;
  };
  for (const Case& c : {Case{{1.5f, 0.5f, -0.2f}, "FF8000"}, Case{{0.0f, 1.0f, 136.0f / 255.0f}, "00FF88"},
                        Case{{0.2f, 0.4f, 0.6f}, "336699"}})
    EXPECT_EQ(colorHexText(c.rgb), c.hex);

  const auto typed = colorFromHex("00ff88");
  ASSERT_TRUE(typed);
  EXPECT_FLOAT_EQ((*typed)[0], 0.0f);
  EXPECT_FLOAT_EQ((*typed)[1], 1.0f);
  EXPECT_NEAR((*typed)[2], 0.5333f, 1e-4);
  for (const char* refused : {"FF88", "FF88001", "GG0000", ""})
    EXPECT_FALSE(colorFromHex(refused)) << refused;
}

// A parameter as a plug-in describes it, with the new-node value it asks for.
struct Described {
  Param param;
  Described(const char* type, const char* newValue, std::vector<std::string> options = {}) {
    param.name = "p";
    param.type = type;
    param.props.setString("QuenmarkNewNodeValue", newValue);
    if (!options.empty()) param.props.setStrings("OfxParamPropChoiceOption", std::move(options));
  }
};

TEST(InspectorText, NewNodeValuesFitTheParameterOrAreLeftOut) {
  struct Case {
    const char* type;
    const char* text;
    std::optional<std::vector<double>> values;
  };
  const Case cases[] = {
      {"OfxParamTypeDouble2D", "0.5 0.25", std::vector<double>{0.5, 0.25}},
      {"OfxParamTypeDouble2D", " 0.5\t0.25 ", std::vector<double>{0.5, 0.25}},
      {"OfxParamTypeDouble2D", "0.5", std::nullopt},
      {"OfxParamTypeDouble2D", "0.5 0.25 1", std::nullopt},
      {"OfxParamTypeDouble2D", "0.5,0.25", std::nullopt},
      {"OfxParamTypeDouble2D", "1 inf 2", std::vector<double>{1, 2}},
      {"OfxParamTypeRGB", "1 0.5 -0.25", std::vector<double>{1, 0.5, -0.25}},
      {"OfxParamTypeInteger", "7", std::vector<double>{7}},
      {"OfxParamTypeBoolean", "1", std::vector<double>{1}},
      {"OfxParamTypeDouble", "abc", std::nullopt},
      {"OfxParamTypeString", "text", std::nullopt},
      {"OfxParamTypePushButton", "1", std::nullopt},
  };
  const auto check = [&] {
    for (const Case& c : cases) {
      Described d(c.type, c.text);
      const auto value = newNodeValue(d.param);
      ASSERT_EQ(value.has_value(), c.values.has_value()) << c.type << " \"" << c.text << "\"";
      if (value) {
        EXPECT_EQ(value->values, *c.values) << c.text;
        EXPECT_EQ(value->type, c.type);
        EXPECT_TRUE(value->keys.empty());
      }
    }
  };
  check();
  // A host in a comma-decimal locale reads the same numbers.
  nuvrel::testing::CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << nuvrel::testing::CommaLocale::missing();
  check();
}

TEST(InspectorText, AChoiceTakesTheOptionWrittenExactly) {
  Described exact("OfxParamTypeChoice", "Double", {"Standard", "Double"});
  const auto value = newNodeValue(exact.param);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->values, std::vector<double>{1});
  EXPECT_EQ(value->text, "Double");
  Described lower("OfxParamTypeChoice", "double", {"Standard", "Double"});
  EXPECT_FALSE(newNodeValue(lower.param));
  Described none("OfxParamTypeChoice", "", {"Standard", "Double"});
  EXPECT_FALSE(newNodeValue(none.param));
}

TEST(InspectorText, ShowWhenRulesReadTheirNumberAsAtoiDoes) {
  struct Case {
    const char* text;
    bool rule;
    const char* param;
    int value;
  };
  for (const Case& c : {Case{"mode:2", true, "mode", 2}, Case{"mode: -1", true, "mode", -1},
                        Case{"mode:3x", true, "mode", 3}, Case{"mode:x", true, "mode", 0},
                        Case{"a:b:4", true, "a", 0}, Case{"mode2", false, "", 0}, Case{"", false, "", 0}}) {
    const auto rule = parseShowWhen(c.text);
    ASSERT_EQ(rule.has_value(), c.rule) << c.text;
    if (!rule) continue;
    EXPECT_EQ(rule->param, c.param) << c.text;
    EXPECT_EQ(rule->value, c.value) << c.text;
  }
}

TEST(InspectorText, RoundingGoesHalvesAwayFromZero) {
  for (const auto& [in, out] : std::vector<std::pair<double, int>>{
           {2.6, 3}, {2.5, 3}, {-2.5, -3}, {-2.4, -2}, {1e300, INT_MAX}, {-1e300, INT_MIN}, {NAN, 0}})
    EXPECT_EQ(roundToInt(in), out) << in;
}

}  // namespace
}  // namespace nuvrel::editor::testing
