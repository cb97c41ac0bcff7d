/*
 * Follows parameter values between what a node stores and what a plug-in's instance holds:
 * applying, capturing, resetting and editing them, and telling the plug-in about changes. The
 * tests build their own ParamsEffect, whose scripted plug-in describes the parameters and logs the
 * actions it receives. That log keeps growing, so a test notes its length before a step and
 * compares what was added afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InstanceTestSupport.h"
#include "engine/ofxhost/Param.h"
#include "platform/ofx/quenmark_compute.h"

namespace nuvrel {
namespace {

using ofxtest::defineParam;
using ofxtest::ScriptedEffect;
using Doubles = std::vector<double>;

// A plug-in with one parameter of each kind the exchange treats differently.
struct ParamsEffect {
  // Declared before the instance, so it is built first and destroyed last; the instance runs on
  // this script's plug-in.
  ScriptedEffect script;
  std::unique_ptr<EffectInstance> instance;

  ParamsEffect() {
    // Has to be set before create() so that the instance comes with these parameters.
    script.describeMore = [](EffectHandle& e) {
      defineParam(e, kOfxParamTypeDouble2D, "centre").setDoubles(kOfxParamPropDefault, {1, 2});
      PropertySet& mode = defineParam(e, kOfxParamTypeChoice, "mode");
      mode.setStrings(kOfxParamPropChoiceOption, {"Hard", "Soft", "Medium"});
      // Entries read old=new. A leads to B and B to Medium, so one stored label can need two
      // steps.
      mode.setStrings(kQuenmarkChoiceAliases, {"Smooth=Soft", "A=B", "B=Medium"});
      defineParam(e, kOfxParamTypeString, "title").setString(kOfxParamPropDefault, "untitled");
      // Marked as not persistent, which keeps it out of captures and out of resets.
      defineParam(e, kOfxParamTypeInteger, "scratch").setInts(kOfxParamPropPersistant, {0});
      defineParam(e, kOfxParamTypeGroup, "group");
      defineParam(e, kOfxParamTypePushButton, "press");
    };
    instance = script.create();
    // EXPECT and not ASSERT, because a fatal assertion returns from its function and can't be used
    // in a constructor.
    EXPECT_TRUE(instance);
  }
  // Dereferences the lookup unchecked, so the name must be one of those described above.
  Param& param(const char* name) { return *instance->handle->paramSet.find(name); }
  std::vector<std::string> callsSince(std::size_t from) const {
    return {script.calls.begin() + std::ptrdiff_t(from), script.calls.end()};
  }
};

// A stored choice carries both the index, as a double, and the label it had when stored.
ParamValue choice(double index, std::string text) {
  return {kOfxParamTypeChoice, {index}, std::move(text), {}};
}

TEST(InstanceParams, StoredValuesAreSizedToTheType) {
  struct Case {
    Doubles stored;
    Doubles expected;
  };
  // Surplus values are cut and absent ones become zero. An empty list also gives zeros, not the
  // default {1, 2}.
  const Case cases[] = {{{5, 6, 7}, {5, 6}}, {{5}, {5, 0}}, {{}, {0, 0}}};
  for (const Case& c : cases) {
    ParamsEffect e;
    // Keys are time, values and easing. They are given out of time order, and their values are
    // fitted to two components just like the unkeyed ones.
    ParamValue v{kOfxParamTypeDouble2D, c.stored, "", {{3, {9}, 2}, {1, {1, 2, 3}, 0}}};
    e.instance->applyParams({{"centre", v}});
    EXPECT_EQ(e.param("centre").values(), c.expected);
    EXPECT_EQ(e.param("centre").keys().at(3), (Doubles{9, 0}));
    EXPECT_EQ(e.param("centre").keys().at(1), (Doubles{1, 2}));
    EXPECT_EQ(e.param("centre").easeAt(3), 2);
    EXPECT_EQ(e.param("centre").easeAt(1), 0);
  }
  // A stored value of another type or for a missing parameter is ignored; the rest applies.
  ParamsEffect e;
  // The three doubles could have been cut to two, but the type must match exactly, so centre keeps
  // its default.
  e.instance->applyParams({{"centre", {kOfxParamTypeDouble3D, {7, 7, 7}, "", {}}},
                           {"gone", {kOfxParamTypeDouble, {1}, "", {}}},
                           {"title", {kOfxParamTypeString, {}, "Opening", {}}}});
  EXPECT_EQ(e.param("centre").values(), (Doubles{1, 2}));
  EXPECT_EQ(e.param("title").text(), "Opening");
}

TEST(InstanceParams, ChoicesAreMatchedByTheirText) {
  struct Case {
    ParamValue stored;
    double index;
  };
  const Case cases[] = {
      {choice(2, "Soft"), 1},    // options reordered since the value was stored
      {choice(1, "Soft"), 1},    // index still names the label
      {choice(2, "Smooth"), 1},  // renamed option
      {choice(0, "A"), 2},       // renames chain in list order
      {choice(2, "Gone"), 2},    // nothing matches: the stored index stands
      {choice(1, ""), 1},        // no text: the index as stored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.text);
    ParamsEffect e;
    // The options are Hard 0, Soft 1 and Medium 2. Smooth becomes Soft, giving 1 in place of the
    // stored 2; A becomes B and then Medium, giving 2 in place of 0.
    e.instance->applyParams({{"mode", c.stored}});
    EXPECT_EQ(e.param("mode").values(), (Doubles{c.index}));
  }
}

TEST(InstanceParams, CaptureReportsWhatANodeStores) {
  ParamsEffect e;
  e.param("centre").setValues({3, 4});
  e.param("centre").setValueAt(2, {5, 6});
  e.param("centre").setEase(2, 3);
  e.param("title").setText("Credits");
  ParamMap captured = e.instance->captureParams();
  // These three are left out: scratch isn't persistent, and a group or push button has no value to
  // store.
  EXPECT_EQ(captured.count("scratch"), 0u);
  EXPECT_EQ(captured.count("group"), 0u);
  EXPECT_EQ(captured.count("press"), 0u);
  const ParamValue centre{kOfxParamTypeDouble2D, {3, 4}, "", {{2, {5, 6}, 3}}};
  EXPECT_EQ(captured.at("centre"), centre);
  const ParamValue title{kOfxParamTypeString, {}, "Credits", {}};
  EXPECT_EQ(captured.at("title"), title);

  // The label comes from the rounded index: 1.5 goes up to 2 and 0.49 down to 0. Indices outside
  // the options, 3 and -1, give an empty label.
  const std::pair<double, std::string> choices[] = {{1.5, "Medium"}, {0.49, "Hard"}, {3, ""}, {-1, ""}};
  for (const auto& [value, text] : choices) {
    e.param("mode").setValues({value});
    EXPECT_EQ(e.instance->captureParams().at("mode").text, text) << value;
  }
  // What is captured applies back to the same values.
  ParamsEffect other;
  // The map was taken before the loop above changed mode, so it still describes the earlier state.
  other.instance->applyParams(captured);
  EXPECT_EQ(other.instance->captureParams().at("centre"), centre);
}

TEST(InstanceParams, ResetTouchesOnlyWhatTheMapLacks) {
  ParamsEffect e;
  e.param("centre").setValues({8, 8});
  e.param("centre").setValueAt(1, {8, 8});
  e.param("title").setText("kept");
  e.param("scratch").setValues({5});
  // Only title is named here. centre returns to its default and loses its key, while scratch keeps
  // 5 although the map lacks it, matching captureParams, which never lists it.
  e.instance->resetParamsNotIn({{"title", {kOfxParamTypeString, {}, "kept", {}}}});
  EXPECT_EQ(e.param("centre").values(), (Doubles{1, 2}));
  EXPECT_TRUE(e.param("centre").keys().empty());
  EXPECT_EQ(e.param("title").text(), "kept");
  EXPECT_EQ(e.param("scratch").values(), (Doubles{5}));
  e.instance->resetParamsNotIn({});
  EXPECT_EQ(e.param("title").text(), "untitled");
}

TEST(InstanceParams, EditsOfKeyedParametersBecomeKeys) {
  ParamsEffect e;
  Param& centre = e.param("centre");
  centre.setValueAt(5, {1, 1});
  centre.setValueAt(10, {2, 2});
  centre.setEase(10, 2);
  // The key at 10 is only 0.2 away, so the edit replaces it with one at 10.2 and the count stays
  // at 2.
  e.instance->editParam("centre", {kOfxParamTypeDouble2D, {7, 7}, "", {}}, 10.2);
  EXPECT_EQ(centre.keys().size(), 2u);
  EXPECT_EQ(centre.keys().count(10), 0u);
  EXPECT_EQ(centre.keys().at(10.2), (Doubles{7, 7}));
  EXPECT_EQ(centre.easeAt(10.2), 2);  // the replaced key's easing

  // At 1.8 from the nearest key this edit adds a third one, with easing 0, and leaves the others
  // alone.
  e.instance->editParam("centre", {kOfxParamTypeDouble2D, {9, 9}, "", {}}, 12);
  EXPECT_EQ(centre.keys().size(), 3u);
  EXPECT_EQ(centre.keys().at(12), (Doubles{9, 9}));
  EXPECT_EQ(centre.easeAt(12), 0);
  EXPECT_EQ(centre.keys().at(5), (Doubles{1, 1}));

  EXPECT_FALSE(e.instance->editParam("missing", {kOfxParamTypeDouble, {1}, "", {}}, 0));
}

TEST(InstanceParams, ThePlugInHearsOfEveryChangeInOrder) {
  ParamsEffect e;
  std::vector<std::string> reasons, names;
  for (const char* a :
       {kOfxActionBeginInstanceChanged, kOfxActionInstanceChanged, kOfxActionEndInstanceChanged})
    e.script.answers[a] = [&](PropertySet* in, PropertySet*) {
      // Begin and End carry no parameter name, so they are recorded as empty strings around the
      // changed one.
      reasons.push_back(in->getString(kOfxPropChangeReason, 0, ""));
      names.push_back(in->getString(kOfxPropName, 0, ""));
      return kOfxStatFailed;  // refusals change nothing
    };
  // Taken after creation, so the actions that set up the instance stay out of the comparison.
  std::size_t from = e.script.calls.size();
  ASSERT_TRUE(e.instance->editParam("title", {kOfxParamTypeString, {}, "New", {}}, 4));
  EXPECT_EQ(e.param("title").text(), "New");
  const std::vector<std::string> one{kOfxActionBeginInstanceChanged, kOfxActionInstanceChanged,
                                     kOfxActionEndInstanceChanged};
  EXPECT_EQ(e.callsSince(from), one);
  EXPECT_EQ(names, (std::vector<std::string>{"", "title", ""}));
  EXPECT_EQ(e.instance->currentTime, 4);
  for (const std::string& r : reasons) EXPECT_EQ(r, kOfxChangeUserEdited);

  from = e.script.calls.size();
  // The unknown name is skipped without breaking the batch: one Begin and one End enclose the two
  // parameters that exist.
  e.instance->paramsChanged({"centre", "gone", "mode"}, 6);
  const std::vector<std::string> two{kOfxActionBeginInstanceChanged, kOfxActionInstanceChanged,
                                     kOfxActionInstanceChanged, kOfxActionEndInstanceChanged};
  EXPECT_EQ(e.callsSince(from), two);
  from = e.script.calls.size();
  // An empty list sends nothing at all, not even an empty Begin and End pair.
  e.instance->paramsChanged({}, 6);
  EXPECT_EQ(e.callsSince(from).size(), 0u);

  // An instance the plug-in has not created yet hears nothing.
  EffectInstance unborn(*e.script.plugin, kOfxImageEffectContextFilter);
  from = e.script.calls.size();
  unborn.paramsChanged({"centre"}, 1);
  EXPECT_EQ(e.callsSince(from).size(), 0u);
}

}  // namespace
}  // namespace nuvrel
