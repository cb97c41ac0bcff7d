// The graph effect object's answers to the host: attributes, realtime, frame ranges.

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

#include "AvxTestSupport.h"
#include "engine/avx/ComputeLock.h"
#include "engine/avx/GraphParam.h"
#include "engine/avx/Identifiers.h"
#include "engine/avx/ZelvEffect.h"
#include "engine/model/StateBlob.h"

namespace {

using avxtest::FakeEffectContext;

// Questions one effect object as a host would and checks return codes, stored values and log
// lines. SetUp creates the effect and queries it for its time interface, so attribute questions go
// through effect_ and frame range questions through time_. The graph travels as text in a context
// parameter. Frame range tests first put a reach for that text into the shared reachCache, and the
// answer is the request widened by it, unless the calling thread itself holds the ComputeLock.
class Effect : public avxtest::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    host_ = AcfRef<FakeEffectContext>(new FakeEffectContext());  // any host object will do
    ASSERT_EQ(ZelvEffect::ACFCreate(host_.get(), nullptr, IID_IAVXEffect, effect_.put()), ACF_OK);
    ASSERT_EQ(effect_->QueryInterface(IID_IAVXTimeNeighborhood, time_.put()), ACF_OK);
  }

  AcfRef<FakeEffectContext> contextWithGraph(const std::string& blob) {
    AcfRef<FakeEffectContext> c(new FakeEffectContext());
    c->addParameter(PID_ZELV_Graph).bytes = blob;
    return c;
  }

  // The realtime answer stored in the host's value, or nothing when the call failed.
  std::optional<bool> askRealtime(IAVXEffectContext* context) {
    AcfRef<avxtest::FakeValue> value(new avxtest::FakeValue());
    if (ACFFAILED(effect_->GetEffectAttribute(AVXATTR_Effect_Realtime, value.get(), context, nullptr, nullptr,
                                              nullptr, nullptr)))
      return std::nullopt;
    EXPECT_EQ(value->type, ACFTypeID_Boolean);
    EXPECT_EQ(value->bytes.size(), 4u);
    acfUInt32 word = 0;
    std::memcpy(&word, value->bytes.data(), sizeof word);
    // Without this check a stored 2 would pass for a plain no in the comparison below.
    EXPECT_LE(word, 1u);
    return word == 1;
  }

  AcfRef<FakeEffectContext> host_;
  AcfRef<IAVXEffect> effect_;
  AcfRef<IAVXTimeNeighborhood> time_;
};

TEST_F(Effect, RealtimeAnswersFollowTheStoredGraph) {
  const std::string builtOnly = nuvrel::encodeStateBlob(nuvrel::Graph::makeCompositeGraph(), 32768);
  const struct {
    const char* what;
    std::optional<std::string> blob;  // none: no context at all
    bool expected;
  } cases[] = {
      {"no context", std::nullopt, true},
      {"empty parameter", std::string(), true},
      {"corrupt text", std::string("NUVREL1:@@@"), false},
      {"a graph of built-ins only", builtOnly, nuvrel::decodeStateBlob(builtOnly)->realtime()},
  };
  for (const auto& c : cases) {
    // A case without a blob passes a null context, which must answer like an empty parameter; for
    // realtimeFor both become the empty string.
    AcfRef<FakeEffectContext> context = c.blob ? contextWithGraph(*c.blob) : AcfRef<FakeEffectContext>();
    EXPECT_EQ(askRealtime(context.get()), c.expected) << c.what;
    EXPECT_EQ(zelv::realtimeFor(c.blob.value_or("")), c.expected) << c.what;
  }
  const std::vector<std::string> texts = logTexts();
  // Four cases give four lines although each asks twice: only the question put through the effect
  // object is logged, not the direct realtimeFor call.
  ASSERT_EQ(texts.size(), 4u);
  // The size counts the whole text: eight bytes of NUVREL1: and three of @@@ make 11.
  EXPECT_EQ(texts[2], "asked Realtime for an effect (11-byte graph): no");
}

TEST_F(Effect, RealtimeLinesStopAfterTwoHundred) {
  // Five questions more than the log takes, so the last five must leave no line.
  for (int i = 0; i < 205; ++i) askRealtime(nullptr);
  EXPECT_EQ(logTexts().size(), 200u);
}

TEST_F(Effect, OtherAttributesAreNotImplementedAndLoggedOnce) {
  const acfUID other = acfUIDFromText("12345678-9ABC-DEF0-1122-334455667788");
  AcfRef<avxtest::FakeValue> value(new avxtest::FakeValue());
  // The same question three times must leave a single line in the log; the null value further down
  // is a different question and gets a line of its own.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(effect_->GetEffectAttribute(other, value.get(), nullptr, nullptr, nullptr, nullptr, nullptr),
              ACF_E_NOTIMPL);
  EXPECT_EQ(effect_->GetEffectAttribute(AVXATTR_Effect_Realtime, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr),
            ACF_E_NOTIMPL);
  EXPECT_EQ(logTexts(), (std::vector<std::string>{
                            "asked for attribute 12345678-9ABC-DEF0-1122-334455667788: not implemented",
                            "asked for attribute Realtime: not implemented"}));
  EXPECT_TRUE(value->bytes.empty());
}

TEST_F(Effect, FixedAnswers) {
  for (const acfSInt32 argument : {0, 1, -7}) EXPECT_EQ(time_->NeedsAlternateFrame(argument), 1);
  // The -5 marks the range, so a refused call that wrote to it anyway would show.
  AVXFrameRange out{-5, -5};
  const AcfRef<FakeEffectContext> context = contextWithGraph("");
  EXPECT_EQ(time_->GetOutputFrameRange(context.get(), {0, 0}, 0, 0, &out), ACF_E_NOTIMPL);
  EXPECT_EQ(out.first, -5);
  EXPECT_EQ(time_->GetInputFrameRange(nullptr, {0, 0}, 0, 0, &out), ACF_E_POINTER);
  EXPECT_EQ(time_->GetInputFrameRange(context.get(), {0, 0}, 0, 0, nullptr), ACF_E_POINTER);
  EXPECT_EQ(effect_->BeginEffect(context.get(), nullptr), ACF_OK);
}

// Reach is added to both ends, rounded outwards and kept in range: 0 - 1 stops at 0, 10 - 0.5 goes
// down to 9, 20 + 0.5 goes up to 21, and 2147483640 + 1e9 stops at the largest 32-bit integer. An
// infinite reach leaves the request as it was.
TEST(FrameRange, WidensTheRequestByTheReach) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    AVXFrameRange requested;
    nuvrel::Reach reach;
    AVXFrameRange expected;
  } cases[] = {
      {{0, 0}, {-1, 2}, {0, 2}},         {{10, 20}, {-1, 2}, {9, 22}},
      {{10, 20}, {-0.5, 0.5}, {9, 21}},  {{10, 20}, {0, 0}, {10, 20}},
      {{10, 20}, {-inf, inf}, {10, 20}}, {{2147483600, 2147483640}, {0, 1e9}, {2147483600, 2147483647}},
  };
  for (const auto& c : cases) {
    const AVXFrameRange got = zelv::frameRangeFor(c.requested, c.reach);
    EXPECT_EQ(got.first, c.expected.first) << c.requested.first << ".." << c.requested.last;
    EXPECT_EQ(got.last, c.expected.last) << c.requested.first << ".." << c.requested.last;
  }
}

TEST_F(Effect, InputFrameRangeAnswersFromTheCachedReachOfTheGraphWhileARenderHoldsTheLock) {
  // A render on another thread holds the lock for the whole test.
  std::promise<void> taken, done;
  std::thread render([&] {
    nuvrel::ComputeLock lock;
    taken.set_value();
    done.get_future().wait();
  });
  // Waits until the other thread really has the lock; otherwise the calls below might run before
  // it was taken.
  taken.get_future().wait();
  // Releases and joins the thread even when an ASSERT leaves the test early, since destroying a
  // thread that is still joinable ends the process. Being declared last, it is destroyed before
  // the promise and the thread it refers to.
  struct Finish {
    std::promise<void>& done;
    std::thread& render;
    ~Finish() {
      done.set_value();
      render.join();
    }
  } finish{done, render};
  const AcfRef<FakeEffectContext> stored = contextWithGraph("NUVREL1:reaching");
  const AcfRef<FakeEffectContext> empty = contextWithGraph("");
  // With this reach the request 10..20 becomes 10 - 1 = 9 to 20 + 2 = 22.
  nuvrel::reachCache().set("NUVREL1:reaching", {-1, 2});
  nuvrel::reachCache().set(zelv::defaultGraphBlob(zelv::EffectKind::Filter), {0, 1});
  AVXFrameRange out{};
  ASSERT_EQ(time_->GetInputFrameRange(stored.get(), {10, 20}, 0, 0, &out), ACF_OK);
  EXPECT_EQ(out.first, 9);
  EXPECT_EQ(out.last, 22);
  ASSERT_EQ(time_->GetInputFrameRange(empty.get(), {10, 20}, 0, 0, &out), ACF_OK);
  EXPECT_EQ(out.last, 21) << "an empty parameter stands for the default graph";
  // A text with no cached reach gets its request back unchanged, without waiting for the render to
  // finish.
  const AcfRef<FakeEffectContext> unknown = contextWithGraph("NUVREL1:never rendered");
  ASSERT_EQ(time_->GetInputFrameRange(unknown.get(), {10, 20}, 0, 0, &out), ACF_OK);
  EXPECT_EQ(out.first, 10);
  EXPECT_EQ(out.last, 20);
}

TEST_F(Effect, InputFrameRangeInsideTheLockAnswersTheRequestAndLogsOnce) {
  nuvrel::reachCache().set("NUVREL1:reaching", {-1, 2});
  const AcfRef<FakeEffectContext> stored = contextWithGraph("NUVREL1:reaching");
  // Here the calling thread holds the lock itself. The cached reach would give 9..22, but the
  // request must come back as 10..20, and two calls must leave one log line.
  nuvrel::ComputeLock lock;
  AVXFrameRange out{};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(time_->GetInputFrameRange(stored.get(), {10, 20}, 0, 0, &out), ACF_OK);
    EXPECT_EQ(out.first, 10);
    EXPECT_EQ(out.last, 20);
  }
  EXPECT_EQ(logTexts(),
            std::vector<std::string>{"BUG: Media Composer called GetInputFrameRange on a thread inside "
                                     "the compute lock; passed through instead of rendering"});
}

}  // namespace
