// Crash records as text for people.

#include <gtest/gtest.h>

#include <ctime>

#include "engine/crashtrail/CrashSummary.h"

namespace nuvrel::crashtrail {
namespace {

Crash crashAt(std::int64_t time) {
  Crash crash;
  crash.time = time;
  return crash;
}

TEST(CrashAge, PhrasesFollowTheHourAndDayBoundaries) {
  const std::int64_t now = 1800000000;
  const std::pair<std::int64_t, const char*> cases[] = {
      {-100, "less than an hour ago"},
      {0, "less than an hour ago"},
      {3599, "less than an hour ago"},
      {3600, "1 hour ago"},
      {7199, "1 hour ago"},
      {7200, "2 hours ago"},
      {86399, "23 hours ago"},
      {86400, "1 day ago"},
      {172799, "1 day ago"},
      {172800, "2 days ago"},
      {45 * 86400 + 5, "45 days ago"},
  };
  for (const auto& [age, text] : cases) EXPECT_EQ(ageText(crashAt(now - age), now), text) << age;
  EXPECT_EQ(ageText(crashAt(0), now), "");
  EXPECT_EQ(ageText(crashAt(-5), now), "");
}

TEST(CrashAge, DaysKeepTheirFractions) {
  const std::int64_t now = 1800000000;
  EXPECT_DOUBLE_EQ(ageDays(crashAt(now - 129600), now), 1.5);
  EXPECT_DOUBLE_EQ(ageDays(crashAt(now - 1), now), 1.0 / 86400.0);
  EXPECT_DOUBLE_EQ(ageDays(crashAt(now + 500), now), 0.0) << "dated in the future";
  EXPECT_DOUBLE_EQ(ageDays(crashAt(0), now), -1.0);
  // Without a `now` the clock is read: a crash of a week ago is about seven days old.
  const std::int64_t clock = std::time(nullptr);
  EXPECT_NEAR(ageDays(crashAt(clock - 7 * 86400)), 7.0, 0.01);
  EXPECT_EQ(ageText(crashAt(clock - 7 * 86400 - 600)), "7 days ago");
}

TEST(CrashVersions, NamesWhateverIsKnown) {
  struct Case {
    const char* host;
    const char* plugin;
    const char* text;
  };
  const Case cases[] = {{"1.2", "4.0", "Zelvo 1.2 / plug-in 4.0"},
                        {"1.2", "", "Zelvo 1.2"},
                        {"", "4.0", "plug-in 4.0"},
                        {"", "", ""}};
  for (const Case& c : cases) {
    Crash crash;
    crash.hostVersion = c.host;
    crash.pluginVersion = c.plugin;
    EXPECT_EQ(versionsText(crash), c.text);
  }
}

TEST(CrashSummaryLine, JoinsWhatIsKnownIntoOneLine) {
  const std::int64_t now = std::time(nullptr);
  Crash blur;
  blur.pluginId = "vendor.blur";
  blur.action = "OfxImageEffectActionRender";
  blur.when = "2026-03-02 14:05:09";
  blur.time = now - 216000;  // two and a half days
  blur.hostVersion = "1.2";
  blur.pluginVersion = "4.0";
  blur.thread = "t3";
  blur.alsoRunning = {"vendor.glow"};
  blur.notes = {"not shown"};
  blur.pluginText = "/not/shown";
  EXPECT_EQ(summary(blur),
            "vendor.blur crashed the host in OfxImageEffectActionRender on 2026-03-02 14:05:09 (2 days ago, "
            "with Zelvo "
            "1.2 / plug-in 4.0, thread t3); also running: vendor.glow");

  Crash bare;
  bare.pluginId = "vendor.bare";
  bare.when = "2026-01-01 00:00:00";
  EXPECT_EQ(summary(bare), "vendor.bare crashed the host in  on 2026-01-01 00:00:00");

  Crash threadOnly = bare;
  threadOnly.thread = "t9";
  threadOnly.certain = false;
  EXPECT_EQ(summary(threadOnly),
            "vendor.bare may have crashed the host in  on 2026-01-01 00:00:00 (thread t9)");

  Crash versionsOnly = bare;
  versionsOnly.pluginVersion = "2.0";
  versionsOnly.alsoRunning = {"t1 a Render", "t2 b Load"};
  EXPECT_EQ(summary(versionsOnly),
            "vendor.bare crashed the host in  on 2026-01-01 00:00:00 (with plug-in 2.0); also running: t1 a "
            "Render; t2 "
            "b Load");
}

// The version a record names is the one held back: "3.0" alone or before its label in brackets;
// a record naming none that reads may be of any version.
TEST(CrashVersions, ARecordIsOfTheVersionItNamesOrOfAnyWhenItNamesNone) {
  struct Case {
    const char* recorded;
    int major, minor;
    bool of;
  };
  const Case cases[] = {
      {"3.0", 3, 0, true},
      {"3.0", 2, 0, false},
      {"3.0", 3, 1, false},
      {"3.0", 30, 0, false},
      {"13.0", 3, 0, false},
      {"3.0 (3.0.2-beta)", 3, 0, true},
      {"3.0 (3.0.2-beta)", 2, 0, false},
      {"2.10", 2, 1, false},
      {"2.10", 2, 10, true},
      // Nothing that reads as a version: whichever ran is not known.
      {"", 2, 0, true},
      {"", 7, 4, true},
      {"beta", 2, 0, true},
      {"3", 2, 0, true},
      {"3.0beta", 2, 0, true},
  };
  for (const Case& c : cases) {
    Crash crash;
    crash.pluginVersion = c.recorded;
    EXPECT_EQ(ofVersion(crash, c.major, c.minor), c.of)
        << "\"" << c.recorded << "\" against " << c.major << "." << c.minor;
  }
}

// What the host does to set a plug-in up, as the crash trail names the actions: only those are
// crashes every look at the installed plug-ins would meet again.
TEST(CrashActions, SettingUpIsHandingOverTheHostLoadingAndDescribing) {
  const std::pair<const char*, bool> cases[] = {
      {"SetHost", true},
      {"OfxActionLoad", true},
      {"OfxActionDescribe", true},
      {"OfxImageEffectActionDescribeInContext", false},
      {"OfxActionCreateInstance", false},
      {"OfxImageEffectActionRender", false},
      {"OfxActionUnload", false},
      {"", false},
  };
  for (const auto& [action, loading] : cases) {
    Crash crash;
    crash.action = action;
    EXPECT_EQ(whileLoading(crash), loading) << action;
  }
}

}  // namespace
}  // namespace nuvrel::crashtrail
