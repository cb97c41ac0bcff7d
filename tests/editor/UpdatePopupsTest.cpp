// The update, versions and feedback popups through the headless harness, against a local HTTPS
// site that plays the maker's and a signing key made for the test run: a user's clicks download,
// verify, install and choose engines, list and remove them, and send reports.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "ClosingWindow.h"
#include "DrawnText.h"
#include "EditorFixture.h"
#include "engine/avx/EngineInfo.h"
#include "engine/model/Base64.h"
#include "engine/model/Zip.h"
#include "engine/updates/Digest.h"
#include "engine/updates/EngineChoice.h"
#include "engine/updates/EngineStore.h"
#include "engine/updates/SiteAddress.h"
#include "tests/support/GroupsOfUsers.h"
#include "tests/support/LocalHttpsServer.h"
#include "tests/updates/SigningSupport.h"

namespace nuvrel::editor::testing {
namespace {

namespace fs = std::filesystem;
using nuvrel::testing::ThrowawayKey;

constexpr const char* kReleasesPath = "/toolshed/zelvo/api/v1/releases";
constexpr const char* kBugReportsPath = "/toolshed/zelvo/api/v1/bug-reports";

// An engine package as the maker publishes it: a zip with the manifest and the library.
std::string engineArchive(const std::string& version, int build) {
  const EngineManifest manifest{"zelvo", version,          build, "abc123", std::string(enginePlatformKey()),
                                1,       "Zelvo-engine.so"};
  std::string library =
      "\x7f"
      "ELF";
  for (int i = 0; i < 2000; ++i) library.push_back(char(i * 31 + build));
  return writeZip({{"engine.json", engineManifestJson(manifest)}, {"Zelvo-engine.so", library}});
}

// Everything a listed release with a downloadable engine says, signed with `key`.
nlohmann::json releaseJson(const std::string& version, int build, const std::string& url,
                           const std::string& archive, const ThrowawayKey& key) {
  const nlohmann::json engine = {{"url", url},
                                 {"file", "zelvo-" + version + ".zip"},
                                 {"size", archive.size()},
                                 {"sha256", sha256Hex(archive)},
                                 {"signature", base64Encode(key.signRaw(sha256(archive)))},
                                 {"signature_alg", "ecdsa-p256-sha256"},
                                 {"shell_api", 1}};
  return {{"version", version},
          {"build", build},
          {"status", "supported"},
          {"channel", "stable"},
          {"date", "2026-11-30"},
          {"summary", "Faster renders."},
          {"platforms", {{platformKey(), {{"requires_installer", false}, {"engine", engine}}}}}};
}

// The listing of the engines directory, file by file with contents, to see that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string bytes;
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    files[fs::relative(entry.path(), folder).string()] = bytes;
  }
  return files;
}

// A shell with its installer's engine 0.30.0 build 83 attached this engine; the site is the local
// server; the update jobs check packages against the test's key.
class UpdatePopupsTest : public EditorFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.running()) << "the local HTTPS server did not start";
    ASSERT_TRUE(key.valid());
    savedContext_ = appContext();
    savedSite_ = siteBaseAddress();
    savedCertificates_ = siteCertificateFile();
    setSiteBaseAddress(server.url(""));
    setSiteCertificateFile(server.caFile());
    attach("");
    archive = engineArchive("2.4.1", 57);
  }

  void TearDown() override {
    EditorFixture::TearDown();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (runningHttpJobs() != 0 && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(runningHttpJobs(), 0u) << "a job thread is still running";
    appContext() = savedContext_;
    setSiteBaseAddress(savedSite_);
    setSiteCertificateFile(savedCertificates_);
  }

  fs::path engines() const { return home.path / "engines"; }

  void attach(const std::string& runningFolder) {
    AppContext& app = appContext();
    app.shellApi = 1;
    app.shellVersion = "0.30.0";
    app.shellBuild = "83";
    app.engineFolder = runningFolder;
    app.enginesDirectory = engines();
    app.fallback = 0;
    app.chosenFolder.clear();
  }

  // Opens the editor with update jobs over the test's engines directory and key.
  void openEditor() {
    open();
    UpdateContext context;
    context.enginesDirectory = engines();
    context.runningFolder = appContext().engineFolder;
    context.shellVersion = "0.30.0";
    context.shellBuild = "83";
    context.signingKey = key.publicPoint();
    editor->updates = std::make_unique<UpdateJobs>(context);
  }

  void serveList(const std::vector<nlohmann::json>& releases) {
    server.serve(kReleasesPath, 200, nlohmann::json{{"schema", 1}, {"releases", releases}}.dump());
  }

  nlohmann::json newerRelease(const ThrowawayKey& signer) const {
    return releaseJson("2.4.1", 57, server.url("/files/zelvo-2.4.1.zip"), archive, signer);
  }

  // Queues `command`, draws until the release list is in and `anchor` is drawn, then two frames more.
  bool openWithList(const std::string& command, const std::string& anchor) {
    editor->queueKeyCommands(command);
    if (!framesUntil([&] { return editor->updates->releaseList.has_value() && drawn(anchor); })) return false;
    frames(2);
    return true;
  }

  bool drawn(const std::string& anchor) const {
    ImVec2 centre;
    return uiPosition(editor->uiPositions, anchor, centre);
  }

  // Installs a package into the engines directory as an earlier download would have.
  void installDirectly(const std::string& version, int build) {
    const std::string bytes = engineArchive(version, build);
    const auto list = parseReleaseList(nlohmann::json{
        {"schema", 1}, {"releases", {releaseJson(version, build, "https://x/p.zip", bytes, key)}}}
                                           .dump());
    ASSERT_TRUE(list.has_value());
    const Release& release = list->releases.at(0);
    std::string error;
    ASSERT_TRUE(
        EngineStore(engines(), key.publicPoint())
            .install(bytes, release, *release.platforms.at(platformKey()).engine, platformKey(), &error))
        << error;
  }

  LocalHttpsServer server;
  ThrowawayKey key;
  std::string archive;

 private:
  AppContext savedContext_;
  std::string savedSite_;
  std::string savedCertificates_;
};

TEST_F(UpdatePopupsTest, OpenUpdatesAndThePrimaryButtonDownloadVerifyInstallAndChooseTheEngine) {
  serveList({newerRelease(key)});
  server.serve("/files/zelvo-2.4.1.zip", 200, archive);
  openEditor();
  editor->queueKeyCommands("open-updates");
  ASSERT_TRUE(framesUntil([&] { return drawn("updates:action"); })) << editor->updates->checkMessage;
  EXPECT_TRUE(editor->updates->releaseList.has_value());

  ASSERT_TRUE(click("updates:action"));
  ASSERT_TRUE(
      framesUntil([&] { return !editor->updates->downloadJob && !editor->updates->engineMessage.empty(); }));
  EXPECT_EQ(editor->updates->engineMessage,
            "Zelvo 2.4.1 build 57 will be used the next time you start Media Composer.");
  EXPECT_FALSE(editor->updates->engineMessageIsError);
  EXPECT_TRUE(EngineStore(engines(), key.publicPoint()).isInstalled("2.4.1", 57));
  EXPECT_EQ(readActiveEngine(engines()), "2.4.1-b57");
  // Installed and chosen: the offer turns into the ready line, with no button left to press.
  frames(2);
  EXPECT_FALSE(drawn("updates:action"));
  EXPECT_TRUE(drawn("updates:close"));
  ASSERT_TRUE(click("updates:close"));
  frames(2);
  EXPECT_FALSE(drawn("updates:close"));
}

TEST_F(UpdatePopupsTest, FailuresShowTheirTextsAndLeaveTheStoreAsItWas) {
  ThrowawayKey stranger;
  ASSERT_TRUE(stranger.valid());
  installDirectly("2.3.0", 50);
  ASSERT_TRUE(writeActiveEngine(engines(), "2.3.0-b50", installerTag("0.30.0", "83")));
  const auto before = snapshot(engines());
  struct Case {
    const char* name;
    nlohmann::json release;
    std::string package;
    std::string messageStart;
  };
  const Case cases[] = {
      {"a download cut short", newerRelease(key), archive.substr(0, archive.size() / 2),
       "Zelvo 2.4.1 build 57 wasn't installed: "},
      {"a package signed by another key", newerRelease(stranger), archive,
       "Zelvo 2.4.1 build 57 wasn't installed: "},
      {"a package the site no longer has", newerRelease(key), "",
       "Couldn't download Zelvo 2.4.1 build 57 (127.0.0.1 answered 404)."},
  };
  for (const Case& c : cases) {
    serveList({c.release});
    server.serve("/files/zelvo-2.4.1.zip", c.package.empty() ? 404 : 200, c.package);
    openEditor();
    editor->queueKeyCommands("open-updates");
    ASSERT_TRUE(framesUntil([&] { return drawn("updates:action"); })) << c.name;
    ASSERT_TRUE(click("updates:action")) << c.name;
    ASSERT_TRUE(framesUntil([&] {
      return !editor->updates->downloadJob && !editor->updates->engineMessage.empty();
    })) << c.name;
    EXPECT_TRUE(editor->updates->engineMessageIsError) << c.name;
    EXPECT_EQ(editor->updates->engineMessage.rfind(c.messageStart, 0), 0u)
        << c.name << ": " << editor->updates->engineMessage;
    EXPECT_EQ(snapshot(engines()), before) << c.name << " changed the engines directory";
    // The offer stays: the user may try again.
    frames(2);
    EXPECT_TRUE(drawn("updates:action")) << c.name;
  }
}

TEST_F(UpdatePopupsTest, AnUnreachableSiteSaysSoAndOffersTryAgain) {
  installDirectly("2.3.0", 50);
  const auto before = snapshot(engines());
  // A port nothing listens on.
  setSiteBaseAddress("https://127.0.0.1:1");
  openEditor();
  editor->queueKeyCommands("open-updates");
  ASSERT_TRUE(framesUntil([&] { return drawn("updates:tryAgain"); }));
  EXPECT_FALSE(editor->updates->releaseList.has_value());
  EXPECT_FALSE(editor->updates->checkMessage.empty());
  EXPECT_EQ(snapshot(engines()), before);
  ASSERT_TRUE(click("updates:tryAgain"));
  EXPECT_TRUE(editor->updates->releaseCheckRunning() || !editor->updates->checkMessage.empty());
}

TEST_F(UpdatePopupsTest, VersionsListReleasesAndDownloadsWithTheirActions) {
  // Running: a downloaded 2.3.0, which the list no longer carries. Also downloaded: 2.4.1.
  installDirectly("2.3.0", 50);
  installDirectly("2.4.1", 57);
  attach("2.3.0-b50");
  ASSERT_TRUE(writeActiveEngine(engines(), "2.3.0-b50", installerTag("0.30.0", "83")));
  nlohmann::json beta = releaseJson("2.5.0", 60, server.url("/files/zelvo-2.5.0.zip"), archive, key);
  beta["channel"] = "beta";
  serveList({newerRelease(key), beta});
  openEditor();
  ASSERT_TRUE(openWithList("open-versions", "versions:close"));
  // The listed 2.4.1, downloaded and not chosen: Use and Remove.
  EXPECT_TRUE(drawn("versions:use:2.4.1-b57"));
  EXPECT_TRUE(drawn("versions:remove:2.4.1-b57"));
  // The running 2.3.0, not in the list: chosen already and running, so neither Use nor Remove.
  EXPECT_FALSE(drawn("versions:use:2.3.0-b50"));
  EXPECT_FALSE(drawn("versions:remove:2.3.0-b50"));
  // The installer's version, not listed: its row offers Use (another engine is chosen).
  EXPECT_TRUE(drawn("versions:use:"));
  // Betas only when asked for.
  EXPECT_FALSE(drawn("versions:download:2.5.0-b60"));
  editor->updates->showBeta = true;
  frames(2);
  EXPECT_TRUE(drawn("versions:download:2.5.0-b60"));

  // Choose 2.4.1, then the installer's: each writes the active file.
  ASSERT_TRUE(click("versions:use:2.4.1-b57"));
  EXPECT_EQ(readActiveEngine(engines()), "2.4.1-b57");
  EXPECT_EQ(editor->updates->engineMessage,
            "Zelvo 2.4.1 build 57 will be used the next time you start Media Composer.");
  frames(2);
  EXPECT_FALSE(drawn("versions:use:2.4.1-b57")) << "Use is offered for the chosen folder";
  EXPECT_TRUE(drawn("versions:use:2.3.0-b50"));
  EXPECT_FALSE(drawn("versions:remove:2.3.0-b50")) << "the running engine can be removed";

  // Remove 2.4.1.
  ASSERT_TRUE(click("versions:remove:2.4.1-b57"));
  EXPECT_EQ(editor->updates->engineMessage, "Zelvo 2.4.1 build 57 was removed from this computer.");
  EXPECT_FALSE(EngineStore(engines(), key.publicPoint()).isInstalled("2.4.1", 57));
  EXPECT_TRUE(EngineStore(engines(), key.publicPoint()).isInstalled("2.3.0", 50));
  frames(2);
  EXPECT_TRUE(drawn("versions:download:2.4.1-b57")) << "a removed release is offered for download again";

  ASSERT_TRUE(click("versions:close"));
  frames(2);
  EXPECT_FALSE(editor->updates->versionsPopupOpen);
}

// An engines folder the group may write to is used for nothing: its engines are neither offered
// nor removable, a download is refused before it starts, and the popups say why.
TEST_F(UpdatePopupsTest, AnEnginesFolderOthersCanWriteOffersNothingThereAndSaysWhy) {
  installDirectly("2.4.1", 57);
  fs::permissions(engines(), fs::perms::group_write, fs::perm_options::add);
  nuvrel::testsupport::shareWithAnotherUsersGroup(engines());
  const auto before = snapshot(engines());
  const std::string why = "Nothing is kept in " + engines().string() + " because " + engines().string() +
                          " is writable by the group";
  serveList({newerRelease(key)});
  server.serve("/files/zelvo-2.4.1.zip", 200, archive);
  openEditor();

  // The update popup offers no Use for the copy in that folder, nor a download into it.
  ASSERT_TRUE(openWithList("open-updates", "updates:close"));
  EXPECT_FALSE(drawn("updates:action"));
  ASSERT_TRUE(click("updates:close"));

  ASSERT_TRUE(openWithList("open-versions", "versions:close"));
  EXPECT_FALSE(drawn("versions:remove:2.4.1-b57"));
  EXPECT_FALSE(drawn("versions:use:2.4.1-b57"));
  EXPECT_FALSE(drawn("versions:use:")) << "the installer's version runs next, as the shell will choose it";
  ASSERT_TRUE(click("versions:download:2.4.1-b57"));
  EXPECT_EQ(editor->updates->downloadJob, nullptr);
  EXPECT_EQ(editor->updates->engineMessage.rfind("Zelvo 2.4.1 build 57 wasn't installed: " + why, 0), 0u)
      << editor->updates->engineMessage;
  EXPECT_TRUE(editor->updates->engineMessageIsError);
  EXPECT_EQ(snapshot(engines()), before);
}

// An active file the shell could not read names no folder, or one it must not trust: the Versions
// popup still says the choice was not used, and what stands where the file should be.
TEST_F(UpdatePopupsTest, AnActiveFileThatCouldNotBeReadIsExplainedInVersions) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string chosenFolder;  // as the shell passes it
    std::string shown;
  } cases[] = {
      {"a named pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "",
       "The chosen engine wasn't started: its files can't be read (" + engines().string() +
           "/active is a named pipe, not a regular file). The installer's version runs instead."},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }, "",
       "The chosen engine wasn't started: its files can't be read (" + engines().string() +
           "/active is a folder, not a regular file). The installer's version runs instead."},
      {"the user's own link naming a folder",
       [this](const fs::path& at) {
         std::ofstream(home.path / "kept-choice") << "2.4.1-b57\n";
         fs::create_symlink(home.path / "kept-choice", at);
       },
       "2.4.1-b57",
       "The chosen 2.4.1-b57 wasn't started: its files can't be read (" + engines().string() +
           "/active is a link, not a regular file). The installer's version runs instead."},
  };
  serveList({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(engines());
    fs::remove(home.path / "kept-choice");
    fs::create_directories(engines());
    c.make(engines() / "active");
    attach("");
    appContext().fallback = int(EngineFallback::FilesUnreadable);
    appContext().chosenFolder = c.chosenFolder;
    openEditor();
    ASSERT_TRUE(openWithList("open-versions", "versions:close"));
    EXPECT_NE(drawnGlyphs().find(withoutSpaces(c.shown)), std::string::npos) << drawnGlyphs();
    ASSERT_TRUE(click("versions:close"));
  }
}

TEST_F(UpdatePopupsTest, AStandaloneEditorOffersNoDownloadsAndNoInstallerRow) {
  appContext().shellApi = 0;
  nlohmann::json withPage = newerRelease(key);
  withPage["platforms"][platformKey()]["requires_installer"] = true;
  withPage["download_page"] = server.url("/download");
  serveList({withPage});
  openEditor();
  ASSERT_TRUE(openWithList("open-versions", "versions:close"));
  EXPECT_FALSE(drawn("versions:download:2.4.1-b57"));
  EXPECT_FALSE(drawn("versions:use:"));
  EXPECT_TRUE(drawn("versions:page:2.4.1-b57"));
}

TEST_F(UpdatePopupsTest, FeedbackNeedsATitleAndASentReportShowsTheRepliesId) {
  server.serve(kBugReportsPath, 201, R"({"id": "R1"})");
  openEditor();
  editor->queueKeyCommands("open-feedback");
  ASSERT_TRUE(framesUntil([&] { return editor->feedback.visible && drawn("feedback:send"); }));
  // The popup is placed once its height has been measured; a user sees it from then on.
  frames(3);
  ASSERT_TRUE(click("feedback:send"));
  EXPECT_EQ(editor->feedback.message, "Give it a title.");
  EXPECT_TRUE(editor->feedback.messageIsError);
  EXPECT_EQ(feedbackFieldError(editor->feedback, "title"), "Give it a title.");
  EXPECT_EQ(feedbackStatusLine(editor->feedback), "")
      << "the error belongs under the title, not on the status line";
  EXPECT_EQ(editor->feedback.job, nullptr);

  // Typed as a user types, into the fields the popup draws.
  ASSERT_TRUE(click("feedback:title"));
  ui.typeText("Export crashes");
  frames(1);
  ASSERT_TRUE(click("feedback:description"));
  ui.typeText("Exporting a 4K clip ends the host.");
  frames(1);
  EXPECT_EQ(editor->feedback.title, "Export crashes");
  ASSERT_TRUE(click("feedback:send"));
  ASSERT_TRUE(framesUntil([&] {
    return editor->feedback.job == nullptr && !editor->feedback.message.empty() &&
           editor->feedback.message != "Sending...";
  }));
  EXPECT_EQ(editor->feedback.message, "Thanks! Your bug report is R1.");
  EXPECT_EQ(editor->feedback.reportId, "R1");
  frames(2);
  EXPECT_FALSE(editor->feedback.visible) << "a sent report closes the popup";
  const nlohmann::json sent = server.entryFor(kBugReportsPath);
  ASSERT_FALSE(sent.is_null());
}

TEST_F(UpdatePopupsTest, EscapeInAFieldLeavesItWithItsTextAndEscapeOutsideClosesThePopup) {
  openEditor();
  FeedbackState& f = editor->feedback;
  struct Case {
    const char* anchor;
    std::string FeedbackState::*field;
    const char* typed;
  };
  for (const Case& c : {Case{"feedback:title", &FeedbackState::title, "Export crashes"},
                        Case{"feedback:description", &FeedbackState::description, "It ends the host."},
                        Case{"feedback:name", &FeedbackState::name, "Ada"},
                        Case{"feedback:email", &FeedbackState::email, "ada@example.com"}}) {
    editor->queueKeyCommands("open-feedback");
    ASSERT_TRUE(framesUntil([&] { return f.visible && drawn("feedback:send"); })) << c.anchor;
    frames(3);
    ASSERT_TRUE(click(c.anchor)) << c.anchor;
    ui.typeText(c.typed);
    frames(1);
    ASSERT_TRUE(ImGui::IsAnyItemActive()) << c.anchor;
    ui.pressChord(im::Key_Escape, drawer());
    frames(1);
    EXPECT_TRUE(f.visible) << "Escape in " << c.anchor << " only leaves the field";
    EXPECT_FALSE(ImGui::IsAnyItemActive()) << c.anchor;
    EXPECT_EQ(f.*c.field, c.typed) << c.anchor;
    ui.pressChord(im::Key_Escape, drawer());
    frames(1);
    EXPECT_FALSE(f.visible) << "Escape outside the fields closes, after " << c.anchor;
    EXPECT_EQ(f.*c.field, c.typed) << "the report stays for the next opening";
  }
}

TEST_F(UpdatePopupsTest, TheFooterNoticeShowsWhileItLastsInTheWidthItHas) {
  openEditor();
  frames(1);
  FeedbackState& f = editor->feedback;
  f.notice = "Thanks! Your bug report is R1.";
  f.reportId = "R1";
  f.noticeIsError = false;
  struct Case {
    float width;
    double until;
    bool shown;
  };
  // Whole, short ("Thanks! R1"), nothing when even that does not fit, nothing once it has ended.
  for (const Case& c : {Case{1000.0f, 1e9, true}, Case{70.0f, 1e9, true}, Case{5.0f, 1e9, false},
                        Case{1000.0f, 0.0, false}}) {
    f.noticeUntil = c.until;
    bool shown = !c.shown;
    ui.frame([&] {
      ImGui::Begin("footer");
      shown = editor->drawFeedbackNotice(c.width);
      ImGui::End();
    });
    EXPECT_EQ(shown, c.shown) << "width " << c.width << ", until " << c.until;
  }
}

// ---- on a real window

// The versions popup with a published release and a downloaded engine, drawn into a real window;
// the picture and where its buttons were go beside the test program for check_versions_screenshot.py.
class OnDisplayVersions : public UpdatePopupsTest {};

TEST_F(OnDisplayVersions, PopupWithAReleaseAndADownloadedEngine) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under xvfb-run)";
  installDirectly("2.4.1", 57);
  openEditor();
  editor->updates->releaseList =
      parseReleaseList(nlohmann::json{{"schema", 1}, {"releases", {newerRelease(key)}}}.dump());
  ASSERT_TRUE(editor->updates->releaseList.has_value());
  editor->updates->openVersionsPopup = true;
  const fs::path folder = fs::path(ZELVO_BINARY_DIR) / "tests" / "editor";
  const fs::path shot = folder / "versions-screenshot.png";
  nlohmann::json anchors = nlohmann::json::object();
  int openFrames = 0;
  ClosingWindow window(*editor, [&] {
    if (!editor->updates->versionsPopupOpen || ++openFrames < 3) return false;
    for (const char* anchor : {"versions:close", "versions:use:2.4.1-b57", "versions:remove:2.4.1-b57"}) {
      ImVec2 centre;
      if (uiPosition(editor->uiPositions, anchor, centre))
        anchors[anchor] = {{"x", centre.x}, {"y", centre.y}};
    }
    return true;
  });
  EditorWindowOptions options;
  options.width = 1280, options.height = 720;
  options.screenshotPath = shot.string();
  EXPECT_TRUE(runTestWindow(window, options))
      << "the versions popup did not open within " << kWindowWait.count() << " s";
  ASSERT_TRUE(fs::exists(shot));
  EXPECT_TRUE(window.shown);
  EXPECT_EQ(anchors.size(), 3u) << anchors.dump();
  std::ofstream(folder / "versions-screenshot.json") << anchors.dump(1);
}

}  // namespace
}  // namespace nuvrel::editor::testing
