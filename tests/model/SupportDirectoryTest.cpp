#include "engine/model/FileReplace.h"
#include "engine/model/SupportDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace nuvrel {
namespace {

namespace fs = std::filesystem;

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("HOME");
    if (old != nullptr) savedHome_ = old;
    root_ = fs::temp_directory_path() / ("zelvo-home-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    if (savedHome_)
      ::setenv("HOME", savedHome_->c_str(), 1);
    else
      ::unsetenv("HOME");
    fs::remove_all(root_);
  }
  fs::path root_;
  std::optional<std::string> savedHome_;
};

TEST_F(TempHome, SupportDirectoryIsBelowHomeAndCreated) {
  for (const std::string& home : {root_.string(), root_.string() + "/"}) {
    ::setenv("HOME", home.c_str(), 1);
    const fs::path dir = quenmarkSupportDirectory();
    EXPECT_EQ(dir, root_ / "Library" / "Application Support" / "Quenmark" / "Zelvo") << home;
    EXPECT_TRUE(fs::is_directory(dir));
  }
}

TEST_F(TempHome, EmptyOrMissingHomeUsesTheTemporaryFolder) {
  const fs::path expected = fs::temp_directory_path() / "Quenmark" / "Zelvo";
  ::setenv("HOME", "", 1);
  EXPECT_EQ(quenmarkSupportDirectory(), expected);
  ::unsetenv("HOME");
  EXPECT_EQ(quenmarkSupportDirectory(), expected);
}

TEST_F(TempHome, AFileInThePlaceOfTheFolderIsNotAnError) {
  ::setenv("HOME", root_.c_str(), 1);
  fs::create_directories(root_ / "Library" / "Application Support" / "Quenmark");
  std::ofstream(root_ / "Library" / "Application Support" / "Quenmark" / "Zelvo") << "x";
  EXPECT_EQ(quenmarkSupportDirectory(), root_ / "Library" / "Application Support" / "Quenmark" / "Zelvo");
}

TEST_F(TempHome, ReplaceFileContentsLeavesNoTemporaryFiles) {
  const fs::path file = root_ / "a.txt";
  ASSERT_TRUE(replaceFileContents(file, "one"));
  ASSERT_TRUE(replaceFileContents(file, "two"));
  std::string back;
  ASSERT_TRUE(readFileLimited(file, 100, back));
  EXPECT_EQ(back, "two");
  EXPECT_FALSE(readFileLimited(file, 2, back));
  EXPECT_TRUE(back.empty());

  std::string error;
  EXPECT_FALSE(replaceFileContents(root_ / "missing" / "b.txt", "x", &error));
  EXPECT_NE(error.find("missing"), std::string::npos);
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(root_)) ++entries;
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace nuvrel
