#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/model/Base64.h"
#include "engine/model/Zip.h"
#include "engine/updates/Digest.h"
#include "engine/updates/EngineChoice.h"
#include "engine/updates/EngineStore.h"
#include "engine/updates/FeedbackForm.h"
#include "engine/updates/UpdateJobs.h"
#include "tests/model/ScratchFolder.h"
#include "tests/updates/ForeignFolders.h"
#include "tests/updates/LocalSite.h"
#include "tests/updates/SigningSupport.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::ScratchFolder;
using testing::ThrowawayKey;

constexpr const char* kReleasesPath = "/toolshed/zelvo/api/v1/releases";
constexpr const char* kPackagePath = "/files/zelvo-2.4.1.zip";
constexpr const char* kLabel = "Zelvo 2.4.1 build 57";

std::string engineArchive() {
  const EngineManifest manifest{"zelvo", "2.4.1",          57, "abc123", std::string(enginePlatformKey()),
                                1,       "Zelvo-engine.so"};
  std::string library =
      "\x7f"
      "ELF";
  for (int i = 0; i < 3000; ++i) library.push_back(char(i * 17 + (i >> 3)));
  return writeZip({{"engine.json", engineManifestJson(manifest)}, {"Zelvo-engine.so", library}});
}

// The site, its engine package and the engines directory of one test.
class UpdateJobsTest : public testing::LocalSiteTest {
 protected:
  void SetUp() override {
    LocalSiteTest::SetUp();
    ASSERT_TRUE(key_.valid());
    archive_ = engineArchive();
  }

  fs::path engines() const { return scratch_.path() / "engines"; }

  UpdateContext context(const std::string& runningFolder = "") const {
    UpdateContext c;
    c.enginesDirectory = engines();
    c.runningFolder = runningFolder;
    c.shellVersion = "0.30.0";
    c.shellBuild = "83";
    c.signingKey = key_.publicPoint();
    return c;
  }

  nlohmann::json engineJson() const {
    return {{"url", server.url(kPackagePath)},
            {"file", "zelvo-2.4.1.zip"},
            {"size", archive_.size()},
            {"sha256", sha256Hex(archive_)},
            {"signature", base64Encode(key_.signRaw(sha256(archive_)))},
            {"signature_alg", "ecdsa-p256-sha256"},
            {"shell_api", 1}};
  }

  std::string listText() const {
    nlohmann::json release = {
        {"version", "2.4.1"},
        {"build", 57},
        {"status", "supported"},
        {"platforms", {{platformKey(), {{"requires_installer", false}, {"engine", engineJson()}}}}}};
    return nlohmann::json{{"schema", 1}, {"releases", {release}}}.dump();
  }

  Release release() const { return parseReleaseList(listText())->releases.at(0); }

  static void check(UpdateJobs& jobs) {
    jobs.startReleaseCheck();
    ASSERT_TRUE(eventually([&] { return finished(jobs.releaseJob); }));
    jobs.pollUpdates();
    EXPECT_FALSE(jobs.releaseCheckRunning());
  }

  static void download(UpdateJobs& jobs, const Release& release, bool useAfter) {
    jobs.startEngineDownload(release, useAfter);
    ASSERT_NE(jobs.downloadJob, nullptr);
    ASSERT_TRUE(eventually([&] { return finished(jobs.downloadJob); }));
    jobs.pollUpdates();
    EXPECT_EQ(jobs.downloadJob, nullptr);
  }

  ScratchFolder scratch_;
  ThrowawayKey key_;
  std::string archive_;
};

TEST_F(UpdateJobsTest, CheckThenDownloadInstallsTheNewerEngine) {
  const struct {
    bool useAfter;
    std::string message;
    std::string active;
  } cases[] = {
      {true, std::string(kLabel) + " will be used the next time you start Media Composer.", "2.4.1-b57"},
      {false, std::string(kLabel) + " is downloaded. Choose Use to start it with Media Composer.", ""},
  };
  server.serve(kReleasesPath, 200, listText());
  server.serve(kPackagePath, 200, archive_);
  for (const auto& c : cases) {
    fs::remove_all(engines());
    UpdateJobs jobs(context());
    check(jobs);
    ASSERT_TRUE(jobs.releaseList.has_value()) << jobs.checkMessage;
    EXPECT_EQ(jobs.checkMessage, "");
    const auto newer = newerRelease(*jobs.releaseList, platformKey(), "0.30.0", 83, false);
    ASSERT_TRUE(newer.has_value());

    jobs.startEngineDownload(*newer, c.useAfter);
    const std::shared_ptr<HttpJob> job = jobs.downloadJob;
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(jobs.downloadVersion, "2.4.1");
    ASSERT_TRUE(eventually([&] { return finished(job); }));
    jobs.pollUpdates();

    EXPECT_EQ(jobs.engineMessage, c.message);
    EXPECT_FALSE(jobs.engineMessageIsError);
    EXPECT_TRUE(job->engineInstalled) << job->installError;
    EXPECT_EQ(job->received.load(), archive_.size());
    EXPECT_TRUE(job->response.body.empty()) << "the package stays in memory after it was installed";
    EXPECT_TRUE(EngineStore(engines(), key_.publicPoint()).isInstalled("2.4.1", 57));
    EXPECT_TRUE(fs::is_regular_file(engines() / "2.4.1-b57" / "engine.json"));
    EXPECT_EQ(readActiveEngine(engines()), c.active);
  }
}

TEST_F(UpdateJobsTest, AFailedCheckKeepsTheListOfAnEarlierOne) {
  UpdateJobs jobs(context());
  server.serve(kReleasesPath, 200, listText());
  check(jobs);
  ASSERT_TRUE(jobs.releaseList.has_value());

  const struct {
    int status;
    std::string body;
    std::string message;
  } cases[] = {
      {500, listText(), "127.0.0.1 answered 500."},
      {200, "[1, 2]", "127.0.0.1 answered with something that isn't a release list (not a JSON object)."},
      {200, R"({"schema": 2})",
       "127.0.0.1 answered with something that isn't a release list (unsupported release list schema)."},
  };
  for (const auto& c : cases) {
    server.serve(kReleasesPath, c.status, c.body);
    check(jobs);
    EXPECT_EQ(jobs.checkMessage, c.message);
    ASSERT_TRUE(jobs.releaseList.has_value()) << c.message;
    EXPECT_EQ(jobs.releaseList->releases.size(), 1u) << c.message;
  }
  server.serve(kReleasesPath, 200, listText());
  check(jobs);
  EXPECT_EQ(jobs.checkMessage, "") << "a good check clears the last failure";
}

TEST_F(UpdateJobsTest, ASiteThatCannotProveItselfGivesNoAnswer) {
  setSiteCertificateFile("");
  server.serve(kReleasesPath, 200, listText());
  UpdateJobs jobs(context());
  const std::shared_ptr<HttpJob> job = (jobs.startReleaseCheck(), jobs.releaseJob);
  ASSERT_TRUE(eventually([&] { return finished(job); }));
  jobs.pollUpdates();
  EXPECT_EQ(job->response.status, 0);
  EXPECT_NE(job->response.error, "");
  EXPECT_EQ(jobs.checkMessage, job->response.error);
  EXPECT_FALSE(jobs.releaseList.has_value());
  EXPECT_TRUE(server.log().empty()) << "nothing may be asked of a site that failed its certificate check";
}

TEST_F(UpdateJobsTest, ASlowCheckRunsOnceAndCanBeCancelled) {
  server.serve(kReleasesPath, 200, listText(), {}, true);
  UpdateJobs jobs(context());
  jobs.startReleaseCheck();
  const std::shared_ptr<HttpJob> job = jobs.releaseJob;
  jobs.startReleaseCheck();
  EXPECT_EQ(jobs.releaseJob, job) << "a second check started while one runs";
  ASSERT_TRUE(eventually([&] { return job->received.load() > 0; }));
  jobs.pollUpdates();
  EXPECT_TRUE(jobs.releaseCheckRunning());

  jobs.cancelNetworkJobs();
  EXPECT_EQ(jobs.releaseJob, job) << "cancelling keeps the job until it is collected";
  ASSERT_TRUE(eventually([&] { return finished(job); }));
  jobs.pollUpdates();
  EXPECT_EQ(jobs.checkMessage, "cancelled");
  EXPECT_FALSE(jobs.releaseList.has_value());
  EXPECT_EQ(server.log().size(), 0u) << "the held answer is not complete";
}

TEST_F(UpdateJobsTest, ClosingTheEditorCancelsItsUpdateJobs) {
  server.serve(kReleasesPath, 200, listText(), {}, true);
  server.serve(kPackagePath, 200, archive_, {}, true);
  std::shared_ptr<HttpJob> check;
  std::shared_ptr<HttpJob> fetch;
  {
    UpdateJobs jobs(context());
    jobs.startReleaseCheck();
    jobs.startEngineDownload(release(), true);
    check = jobs.releaseJob;
    fetch = jobs.downloadJob;
    ASSERT_TRUE(eventually([&] { return check->received.load() > 0 && fetch->received.load() > 0; }));
  }
  ASSERT_TRUE(eventually([&] { return finished(check) && finished(fetch); }));
  EXPECT_EQ(check->response.error, "cancelled");
  EXPECT_EQ(fetch->response.error, "cancelled");
  EXPECT_FALSE(fetch->engineInstalled);
  EXPECT_FALSE(fs::exists(engines() / "2.4.1-b57"));
}

TEST_F(UpdateJobsTest, FailedDownloadsLeaveNoEngineAndNoChoice) {
  const std::string tooLarge = std::string("Couldn't download ") + kLabel + ": the answer is too large.";
  const struct {
    const char* name;
    int status;
    std::string body;
    std::uint64_t limit;
    std::string message;  // a whole message, or its beginning when `prefix` is set
    bool prefix;
  } cases[] = {
      {"refused", 404, "none", kEngineDownloadLimit,
       std::string("Couldn't download ") + kLabel + " (127.0.0.1 answered 404).", false},
      {"one byte too long reaches the store", 200, archive_ + "x", kEngineDownloadLimit,
       std::string(kLabel) + " wasn't installed: ", true},
      {"two bytes too long are cut off while they arrive", 200, archive_ + "xy", kEngineDownloadLimit,
       tooLarge, false},
      {"a declared size above the absolute cap does not lift it", 200, archive_, archive_.size() / 2,
       tooLarge, false},
      {"signed by another key", 200, archive_, kEngineDownloadLimit,
       std::string(kLabel) + " wasn't installed: ", true},
  };
  for (const auto& c : cases) {
    server.serve(kPackagePath, c.status, c.body);
    UpdateContext ctx = context();
    ctx.downloadLimit = c.limit;
    if (std::string(c.name) == "signed by another key") ctx.signingKey = ThrowawayKey().publicPoint();
    UpdateJobs jobs(ctx);
    download(jobs, release(), true);
    if (c.prefix) {
      EXPECT_EQ(jobs.engineMessage.rfind(c.message, 0), 0u) << c.name << ": " << jobs.engineMessage;
      EXPECT_GT(jobs.engineMessage.size(), c.message.size()) << c.name << ": the store's reason is missing";
    } else {
      EXPECT_EQ(jobs.engineMessage, c.message) << c.name;
    }
    EXPECT_TRUE(jobs.engineMessageIsError) << c.name;
    EXPECT_FALSE(fs::exists(engines() / "2.4.1-b57")) << c.name;
    EXPECT_EQ(readActiveEngine(engines()), "") << c.name;
  }
}

TEST_F(UpdateJobsTest, OneDownloadAtATimeAndOnlyOfAnEnginePackageForThisPlatform) {
  server.serve(kPackagePath, 200, archive_, {}, true);
  Release elsewhere = release();
  elsewhere.platforms = {{"other-platform", elsewhere.platforms.begin()->second}};
  Release installerOnly = release();
  installerOnly.platforms.begin()->second.engine.reset();
  UpdateJobs jobs(context());
  for (const Release& r : {elsewhere, installerOnly}) {
    jobs.startEngineDownload(r, true);
    EXPECT_EQ(jobs.downloadJob, nullptr);
  }

  jobs.startEngineDownload(release(), true);
  const std::shared_ptr<HttpJob> job = jobs.downloadJob;
  ASSERT_NE(job, nullptr);
  Release other = release();
  other.version = "2.5.0";
  jobs.startEngineDownload(other, false);
  EXPECT_EQ(jobs.downloadJob, job);
  EXPECT_EQ(jobs.downloadVersion, "2.4.1");
  EXPECT_TRUE(jobs.useAfterDownload);

  jobs.cancelNetworkJobs();
  ASSERT_TRUE(eventually([&] { return finished(job); }));
  jobs.pollUpdates();
  EXPECT_EQ(jobs.engineMessage, std::string("Couldn't download ") + kLabel + ": cancelled.");
}

TEST_F(UpdateJobsTest, UseNamesWhetherTheChoiceRunsNowOrAtTheNextStart) {
  const struct {
    const char* running;
    const char* folder;
    const char* message;
  } cases[] = {
      {"2.4.1-b57", "2.4.1-b57", "Zelvo 2.4.1 is running now and stays chosen."},
      {"", "", "Zelvo 2.4.1 is running now and stays chosen."},
      {"", "2.4.1-b57", "Zelvo 2.4.1 will be used the next time you start Media Composer."},
      {"2.4.1-b57", "", "Zelvo 2.4.1 will be used the next time you start Media Composer."},
  };
  for (const auto& c : cases) {
    UpdateJobs jobs(context(c.running));
    jobs.engineMessageIsError = true;
    jobs.useEngine(c.folder, "Zelvo 2.4.1");
    EXPECT_EQ(jobs.engineMessage, c.message) << c.running << " / " << c.folder;
    EXPECT_FALSE(jobs.engineMessageIsError);
    EXPECT_EQ(readActiveEngine(engines()), c.folder);
  }

  testing::writeBytes(scratch_.path() / "file", "not a folder");
  UpdateContext blocked = context();
  blocked.enginesDirectory = scratch_.path() / "file";
  UpdateJobs jobs(blocked);
  jobs.useEngine("2.4.1-b57", "Zelvo 2.4.1");
  EXPECT_EQ(jobs.engineMessage, "Couldn't choose Zelvo 2.4.1 (the engines folder can't be written).");
  EXPECT_TRUE(jobs.engineMessageIsError);
}

// An engines folder another user controls gets no download and no choice, and the editor says why;
// the engine that runs and the folder's contents stay as they are.
TEST_F(UpdateJobsTest, AnEnginesFolderOthersControlGetsNoDownloadAndNoChoice) {
  server.serve(kPackagePath, 200, archive_);
  for (const testing::ForeignCase& c : testing::foreignCases(engines())) {
    SCOPED_TRACE(c.name);
    fs::remove_all(engines());
    fs::remove_all(scratch_.path() / "engines-theirs");
    fs::permissions(scratch_.path(), fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(engines());
    testing::writeBytes(engines() / "active", "2.3.0-b50\n");
    c.spoil();
    const auto before = testing::snapshot(scratch_.path());

    UpdateJobs jobs(context());
    jobs.startEngineDownload(release(), true);
    const bool started = jobs.downloadJob != nullptr;
    if (started) {
      ASSERT_TRUE(eventually([&] { return finished(jobs.downloadJob); }));
      jobs.pollUpdates();
    }
    EXPECT_FALSE(started) << "nothing is downloaded for a folder that can't take it";
    EXPECT_EQ(jobs.engineMessage.rfind(std::string(kLabel) + " wasn't installed: " + c.says, 0), 0u)
        << jobs.engineMessage;
    EXPECT_TRUE(jobs.engineMessageIsError);

    jobs.useEngine("", "Zelvo 2.4.1");
    EXPECT_EQ(jobs.engineMessage.rfind(
                  "Couldn't choose Zelvo 2.4.1 (the engines folder can't be written). " + c.says, 0),
              0u)
        << jobs.engineMessage;
    EXPECT_TRUE(jobs.engineMessageIsError);
    EXPECT_EQ(testing::snapshot(scratch_.path()), before);
  }
}

TEST_F(UpdateJobsTest, QueuedCommandsOpenPopupsAndCheckOnlyWhenNeeded) {
  server.serve(kReleasesPath, 200, listText());
  UpdateJobs jobs(context());
  FeedbackState feedback;

  EXPECT_TRUE(runFeedbackCommand("open-versions", jobs, feedback));
  EXPECT_TRUE(jobs.openVersionsPopup);
  ASSERT_TRUE(jobs.releaseCheckRunning()) << "the versions popup needs a list";
  ASSERT_TRUE(eventually([&] { return finished(jobs.releaseJob); }));
  jobs.pollUpdates();
  ASSERT_TRUE(jobs.releaseList.has_value());

  EXPECT_TRUE(runFeedbackCommand("open-versions", jobs, feedback));
  EXPECT_FALSE(jobs.releaseCheckRunning()) << "a held list is shown without a new check";
  EXPECT_TRUE(runFeedbackCommand("open-updates", jobs, feedback));
  EXPECT_TRUE(jobs.openUpdatePopup);
  EXPECT_TRUE(jobs.releaseCheckRunning()) << "the update popup always asks again";

  EXPECT_TRUE(runFeedbackCommand("feedback:feature", jobs, feedback));
  EXPECT_TRUE(runFeedbackCommand("open-feedback", jobs, feedback));
  EXPECT_EQ(feedback.kind, FeedbackKind::FeatureRequest);
  EXPECT_TRUE(feedback.open);
  for (const char* other : {"open-update", "Open-Feedback", "", "open-feedback "})
    EXPECT_FALSE(runFeedbackCommand(other, jobs, feedback)) << other;
}

TEST(ReleaseLabelTest, NamesTheBuildOnlyWhenThereIsOne) {
  const std::tuple<const char*, int, const char*> cases[] = {
      {"0.31.0", 0, "Zelvo 0.31.0"}, {"0.31.0", 90, "Zelvo 0.31.0 build 90"}, {"0.31.0", -4, "Zelvo 0.31.0"}};
  for (const auto& [version, build, label] : cases) EXPECT_EQ(releaseLabel(version, build), label);
}

}  // namespace
}  // namespace nuvrel
