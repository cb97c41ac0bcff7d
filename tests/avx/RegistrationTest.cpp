// What the engine registers, as the stand-in host records it.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "AvxTestSupport.h"
#include "engine/avx/BlendParams.h"
#include "engine/avx/ClassTable.h"
#include "engine/avx/EngineInfo.h"
#include "engine/avx/GraphParam.h"
#include "engine/avx/Identifiers.h"
#include "engine/avx/Registration.h"
#include "engine/image/BlendModes.h"
#include "engine/model/GraphJson.h"
#include "engine/model/StateBlob.h"
#include "tools/zelvo-host/Describe.h"

namespace {

using zelvhost::RecordedAttribute;
using zelvhost::RecordedDefinition;

struct Registered {
  // Declared before registration because members are destroyed in reverse order: the recorded
  // definitions go first, while this reference still holds the host.
  AcfRef<zelvhost::StandInHost> host{new zelvhost::StandInHost()};
  zelvhost::Registration registration;

  Registered() {
    zelvhost::PluginLibrary library;
    // The entry points are the engine's functions called directly by address. The result isn't
    // asserted in this constructor, since gtest's ASSERT macros need a function returning void;
    // the first test checks ok().
    library.registerPlugin = &zelv::registerPlugin;
    library.registerComponent = &zelv::registerComponent;
    library.getClassFactory = &zelv::getClassFactory;
    library.canUnloadNow = &zelv::canUnloadNow;
    registration = zelvhost::registerPlugin(library, static_cast<IACFComponentFactory*>(host.get()), 7);
  }
  const RecordedDefinition& component(std::size_t index) const {
    // at() throws when fewer components were registered than the index needs, so the test fails
    // there instead of reading past the end.
    return *registration.components.at(index).definition;
  }
};

// Visits d first, then its descendants depth first, in the order the calls were recorded. Calls
// that created no child definition are passed over.
void forEachDefinition(const RecordedDefinition& d,
                       const std::function<void(const RecordedDefinition&)>& visit) {
  visit(d);
  for (const auto& call : d.calls)
    if (call.child) forEachDefinition(*call.child, visit);
}

// Searches at every depth below d and returns the first match in visiting order, or null. The
// visitor can't stop the walk, so the test on found keeps later matches from replacing the first,
// and the address comparison keeps d itself from matching. The pointer is valid only while the
// recorded tree lives.
const RecordedDefinition* childWithId(const RecordedDefinition& d, const acfUID& id) {
  const RecordedDefinition* found = nullptr;
  forEachDefinition(d, [&](const RecordedDefinition& c) {
    if (!found && c.id == id && &c != &d) found = &c;
  });
  return found;
}

// Gives 0 when the attribute is absent or isn't exactly the size of a double. The bytes are copied
// because their buffer promises no alignment for a double.
double doubleOf(const RecordedAttribute* a) {
  double value = 0;
  if (a && a->bytes.size() == sizeof value) std::memcpy(&value, a->bytes.data(), sizeof value);
  return value;
}

// An absent or wrongly sized attribute gives 0xFFFFFFFF. The values expected in these tests are 0,
// 1 and blend mode numbers, so such an attribute fails the comparison instead of passing for a
// stored 0.
acfUInt32 wordOf(const RecordedAttribute* a) {
  acfUInt32 value = 0xFFFFFFFF;
  if (a && a->bytes.size() == sizeof value) std::memcpy(&value, a->bytes.data(), sizeof value);
  return value;
}

TEST(Registration, EveryComponentRegistersAndTheHostHoldsNoStrayDefinition) {
  {
    const Registered r;
    ASSERT_TRUE(r.registration.ok());
    // Must stop the test on a mismatch: the table below indexes components 0 to 6.
    ASSERT_EQ(r.registration.components.size(), 7u);
    const struct {
      std::size_t index;
      acfUID type;
      const char* name;
    } expected[] = {
        {0, ACFCompType_ImageEffect, "Zelvo"},
        {1, ACFCompType_ImageEffect, "Zelvo Composite"},
        {2, ACFCompType_ModalUI, "Zelvo"},
        {3, ACFCompType_ImageEffect, "Q_Blend"},
        {4, ACFCompType_GraphicOverlay, "Q_Blend controls"},
        {5, ACFCompType_ImageEffect, "Q_Blend Realtime"},
        {6, ACFCompType_GraphicOverlay, "Q_Blend Realtime controls"},
    };
    for (const auto& e : expected) {
      EXPECT_EQ(r.component(e.index).type, e.type) << e.index;
      EXPECT_EQ(r.component(e.index).name, e.name) << e.index;
    }
    EXPECT_TRUE(r.component(2).attributes.empty()) << "the editor is a plain modal-UI component";
  }
  // Counted after the block above has destroyed r, because the registration keeps its definitions
  // alive until then.
  EXPECT_EQ(RecordedDefinition::live(), 0);
}

TEST(Registration, AttributeLengthsFollowTheirTypes) {
  const Registered r;
  // A length of -1 is compared as it stands, so strings must be recorded with -1 and not with a
  // character count. The -2 is a marker of this table alone: a byte array of 40 bytes must be
  // recorded with length 40.
  const struct {
    acfUID type;
    acfSInt32 length;  // -2: the byte count of the data
  } rules[] = {
      {ACFTypeID_UnicodeString, -1}, {ACFTypeID_Boolean, 4}, {ACFTypeID_UInt32, 4},
      {ACFTypeID_Double, 8},         {ACFTypeID_UID, 16},    {ACFTypeID_ByteArray, -2},
  };
  std::map<acfUID, int> seen;
  const auto check = [&](const RecordedDefinition& d) {
    for (const RecordedAttribute& a : d.attributes) {
      // Stays false for a type without a rule, so an attribute of a new type fails the test until
      // a row is added for it.
      bool known = false;
      for (const auto& rule : rules) {
        if (rule.type != a.type) continue;
        known = true;
        ++seen[a.type];
        const acfSInt32 expected = rule.length == -2 ? acfSInt32(a.bytes.size()) : rule.length;
        EXPECT_EQ(a.length, expected) << zelvhost::idName(a.id) << " of " << d.name;
      }
      EXPECT_TRUE(known) << zelvhost::idName(a.type);
    }
  };
  forEachDefinition(*r.registration.plugin, check);
  for (const auto& c : r.registration.components) forEachDefinition(*c.definition, check);
  // Without this, a rule whose type never occurs would pass unnoticed; operator[] yields 0 for a
  // type that was not counted.
  for (const auto& rule : rules) EXPECT_GT(seen[rule.type], 0) << zelvhost::idName(rule.type);
}

TEST(Registration, EffectAttributesNameTheirPartners) {
  const Registered r;
  const struct {
    std::size_t component;
    acfUID attribute;
    std::optional<acfUID> uid;      // the UID value expected
    std::optional<acfUInt32> word;  // or the Boolean expected; neither: absent
  } cases[] = {
      {0, AVXATTR_Effect_ModalUI, CompID_ZELV_Editor, {}},
      {1, AVXATTR_Effect_ModalUI, CompID_ZELV_Editor, {}},
      {0, AVXATTR_Effect_Realtime, {}, 1u},
      {1, AVXATTR_Effect_Realtime, {}, 1u},
      {0, AVXATTR_Effect_MultiInputOnly, {}, {}},
      {1, AVXATTR_Effect_MultiInputOnly, {}, 1u},
      {3, AVXATTR_Effect_Overlay, CompID_ZELV_BlendOverlay, {}},
      {5, AVXATTR_Effect_Overlay, CompID_ZELV_BlendRealtimeOverlay, {}},
      {3, AVXATTR_Effect_Realtime, {}, {}},
      {5, AVXATTR_Effect_Realtime, {}, 1u},
      {3, AVXATTR_Effect_MultiInputOnly, {}, 1u},
  };
  for (const auto& c : cases) {
    const RecordedAttribute* a = r.component(c.component).attribute(c.attribute);
    const std::string what = std::to_string(c.component) + " " + zelvhost::idName(c.attribute);
    // Absence is a requirement of its own: component 0 must not carry the multi-input attribute at
    // all, while component 1 must carry it as 1.
    if (!c.uid && !c.word) {
      EXPECT_EQ(a, nullptr) << what;
      continue;
    }
    ASSERT_NE(a, nullptr) << what;
    if (c.uid) {
      // Checked before the copy, which reads sizeof(acfUID) bytes whatever the attribute holds.
      ASSERT_EQ(a->bytes.size(), sizeof(acfUID)) << what;
      acfUID value{};
      std::memcpy(&value, a->bytes.data(), sizeof value);
      EXPECT_EQ(value, *c.uid) << what;
    } else {
      EXPECT_EQ(wordOf(a), *c.word) << what;
    }
  }
}

TEST(Registration, GraphParameterDefaultsDecodeToTheDefaultGraphs) {
  const Registered r;
  const struct {
    std::size_t component;
    acfUID parameter;
    zelv::EffectKind kind;
    nuvrel::Graph graph;
  } cases[] = {
      {0, PID_ZELV_Graph, zelv::EffectKind::Filter, nuvrel::Graph::makeFilterGraph()},
      {1, PID_ZELV_CompositeGraph, zelv::EffectKind::Composite, nuvrel::Graph::makeCompositeGraph()},
  };
  for (const auto& c : cases) {
    const RecordedDefinition& effect = r.component(c.component);
    ASSERT_EQ(effect.parameters.size(), 1u);
    const RecordedDefinition& graph = *effect.parameters[0];
    EXPECT_EQ(graph.id, c.parameter);
    EXPECT_EQ(graph.name, "Graph");
    EXPECT_EQ(graph.type, ACFTypeID_ByteArray);
    const RecordedAttribute* stored = graph.attribute(ACFATTR_ParamDefinition_Default);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->bytes, zelv::defaultGraphBlob(c.kind));
    EXPECT_EQ(stored->bytes.find('\0'), std::string::npos) << "no terminator is stored";
    std::string error;
    const std::optional<nuvrel::Graph> decoded = nuvrel::decodeStateBlob(stored->bytes, &error);
    ASSERT_TRUE(decoded) << error;
    // Both graphs are compared as JSON text written with the same setting, so a difference shows
    // up readably in the failure message.
    EXPECT_EQ(nuvrel::graphToJson(*decoded, -1), nuvrel::graphToJson(c.graph, -1));
  }
  // If both kinds had the same default, the loop above couldn't notice an effect registered with
  // the other one's graph.
  EXPECT_NE(zelv::defaultGraphBlob(zelv::EffectKind::Filter),
            zelv::defaultGraphBlob(zelv::EffectKind::Composite));
}

TEST(Registration, CompositeInputsAreNumberedFromTheTrackBelow) {
  const Registered r;
  const struct {
    std::size_t component;
    // Names in the host's numbering, which may differ from registration order. hostInputIndex
    // turns position k into that numbering, so for component 1 the input that maps to 0 must be
    // "Background".
    std::vector<std::string> byHostIndex;
  } cases[] = {
      {0, {"Input"}},
      {1, {"Background", "Foreground"}},
      {3, {"Background", "Foreground"}},
  };
  for (const auto& c : cases) {
    const RecordedDefinition& effect = r.component(c.component);
    ASSERT_EQ(effect.inputs.size(), c.byHostIndex.size());
    for (std::size_t k = 0; k < effect.inputs.size(); ++k)
      EXPECT_EQ(c.byHostIndex.at(zelvhost::hostInputIndex(k, effect.inputs.size())), effect.inputs[k]);
    EXPECT_EQ(effect.outputs, std::vector<std::string>{"Output"});
  }
}

TEST(Registration, BlendVariantsDifferOnlyWhereTheyShould) {
  const Registered r;
  using Formats = std::vector<std::pair<acfSInt32, acfSInt32>>;
  // The order of the formats counts too. Component 5 differs from component 3 only by the extra
  // {2, 1} in third place.
  EXPECT_EQ(r.component(0).imageFormats, (Formats{{4, 1}, {3, 1}, {4, 3}, {4, 6}}));
  EXPECT_EQ(r.component(3).imageFormats, (Formats{{4, 1}, {3, 1}, {4, 3}, {4, 6}}));
  EXPECT_EQ(r.component(5).imageFormats, (Formats{{4, 1}, {3, 1}, {2, 1}, {4, 3}, {4, 6}}));
  for (const zelv::blend::Variant variant : {zelv::blend::Standard, zelv::blend::Realtime}) {
    const RecordedDefinition& effect = r.component(variant == zelv::blend::Realtime ? 5 : 3);
    ASSERT_EQ(effect.layouts.size(), 4u) << "mode list, opacity, position group, fill group";
    // Every identifier of the variant carries its index in the last byte of the variant's base.
    for (std::int32_t index = 0; index <= 12; ++index) {
      // These two are the groups' switches, checked further down through the enabler attribute of
      // their group.
      if (index == zelv::blend::kPositionOn || index == zelv::blend::kFillOn) continue;
      const RecordedDefinition* parameter = childWithId(effect, zelv::blend::paramId(variant, index));
      ASSERT_NE(parameter, nullptr) << index;
      double minimum = 0, maximum = 0;
      // For an index without a range only the parameter's presence is checked.
      if (zelv::blend::range(index, minimum, maximum)) {
        EXPECT_EQ(doubleOf(parameter->attribute(ACFATTR_ParamDefinition_Minimum)), minimum) << index;
        EXPECT_EQ(doubleOf(parameter->attribute(ACFATTR_ParamDefinition_Maximum)), maximum) << index;
        EXPECT_EQ(doubleOf(parameter->attribute(ACFATTR_ParamDefinition_Default)), 0.0) << index;
      }
    }
    const RecordedDefinition& modes = *effect.layouts[0];
    ASSERT_EQ(modes.layouts.size(), std::size_t(nuvrel::kBlendModeCount));
    // List position, item identifier, name and stored value must all agree on n: the item at
    // position 3 has the identifier for 3, the name of BlendMode(3) and the value 3.
    for (int n = 0; n < nuvrel::kBlendModeCount; ++n) {
      const RecordedDefinition& item = *modes.layouts[std::size_t(n)];
      EXPECT_EQ(item.id, zelv::blend::modeItemId(variant, n));
      EXPECT_EQ(item.name, nuvrel::blendModeName(nuvrel::BlendMode(n)));
      EXPECT_EQ(wordOf(item.attribute(ACFATTR_ParamDefinition_Default)), acfUInt32(n));
    }
    const struct {
      std::size_t layout;
      std::int32_t switchIndex;
      acfUInt32 onByDefault;
      std::size_t sliders;
    } groups[] = {{2, zelv::blend::kPositionOn, 1, 8}, {3, zelv::blend::kFillOn, 0, 1}};
    // The enabler attribute holds the identifier of the switch, and its initial state is a
    // separate attribute. Layout 2 must start switched on with 8 entries, layout 3 switched off
    // with 1.
    for (const auto& g : groups) {
      const RecordedDefinition& group = *effect.layouts[g.layout];
      const RecordedAttribute* enabler = group.attribute(ACFATTR_LayoutDefinition_Enabler);
      ASSERT_NE(enabler, nullptr);
      acfUID switchId{};
      std::memcpy(&switchId, enabler->bytes.data(), sizeof switchId);
      EXPECT_EQ(switchId, zelv::blend::paramId(variant, g.switchIndex));
      EXPECT_EQ(wordOf(group.attribute(ACFATTR_LayoutDefinition_EnablerDefault)), g.onByDefault);
      EXPECT_EQ(group.layouts.size(), g.sliders);
    }
  }
}

}  // namespace
