// The graph effect rendered by the stand-in host as the main job drives it: pictures in every host
// format, neighbours that arrive late, graphs that cannot render, edits between frames, and the
// frame ranges the effect asks for.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "engine/avx/ComputeLock.h"
#include "engine/avx/EffectSession.h"
#include "engine/avx/Registration.h"
#include "engine/avx/ZelvEffect.h"
#include "engine/model/Base64.h"
#include "engine/model/StateBlob.h"
#include "tests/avx/AvxTestSupport.h"
#include "tests/avx/BrokenGraphs.h"
#include "tools/zelvo-host/DemoGraph.h"
#include "tools/zelvo-host/FrameReport.h"
#include "tools/zelvo-host/GraphFile.h"
#include "tools/zelvo-host/MainJob.h"

namespace {

using zelvhost::HostImage;
using zelvhost::MainScene;
using zelvhost::PixelKind;

constexpr ACFRESULT kNotYet = AVX_E_DATA_NOT_AVAILABLE;
// The test plug-in com.zelvo.test.Temporal declares frames t-2 .. t+1 of its source.
constexpr int kTemporalBack = -2, kTemporalAhead = 1;
// com.zelvo.test.Undeclared reads t+3 from a thread of its own without declaring it.
constexpr int kUndeclaredAhead = 3;

nuvrel::Graph chain(const std::vector<std::pair<std::string, nuvrel::ParamMap>>& plugins) {
  nuvrel::Graph graph = nuvrel::Graph::makeFilterGraph();
  std::uint32_t last = graph.nodes.front().id;
  for (const auto& [id, params] : plugins) {
    nuvrel::Node node;
    node.name = id;
    node.plugin = nuvrel::PluginRef{id, 1, 0, id, "Test"};
    node.params = params;
    last = graph.insertAfter(last, node);
  }
  return graph;
}

// An effect node of `plugin` that nothing connects to the output.
nuvrel::Node asideNode(const std::string& plugin) {
  nuvrel::Node node;
  node.name = plugin;
  node.plugin = nuvrel::PluginRef{plugin, 1, 0, plugin, "Test"};
  return node;
}

std::string blobOf(const std::vector<std::pair<std::string, nuvrel::ParamMap>>& plugins) {
  return zelvhost::graphBlob(chain(plugins));
}

class GraphRender : public avxtest::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // The catalog is built on the first session, after this.
    setenv("OFX_PLUGIN_PATH", (std::string(ZELVO_OFX_TEST_BUNDLES) + "/graph").c_str(), 1);
    host_ = AcfRef<zelvhost::StandInHost>(new zelvhost::StandInHost());
    IACFComponentDefinition* made = nullptr;
    ASSERT_EQ(zelv::registerComponent(hostUnknown(), 0, &made), ACF_OK);
    const AcfRef<IACFComponentDefinition> definition(made);
    definition_ = AcfRef<zelvhost::RecordedDefinition>::share(zelvhost::recordedDefinition(made));
    ASSERT_EQ(ZelvEffect::ACFCreate(hostUnknown(), nullptr, IID_IAVXEffect, effect_.put()), ACF_OK);
    ASSERT_EQ(effect_->QueryInterface(IID_IAVXTimeNeighborhood, time_.put()), ACF_OK);
  }

  IACFUnknown* hostUnknown() { return static_cast<IACFComponentFactory*>(host_.get()); }

  MainScene scene(const std::optional<std::string>& graph, PixelKind kind = PixelKind::Rgba8,
                  bool fields = false, int late = 0) {
    zelvhost::SceneSettings settings;
    settings.width = 64;
    settings.height = 36;
    settings.frames = 24;
    settings.kind = kind;
    settings.fields = fields;
    settings.late = late;
    return zelvhost::mainScene(*definition_, settings, graph);
  }

  bool logHas(const std::string& text) {
    const std::vector<std::string> lines = logTexts();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  AcfRef<zelvhost::StandInHost> host_;
  AcfRef<zelvhost::RecordedDefinition> definition_;
  AcfRef<IAVXEffect> effect_;
  AcfRef<IAVXTimeNeighborhood> time_;
};

bool sameBytes(HostImage& a, HostImage& b) { return a.buffer == b.buffer; }

TEST_F(GraphRender, TheDefaultGraphGivesBackTheSourceExactlyInEveryFormat) {
  for (const PixelKind kind : zelvhost::kPixelKinds)
    for (const bool fields : {false, true}) {
      MainScene s = scene(std::nullopt, kind, fields);
      const std::vector<ACFRESULT> answers = zelvhost::renderHostFrame(*effect_, s, 3);
      EXPECT_EQ(answers, std::vector<ACFRESULT>(fields ? 2 : 1, ACF_OK));
      EXPECT_TRUE(sameBytes(*s.output, *s.main->image(3)))
          << zelvhost::pixelKindName(kind) << (fields ? " two-field" : "");
    }
}

TEST_F(GraphRender, SemiTransparentPixelsComeBackAsTheyWent) {
  // Straight colours with alpha, as the host holds them: the pixel that came back darkened
  // (204, 102, 51, 128 as 102, 51, 26, 128), colour under no alpha, and nearly no alpha.
  const std::vector<std::array<float, 4>> pixels = {
      {204 / 255.0f, 102 / 255.0f, 51 / 255.0f, 128 / 255.0f},
      {153 / 255.0f, 51 / 255.0f, 230 / 255.0f, 0.0f},
      {26 / 255.0f, 51 / 255.0f, 77 / 255.0f, 1 / 255.0f},
      {1.0f, 1.0f, 1.0f, 1.0f},
  };
  const std::string gainOfOne =
      blobOf({{"com.zelvo.test.Gain", {{"gain", nuvrel::ParamValue{"OfxParamTypeDouble", {1.0}, "", {}}}}}});
  for (const PixelKind kind : {PixelKind::Rgba8, PixelKind::Float})
    for (const bool viaNode : {false, true}) {
      const std::string what =
          std::string(zelvhost::pixelKindName(kind)) + (viaNode ? ", gain 1" : ", default");
      MainScene s = scene(viaNode ? std::optional<std::string>(gainOfOne) : std::nullopt, kind);
      HostImage& source = *s.main->image(3);
      std::vector<float> row(std::size_t(source.spec.width) * 4);
      for (int line = 0; line < source.spec.height; ++line) {
        for (int x = 0; x < source.spec.width; ++x)
          std::copy_n(pixels[std::size_t(x) % pixels.size()].begin(), 4, row.begin() + std::ptrdiff_t(x) * 4);
        source.setLine(line, row.data());
      }
      ASSERT_EQ(zelvhost::renderHostFrame(*effect_, s, 3), std::vector<ACFRESULT>{ACF_OK}) << what;
      if (!viaNode) {
        EXPECT_TRUE(sameBytes(*s.output, source)) << what;
        continue;
      }
      // Through a node the picture is premultiplied: colour under no alpha is gone, the rest comes
      // back as it went (float to its last bits of precision).
      std::vector<float> got(row.size()), want(row.size());
      for (int line = 0; line < source.spec.height; ++line) {
        source.getLine(line, want.data());
        s.output->getLine(line, got.data());
        for (std::size_t i = 0; i < got.size(); ++i) {
          const bool hidden = want[i / 4 * 4 + 3] == 0.0f && i % 4 != 3;
          ASSERT_NEAR(got[i], hidden ? 0.0f : want[i], kind == PixelKind::Float ? 1e-6f : 0.0f)
              << what << " line " << line << " value " << i;
        }
      }
    }
}

TEST_F(GraphRender, LateNeighboursAreWaitedForThenTheFrameRenders) {
  const std::string temporal = blobOf({{"com.zelvo.test.Temporal", {}}});
  MainScene s = scene(temporal, PixelKind::Float, false, 2);
  // Frame 6 reads 4..7, of which frame 5 is one the host keeps back twice.
  ASSERT_TRUE(zelvhost::lateFrame(5));
  const std::vector<ACFRESULT> answers = zelvhost::renderHostFrame(*effect_, s, 6);
  EXPECT_EQ(answers, (std::vector<ACFRESULT>{kNotYet, kNotYet, ACF_OK}));
  for (int f = 6 + kTemporalBack; f <= 6 + kTemporalAhead; ++f) EXPECT_GE(s.main->requests[f], 1) << f;
  EXPECT_FALSE(sameBytes(*s.output, *s.main->image(6))) << "the average of four different frames";

  AVXFrameRange range{};
  ASSERT_EQ(time_->GetInputFrameRange(s.context.get(), {10, 20}, 0, 0, &range), ACF_OK);
  EXPECT_EQ(range.first, 10 + kTemporalBack);
  EXPECT_EQ(range.last, 20 + kTemporalAhead);
}

TEST_F(GraphRender, AHostThatNeverDeliversIsAskedThreeTimesThenTheRenderGivesUp) {
  const struct {
    const char* what;
    std::optional<std::string> graph;
    int frame;
    const char* reason;
    bool passedThrough;  // else black: there is no source to pass
  } cases[] = {
      {"a neighbour", blobOf({{"com.zelvo.test.Temporal", {}}}), 6, "input frames still not available", true},
      {"the source itself", std::nullopt, 5, "the source frame still not available", false},
  };
  for (const auto& c : cases) {
    MainScene s = scene(c.graph, PixelKind::Rgba8, false, 50);
    std::fill(s.output->buffer.begin(), s.output->buffer.end(), std::uint8_t(0x77));
    const std::vector<ACFRESULT> answers = zelvhost::renderHostFrame(*effect_, s, c.frame);
    EXPECT_EQ(answers, (std::vector<ACFRESULT>{kNotYet, kNotYet, kNotYet, ACF_OK})) << c.what;
    EXPECT_TRUE(logHas(std::string("Zelvo render: ") + c.reason + " after Media Composer's retries"))
        << c.what;
    if (c.passedThrough) {
      EXPECT_TRUE(sameBytes(*s.output, *s.main->image(c.frame))) << c.what;
    } else {
      for (std::size_t i = 0; i < s.output->buffer.size(); ++i)
        ASSERT_EQ(s.output->buffer[i], i % 4 == 3 ? 255 : 0) << c.what << " byte " << i;
    }
    // The count starts afresh: the next round asks again before giving up.
    EXPECT_EQ(zelvhost::renderHostFrame(*effect_, s, c.frame).front(), kNotYet) << c.what;
  }
}

TEST_F(GraphRender, AGraphThatCannotRenderPassesTheSourceThroughWithItsReasonLogged) {
  const struct {
    const char* what;
    std::string graph;
    std::string logged;
  } cases[] = {
      {"a plug-in that is not installed", blobOf({{"com.zelvo.test.NotInstalled", {}}}),
       "com.zelvo.test.NotInstalled"},
      {"a plug-in whose renders fail", blobOf({{"com.zelvo.test.Fails", {}}}), "the test asked to fail"},
      {"a graph text that does not read", "NUVREL1:garbage!",
       "Zelvo render graph: the effect's graph does not read"},
  };
  for (const auto& c : cases) {
    MainScene s = scene(c.graph);
    EXPECT_EQ(zelvhost::renderHostFrame(*effect_, s, 2), std::vector<ACFRESULT>{ACF_OK}) << c.what;
    EXPECT_TRUE(sameBytes(*s.output, *s.main->image(2))) << c.what;
    EXPECT_TRUE(logHas(c.logged)) << c.what;
  }
}

TEST_F(GraphRender, AnUndeclaredReadIsFetchedAndRenderedAgainAndWidensTheFrameRange) {
  const std::string undeclared = blobOf({{"com.zelvo.test.Undeclared", {}}});
  MainScene s = scene(undeclared, PixelKind::Float);
  EXPECT_EQ(zelvhost::renderHostFrame(*effect_, s, 5), std::vector<ACFRESULT>{ACF_OK});
  EXPECT_EQ(s.main->requests[5 + kUndeclaredAhead], 1) << "fetched between two attempts of one call";
  // The picture holds the source and the later frame added to it.
  EXPECT_FALSE(sameBytes(*s.output, *s.main->image(5)));
  AVXFrameRange range{};
  ASSERT_EQ(time_->GetInputFrameRange(s.context.get(), {10, 10}, 0, 0, &range), ACF_OK);
  EXPECT_EQ(range.last, 10 + kUndeclaredAhead);
}

TEST_F(GraphRender, AnEditedGraphKeepsTheInstancesOfItsUnchangedNodes) {
  using Params = nuvrel::ParamMap;
  const Params gain3{{"gain", nuvrel::ParamValue{"OfxParamTypeDouble", {3.0}, {}, {}}}};
  const std::string before = blobOf({{"com.zelvo.test.Temporal", {}}, {"com.zelvo.test.Gain", {}}});
  const std::string after = blobOf({{"com.zelvo.test.Temporal", {}}, {"com.zelvo.test.Gain", gain3}});
  const std::string replaced = blobOf({{"com.zelvo.test.Temporal", {}}, {"com.zelvo.test.Publisher", {}}});
  // Every version of the graph numbers its two nodes alike.
  const nuvrel::Graph graph = chain({{"com.zelvo.test.Temporal", {}}, {"com.zelvo.test.Gain", {}}});
  const std::uint32_t temporalNode = graph.nodes[2].id, secondNode = graph.nodes[3].id;
  ASSERT_EQ(graph.nodes[3].plugin.id, "com.zelvo.test.Gain");

  const auto instances = [&](const std::string& text) {
    nuvrel::ComputeLock lock;
    zelv::SessionLease session = zelv::sessionFor(text);
    return std::pair{session->renderer.instance(temporalNode), session->renderer.instance(secondNode)};
  };

  MainScene s = scene(before, PixelKind::Float);
  ASSERT_EQ(zelvhost::renderHostFrame(*effect_, s, 4), std::vector<ACFRESULT>{ACF_OK});
  const nuvrel::LedgerBytes first = s.output->buffer;
  const auto kept = instances(before);
  ASSERT_NE(kept.first, nullptr);
  ASSERT_NE(kept.second, nullptr);

  zelv::noteSuccessor(before, after);
  s.context->parameterLabelled("Graph")->bytes = after;
  ASSERT_EQ(zelvhost::renderHostFrame(*effect_, s, 4), std::vector<ACFRESULT>{ACF_OK});
  EXPECT_NE(s.output->buffer, first) << "the new gain applies";
  EXPECT_EQ(instances(after), kept);
  EXPECT_EQ(zelv::sessionCount(), 1u) << "the session moved to the new text";
  EXPECT_TRUE(logHas("takes over the session of the one it replaced"));

  zelv::noteSuccessor(after, replaced);
  s.context->parameterLabelled("Graph")->bytes = replaced;
  ASSERT_EQ(zelvhost::renderHostFrame(*effect_, s, 4), std::vector<ACFRESULT>{ACF_OK});
  const auto now = instances(replaced);
  EXPECT_EQ(now.first, kept.first) << "the unchanged node";
  EXPECT_NE(now.second, nullptr);
}

TEST_F(GraphRender, ARenderCalledInsideTheLockCopiesTheSourceAndLogsOnce) {
  MainScene s = scene(blobOf({{"com.zelvo.test.Gain", {}}}), PixelKind::Rgb16);
  nuvrel::ComputeLock lock;
  for (int frame : {1, 2}) {
    EXPECT_EQ(zelvhost::renderHostFrame(*effect_, s, frame), std::vector<ACFRESULT>{ACF_OK});
    EXPECT_TRUE(sameBytes(*s.output, *s.main->image(frame))) << frame;
  }
  const std::vector<std::string> lines = logTexts();
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& l) { return l.find("BUG: Media Composer called Render") == 0; }),
      1);
}

// A host hands the effect whatever its project holds: a stored graph that breaks a rule of the
// graph model is not rendered by guesswork; the source passes through and the host is told why.
TEST_F(GraphRender, AStoredGraphThatBreaksTheModelsRulesPassesThroughSayingWhich) {
  for (const avxtest::BrokenGraph& broken : avxtest::brokenGraphs())
    for (const avxtest::StoredForm& form : avxtest::storedForms(broken.json)) {
      if (form.text.rfind("NUVREL", 0) != 0) continue;  // an effect stores blobs only
      if (!broken.refusedInEffects) continue;
      SCOPED_TRACE(std::string(broken.what) + " in " + form.what);
      MainScene s = scene(form.text);
      ASSERT_EQ(zelvhost::renderHostFrame(*effect_, s, 2), std::vector<ACFRESULT>{ACF_OK});
      EXPECT_TRUE(sameBytes(*s.output, *s.main->image(2)));
      const std::optional<std::string> told = zelvhost::askFrameReport(*effect_, s.context.get());
      ASSERT_TRUE(told);
      EXPECT_EQ(told->rfind("passed through: ", 0), 0u) << *told;
      EXPECT_NE(told->find("the effect's graph does not read (" + broken.says + ")"), std::string::npos)
          << *told;
    }
}

// The host renders the output's picture alone: nodes beside its path make no plug-in instance in
// the effect's session, and the graph the session stores back holds their values as they were.
TEST_F(GraphRender, NodesBesideTheOutputsPathMakeNoInstanceAndKeepTheirValues) {
  const auto gain = [](double value) {
    return nuvrel::ParamMap{{"gain", nuvrel::ParamValue{"OfxParamTypeDouble", {value}, "", {}}}};
  };
  nuvrel::Graph graph = chain({{"com.zelvo.test.Gain", gain(2)}});
  const std::uint32_t used = graph.nodes.back().id;
  nuvrel::Node aside = graph.nodes.back();
  aside.params = gain(3);
  const std::uint32_t fed = graph.addNode(aside);
  aside.params = gain(5);
  const std::uint32_t alone = graph.addNode(aside);
  ASSERT_TRUE(graph.connect(graph.nodes.front().id, fed, "Source"));
  const std::string blob = zelvhost::graphBlob(graph);

  MainScene s = scene(blob);
  ASSERT_EQ(zelvhost::renderHostFrame(*effect_, s, 2), std::vector<ACFRESULT>{ACF_OK});
  EXPECT_FALSE(sameBytes(*s.output, *s.main->image(2))) << "the gain on the path rendered";
  nuvrel::ComputeLock lock;
  const zelv::SessionLease session = zelv::sessionFor(blob);
  EXPECT_NE(session->renderer.instance(used), nullptr);
  for (const std::uint32_t id : {fed, alone}) EXPECT_EQ(session->renderer.instance(id), nullptr) << id;

  const std::optional<nuvrel::Graph> saved = nuvrel::decodeStateBlob(session->saveState());
  ASSERT_TRUE(saved);
  for (const auto& [id, value] : {std::pair{fed, 3.0}, std::pair{alone, 5.0}}) {
    const nuvrel::Node* node = saved->findNode(id);
    ASSERT_TRUE(node && node->params.count("gain")) << id;
    EXPECT_EQ(node->params.at("gain").values, std::vector<double>{value}) << id;
  }
}

// The stand-in host's effect context, but its render-mode answer runs out of memory, as any
// allocation made during a render may.
class ExhaustedContext final : public zelvhost::HostObject<IAVXEffectContext> {
 public:
  explicit ExhaustedContext(AcfRef<zelvhost::HostEffectContext> host) : host_(std::move(host)) {}
  ACFRESULT QueryInterface(const acfUID& iid, void** out) override { return host_->QueryInterface(iid, out); }
  ACFRESULT GetNumInputs(acfUInt32* count) override { return host_->GetNumInputs(count); }
  ACFRESULT GetInput(acfUInt32 index, const acfUID& type, const acfUID& iid, void** out) override {
    return host_->GetInput(index, type, iid, out);
  }
  ACFRESULT GetParameter(const acfUID& id, const acfUID& iid, void** out) override {
    return host_->GetParameter(id, iid, out);
  }
  ACFRESULT GetFrameSize(acfSInt32* width, acfSInt32* height) override {
    return host_->GetFrameSize(width, height);
  }
  ACFRESULT GetProjectSize(acfUInt32* width, acfUInt32* height) override {
    return host_->GetProjectSize(width, height);
  }
  ACFRESULT GetDisplayAspectRatio(double* ratio) override { return host_->GetDisplayAspectRatio(ratio); }
  ACFRESULT GetLength(acfUInt32* frames) override { return host_->GetLength(frames); }
  ACFRESULT GetFrameRate(double* rate) override { return host_->GetFrameRate(rate); }
  ACFRESULT GetQuality(acfSInt32* quality) override { return host_->GetQuality(quality); }
  ACFRESULT GetRenderMode(acfSInt32*) override { throw std::bad_alloc(); }

 private:
  AcfRef<zelvhost::HostEffectContext> host_;
};

// A render that runs out of memory gives the source back and tells the host so in words, instead
// of failing with a bare code.
TEST_F(GraphRender, ARenderThatRunsOutOfMemoryPassesTheSourceThroughSayingSo) {
  MainScene s = scene(blobOf({{"com.zelvo.test.Gain", {}}}));
  AcfRef<ExhaustedContext> context(new ExhaustedContext(s.context));
  AcfRef<zelvhost::HostRenderCall> call(new zelvhost::HostRenderCall());
  call->output = s.output;
  call->frame = 2;
  call->time = 2;
  EXPECT_EQ(
      effect_->Render(context.get(), nullptr, nullptr, nullptr, static_cast<IAVXFrameContext*>(call.get()),
                      static_cast<IAVXRenderContext*>(call.get()), static_cast<IAVXOutput*>(call.get())),
      ACF_OK);
  EXPECT_TRUE(sameBytes(*s.output, *s.main->image(2)));
  const std::optional<std::string> told = zelvhost::askFrameReport(*effect_, s.context.get());
  ASSERT_TRUE(told);
  EXPECT_EQ(told->rfind("passed through: the render ran out of memory", 0), 0u) << *told;
  EXPECT_TRUE(logHas("Zelvo render: frame 2: the render ran out of memory"));
}

// A host render holds the frames it reads and what its nodes render within the memory budget: one
// that would need more passes the source through, saying how far short the budget is, and asks
// the host for no neighbour.
TEST_F(GraphRender, ARenderBeyondTheMemoryBudgetPassesThroughSayingHowFarShort) {
  // Pictures of 64 x 36 x 16 bytes. Frame 6 reads frames 4 to 7: four of the source, and beside
  // them while the Temporal renders its result and its two working copies. Reading 40 back it asks
  // for frames -34 to 6, which the host answers with its frames 0 to 6: seven of the source (those
  // before frame 0 are frame 0 itself) and the same three.
  const std::uint64_t picture = 64 * 36 * 16;
  const nuvrel::ParamMap forty{{"back", nuvrel::ParamValue{"OfxParamTypeDouble", {40.0}, "", {}}},
                               {"ahead", nuvrel::ParamValue{"OfxParamTypeDouble", {0.0}, "", {}}}};
  const struct {
    const char* what;
    nuvrel::ParamMap params;
    std::uint64_t budget;
    std::string told;
    int first, last;  // the host frames it reads
  } cases[] = {
      {"a budget of seven pictures", {}, 7 * picture, "", 6 + kTemporalBack, 6 + kTemporalAhead},
      {"a budget a byte short",
       {},
       7 * picture - 1,
       "passed through: frame 6 needs 7 pictures of 64x36 at once (259 kB), more than the memory budget of "
       "259 kB: 1 kB short",
       6 + kTemporalBack,
       6 + kTemporalAhead},
      {"reads before the clip, a budget of ten pictures", forty, 10 * picture, "", 0, 6},
      {"reads before the clip, a budget a byte short", forty, 10 * picture - 1,
       "passed through: frame 6 needs 10 pictures of 64x36 at once (369 kB), more than the memory budget of "
       "369 kB: 1 kB short",
       0, 6},
  };
  for (const auto& c : cases) {
    nuvrel::setRenderBudget(c.budget);
    MainScene s = scene(blobOf({{"com.zelvo.test.Temporal", c.params}}));
    EXPECT_EQ(zelvhost::renderHostFrame(*effect_, s, 6), std::vector<ACFRESULT>{ACF_OK}) << c.what;
    EXPECT_EQ(zelvhost::askFrameReport(*effect_, s.context.get()), c.told) << c.what;
    EXPECT_EQ(sameBytes(*s.output, *s.main->image(6)), !c.told.empty()) << c.what;
    for (int f = 0; f < 12; ++f) {
      if (f == 6) continue;
      const bool read = c.told.empty() && f >= c.first && f <= c.last;
      EXPECT_EQ(s.main->requests[f], read ? 1 : 0) << c.what << ", frame " << f;
    }
  }
  nuvrel::setRenderBudget(0);
}

TEST_F(GraphRender, TheEffectTellsItsHostWhatBecameOfItsFramesOnceAsked) {
  const auto rewired = [](const std::function<void(nuvrel::Graph&, std::uint32_t gain)>& change) {
    nuvrel::Graph graph = chain({{"com.zelvo.test.Gain", {}}});
    std::uint32_t gain = 0;
    for (const nuvrel::Node& node : graph.nodes)
      if (node.kind == nuvrel::NodeKind::Effect) gain = node.id;
    change(graph, gain);
    return zelvhost::graphBlob(graph);
  };
  const struct {
    const char* what;
    std::string graph;
    std::string start;  // how the effect's answer begins; empty: it is empty
    std::string names;  // and what it holds
  } cases[] = {
      {"a graph that renders", blobOf({{"com.zelvo.test.Gain", {}}}), "", ""},
      {"a plug-in that is not installed", blobOf({{"com.zelvo.test.NotInstalled", {}}}),
       "rendered in part: ", "Not installed: com.zelvo.test.NotInstalled"},
      {"a plug-in whose renders fail", blobOf({{"com.zelvo.test.Fails", {}}}),
       "rendered in part: ", "the test asked to fail"},
      {"an edge into a clip the plug-in lacks", rewired([](nuvrel::Graph& g, std::uint32_t gain) {
         for (nuvrel::Edge& edge : g.edges)
           if (edge.to == gain) edge.clip = "Nope";
       }),
       "rendered in part: ", "its input \"Nope\", which its plug-in does not have"},
      {"a node feeding itself", rewired([](nuvrel::Graph& g, std::uint32_t gain) {
         for (nuvrel::Edge& edge : g.edges)
           if (edge.to == gain) edge.from = gain;  // its one input takes one edge: its own
       }),
       "passed through: ",
       "the graph did not render (the graph contains a cycle: the edge from node 3 \"com.zelvo.test.Gain\" "
       "into its own input "
       "\"Source\" closes it)"},
      // Failing, it passes on what it has: nothing, and the frame is black.
      {"a node whose input has nothing connected", rewired([](nuvrel::Graph& g, std::uint32_t gain) {
         std::erase_if(g.edges, [gain](const nuvrel::Edge& edge) { return edge.to == gain; });
       }),
       "left black: ", "nothing is connected to its input \"Source\", which it needs to render"},
      // Only the nodes the output's picture is made of decide the frame; others are warned of.
      {"a plug-in that is not installed, connected to nothing",
       rewired([](nuvrel::Graph& g, std::uint32_t) { g.addNode(asideNode("com.zelvo.test.NotInstalled")); }),
       "rendered in full, with a warning: ", "Not installed: com.zelvo.test.NotInstalled"},
      {"a plug-in that is not installed, fed by the source, feeding nothing",
       rewired([](nuvrel::Graph& g, std::uint32_t) {
         const std::uint32_t aside = g.addNode(asideNode("com.zelvo.test.NotInstalled"));
         g.edges.push_back({g.nodes.front().id, aside, "Source"});
       }),
       "rendered in full, with a warning: ", "Not installed: com.zelvo.test.NotInstalled"},
      // A bypassed node is not rendered: its input stands in for it whether its plug-in runs or not.
      {"a bypassed plug-in that is not installed", rewired([](nuvrel::Graph& g, std::uint32_t gain) {
         g.findNode(gain)->plugin = nuvrel::PluginRef{"com.zelvo.test.NotInstalled", 1, 0, "", "Test"};
         g.findNode(gain)->bypass = true;
       }),
       "rendered in full, with a warning: ",
       "Not installed: com.zelvo.test.NotInstalled v1.0 (bypassed: its input stands in for it)"},
      {"a bypassed plug-in that is not installed, beside one connected to nothing",
       rewired([](nuvrel::Graph& g, std::uint32_t gain) {
         g.findNode(gain)->plugin = nuvrel::PluginRef{"com.zelvo.test.NotInstalled", 1, 0, "", "Test"};
         g.findNode(gain)->bypass = true;
         g.addNode(asideNode("com.zelvo.test.Aside"));
       }),
       "rendered in full, with a warning: ",
       "Not installed: com.zelvo.test.Aside v1.0 (the output's picture does not use it); node 3 "},
      {"a plug-in whose renders fail, connected to nothing",
       rewired([](nuvrel::Graph& g, std::uint32_t) { g.addNode(asideNode("com.zelvo.test.Fails")); }), "",
       ""},
      {"a graph text that does not read", "NUVREL1:garbage!",
       "passed through: ", "the effect's graph does not read"},
      {"an output fed by a node the graph lacks", rewired([](nuvrel::Graph& g, std::uint32_t) {
         for (nuvrel::Edge& edge : g.edges)
           if (edge.to == g.outputNode()->id) edge.from = 77;
       }),
       "left black: ", "comes from node 77, which the graph lacks"},
  };
  for (const auto& c : cases) {
    MainScene s = scene(c.graph);
    ASSERT_EQ(zelvhost::renderHostFrame(*effect_, s, 2), std::vector<ACFRESULT>{ACF_OK}) << c.what;
    const std::optional<std::string> told = zelvhost::askFrameReport(*effect_, s.context.get());
    ASSERT_TRUE(told) << c.what;
    EXPECT_EQ(told->substr(0, c.start.size()), c.start) << c.what << ": " << *told;
    if (c.start.empty()) {
      EXPECT_EQ(*told, "") << c.what;
    }
    EXPECT_NE(told->find(c.names), std::string::npos) << c.what << ": " << *told;
    // Told once: the next question is about frames rendered after it.
    EXPECT_EQ(zelvhost::askFrameReport(*effect_, s.context.get()), std::optional<std::string>("")) << c.what;
  }
}

}  // namespace

namespace {

// A graph file's text of nodes and edges as a user would write it, ids and all.
std::string storedGraph(const std::vector<std::string>& nodes, const std::vector<std::string>& edges) {
  std::string text = R"({"format":"nuvrel.graph","version":1,"nodes":[)";
  for (std::size_t i = 0; i < nodes.size(); ++i) text += (i ? "," : "") + nodes[i];
  text += R"(],"edges":[)";
  for (std::size_t i = 0; i < edges.size(); ++i) text += (i ? "," : "") + edges[i];
  return text + "]}";
}

std::string storedNode(int id, const char* kind, const char* name, const char* plugin = nullptr) {
  std::string text = R"({"id":)" + std::to_string(id) + R"(,"kind":")" + kind + "\"";
  if (*name) text += R"(,"name":")" + std::string(name) + "\"";
  if (plugin) text += R"(,"plugin":{"id":")" + std::string(plugin) + R"(","major":1,"minor":0})";
  return text + "}";
}

std::string storedEdge(int from, int to, const char* clip = "Source") {
  return R"({"from":)" + std::to_string(from) + R"(,"to":)" + std::to_string(to) + R"(,"clip":")" + clip +
         "\"}";
}

// Readers give nodes stored with id 0 ids of their own; what the effect tells of a frame still names
// every node by the id the file holds it under, whether the effect was given the file's graph as a
// blob or the host read it from a graph file. The texts expected are read off the files.
TEST_F(GraphRender, EveryMessageNamesNodesByTheIdsTheirFileGivesThem) {
  const char* gain = "com.zelvo.test.Gain";
  const char* absent = "com.zelvo.test.NotInstalled";
  const std::string source = storedNode(1, "input", "Source"), output = storedNode(2, "output", "Output");
  const struct {
    const char* what;
    std::string file;
    std::string names;  // what the effect's answer holds
  } cases[] = {
      {"an effect stored as 0 whose plug-in is not installed",
       storedGraph({source, storedNode(0, "effect", "M0", absent), output},
                   {storedEdge(1, 0), storedEdge(0, 2)}),
       R"(node 0 "M0": Not installed)"},
      {"an unnamed effect stored as 0 whose plug-in is not installed",
       storedGraph({source, storedNode(0, "effect", "", absent), output},
                   {storedEdge(1, 0), storedEdge(0, 2)}),
       "node 0: Not installed"},
      {"an effect stored as 0 whose renders fail",
       storedGraph({source, storedNode(0, "effect", "F0", "com.zelvo.test.Fails"), output},
                   {storedEdge(1, 0), storedEdge(0, 2)}),
       R"(node 0 "F0")"},
      {"an edge from an input stored as 0 into a clip the plug-in lacks",
       storedGraph({storedNode(0, "input", "Source"), storedNode(5, "effect", "G5", gain), output},
                   {storedEdge(0, 5, "Nope"), storedEdge(5, 2)}),
       R"(node 5 "G5": the edge from node 0 "Source" goes into its input "Nope")"},
      {"a node stored as 0 whose input has nothing connected",
       storedGraph({source, storedNode(0, "effect", "G0", gain), output}, {storedEdge(0, 2)}),
       R"(node 0 "G0": nothing is connected to its input "Source")"},
      {"a node stored as 0 feeding itself",
       storedGraph({source, storedNode(0, "effect", "G0", gain), output},
                   {storedEdge(0, 0), storedEdge(0, 2)}),
       R"(the edge from node 0 "G0" into its own input "Source" closes it)"},
      {"an unnamed output stored as 0, fed by a node the file lacks",
       storedGraph({source, storedNode(0, "output", "")}, {storedEdge(9, 0)}),
       R"(the edge into node 0 (clip "Source") comes from node 9, which the graph lacks)"},
      {"an unnamed input stored as 0 that the host does not give",
       storedGraph({storedNode(0, "input", ""), output}, {storedEdge(0, 2)}),
       "its input node 0 is not one the effect is given"},
      {"odd ids, none of them repeated",
       storedGraph({storedNode(7, "input", "Source"), storedNode(13, "effect", "M13", absent),
                    storedNode(21, "output", "Output")},
                   {storedEdge(7, 13), storedEdge(13, 21)}),
       R"(node 13 "M13": Not installed)"},
      // Read-time: the graph is refused, naming its nodes as stored.
      {"two outputs, one stored as 0",
       storedGraph({source, storedNode(0, "output", "O1"), storedNode(3, "output", "O2")},
                   {storedEdge(1, 0)}),
       R"(the graph has two output nodes, node 0 "O1" and node 3 "O2")"},
      {"an input of a node stored as 0 fed twice",
       storedGraph({source, storedNode(4, "input", "Other"), storedNode(0, "effect", "G0", gain), output},
                   {storedEdge(1, 0), storedEdge(4, 0), storedEdge(0, 2)}),
       R"(two edges go into the input "Source" of node 0 "G0", from node 1 "Source" and node 4 "Other")"},
  };
  for (const auto& c : cases) {
    std::string hostRead;
    const std::optional<std::string> fromFile = zelvhost::graphBlobFromText(c.file, &hostRead);
    const std::vector<std::pair<const char*, std::string>> forms = {
        {"a blob of the file's graph", "NUVREL1:" + nuvrel::base64Encode(c.file)},
        {"the host's reading of the graph file", fromFile.value_or("")}};
    for (const auto& [form, blob] : forms) {
      SCOPED_TRACE(std::string(c.what) + ", " + form);
      if (!fromFile && std::string(form) != "a blob of the file's graph") {
        // The host refuses a graph that breaks a rule itself, in the same words.
        EXPECT_NE(hostRead.find(c.names), std::string::npos) << hostRead;
        continue;
      }
      MainScene s = scene(blob);
      ASSERT_EQ(zelvhost::renderHostFrame(*effect_, s, 2), std::vector<ACFRESULT>{ACF_OK});
      const std::optional<std::string> told = zelvhost::askFrameReport(*effect_, s.context.get());
      ASSERT_TRUE(told);
      EXPECT_NE(told->find(c.names), std::string::npos) << *told;
    }
  }
}

// Whether every pixel of the host's picture is black, as the host reads its lines.
bool allBlack(HostImage& image) {
  std::vector<float> row(std::size_t(image.spec.width) * 4);
  for (int line = 0; line < image.spec.height; ++line) {
    image.getLine(line, row.data());
    for (std::size_t i = 0; i < row.size(); i += 4)
      if (row[i] != 0.0f || row[i + 1] != 0.0f || row[i + 2] != 0.0f) return false;
  }
  return true;
}

// What the effect tells of a frame is what the frame shows: "left black" only of a frame whose
// every pixel is black, and a missing picture going into an input Merge can do without leaves
// Merge's background, the source, as the frame, which is said as that.
TEST_F(GraphRender, WhatTheEffectTellsOfAFrameIsWhatItsPixelsShow) {
  const std::string source = storedNode(1, "input", "Source"), output = storedNode(2, "output", "Output");
  const char* merge = "com.quenmark.Merge";
  enum class Shows { Source, Black, Changed };
  const struct {
    const char* what;
    std::string file;
    std::string start;  // how the effect's answer begins
    std::string names;  // and what it holds
    Shows shows;
  } cases[] = {
      {"a graph that renders",
       storedGraph({source, storedNode(3, "effect", "G", "com.zelvo.test.Gain"), output},
                   {storedEdge(1, 3), storedEdge(3, 2)}),
       "", "", Shows::Changed},
      {"a merge whose foreground comes from a node the file lacks",
       storedGraph({source, storedNode(3, "effect", "M", merge), output},
                   {storedEdge(1, 3), storedEdge(77, 3, "Foreground"), storedEdge(3, 2)}),
       "rendered in part: ",
       R"(the edge into "M" (clip "Foreground") comes from node 77, which the graph lacks: "M" rendered with )"
       "that input empty",
       Shows::Source},
      {"a merge whose foreground is an input the host does not give",
       storedGraph(
           {source, storedNode(4, "input", "Foreground"), storedNode(3, "effect", "M", merge), output},
           {storedEdge(1, 3), storedEdge(4, 3, "Foreground"), storedEdge(3, 2)}),
       "rendered in part: ",
       R"(its input "Foreground" is not one the effect is given (Source): an empty picture stands in for it)",
       Shows::Source},
      // The graph does not render at all: the host's picture of the source is passed through.
      {"a graph without an output node",
       storedGraph({source, storedNode(3, "effect", "G", "com.zelvo.test.Gain")}, {storedEdge(1, 3)}),
       "passed through: ", "the graph did not render", Shows::Source},
      {"an output fed by a node the file lacks", storedGraph({source, output}, {storedEdge(77, 2)}),
       "left black: ", R"(the edge into "Output" (clip "Source") comes from node 77, which the graph lacks)",
       Shows::Black},
      {"a merge whose background comes from a node the file lacks",
       storedGraph({source, storedNode(3, "effect", "M", merge), output},
                   {storedEdge(77, 3), storedEdge(1, 3, "Foreground"), storedEdge(3, 2)}),
       "rendered in part: ",
       R"(the edge into "M" (clip "Source") comes from node 77, which the graph lacks: "M" rendered with that )"
       "input empty",
       Shows::Source},
      // An earlier version's graph: the second node of id 3 is read without the edges naming 3.
      {"two nodes an earlier version stored under one id",
       storedGraph({source, storedNode(3, "effect", "G", "com.zelvo.test.Gain"),
                    storedNode(3, "effect", "H", "com.zelvo.test.Gain"), output},
                   {storedEdge(1, 3), storedEdge(3, 2)}),
       "rendered in full, with a warning: ",
       R"(the graph was stored by an earlier version with nodes sharing ids: "G" and "H" share the id 3: the )"
       R"(edges that name it go to "G", and "H" is left with none, out of the picture)",
       Shows::Changed},
      {"a node whose only input has nothing connected",
       storedGraph({source, storedNode(3, "effect", "G", "com.zelvo.test.Gain"), output}, {storedEdge(3, 2)}),
       "left black: ", R"(nothing is connected to its input "Source")", Shows::Black},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MainScene s = scene("NUVREL1:" + nuvrel::base64Encode(c.file));
    // Whatever the effect writes is told from what the picture held before.
    std::fill(s.output->buffer.begin(), s.output->buffer.end(), std::uint8_t(0x5a));
    ASSERT_EQ(zelvhost::renderHostFrame(*effect_, s, 2), std::vector<ACFRESULT>{ACF_OK});
    const std::optional<std::string> told = zelvhost::askFrameReport(*effect_, s.context.get());
    ASSERT_TRUE(told);
    if (c.start.empty()) {
      EXPECT_EQ(*told, "");
    }
    EXPECT_EQ(told->substr(0, c.start.size()), c.start) << *told;
    EXPECT_NE(told->find(c.names), std::string::npos) << *told;
    EXPECT_EQ(allBlack(*s.output), c.shows == Shows::Black) << *told;
    EXPECT_EQ(sameBytes(*s.output, *s.main->image(2)), c.shows == Shows::Source) << *told;
  }
}

}  // namespace

namespace {

// A host render plans each built-in with what it keeps of its own while it renders on the CPU, as
// measured: Merge writes into its result and keeps nothing, Blur keeps two pictures, Glow four.
// Counted by hand at 64x36 (the source frame fetched, held throughout):
// - Input -> Merge (both its inputs the source) -> Output: the source and Merge's result, 2;
// - Input -> Blur -> Output: the source, the result and Blur's two, 4;
// - Input -> Glow -> Output: the source, the result and Glow's four, 6;
// - two Blurs of the source merged: while the second Blur renders, the source, the first's
//   picture, the result and its two, 5; while Merge renders, the source, both Blurs' and its
//   result, 4: so 5.
// Exactly that many render; a byte less passes the source through, naming the count.
TEST_F(GraphRender, TheBudgetCountsWhatEachBuiltInKeepsWhileItRenders) {
  const std::uint64_t picture = 64 * 36 * 16;
  const std::string source = storedNode(1, "input", "Source"), output = storedNode(2, "output", "Output");
  const auto alone = [&](const char* plugin, bool twoInputs) {
    std::vector<std::string> edges{storedEdge(1, 3), storedEdge(3, 2)};
    if (twoInputs) edges.push_back(storedEdge(1, 3, "Foreground"));
    return storedGraph({source, storedNode(3, "effect", "N", plugin), output}, edges);
  };
  const struct {
    const char* what;
    std::string file;
    std::uint64_t pictures;
  } cases[] = {
      {"a Merge", alone("com.quenmark.Merge", true), 2},
      {"a Blur", alone("com.quenmark.Blur", false), 4},
      {"a Glow", alone("com.quenmark.Glow", false), 6},
      {"two Blurs merged",
       storedGraph({source, storedNode(3, "effect", "A", "com.quenmark.Blur"),
                    storedNode(4, "effect", "B", "com.quenmark.Blur"),
                    storedNode(5, "effect", "M", "com.quenmark.Merge"), output},
                   {storedEdge(1, 3), storedEdge(1, 4), storedEdge(3, 5), storedEdge(4, 5, "Foreground"),
                    storedEdge(5, 2)}),
       5},
  };
  for (const auto& c : cases)
    for (const bool enough : {true, false}) {
      nuvrel::setRenderBudget(c.pictures * picture - (enough ? 0 : 1));
      MainScene s = scene("NUVREL1:" + nuvrel::base64Encode(c.file));
      EXPECT_EQ(zelvhost::renderHostFrame(*effect_, s, 6), std::vector<ACFRESULT>{ACF_OK}) << c.what;
      const std::string told = zelvhost::askFrameReport(*effect_, s.context.get()).value_or("?");
      if (enough) {
        EXPECT_EQ(told, "") << c.what;
      } else {
        EXPECT_EQ(told.rfind("passed through: frame 6 needs " + std::to_string(c.pictures) +
                                 " pictures of 64x36 at once (",
                             0),
                  0u)
            << c.what << ": " << told;
      }
    }
  nuvrel::setRenderBudget(0);
}

}  // namespace
