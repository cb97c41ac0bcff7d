// The frame the built-ins share: the suite table filled once whatever the loads and threads, the
// render arguments, the double-parameter definer, the whole-picture render and the guard that
// keeps every exception inside the plug-in.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BuiltinTestSupport.h"
#include "assets/kernels/qm_kernels.h"
#include "engine/builtins/Builtins.h"
#include "engine/builtins/Frame.h"
#include "engine/model/PixelPool.h"
#include "engine/ofxhost/EffectHandle.h"
#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/Suites.h"

namespace nuvrel::builtintest {
namespace {

using builtins::Suites;
using builtins::SuitesSlot;

// A host that serves the real suites but the ones it is told to leave out, and counts every fetch.
struct CountingHost {
  // The fetch callback is a plain function pointer with no object behind it, so its state is
  // static and shared by every CountingHost. Tests have to call reset before they rely on the
  // counts.
  static inline std::mutex mutex;
  // Counted by suite name alone, whatever the version, and also when the answer is null.
  static inline std::map<std::string, int> fetches;
  static inline std::vector<std::string> missing;

  // The request is counted before the missing list is consulted, so a refused suite counts as a
  // fetch too. The lock ends with the inner block and is not held while the real host answers.
  static const void* fetch(OfxPropertySetHandle, const char* name, int version) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++fetches[name];
      for (const std::string& m : missing)
        if (m == name) return nullptr;
    }
    return Host::get().fetchSuite(name, version);
  }
  // Forgets the counts and replaces the list of missing suites; without an argument nothing is
  // left out. Slots that are already filled are not affected.
  static void reset(std::vector<std::string> leaveOut = {}) {
    std::lock_guard<std::mutex> lock(mutex);
    fetches.clear();
    missing = std::move(leaveOut);
  }
  // Looks the name up first, because operator[] would add an entry for a suite that was never
  // fetched.
  static int count(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    return fetches.count(name) ? fetches[name] : 0;
  }

  // A slot keeps the address of this record, as the tests check, so the host object must live as
  // long as the slot uses it.
  OfxHost record{nullptr, fetch};
};

TEST(SuitesSlot, LoadNeedsAHostAndTheThreeRequiredSuites) {
  // The first two cases show which suites may be absent: without the compute and parametric ones
  // the load still succeeds, just with no compute suite.
  struct Case {
    std::vector<std::string> leaveOut;
    OfxStatus status;
    bool compute;
  } cases[] = {
      {{}, kOfxStatOK, true},
      {{kQuenmarkComputeSuite, kOfxParametricParameterSuite}, kOfxStatOK, false},
      {{kOfxParameterSuite}, kOfxStatErrMissingHostFeature, true},
      {{kOfxPropertySuite}, kOfxStatErrMissingHostFeature, true},
  };
  for (const Case& c : cases) {
    SuitesSlot slot;
    // The load without a host comes first on the same slot, so the cases that then succeed also
    // show that a failed load does not block a later one.
    EXPECT_EQ(slot.load(), kOfxStatErrMissingHostFeature) << "no host yet";
    EXPECT_EQ(slot.get().property, nullptr);
    CountingHost host;
    CountingHost::reset(c.leaveOut);
    slot.setHost(&host.record);
    EXPECT_EQ(slot.load(), c.status) << c.leaveOut.size();
    EXPECT_EQ(slot.get().host, &host.record);
    // The two failing cases expect a compute suite as well: a load that lacks a required suite
    // still fills in the others instead of stopping at the first gap.
    EXPECT_EQ(slot.get().compute != nullptr, c.compute);
    EXPECT_EQ(slot.get().message, nullptr) << "only asked for by the files that post messages";
  }
  // The flag makes this slot ask for the message suite, which the slots above left null.
  SuitesSlot withMessages(true);
  CountingHost host;
  CountingHost::reset();
  withMessages.setHost(&host.record);
  EXPECT_EQ(withMessages.load(), kOfxStatOK);
  EXPECT_NE(withMessages.get().message, nullptr);
}

// The host is made on the main thread: making it asks whether OpenCL is there, and a driver that
// starts on a short-lived thread leaves that thread's signal stack changed when it ends.
void makeHostHere() { Host::get(); }

TEST(SuitesSlot, ManyLoadsOnManyThreadsFillTheTableOnce) {
  makeHostHere();
  SuitesSlot slot;
  CountingHost first, second;
  CountingHost::reset();
  slot.setHost(&first.record);
  // Holds the threads back until all eight exist, so that their first loads really overlap.
  std::atomic<int> go{0};
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      while (go.load() == 0) std::this_thread::yield();
      // Each thread adds up its successful loads; 8 threads with 50 loads each make the 400
      // expected below.
      for (int i = 0; i < 50; ++i) ok += slot.load() == kOfxStatOK;
    });
  go = 1;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok.load(), 400);
  // One fetch per suite over 400 loads shows that one load filled the table and the others reused
  // it.
  for (const char* suite : {kOfxPropertySuite, kOfxImageEffectSuite, kOfxParameterSuite,
                            kQuenmarkComputeSuite, kOfxParametricParameterSuite})
    EXPECT_EQ(CountingHost::count(suite), 1) << suite;

  // A later host changes nothing a render may be reading.
  const Suites* before = &slot.get();
  // The counts are shared by both hosts, so a fetch through the second one would raise the
  // property suite's count to 2 in the last check.
  slot.setHost(&second.record);
  EXPECT_EQ(slot.load(), kOfxStatOK);
  EXPECT_EQ(&slot.get(), before);
  EXPECT_EQ(slot.get().host, &first.record);
  EXPECT_EQ(CountingHost::count(kOfxPropertySuite), 1);
}

// Set in the process that LoadBeforeTheHostIsGivenFails starts for itself.
constexpr const char* kFreshProcessVariable = "ZELVO_BUILTIN_LOAD_FRESH";

// Runs this test program afresh with only the named test; its exit code and everything it printed.
std::pair<int, std::string> runAlone(const char* test) {
  // On Linux this path leads to the program that is running. The strings are not const because
  // argv takes pointers to writable characters.
  std::string self = "/proc/self/exe";
  std::string filter = std::string("--gtest_filter=") + test;
  char* argv[] = {self.data(), filter.data(), nullptr};
  // The marker variable is added in front of a copy of the inherited environment, so the child
  // otherwise runs under the same settings.
  std::vector<std::string> env{std::string(kFreshProcessVariable) + "=1"};
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  // Pointers are taken only once env is complete: a growing vector moves its strings, and pointers
  // taken earlier would dangle.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return {-1, "no pipe"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both output streams go into the one pipe, so a failure text keeps its place among the test
  // program's own lines. The child has no use for the read end and closes it.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its own write end before reading. While it stays open the pipe still
  // has a writer, and read would wait forever instead of returning 0.
  close(fds[1]);
  std::string output;
  int code = -1;
  // If the child could not be started, the code stays -1 and the output empty, which fails the
  // caller's check.
  if (spawned == 0) {
    char buffer[512];
    // The pipe is drained before waitpid. A child that prints more than the pipe holds would block
    // until someone reads, and waiting first would then never end.
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, std::size_t(n));
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and is reported as -1.
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(fds[0]);
  return {code, output};
}

// The body runs in two roles. Without the marker variable it starts the program again with only
// this test and judges the result; with the variable set it is that child and makes the real
// check.
TEST(BuiltinLoad, LoadBeforeTheHostIsGivenFails) {
  // The built-ins keep their suites for the life of the process once any host loaded them, so the
  // question is asked in a process of its own, where no earlier test can have.
  if (!std::getenv(kFreshProcessVariable)) {
    const auto [code, output] = runAlone("BuiltinLoad.LoadBeforeTheHostIsGivenFails");
    EXPECT_EQ(code, 0) << output;
    // The exit code alone is not enough, since a filter that matches no test can also end with 0.
    // The summary line proves that the one test ran.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    return;
  }
  // Straight through a record, as a host that forgot setHost would call it.
  for (OfxPlugin* record : builtins::plugins())
    EXPECT_EQ(record->mainEntry(kOfxActionLoad, nullptr, nullptr, nullptr), kOfxStatErrMissingHostFeature)
        << record->pluginIdentifier;
}

// Of the four cases only the first takes the compute path: the suite must be there and the
// argument must be 1. An absent argument counts the same as 0.
TEST(RenderArgs, TheComputePathNeedsTheSuiteAndTheArgumentSet) {
  struct Case {
    bool suite;
    int enabled;  // -1: the argument is absent
    bool compute;
  } cases[] = {{true, 1, true}, {true, 0, false}, {true, -1, false}, {false, 1, false}};
  for (const Case& c : cases) {
    // The table is filled by hand, without a slot or a load, so each case decides alone whether
    // the compute suite is present.
    Suites s;
    s.property = suites::property();
    s.compute = c.suite ? suites::compute() : nullptr;
    PropertySet in;
    in.setDoubles(kOfxPropTime, {3.5});
    // Four different numbers, so that swapped window edges would be noticed.
    in.setInts(kOfxImageEffectPropRenderWindow, {1, 2, 30, 40});
    if (c.enabled >= 0) in.setInts(kQuenmarkComputeEnabled, {c.enabled});
    const builtins::RenderArgs args = builtins::readRenderArgs(s, in.handle());
    EXPECT_EQ(args.compute, c.compute) << c.suite << " " << c.enabled;
    EXPECT_EQ(args.time, 3.5);
    EXPECT_TRUE(args.window.is(1, 2, 30, 40));
  }
}

// A host multithread suite that runs all, some or none of the indices it is given, each on a
// thread of its own, and reports the processor count the test chooses.
struct ChosenThreads {
  enum Runs { All, EvenOnly, None };
  // The suite consists of plain functions without a context, so a test steers them through these
  // statics and has to set them before each run.
  static inline Runs runs = All;
  static inline unsigned processors = 8;
  // Stays 0 when the host is never asked, which is how a test recognises that the work was done
  // without it.
  static inline std::atomic<unsigned> largestCount{0};

  // With EvenOnly the odd indices are dropped and the answer is still OK, so the caller cannot
  // tell from the status that work is left over. With None nothing runs. All threads are joined
  // before the return. An exception leaving fn would end the process, because fn runs directly on
  // a std::thread.
  static OfxStatus multiThread(OfxThreadFunctionV1 fn, unsigned count, void* argument) {
    largestCount = std::max(largestCount.load(), count);
    if (runs == None) return kOfxStatErrExists;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < count; ++i)
      if (runs == All || i % 2 == 0) threads.emplace_back([=] { fn(i, count, argument); });
    for (std::thread& t : threads) t.join();
    return kOfxStatOK;
  }
  static OfxStatus numCpus(unsigned* out) {
    *out = processors;
    return kOfxStatOK;
  }
  static const OfxMultiThreadSuiteV1* suite() {
    static OfxMultiThreadSuiteV1 table = [] {
      // Value initialisation leaves the suite's other entries null, so just the two functions set
      // here can be called.
      OfxMultiThreadSuiteV1 t{};
      t.multiThread = multiThread;
      t.multiThreadNumCPUs = numCpus;
      return t;
    }();
    return &table;
  }
};

TEST(HostRowParallel, EveryRowRunsOnceWhateverTheHostRuns) {
  // The expected band count is the smallest of the processor count, 16 and the number of rows: 8
  // processors and 1000 rows give 8, 64 processors give 16, and 3 rows give 3. With one processor
  // or no suite the host is not asked.
  struct Case {
    const char* what;
    bool suite;
    ChosenThreads::Runs runs;
    unsigned processors;
    int rows;
    unsigned bands;  // the count the host is asked for; 0: the host is not asked
  } cases[] = {{"all bands on the host", true, ChosenThreads::All, 8, 1000, 8},
               {"the host runs half", true, ChosenThreads::EvenOnly, 8, 1000, 8},
               {"the host refuses", true, ChosenThreads::None, 8, 1000, 8},
               {"never more than 16 bands", true, ChosenThreads::All, 64, 1000, 16},
               {"never more bands than rows", true, ChosenThreads::All, 8, 3, 3},
               {"one processor", true, ChosenThreads::All, 1, 1000, 0},
               {"no suite", false, ChosenThreads::All, 8, 1000, 0}};
  for (const Case& c : cases) {
    ChosenThreads::runs = c.runs;
    ChosenThreads::processors = c.processors;
    ChosenThreads::largestCount = 0;
    Suites s;
    s.multiThread = c.suite ? ChosenThreads::suite() : nullptr;
    std::vector<std::atomic<int>> visits(std::size_t(c.rows));
    std::atomic<int> calls{0};
    // A band is the half-open range from begin up to but not including end. Counting visits per
    // row exposes both kinds of error, a row left out and a row done twice.
    builtins::hostRowParallel(s)(c.rows, [&](int begin, int end) {
      ++calls;
      for (int y = begin; y < end; ++y) ++visits[std::size_t(y)];
    });
    for (int y = 0; y < c.rows; ++y) ASSERT_EQ(visits[std::size_t(y)], 1) << c.what << ", row " << y;
    EXPECT_EQ(ChosenThreads::largestCount, c.bands) << c.what;
    // Bands the host skipped or refused still run as bands: with half of 8 done by the host, the
    // total is 8 calls. Where the host is not asked, one call covers all rows.
    EXPECT_EQ(calls, c.bands == 0 ? 1 : int(c.bands)) << c.what;
  }
}

// Four processors split 400 rows into bands starting at 0, 100, 200 and 300. The host runs only
// two of the four indices, so this covers a failing band together with bands the host left undone.
TEST(HostRowParallel, ABandsExceptionReachesTheCallerAfterEveryOtherBand) {
  ChosenThreads::runs = ChosenThreads::EvenOnly;
  ChosenThreads::processors = 4;
  Suites s;
  s.multiThread = ChosenThreads::suite();
  std::vector<std::atomic<int>> visits(400);
  const auto run = [&] {
    builtins::hostRowParallel(s)(400, [&](int begin, int end) {
      // Thrown before any row is marked, so rows 100 to 199 must stay at 0 while the rows of the
      // other three bands show exactly one visit.
      if (begin == 100) throw std::runtime_error("band 1 failed");
      for (int y = begin; y < end; ++y) ++visits[std::size_t(y)];
    });
  };
  EXPECT_THROW(run(), std::runtime_error);
  for (int y = 0; y < 400; ++y) EXPECT_EQ(visits[std::size_t(y)], y >= 100 && y < 200 ? 0 : 1) << y;
}

TEST(DefineDoubleParam, SetsDefaultAndDisplayRangeOnEveryDimension) {
  Suites s;
  s.property = suites::property();
  s.parameter = suites::parameter();
  EffectHandle descriptor;
  OfxParamSetHandle params = descriptor.paramSet.handle();
  builtins::defineDoubleParam(s, params, kOfxParamTypeDouble2D, "size", "Size", "How big.", 10, 0, 200,
                              "group", kOfxParamDoubleTypeXY);
  builtins::defineDoubleParam(s, params, kOfxParamTypeDouble, "angle", "Angle", nullptr, 5, -180, 180);
  // A parameter defined through the suite alone serves as the yardstick. The host may give a new
  // parameter values of its own, so "not set by the helper" is tested as "equal to this one", not
  // as empty.
  EffectHandle fresh;
  OfxPropertySetHandle plain = nullptr;
  s.parameter->paramDefine(fresh.paramSet.handle(), kOfxParamTypeDouble, "plain", &plain);
  const PropertySet& untouched = *PropertySet::fromHandle(plain);

  const PropertySet& size = descriptor.paramSet.find("size")->props;
  // A 2D parameter must get the single number passed in on both dimensions.
  EXPECT_EQ(size.getDoubles(kOfxParamPropDefault), (std::vector<double>{10, 10}));
  EXPECT_EQ(size.getDoubles(kOfxParamPropDisplayMin), (std::vector<double>{0, 0}));
  EXPECT_EQ(size.getDoubles(kOfxParamPropDisplayMax), (std::vector<double>{200, 200}));
  EXPECT_EQ(size.getString(kOfxPropLabel, 0, ""), "Size");
  EXPECT_EQ(size.getString(kOfxParamPropHint, 0, ""), "How big.");
  EXPECT_EQ(size.getString(kOfxParamPropParent, 0, ""), "group");
  EXPECT_EQ(size.getString(kOfxParamPropDoubleType, 0, ""), kOfxParamDoubleTypeXY);

  const PropertySet& angle = descriptor.paramSet.find("angle")->props;
  EXPECT_EQ(angle.getDoubles(kOfxParamPropDefault), std::vector<double>{5});
  EXPECT_EQ(angle.getDoubles(kOfxParamPropDisplayMin), std::vector<double>{-180});
  EXPECT_EQ(angle.getDoubles(kOfxParamPropDisplayMax), std::vector<double>{180});
  // No hard range, hint, parent or double type of its own.
  EXPECT_EQ(angle.getDoubles(kOfxParamPropMin), untouched.getDoubles(kOfxParamPropMin));
  EXPECT_EQ(angle.getDoubles(kOfxParamPropMax), untouched.getDoubles(kOfxParamPropMax));
  EXPECT_EQ(angle.getString(kOfxParamPropHint, 0, ""), untouched.getString(kOfxParamPropHint, 0, ""));
  EXPECT_EQ(angle.getString(kOfxParamPropParent, 0, ""), untouched.getString(kOfxParamPropParent, 0, ""));
  EXPECT_EQ(angle.getString(kOfxParamPropDoubleType, 0, ""),
            untouched.getString(kOfxParamPropDoubleType, 0, ""));
}

// ---- a plug-in of this test built on the frame, the way a built-in is

enum class Throw { Nothing, Memory, Error };
// Chosen by a test and read at the start of renderTestPlugin. It outlives a test, so the fixture
// sets it back both before and after each one.
std::atomic<Throw> g_throw{Throw::Nothing};
// Used by both callbacks of g_testRecord: setHost stores the host here and dispatch works from the
// same slot. Being global, it keeps its suites from one test to the next.
SuitesSlot g_testSuites;

// Defines two clips and no parameters. The source constant is the OFX name "Source", which is the
// key the tests use when they hand in a picture.
OfxStatus describeTestPlugin(const Suites& s, OfxImageEffectHandle effect) {
  builtins::defineClip(s, effect, kOfxImageEffectSimpleSourceClipName, "Source", false);
  builtins::defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  return kOfxStatOK;
}

// The whole picture: colour turned over on the CPU, copied on the compute device.
OfxStatus renderTestPlugin(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  // Both throws come before any picture is touched, so the exception leaves through the render
  // action itself and dispatch has to catch it.
  if (g_throw == Throw::Memory) throw std::bad_alloc();
  if (g_throw == Throw::Error) throw std::runtime_error("the picture fell over");
  // The two operations give different results on purpose, so the pixels alone tell which path ran.
  return builtins::renderWhole(
      s, effect, inArgs,
      [](const ImageBuffer& in, ImageBuffer& out, double, double) {
        // Copies everything, then replaces each value but the fourth of a pixel by one minus
        // itself: 0.25 becomes 0.75 and alpha stays as it was.
        out = in;
        for (std::size_t i = 0; i < out.pixels.size(); ++i)
          if (i % 4 != 3) out.pixels[i] = 1.0f - out.pixels[i];
      },
      [&s](const void* in, void* out, int w, int h, double, double) {
        // The same picture size goes to the kernel run and into its parameter block, so the two
        // must agree.
        return builtins::runKernel(s, qmCopyId, w, h, out, in, nullptr, nullptr,
                                   builtins::kernelBlock<QmImageParams>(w, h));
      });
}

// The entries are positional, so the two functions above have to stay in the places PluginActions
// gives them.
const builtins::PluginActions kTestActions{"Whole", "A test of the frame.", "0.1.0",          true,
                                           nullptr, describeTestPlugin,     renderTestPlugin, nullptr,
                                           nullptr};

// The record takes plain callbacks, and lambdas convert to those only when they capture nothing.
// That is why the slot and the action table are globals.
OfxPlugin g_testRecord = builtins::pluginRecord(
    "com.zelvo.test.Whole", [](OfxHost* host) { g_testSuites.setHost(host); },
    [](const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle out) {
      return builtins::dispatch(g_testSuites, kTestActions, action, handle, in, out);
    });

// Each test gets a freshly hosted plug-in and one 6 by 4 instance, while the suite slot behind the
// record is shared by all of them.
class FramePlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    g_throw = Throw::Nothing;
    plugin = std::make_unique<HostedPlugin>(&g_testRecord, "", false);
    ASSERT_TRUE(plugin->loaded) << plugin->loadError;
    const ProjectSettings project{6, 4, 1.0, 24.0, 10.0};
    std::string error;
    fx = EffectInstance::create(*plugin, kOfxImageEffectContextGeneral, &error, &project);
    ASSERT_TRUE(fx) << error;
    // The handler points into this fixture object, so TearDown must take it away before the object
    // is destroyed. The lock covers messages posted from another thread.
    Host::get().setMessageHandler([this](const std::string& type, const std::string& text) {
      std::lock_guard<std::mutex> lock(messagesMutex);
      messages.push_back(type + " " + text);
    });
  }
  void TearDown() override {
    Host::get().setMessageHandler({});
    g_throw = Throw::Nothing;
  }

  std::unique_ptr<HostedPlugin> plugin;
  // Declared after plugin and therefore destroyed before it, so the instance never outlives the
  // plug-in it was created from.
  std::unique_ptr<EffectInstance> fx;
  std::mutex messagesMutex;
  std::vector<std::string> messages;
};

// Running out of memory has a status of its own and posts no message. Other exceptions become a
// plain failure, and their text reaches the user as one error message.
TEST_F(FramePlugin, NoExceptionLeavesAnAction) {
  std::string error;
  g_throw = Throw::Memory;
  EXPECT_FALSE(renderOn(Path::Cpu, *fx, {}, &error));
  EXPECT_EQ(error, "render failed: ErrMemory (it ran out of memory)");
  EXPECT_TRUE(messages.empty());

  g_throw = Throw::Error;
  EXPECT_FALSE(renderOn(Path::Cpu, *fx, {}, &error));
  EXPECT_EQ(error, "render failed: Failed");
  // Messages add up over the test, so exactly one here also confirms that the first failure posted
  // none.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(kOfxMessageError), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("the picture fell over"), std::string::npos) << messages[0];

  // The same instance renders again, so the two failures left it usable.
  g_throw = Throw::Nothing;
  EXPECT_TRUE(renderOn(Path::Cpu, *fx, {}, &error)) << error;
}

TEST_F(FramePlugin, RenderWholeHandsTheWholePictureToEitherOperation) {
  // The size equals the project's 6 by 4 frame, so no padding comes into play until the smaller
  // source further down.
  const ImagePtr source = picture(6, 4, 7, Cover::Awkward);
  std::vector<float> turned = source->pixels;
  for (std::size_t i = 0; i < turned.size(); ++i)
    if (i % 4 != 3) turned[i] = 1.0f - turned[i];
  // The expected picture for no source on the CPU: transparent black turned over, so colour
  // becomes 1 and alpha stays 0.
  std::vector<float> emptyTurned(turned.size(), 0.0f);
  for (std::size_t i = 0; i < emptyTurned.size(); ++i)
    if (i % 4 != 3) emptyTurned[i] = 1.0f;

  std::string error;
  ImagePtr out = renderOn(Path::Cpu, *fx, {{"Source", still(source)}}, &error);
  ASSERT_TRUE(out) << error;
  EXPECT_TRUE(samePixels(out->pixels, turned));
  // The compute operation only copies, so the source must come back unchanged; turned colours
  // would mean that the CPU operation had run instead.
  out = renderOn(Path::ComputeOnCpu, *fx, {{"Source", still(source)}}, &error);
  ASSERT_TRUE(out) << error;
  EXPECT_TRUE(samePixels(out->pixels, source->pixels));

  // Without a source: the CPU operation sees a transparent picture, the compute path clears.
  out = renderOn(Path::Cpu, *fx, {}, &error);
  ASSERT_TRUE(out) << error;
  EXPECT_TRUE(samePixels(out->pixels, emptyTurned));
  out = renderOn(Path::ComputeOnCpu, *fx, {}, &error);
  ASSERT_TRUE(out) << error;
  EXPECT_TRUE(samePixels(out->pixels, std::vector<float>(turned.size(), 0.0f)));

  // A source smaller than the frame: padded on the CPU, refused by the compute path.
  const ImagePtr small = picture(4, 3, 8, Cover::Opaque);
  out = renderOn(Path::Cpu, *fx, {{"Source", still(small)}}, &error);
  ASSERT_TRUE(out) << error;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      for (int c = 0; c < 4; ++c) {
        // The 4 by 3 source covers columns 0 to 3 and rows 0 to 2. Outside it the operation sees
        // zeros, so the expected colour there is 1 and the expected alpha 0.
        const float in = x < 4 && y < 3 ? small->at(x, y)[c] : 0.0f;
        ASSERT_EQ(out->at(x, y)[c], c == 3 ? in : 1.0f - in) << x << "," << y;
      }
  EXPECT_FALSE(renderOn(Path::ComputeOnCpu, *fx, {{"Source", still(small)}}));
  // The compute renders before this one used the same instance, so a count of 1 says that only the
  // undersized source failed.
  EXPECT_EQ(fx->computeFailures, 1);
}

// ---- two built-ins of one file loading and rendering at once

TEST(BuiltinThreads, TwoBuiltInsOfOneFileLoadAndRenderAtOnce) {
  makeHostHere();
  CountingHost::reset();
  // Kept so that the pointer can be put back at the end; later tests in this process use the same
  // host.
  const auto realFetch = Host::get().ofxHost.fetchSuite;
  // CountingHost::fetch passes the request on to Host's own fetchSuite member and not to this
  // pointer, so the redirection does not call itself.
  Host::get().ofxHost.fetchSuite = [](OfxPropertySetHandle, const char* name, int version) {
    return CountingHost::fetch(nullptr, name, version);
  };
  const ImagePtr source = picture(9, 5, 21, Cover::Holes);
  std::atomic<int> wrong{0};
  // Each round hosts the plug-in anew, so loading, rendering and unloading in one thread overlap
  // with the other thread's. Faults are only counted here and judged after both threads have
  // ended.
  auto run = [&](OfxPlugin* record, int channel) {
    for (int round = 0; round < 6; ++round) {
      HostedPlugin plugin(record, "", false);
      if (!plugin.loaded) {
        ++wrong;
        return;
      }
      const ProjectSettings project{9, 5, 1.0, 24.0, 10.0};
      const ParamMap values{{"channel", choice(channel)}};
      auto fx = EffectInstance::create(plugin, kOfxImageEffectContextGeneral, nullptr, &project, &values);
      if (!fx) {
        ++wrong;
        return;
      }
      // Keeps the render on the CPU.
      fx->computeAllowed = false;
      ImagePtr out = fx->render(1.0, {{"Source", still(source)}});
      if (!out) {
        ++wrong;
        continue;
      }
      for (std::size_t i = 0; i < out->pixelCount(); ++i) {
        const float* in = source->pixels.data() + i * 4;
        const float* px = out->pixels.data() + i * 4;
        // A channel of 0 or more expects that source channel in all three colours, as the
        // separator gives. A negative one stands for the combiner with only its red input
        // connected: red is kept, green and blue are 0. Alpha must equal the source's in both
        // cases.
        const bool right = channel >= 0 ? px[0] == in[channel] && px[1] == in[channel] && px[2] == in[channel]
                                        : px[0] == in[0] && px[1] == 0.0f && px[2] == 0.0f;
        if (!right || px[3] != in[3]) ++wrong;
      }
    }
  };
  // Channel 1 is Green in the separator's list of choices.
  std::thread separator(run, builtins::rgbSeparatorPlugin(), 1);
  std::thread combiner(run, builtins::rgbCombinerPlugin(), -1);
  separator.join();
  combiner.join();
  // Put back only after both joins, because the threads may fetch through this pointer until they
  // end.
  Host::get().ofxHost.fetchSuite = realFetch;
  EXPECT_EQ(wrong.load(), 0);
  // Twelve loads of the file's two records fetched each suite at most once (none when an earlier
  // test of this process filled the table).
  for (const char* suite : {kOfxPropertySuite, kOfxImageEffectSuite, kOfxParameterSuite})
    EXPECT_LE(CountingHost::count(suite), 1) << suite;
}

// The built-ins that say they write every pixel of their window get the output as the pool has
// it, stale values and all: what they render must not depend on what the array held before. The
// picture rendered from an empty pool, whose arrays come fresh and cleared, is the reference.
TEST(FillsRenderWindow, ABuiltInThatSaysItWritesItsWholeWindowLeavesNothingStale) {
  // 320 x 240 RGBA floats is above the size the pool keeps; the narrower source leaves part of
  // the frame without source pixels.
  constexpr int kW = 320, kH = 240;
  // Each case gives its plug-in settings that visibly change the picture. The check against the
  // source further down depends on that.
  const struct {
    const char* name;
    ParamMap params;
  } cases[] = {
      {"Color", {{"contrast", number(1.15)}, {"saturation", number(1.3)}}},
      {"Blur", {{"size", ParamValue{kOfxParamTypeDouble2D, {6.0, 6.0}, "", {}}}}},
      {"Glow", {{"threshold", number(0.3)}, {"size", number(40.0)}}},
      {"Lens", {{"amount", number(40)}}},
  };
  // The first source fills the frame; the second is 250 wide, which leaves 70 columns without
  // source pixels, a place where unwritten output could hide.
  const ImagePtr sources[] = {picture(kW, kH, 21), picture(kW - 70, kH, 22, Cover::Awkward)};
  for (const auto& c : cases) {
    HostedPlugin* plugin = builtin(c.name);
    ASSERT_TRUE(plugin && plugin->descriptor);
    // The fallback is 0, so a plug-in that does not declare the property fails here.
    EXPECT_EQ(plugin->descriptor->props.getInt(kQuenmarkFillsRenderWindow, 0, 0), 1) << c.name;
    auto fx = instance(c.name, kW, kH, c.params);
    ASSERT_TRUE(fx);
    for (const ImagePtr& source : sources) {
      // Empties the pool, so the reference render cannot pick up an old array.
      trimPixelPool(0);
      const ImagePtr clean = renderOn(Path::Cpu, *fx, {{"Source", still(source)}});
      ASSERT_TRUE(clean) << c.name;
      // Guards the comparison: if the source were simply handed on, no output array would be
      // written and stale values could never show.
      EXPECT_NE(clean->pixels, source->pixels) << c.name << ": the render passed the source through";
      {
        // The six buffers exist at the same time, so they are separate arrays. At the end of the
        // block they are released together, and the pool holds several marked arrays for the next
        // render.
        std::vector<ImageBuffer> stale(6);
        for (ImageBuffer& p : stale) {
          // Sizes the buffer without clearing it; the fill then puts the same marker value into
          // every element.
          resetUncleared(p, kW, kH);
          std::fill(p.pixels.begin(), p.pixels.end(), 7.25f);
        }
      }
      const ImagePtr again = renderOn(Path::Cpu, *fx, {{"Source", still(source)}});
      ASSERT_TRUE(again) << c.name;
      // A pixel the plug-in failed to write would still hold 7.25 and differ from the reference.
      EXPECT_TRUE(samePixels(again->pixels, clean->pixels)) << c.name << ", source " << source->width;
    }
  }
}

}  // namespace
}  // namespace nuvrel::builtintest
