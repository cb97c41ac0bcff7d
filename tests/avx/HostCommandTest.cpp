// zelvo-host as a user meets it on the command line: what it says, what it writes and how it ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/model/ScratchFolder.h"

namespace {

struct Ran {
  int status = -1;
  std::string out, err;
};

class HostCommand : public testing::Test {
 protected:
  // The host with `arguments`, its own HOME and the engine of this build; standard output and
  // error apart.
  Ran run(const std::string& arguments) {
    const std::filesystem::path out = folder_ / "stdout", err = folder_ / "stderr";
    std::filesystem::create_directories(folder_ / "home");
    Ran ran;
    ran.status = nuvrel::testing::run(
        "HOME=" + nuvrel::testing::quoted(folder_ / "home") +
        " ZELV_ENGINE_PATH='" ZELVO_ENGINE_LIBRARY "' '" ZELVO_HOST_PROGRAM "' " + arguments + " >" +
        nuvrel::testing::quoted(out) + " 2>" + nuvrel::testing::quoted(err));
    ran.out = nuvrel::testing::readBytes(out);
    ran.err = nuvrel::testing::readBytes(err);
    return ran;
  }
  std::filesystem::path write(const std::string& name, const std::string& text) {
    nuvrel::testing::writeBytes(folder_ / name, text);
    return folder_ / name;
  }
  std::string path(const std::string& name) const { return nuvrel::testing::quoted(folder_ / name); }
  nuvrel::testing::ScratchFolder scratch_;
  const std::filesystem::path folder_ = scratch_.path();
};

TEST_F(HostCommand, AGraphThatIsNoFileEndsWithOneLineAndStatusOne) {
  const std::pair<std::string, const char*> cases[] = {
      {path(""), "is a folder"},
      {"/dev/zero", "larger than a graph can be"},
  };
  for (const auto& [file, says] : cases) {
    const Ran ran = run("--frames 1 --size 64x64 --out " + path("out") + " --graph " + file);
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_NE(ran.err.find(says), std::string::npos) << ran.err;
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
  }
}

TEST_F(HostCommand, TheReadmesGraphExampleRenders) {
  const std::string readme =
      nuvrel::testing::readBytes(std::filesystem::path(ZELVO_SOURCE_DIR) / "README.md");
  const std::size_t start = readme.find("```json\n");
  ASSERT_NE(start, std::string::npos) << "the README shows no graph JSON";
  const std::size_t end = readme.find("```", start + 8);
  ASSERT_NE(end, std::string::npos);
  write("graph.json", readme.substr(start + 8, end - start - 8));
  const Ran ran = run("--frames 1 --size 64x64 --out " + path("out") + " --graph " + path("graph.json"));
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(std::filesystem::exists(folder_ / "out" / "frame_0000.png"));
}

TEST_F(HostCommand, FramesLeftBlackAreNamedWithTheirReasonAndTheStatusIsOne) {
  const std::string source = R"({"id":1,"kind":"input","name":"Source"})";
  const std::string output = R"({"id":2,"kind":"output","name":"Output"})";
  const auto graph = [&](const std::string& name, const std::string& edges) {
    write(name, R"({"format":"nuvrel.graph","version":1,"nodes":[)" + source + "," + output +
                    R"(],"edges":[)" + edges + "]}");
    return path(name);
  };
  const std::string fed = graph("fed.json", R"({"from":1,"to":2,"clip":"Source"})");
  const struct {
    std::string arguments;
    std::vector<std::string> black;  // "frame N left black: ..." lines, by their start and a reason
    const char* reason;
  } cases[] = {
      // The effect asks the host to call again three times; a fourth "not yet" leaves frame 1 black.
      {"--late 4", {"frame 1 left black"}, "source frame still not available"},
      {"--graph " + graph("missing.json", R"({"from":7,"to":2,"clip":"Source"})"),
       {"frame 0 left black", "frame 1 left black", "frame 2 left black"},
       "node 7, which the graph lacks"},
      {"--composite --graph " + fed,
       {"frame 0 left black", "frame 1 left black", "frame 2 left black"},
       "\"Source\""},
  };
  for (const auto& c : cases) {
    const Ran ran = run("--frames 3 --size 64x64 --out " + path("out") + " " + c.arguments);
    EXPECT_EQ(ran.status, 1) << c.arguments << "\n" << ran.out << ran.err;
    std::size_t named = 0;
    for (std::size_t at = ran.out.find(" left black: "); at != std::string::npos;
         at = ran.out.find(" left black: ", at + 1))
      ++named;
    EXPECT_EQ(named, c.black.size()) << ran.out;
    for (const std::string& line : c.black) EXPECT_NE(ran.out.find(line), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find(c.reason), std::string::npos) << ran.out;
  }
  const Ran whole = run("--frames 2 --size 64x64 --out " + path("out") + " --graph " + fed);
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.out.find("left black"), std::string::npos) << whole.out;
}

TEST_F(HostCommand, HelpDocumentsEveryOptionOfBothModesAndEndsWell) {
  for (const char* arguments : {"--help", "--effect blend --help"}) {
    const Ran ran = run(arguments);
    EXPECT_EQ(ran.status, 0) << arguments;
    for (const char* option :
         {"--graph",   "--size",    "--frames", "--format", "--fields",   "--late",      "--composite",
          "--blend",   "--sources", "--out",    "--bench",  "--describe", "--effect",    "--mode",
          "--opacity", "--x ",      "--y ",     "--scale",  "--rotation", "default -25", "percent"})
      EXPECT_NE(ran.out.find(option), std::string::npos) << arguments << " lacks " << option;
  }
}

TEST_F(HostCommand, TheBlendEffectSaysWhatItWroteAndRefusesValuesOutOfRange) {
  const Ran ran = run("--effect blend --fields --out " + path("blend"));
  ASSERT_EQ(ran.status, 0) << ran.err;
  for (const char* name : {"blend-rgba8-two-field.png", "blend-rgba8-two-field-overlay.png"}) {
    EXPECT_NE(ran.out.find("wrote " + (folder_ / "blend" / name).string()), std::string::npos) << ran.out;
    EXPECT_TRUE(std::filesystem::exists(folder_ / "blend" / name)) << name;
  }
  const std::pair<std::string, const char*> refused[] = {
      {"--scale x", "--scale"}, {"--opacity 101", "--opacity"}, {"--mode 27", "--mode"},
      {"--mode 1.5", "--mode"}, {"--effect blur", "blur"},      {"--frobnicate 1", "--frobnicate"},
  };
  for (const auto& [arguments, named] : refused) {
    const Ran bad = run("--effect blend --out " + path("blend") + " " + arguments);
    EXPECT_EQ(bad.status, 2) << arguments;
    EXPECT_NE(bad.err.find(named), std::string::npos) << bad.err;
    EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
  }
}

}  // namespace
