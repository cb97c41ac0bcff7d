#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/HostedPlugin.h"
#include "engine/ofxhost/Suites.h"

namespace nuvrel {
namespace {

template <typename Suite>
const Suite* fetched(const char* name, int version) {
  return static_cast<const Suite*>(Host::get().fetchSuite(name, version));
}

// A plug-in created in the filter context, so that the suites have a live instance to look at.
struct LiveInstance {
  std::unique_ptr<ofxtest::FakePlugin> fake =
      ofxtest::describingPlugin("com.zelvo.test.suites", [](PropertySet& p) {
        p.setStrings(kOfxImageEffectPropSupportedContexts, {kOfxImageEffectContextFilter});
      });
  HostedPlugin plugin{&fake->record, "/bundles/Suites.ofx.bundle", true};
  std::unique_ptr<EffectInstance> instance;

  LiveInstance() {
    std::string error;
    instance = EffectInstance::create(plugin, kOfxImageEffectContextFilter, &error);
    EXPECT_TRUE(instance) << error;
  }
  void* handle() { return instance->handle.get(); }
  void* descriptor() { return plugin.descriptor.get(); }
};

// Captures what the host's message sink receives while it lives.
struct MessageLog {
  std::vector<std::pair<std::string, std::string>> lines;
  std::mutex mutex;
  MessageLog() {
    Host::get().setMessageHandler([this](const std::string& type, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.emplace_back(type, text);
    });
  }
  ~MessageLog() { Host::get().setMessageHandler(nullptr); }
};

TEST(SmallSuites, ServedAtTheirVersionsOnly) {
  const std::pair<const char*, int> served[] = {
      {kOfxMemorySuite, 1},   {kOfxMultiThreadSuite, 1}, {kOfxMessageSuite, 1},  {kOfxMessageSuite, 2},
      {kOfxProgressSuite, 1}, {kOfxProgressSuite, 2},    {kOfxTimeLineSuite, 1}, {kOfxDialogSuite, 1},
      {kOfxInteractSuite, 1}, {kOfxDrawSuite, 1},
  };
  for (auto [name, version] : served) EXPECT_TRUE(Host::get().fetchSuite(name, version)) << name << version;
  EXPECT_FALSE(Host::get().fetchSuite(kOfxMessageSuite, 3));
  EXPECT_FALSE(Host::get().fetchSuite(kOfxMultiThreadSuite, 2));
  // The two message versions must not be the same table: version 1 has one entry only.
  EXPECT_NE(Host::get().fetchSuite(kOfxMessageSuite, 1), Host::get().fetchSuite(kOfxMessageSuite, 2));
}

TEST(MemorySuite, BlocksAreAlignedAndFreeable) {
  const OfxMemorySuiteV1* m = fetched<OfxMemorySuiteV1>(kOfxMemorySuite, 1);
  for (size_t bytes : {size_t(0), size_t(1), size_t(17), size_t(1) << 20}) {
    void* block = nullptr;
    ASSERT_EQ(m->memoryAlloc(nullptr, bytes, &block), kOfxStatOK);
    ASSERT_TRUE(block);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
    if (bytes) static_cast<unsigned char*>(block)[bytes - 1] = 1;  // the whole block is usable
    EXPECT_EQ(m->memoryFree(block), kOfxStatOK);
  }
  EXPECT_EQ(m->memoryAlloc(nullptr, 8, nullptr), kOfxStatErrBadHandle);
  EXPECT_EQ(m->memoryFree(nullptr), kOfxStatOK);
}

struct ThreadRecord {
  const OfxMultiThreadSuiteV1* suite;
  unsigned count = 0;
  std::vector<std::atomic<int>> runs;
  std::atomic<int> wrongIndex{0}, wrongCount{0}, notSpawned{0}, nestedNotRefused{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  explicit ThreadRecord(const OfxMultiThreadSuiteV1* s, unsigned n) : suite(s), count(n), runs(n) {}
};

void recordRun(unsigned index, unsigned max, void* argument) {
  auto& r = *static_cast<ThreadRecord*>(argument);
  unsigned reported = 99999;
  r.suite->multiThreadIndex(&reported);
  if (reported != index) ++r.wrongIndex;
  if (max != r.count) ++r.wrongCount;
  if (r.suite->multiThreadIsSpawnedThread() != 1) ++r.notSpawned;
  if (r.suite->multiThread(recordRun, 2, argument) != kOfxStatErrExists) ++r.nestedNotRefused;
  if (index < r.count) ++r.runs[index];
  std::lock_guard<std::mutex> lock(r.mutex);
  r.threads.insert(std::this_thread::get_id());
}

TEST(MultiThreadSuite, RunsEveryIndexExactlyOnceAcrossThreads) {
  const OfxMultiThreadSuiteV1* mt = fetched<OfxMultiThreadSuiteV1>(kOfxMultiThreadSuite, 1);
  unsigned cpus = 0;
  ASSERT_EQ(mt->multiThreadNumCPUs(&cpus), kOfxStatOK);
  EXPECT_GE(cpus, 1u);
  for (unsigned n : {1u, 3u, 1000u}) {
    SCOPED_TRACE(n);
    ThreadRecord record(mt, n);
    ASSERT_EQ(mt->multiThread(recordRun, n, &record), kOfxStatOK);
    for (unsigned i = 0; i < n; ++i) ASSERT_EQ(record.runs[i].load(), 1) << "index " << i;
    EXPECT_EQ(record.wrongIndex.load(), 0);
    EXPECT_EQ(record.wrongCount.load(), 0);
    EXPECT_EQ(record.notSpawned.load(), 0);
    EXPECT_EQ(record.nestedNotRefused.load(), 0);
    EXPECT_LE(record.threads.size(), std::min(cpus, n));
    if (n == 1) {
      EXPECT_EQ(*record.threads.begin(), std::this_thread::get_id());
    }
  }
  // Outside a call the thread is neither spawned nor indexed.
  unsigned index = 7;
  EXPECT_EQ(mt->multiThreadIndex(&index), kOfxStatOK);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(mt->multiThreadIsSpawnedThread(), 0);
}

void throwsOnFive(unsigned index, unsigned, void* argument) {
  if (index == 5) throw std::runtime_error("plug-in fault");
  ++*static_cast<std::atomic<int>*>(argument);
}

TEST(MultiThreadSuite, RefusalsAndFailures) {
  const OfxMultiThreadSuiteV1* mt = fetched<OfxMultiThreadSuiteV1>(kOfxMultiThreadSuite, 1);
  EXPECT_EQ(mt->multiThread(nullptr, 4, nullptr), kOfxStatFailed);
  EXPECT_EQ(mt->multiThread(throwsOnFive, 0, nullptr), kOfxStatOK);
  std::atomic<int> others{0};
  EXPECT_EQ(mt->multiThread(throwsOnFive, 64, &others), kOfxStatFailed);
  EXPECT_GE(others.load(), 1);
  EXPECT_EQ(mt->multiThreadIsSpawnedThread(), 0);
  EXPECT_EQ(mt->multiThreadNumCPUs(nullptr), kOfxStatFailed);
  EXPECT_EQ(mt->multiThreadIndex(nullptr), kOfxStatFailed);
}

TEST(MultiThreadSuite, WorkersRunInsideTheCallersAction) {
  LiveInstance live;
  const OfxMultiThreadSuiteV1* mt = fetched<OfxMultiThreadSuiteV1>(kOfxMultiThreadSuite, 1);
  struct Seen {
    HostedPlugin* expected;
    std::atomic<int> elsewhere{0};
  } seen{&live.plugin};
  auto check = [](unsigned, unsigned, void* argument) {
    auto& s = *static_cast<Seen*>(argument);
    if (HostedPlugin::current() != s.expected || !HostedPlugin::currentAction() ||
        std::string(HostedPlugin::currentAction()) != kOfxImageEffectActionRender)
      ++s.elsewhere;
  };
  HostedPlugin::ActionScope scope(&live.plugin, kOfxImageEffectActionRender);
  ASSERT_EQ(mt->multiThread(check, 200, &seen), kOfxStatOK);
  EXPECT_EQ(seen.elsewhere.load(), 0);
}

TEST(MultiThreadSuite, MutexesAreRecursiveAndTagged) {
  const OfxMultiThreadSuiteV1* mt = fetched<OfxMultiThreadSuiteV1>(kOfxMultiThreadSuite, 1);
  OfxMutexHandle m = nullptr;
  ASSERT_EQ(mt->mutexCreate(&m, 2), kOfxStatOK);
  auto otherThreadTakes = [&] {
    OfxStatus s = kOfxStatErrUnknown;
    std::thread([&] {
      s = mt->mutexTryLock(m);
      if (s == kOfxStatOK) mt->mutexUnLock(m);
    }).join();
    return s;
  };
  EXPECT_EQ(otherThreadTakes(), kOfxStatFailed);
  EXPECT_EQ(mt->mutexUnLock(m), kOfxStatOK);
  EXPECT_EQ(otherThreadTakes(), kOfxStatFailed);
  EXPECT_EQ(mt->mutexUnLock(m), kOfxStatOK);
  EXPECT_EQ(otherThreadTakes(), kOfxStatOK);
  // The holder may lock again; it must unlock as often.
  EXPECT_EQ(mt->mutexLock(m), kOfxStatOK);
  EXPECT_EQ(mt->mutexTryLock(m), kOfxStatOK);
  EXPECT_EQ(mt->mutexUnLock(m), kOfxStatOK);
  EXPECT_EQ(mt->mutexUnLock(m), kOfxStatOK);
  EXPECT_EQ(mt->mutexDestroy(m), kOfxStatOK);

  EXPECT_EQ(mt->mutexCreate(nullptr, 0), kOfxStatErrBadHandle);
  PropertySet notAMutex;
  for (OfxMutexHandle bad : {OfxMutexHandle(nullptr), reinterpret_cast<OfxMutexHandle>(&notAMutex)}) {
    EXPECT_EQ(mt->mutexLock(bad), kOfxStatErrBadHandle);
    EXPECT_EQ(mt->mutexUnLock(bad), kOfxStatErrBadHandle);
    EXPECT_EQ(mt->mutexTryLock(bad), kOfxStatErrBadHandle);
    EXPECT_EQ(mt->mutexDestroy(bad), kOfxStatErrBadHandle);
  }
}

TEST(MessageSuite, PostsWithLabelAndAnswersQuestionsNo) {
  LiveInstance live;
  live.instance->handle->props.setString(kOfxPropLabel, "Blur");
  const OfxMessageSuiteV2* msg = fetched<OfxMessageSuiteV2>(kOfxMessageSuite, 2);
  struct Case {
    const char* type;
    OfxStatus answer;
    std::string postedType;
    std::string gap;
  };
  const Case cases[] = {
      {kOfxMessageWarning, kOfxStatOK, kOfxMessageWarning, "[Render] plug-in said: too dark"},
      {kOfxMessageError, kOfxStatOK, kOfxMessageError, "[Render] plug-in said: too dark"},
      {kOfxMessageQuestion, kOfxStatReplyNo, kOfxMessageQuestion,
       "[Render] plug-in message (question): too dark"},
      {kOfxMessageLog, kOfxStatOK, kOfxMessageLog, "[Render] plug-in message (log): too dark"},
      {nullptr, kOfxStatOK, kOfxMessageMessage, "[Render] plug-in message (message): too dark"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.postedType);
    MessageLog log;
    std::vector<std::string> before = live.plugin.hostGaps();
    {
      HostedPlugin::ActionScope scope(&live.plugin, kOfxImageEffectActionRender);
      EXPECT_EQ(msg->message(live.handle(), c.type, "id", "too %s", "dark"), c.answer);
    }
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, c.postedType);
    EXPECT_EQ(log.lines[0].second, "Blur: too dark");
    std::vector<std::string> after = live.plugin.hostGaps();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), c.gap) << ofxtest::joined(after);
  }
  // Without an effect handle there is no label; a null format is an empty text.
  MessageLog log;
  EXPECT_EQ(msg->message(nullptr, kOfxMessageMessage, nullptr, "plain %d", 3), kOfxStatOK);
  EXPECT_EQ(msg->message(nullptr, kOfxMessageMessage, nullptr, nullptr), kOfxStatOK);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].second, "plain 3");
  EXPECT_EQ(log.lines[1].second, "");
}

TEST(MessageSuite, WithoutAHandlerGoesToStandardError) {
  ::testing::internal::CaptureStderr();
  fetched<OfxMessageSuiteV1>(kOfxMessageSuite, 1)
      ->message(nullptr, kOfxMessageWarning, nullptr, "low %s", "light");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[ofx OfxMessageWarning] low light\n");
}

// A plug-in's words are its own text, never read for escapes: a backslash it typed is shown doubled
// on the terminal, so that "\x01" shown comes only from the byte 0x01. The host gaps keep the words
// as given, for the inspector to escape as it escapes the rest of its diagnostics.
TEST(MessageSuite, APlugInsBackslashesAreShownDoubledWhereverItsWordsGo) {
  LiveInstance live;
  const OfxMessageSuiteV1* msg = fetched<OfxMessageSuiteV1>(kOfxMessageSuite, 1);
  const struct {
    const char* what;
    std::string text;
    std::string shown;
  } cases[] = {
      {"an escape typed out", R"(lit\x01eral)", R"(lit\\x01eral)"},
      {"the byte it stands for",
       "lit\x01"
       "eral",
       R"(lit\x01eral)"},
      {"a path with backslashes", R"(C:\LUTs\)", R"(C:\\LUTs\\)"},
      {"a typed \\u escape beside a real override", "\\u202e\xe2\x80\xae", R"(\\u202e\u202e)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::testing::internal::CaptureStderr();
    {
      HostedPlugin::ActionScope scope(&live.plugin, kOfxImageEffectActionRender);
      EXPECT_EQ(msg->message(nullptr, kOfxMessageWarning, nullptr, "%s", c.text.c_str()), kOfxStatOK);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[ofx OfxMessageWarning] " + c.shown + "\n");
    const std::vector<std::string> gaps = live.plugin.hostGaps();
    ASSERT_FALSE(gaps.empty());
    EXPECT_EQ(gaps.back(), "[Render] plug-in said: " + c.text);
  }
}

TEST(MessageSuite, PersistentMessagesStayOnTheHandle) {
  LiveInstance live;
  const OfxMessageSuiteV2* msg = fetched<OfxMessageSuiteV2>(kOfxMessageSuite, 2);
  MessageLog log;
  EffectHandle& h = *live.instance->handle;
  ASSERT_EQ(msg->setPersistentMessage(live.handle(), nullptr, "id", "needs %d inputs", 2), kOfxStatOK);
  EXPECT_EQ(h.persistentType, kOfxMessageError);
  EXPECT_EQ(h.persistentText, "needs 2 inputs");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].first, kOfxMessageMessage);

  ASSERT_EQ(msg->setPersistentMessage(live.handle(), kOfxMessageWarning, "id", "%s", "soft"), kOfxStatOK);
  EXPECT_EQ(h.persistentType, kOfxMessageWarning);
  EXPECT_EQ(h.persistentText, "soft");
  EXPECT_EQ(msg->clearPersistentMessage(live.handle()), kOfxStatOK);
  EXPECT_EQ(h.persistentType, "");
  EXPECT_EQ(h.persistentText, "");

  PropertySet notAnEffect;
  EXPECT_EQ(msg->setPersistentMessage(&notAnEffect, nullptr, nullptr, "x"), kOfxStatErrBadHandle);
  EXPECT_EQ(msg->clearPersistentMessage(nullptr), kOfxStatErrBadHandle);
}

TEST(ProgressSuite, WritesTheRendersProgressAndReadsItsCancelFlag) {
  LiveInstance live;
  RenderControl control;
  live.instance->renderControl = &control;
  const OfxProgressSuiteV1* v1 = fetched<OfxProgressSuiteV1>(kOfxProgressSuite, 1);
  const OfxProgressSuiteV2* v2 = fetched<OfxProgressSuiteV2>(kOfxProgressSuite, 2);

  EXPECT_EQ(v2->progressStart(live.handle(), "msg", "id"), kOfxStatOK);
  EXPECT_EQ(control.progress.load(), 0.0);
  const std::pair<double, double> updates[] = {
      {0.25, 0.25}, {1.5, 1.0}, {-0.2, 0.0}, {0.5, 0.5}, {std::nan(""), 0.5}, {INFINITY, 0.5},
  };
  for (auto [fraction, stored] : updates) {
    EXPECT_EQ(v1->progressUpdate(live.handle(), fraction), kOfxStatOK);
    EXPECT_EQ(control.progress.load(), stored) << fraction;
  }
  control.cancel = true;
  EXPECT_EQ(v1->progressUpdate(live.handle(), 0.7), kOfxStatReplyNo);
  EXPECT_EQ(v1->progressUpdate(live.handle(), std::nan("")), kOfxStatReplyNo);
  EXPECT_EQ(v1->progressEnd(live.handle()), kOfxStatOK);
  EXPECT_EQ(control.progress.load(), -1.0);
  EXPECT_EQ(v1->progressStart(live.handle(), "label"), kOfxStatOK);
  EXPECT_EQ(control.progress.load(), 0.0);

  // Handles that lead to no render are ignored quietly.
  live.instance->renderControl = nullptr;
  for (void* h : {live.handle(), live.descriptor(), static_cast<void*>(nullptr)}) {
    EXPECT_EQ(v1->progressStart(h, nullptr), kOfxStatOK);
    EXPECT_EQ(v1->progressUpdate(h, 0.3), kOfxStatOK);
    EXPECT_EQ(v1->progressEnd(h), kOfxStatOK);
  }
  EXPECT_EQ(control.progress.load(), 0.0);
}

TEST(TimeLineSuite, AnswersFromTheInstance) {
  LiveInstance live;
  const OfxTimeLineSuiteV1* tl = fetched<OfxTimeLineSuiteV1>(kOfxTimeLineSuite, 1);
  live.instance->currentTime = 12.5;
  double t = 0;
  EXPECT_EQ(tl->getTime(live.handle(), &t), kOfxStatOK);
  EXPECT_EQ(t, 12.5);
  EXPECT_EQ(tl->gotoTime(live.handle(), 3), kOfxStatFailed);
  EXPECT_EQ(live.instance->currentTime, 12.5);

  const std::pair<double, double> durations[] = {{48, 47}, {1, 0}, {0.5, 0}, {0, 0}, {std::nan(""), 0}};
  for (auto [duration, last] : durations) {
    live.instance->project.duration = duration;
    double first = -1, end = -1;
    ASSERT_EQ(tl->getTimeBounds(live.handle(), &first, &end), kOfxStatOK);
    EXPECT_EQ(first, 0.0);
    EXPECT_EQ(end, last) << duration;
  }
  for (void* bad : {live.descriptor(), static_cast<void*>(nullptr)}) {
    EXPECT_EQ(tl->getTime(bad, &t), kOfxStatErrBadHandle);
    EXPECT_EQ(tl->getTimeBounds(bad, &t, &t), kOfxStatErrBadHandle);
  }
  EXPECT_EQ(tl->getTime(live.handle(), nullptr), kOfxStatErrBadHandle);
  EXPECT_EQ(tl->getTimeBounds(live.handle(), &t, nullptr), kOfxStatErrBadHandle);
}

TEST(OverlaySuites, RefuseEveryCallAndWriteNothing) {
  const OfxDialogSuiteV1* d = fetched<OfxDialogSuiteV1>(kOfxDialogSuite, 1);
  const OfxInteractSuiteV1* in = fetched<OfxInteractSuiteV1>(kOfxInteractSuite, 1);
  const OfxDrawSuiteV1* dr = fetched<OfxDrawSuiteV1>(kOfxDrawSuite, 1);
  int dummy = 0;
  EXPECT_EQ(d->RequestDialog(&dummy), kOfxStatFailed);
  EXPECT_EQ(d->NotifyRedrawPending(), kOfxStatOK);
  auto interact = reinterpret_cast<OfxInteractHandle>(&dummy);
  OfxPropertySetHandle props = reinterpret_cast<OfxPropertySetHandle>(&dummy);
  EXPECT_EQ(in->interactSwapBuffers(interact), kOfxStatErrBadHandle);
  EXPECT_EQ(in->interactRedraw(interact), kOfxStatErrBadHandle);
  EXPECT_EQ(in->interactGetPropertySet(interact, &props), kOfxStatErrBadHandle);
  EXPECT_EQ(props, reinterpret_cast<OfxPropertySetHandle>(&dummy));
  auto ctx = reinterpret_cast<OfxDrawContextHandle>(&dummy);
  OfxRGBAColourF colour{0.25f, 0.5f, 0.75f, 1.0f};
  OfxPointD points[2] = {{0, 0}, {1, 1}};
  EXPECT_EQ(dr->getColour(ctx, kOfxStandardColourOverlayText, &colour), kOfxStatFailed);
  EXPECT_EQ(colour.r, 0.25f);
  EXPECT_EQ(dr->setColour(ctx, &colour), kOfxStatFailed);
  EXPECT_EQ(dr->setLineWidth(ctx, 2.0f), kOfxStatFailed);
  EXPECT_EQ(dr->setLineStipple(ctx, kOfxDrawLineStipplePatternDot), kOfxStatFailed);
  EXPECT_EQ(dr->draw(ctx, kOfxDrawPrimitiveLines, points, 2), kOfxStatFailed);
  EXPECT_EQ(dr->drawText(ctx, "x", points, kOfxDrawTextAlignmentLeft), kOfxStatFailed);
}

}  // namespace
}  // namespace nuvrel
