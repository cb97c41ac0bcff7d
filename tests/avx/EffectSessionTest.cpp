// Effect sessions: the cache by graph text, the lineage through which an edited graph takes over
// its predecessor's session, and what a session keeps of a text that does not read.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/avx/ComputeLock.h"
#include "engine/avx/EffectSession.h"
#include "engine/avx/StableHash.h"
#include "engine/model/StateBlob.h"
#include "tests/avx/AvxTestSupport.h"
#include "tests/avx/BrokenGraphs.h"

namespace {

// Distinct, readable graph texts: the default graph with a differently named input.
std::string graphText(int n) {
  nuvrel::Graph graph = nuvrel::Graph::makeFilterGraph();
  graph.settings.keyLength = 100.0 + n;
  return nuvrel::encodeStateBlob(graph, 32768);
}

class Sessions : public avxtest::TempHome {
 protected:
  nuvrel::ComputeLock lock_;
};

TEST_F(Sessions, TheCacheKeepsTheEightMostRecentlyRenderedTexts) {
  std::vector<nuvrel::EffectSession*> made;
  for (int n = 0; n < 9; ++n) {
    made.push_back(zelv::sessionFor(graphText(n)).get());
    made.back()->widenReach(n + 1);  // marks the session, so a new one can be told apart
  }
  EXPECT_EQ(zelv::sessionCount(), zelv::kSessionCacheSize);
  // Text 1, rendered again now, outlives text 2 when text 9 comes.
  EXPECT_EQ(zelv::sessionFor(graphText(1)).get(), made[1]);
  zelv::sessionFor(graphText(9));
  EXPECT_EQ(zelv::sessionFor(graphText(1)).get(), made[1]);
  EXPECT_EQ(zelv::sessionFor(graphText(1))->widenedReach.second, 2.0);
  for (const int gone : {0, 2}) {
    const zelv::SessionLease again = zelv::sessionFor(graphText(gone));
    EXPECT_EQ(again->widenedReach.second, 0.0) << "text " << gone << " is made afresh";
    EXPECT_EQ(again->graph.settings.keyLength, 100.0 + gone);
  }
  EXPECT_EQ(zelv::sessionCount(), zelv::kSessionCacheSize);
}

TEST_F(Sessions, ASessionInUseIsNeverHandedToASecondRenderNorEvicted) {
  const std::string text = graphText(0);
  zelv::SessionLease first = zelv::sessionFor(text);
  nuvrel::EffectSession* held = first.get();
  {
    const zelv::SessionLease second = zelv::sessionFor(text);
    EXPECT_NE(second.get(), held) << "a render re-entered on its own thread gets a session of its own";
  }
  // Eight more texts push every idle session out, but not the one in use, which stays usable.
  for (int n = 1; n <= 8; ++n) zelv::sessionFor(graphText(n));
  held->widenReach(2.0);
  EXPECT_EQ(held->widenedReach.second, 2.0);
  first.release();
  EXPECT_EQ(zelv::sessionFor(text).get(), held) << "once given back it serves its text again";
}

TEST_F(Sessions, TheLineageRemembersSixteenReplacementsEachOnce) {
  nuvrel::SessionLineage lineage;
  lineage.note("A", "A");
  EXPECT_EQ(lineage.size(), 0u);
  lineage.note("A", "B");
  lineage.note("A", "B");
  EXPECT_EQ(lineage.size(), 1u);
  std::uint64_t predecessor = 0;
  ASSERT_TRUE(lineage.take("B", &predecessor));
  EXPECT_EQ(predecessor, nuvrel::stableHash("A", nuvrel::kFnvOffsetBasis));
  EXPECT_FALSE(lineage.take("B")) << "consumed by the first lookup";
  for (int n = 0; n < 17; ++n) lineage.note("old", "new " + std::to_string(n));
  EXPECT_EQ(lineage.size(), nuvrel::SessionLineage::kCapacity);
  EXPECT_FALSE(lineage.take("new 0"));
  EXPECT_TRUE(lineage.take("new 16"));
}

TEST_F(Sessions, AnEditedTextTakesOverItsPredecessorsSessionOnce) {
  const std::string a = graphText(1), b = graphText(2);
  nuvrel::EffectSession* original = zelv::sessionFor(a).get();
  zelv::noteSuccessor(a, b);
  const zelv::SessionLease adopted = zelv::sessionFor(b);
  EXPECT_EQ(adopted.get(), original);
  EXPECT_EQ(adopted->graph.settings.keyLength, 102.0);
  EXPECT_EQ(zelv::sessionCount(), 1u);
  EXPECT_NE(zelv::sessionFor(a).get(), original) << "the old text starts a new session";
}

TEST_F(Sessions, ASuccessorThatDoesNotReadLeavesThePredecessorAlone) {
  const std::string a = graphText(1);
  nuvrel::EffectSession* original = zelv::sessionFor(a).get();
  zelv::noteSuccessor(a, "NUVREL1:not a graph");
  EXPECT_NE(zelv::sessionFor("NUVREL1:not a graph").get(), original);
  EXPECT_EQ(zelv::sessionFor(a).get(), original);
}

TEST(Session, AnUnreadableTextPassesThroughAndIsGivenBackUnchanged) {
  nuvrel::EffectSession session(nuvrel::PluginCatalog::shared());
  const std::string text = "NUVREL1:%%% not base64";
  std::string error;
  EXPECT_FALSE(session.loadState(text, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(session.saveState(), text);
  const nuvrel::Graph before = session.graph;
  nuvrel::ProjectSettings project;
  project.duration = 250;
  session.setProject(project);
  EXPECT_EQ(session.graph.settings.keyLength, before.settings.keyLength) << "nothing retimed";
  EXPECT_FALSE(session.alignToSource({{"clip", 10.0}}));
  EXPECT_FALSE(session.adoptState(text, 0.0));
  EXPECT_EQ(session.saveState(), text);
}

// The effect's stored graph is read as every stored graph is: one that breaks a rule of the graph
// model is refused with the reason and stays in the effect as it was.
TEST(Session, AStoredGraphThatBreaksTheModelsRulesIsRefusedAndGivenBackUnchanged) {
  for (const avxtest::BrokenGraph& broken : avxtest::brokenGraphs())
    for (const avxtest::StoredForm& form : avxtest::storedForms(broken.json)) {
      if (form.text.rfind("NUVREL", 0) != 0) continue;  // an effect stores blobs only
      if (!broken.refusedInEffects) continue;
      SCOPED_TRACE(std::string(broken.what) + " in " + form.what);
      nuvrel::EffectSession session(nuvrel::PluginCatalog::shared());
      std::string error;
      EXPECT_FALSE(session.loadState(form.text, &error));
      EXPECT_EQ(error, broken.says);
      EXPECT_EQ(session.saveState(), form.text);
      EXPECT_FALSE(session.adoptState(form.text, 0.0));
      EXPECT_EQ(session.saveState(), form.text);
    }
}

TEST(Session, WidenedReachStaysWithinThirtyTwoFrames) {
  const struct {
    std::vector<double> offsets;
    nuvrel::Reach expected;
  } cases[] = {
      {{-40, 5}, {-32, 5}},
      {{0.5}, {0, 0.5}},
      {{40, -1}, {-1, 32}},
      {{}, {0, 0}},
  };
  for (const auto& c : cases) {
    nuvrel::EffectSession session(nuvrel::PluginCatalog::shared());
    for (double offset : c.offsets) session.widenReach(offset);
    EXPECT_EQ(session.widenedReach, c.expected);
  }
}

TEST(Session, EditorKeysHashTheirPartsInOrder) {
  EXPECT_EQ(nuvrel::hex64(255), "00000000000000ff");
  const std::string key = nuvrel::editorSessionKey("", "b", 1.5, 7, true);
  EXPECT_EQ(key, nuvrel::hex64(nuvrel::stableHash("|b|1.500|7|1", nuvrel::kFnvOffsetBasis)));
  EXPECT_NE(key, nuvrel::editorSessionKey("", "b", 1.5, 7, false));
}

}  // namespace
