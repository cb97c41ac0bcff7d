// The change mark behind EffectInstance::valuesPrint: every writer of what a parameter holds (the
// suites a plug-in calls, inside its own actions too, and the host's own writers) moves it on; a
// read or a refused write need not. The print is what the renderers compare to tell whether an
// instance's values must be looked at again, so a writer that leaves it alone loses an edit.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "InstanceTestSupport.h"
#include "engine/ofxhost/Param.h"

namespace nuvrel {
namespace {

using ofxtest::defineParam;
using ofxtest::ScriptedEffect;
using Doubles = std::vector<double>;
using Strings = std::vector<std::string>;

// Non-finite inputs for the refused-write cases. A NaN never compares equal, even to itself, so
// those cases judge the refusal by the status or bool returned, and by the captured values staying
// equal to what was held before.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// An instance with a parameter of each kind the writers treat differently, already holding
// something other than its defaults: gain 0.25 (default 1), keys 1 at 0 and 2 at 10 (easing out),
// the title
// "Opening" (default "untitled"), two points on the first of two curves, a curve keyed at 0.
struct MarkedEffect {
  // Declared before the instance because members are destroyed in reverse order: the script is
  // then still alive while the instance built from it is torn down.
  ScriptedEffect script;
  std::unique_ptr<EffectInstance> instance;
  // The writes go through the suites' function tables, as a plug-in's own calls would, so a case
  // exercises the suite function and not just the Param method behind it.
  const OfxParameterSuiteV1& params = *suites::parameter();
  const OfxParametricParameterSuiteV1& curves = *suites::parametric();
  const OfxPropertySuiteV1& props = *suites::property();

  // Brings the effect to the state the tables below start from. The description has to be set
  // before create, because handle and param look the parameters up by name on the finished
  // instance. Since gtest's ASSERT macros cannot be used in a constructor, a failed creation is
  // reported and the constructor returns early; each test then asserts on instance before touching
  // it.
  MarkedEffect() {
    // Nine parameters are defined here, and the captureParams case below expects exactly nine
    // entries, so adding or removing one means changing that number too.
    script.describeMore = [](EffectHandle& e) {
      defineParam(e, kOfxParamTypeDouble, "gain").setDoubles(kOfxParamPropDefault, {1.0});
      defineParam(e, kOfxParamTypeDouble, "keyed");
      defineParam(e, kOfxParamTypeDouble, "other");
      // The centre is never written by the fixture, so it stays on its normalised default. The
      // project size case depends on that: a value sitting on (0.5, 0.5) has to follow the new
      // size, and in a 3840 by 2160 project it becomes (1920, 1080).
      PropertySet& centre = defineParam(e, kOfxParamTypeDouble2D, "centre");
      centre.setString(kOfxParamPropDoubleType, kOfxParamDoubleTypeXY);
      centre.setString(kOfxParamPropDefaultCoordinateSystem, kOfxParamCoordinatesNormalised);
      centre.setDoubles(kOfxParamPropDefault, {0.5, 0.5});
      defineParam(e, kOfxParamTypeChoice, "mode").setStrings(kOfxParamPropChoiceOption, {"Hard", "Soft"});
      defineParam(e, kOfxParamTypeString, "title").setString(kOfxParamPropDefault, "untitled");
      defineParam(e, kOfxParamTypeInteger, "count");
      // Two curves are declared, so index 2 is the first one out of range; the refused delete
      // below uses it. The keyed curve declares no dimension and is given a single curve.
      defineParam(e, kOfxParamTypeParametric, "curve").setInts(kOfxParamPropParametricDimension, {2});
      defineParam(e, kOfxParamTypeParametric, "keyedCurve");
    };
    instance = script.create();
    if (!instance) {
      ADD_FAILURE() << "no instance";
      return;
    }
    // The suite's setters are C variadic functions, so a literal must have the exact type the
    // parameter's kind is read as: 0.25 or 1.0 for a double, a plain 1 for a choice or an integer.
    // The compiler converts nothing here, and an int passed for a double would be read wrongly.
    EXPECT_EQ(params.paramSetValue(handle("gain"), 0.25), kOfxStatOK);
    EXPECT_EQ(params.paramSetValueAtTime(handle("keyed"), 0.0, 1.0), kOfxStatOK);
    EXPECT_EQ(params.paramSetValueAtTime(handle("keyed"), 10.0, 2.0), kOfxStatOK);
    // The cases that erase or clear eases need one to remove. Without this line the ease at 10
    // would already read 0 and the list of eases would be empty, so their landed check would hold
    // before the write and the test would stop there.
    param("keyed").setEase(10.0, 2);
    EXPECT_EQ(params.paramSetValue(handle("title"), "Opening"), kOfxStatOK);
    // The first curve call also grows the curves to the two declared: a write, done here.
    EXPECT_EQ(curves.parametricParamAddControlPoint(handle("curve"), 0, 0.0, 0.0, 0.0, false), kOfxStatOK);
    // The arguments after the handle are the curve, the time, the position, the value and whether
    // to add a key. Curve 0 ends up with (0, 0) and (1, 1), while curve 1 is left empty for the
    // case that adds its first point.
    EXPECT_EQ(curves.parametricParamAddControlPoint(handle("curve"), 0, 0.0, 1.0, 1.0, false), kOfxStatOK);
    // One curve of points (0, 0) and (1, 1), keyed at frame 0; flat-encoded by hand.
    const Doubles encoded{1, 2, 0, 0, 1, 1};
    // A stored value is its type, its numbers, its text and its keys, and a key is its time, its
    // numbers and its ease. The encoded numbers are the curve count, then the curve's point count,
    // then its x and y pairs: 1, 2, then 0, 0 and 1, 1. The same list serves as the still value
    // and as the key at 0.
    EXPECT_TRUE(
        instance->applyParams({{"keyedCurve", {kOfxParamTypeParametric, encoded, "", {{0.0, encoded, 0}}}}}));
  }
  // The name must be one described in the constructor, since the lookup's result is dereferenced
  // without a check. The Param comes back mutable from a const method because constness does not
  // pass through the unique_ptr, which lets the landed checks share this helper with the writers.
  Param& param(const char* name) const { return *instance->handle->paramSet.find(name); }
  OfxParamHandle handle(const char* name) const { return param(name).handle(); }
  OfxPropertySetHandle propsOf(const char* name) const { return param(name).props.handle(); }
  Strings options() const { return param("mode").props.getStrings(kOfxParamPropChoiceOption); }
  // The plug-in's answer to `action`: it writes count 7 through the parameter suite, inside
  // paramEditBegin and paramEditEnd as a plug-in groups its own changes.
  void writesCountIn(const char* action) {
    // The lambda keeps this, so the MarkedEffect must stay at one address for as long as the
    // answer is installed. The tests hold it as a local or behind a unique_ptr and never move it.
    script.answers[action] = [this](PropertySet*, PropertySet*) {
      params.paramEditBegin(instance->handle->paramSet.handle(), "count");
      // The status is kept so that the edit can be closed before returning, whatever the write
      // gave. It then becomes the plug-in's reply to the action.
      const OfxStatus status = params.paramSetValue(handle("count"), 7);
      params.paramEditEnd(instance->handle->paramSet.handle());
      return status;
    };
  }
  // The integer parameter's value is compared as a list of doubles, the form in which values hands
  // back numbers of any kind. Being a const member function, it can stand directly as a Writer's
  // landed check.
  bool countIsSeven() const { return param("count").values() == Doubles{7}; }
};

// One row of the table below. The test runs each row on a fresh MarkedEffect, so write may rely on
// the fixture's values but not on what another row did. landed must be false on the untouched
// fixture and true after the write; what is the label in failure messages.
struct Writer {
  const char* what;
  std::function<void(MarkedEffect&)> write;
  // Whether the write landed, seen by hand from the values it should leave.
  std::function<bool(const MarkedEffect&)> landed;
};

// The statuses of the suite calls are dropped on purpose: landed decides whether a write took
// effect, so a call that reported success but stored nothing would still fail. A new way of
// changing a parameter's value, keys, eases, curves or options needs a row here.
const Writer kWriters[] = {
    // ---- the parameter suite
    {"paramSetValue, a still value", [](MarkedEffect& e) { e.params.paramSetValue(e.handle("gain"), 0.5); },
     [](const MarkedEffect& e) { return e.param("gain").values() == Doubles{0.5}; }},
    {"paramSetValue, keyed: the key at the current frame",
     [](MarkedEffect& e) {
       // paramSetValue takes no time, so on a keyed parameter the instance's current time decides
       // where the key goes. Frame 5 lies between the fixture's keys at 0 and 10, so a new key has
       // to appear rather than an old one change.
       e.instance->currentTime = 5.0;
       e.params.paramSetValue(e.handle("keyed"), 7.0);
     },
     [](const MarkedEffect& e) {
       // count comes before at because landed also runs before the write, when there is no key at
       // 5 and at would throw.
       return e.param("keyed").keys().count(5.0) && e.param("keyed").keys().at(5.0) == Doubles{7};
     }},
    {"paramSetValue, a text", [](MarkedEffect& e) { e.params.paramSetValue(e.handle("title"), "Credits"); },
     [](const MarkedEffect& e) { return e.param("title").text() == "Credits"; }},
    {"paramSetValue, a choice", [](MarkedEffect& e) { e.params.paramSetValue(e.handle("mode"), 1); },
     [](const MarkedEffect& e) { return e.param("mode").values() == Doubles{1}; }},
    {"paramSetValue, two numbers",
     [](MarkedEffect& e) { e.params.paramSetValue(e.handle("centre"), 3.0, 4.0); },
     [](const MarkedEffect& e) {
       return e.param("centre").values() == Doubles{3, 4};
     }},
    {"paramSetValueAtTime", [](MarkedEffect& e) { e.params.paramSetValueAtTime(e.handle("gain"), 3.0, 0.5); },
     [](const MarkedEffect& e) {
       // The parameter has no keys in the fixture, so writing at a time gives it its first one and
       // does not replace the still value of 0.25.
       return e.param("gain").keys().count(3.0) && e.param("gain").keys().at(3.0) == Doubles{0.5};
     }},
    {"paramDeleteKey", [](MarkedEffect& e) { e.params.paramDeleteKey(e.handle("keyed"), 10.0); },
     [](const MarkedEffect& e) {
       return e.param("keyed").keys().size() == 1 && e.param("keyed").keys().count(0.0);
     }},
    {"paramDeleteAllKeys", [](MarkedEffect& e) { e.params.paramDeleteAllKeys(e.handle("keyed")); },
     [](const MarkedEffect& e) { return e.param("keyed").keys().empty(); }},
    {"paramCopy",
     [](MarkedEffect& e) { e.params.paramCopy(e.handle("other"), e.handle("keyed"), 0.0, nullptr); },
     [](const MarkedEffect& e) {
       // The destination is the first handle. It starts without keys and takes both of the
       // source's; with an offset of 0 the second one stays at 10.
       return e.param("other").keys().size() == 2 && e.param("other").keys().count(10.0);
     }},
    {"paramCopy onto itself, shifted",
     [](MarkedEffect& e) { e.params.paramCopy(e.handle("keyed"), e.handle("keyed"), 100.0, nullptr); },
     [](const MarkedEffect& e) {
       // Source and destination are the same parameter, so the copy reads the keys it is changing.
       // An offset of 100 takes 0 to 100 and 10 to 110, and both must be there.
       return e.param("keyed").keys().count(100.0) && e.param("keyed").keys().count(110.0);
     }},
    // ---- the parametric parameter suite
    {"parametricSetNthControlPoint",
     [](MarkedEffect& e) {
       // The 1 after the time is the point's index: the second point goes from (1, 1) to (1, 0.5)
       // and the first keeps its place.
       e.curves.parametricParamSetNthControlPoint(e.handle("curve"), 0, 0.0, 1, 1.0, 0.5, false);
     },
     [](const MarkedEffect& e) {
       return e.param("curve").curves()[0] == ParamCurve{{0, 0}, {1, 0.5}};
     }},
    {"parametricAddControlPoint",
     [](MarkedEffect& e) {
       e.curves.parametricParamAddControlPoint(e.handle("curve"), 1, 0.0, 0.25, 0.5, false);
     },
     [](const MarkedEffect& e) {
       return e.param("curve").curves()[1] == ParamCurve{{0.25, 0.5}};
     }},
    {"parametricAddControlPoint, keyed: the key at that frame",
     [](MarkedEffect& e) {
       e.curves.parametricParamAddControlPoint(e.handle("keyedCurve"), 0, 0.0, 0.5, 0.25, false);
     },
     [](const MarkedEffect& e) {
       // A keyed curve's key holds the whole encoded set, so adding one point rewrites the list:
       // still 1 curve, now 3 points, with (0.5, 0.25) placed by its x between (0, 0) and (1, 1).
       return e.param("keyedCurve").keys().at(0.0) == Doubles{1, 3, 0, 0, 0.5, 0.25, 1, 1};
     }},
    {"parametricDeleteControlPoint",
     [](MarkedEffect& e) { e.curves.parametricParamDeleteControlPoint(e.handle("curve"), 0, 0); },
     [](const MarkedEffect& e) {
       return e.param("curve").curves()[0] == ParamCurve{{1, 1}};
     }},
    {"parametricDeleteAllControlPoints",
     [](MarkedEffect& e) { e.curves.parametricParamDeleteAllControlPoints(e.handle("curve"), 0); },
     [](const MarkedEffect& e) { return e.param("curve").curves()[0].empty(); }},
    // ---- the choice's options, through the property suite and the host's own writers
    {"propSetString, an option added",
     [](MarkedEffect& e) {
       // Index 2 is one past the two existing options, so the write lengthens the list instead of
       // replacing an entry.
       e.props.propSetString(e.propsOf("mode"), kOfxParamPropChoiceOption, 2, "Medium");
     },
     [](const MarkedEffect& e) {
       return e.options() == Strings{"Hard", "Soft", "Medium"};
     }},
    {"propSetString, an option renamed",
     [](MarkedEffect& e) { e.props.propSetString(e.propsOf("mode"), kOfxParamPropChoiceOption, 0, "Firm"); },
     [](const MarkedEffect& e) {
       return e.options() == Strings{"Firm", "Soft"};
     }},
    {"propSetStringN",
     [](MarkedEffect& e) {
       const char* swapped[] = {"Soft", "Hard"};
       e.props.propSetStringN(e.propsOf("mode"), kOfxParamPropChoiceOption, 2, swapped);
     },
     [](const MarkedEffect& e) {
       return e.options() == Strings{"Soft", "Hard"};
     }},
    {"PropertySet::setStrings",
     [](MarkedEffect& e) { e.param("mode").props.setStrings(kOfxParamPropChoiceOption, {"One"}); },
     [](const MarkedEffect& e) { return e.options() == Strings{"One"}; }},
    {"PropertySet::obtain",
     [](MarkedEffect& e) {
       // obtain hands out the property itself, and the option is pushed through that reference
       // after the call has returned. No setter sees the new text, yet the print has to differ
       // once it is there.
       e.param("mode")
           .props.obtain(kOfxParamPropChoiceOption, PropertySet::Type::String)
           .strings.push_back("Medium");
     },
     [](const MarkedEffect& e) {
       return e.options() == Strings{"Hard", "Soft", "Medium"};
     }},
    {"PropertySet::erase", [](MarkedEffect& e) { e.param("mode").props.erase(kOfxParamPropChoiceOption); },
     [](const MarkedEffect& e) { return e.options().empty(); }},
    {"PropertySet copied over",
     [](MarkedEffect& e) {
       // The options arrive by assigning a separately built set over the parameter's own, so no
       // setter is called on the parameter's set. The assignment itself has to count as a write.
       PropertySet options;
       options.setStrings(kOfxParamPropChoiceOption, {"Copied"});
       e.param("mode").props = options;
     },
     [](const MarkedEffect& e) { return e.options() == Strings{"Copied"}; }},
    // ---- the host's writers of stored values and edits
    {"applyParams",
     [](MarkedEffect& e) {
       e.instance->applyParams({{"gain", {kOfxParamTypeDouble, {2.0}, "", {}}}});
     },
     [](const MarkedEffect& e) { return e.param("gain").values() == Doubles{2}; }},
    {"applyParams, keys",
     [](MarkedEffect& e) {
       // The key's third field is its ease, which is why landed looks at easeAt(4.0) as well as at
       // the key's presence: losing the ease would be a lost edit too.
       e.instance->applyParams({{"gain", {kOfxParamTypeDouble, {2.0}, "", {{4.0, {3.0}, 1}}}}});
     },
     [](const MarkedEffect& e) {
       return e.param("gain").keys().count(4.0) && e.param("gain").easeAt(4.0) == 1;
     }},
    {"editParam, a still value",
     [](MarkedEffect& e) {
       e.instance->editParam("gain", {kOfxParamTypeDouble, {3.0}, "", {}}, 0.0);
     },
     [](const MarkedEffect& e) { return e.param("gain").values() == Doubles{3}; }},
    {"editParam, keyed: a key at the frame",
     [](MarkedEffect& e) {
       // The last argument is the frame. It matters here because the parameter is keyed, so the 4
       // lands as a key at 5; the same call on the unkeyed gain above replaces the still value.
       e.instance->editParam("keyed", {kOfxParamTypeDouble, {4.0}, "", {}}, 5.0);
     },
     [](const MarkedEffect& e) {
       return e.param("keyed").keys().count(5.0) && e.param("keyed").keys().at(5.0) == Doubles{4};
     }},
    {"resetParamsNotIn", [](MarkedEffect& e) { e.instance->resetParamsNotIn({}); },
     [](const MarkedEffect& e) {
       // With an empty list nothing is spared, so both the number and the text must fall back,
       // from 0.25 to 1 and from "Opening" to "untitled".
       return e.param("gain").values() == Doubles{1} && e.param("title").text() == "untitled";
     }},
    {"a new project size moves a value on its normalised default",
     [](MarkedEffect& e) {
       // Half of 3840 is 1920 and half of 2160 is 1080. No parameter is named in this call, so the
       // changed value reaches the print purely as a consequence of the new project.
       ProjectSettings uhd;
       uhd.width = 3840;
       uhd.height = 2160;
       e.instance->setProject(uhd);
     },
     [](const MarkedEffect& e) {
       return e.param("centre").values() == Doubles{1920, 1080};
     }},
    // ---- the parameter's own writers, which every host-side writer goes through
    {"Param::resetToDefault", [](MarkedEffect& e) { e.param("gain").resetToDefault(); },
     [](const MarkedEffect& e) { return e.param("gain").values() == Doubles{1}; }},
    {"Param::setValues", [](MarkedEffect& e) { e.param("gain").setValues({0.75}); },
     [](const MarkedEffect& e) { return e.param("gain").values() == Doubles{0.75}; }},
    {"Param::setText", [](MarkedEffect& e) { e.param("title").setText("End"); },
     [](const MarkedEffect& e) { return e.param("title").text() == "End"; }},
    {"Param::setKeys",
     [](MarkedEffect& e) {
       e.param("gain").setKeys({{2.0, {5.0}}});
     },
     [](const MarkedEffect& e) {
       return e.param("gain").keys().size() == 1 && e.param("gain").keys().at(2.0) == Doubles{5};
     }},
    {"Param::setValueAt", [](MarkedEffect& e) { e.param("keyed").setValueAt(0.0, {9.0}); },
     [](const MarkedEffect& e) { return e.param("keyed").keys().at(0.0) == Doubles{9}; }},
    {"Param::eraseKey", [](MarkedEffect& e) { e.param("keyed").eraseKey(0.0); },
     [](const MarkedEffect& e) { return !e.param("keyed").keys().count(0.0); }},
    {"Param::clearKeys", [](MarkedEffect& e) { e.param("keyed").clearKeys(); },
     [](const MarkedEffect& e) { return e.param("keyed").keys().empty(); }},
    {"Param::editKeys",
     [](MarkedEffect& e) {
       // The callback gets each key's time and its numbers by reference and changes them in place,
       // so the key at 10 goes from 2 to 20. No new list is passed in that could be compared with
       // the old one.
       e.param("keyed").editKeys([](double, Doubles& numbers) {
         numbers[0] *= 10.0;
         return true;
       });
     },
     [](const MarkedEffect& e) { return e.param("keyed").keys().at(10.0) == Doubles{20}; }},
    {"Param::setEase", [](MarkedEffect& e) { e.param("keyed").setEase(10.0, 3); },
     [](const MarkedEffect& e) { return e.param("keyed").easeAt(10.0) == 3; }},
    {"Param::eraseEase", [](MarkedEffect& e) { e.param("keyed").eraseEase(10.0); },
     [](const MarkedEffect& e) { return e.param("keyed").easeAt(10.0) == 0; }},
    {"Param::setEases",
     [](MarkedEffect& e) {
       e.param("keyed").setEases({{0.0, 2}});
     },
     [](const MarkedEffect& e) { return e.param("keyed").easeAt(0.0) == 2; }},
    {"Param::clearEases", [](MarkedEffect& e) { e.param("keyed").clearEases(); },
     [](const MarkedEffect& e) { return e.param("keyed").eases().empty(); }},
    {"Param::setCurves",
     [](MarkedEffect& e) {
       // The whole set is replaced: the fixture's two curves give way to a single curve with one
       // point, and landed compares the complete set so a leftover second curve would show.
       e.param("curve").setCurves({{{0.5, 0.5}}});
     },
     [](const MarkedEffect& e) {
       return e.param("curve").curves() == ParamCurveSet{{{0.5, 0.5}}};
     }},
    {"Param::decodeCurves",
     [](MarkedEffect& e) {
       // Read as 1 curve of 1 point, followed by that point's x and y, 0.5 and 0.25.
       e.param("curve").decodeCurves({1, 1, 0.5, 0.25});
     },
     [](const MarkedEffect& e) {
       return e.param("curve").curves() == ParamCurveSet{{{0.5, 0.25}}};
     }},
    // ---- the plug-in's own writes inside the actions it is sent
    {"in its begin-instance-changed action",
     [](MarkedEffect& e) {
       // The answer must be installed before the action is sent. The host names gain as changed
       // while the plug-in writes count, so a 7 in count can come from nowhere but the plug-in's
       // own write during the action. The cases that follow do the same for one other action each,
       // leaving this one unanswered by the script.
       e.writesCountIn(kOfxActionBeginInstanceChanged);
       e.instance->paramsChanged({"gain"}, 0.0);
     },
     &MarkedEffect::countIsSeven},
    {"in its instance-changed action",
     [](MarkedEffect& e) {
       e.writesCountIn(kOfxActionInstanceChanged);
       e.instance->paramsChanged({"gain"}, 0.0);
     },
     &MarkedEffect::countIsSeven},
    {"in its end-instance-changed action",
     [](MarkedEffect& e) {
       e.writesCountIn(kOfxActionEndInstanceChanged);
       e.instance->paramsChanged({"gain"}, 0.0);
     },
     &MarkedEffect::countIsSeven},
    {"in its sync-private-data action",
     [](MarkedEffect& e) {
       e.writesCountIn(kOfxActionSyncPrivateData);
       e.instance->syncPrivateData();
     },
     &MarkedEffect::countIsSeven},
};

TEST(ChangeMark, EveryWriterOfWhatAParameterHoldsMovesTheInstancesPrintOn) {
  for (const Writer& w : kWriters) {
    MarkedEffect e;
    ASSERT_TRUE(e.instance) << w.what;
    // This guards the table itself: if the fixture already held the result, the later landed check
    // would pass even for a write that did nothing.
    ASSERT_FALSE(w.landed(e)) << w.what << ": the fixture already holds what the write leaves";
    // Taken after the fixture's own writes, so those cannot account for a difference seen after
    // the write under test.
    const std::uint64_t before = e.instance->valuesPrint();
    w.write(e);
    EXPECT_TRUE(w.landed(e)) << w.what;
    // The check asks for a different print and not a larger one, since a comparison for equality
    // is what its readers rely on.
    EXPECT_NE(e.instance->valuesPrint(), before) << w.what;
  }
}

// Reads, and writes refused with everything left as it was, change nothing the print covers.
TEST(ChangeMark, ReadsAndRefusedWritesLeaveThePrintAlone) {
  // Unlike a Writer, a case checks its own outcome inside act, because a read must succeed while a
  // refused write must return its particular error.
  struct Case {
    const char* what;
    std::function<void(MarkedEffect&)> act;
  };
  const Case cases[] = {
      // ---- reads through the suites
      {"paramGetValue",
       [](MarkedEffect& e) {
         double v = 0;
         EXPECT_EQ(e.params.paramGetValue(e.handle("keyed"), &v), kOfxStatOK);
       }},
      {"paramGetValueAtTime",
       [](MarkedEffect& e) {
         double v = 0;
         EXPECT_EQ(e.params.paramGetValueAtTime(e.handle("keyed"), 5.0, &v), kOfxStatOK);
       }},
      {"paramGetValue, a text",
       [](MarkedEffect& e) {
         const char* v = nullptr;
         EXPECT_EQ(e.params.paramGetValue(e.handle("title"), &v), kOfxStatOK);
       }},
      {"paramGetDerivative",
       [](MarkedEffect& e) {
         double v = 0;
         EXPECT_EQ(e.params.paramGetDerivative(e.handle("keyed"), 5.0, &v), kOfxStatOK);
       }},
      {"paramGetIntegral",
       [](MarkedEffect& e) {
         double v = 0;
         EXPECT_EQ(e.params.paramGetIntegral(e.handle("keyed"), 0.0, 10.0, &v), kOfxStatOK);
       }},
      {"paramGetNumKeys",
       [](MarkedEffect& e) {
         unsigned n = 0;
         EXPECT_EQ(e.params.paramGetNumKeys(e.handle("keyed"), &n), kOfxStatOK);
       }},
      {"paramGetKeyTime",
       [](MarkedEffect& e) {
         double t = 0;
         EXPECT_EQ(e.params.paramGetKeyTime(e.handle("keyed"), 1, &t), kOfxStatOK);
       }},
      {"paramGetKeyIndex",
       [](MarkedEffect& e) {
         // There is no key at 5, so the direction argument of 1 makes the search go forward and
         // find the one at 10.
         int i = 0;
         EXPECT_EQ(e.params.paramGetKeyIndex(e.handle("keyed"), 5.0, 1, &i), kOfxStatOK);
       }},
      {"parametricGetValue",
       [](MarkedEffect& e) {
         double v = 0;
         EXPECT_EQ(e.curves.parametricParamGetValue(e.handle("curve"), 0, 0.0, 0.5, &v), kOfxStatOK);
       }},
      {"parametricGetNControlPoints",
       [](MarkedEffect& e) {
         // Curve 1 has no points in the fixture; asking for the count of an empty curve is still a
         // valid read.
         int n = 0;
         EXPECT_EQ(e.curves.parametricParamGetNControlPoints(e.handle("curve"), 1, 0.0, &n), kOfxStatOK);
       }},
      {"parametricGetNthControlPoint",
       [](MarkedEffect& e) {
         double x = 0, y = 0;
         EXPECT_EQ(e.curves.parametricParamGetNthControlPoint(e.handle("keyedCurve"), 0, 0.0, 1, &x, &y),
                   kOfxStatOK);
       }},
      {"propGetString, an option",
       [](MarkedEffect& e) {
         char* v = nullptr;
         EXPECT_EQ(e.props.propGetString(e.propsOf("mode"), kOfxParamPropChoiceOption, 1, &v), kOfxStatOK);
       }},
      {"propGetStringN, the options",
       [](MarkedEffect& e) {
         char* v[2] = {};
         EXPECT_EQ(e.props.propGetStringN(e.propsOf("mode"), kOfxParamPropChoiceOption, 2, v), kOfxStatOK);
       }},
      {"propGetDimension",
       [](MarkedEffect& e) {
         int n = 0;
         EXPECT_EQ(e.props.propGetDimension(e.propsOf("mode"), kOfxParamPropChoiceOption, &n), kOfxStatOK);
       }},
      {"propGetInt",
       [](MarkedEffect& e) {
         int v = 0;
         EXPECT_EQ(e.props.propGetInt(e.propsOf("gain"), kOfxParamPropEnabled, 0, &v), kOfxStatOK);
       }},
      // ---- reads by the host
      {"captureParams", [](MarkedEffect& e) { EXPECT_EQ(e.instance->captureParams().size(), 9u); }},
      {"Param::valueAt", [](MarkedEffect& e) { EXPECT_EQ(e.param("keyed").valueAt(5.0), Doubles{1.5}); }},
      {"paramEditBegin and paramEditEnd",
       [](MarkedEffect& e) {
         EXPECT_EQ(e.params.paramEditBegin(e.instance->handle->paramSet.handle(), "edit"), kOfxStatOK);
         EXPECT_EQ(e.params.paramEditEnd(e.instance->handle->paramSet.handle()), kOfxStatOK);
       }},
      // ---- refused writes
      {"paramSetValue, NaN",
       [](MarkedEffect& e) { EXPECT_EQ(e.params.paramSetValue(e.handle("gain"), kNaN), kOfxStatErrValue); }},
      {"paramSetValue, an infinity on a keyed parameter",
       [](MarkedEffect& e) {
         EXPECT_EQ(e.params.paramSetValue(e.handle("keyed"), kInfinity), kOfxStatErrValue);
       }},
      {"paramSetValueAtTime, a NaN time",
       [](MarkedEffect& e) {
         // Here the value is fine and the time is what must be refused. A key stored at a NaN
         // could not be found again, since NaN is not equal to itself.
         EXPECT_EQ(e.params.paramSetValueAtTime(e.handle("gain"), kNaN, 1.0), kOfxStatErrValue);
       }},
      {"paramSetValue, no handle",
       [](MarkedEffect& e) { EXPECT_EQ(e.params.paramSetValue(nullptr, 1.0), kOfxStatErrBadHandle); }},
      {"paramSetValue, the handle of the parameter set",
       [](MarkedEffect& e) {
         // This is a live handle of the wrong kind, not a null or stale one. The suite has to
         // recognise what it points to before using it, and answer as it does for no handle at
         // all.
         auto* wrong = reinterpret_cast<OfxParamHandle>(e.instance->handle->paramSet.handle());
         EXPECT_EQ(e.params.paramSetValue(wrong, 1.0), kOfxStatErrBadHandle);
       }},
      {"paramSetValue, a parameter without a value",
       [](MarkedEffect& e) {
         // The handle is valid, but a parametric parameter holds curves and no single value, so
         // the value suite turns it away as a bad handle.
         EXPECT_EQ(e.params.paramSetValue(e.handle("curve"), 1.0), kOfxStatErrBadHandle);
       }},
      {"paramDeleteKey, no key there",
       [](MarkedEffect& e) {
         // Deleting one missing key is an error, whereas deleting all keys of a parameter that has
         // none, in the next case, returns OK. Both must leave the print alone.
         EXPECT_EQ(e.params.paramDeleteKey(e.handle("keyed"), 5.0), kOfxStatErrBadIndex);
       }},
      {"paramDeleteAllKeys, no keys",
       [](MarkedEffect& e) { EXPECT_EQ(e.params.paramDeleteAllKeys(e.handle("gain")), kOfxStatOK); }},
      {"paramCopy, another type",
       [](MarkedEffect& e) {
         EXPECT_EQ(e.params.paramCopy(e.handle("gain"), e.handle("title"), 0.0, nullptr), kOfxStatErrValue);
       }},
      {"paramCopy, a NaN offset",
       [](MarkedEffect& e) {
         EXPECT_EQ(e.params.paramCopy(e.handle("other"), e.handle("keyed"), kNaN, nullptr), kOfxStatErrValue);
       }},
      {"parametricAddControlPoint, NaN",
       [](MarkedEffect& e) {
         EXPECT_EQ(e.curves.parametricParamAddControlPoint(e.handle("curve"), 0, 0.0, kNaN, 1.0, false),
                   kOfxStatErrValue);
       }},
      {"parametricSetNthControlPoint, no such point",
       [](MarkedEffect& e) {
         // Curve 0 has points 0 and 1, so index 5 names none. Setting a point never creates one.
         EXPECT_EQ(e.curves.parametricParamSetNthControlPoint(e.handle("curve"), 0, 0.0, 5, 0.5, 0.5, false),
                   kOfxStatErrBadIndex);
       }},
      {"parametricDeleteControlPoint, a curve it did not declare",
       [](MarkedEffect& e) {
         // The declared curves are 0 and 1. A curve index out of range is answered as a bad
         // handle, while a point index out of range in the case above is a bad index.
         EXPECT_EQ(e.curves.parametricParamDeleteControlPoint(e.handle("curve"), 2, 0), kOfxStatErrBadHandle);
       }},
      {"propSetString, no handle",
       [](MarkedEffect& e) {
         EXPECT_EQ(e.props.propSetString(nullptr, kOfxParamPropChoiceOption, 0, "x"), kOfxStatErrBadHandle);
       }},
      {"propSetString, a negative index",
       [](MarkedEffect& e) {
         EXPECT_EQ(e.props.propSetString(e.propsOf("mode"), kOfxParamPropChoiceOption, -1, "x"),
                   kOfxStatErrBadIndex);
       }},
      {"editParam, NaN",
       [](MarkedEffect& e) {
         EXPECT_FALSE(e.instance->editParam("gain", {kOfxParamTypeDouble, {kNaN}, "", {}}, 0.0));
       }},
      {"editParam, a NaN time",
       [](MarkedEffect& e) {
         EXPECT_FALSE(e.instance->editParam("gain", {kOfxParamTypeDouble, {1.0}, "", {}}, kNaN));
       }},
      {"editParam, an unknown name",
       [](MarkedEffect& e) {
         EXPECT_FALSE(e.instance->editParam("gone", {kOfxParamTypeDouble, {1.0}, "", {}}, 0.0));
       }},
      {"applyParams, a key that is not finite",
       [](MarkedEffect& e) {
         // The still value of 1 is valid and just the key's time is not. The refusal has to cover
         // the whole entry: if the 1 were stored before the key was turned down, gain would leave
         // 0.25 and the captured values would differ.
         EXPECT_FALSE(
             e.instance->applyParams({{"gain", {kOfxParamTypeDouble, {1.0}, "", {{kInfinity, {1.0}, 0}}}}}));
       }},
      {"Param::setValueAt, an infinity",
       [](MarkedEffect& e) { EXPECT_FALSE(e.param("keyed").setValueAt(5.0, {kInfinity})); }},
      {"Param::eraseKey, no key there",
       [](MarkedEffect& e) { EXPECT_FALSE(e.param("keyed").eraseKey(5.0)); }},
      {"PropertySet::erase, no such property",
       [](MarkedEffect& e) { EXPECT_FALSE(e.param("mode").props.erase("NoSuchProperty")); }},
  };
  for (const Case& c : cases) {
    MarkedEffect e;
    ASSERT_TRUE(e.instance) << c.what;
    // The values are captured before the first print is read and again after the second, so
    // captureParams stays outside the measured span and a fault in it shows up in its own case
    // rather than in all of them.
    const ParamMap held = e.instance->captureParams();
    const std::uint64_t before = e.instance->valuesPrint();
    c.act(e);
    EXPECT_EQ(e.instance->valuesPrint(), before) << c.what;
    // An equal print alone could also mean that a write landed unnoticed. Comparing the values as
    // well shows that nothing was written.
    EXPECT_EQ(e.instance->captureParams(), held) << c.what;
  }
}

// A renderer keeps an instance's print beside the node it agreed with. An instance made anew for
// that node, holding the very same values, must not pass for the one it replaces: its values are
// its defaults until applied, not what the kept print vouched for.
TEST(ChangeMark, APrintIsNeverAnotherInstancesPrint) {
  // Held by pointer so that it can be destroyed in the middle of the test, before its replacement
  // exists.
  auto first = std::make_unique<MarkedEffect>();
  ASSERT_TRUE(first->instance);
  const std::uint64_t kept = first->instance->valuesPrint();
  const ParamMap values = first->instance->captureParams();
  // With the first one gone, the next instance may be given the same memory. The print therefore
  // cannot rest on an instance's address, nor on a count that starts again for each instance, as
  // both effects go through identical construction steps.
  first.reset();
  MarkedEffect second;
  ASSERT_TRUE(second.instance);
  EXPECT_NE(second.instance->valuesPrint(), kept);
  // The values now match those behind the kept print, reached by one more write. Equal contents
  // must still not bring back the old print.
  second.instance->applyParams(values);
  EXPECT_NE(second.instance->valuesPrint(), kept);
  // The second effect is still alive here, so this compares two instances that exist together,
  // where the checks above compare one with its destroyed predecessor.
  MarkedEffect third;
  ASSERT_TRUE(third.instance);
  EXPECT_NE(third.instance->valuesPrint(), second.instance->valuesPrint());
}

}  // namespace
}  // namespace nuvrel
