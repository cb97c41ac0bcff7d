// The "Graph" parameter of an effect: reading, writing, effect kinds and keys.

#include <gtest/gtest.h>

#include "AvxTestSupport.h"
#include "engine/avx/GraphParam.h"
#include "engine/avx/Identifiers.h"

namespace {

using avxtest::FakeEffectContext;
using zelv::EffectKind;

AcfRef<FakeEffectContext> context(acfUInt32 inputs) {
  AcfRef<FakeEffectContext> c(new FakeEffectContext());
  c->inputs = inputs;
  return c;
}

TEST(GraphParam, ReadsTheStoredBlobOrNothing) {
  const struct {
    const char* what;
    std::optional<acfUID> parameter;
    acfUID type;
    std::string stored;
    ACFRESULT failReads;
    std::string expected;
  } cases[] = {
      {"filter parameter", PID_ZELV_Graph, ACFTypeID_ByteArray, "NUVREL1:abc", ACF_OK, "NUVREL1:abc"},
      {"composite parameter", PID_ZELV_CompositeGraph, ACFTypeID_ByteArray, "NUVREL2:xyz", ACF_OK,
       "NUVREL2:xyz"},
      {"bytes kept as they come", PID_ZELV_Graph, ACFTypeID_ByteArray, std::string("a\0b", 3), ACF_OK,
       std::string("a\0b", 3)},
      {"no parameter", std::nullopt, ACFTypeID_ByteArray, "", ACF_OK, ""},
      {"another type", PID_ZELV_Graph, ACFTypeID_UnicodeString, "NUVREL1:abc", ACF_OK, ""},
      {"empty value", PID_ZELV_Graph, ACFTypeID_ByteArray, "", ACF_OK, ""},
      {"failing read", PID_ZELV_Graph, ACFTypeID_ByteArray, "NUVREL1:abc", ACF_E_UNEXPECTED, ""},
  };
  for (const auto& c : cases) {
    AcfRef<FakeEffectContext> effect = context(2);
    if (c.parameter) {
      avxtest::FakeParameter& p = effect->addParameter(*c.parameter);
      p.type = c.type;
      p.bytes = c.stored;
      p.failReads = c.failReads;
    }
    EXPECT_EQ(zelv::readGraphBlob(effect.get()), c.expected) << c.what;
  }
  EXPECT_EQ(zelv::readGraphBlob(nullptr), "");
}

TEST(GraphParam, WritesIntoWhicheverParameterTheEffectHas) {
  for (const acfUID& id : {PID_ZELV_Graph, PID_ZELV_CompositeGraph}) {
    AcfRef<FakeEffectContext> effect = context(1);
    avxtest::FakeParameter& p = effect->addParameter(id);
    zelv::writeGraphBlob(effect.get(), "NUVREL1:new");
    EXPECT_EQ(p.bytes, "NUVREL1:new");
    EXPECT_EQ(zelv::readGraphBlob(effect.get()), "NUVREL1:new");
    zelv::writeGraphBlob(effect.get(), "");
    EXPECT_EQ(p.type, ACFTypeID_ByteArray);
    EXPECT_EQ(p.bytes, "");
    EXPECT_EQ(zelv::readGraphBlob(effect.get()), "") << "an empty value reads as the empty text";
  }
}

TEST(GraphParam, WriteFailuresAreThrownAsCodes) {
  AcfRef<FakeEffectContext> bare = context(1);
  try {
    zelv::writeGraphBlob(bare.get(), "x");
    ADD_FAILURE() << "no parameter must throw";
  } catch (int code) {
    EXPECT_EQ(ACFRESULT(code), ACF_E_OBJECTSALIVE);
  }
  AcfRef<FakeEffectContext> refusing = context(1);
  refusing->addParameter(PID_ZELV_Graph).failWrites = ACFRESULT(0x80001234u);
  try {
    zelv::writeGraphBlob(refusing.get(), "x");
    ADD_FAILURE() << "a failing write must throw";
  } catch (int code) {
    EXPECT_EQ(ACFRESULT(code), ACFRESULT(0x80001234u));
  }
}

TEST(GraphParam, KindFollowsTheInputCountAndSeparatesKeys) {
  const struct {
    acfUInt32 inputs;
    EffectKind kind;
  } cases[] = {{0, EffectKind::Filter},
               {1, EffectKind::Filter},
               {2, EffectKind::Composite},
               {0x80000000u, EffectKind::Composite}};
  for (const auto& c : cases) {
    AcfRef<FakeEffectContext> effect = context(c.inputs);
    EXPECT_EQ(zelv::effectKind(effect.get()), c.kind) << c.inputs;
    EXPECT_EQ(zelv::isComposite(effect.get()), c.kind == EffectKind::Composite) << c.inputs;
  }
  EXPECT_EQ(zelv::effectKind(nullptr), EffectKind::Filter);

  const std::string blob = zelv::defaultGraphBlob(EffectKind::Filter);
  EXPECT_NE(zelv::effectKey(blob, EffectKind::Filter), zelv::effectKey(blob, EffectKind::Composite));
  EXPECT_EQ(zelv::effectKey(blob, EffectKind::Filter),
            zelv::effectKey(std::string(blob), EffectKind::Filter));
  EXPECT_NE(zelv::effectKey(blob, EffectKind::Filter), zelv::effectKey(blob + " ", EffectKind::Filter));
  EXPECT_EQ(&zelv::defaultGraphBlob(EffectKind::Composite), &zelv::defaultGraphBlob(EffectKind::Composite))
      << "built once";
}

}  // namespace
