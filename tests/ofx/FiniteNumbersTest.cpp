// Numbers that reach an effect's parameters from outside, caller by caller: a plug-in through the
// parameter, parametric, time-line and image-effect suites and the answers to its actions, the
// editor's edits, and stored graphs as JSON text or a stored blob. A NaN or an infinity is refused
// where it would become a time, a key or a value, and the keys and values stay exactly as they were.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "InstanceTestSupport.h"
#include "engine/model/Base64.h"
#include "engine/model/GraphJson.h"
#include "engine/model/StateBlob.h"
#include "engine/ofxhost/Clip.h"
#include "engine/ofxhost/Param.h"

namespace nuvrel {
namespace {

using ofxtest::defineParam;
using Doubles = std::vector<double>;
using Keys = std::map<double, Doubles>;

// NaN is unequal to everything, itself included. As a map key it also compares as equivalent to
// every other key, so one that got in would upset lookups and later inserts. Stored as a value, it
// would make the comparisons at the end of a row fail, because NaN never equals the expected
// number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Unlike NaN, an infinity orders properly in a map, so a key at +inf would simply sit last and one
// at -inf first. The rows therefore try infinities separately from NaN.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The statuses by their names in the OpenFX headers, written out here rather than taken from the
// host, so that a row reads as the standard's word for what happened.
std::string status(OfxStatus s) {
  switch (s) {
    case kOfxStatOK:
      return "OK";
    case kOfxStatFailed:
      return "Failed";
    case kOfxStatErrBadHandle:
      return "ErrBadHandle";
    case kOfxStatErrBadIndex:
      return "ErrBadIndex";
    case kOfxStatErrValue:
      return "ErrValue";
    // Any other status keeps its number, so a mismatch still shows which code the call returned.
    default:
      return "status " + std::to_string(s);
  }
}

// A getter's status, and what it wrote when it wrote anything over the sentinel.
std::string statusAndOut(OfxStatus s, double out) {
  // A getter that wrote nothing leaves the caller's -1 and gives "ErrValue" alone; one that
  // refused yet wrote 0 gives "ErrValue wrote 0.000000" and fails its row. A written NaN is
  // reported too, since NaN == -1.0 is false. A real result of -1 would look like no write, but
  // gain only rises from 10 to 50, so its values and slopes stay clear of it.
  return out == -1.0 ? status(s) : status(s) + " wrote " + std::to_string(out);
}

// Neither key lies at frame 3, the bench's current time, so a value wrongly set there would appear
// as a third key instead of hiding under an existing one.
const Keys kGainKeys{{1, {10}}, {5, {50}}};
const ParamCurve kStillCurve{{0, 0}, {1, 1}};
// A keyed curve stores its whole curve set as a flat list of doubles, so its keys fit the same map
// type as a number's. The curve is level at frame 0 and a full ramp at frame 10, which makes the
// two keys easy to tell apart.
const Keys kLutKeys{{0, Param::encodeCurveSet({{{0, 0}, {1, 0}}})},
                    {10, Param::encodeCurveSet({{{0, 0}, {1, 1}}})}};

// A plug-in instance at time 3 with a keyed and a still number, a still and a keyed curve, one
// source clip with temporal access, and answers to its region and frame-range questions that hold
// a NaN, as a faulty plug-in might give.
struct Bench {
  // Declared before the instance so that it is destroyed after it: members go in reverse order,
  // and the instance is made from this script.
  ofxtest::ScriptedEffect script;
  std::unique_ptr<EffectInstance> instance;

  // The callbacks and answers have to be in place before script.create(), because the parameters
  // they define are looked up straight afterwards. If no instance was made, the constructor
  // returns early and the row's ASSERT on the instance reports it.
  Bench() {
    script.describeProps = [](PropertySet& p) { p.setInts(kOfxImageEffectPropTemporalClipAccess, {1}); };
    script.describeMore = [](EffectHandle& e) {
      defineParam(e, kOfxParamTypeDouble, "gain");
      defineParam(e, kOfxParamTypeDouble, "still");
      defineParam(e, kOfxParamTypeParametric, "curve");
      defineParam(e, kOfxParamTypeParametric, "lut");
      // Only the first component is NaN. The row on declared defaults expects it to become 0 and
      // the good 2 to survive, giving "0 2".
      defineParam(e, kOfxParamTypeDouble2D, "centre").setDoubles(kOfxParamPropDefault, {kNaN, 2});
    };
    // The rectangle runs left, bottom, right, top, so only the right edge is NaN. The other three
    // numbers are usable, yet the matching row expects the whole answer to be dropped for the
    // project's frame.
    script.answers[kOfxImageEffectActionGetRegionOfDefinition] = [](PropertySet*, PropertySet* out) {
      out->setDoubles(kOfxImageEffectPropRegionOfDefinition, {0, 0, kNaN, 100});
      return kOfxStatOK;
    };
    // The property name ends in the clip's name. The range has a NaN start and a finite end of 4,
    // and a row asking for frame 7 expects 7..7, so the 4 must not be kept either.
    script.answers[kOfxImageEffectActionGetFramesNeeded] = [](PropertySet*, PropertySet* out) {
      out->setDoubles("OfxImageClipPropFrameRange_Source", {kNaN, 4});
      return kOfxStatOK;
    };
    instance = script.create();
    if (!instance) return;
    // Gain carries a still value beside its keys. Each row checks the two separately, so a refused
    // call must leave both 0.5 and the key list alone.
    param("gain").setValues({0.5});
    param("gain").setKeys(kGainKeys);
    param("still").setValues({0.25});
    param("curve").setCurves({kStillCurve});
    param("lut").setKeys(kLutKeys);
    // Setters without a time act at this frame when the parameter is keyed, and the gotoTime row
    // compares against this 3 to see whether a refused jump moved it.
    instance->currentTime = 3;
  }
  // The result of find is dereferenced unchecked, so the name must be one the script defined.
  Param& param(const char* name) { return *instance->handle->paramSet.find(name); }
  OfxParamHandle handle(const char* name) { return param(name).handle(); }
};

// Joins the numbers with single spaces. %g drops trailing zeros, so {0, 2} reads "0 2", and its
// six significant digits keep even an extreme double well within the 32 characters.
std::string numbersText(const Doubles& numbers) {
  std::string text;
  for (double v : numbers) {
    char number[32];
    std::snprintf(number, sizeof number, "%g", v);
    text += (text.empty() ? "" : " ") + std::string(number);
  }
  return text;
}

// Copies the keys into a plain ordered map, so that rows compare times and values with one ==.
Keys keysOf(const Param& p) { return Keys(p.keys().begin(), p.keys().end()); }

// What every row leaves behind; each row names only what its call may change.
struct After {
  // These defaults repeat the state the Bench constructor sets up, so an empty {} in a row means
  // that nothing changed. A row such as {.gainKeys = {{2, {20}}}} replaces one field and still
  // checks the others. A change to the bench's starting values has to be made here as well.
  Keys gainKeys = kGainKeys;
  Doubles gainStill{0.5};
  Keys stillKeys{};
  Doubles stillValue{0.25};
  ParamCurve curve = kStillCurve;
  Keys lutKeys = kLutKeys;
};

// The graph JSON of one effect whose parameters are `params`.
std::string graphText(const std::string& params) {
  // The parameters are pasted in as text, so a literal such as 1e999 reaches the graph's own
  // parser instead of being converted by the compiler.
  return R"({"format":"nuvrel.graph","version":1,"edges":[],"nodes":[{"id":1,"kind":"effect",)"
         R"("plugin":{"id":"com.zelvo.test.instance"},"pos":[0,0],"params":)" +
         params + "}]}";
}

// A stored graph's parameters applied to the bench's instance, as loading a saved project does.
std::string applyStored(Bench& b, const std::optional<Graph>& graph) {
  // "refused" here means that reading gave no graph, or one without nodes. The answer of
  // applyParams is not looked at, so "applied" only says the parameters were handed over; the
  // row's After shows what they did.
  if (!graph || graph->nodes.empty()) return "refused";
  b.instance->applyParams(graph->nodes[0].params);
  return "applied";
}

std::string applyJson(Bench& b, const std::string& params) {
  std::string error;
  return applyStored(b, graphFromJson(graphText(params), &error));
}

std::string applyBlob(Bench& b, const std::string& params) {
  // Wraps the same graph text that applyJson uses, so the two routes differ only in how the text
  // is unpacked.
  return applyStored(b, decodeStateBlob("NUVREL1:" + base64Encode(graphText(params))));
}

std::string applyValue(Bench& b, const char* name, ParamValue value) {
  return b.instance->applyParams({{name, std::move(value)}}) ? "applied" : "refused";
}

// With an empty key list the value is a single edit at the given time. The row that edits with a
// whole key list calls editParam itself.
std::string edit(Bench& b, double value, double time) {
  const bool taken = b.instance->editParam("gain", ParamValue{kOfxParamTypeDouble, {value}, "", {}}, time);
  return taken ? "taken" : "refused";
}

const OfxParameterSuiteV1& params() { return *suites::parameter(); }
const OfxParametricParameterSuiteV1& curves() { return *suites::parametric(); }

// paramSetValueAtTime takes its values as variadic arguments, which are not converted to the
// parameter's type. Passing them through a double here turns a row's integer 99 into the double
// that a double parameter reads.
std::string setAt(Bench& b, const char* name, double time, double value) {
  return status(params().paramSetValueAtTime(b.handle(name), time, value));
}

std::string getAt(Bench& b, double time) {
  double out = -1;
  return statusAndOut(params().paramGetValueAtTime(b.handle("gain"), time, &out), out);
}

// Direction 0 asks for a key at that time, -1 for one before it and 1 for one after it. Real
// indices start at 0, so the starting -1 can only mean that nothing was written.
std::string keyIndex(Bench& b, double time, int direction) {
  int index = -1;
  const OfxStatus s = params().paramGetKeyIndex(b.handle("gain"), time, direction, &index);
  return index == -1 ? status(s) : status(s) + " index " + std::to_string(index);
}

// The destination comes first: gain's keys are copied onto the parameter without keys, so a copy
// that went through would show in stillKeys. A null range copies without a limit. Shifted by +inf,
// the keys at 1 and 5 would both land on the same infinite time.
std::string copyGain(Bench& b, double offset, const OfxRangeD* range) {
  return status(params().paramCopy(b.handle("still"), b.handle("gain"), offset, range));
}

// The 0 after the handle is the curve's index, and the last argument asks for no animation key.
std::string addPoint(Bench& b, const char* name, double time, double position, double value) {
  return status(curves().parametricParamAddControlPoint(b.handle(name), 0, time, position, value, false));
}

TEST(NumbersFromOutside, NonFiniteTimesAndValuesAreRefusedAndLeaveEveryKeyAsItWas) {
  // Lives outside the rows because the paramCopy row captures it by reference and passes its
  // address.
  const OfxRangeD nanRange{kNaN, kNaN};
  struct Row {
    const char* caller;
    std::function<std::string(Bench&)> call;
    std::string outcome;
    After after;
  };
  const Row rows[] = {
      // The parameter suite: setters.
      {"paramSetValueAtTime at NaN", [](Bench& b) { return setAt(b, "gain", kNaN, 99); }, "ErrValue", {}},
      {"paramSetValueAtTime at +inf", [](Bench& b) { return setAt(b, "gain", kInf, 99); }, "ErrValue", {}},
      {"paramSetValueAtTime at -inf", [](Bench& b) { return setAt(b, "gain", -kInf, 99); }, "ErrValue", {}},
      {"paramSetValueAtTime of NaN", [](Bench& b) { return setAt(b, "gain", 3, kNaN); }, "ErrValue", {}},
      {"paramSetValueAtTime of +inf", [](Bench& b) { return setAt(b, "gain", 3, kInf); }, "ErrValue", {}},
      {"paramSetValueAtTime at NaN, then two good keys on a parameter without keys",
       [](Bench& b) {
         // Run in a statement of its own, since the operands of a chain of + may be evaluated in
         // any order and the NaN has to come first. Were it stored, neither 2 < NaN nor NaN < 2
         // would hold, so the map would take the good key at 2 for the one already there, and the
         // same for 4.
         const std::string first = setAt(b, "still", kNaN, 1);
         return first + " " + setAt(b, "still", 2, 20) + " " + setAt(b, "still", 4, 40);
       },
       "ErrValue OK OK",
       {.stillKeys = {{2, {20}}, {4, {40}}}}},
      {"paramSetValue of NaN, still",
       [](Bench& b) { return status(params().paramSetValue(b.handle("still"), kNaN)); },
       "ErrValue",
       {}},
      {"paramSetValue of -inf, keyed at the instance's time",
       [](Bench& b) { return status(params().paramSetValue(b.handle("gain"), -kInf)); },
       "ErrValue",
       {}},
      // The parameter suite: keys.
      {"paramDeleteKey at NaN",
       [](Bench& b) { return status(params().paramDeleteKey(b.handle("gain"), kNaN)); },
       "ErrBadIndex",
       {}},
      {"paramDeleteKey at +inf",
       [](Bench& b) { return status(params().paramDeleteKey(b.handle("gain"), kInf)); },
       "ErrBadIndex",
       {}},
      {"paramGetKeyIndex at NaN, that time", [](Bench& b) { return keyIndex(b, kNaN, 0); }, "ErrValue", {}},
      {"paramGetKeyIndex at NaN, before", [](Bench& b) { return keyIndex(b, kNaN, -1); }, "ErrValue", {}},
      {"paramGetKeyIndex at NaN, after", [](Bench& b) { return keyIndex(b, kNaN, 1); }, "ErrValue", {}},
      {"paramCopy shifted by NaN", [](Bench& b) { return copyGain(b, kNaN, nullptr); }, "ErrValue", {}},
      {"paramCopy shifted by +inf", [](Bench& b) { return copyGain(b, kInf, nullptr); }, "ErrValue", {}},
      {"paramCopy within a NaN range", [&](Bench& b) { return copyGain(b, 0, &nanRange); }, "ErrValue", {}},
      // The parameter suite: getters.
      {"paramGetValueAtTime at NaN", [](Bench& b) { return getAt(b, kNaN); }, "ErrValue", {}},
      {"paramGetValueAtTime at +inf", [](Bench& b) { return getAt(b, kInf); }, "ErrValue", {}},
      {"paramGetDerivative at NaN",
       [](Bench& b) {
         double out = -1;
         return statusAndOut(params().paramGetDerivative(b.handle("gain"), kNaN, &out), out);
       },
       "ErrValue",
       {}},
      {"paramGetIntegral from 0 to +inf",
       [](Bench& b) {
         double out = -1;
         return statusAndOut(params().paramGetIntegral(b.handle("gain"), 0, kInf, &out), out);
       },
       "ErrValue",
       {}},
      {"paramGetIntegral from NaN to 1",
       [](Bench& b) {
         double out = -1;
         return statusAndOut(params().paramGetIntegral(b.handle("gain"), kNaN, 1, &out), out);
       },
       "ErrValue",
       {}},
      // The parametric suite.
      {"parametricParamAddControlPoint on a keyed curve at NaN",
       [](Bench& b) { return addPoint(b, "lut", kNaN, 0.5, 0.5); },
       "ErrValue",
       {}},
      {"parametricParamAddControlPoint at position NaN",
       [](Bench& b) { return addPoint(b, "curve", 0, kNaN, 1); },
       "ErrValue",
       {}},
      {"parametricParamAddControlPoint of value -inf",
       [](Bench& b) { return addPoint(b, "curve", 0, 0.5, -kInf); },
       "ErrValue",
       {}},
      {"parametricParamSetNthControlPoint of value +inf",
       [](Bench& b) {
         // After the curve's index and the time, the first 1 picks the second control point and
         // the next 1 is its position. The finite position must not be taken without the value:
         // the point stays at (1, 1).
         return status(
             curves().parametricParamSetNthControlPoint(b.handle("curve"), 0, 0, 1, 1, kInf, false));
       },
       "ErrValue",
       {}},
      {"parametricParamGetValue at NaN",
       [](Bench& b) {
         double out = -1;
         // The time chooses between the keyed curves and 0.5 is the position along the one found,
         // so only the time is bad here.
         return statusAndOut(curves().parametricParamGetValue(b.handle("lut"), 0, kNaN, 0.5, &out), out);
       },
       "ErrValue",
       {}},
      {"parametricParamGetNControlPoints at NaN",
       [](Bench& b) {
         // The count is an int, widened to double for the sentinel check.
         int out = -1;
         return statusAndOut(curves().parametricParamGetNControlPoints(b.handle("lut"), 0, kNaN, &out), out);
       },
       "ErrValue",
       {}},
      // The time-line and image-effect suites, and the answers to the plug-in's actions.
      {"gotoTime NaN",
       [](Bench& b) {
         // The status alone would not show a jump that was reported as failed but still carried
         // out, so a moved time is added to the outcome.
         const OfxStatus s = suites::timeLine()->gotoTime(b.instance->handle.get(), kNaN);
         return status(s) + (b.instance->currentTime == 3 ? "" : " moved the time");
       },
       "Failed",
       {}},
      {"clipGetImage at NaN",
       [](Bench& b) {
         OfxPropertySetHandle image = nullptr;
         Clip* source = b.instance->handle->findClip("Source");
         return status(suites::imageEffect()->clipGetImage(source->handle(), kNaN, nullptr, &image));
       },
       "Failed",
       {}},
      {"a region of definition holding NaN",
       [](Bench& b) {
         b.instance->askRegions(0);
         const Rect& r = b.instance->regionOfDefinition;
         // The frame's right edge is the width times the pixel aspect, because OpenFX gives
         // regions in canonical coordinates, where x is scaled by the aspect and y is not.
         const bool frame = r[0] == 0 && r[1] == 0 &&
                            r[2] == double(b.instance->project.width) * b.instance->project.pixelAspect &&
                            r[3] == double(b.instance->project.height);
         return frame ? "the frame" : "another region";
       },
       "the frame",
       {}},
      {"a frame range holding NaN",
       [](Bench& b) {
         const auto needed = b.instance->framesNeeded(7);
         std::string ranges;
         // Each range adds a trailing space, hence the one in the expected "7..7 ". A second range
         // would show up after it.
         for (const auto& [first, last] : needed.at("Source"))
           ranges += numbersText({first}) + ".." + numbersText({last}) + " ";
         return ranges;
       },
       "7..7 ",
       {}},
      {"a declared default holding NaN",
       [](Bench& b) {
         // Reads both the value after a reset and the declared default, because a NaN could
         // survive in either.
         Param& centre = b.param("centre");
         centre.resetToDefault();
         const std::optional<ParamValue> declared = centre.defaultValue();
         return numbersText(centre.values()) + "; " + (declared ? numbersText(declared->values) : "none");
       },
       "0 2; 0 2",
       {}},
      // The editor's edits and key lists. A list with one key the parameter cannot hold is refused
      // whole: applied without it, the parameter would animate as nobody stored it.
      {"an edit at NaN", [](Bench& b) { return edit(b, 99, kNaN); }, "refused", {}},
      {"an edit to NaN", [](Bench& b) { return edit(b, kNaN, 3); }, "refused", {}},
      {"a key list with one key at NaN",
       [](Bench& b) {
         // The bad key stands between two good ones. Stopping at it would leave a key at 2, and
         // skipping it would leave keys at 2 and 6; the row accepts neither and expects the old
         // keys at 1 and 5.
         return applyValue(b, "gain",
                           {kOfxParamTypeDouble, {0.5}, "", {{2, {20}, 0}, {kNaN, {99}, 0}, {6, {60}, 0}}});
       },
       "refused",
       {}},
      {"a key list with one key of +inf",
       [](Bench& b) {
         return applyValue(b, "gain", {kOfxParamTypeDouble, {0.5}, "", {{2, {20}, 0}, {4, {kInf}, 0}}});
       },
       "refused",
       {}},
      // Each setting's value stands or falls on its own, as values of unknown settings are skipped.
      {"a good key list beside a value that holds NaN",
       [](Bench& b) {
         // Gain's new list replaces its keys at 1 and 5 with the one at 2, while still keeps 0.25.
         // The call as a whole answers false as soon as one setting is refused, so false does not
         // mean that nothing changed.
         const bool taken =
             b.instance->applyParams({{"gain", {kOfxParamTypeDouble, {0.5}, "", {{2, {20}, 0}}}},
                                      {"still", {kOfxParamTypeDouble, {kNaN}, "", {}}}});
         return taken ? "applied" : "refused";
       },
       "refused",
       {.gainKeys = {{2, {20}}}}},
      {"an edit carrying a whole key list with one key at +inf",
       [](Bench& b) {
         // The edit's own time, 3, is finite, so the refusal can only come from the key inside the
         // list.
         const bool taken = b.instance->editParam(
             "gain", ParamValue{kOfxParamTypeDouble, {0.5}, "", {{2, {20}, 0}, {kInf, {40}, 0}}}, 3);
         return taken ? "taken" : "refused";
       },
       "refused",
       {}},
      {"a still value of NaN",
       [](Bench& b) {
         return applyValue(b, "still", {kOfxParamTypeDouble, {kNaN}, "", {}});
       },
       "refused",
       {}},
      {"a curve key list with one key at -inf",
       [](Bench& b) {
         // Both curve sets are valid ones from kLutKeys, which leaves the time as the only reason
         // to refuse.
         return applyValue(
             b, "lut",
             {kOfxParamTypeParametric, {}, "", {{0, kLutKeys.at(0), 0}, {-kInf, kLutKeys.at(10), 0}}});
       },
       "refused",
       {}},
      {"a curve key list with one key without curves",
       [](Bench& b) {
         return applyValue(b, "lut", {kOfxParamTypeParametric, {}, "", {{0, kLutKeys.at(0), 0}, {5, {}, 0}}});
       },
       "refused",
       {}},
      {"a still curve holding NaN",
       [](Bench& b) {
         // The NaN is the position of the second control point, hidden inside the encoded list of
         // doubles.
         return applyValue(b, "curve",
                           {kOfxParamTypeParametric, Param::encodeCurveSet({{{0, 0}, {kNaN, 1}}}), "", {}});
       },
       "refused",
       {}},
      {"a good curve key list",
       [](Bench& b) {
         // The list replaces the old keys rather than joining them: frames 0 and 10 go, and only
         // frame 4 remains.
         return applyValue(b, "lut", {kOfxParamTypeParametric, {}, "", {{4, kLutKeys.at(10), 2}}});
       },
       "applied",
       {.lutKeys = {{4, kLutKeys.at(10)}}}},
      // Stored graphs: JSON has no NaN, and a number beyond a double is no number of the graph.
      {"graph JSON with a key time beyond a double",
       [](Bench& b) {
         // The largest double is about 1.8e308, so 1e999 is valid JSON text that no finite double
         // can hold.
         return applyJson(b, R"({"gain":{"type":"OfxParamTypeDouble","keys":[{"t":1e999,"v":[9]}]}})");
       },
       "refused",
       {}},
      {"graph JSON with a key value beyond a double",
       [](Bench& b) {
         return applyJson(b, R"({"gain":{"type":"OfxParamTypeDouble","keys":[{"t":2,"v":[-1e999]}]}})");
       },
       "refused",
       {}},
      {"graph JSON with a still value beyond a double",
       [](Bench& b) { return applyJson(b, R"({"still":{"type":"OfxParamTypeDouble","value":[1e999]}})"); },
       "refused",
       {}},
      {"a stored blob with a key time beyond a double",
       [](Bench& b) {
         return applyBlob(b, R"({"gain":{"type":"OfxParamTypeDouble","keys":[{"t":-1e999,"v":[9]}]}})");
       },
       "refused",
       {}},
      {"a stored blob with good keys",
       [](Bench& b) {
         // The stored still value equals the one gain already has, so only the keys are expected
         // to differ.
         return applyBlob(
             b, R"({"gain":{"type":"OfxParamTypeDouble","value":[0.5],"keys":[{"t":3,"v":[30]}]}})");
       },
       "applied",
       {.gainKeys = {{3, {30}}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.caller);
    // A fresh bench for each row, so that no row sees what an earlier one changed.
    Bench b;
    ASSERT_TRUE(b.instance);
    EXPECT_EQ(row.call(b), row.outcome);
    EXPECT_EQ(keysOf(b.param("gain")), row.after.gainKeys);
    EXPECT_EQ(b.param("gain").values(), row.after.gainStill);
    EXPECT_EQ(keysOf(b.param("still")), row.after.stillKeys);
    EXPECT_EQ(b.param("still").values(), row.after.stillValue);
    // The next line reads the first curve, so an empty list has to end the test here.
    ASSERT_FALSE(b.param("curve").curves().empty());
    EXPECT_EQ(b.param("curve").curves()[0], row.after.curve);
    EXPECT_EQ(keysOf(b.param("lut")), row.after.lutKeys);
  }
}

// A refused list names its setting and the key that cannot be, whether it came as an instance's
// stored values at its making or later; a setting's name is shown with its controls escaped.
TEST(NumbersFromOutside, ARefusedKeyListSaysWhichSettingAndWhichKey) {
  const std::string head = "the stored value of ";
  const std::string left = " was refused, the setting left as it was: ";
  const struct {
    const char* what;
    ParamMap stored;
    std::string message;
  } cases[] = {
      {"a key at NaN",
       {{"gain", {kOfxParamTypeDouble, {0.5}, "", {{2, {20}, 0}, {kNaN, {99}, 0}}}}},
       head + "\"gain\"" + left + "one of its keys is at time nan, which is no frame"},
      {"a key at -inf",
       {{"gain", {kOfxParamTypeDouble, {0.5}, "", {{-kInf, {99}, 0}}}}},
       head + "\"gain\"" + left + "one of its keys is at time -inf, which is no frame"},
      {"a key of +inf at 2.5",
       {{"gain", {kOfxParamTypeDouble, {0.5}, "", {{2.5, {kInf}, 0}}}}},
       head + "\"gain\"" + left + "its key at frame 2.5 holds a number that is not finite"},
      {"a curve key without curves",
       {{"lut", {kOfxParamTypeParametric, {}, "", {{7, {}, 0}}}}},
       head + "\"lut\"" + left + "its key at frame 7 holds no curves"},
      {"a still value of NaN, on a setting named with controls",
       {{"\x1b]0;t\x07", {kOfxParamTypeDouble, {kNaN}, "", {}}}},
       head + R"("\x1b]0;t\x07")" + left + "its value holds a number that is not finite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    ASSERT_TRUE(b.instance);
    // The bench does not define this setting, and a value for an unknown one would be skipped
    // without a refusal. The name holds real escape and bell bytes, while the expected message
    // spells them out as \x1b and \x07.
    defineParam(*b.instance->handle, kOfxParamTypeDouble, "\x1b]0;t\x07");
    std::string error;
    EXPECT_FALSE(b.instance->applyParams(c.stored, &error));
    EXPECT_EQ(error, c.message);

    // The same values given to a new instance: it is made with the setting as its plug-in defined
    // it, no key of the list taken (the graph renderer says why, as the node's status).
    ofxtest::ScriptedEffect script;
    // The defaults of 0.75 differ from the 0.5 stored in the cases for gain, so a still value
    // taken from a refused list would be noticed.
    script.describeMore = [](EffectHandle& e) {
      defineParam(e, kOfxParamTypeDouble, "gain").setDoubles(kOfxParamPropDefault, {0.75});
      defineParam(e, kOfxParamTypeParametric, "lut");
      defineParam(e, kOfxParamTypeDouble, "\x1b]0;t\x07").setDoubles(kOfxParamPropDefault, {0.75});
    };
    std::string createError;
    // The stored values go in by pointer at creation. A refused one must not stop the instance
    // from being made.
    const auto made =
        EffectInstance::create(script.load(), kOfxImageEffectContextFilter, &createError, nullptr, &c.stored);
    ASSERT_TRUE(made) << createError;
    // Each case stores a single setting, so the first entry is the refused one.
    const Param& refused = *made->handle->paramSet.find(c.stored.begin()->first);
    EXPECT_TRUE(refused.keys().empty());
    // Only the double parameters were given the 0.75 default; for the curve, the check that it has
    // no keys is enough.
    if (refused.type == kOfxParamTypeDouble) {
      EXPECT_EQ(refused.values(), Doubles{0.75});
    }
  }
}

}  // namespace
}  // namespace nuvrel
