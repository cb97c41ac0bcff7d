// What the geometry and tracking built-ins describe, as tables: descriptor texts, clips, and every
// parameter with its default, ranges, grouping, hidden texts and editor hints.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DescribeTable.h"

namespace nuvrel::builtintest {
namespace geometry_describe_test {

// One table row, built up property by property.
struct Row {
  // The row being built. Each setter writes into its number or text map and returns the Row
  // itself, so calls chain inside one expression.
  ParamRow row;
  // The property maps start empty, so a row only holds the properties some setter named. Groups,
  // hidden texts and the corner mapping pass false for hinted; the other rows keep the default.
  Row(std::string name, std::string type, std::string label, bool hinted = true)
      : row{std::move(name), std::move(type), std::move(label), hinted, {}, {}} {}
  // Holds one value per dimension. A second call for the same property replaces the whole list
  // instead of adding to it, and txt works alike.
  Row& num(const std::string& property, std::vector<double> values) {
    row.numbers[property] = std::move(values);
    return *this;
  }
  Row& txt(const std::string& property, std::vector<std::string> values) {
    row.texts[property] = std::move(values);
    return *this;
  }
  // Default and display range on each of `dims` dimensions.
  Row& slider(double value, double lo, double hi, int dims = 1) {
    // Every dimension gets the same three values: dbl2 with 15, 5, 61 expects the default {15, 15}
    // and a display range from {5, 5} to {61, 61}.
    return num(kOfxParamPropDefault, std::vector<double>(std::size_t(dims), value))
        .num(kOfxParamPropDisplayMin, std::vector<double>(std::size_t(dims), lo))
        .num(kOfxParamPropDisplayMax, std::vector<double>(std::size_t(dims), hi));
  }
  // The hard range a value may take, as opposed to the slider's display range. It sets one value
  // each, so it fits one-dimensional parameters only.
  Row& limits(double lo, double hi) { return num(kOfxParamPropMin, {lo}).num(kOfxParamPropMax, {hi}); }
  Row& in(const std::string& group) { return txt(kOfxParamPropParent, {group}); }
  Row& angle() { return txt(kOfxParamPropDoubleType, {kOfxParamDoubleTypeAngle}); }
  // The name matches the end of the hidden text that carries the data: "Track" goes with
  // qmData_Track and "Pins" with qmData_Pins.
  Row& needs(const std::string& data) { return txt("QuenmarkNeedsData", {data}); }
  // Converts implicitly, so that finished Row chains can stand straight in a braced list of
  // ParamRow. It copies, which leaves the Row usable afterwards.
  operator ParamRow() const { return row; }
};

Row dbl(const std::string& name, const std::string& label, double value, double lo, double hi) {
  return Row(name, kOfxParamTypeDouble, label).slider(value, lo, hi);
}
Row dbl2(const std::string& name, const std::string& label, double value, double lo, double hi) {
  return Row(name, kOfxParamTypeDouble2D, label).slider(value, lo, hi, 2);
}
Row flag(const std::string& name, const std::string& label, bool value) {
  return Row(name, kOfxParamTypeBoolean, label).num(kOfxParamPropDefault, {value ? 1.0 : 0.0});
}
// value is the zero-based index of the default option, so it must stay below the number of
// options: 3 with kMotions means "Perspective". Reordering the options changes what the default
// selects.
Row pick(const std::string& name, const std::string& label, int value, std::vector<std::string> options) {
  return Row(name, kOfxParamTypeChoice, label)
      .num(kOfxParamPropDefault, {double(value)})
      .txt(kOfxParamPropChoiceOption, std::move(options));
}
// Only a closed group expects kOfxParamPropGroupOpen, as 0. For an open group the property is left
// out of the row instead of being set to 1.
Row group(const std::string& name, const std::string& label, bool closed) {
  Row r(name, kOfxParamTypeGroup, label, false);
  if (closed) r.num(kOfxParamPropGroupOpen, {0});
  return r;
}
// persistent decides whether the host saves the text with the project. The qmData_ texts pass
// false; the shape, track and feature texts pass true.
Row hiddenText(const std::string& name, const std::string& label, bool persistent) {
  return Row(name, kOfxParamTypeString, label, false)
      .num(kOfxParamPropSecret, {1})
      .num(kOfxParamPropPersistant, {persistent ? 1.0 : 0.0})
      .num(kOfxParamPropAnimates, {0});
}
// The two smoothing rows shared by the nodes that take a track. The amount is tied to the switch
// by "trackSmooth:1", so renaming trackSmooth means changing that text as well.
std::vector<ParamRow> smoothing(const std::string& data) {
  return {flag("trackSmooth", "Track smoothing", false).needs(data),
          dbl("trackSmoothAmount", "Smoothing", 50, 0, 100)
              .needs(data)
              .txt("QuenmarkShowWhen", {"trackSmooth:1"})};
}

// Keeps the order of the parts and of the rows in them. The elements of an initializer list are
// const, so rows are copied, not moved.
std::vector<ParamRow> joined(std::initializer_list<std::vector<ParamRow>> parts) {
  std::vector<ParamRow> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const std::vector<std::tuple<std::string, std::string, bool>> kSourceAndOutput = {
    {"Source", "Source", false}, {"Output", "Output", false}};
const std::vector<std::tuple<std::string, std::string, bool>> kPlateAndOutput = {{"Source", "Plate", false},
                                                                                 {"Output", "Output", false}};
// Choice indices refer to this order: Roto starts at 1, "Position, rotation, scale", and the
// motion tracker at 3, "Perspective".
const std::vector<std::string> kMotions = {"Position", "Position, rotation, scale", "+ shear", "Perspective"};

// The node's name is Transform2D, its label Position. The 3D rotations show a slider of -180 to
// 180 but accept -3600 to 3600, ten turns each way; the field of view shows up to 120 and accepts
// up to 160.
NodeTable position() {
  return {
      "Transform2D",
      "Position",
      "Position, rotation, scale, shear and anchor point; follows a Point Tracker or Motion Tracker on its "
      "Track input; uncovered areas become transparent.",
      "0.5.0",
      kSourceAndOutput,
      joined(
          {{dbl2("position", "Position", 0, -1000, 1000), dbl("rotation", "Rotation", 0, -180, 180).angle(),
            dbl("scale", "Scale", 100, 0, 400), dbl2("scaleXY", "Scale X / Y", 100, 0, 400),
            dbl2("anchor", "Anchor Point", 0, -1000, 1000), dbl2("shear", "Shear X / Y", 0, -100, 100),
            pick("trackMode", "Track", 0, {"Follow", "Stabilize"}).needs("Track")},
           smoothing("Track"),
           {hiddenText("qmData_Track", "Track Data", false), group("rotation3D", "3D Rotation", true),
            dbl("rotateX", "Rotation X", 0, -180, 180).in("rotation3D").limits(-3600, 3600).angle(),
            dbl("rotateY", "Rotation Y", 0, -180, 180).in("rotation3D").limits(-3600, 3600).angle(),
            dbl("rotateZ", "Rotation Z", 0, -180, 180).in("rotation3D").limits(-3600, 3600).angle(),
            dbl("fieldOfView", "Field of View", 53.13010235415598, 0, 120)
                .in("rotation3D")
                .limits(0, 160)}})};
}

NodeTable cornerPin() {
  std::vector<ParamRow> corners, crops;
  // Only the first element spells out std::pair; the braced ones after it take its type. The
  // order, counter-clockwise from bottom left, is the one kCornerNames uses.
  for (auto [name, label] : {std::pair{"cornerBL", "Bottom Left"},
                             {"cornerBR", "Bottom Right"},
                             {"cornerTR", "Top Right"},
                             {"cornerTL", "Top Left"}})
    corners.push_back(dbl2(name, label, 0, -1000, 1000));
  for (auto [name, label] : {std::pair{"cropLeft", "Crop left"},
                             {"cropRight", "Crop right"},
                             {"cropBottom", "Crop bottom"},
                             {"cropTop", "Crop top"}})
    crops.push_back(dbl(name, label, 0, 0, 1000).in("cropGroup"));
  crops.push_back(dbl("cropSoftness", "Crop softness", 0, 0, 500).in("cropGroup"));
  // cornerStart expects index 0, "Frame edges", as its default while its QuenmarkNewNodeValue
  // names "Picture edges", so the two are separate values to maintain. The mapping "0123" leaves
  // each corner on the tracked point of its own index.
  return {"CornerPin",
          "Corner Pin",
          "Perspective warp onto four corners, set by hand or from a Corner Pin Tracker.",
          "0.7.0",
          kSourceAndOutput,
          joined({{pick("cornerStart", "Corners at", 0, {"Frame edges", "Picture edges"})
                       .txt("QuenmarkNewNodeValue", {"Picture edges"}),
                   pick("pinMode", "Track", 0, {"Follow track", "Pin to track"}).needs("Pins")},
                  smoothing("Pins"),
                  {Row("cornerMap", kOfxParamTypeString, "Corner mapping", false)
                       .txt(kOfxParamPropDefault, {"0123"})
                       .num(kOfxParamPropAnimates, {0})
                       .txt("QuenmarkWidget", {"cornermap"})
                       .needs("Pins")},
                  corners,
                  {group("cropGroup", "Crop", false)},
                  crops,
                  {hiddenText("qmData_Pins", "Track Data", false)}})};
}

NodeTable crop() {
  return {"Crop",
          "Crop",
          "Cuts the picture to a rectangle; what's cropped away becomes transparent.",
          "0.14.0",
          kSourceAndOutput,
          {dbl("left", "Left", 0, 0, 1000), dbl("right", "Right", 0, 0, 1000),
           dbl("bottom", "Bottom", 0, 0, 1000), dbl("top", "Top", 0, 0, 1000),
           dbl("softness", "Edge softness", 0, 0, 500), flag("invert", "Invert", false)}};
}

NodeTable applyTracking() {
  std::vector<ParamRow> uses, offsets;
  // One entry yields two rows. part goes into the parameter names and label into the labels, which
  // differ for the shears: ShearX gives useShearX and offsetShearX, labelled "Use Shear X" and
  // "Shear X offset".
  const struct {
    const char *part, *label;
    double lo, hi;
  } parts[] = {{"X", "X", -500, 500},
               {"Y", "Y", -500, 500},
               {"Rotation", "Rotation", -180, 180},
               {"Scale", "Scale", -100, 100},
               {"ShearX", "Shear X", -100, 100},
               {"ShearY", "Shear Y", -100, 100}};
  for (const auto& p : parts) {
    uses.push_back(flag(std::string("use") + p.part, std::string("Use ") + p.label, true));
    offsets.push_back(dbl(std::string("offset") + p.part, std::string(p.label) + " offset", 0, p.lo, p.hi));
  }
  return {"ApplyTracking",
          "Apply Tracking",
          "Moves the picture with tracking data, using the parts you choose, plus offsets.",
          "0.9.0",
          kSourceAndOutput,
          joined({{pick("mode", "Track", 0, {"Follow", "Stabilize"})},
                  smoothing("Track"),
                  uses,
                  offsets,
                  {hiddenText("qmData_Track", "Track Data", false)}})};
}

// invert is secret yet still listed: a hidden parameter is described like the visible ones and
// needs its row. The tracker settings from motion to searchSize belong to the ownTracker group.
NodeTable roto() {
  return {"Roto",
          "Roto",
          "Draw a shape to cut the picture out: curves, feather per point, keyed over time, carried by any "
          "tracker.",
          "0.17.0",
          kSourceAndOutput,
          joined({smoothing("Track"),
                  {dbl("smoothness", "Curve smoothness", 0, 0, 1), dbl("feather", "Feather", 0, -250, 500),
                   pick("keep", "Keep", 0, {"Inside", "Outside"}),
                   flag("invert", "Invert", false).num(kOfxParamPropSecret, {1}),
                   pick("output", "Output", 0, {"Cut out", "Matte"}),
                   group("ownTracker", "Tracker inside the shape", false),
                   pick("motion", "Motion", 1, kMotions).in("ownTracker"),
                   dbl("maxPoints", "Points", 80, 10, 300).in("ownTracker"),
                   dbl("detail", "Point detail", 0.03, 0, 0.5).in("ownTracker"),
                   dbl("minConfidence", "Use points above confidence", 0.75, 0, 1).in("ownTracker"),
                   dbl2("patternSize", "Point pattern", 15, 5, 61).in("ownTracker"),
                   dbl2("searchSize", "Point search area", 41, 9, 201).in("ownTracker"),
                   hiddenText("qmRotoShape", "Shape", true), hiddenText("qmTrack", "Own track", true),
                   hiddenText("qmData_Track", "Track Data", false)}})};
}

// Indexed from 0 by adjustedCorners and from 1, less one, by trackers, so its order has to match
// the BL, BR, TR, TL names there.
const char* const kCornerNames[4] = {"Bottom Left", "Bottom Right", "Top Right", "Top Left"};

std::vector<ParamRow> adjustedCorners() {
  std::vector<ParamRow> rows{group("adjustedCorners", "Adjusted corners", true)};
  const char* names[4] = {"surfaceBL", "surfaceBR", "surfaceTR", "surfaceTL"};
  for (int i = 0; i < 4; ++i)
    rows.push_back(
        dbl2(names[i], kCornerNames[i], 0, -200, 200).in("adjustedCorners").num(kOfxParamPropAnimates, {0}));
  return rows;
}

std::vector<ParamRow> trackTexts() {
  return {hiddenText("qmTrack", "Track samples", true), hiddenText("qmDataOut", "Track data", true)};
}

// Adds what the trackers have in common: the plate clips, the two track texts after a node's own
// parameters, and no compute support.
NodeTable tracker(const std::string& name, const std::string& label, const std::string& description,
                  const std::string& since, std::vector<ParamRow> params) {
  NodeTable t{name, label, description, since, kPlateAndOutput, joined({params, trackTexts()})};
  t.computeSupported = false;
  return t;
}

// With hidden set, the two shared boxes stay in the table but are secret. The corner pin tracker
// asks for this, as it has a pattern and a search box for each corner.
std::vector<ParamRow> boxes(bool hidden) {
  Row pattern = dbl2("patternSize", "Pattern (inner box)", 31, 5, 200);
  Row search = dbl2("searchSize", "Search (outer box)", 91, 10, 400);
  if (hidden) pattern.num(kOfxParamPropSecret, {1}), search.num(kOfxParamPropSecret, {1});
  return {pattern, search, flag("recapture", "Recapture pattern every frame", false),
          dbl("minConfidence", "Stop below confidence", 0.7, 0, 1)};
}

std::vector<NodeTable> trackers() {
  std::vector<ParamRow> corners;
  // Corners count from 1 in names but from 0 in kCornerNames: 3 gives the group corner3, labelled
  // "Top Right", with patternSize3, searchSize3 and offset3 inside it.
  for (int i = 1; i <= 4; ++i) {
    const std::string n = std::to_string(i), g = "corner" + n;
    corners.push_back(group(g, kCornerNames[i - 1], false));
    corners.push_back(dbl2("patternSize" + n, "Pattern (inner box)", 31, 5, 200).in(g));
    corners.push_back(dbl2("searchSize" + n, "Search (outer box)", 91, 10, 400).in(g));
    corners.push_back(dbl2("offset" + n, "Offset", 0, -500, 500).in(g));
  }
  return {
      tracker("PointTracker", "Tracker 2D", "Tracks one point; outputs its motion as data for Position.",
              "0.7.0", joined({boxes(false), {dbl2("offset", "Offset", 0, -500, 500)}})),
      tracker("CornerPinTracker", "Tracker Corner Pin",
              "Tracks four linked points; outputs them as data for Corner Pin.", "0.7.0",
              joined({boxes(true), corners, adjustedCorners()})),
      tracker(
          "MotionTracker", "Tracker Motion",
          "Tracks a plane: draw a shape and the node follows the surface inside it; outputs its motion as "
          "data "
          "for Corner Pin and Position.",
          "0.8.0",
          joined({{pick("motion", "Motion", 3, kMotions), dbl("maxPoints", "Points", 80, 10, 300),
                   dbl("detail", "Point confidence", 0.03, 0, 0.5).txt("QuenmarkWidget", {"pointconfidence"}),
                   dbl("minConfidence", "Match confidence", 0.75, 0, 1),
                   dbl2("patternSize", "Point pattern", 15, 5, 61),
                   dbl2("searchSize", "Point search area", 41, 9, 201),
                   dbl2("offset", "Offset", 0, -500, 500), hiddenText("qmShape", "Shape", true),
                   hiddenText("qmFeatures", "Points", true), hiddenText("qmShapeKeys", "Shape keys", true)},
                  adjustedCorners()})),
  };
}

TEST(GeometryDescribe, EveryNodeDescribesItsTable) {
  std::vector<NodeTable> tables = {position(), cornerPin(), crop(), applyTracking(), roto()};
  // trackers() returns a temporary that lives until the loop ends, so its tables can be moved out
  // one by one.
  for (NodeTable& t : trackers()) tables.push_back(std::move(t));
  for (const NodeTable& table : tables) expectDescribed(table);
}

TEST(GeometryDescribe, OnlyCornerPinAsksForTheIncomingQuad) {
  for (const char* name : {"Transform2D", "CornerPin", "Crop", "ApplyTracking", "Roto", "PointTracker",
                           "CornerPinTracker", "MotionTracker"}) {
    HostedPlugin* plugin = builtin(name);
    // ASSERT rather than EXPECT: the next statement reads through plugin, so a node that isn't
    // registered must end the test here.
    ASSERT_NE(plugin, nullptr) << name;
    EXPECT_EQ(plugin->descriptor->props.getInt(kQuenmarkWantsInputQuad, 0, 0),
              std::string(name) == "CornerPin")
        << name;
  }
}

TEST(GeometryDescribe, HintsNameTheirPartAndUnit) {
  // A missing plugin, context descriptor or parameter yields "(missing)", so a renamed parameter
  // shows up as a failed text comparison instead of a null pointer.
  auto hintOf = [](const std::string& node, const std::string& param) {
    HostedPlugin* plugin = builtin(node);
    const EffectHandle* d = plugin ? plugin->contextDescriptor(kOfxImageEffectContextGeneral) : nullptr;
    const Param* p = d ? d->paramSet.find(param) : nullptr;
    return p ? p->props.getString(kOfxParamPropHint, 0, "") : std::string("(missing)");
  };
  EXPECT_EQ(hintOf("ApplyTracking", "offsetScale"), "Added to the tracked Scale, in percent.");
  EXPECT_EQ(hintOf("ApplyTracking", "offsetRotation"),
            "Added to the tracked Rotation, in degrees, clockwise.");
  // The corner number must not change the hint: offset3 has to read just like the point tracker's
  // single offset.
  EXPECT_EQ(hintOf("CornerPinTracker", "offset3"), hintOf("PointTracker", "offset"));
}

}  // namespace geometry_describe_test
}  // namespace nuvrel::builtintest
