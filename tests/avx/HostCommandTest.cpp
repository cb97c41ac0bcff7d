// zelvo-host as a user meets it on the command line: what it says, what it writes and how it ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/GraphJson.h"
#include "tests/avx/BrokenGraphs.h"
#include "tests/model/ScratchFolder.h"

namespace {

struct Ran {
  int status = -1;
  std::string out, err;
};

class HostCommand : public ::testing::Test {
 protected:
  // The host with `arguments`, its own HOME and the engine of this build; standard output and
  // error apart.
  Ran run(const std::string& arguments, const std::string& wrapper = "") {
    const std::filesystem::path out = folder_ / "stdout", err = folder_ / "stderr";
    std::filesystem::create_directories(folder_ / "home");
    Ran ran;
    ran.status = nuvrel::testing::run("HOME=" + nuvrel::testing::quoted(folder_ / "home") +
                                      " ZELV_ENGINE_PATH='" + ZELVO_ENGINE_LIBRARY + "' " + wrapper + "'" +
                                      ZELVO_HOST_PROGRAM + "' " + arguments + " >" +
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
  // A named pipe nobody writes to, as another user may plant at a shared path: the host must not
  // wait on it.
  ASSERT_EQ(::mkfifo((folder_ / "graph.json").c_str(), 0600), 0);
  const std::pair<std::string, const char*> cases[] = {
      {path(""), "is a folder, not a regular file"},
      {"/dev/zero", "is a device, not a regular file"},
      {path("graph.json"), "is a named pipe, not a regular file"},
  };
  for (const auto& [file, says] : cases) {
    const Ran ran = run("--frames 1 --size 64x64 --out " + path("out") + " --graph " + file);
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_NE(ran.err.find(says), std::string::npos) << ran.err;
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
  }
}

// A job whose least does not fit the memory the process may use (here its address-space limit,
// 2 GiB) ends at once with what it needs, status 1 and nothing written, not killed halfway: an
// 8192x8192 float frame is 1.07 GB, and two 7680x4320 float clips need about 2.8 GB. What it needs
// counts the program's own and the 134,217,728 bytes kept for its working memory beside: at least
// 67,108,864 pixels x 52 bytes + 1,540,099 for the encoder + 134,217,728 = 3,625,418,755 (3.6 GB),
// and 33,177,600 x 84 + 1,533,955 + 134,217,728 = 2,922,670,083 (2.9 GB).
TEST_F(HostCommand, AJobPastTheProcesssMemoryIsRefusedWithWhatItNeeds) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit leaves the address sanitizer no room for its shadow memory";
#elif defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit leaves the thread sanitizer no room for its shadow memory";
#endif
  const struct {
    const char* arguments;
    const char* needs;
    double least;  // GB
  } cases[] = {
      {"--size 8192x8192 --format float", "8192x8192 float frames need at least ", 3.6},
      {"--size 7680x4320 --format float --composite", "7680x4320 float frames need at least ", 2.9},
  };
  for (const auto& c : cases) {
    const Ran ran =
        run(std::string(c.arguments) + " --frames 2 --out " + path("out"), "prlimit --as=2147483648 ");
    EXPECT_EQ(ran.status, 1) << c.arguments << ": " << ran.err;
    const std::size_t at = ran.err.find(c.needs);
    ASSERT_NE(at, std::string::npos) << c.arguments << ": " << ran.err;
    const double figure = std::strtod(ran.err.c_str() + at + std::strlen(c.needs), nullptr);
    EXPECT_GE(figure, c.least) << ran.err;
    EXPECT_LT(figure, c.least + 0.3) << "the program itself holds no more than 300 MB: " << ran.err;
    EXPECT_NE(ran.err.find(" kept for its working memory), more than"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("more than the 2.1 GB this process may use"), std::string::npos) << ran.err;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "out" / "frame_0000.png")) << c.arguments;
  }
}

// In a real 2 GiB control group (the older memory controller; making one needs root) a 7680x4320
// float job of Input -> Output ends well, every frame written: its host picture (531 MB) takes the
// host's quarter by itself, so the PNG writers hold one frame at a time. With the queue of four
// writers the group's limit killed it at the last frame.
TEST_F(HostCommand, An8KFloatJobInA2GiBControlGroupEndsWell) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow and freed-memory quarantine take memory the host's "
                  "plan does not count";
#elif defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's shadow and its record of every thread's accesses take memory "
                  "the host's plan does not count";
#endif
  const std::filesystem::path hierarchy = "/sys/fs/cgroup/memory";
  if (::geteuid() != 0) GTEST_SKIP() << "making a control group needs root";
  if (!std::filesystem::exists(hierarchy / "memory.limit_in_bytes"))
    GTEST_SKIP() << "no memory controller of the older hierarchy at " << hierarchy;
  const std::filesystem::path group = hierarchy / ("zelvo-host-test-" + std::to_string(::getpid()));
  if (::mkdir(group.c_str(), 0700) != 0)
    GTEST_SKIP() << "cannot make a control group in " << hierarchy << ": " << std::strerror(errno);
  nuvrel::testing::writeBytes(group / "memory.limit_in_bytes", "2147483648\n");
  write("graph.json",
        R"({"format": "nuvrel.graph", "version": 1,
            "nodes": [{"id": 1, "kind": "input", "name": "Source", "pos": [0, 0]},
                      {"id": 2, "kind": "output", "name": "Output", "pos": [400, 0]}],
            "edges": [{"from": 1, "to": 2, "clip": "Source"}]})");
  constexpr int kFrames = 6;
  const Ran ran =
      run("--size 7680x4320 --format float --frames " + std::to_string(kFrames) + " --graph " +
              path("graph.json") + " --out " + path("out"),
          "sh -c 'echo $$ >" + nuvrel::testing::quoted(group / "tasks") + " && exec \"$0\" \"$@\"' ");
  const std::string limit = nuvrel::testing::readBytes(group / "memory.limit_in_bytes");
  ::rmdir(group.c_str());
  EXPECT_EQ(limit, "2147483648\n") << "the group's limit did not hold";
  EXPECT_EQ(ran.status, 0) << ran.err;
  for (int frame = 0; frame < kFrames; ++frame)
    EXPECT_TRUE(std::filesystem::exists(folder_ / "out" / ("frame_000" + std::to_string(frame) + ".png")))
        << frame;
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

// A frame whose file can't be given its name (a folder of the user's own stands there) fails alone:
// the job goes on and writes the frames after it, the console names the frame with the writer's
// reason, the end counts it and names the files written and not, and the status is 1: whether it is
// the first frame, which the job waits for, or a later one.
TEST_F(HostCommand, AFrameThatCannotBeGivenItsNameFailsAloneWithItsReasonOnTheConsole) {
  for (const int frame : {0, 2}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const std::filesystem::path out = folder_ / ("out" + std::to_string(frame));
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04d.png", frame);
    std::filesystem::create_directories(out / name / "inside");
    const Ran ran = run("--frames 4 --size 64x64 --out " + nuvrel::testing::quoted(out));
    EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("could not replace " + (out / name).string() + ": Is a directory\n"),
              std::string::npos)
        << ran.out;
    EXPECT_EQ(
        ran.err.rfind("zelvo-host: 1 frame file was not written, for what stood at its name or came there "
                      "(named above, with why)",
                      0),
        0u)
        << ran.err;
    EXPECT_NE(ran.err.find(std::string("not written: ") + name), std::string::npos) << ran.err;
    EXPECT_TRUE(std::filesystem::exists(out / name / "inside"));
    for (int other = 0; other < 4; ++other) {
      if (other == frame) continue;
      char written[32];
      std::snprintf(written, sizeof written, "frame_%04d.png", other);
      EXPECT_TRUE(std::filesystem::is_regular_file(out / written)) << written;
    }
  }
}

// The graph JSON of a filter graph with the given effect nodes (each "id, kind effect, ..." object
// text) and edges, beside the input (1, "Source") and the output (2).
std::string graphText(const std::vector<std::string>& effects, const std::string& edges) {
  std::string nodes = R"({"id":1,"kind":"input","name":"Source"},{"id":2,"kind":"output","name":"Output"})";
  for (const std::string& effect : effects) nodes += "," + effect;
  return R"({"format":"nuvrel.graph","version":1,"nodes":[)" + nodes + R"(],"edges":[)" + edges + "]}";
}

std::string builtIn(int id, const std::string& name) {
  return R"({"id":)" + std::to_string(id) + R"(,"kind":"effect","name":")" + name +
         R"(","plugin":{"id":"com.quenmark.)" + name + R"(","major":1,"minor":0}})";
}

TEST_F(HostCommand, AGraphWhoseOptionalInputsAloneAreUnconnectedRendersInFull) {
  write("graph.json", graphText({builtIn(3, "Merge")},
                                R"({"from":1,"to":3,"clip":"Source"},{"from":3,"to":2,"clip":"Source"})"));
  const Ran ran = run("--frames 2 --size 64x64 --out " + path("out") + " --graph " + path("graph.json"));
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_EQ(ran.out.find("rendered in part"), std::string::npos) << ran.out;
}

TEST_F(HostCommand, AGraphWithTwoNodesOfOneIdIsRefusedNamingTheNodesAndTheId) {
  write("graph.json", graphText({builtIn(3, "Blur"), builtIn(3, "Glow")},
                                R"({"from":1,"to":3,"clip":"Source"},{"from":3,"to":2,"clip":"Source"})"));
  const Ran ran = run("--frames 1 --size 64x64 --out " + path("out") + " --graph " + path("graph.json"));
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
  EXPECT_NE(ran.err.find("nodes \"Blur\" and \"Glow\" share the id 3"), std::string::npos) << ran.err;
  EXPECT_FALSE(std::filesystem::exists(folder_ / "out" / "frame_0000.png"));
}

// Id 0 names no node, so a node stored with it is given an id of its own; its edges follow it. The
// same graph with the Blur at id 3 is the oracle: in every stored form the frames are those bytes,
// and the graph the editor saves keeps Source -> Blur -> Output.
TEST_F(HostCommand, ANodeOfIdZeroKeepsItsConnectionsWhenRenderedAndWhenEditedAndSaved) {
  const auto graphWithBlurAt = [](int id) {
    const std::string blur = std::to_string(id);
    return graphText({builtIn(id, "Blur")}, R"({"from":1,"to":)" + blur + R"(,"clip":"Source"},{"from":)" +
                                                blur + R"(,"to":2,"clip":"Source"})");
  };
  write("three.json", graphWithBlurAt(3));
  const Ran oracle =
      run("--frames 1 --size 64x64 --out " + path("oracle") + " --graph " + path("three.json"));
  ASSERT_EQ(oracle.status, 0) << oracle.out << oracle.err;
  const std::string expected = nuvrel::testing::readBytes(folder_ / "oracle" / "frame_0000.png");
  ASSERT_FALSE(expected.empty());
  const bool display = nuvrel::testing::run("command -v xvfb-run >/dev/null 2>&1") == 0;
  for (const avxtest::StoredForm& form : avxtest::storedForms(graphWithBlurAt(0))) {
    SCOPED_TRACE(form.what);
    write("zero.graph", form.text);
    std::filesystem::remove_all(folder_ / "out");
    const Ran rendered =
        run("--frames 1 --size 64x64 --out " + path("out") + " --graph " + path("zero.graph"));
    EXPECT_EQ(rendered.status, 0) << rendered.out << rendered.err;
    EXPECT_EQ(rendered.out.find("left black"), std::string::npos) << rendered.out;
    EXPECT_TRUE(nuvrel::testing::readBytes(folder_ / "out" / "frame_0000.png") == expected)
        << "the frame differs from the graph's with its Blur at id 3";
    if (!display) continue;
    const std::filesystem::path saved = folder_ / "saved.json";
    std::filesystem::remove(saved);
    const Ran edited = run("--edit --exit-after 3 --size 64x64 --frames 2 --graph " + path("zero.graph") +
                               " --save " + nuvrel::testing::quoted(saved),
                           "ASAN_OPTIONS=detect_leaks=0 xvfb-run -a ");
    ASSERT_EQ(edited.status, 0) << edited.out << edited.err;
    std::string reason;
    const std::optional<nuvrel::Graph> read =
        nuvrel::graphFromJson(nuvrel::testing::readBytes(saved), &reason);
    ASSERT_TRUE(read) << reason;
    const auto idOf = [&](nuvrel::NodeKind kind) {
      for (const nuvrel::Node& node : read->nodes)
        if (node.kind == kind) return node.id;
      ADD_FAILURE() << "the saved graph lost a node";
      return 0u;
    };
    const std::uint32_t source = idOf(nuvrel::NodeKind::Input), blur = idOf(nuvrel::NodeKind::Effect),
                        output = idOf(nuvrel::NodeKind::Output);
    EXPECT_NE(blur, 0u);
    ASSERT_EQ(read->edges.size(), 2u);
    EXPECT_TRUE(read->inputEdge(blur, "Source") && read->inputEdge(blur, "Source")->from == source);
    EXPECT_TRUE(read->inputEdge(output, "Source") && read->inputEdge(output, "Source")->from == blur);
  }
  if (!display) GTEST_SKIP() << "no xvfb-run: the editor's save was not tried";
}

// A blob an earlier version stored with three nodes sharing an id reads as an effect reads it: the
// later two get ids of their own, without the edges, and the render and the editor say so on the
// console, naming the three as English lists them. The same graph as graph JSON is refused.
TEST_F(HostCommand, ABlobOfNodesSharingAnIdRendersAndOpensSayingSo) {
  const std::string json =
      graphText({builtIn(3, "Blur"), builtIn(3, "Glow"), builtIn(3, "Sharpen")},
                R"({"from":1,"to":3,"clip":"Source"},{"from":3,"to":2,"clip":"Source"})");
  const std::string said =
      R"(the graph was stored by an earlier version with nodes sharing ids: "Blur", "Glow" and "Sharpen" share )"
      R"(the id 3: the edges that name it go to "Blur", and "Glow" and "Sharpen" are left with none, out of )"
      R"(the picture)";
  const bool display = nuvrel::testing::run("command -v xvfb-run >/dev/null 2>&1") == 0;
  for (const avxtest::StoredForm& form : avxtest::storedForms(json)) {
    SCOPED_TRACE(form.what);
    write("shared.graph", form.text);
    std::filesystem::remove_all(folder_ / "out");
    const Ran rendered = run("--frames 1 --size 64x64 --out " + path("out") + " --graph " + path("shared.graph"));
    if (std::string(form.what) == "graph JSON") {
      EXPECT_EQ(rendered.status, 1) << rendered.out << rendered.err;
      EXPECT_NE(rendered.err.find(R"(nodes "Blur", "Glow" and "Sharpen" share the id 3: every node needs an id)"),
                std::string::npos)
          << rendered.err;
      continue;
    }
    EXPECT_EQ(rendered.status, 0) << rendered.out << rendered.err;
    EXPECT_NE(rendered.out.find("frame 0 rendered in full, with a warning: " + said), std::string::npos)
        << rendered.out;
    EXPECT_TRUE(std::filesystem::exists(folder_ / "out" / "frame_0000.png"));
    if (!display) continue;
    const Ran edited = run("--edit --exit-after 3 --size 64x64 --frames 2 --graph " + path("shared.graph"),
                           "ASAN_OPTIONS=detect_leaks=0 xvfb-run -a ");
    EXPECT_EQ(edited.status, 0) << edited.out << edited.err;
    EXPECT_NE(edited.err.find("Zelvo: " + said + "\n"), std::string::npos) << edited.err;
  }
  if (!display) GTEST_SKIP() << "no xvfb-run: the editor's opening was not tried";
}

// Rendering and editing read a graph file alike: a graph that breaks a rule of the graph model, in
// any form, ends the run with the sentence naming its nodes and status 1, before anything is
// written or a window opens. One test for each broken graph, each in a process of its own.
class HostCommandRefusal : public HostCommand, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(HostCommandRefusal, AGraphThatBreaksTheModelsRulesIsRefusedByEveryModeNamingTheNodes) {
  const avxtest::BrokenGraph broken = avxtest::brokenGraphs().at(GetParam());
  for (const avxtest::StoredForm& form : avxtest::storedForms(broken.json))
    for (const char* mode : {"--frames 1 --size 64x64 --out ", "--edit --exit-after 1 --save "}) {
      // A blob of nodes sharing an id is an earlier version's effect, which reads (see below).
      if (!broken.refusedInEffects && std::string(form.what) != "graph JSON") continue;
      SCOPED_TRACE(std::string(broken.what) + " in " + form.what + " with " + mode);
      const std::filesystem::path file = write("broken.graph", form.text);
      const Ran ran = run(mode + path("out") + " --graph " + path("broken.graph"));
      EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
      EXPECT_NE(
          ran.err.find("the graph file " + file.string() + " does not hold a graph: " + broken.says + "\n"),
          std::string::npos)
          << ran.err;
      EXPECT_FALSE(std::filesystem::exists(folder_ / "out")) << "nothing is written";
    }
}

// A case's description as a test name: "two nodes of one id" gives TwoNodesOfOneId.
std::string testNameOf(const std::string& what) {
  std::string name;
  bool upper = true;
  for (const char c : what) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      upper = true;
      continue;
    }
    name += upper ? char(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return name;
}

std::string brokenGraphName(const ::testing::TestParamInfo<std::size_t>& info) {
  return testNameOf(avxtest::brokenGraphs().at(info.param).what);
}

INSTANTIATE_TEST_SUITE_P(EachBrokenGraph, HostCommandRefusal,
                         ::testing::Range<std::size_t>(0, avxtest::brokenGraphs().size()), brokenGraphName);

// Control bytes in text meant for a terminal or a log, other than the line ends and the progress
// line's carriage return: none may come from a stored name.
std::string controlBytesIn(const std::string& text) {
  std::string found;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r') || c == '\x7f')
      found += std::to_string(int(static_cast<unsigned char>(c))) + " ";
  return found;
}

// Names stored in a graph hold whatever their author put there, a terminal's escape sequences
// included: every message that shows one (the refusal of a graph, the frame report, the engine's
// log line) shows its controls escaped, and none reaches the terminal or the log as a control.
TEST_F(HostCommand, NamesHoldingTerminalControlsAreShownEscapedInEveryMessage) {
  const std::string stored = R"(\u001b]0;owned\u0007\u001b[2J)";  // as graph JSON writes it
  const std::string shown = R"(\x1b]0;owned\x07\x1b[2J)";
  const std::string blur = R"({"id":3,"kind":"effect","name":")" + stored +
                           R"(","plugin":{"id":"com.quenmark.Blur","major":1,"minor":0}})";
  const struct {
    const char* message;
    std::string graph;
    const char* channel;  // "err", "out" or "log"
    std::string says;
  } cases[] = {
      {"a refused graph",
       graphText({blur, R"({"id":4,"kind":"output","name":")" + stored + R"("})"},
                 R"({"from":1,"to":3,"clip":"Source"},{"from":3,"to":2,"clip":"Source"})"),
       "err",
       R"(the graph has two output nodes, node 2 "Output" and node 4 ")" + shown +
           R"(": a graph has one )"
           R"(output node, where its picture comes out)"},
      {"the frame report of a node named so",
       graphText({blur}, R"({"from":1,"to":3,"clip":"Nope"},{"from":3,"to":2,"clip":"Source"})"), "out",
       R"(frame 0 rendered in part: Blur (com.quenmark.Blur) v1.0: node 3 ")" + shown +
           R"(": the edge from node 1 "Source" goes into its input "Nope", which its plug-in does not have)"},
      {"the frame report of an input named so",
       graphText({blur}, R"({"from":1,"to":3,"clip":")" + stored + R"("},{"from":3,"to":2,"clip":"Source"})"),
       "out", R"(goes into its input ")" + shown + R"(", which its plug-in does not have)"},
      {"the engine's log line",
       graphText({blur}, R"({"from":1,"to":3,"clip":"Nope"},{"from":3,"to":2,"clip":"Source"})"), "log",
       R"(Zelvo render nodes: Blur (com.quenmark.Blur) v1.0: node 3 ")" + shown + R"(": the edge from)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    write("graph.json", c.graph);
    const Ran ran = run("--frames 1 --size 64x64 --out " + path("out") + " --graph " + path("graph.json"));
    EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
    std::string log;
    const std::size_t named = ran.out.find("avx.log: ");
    if (named != std::string::npos)
      log = nuvrel::testing::readBytes(ran.out.substr(named + 9, ran.out.find('\n', named) - named - 9));
    const std::string& text = std::string(c.channel) == "err"   ? ran.err
                              : std::string(c.channel) == "out" ? ran.out
                                                                : log;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    for (const std::string& said : {ran.out, ran.err, log}) EXPECT_EQ(controlBytesIn(said), "") << said;
  }
}

struct PassedThroughCase {
  const char* what;
  std::string graph;
  // How each frame's line begins after "frame N ": a node that can't render with nothing to pass
  // on leaves the frame black.
  const char* verdict;
  std::vector<std::string> reasons;
};

std::vector<PassedThroughCase> passedThroughCases() {
  return {
      {"an edge into a clip Blur does not have",
       graphText({builtIn(3, "Blur")},
                 R"({"from":1,"to":3,"clip":"Nope"},{"from":3,"to":2,"clip":"Source"})"),
       "rendered in part: ",
       {"Blur (com.quenmark.Blur) v1.0: node 3 \"Blur\": the edge from node 1 \"Source\" goes into its "
        "input \"Nope\", which its plug-in does not have (its inputs: \"Source\")"}},
      // Its one input takes one edge: its own.
      {"a node feeding itself",
       graphText({builtIn(3, "Blur")},
                 R"({"from":3,"to":3,"clip":"Source"},{"from":3,"to":2,"clip":"Source"})"),
       "passed through: ",
       {"contains a cycle: the edge from node 3 \"Blur\" into its own input \"Source\" closes it"}},
      {"two nodes feeding each other",
       graphText({builtIn(3, "Blur"), builtIn(4, "Glow")},
                 R"({"from":4,"to":3,"clip":"Source"},{"from":3,"to":4,"clip":"Source"},)"
                 R"({"from":4,"to":2,"clip":"Source"})"),
       "passed through: ",
       {"contains a cycle: the edge from node 4 \"Glow\" into node 3 \"Blur\"'s input \"Source\" closes it"}},
      {"a blur with nothing connected",
       graphText({builtIn(3, "Blur")}, R"({"from":3,"to":2,"clip":"Source"})"),
       "left black: ",
       {"Blur (com.quenmark.Blur) v1.0: node 3 \"Blur\": nothing is connected to its input \"Source\", "
        "which it needs to render"}},
      // Merge's foreground is optional: only its background wants a wire.
      {"a merge with neither input connected",
       graphText({builtIn(3, "Merge")}, R"({"from":3,"to":2,"clip":"Source"})"),
       "left black: ",
       {"Merge (com.quenmark.Merge) v1.0: node 3 \"Merge\": nothing is connected to its input "
        "\"Background\" (clip \"Source\"), which it needs to render"}},
      // The editor shows the Combiner's first input as "Red"; the graph stores it as "Source".
      {"a combiner fed only its green and blue",
       graphText({builtIn(3, "RGBCombiner")},
                 R"({"from":1,"to":3,"clip":"Green"},{"from":1,"to":3,"clip":"Blue"},)"
                 R"({"from":3,"to":2,"clip":"Source"})"),
       "rendered in part: ",
       {"RGB Combiner (com.quenmark.RGBCombiner) v1.0: node 3 \"RGBCombiner\": nothing is connected to its "
        "input \"Red\" (clip \"Source\"), which it needs to render"}},
      // A merge into itself: the cycle names the input as the editor shows it.
      {"a merge feeding its own background",
       graphText({builtIn(3, "Merge")},
                 R"({"from":1,"to":3,"clip":"Foreground"},{"from":3,"to":3,"clip":"Source"},)"
                 R"({"from":3,"to":2,"clip":"Source"})"),
       "passed through: ",
       {"contains a cycle: the edge from node 3 \"Merge\" into its own input \"Background\" (clip "
        "\"Source\") closes it"}},
      // An Avid LUT that has no LUT to apply fails as any node that cannot render does.
      {"an Avid LUT with no LUT chosen",
       graphText({builtIn(3, "AvidLut")},
                 R"({"from":1,"to":3,"clip":"Source"},{"from":3,"to":2,"clip":"Source"})"),
       "rendered in part: ",
       {"Avid LUT (com.quenmark.AvidLut) v1.0: node 3 \"AvidLut\": render failed: Failed (No LUT chosen)"}},
      {"an Avid LUT whose LUT is not found",
       graphText({R"({"id":3,"kind":"effect","name":"Grade","plugin":{"id":"com.quenmark.AvidLut","major":1,)"
                  R"("minor":0},"params":{"lutName":{"type":"OfxParamTypeString","text":"Absent"}}})"},
                 R"({"from":1,"to":3,"clip":"Source"},{"from":3,"to":2,"clip":"Source"})"),
       "rendered in part: ",
       {"Avid LUT (com.quenmark.AvidLut) v1.0: node 3 \"Grade\": render failed: Failed (LUT not found: "
        "Absent "
        "(Project))"}},
      {"a tracker with nothing connected",
       graphText({builtIn(3, "MotionTracker")}, R"({"from":3,"to":2,"clip":"Source"})"),
       "left black: ",
       {"Tracker Motion (com.quenmark.MotionTracker) v1.0: node 3 \"MotionTracker\": nothing is connected "
        "to its input \"Plate\" (clip \"Source\"), which it needs to render"}},
  };
}

// Each case a test of its own, in a process of its own: every run is the sanitized host's.
class HostCommandPassThrough : public HostCommand, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(HostCommandPassThrough, FramesPassedThroughWhollyOrInPartAreNamedWithTheirReasonAndTheStatusIsOne) {
  const PassedThroughCase c = passedThroughCases().at(GetParam());
  write("graph.json", c.graph);
  const Ran ran = run("--frames 2 --size 64x64 --out " + path("out") + " --graph " + path("graph.json"));
  EXPECT_EQ(ran.status, 1) << c.what << "\n" << ran.out << ran.err;
  for (const char* frame : {"frame 0 ", "frame 1 "})
    EXPECT_NE(ran.out.find(frame + std::string(c.verdict)), std::string::npos) << c.what << "\n" << ran.out;
  for (const std::string& reason : c.reasons)
    EXPECT_NE(ran.out.find(reason), std::string::npos) << c.what << "\n" << ran.out;
  EXPECT_EQ(ran.out.find("ReplyDefault"), std::string::npos) << c.what << "\n" << ran.out;
  EXPECT_NE(ran.err.find("2 of 2 frames were not rendered in full"), std::string::npos) << c.what << ran.err;
}

INSTANTIATE_TEST_SUITE_P(EachGraph, HostCommandPassThrough,
                         ::testing::Range<std::size_t>(0, passedThroughCases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return testNameOf(passedThroughCases().at(info.param).what);
                         });

TEST_F(HostCommand, ARunReportsItsOwnFramesWhileAnotherRunSharesItsHome) {
  write("fed.json", graphText({}, R"({"from":1,"to":2,"clip":"Source"})"));
  write("black.json", graphText({}, R"({"from":7,"to":2,"clip":"Source"})"));
  std::filesystem::create_directories(folder_ / "home");
  const std::string command = "HOME=" + nuvrel::testing::quoted(folder_ / "home") + " ZELV_ENGINE_PATH='" +
                              ZELVO_ENGINE_LIBRARY + "' '" + ZELVO_HOST_PROGRAM +
                              "' --frames 3000 --size 16x16 --out " + path("held") + " --graph " +
                              path("fed.json") + " 2>&1";
  FILE* held = popen(command.c_str(), "r");
  ASSERT_TRUE(held);
  // Its progress fills the pipe long before its last frame, and it waits there until read: the
  // other run below starts and ends while this one is in the middle of its frames.
  fcntl(fileno(held), F_SETPIPE_SZ, 4096);
  std::string said;
  for (int c = 0; said.find("rendering frame 3 of") == std::string::npos && (c = std::fgetc(held)) != EOF;)
    said += char(c);
  const Ran other = run("--frames 2 --size 16x16 --out " + path("other") + " --graph " + path("black.json"));
  EXPECT_EQ(other.status, 1) << other.out << other.err;
  EXPECT_NE(other.out.find("frame 1 left black"), std::string::npos) << other.out;
  for (int c = 0; (c = std::fgetc(held)) != EOF;) said += char(c);
  const int status = pclose(held);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << said.substr(said.size() - std::min<std::size_t>(said.size(), 2000));
  EXPECT_EQ(said.find("left black"), std::string::npos) << said.substr(0, 2000);
}

TEST_F(HostCommand, TheEditorsGraphIsSavedAsGraphJsonThatRendersAgain) {
  if (nuvrel::testing::run("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xvfb-run";
  const std::string graph = graphText(
      {builtIn(3, "Blur")}, R"({"from":1,"to":3,"clip":"Source"},{"from":3,"to":2,"clip":"Source"})");
  write("graph.json", graph);
  const std::filesystem::path saved = folder_ / "saved.json";
  // The window closes after a few frames, which writes the graph it holds back into the effect.
  const Ran edited = run("--edit --exit-after 3 --size 64x64 --frames 2 --graph " + path("graph.json") +
                             " --save " + nuvrel::testing::quoted(saved),
                         "ASAN_OPTIONS=detect_leaks=0 xvfb-run -a ");
  ASSERT_EQ(edited.status, 0) << edited.out << edited.err;
  EXPECT_NE(edited.out.find("saved the graph of 1 node as graph JSON in " + saved.string()),
            std::string::npos)
      << edited.out;
  std::string reason;
  const std::optional<nuvrel::Graph> read = nuvrel::graphFromJson(nuvrel::testing::readBytes(saved), &reason);
  ASSERT_TRUE(read) << reason;
  const std::optional<nuvrel::Graph> given = nuvrel::graphFromJson(graph, &reason);
  ASSERT_TRUE(given) << reason;
  ASSERT_EQ(read->nodes.size(), given->nodes.size());
  for (std::size_t i = 0; i < given->nodes.size(); ++i) {
    const nuvrel::Node* node = read->findNode(given->nodes[i].id);
    ASSERT_TRUE(node) << given->nodes[i].id;
    EXPECT_EQ(node->kind, given->nodes[i].kind);
    EXPECT_EQ(node->plugin.id, given->nodes[i].plugin.id);
  }
  EXPECT_EQ(read->edges.size(), given->edges.size());
  for (const nuvrel::Edge& edge : given->edges)
    EXPECT_TRUE(std::any_of(
        read->edges.begin(), read->edges.end(),
        [&](const nuvrel::Edge& e) { return e.from == edge.from && e.to == edge.to && e.clip == edge.clip; }))
        << edge.from << " -> " << edge.to;

  const Ran rendered =
      run("--frames 1 --size 64x64 --out " + path("out") + " --graph " + nuvrel::testing::quoted(saved));
  EXPECT_EQ(rendered.status, 0) << rendered.out << rendered.err;

  const Ran nowhere = run("--edit --save " + path("no-such-folder/saved.json"));
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_NE(nowhere.err.find("folder that does not exist"), std::string::npos) << nowhere.err;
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

TEST_F(HostCommand, NumbersThatAreNoNumberOrOutOfRangeEndWithOneSentenceAndStatusTwo) {
  // Every option that takes a count, a size or a setting, with what is no number (NaN, infinity,
  // hexadecimal, a decimal comma), a sign where none belongs, and numbers past what an int or a
  // double holds.
  const std::pair<std::string, const char*> refused[] = {
      {"--size nanxnan", "--size"},
      {"--size infx1080", "--size"},
      {"--size 1920x-inf", "--size"},
      {"--size -1920x1080", "--size"},
      {"--size 99999999999x1080", "--size"},
      {"--size 1e400x1080", "--size"},
      {"--frames nan", "--frames"},
      {"--frames inf", "--frames"},
      {"--frames -3", "--frames"},
      {"--frames 1e400", "--frames"},
      {"--frames 4294967297", "--frames"},
      {"--late nan", "--late"},
      {"--late -inf", "--late"},
      {"--late -1", "--late"},
      {"--late 18446744073709551617", "--late"},
      {"--edit --exit-after nan", "--exit-after"},
      {"--edit --exit-after -2", "--exit-after"},
      {"--edit --exit-after 1e400", "--exit-after"},
      {"--effect blend --out o --opacity nan", "--opacity"},
      {"--effect blend --out o --opacity inf", "--opacity"},
      {"--effect blend --out o --x -inf", "--x"},
      {"--effect blend --out o --y 1e400", "--y"},
      {"--effect blend --out o --scale -1e400", "--scale"},
      {"--effect blend --out o --rotation nan", "--rotation"},
      {"--effect blend --out o --mode inf", "--mode"},
      {"--effect blend --out o --mode -1", "--mode"},
      {"--effect blend --out o --opacity 0x1A", "--opacity"},
      {"--effect blend --out o --x 12,5", "--x"},
  };
  for (const auto& [arguments, named] : refused) {
    const Ran bad = run(arguments);
    EXPECT_EQ(bad.status, 2) << arguments;
    EXPECT_NE(bad.err.find(named), std::string::npos) << arguments << ": " << bad.err;
    EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << arguments << ": " << bad.err;
    EXPECT_TRUE(bad.out.empty()) << arguments << ": " << bad.out;
  }
}

// A flag without its value is said as that in both modes, not as a complaint about the flag after
// it taken for the value; a blend option given to the main job says which mode it belongs to.
TEST_F(HostCommand, AMissingValueOrAnOptionOfTheOtherModeIsSaidAsThat) {
  const std::string hint = " (zelvo-host --help lists the options)\n";
  const std::pair<std::string, std::string> refused[] = {
      {"--graph --out oo", R"(--graph needs a value, and "--out" after it is an option)" + hint},
      {"--frames", "--frames needs a value" + hint},
      {"--size --frames 3", R"(--size needs a value, and "--frames" after it is an option)" + hint},
      {"--mode 3", "--mode belongs to --effect blend: give it with --effect blend --out DIR\n"},
      {"--opacity 50 --frames 2",
       "--opacity belongs to --effect blend: give it with --effect blend --out DIR\n"},
      {"--effect blend --out --mode 3", R"(--out needs a value, and "--mode" after it is an option)" + hint},
      {"--effect blend --out o --mode", "--mode needs a value" + hint},
      {"--effect blend --out o --graph g.json", R"(unknown argument "--graph" with --effect blend)" + hint},
  };
  for (const auto& [arguments, says] : refused) {
    const Ran bad = run(arguments);
    EXPECT_EQ(bad.status, 2) << arguments;
    EXPECT_EQ(bad.err, "zelvo-host: " + says) << arguments;
    EXPECT_TRUE(bad.out.empty()) << arguments << ": " << bad.out;
  }
}

// An empty value, as a script's unset variable gives, is no value: every option that takes one
// refuses it in both modes, and nothing stands in for it (an empty --graph is not the demo graph).
TEST_F(HostCommand, AnEmptyValueIsRefusedByEveryOptionThatTakesOne) {
  const std::string hint = " (zelvo-host --help lists the options)\n";
  const std::string empty = " needs a value, and the one given is empty" + hint;
  const std::string fields =
      "--fields takes two-field, progressive or nothing after it, and the value given is empty" + hint;
  const std::string blend = "--effect blend --out " + path("blend") + " ";
  const std::pair<std::string, std::string> refused[] = {
      {"--graph ''", "--graph" + empty},
      {"--size ''", "--size" + empty},
      {"--frames ''", "--frames" + empty},
      {"--format ''", "--format" + empty},
      {"--late ''", "--late" + empty},
      {"--out ''", "--out" + empty},
      {"--fields ''", fields},
      {"--edit --screenshot ''", "--screenshot" + empty},
      {"--edit --exit-after ''", "--exit-after" + empty},
      {"--edit --save ''", "--save" + empty},
      {"--effect ''", "--effect" + empty},
      {"--effect blend --out ''", "--out" + empty},
      {blend + "--format ''", "--format" + empty},
      {blend + "--fields ''", fields},
      {blend + "--mode ''", "--mode" + empty},
      {blend + "--opacity ''", "--opacity" + empty},
      {blend + "--x ''", "--x" + empty},
      {blend + "--y ''", "--y" + empty},
      {blend + "--scale ''", "--scale" + empty},
      {blend + "--rotation ''", "--rotation" + empty},
  };
  for (const auto& [arguments, says] : refused) {
    const Ran bad = run(arguments);
    EXPECT_EQ(bad.status, 2) << arguments;
    EXPECT_EQ(bad.err, "zelvo-host: " + says) << arguments;
    EXPECT_TRUE(bad.out.empty()) << arguments << ": " << bad.out;
  }
}

// --help: frames 1, 5, 9, ... answer "not yet" to their first N requests, and the effect asks the
// host to call again 3 times before it leaves the frame black. Each input waits within its own 3:
// with two inputs as with one, 3 late answers still render and 4 leave frame 1 black.
TEST_F(HostCommand, EachInputWaitsForItsLateFramesWithinItsOwnRetries) {
  const struct {
    const char* effect;
    int late;
    bool rendered;
  } cases[] = {
      {"", 1, true},
      {"", 3, true},
      {"", 4, false},
      {"--composite", 1, true},
      {"--composite", 2, true},
      {"--composite", 3, true},
      {"--composite", 4, false},
  };
  for (const auto& c : cases) {
    const std::string arguments = std::string(c.effect) + " --late " + std::to_string(c.late);
    SCOPED_TRACE(arguments);
    const Ran ran = run("--frames 3 --size 64x64 --out " + path("out") + " " + arguments);
    EXPECT_EQ(ran.status, c.rendered ? 0 : 1) << ran.out << ran.err;
    EXPECT_EQ(ran.out.find("passed through"), std::string::npos) << ran.out;
    if (c.rendered) {
      EXPECT_EQ(ran.out.find("left black"), std::string::npos) << ran.out;
    } else {
      EXPECT_NE(ran.out.find("frame 1 left black"), std::string::npos) << ran.out;
      EXPECT_EQ(ran.out.find("frame 0 left black"), std::string::npos) << ran.out;
      EXPECT_EQ(ran.out.find("frame 2 left black"), std::string::npos) << ran.out;
    }
  }
}

}  // namespace
