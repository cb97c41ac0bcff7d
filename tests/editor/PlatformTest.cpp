#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "EditorFakes.h"
#include "engine/editor/core/FilePanel.h"
#include "engine/editor/core/HeadlessUi.h"
#include "engine/updates/SiteAddress.h"
#include "tests/support/GroupsOfUsers.h"

namespace nuvrel::editor {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/zelvo-platform-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempFolder() { fs::remove_all(path); }
  fs::path path;
};

void touch(const fs::path& file) { std::ofstream(file) << "x"; }

TEST(PlatformTest, StartPathPicksFolderAndProposedName) {
  TempFolder temp;
  fs::create_directories(temp.path / "shots");
  touch(temp.path / "shots" / "a.png");
  struct Case {
    fs::path path;
    bool save;
    fs::path directory;
    std::string name;
  };
  const Case cases[] = {
      {temp.path / "shots", true, temp.path / "shots", ""},
      {temp.path / "shots" / "a.png", true, temp.path / "shots", "a.png"},
      {temp.path / "shots" / "a.png", false, temp.path / "shots", ""},
      {temp.path / "shots" / "new.png", true, temp.path / "shots", "new.png"},
      {temp.path / "gone" / "new.png", true, "", "new.png"},
      {temp.path / "gone" / "new.png", false, "", ""},
      {"", true, "", ""},
  };
  for (const Case& c : cases) {
    const PanelStart start = applyStartPath(c.path.string(), c.save);
    EXPECT_EQ(start.directory, c.directory) << c.path << " save " << c.save;
    EXPECT_EQ(start.fileName, c.name) << c.path << " save " << c.save;
  }
}

TEST(PlatformTest, PanelsGetTheirKindTitleAndStart) {
  TempFolder temp;
  testing::FakePlatform platform;
  platform.panelAnswer = "/chosen";
  EXPECT_EQ(chooseFile("Save LUT", true, (temp.path / "out.cube").string()), "/chosen");
  EXPECT_EQ(chooseFolder("LUT folder", (temp.path / "x.cube").string()), "/chosen");
  ASSERT_EQ(platform.panels.size(), 2u);
  EXPECT_EQ(platform.panels[0].title, "Save LUT");
  EXPECT_EQ(platform.panels[0].kind, PanelKind::SaveFile);
  EXPECT_EQ(platform.panels[0].start.directory, temp.path);
  EXPECT_EQ(platform.panels[0].start.fileName, "out.cube");
  EXPECT_EQ(platform.panels[1].kind, PanelKind::Folder);
  EXPECT_EQ(platform.panels[1].start.fileName, "") << "a folder panel proposes no name";
}

TEST(PlatformTest, OnlyTrustedPagesAreOpenedAndAlwaysWithoutAShell) {
  testing::FakePlatform platform;
  const std::string page = siteBaseAddress() + "/help";
  EXPECT_TRUE(openUrl(page));
  ASSERT_EQ(platform.launches.size(), 1u);
  EXPECT_EQ(platform.launches[0].first, "xdg-open");
  EXPECT_EQ(platform.launches[0].second, std::vector<std::string>{page});

  for (const std::string& refused :
       {std::string(), std::string("https://elsewhere.example/help"), std::string("http://") + page.substr(8),
        std::string("file:///etc/passwd")}) {
    EXPECT_FALSE(openUrl(refused)) << refused;
  }
  EXPECT_EQ(platform.launches.size(), 1u);

  platform.launchSucceeds = false;
  EXPECT_FALSE(openUrl(page)) << "the desktop's refusal is the answer";
}

TEST(PlatformTest, RevealHandsTheOpenerAnAbsolutePath) {
  testing::FakePlatform platform;
  revealInFileBrowser("");
  EXPECT_TRUE(platform.launches.empty());
  revealInFileBrowser("-n recovery");
  ASSERT_EQ(platform.launches.size(), 1u);
  EXPECT_EQ(platform.launches[0].second,
            std::vector<std::string>{(fs::current_path() / "-n recovery").string()});
}

TEST(PlatformTest, AlertsGoToThePlatformAndNeverWait) {
  testing::FakePlatform platform;
  showMessage("Zelvo", "Something happened.");
  EXPECT_EQ(platform.alerts,
            (std::vector<std::pair<std::string, std::string>>{{"Zelvo", "Something happened."}}));
}

TEST(PlatformTest, SupportDirectoryMakesItsLutFolderOnlyInAFolderOfTheUsersOwn) {
  struct Case {
    const char* what;
    fs::perms mode;  // of the support folder, made before the editor asks for it
    bool used;
  };
  for (const Case& c : {Case{"the user's own folder", fs::perms::owner_all, true},
                        Case{"a folder every user may write", fs::perms::all, false},
                        Case{"a folder a group another user is in may write",
                             fs::perms::owner_all | fs::perms::group_all, false}}) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    const fs::path own = temp.path / "Library" / "Application Support" / "Quenmark" / "Zelvo";
    fs::create_directories(own);
    fs::permissions(own, c.mode);
    if ((c.mode & fs::perms::group_write) != fs::perms::none)
      nuvrel::testsupport::shareWithAnotherUsersGroup(own);
    const char* oldHome = std::getenv("HOME");
    const std::string saved = oldHome ? oldHome : "";
    setenv("HOME", temp.path.c_str(), 1);
    const fs::path folder = supportDirectory();
    setenv("HOME", saved.c_str(), 1);
    EXPECT_EQ(fs::is_directory(own / "LUTs"), c.used);
    EXPECT_EQ(folder == own, c.used) << folder;
    // What is given for a folder of others can hold nothing: no file, no folder.
    std::error_code error;
    EXPECT_EQ(fs::create_directories(folder / "Recovery", error) && !error, c.used);
  }
}

TEST(PlatformTest, FilePanelNavigatesAndChooses) {
  TempFolder temp;
  fs::create_directories(temp.path / "inner");
  touch(temp.path / "inner" / "b.cube");
  touch(temp.path / "a.cube");
  HeadlessUi ui;

  FilePanel open({"Open", PanelKind::OpenFile, applyStartPath(temp.path.string(), false)});
  const auto drawOpen = [&] { open.draw(); };
  ui.frame(drawOpen);
  ASSERT_TRUE(ui.clickAnchor(open.positions(), "entry:inner", drawOpen));
  ui.click(ImGui::GetIO().MousePos, drawOpen);  // the second click of a double click
  ui.frame(drawOpen);
  EXPECT_EQ(open.directory(), temp.path / "inner");
  ASSERT_TRUE(ui.clickAnchor(open.positions(), "entry:b.cube", drawOpen));
  ASSERT_TRUE(ui.clickAnchor(open.positions(), "panel:action", drawOpen));
  EXPECT_EQ(open.result(), (temp.path / "inner" / "b.cube").string());

  FilePanel save({"Save", PanelKind::SaveFile, applyStartPath((temp.path / "new.cube").string(), true)});
  const auto drawSave = [&] { save.draw(); };
  ui.frame(drawSave);
  ASSERT_TRUE(ui.clickAnchor(save.positions(), "panel:action", drawSave));
  EXPECT_EQ(save.result(), (temp.path / "new.cube").string());

  FilePanel cancelled({"Open", PanelKind::OpenFile, applyStartPath(temp.path.string(), false)});
  const auto drawCancelled = [&] { cancelled.draw(); };
  ui.frame(drawCancelled);
  ASSERT_TRUE(ui.clickAnchor(cancelled.positions(), "entry:a.cube", drawCancelled));
  ASSERT_TRUE(ui.clickAnchor(cancelled.positions(), "panel:cancel", drawCancelled));
  EXPECT_EQ(cancelled.result(), "");
}

// Saving over an existing file asks first; keeping it returns to the panel with nothing chosen,
// and a folder's name is never returned as the file to save.
TEST(PlatformTest, FilePanelAsksBeforeReplacingAFile) {
  TempFolder temp;
  touch(temp.path / "taken.cube");
  fs::create_directories(temp.path / "folder.cube");
  HeadlessUi ui;

  FilePanel save({"Save", PanelKind::SaveFile, applyStartPath((temp.path / "taken.cube").string(), true)});
  const auto draw = [&] { save.draw(); };
  ui.frame(draw);
  ASSERT_TRUE(ui.clickAnchor(save.positions(), "panel:action", draw));
  ui.frame(draw);
  EXPECT_EQ(save.result(), "") << "nothing chosen before the answer";
  ASSERT_TRUE(ui.clickAnchor(save.positions(), "panel:keep", draw));
  bool finished = true;
  ui.frame([&] { finished = save.draw(); });
  EXPECT_FALSE(finished) << "back in the panel";
  EXPECT_EQ(save.result(), "");
  ASSERT_TRUE(ui.clickAnchor(save.positions(), "panel:action", draw));
  ui.frame(draw);
  ASSERT_TRUE(ui.clickAnchor(save.positions(), "panel:replace", draw));
  EXPECT_EQ(save.result(), (temp.path / "taken.cube").string());

  FilePanel onFolder(
      {"Save", PanelKind::SaveFile, applyStartPath((temp.path / "folder.cube").string(), true)});
  const auto drawOnFolder = [&] { onFolder.draw(); };
  ui.frame(drawOnFolder);
  ASSERT_TRUE(ui.clickAnchor(onFolder.positions(), "panel:action", drawOnFolder));
  finished = true;
  ui.frame([&] { finished = onFolder.draw(); });
  EXPECT_FALSE(finished);
  EXPECT_EQ(onFolder.result(), "");
}

}  // namespace
}  // namespace nuvrel::editor
