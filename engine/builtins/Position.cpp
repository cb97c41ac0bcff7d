// Position: moves, rotates, scales and shears the picture about an anchor point, optionally tilts
// it in 3D with perspective, and optionally follows a connected tracker. What the picture no
// longer covers becomes transparent. It tells the graph where the picture's corners landed.

#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/builtins/Builtins.h"
#include "engine/builtins/GeometryNodes.h"
#include "engine/image/Homography.h"
#include "engine/image/MotionFit.h"
#include "engine/image/TrackedTransforms.h"

namespace nuvrel::builtins {

namespace {

// Filled by setHost and passed on by positionMain. The transform itself is not kept here: it is
// read afresh for each call, at the time asked for.
SuitesSlot g_suites;

// 2 atan(0.5) in degrees: the camera one frame width away.
constexpr double kDefaultFieldOfView = 53.13010235415598;
// Needed only for the 2D rotation in centred2D; the 3D angles and the field of view go to their
// helpers in degrees.
constexpr double kDegrees = std::numbers::pi / 180.0;

// The defaults leave the picture as it is. readTransform fills the struct from the sliders,
// addTrackedMotion folds the tracker's motion into it, and the matrix builders below only read it.
// Percentages are already fractions here, so a scale of 100 percent is 1.0.
struct Transform {
  Vec2 position, anchor;  // pixels; the anchor from the frame centre
  double rotation = 0.0;  // degrees, clockwise
  double scaleX = 1.0, scaleY = 1.0;
  double shearX = 0.0, shearY = 0.0;  // fractions
  TrackFollow follow = TrackFollow::Follow;
  std::optional<TrackData> track;
  double rotateX = 0.0, rotateY = 0.0, rotateZ = 0.0;
  double fieldOfView = kDefaultFieldOfView;

  // Compares with exactly 0, so untouched sliders stay on the plain 2D path. The field of view
  // does not count, since it has no effect without a turn.
  bool turns3D() const { return rotateX != 0.0 || rotateY != 0.0 || rotateZ != 0.0; }
  // The product of scales and shear term is the 2D determinant. Shear X and Y both at 100 percent
  // give 1 - 1 * 1 = 0, which squashes the picture onto a line. Asking for "not at least 1e-9"
  // instead of "below 1e-9" makes a NaN count as degenerate too.
  bool degenerate2D() const {
    return !(std::fabs(scaleX) >= 1e-9 && std::fabs(scaleY) >= 1e-9 &&
             std::fabs(1.0 - shearX * shearY) >= 1e-9);
  }
};

constexpr const char* kAngleHintX =
    "Degrees: tilts the picture about a level line through its anchor point; + brings the top toward you.";
constexpr const char* kAngleHintY =
    "Degrees: turns the picture about an upright line through its anchor point; + turns the right side away "
    "from "
    "you.";
constexpr const char* kAngleHintZ =
    "Degrees, clockwise: turns the tilted picture in the view about its anchor point (Rotation above turns "
    "it "
    "before it tilts).";

OfxStatus describeInContext(const Suites& s, OfxImageEffectHandle effect) {
  defineClip(s, effect, kOfxImageEffectSimpleSourceClipName, "Source", false);
  defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  OfxParamSetHandle params = paramSetOf(s, effect);
  defineDoubleParam(s, params, kOfxParamTypeDouble2D, "position", "Position",
                    "Offset in pixels (X right, Y up).", 0.0, -1000.0, 1000.0);
  defineDoubleParam(s, params, kOfxParamTypeDouble, "rotation", "Rotation",
                    "Degrees, clockwise, around the anchor point.", 0.0, -180.0, 180.0, nullptr,
                    kOfxParamDoubleTypeAngle);
  defineDoubleParam(s, params, kOfxParamTypeDouble, "scale", "Scale", "Percent, around the anchor point.",
                    100.0, 0.0, 400.0);
  defineDoubleParam(s, params, kOfxParamTypeDouble2D, "scaleXY", "Scale X / Y",
                    "Extra horizontal / vertical scale in percent (multiplies Scale).", 100.0, 0.0, 400.0);
  defineDoubleParam(s, params, kOfxParamTypeDouble2D, "anchor", "Anchor Point",
                    "Pivot for rotation, scale and shear, in pixels from the frame center (X right, Y up).",
                    0.0, -1000.0, 1000.0);
  defineDoubleParam(
      s, params, kOfxParamTypeDouble2D, "shear", "Shear X / Y",
      "Slant in percent around the anchor point. X: the top leans right (+) or left (-). Y: the right "
      "side rises (+) or drops (-).",
      0.0, -100.0, 100.0);
  defineChoiceParam(
      s, params, "trackMode", "Track",
      "Follow: move with the tracked motion. Stabilize: the opposite, holding the tracked feature "
      "still. A Point Tracker drives the position; a Motion Tracker or Corner Pin Tracker also "
      "rotation, scale and shear. The sliders above add to the tracked motion.",
      {"Follow", "Stabilize"}, 0);
  // The track reaches the node as text in the hidden qmData_Track parameter defined below, and
  // readTransform reads it under that name, so the names have to change together.
  setParamString(s, params, "trackMode", "QuenmarkNeedsData", "Track");
  defineTrackSmoothing(s, params, "Track");
  defineHiddenText(s, params, "qmData_Track", "Track Data", false);
  // The group starts folded. If it could not be defined there is no property set to write to,
  // hence the test.
  if (OfxPropertySetHandle group = defineParam(s, params, kOfxParamTypeGroup, "rotation3D", "3D Rotation"))
    s.property->propSetInt(group, kOfxParamPropGroupOpen, 0, 0);
  // Only the first entry spells out std::tuple: the list's element type is deduced from it, and
  // the other two convert to that type.
  for (auto [name, label, hint] : {std::tuple{"rotateX", "Rotation X", kAngleHintX},
                                   {"rotateY", "Rotation Y", kAngleHintY},
                                   {"rotateZ", "Rotation Z", kAngleHintZ}}) {
    defineDoubleParam(s, params, kOfxParamTypeDouble, name, label, hint, 0.0, -180.0, 180.0, "rotation3D",
                      kOfxParamDoubleTypeAngle);
    // The slider stops at half a turn, but the value may run to ten turns either way, which lets
    // keyframes carry a spin past 180 degrees.
    setParamRange(s, params, name, -3600.0, 3600.0);
  }
  defineDoubleParam(
      s, params, kOfxParamTypeDouble, "fieldOfView", "Field of View",
      "The camera's horizontal angle of view, in degrees: wider makes the perspective stronger, 0 "
      "turns the picture without perspective. The default puts the camera one frame width away (the "
      "camera the Motion Tracker's Rotation X / Y readout assumes).",
      kDefaultFieldOfView, 0.0, 120.0, "rotation3D");
  // Stays well below 180 degrees, where the tangent of the half angle, and with it the
  // perspective, would grow without limit.
  setParamRange(s, params, "fieldOfView", 0.0, 160.0);
  return kOfxStatOK;
}

Vec2 readVec(const Suites& s, OfxImageEffectHandle effect, const char* name, double time, Vec2 missing) {
  // Starts from the caller's values, so a component that readDoubles does not write keeps them.
  double v[2] = {missing.x, missing.y};
  readDoubles(s, effect, name, time, v, 2);
  return {v[0], v[1]};
}

Transform readTransform(const Suites& s, OfxImageEffectHandle effect, double time) {
  Transform t;
  t.position = readVec(s, effect, "position", time, {});
  t.anchor = readVec(s, effect, "anchor", time, {});
  const Vec2 scaleXY = readVec(s, effect, "scaleXY", time, {100.0, 100.0});
  const double scale = readDouble(s, effect, "scale", time);
  // Two percentages multiply, so the division by 100 comes twice: Scale X 150 with Scale 50 gives
  // 150 * 50 / 100 / 100 = 0.75.
  t.scaleX = scaleXY.x * scale / 100.0 / 100.0;
  t.scaleY = scaleXY.y * scale / 100.0 / 100.0;
  t.rotation = readDouble(s, effect, "rotation", time);
  const Vec2 shear = readVec(s, effect, "shear", time, {});
  t.shearX = shear.x / 100.0;
  t.shearY = shear.y / 100.0;
  t.follow = readInt(s, effect, "trackMode", time) == 1 ? TrackFollow::Stabilize : TrackFollow::Follow;
  t.track = readTrack(s, effect, "qmData_Track", time);
  t.rotateX = readDouble(s, effect, "rotateX", time);
  t.rotateY = readDouble(s, effect, "rotateY", time);
  t.rotateZ = readDouble(s, effect, "rotateZ", time);
  // Where the parameter does not exist, the struct's default camera stays in place.
  if (hasParam(s, effect, "fieldOfView")) t.fieldOfView = readDouble(s, effect, "fieldOfView", time);
  // NaN != 0.0 is true, so a broken angle would otherwise make turns3D choose the 3D path. One bad
  // angle clears all three, and the picture is drawn with its 2D part alone.
  if (!std::isfinite(t.rotateX) || !std::isfinite(t.rotateY) || !std::isfinite(t.rotateZ))
    t.rotateX = t.rotateY = t.rotateZ = 0.0;
  return t;
}

// Expects the transform before addTrackedMotion. The anchor is left out because it cancels when
// nothing turns, scales or shears. A track with points counts as a change even at a time when its
// motion happens to be zero.
bool unchanged(const Transform& t) {
  return t.position == Vec2{} && t.rotation == 0.0 && t.scaleX == 1.0 && t.scaleY == 1.0 && t.shearX == 0.0 &&
         t.shearY == 0.0 && !t.turns3D() && (!t.track || t.track->points.empty());
}

bool isIdentity(const Suites& s, OfxImageEffectHandle effect, double time) {
  return unchanged(readTransform(s, effect, time));
}

// Adds the tracked feature's motion, measured about where the anchor lands, to the transform.
void addTrackedMotion(Transform& t, double time, Vec2 centre) {
  if (!t.track) return;
  // In a 1920 x 1080 frame with centre (960, 540), anchor (100, 0) and position (0, 50) this is
  // (1060, 590). It has to be worked out before the position changes below.
  const Vec2 about{centre.x + t.anchor.x + t.position.x, centre.y + t.anchor.y + t.position.y};
  const TrackedMotion m = trackedMotion(*t.track, t.follow, time, about);
  // The motion is added to the sliders' values in place, so a second call on the same transform
  // would count it twice.
  t.position = {t.position.x + m.translation.x, t.position.y + m.translation.y};
  t.rotation += m.rotation;
  t.scaleX *= m.scale;
  t.scaleY *= m.scale;
  // The tracked shear comes in percent and the struct holds fractions. The tracked scale is a
  // plain factor and multiplies as it is.
  t.shearX += m.shear.x / 100.0;
  t.shearY += m.shear.y / 100.0;
}

// Points are columns, so b acts first and a second; the nested calls below read from the inside
// out.
Matrix3 mul(const Matrix3& a, const Matrix3& b) {
  Matrix3 out;
  multiply3x3(a, b, out);
  return out;
}

// The nine numbers run row by row, with the offsets at indexes 2 and 5 and the perspective row
// last.
Matrix3 translation(double x, double y) { return {1, 0, x, 0, 1, y, 0, 0, 1}; }

// The 2D transform about the anchor, in square pixels centred on the frame.
Matrix3 centred2D(const Transform& t, double par) {
  // Y points up, where a positive angle turns counterclockwise, so the sign is flipped. At
  // Rotation 90 the cosine is 0 and the sine -1, which takes the point (0, 1) to (1, 0): the top
  // goes to the right.
  const double theta = -t.rotation * kDegrees;
  const double c = std::cos(theta), sn = std::sin(theta);
  // Only X is stretched by the pixel aspect. Turning in unequal pixels would distort the picture,
  // so all lengths are made square first: 100 pixels at aspect 2 become 200.
  const Vec2 a{t.anchor.x * par, t.anchor.y};
  const Vec2 p{t.position.x * par, t.position.y};
  const Matrix3 turn{c, -sn, 0, sn, c, 0, 0, 0, 1};
  // X gains shearX times the height above the anchor: at 0.5 a point 100 above it moves 50 to the
  // right.
  const Matrix3 shear{1, t.shearX, 0, t.shearY, 1, 0, 0, 0, 1};
  const Matrix3 scale{t.scaleX, 0, 0, 0, t.scaleY, 0, 0, 0, 1};
  // Read from the right: the anchor goes to the origin, then come scale, shear and turn, and last
  // the way back plus the position. The anchor therefore lands at anchor + position whatever the
  // other settings are. Another order would give another picture, for example a shear along the
  // turned axes.
  return mul(translation(a.x + p.x, a.y + p.y), mul(turn, mul(shear, mul(scale, translation(-a.x, -a.y)))));
}

// Pixels to square pixels centred on `centre`, and back.
Matrix3 toCentred(Vec2 centre, double par) { return {par, 0, -centre.x * par, 0, 1, -centre.y, 0, 0, 1}; }
// Undoes toCentred: with centre 960 and aspect 2, x = 1060 becomes 200 there and 200 / 2 + 960 =
// 1060 here. The aspect must not be 0.
Matrix3 fromCentred(Vec2 centre, double par) { return {1 / par, 0, centre.x, 0, 1, centre.y, 0, 0, 1}; }

// Source pixel to output pixel without the 3D turn.
Matrix3 forward2D(const Transform& t, Vec2 centre, double par) {
  return mul(fromCentred(centre, par), mul(centred2D(t, par), toCentred(centre, par)));
}

// Source pixel to output pixel with the 3D turn about where the anchor landed; false when the 2D
// part or the turn flattens the picture.
bool forward3D(const Transform& t, Matrix3& out, Vec2 centre, double par, double width) {
  if (t.degenerate2D()) return false;
  // Where the anchor stands after the 2D part, in square pixels from the frame centre, which are
  // the units of centred2D.
  const Vec2 pivot{(t.position.x + t.anchor.x) * par, t.position.y + t.anchor.y};
  Matrix3 turn;
  rotation3D(t.rotateX, t.rotateY, t.rotateZ, perspectiveStrength(t.fieldOfView, width), pivot, turn.data());
  // The determinant tells whether the turn leaves any area. Rotation Y at 90 with field of view 0
  // shows the picture edge on and brings it to about 0. The negated test rejects a NaN as well.
  const double det = turn[0] * (turn[4] * turn[8] - turn[5] * turn[7]) -
                     turn[1] * (turn[3] * turn[8] - turn[5] * turn[6]) +
                     turn[2] * (turn[3] * turn[7] - turn[4] * turn[6]);
  if (!(std::fabs(det) >= 1e-9)) return false;
  // centred2D has already carried the anchor to the pivot. Taking the pivot off puts it at the
  // origin for the turn, which was given the pivot itself and yields coordinates centred on the
  // frame again.
  const Matrix3 centred = mul(turn, mul(translation(-pivot.x, -pivot.y), centred2D(t, par)));
  out = mul(fromCentred(centre, par), mul(centred, toCentred(centre, par)));
  return true;
}

// Gives no warp when the picture has collapsed and there is nothing to invert. Otherwise it builds
// the map from source to output and hands the inverse to sampleMap, because rendering asks for
// each output pixel where in the source it comes from.
std::optional<Warp> warpOf(const Transform& t, Vec2 centre, double par, double width) {
  if (t.degenerate2D()) return std::nullopt;
  Warp warp;
  Matrix3 forward = forward2D(t, centre, par);
  if (t.turns3D()) {
    if (!forward3D(t, forward, centre, par, width)) return std::nullopt;
    // Only the 3D matrix can have a divisor that varies across the picture and drops to zero or
    // below; in 2D the last row is 0 0 1 and the divisor is 1 everywhere.
    warp.clipBehind = true;
  }
  Matrix3 inverse;
  if (!invert3x3(forward, inverse)) return std::nullopt;
  warp.map = sampleMap(inverse);
  return warp;
}

OfxStatus render(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  const RenderArgs args = readRenderArgs(s, inArgs);
  Transform t = readTransform(s, effect, args.time);
  ClipImage output(s, effect, kOfxImageEffectOutputClipName, args.time);
  if (!output.present()) return kOfxStatFailed;
  ClipImage source(s, effect, kOfxImageEffectSimpleSourceClipName, args.time);
  // The matrices divide by the aspect, so the clip's value passes through usableAspect first; with
  // no source, square pixels are assumed.
  const double par = source.present() ? usableAspect(source.pixelAspect()) : 1.0;
  const PixelRect& b = output.bounds();
  // Dividing by 2.0 keeps the half pixel: bounds from 0 to 1919 give 959.5.
  const Vec2 centre{(b.x1 + b.x2) / 2.0, (b.y1 + b.y2) / 2.0};
  // Needs the centre and has to run before warpOf, which sees only the combined transform.
  addTrackedMotion(t, args.time, centre);
  // The width is given in square pixels, like the pivot, so that the camera distance fits the
  // picture's real proportions.
  return renderWarp(s, args, source, output, warpOf(t, centre, par, b.width() * par));
}

// Where the transform puts the input quad's corners in the project frame.
std::optional<PictureQuad> movedQuad(const Transform& t, const PictureQuad& in, const ProjectFrame& frame) {
  // Measured in the project frame, not in the bounds of a rendered image as in render, because the
  // quad's corners are given in that frame.
  const Vec2 centre{frame.width / 2.0, frame.height / 2.0};
  // Without a 3D turn each corner's divisor is 1, so no corner can fall behind the camera and this
  // branch needs no such test.
  if (!t.turns3D()) {
    const Matrix3 m = forward2D(t, centre, frame.pixelAspect);
    PictureQuad out;
    for (int i = 0; i < 4; ++i) out.corners[std::size_t(i)] = applyHomography(m, in.corners[std::size_t(i)]);
    return out;
  }
  Matrix3 m;
  if (!forward3D(t, m, centre, frame.pixelAspect, frame.width * frame.pixelAspect)) return std::nullopt;
  PictureQuad out;
  for (int i = 0; i < 4; ++i) {
    const Vec2 p = in.corners[std::size_t(i)];
    // The perspective divisor, worked out by hand here so that it can be tested before the
    // division; a negative one would mirror the corner to a false place.
    const double w = m[6] * p.x + m[7] * p.y + m[8];
    // A corner at or behind the camera has no place on screen.
    if (!(w > 1e-6)) return std::nullopt;
    out.corners[std::size_t(i)] = {(m[0] * p.x + m[1] * p.y + m[2]) / w,
                                   (m[3] * p.x + m[4] * p.y + m[5]) / w};
  }
  return out;
}

// Repeats the steps of render for the corners alone: read, add the track, transform. With no input
// quad or an unchanged picture the default reply is given.
OfxStatus pictureQuad(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
                      OfxPropertySetHandle outArgs) {
  const std::optional<PictureQuad> in = readInputQuad(s, inArgs);
  if (!in) return kOfxStatReplyDefault;
  const double time = readTime(s, inArgs);
  Transform t = readTransform(s, effect, time);
  // Has to come before addTrackedMotion, since the test is about the settings and the presence of
  // a track, as in isIdentity.
  if (unchanged(t)) return kOfxStatReplyDefault;
  const ProjectFrame frame = projectFrame(s, effect);
  addTrackedMotion(t, time, {frame.width / 2.0, frame.height / 2.0});
  // When the turned picture is flattened or a corner lies behind the camera, the whole frame is
  // reported instead.
  return answerQuad(s, outArgs, movedQuad(t, *in, frame).value_or(frameQuad(frame.width, frame.height)));
}

// Any other action gets the default reply, which in OFX says that the plugin did not handle it.
OfxStatus other(const Suites& s, const char* action, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
                OfxPropertySetHandle outArgs) {
  if (std::strcmp(action, kQuenmarkActionGetPictureQuad) != 0) return kOfxStatReplyDefault;
  return pictureQuad(s, effect, inArgs, outArgs);
}

// Unlike the other nodes here, this one also fills the places for isIdentity and for further
// actions.
const PluginActions kPosition{
    "Position",
    "Position, rotation, scale, shear and anchor point; follows a Point Tracker or Motion "
    "Tracker on its Track input; uncovered areas become transparent.",
    "0.5.0",
    true,
    nullptr,
    describeInContext,
    render,
    isIdentity,
    other,
    false,
    0};

void setHost(OfxHost* host) { g_suites.setHost(host); }

OfxStatus positionMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                       OfxPropertySetHandle outArgs) {
  return dispatch(g_suites, kPosition, action, handle, inArgs, outArgs);
}

// The identifier differs from the label "Position". Hosts go by the identifier, so bringing the
// two in line would cut the node off from projects that use it.
OfxPlugin g_record = pluginRecord("com.quenmark.Transform2D", setHost, positionMain);

}  // namespace

OfxPlugin* transformPlugin() { return &g_record; }

}  // namespace nuvrel::builtins
