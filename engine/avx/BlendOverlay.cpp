/*
 * Draws the moved clip's box and its handles into the host's pixel buffer and turns mouse drags on
 * them into new position parameter values. Drawing, hovering and dragging each start with
 * readView, which needs the context stored by BeginOverlay and gathers time, frame size, transform
 * and port rectangle anew. A press picks a part with hitTest and stores the transform and mouse
 * point it began with; drag then works out each later state from those two, not from the previous
 * step. What was last drawn is remembered, so that hover can tell when the picture is out of date.
 */
#include "engine/avx/BlendOverlay.h"

#include <cmath>
#include <new>

#include "engine/avx/AcfCreate.h"
#include "engine/avx/BlendEffect.h"
#include "engine/avx/Placement.h"

namespace {

using nuvrel::Point2D;
using nuvrel::Transform2D;
using zelv::OverlayCanvas;
using zelv::OverlayColor;

constexpr OverlayColor kHandle{0.35f, 0.75f, 1.0f};
constexpr OverlayColor kAnchorColor{1.0f, 0.78f, 0.2f};
constexpr OverlayColor kShadow{0.1f, 0.1f, 0.1f};
constexpr double kPi = 3.14159265358979323846;

// The order follows the parameter numbers from kPositionX on, because drag turns slot i into
// parameter i + kPositionX: slot 2 is the scale, and 2 + 3 = 5 is kScale.
std::array<double, 8> values(const Transform2D& t) {
  return {t.positionX, t.positionY, t.scale, t.rotation, t.anchorX, t.anchorY, t.shearX, t.shearY};
}

// Undoes values(). The initialiser goes by position, so both functions have to keep the same
// order.
Transform2D transformOf(const std::array<double, 8>& v) {
  return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
}

double distance(Point2D a, Point2D b) { return std::hypot(a.x - b.x, a.y - b.y); }

// A line over its shadow, shifted one pixel right and down.
void shadowedLine(OverlayCanvas& canvas, Point2D a, Point2D b, const OverlayColor& color, int width) {
  canvas.line(a.x + 1, a.y + 1, b.x + 1, b.y + 1, kShadow, width);
  canvas.line(a.x, a.y, b.x, b.y, color, width);
}

// Approximates the circle by 20 chords of 18 degrees. The shadow pass comes first, or it would
// cover the coloured ring.
void circle(OverlayCanvas& canvas, Point2D c, double radius, const OverlayColor& color) {
  for (const auto& [shift, ink] : {std::pair{1.0, kShadow}, std::pair{0.0, color}}) {
    for (int i = 0; i < 20; ++i) {
      const double a0 = 2 * kPi * i / 20, a1 = 2 * kPi * (i + 1) / 20;
      canvas.line(c.x + shift + radius * std::cos(a0), c.y + shift + radius * std::sin(a0),
                  c.x + shift + radius * std::cos(a1), c.y + shift + radius * std::sin(a1), ink, 2);
    }
  }
}

// A filled square from -inner to +(inner + 1) around p over a shadow one pixel larger.
void square(OverlayCanvas& canvas, Point2D p, double inner, const OverlayColor& color) {
  canvas.fillRect(p.x - inner - 1, p.y - inner - 1, p.x + inner + 2, p.y + inner + 2, kShadow);
  canvas.fillRect(p.x - inner, p.y - inner, p.x + inner + 1, p.y + inner + 1, color);
}

}  // namespace

// ---- View ----------------------------------------------------------------------------------------

Point2D BlendOverlay::View::toPort(Point2D p) const {
  // Frame y points up and port y runs from top to bottom, hence 0.5 - y. With a 1920x1080 frame on
  // a port rectangle from (0, 0) to (960, 540), the frame point (960, 540) lands on (960, 0), the
  // top right corner.
  return {left + (right - left) * (p.x / frameWidth + 0.5), top + (bottom - top) * (0.5 - p.y / frameHeight)};
}

Point2D BlendOverlay::View::placed(Point2D p) const {
  return toPort(nuvrel::transformPoint(transform, p, pixelAspect));
}

// Parts are named by where they lie before the transform, so after half a turn kTopLeft sits at
// the lower right of the box. kNothing and kBody take the default, the clip's centre.
Point2D BlendOverlay::View::partPoint(int part) const {
  const double w = frameWidth / 2, h = frameHeight / 2;
  switch (part) {
    case kAnchor:
      return toPort(nuvrel::anchorOnScreen(transform, pixelAspect));
    case kRotate:
      return rotateHandle();
    case kTopLeft:
      return placed({-w, h});
    case kTopRight:
      return placed({w, h});
    case kBottomRight:
      return placed({w, -h});
    case kBottomLeft:
      return placed({-w, -h});
    case kTopEdge:
      return placed({0, h});
    case kBottomEdge:
      return placed({0, -h});
    case kLeftEdge:
      return placed({-w, 0});
    case kRightEdge:
      return placed({w, 0});
    default:
      return placed({0, 0});
  }
}

// Puts the handle 28 port pixels beyond the top edge's midpoint, along the line from the clip's
// centre through that midpoint, so it turns with the clip.
Point2D BlendOverlay::View::rotateHandle() const {
  const Point2D g = partPoint(kTopEdge);
  const Point2D c = placed({0, 0});
  const double length = distance(g, c);
  // A box squeezed to under one pixel gives no usable direction and would divide by almost zero;
  // straight up on the port stands in for it.
  const Point2D u = length < 1.0 ? Point2D{0, -1} : Point2D{(g.x - c.x) / length, (g.y - c.y) / length};
  const Point2D out{g.x + 28 * u.x, g.y + 28 * u.y};
  // The mapped rectangle may run in either direction, so min and max sort its sides before the
  // test.
  const bool inside = out.x >= std::min(left, right) && out.x <= std::max(left, right) &&
                      out.y >= std::min(top, bottom) && out.y <= std::max(top, bottom);
  // A handle outside the picture goes to the inner side of the edge instead. With the midpoint at
  // y = 10 and the centre below it, 10 - 28 = -18 is outside a port that starts at 0, so the
  // handle goes to 10 + 28 = 38.
  return inside ? out : Point2D{g.x - 28 * u.x, g.y - 28 * u.y};
}

Point2D BlendOverlay::View::mouseOnPort(double fx, double fy) const {
  return {left + fx * (right - left), top + fy * (bottom - top)};
}

// Moves the origin to the centre and turns y up, the space the position parameters use. On a
// 1920x1080 frame, (0.75, 0.25) gives (480, 270).
Point2D BlendOverlay::View::mouseInFrame(double fx, double fy) const {
  return {(fx - 0.5) * frameWidth, (0.5 - fy) * frameHeight};
}

// ---- Object life ---------------------------------------------------------------------------------

ACFRESULT BlendOverlay::create(zelv::blend::Variant variant, IACFUnknown* host, IACFUnknown* outer,
                               const acfUID& iid, void** out) {
  // The allocation is written here because the constructor is private, and nothrow makes a failed
  // one yield null instead of an exception.
  return zelv::createInstance([&] { return new (std::nothrow) BlendOverlay(outer, variant); }, host, iid,
                              out);
}

ACFRESULT BlendOverlay::ACFCreate(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out) {
  return create(zelv::blend::Standard, host, outer, iid, out);
}

ACFRESULT BlendOverlay::ACFCreateRealtime(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid,
                                          void** out) {
  return create(zelv::blend::Realtime, host, outer, iid, out);
}

ACFRESULT BlendOverlay::InitializeInstance(IACFUnknown* host) { return zelv::keepHost(host_, host); }

ACFRESULT BlendOverlay::InternalQueryInterface(const acfUID& iid, void** out) {
  // The interface pointer must come from the cast, since the class has several bases, and the
  // added reference belongs to the caller.
  if (!out) return ACF_E_INVALIDARG;
  if (iid != IID_IAVXGraphicOverlay) return CACFUnknown::InternalQueryInterface(iid, out);
  *out = static_cast<IAVXGraphicOverlay*>(this);
  AddRef();
  return ACF_OK;
}

// Drops hover and drag and marks the picture as not drawn, so the next successful hover reports a
// change.
void BlendOverlay::forget() {
  hovered_ = 0;
  dragged_ = 0;
  drawn_ = false;
}

ACFRESULT BlendOverlay::BeginOverlay(IAVXOverlayContext* context) {
  if (!context) return ACF_E_INVALIDARG;
  // Beginning again with the same context keeps the reference already held; hover and drag state
  // is cleared either way.
  if (context != context_.get()) context_ = AcfRef<IAVXOverlayContext>::share(context);
  forget();
  return ACF_OK;
}

ACFRESULT BlendOverlay::EndOverlay() {
  context_.reset();
  forget();
  return ACF_OK;
}

// ---- Reading the view ------------------------------------------------------------------------------

bool BlendOverlay::readView(View& view) const {
  // Returns false without a context, an effect context, a usable frame size or a port rectangle.
  // The view may be partly filled by then, so callers must not use it after a failure.
  if (!context_) return false;
  IAVXOverlayContext& oc = *context_;
  view = View();
  if (ACFFAILED(oc.GetEffectContext(view.context.putTyped())) || !view.context) return false;
  double time = 0.0;
  acfSInt32 frame = 0;
  // The frame number serves as the time only when the host gives no time; if both calls fail, the
  // time stays 0.
  if (ACFSUCCEEDED(oc.GetTime(&time)))
    view.time = time;
  else if (ACFSUCCEEDED(oc.GetFrame(&frame)))
    view.time = frame;
  acfSInt32 w = 0, h = 0;
  if (ACFFAILED(view.context->GetFrameSize(&w, &h)) || w < 1 || h == 0) return false;
  view.frameWidth = w;
  view.frameHeight = h;
  // This instance's own render decides the aspect; another instance's says nothing about it.
  const double rendered = zelv::blend::pixelAspectOf(view.context.get());
  double display = 0.0;
  if (ACFFAILED(view.context->GetDisplayAspectRatio(&display))) display = 0.0;
  const double fromDisplay = nuvrel::pixelAspectFromDisplay(display, w, h);
  // The rendered aspect wins when it lies between 0.1 and 10, which also rules out the 0 that
  // means no render yet. Next comes the one derived from the display aspect, and last square
  // pixels.
  view.pixelAspect = rendered > 0.1 && rendered < 10.0 ? rendered : fromDisplay > 0.0 ? fromDisplay : 1.0;
  view.transform = zelv::blend::readPosition(view.context.get(), variant_, view.time, &view.positionOn);

  acfSInt32 pw = 0, ph = 0;
  if (ACFFAILED(oc.GetPortSize(&pw, &ph))) pw = ph = 0;
  view.port.width = pw;
  view.port.height = ph;
  acfSInt32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // Mapping two opposite frame corners yields the picture's rectangle within the port. If that
  // fails or the rectangle has no width or height, the whole port is used.
  const bool mapped =
      ACFSUCCEEDED(oc.FrameToPort(0.0, 0.0, &x0, &y0)) && ACFSUCCEEDED(oc.FrameToPort(1.0, 1.0, &x1, &y1));
  if (mapped && x0 != x1 && y0 != y1) {
    view.left = x0, view.top = y0, view.right = x1, view.bottom = y1;
  } else if (pw >= 1 && ph >= 1) {
    view.left = 0, view.top = 0, view.right = pw, view.bottom = ph;
  } else {
    return false;
  }
  view.port.top = view.top;
  view.port.bottom = view.bottom;
  return true;
}

// ---- Hit testing and dragging ----------------------------------------------------------------------

std::pair<int, double> BlendOverlay::hitTest(const View& view, double fx, double fy) {
  // With the position switched off the handles are not drawn, so nothing can be grabbed either.
  if (!view.positionOn) return {kNothing, 0.0};
  const Point2D m = view.mouseOnPort(fx, fy);
  const double toAnchor = distance(m, view.partPoint(kAnchor));
  // The anchor is tested first and with a larger radius, so it stays reachable where it overlaps a
  // handle. Among the others the first within 8 pixels wins, not the nearest.
  if (toAnchor <= 10.0) return {kAnchor, toAnchor};
  for (int part = kRotate; part <= kRightEdge; ++part) {
    const double d = distance(m, view.partPoint(part));
    if (d <= 8.0) return {part, d};
  }
  const std::array<Point2D, 4> box = {view.partPoint(kTopLeft), view.partPoint(kTopRight),
                                      view.partPoint(kBottomRight), view.partPoint(kBottomLeft)};
  // The mouse is inside when it lies on the same side of all four edges. Only mixed signs mean
  // outside, so the test works for either winding of the box, and a point exactly on an edge
  // counts as inside.
  bool negative = false, positive = false;
  for (int i = 0; i < 4; ++i) {
    const Point2D a = box[std::size_t(i)], b = box[std::size_t((i + 1) % 4)];
    const double cross = (b.x - a.x) * (m.y - a.y) - (b.y - a.y) * (m.x - a.x);
    negative = negative || cross < 0.0;
    positive = positive || cross > 0.0;
  }
  return negative && positive ? std::pair{int(kNothing), 0.0} : std::pair{int(kBody), 0.0};
}

// Applies the whole movement since the press to the transform of the press, so rounding and
// clamping do not add up over the moves of one drag.
void BlendOverlay::drag(const View& view, double fx, double fy) {
  const Point2D m = view.mouseInFrame(fx, fy);
  const Point2D d{m.x - start_.x, m.y - start_.y};
  const Transform2D t0 = transformOf(startTransform_);
  const double a = view.pixelAspect;
  const Point2D a0 = nuvrel::anchorOnScreen(t0, a);
  Transform2D t = t0;
  switch (dragged_) {
    case kAnchor:
      t = nuvrel::withAnchorAt(t0, {a0.x + d.x, a0.y + d.y}, a);
      break;
    case kRotate: {
      // Scaling x by the pixel aspect makes the angle the one seen on the displayed picture.
      // Angles grow counterclockwise with y up while the parameter grows clockwise, hence the
      // subtraction below.
      const double from = std::atan2(start_.y - a0.y, (start_.x - a0.x) * a);
      const double to = std::atan2(m.y - a0.y, (m.x - a0.x) * a);
      double rotation = t0.rotation - (to - from) * 180.0 / kPi;
      // Whole turns keep the value next to the last one written, so it never jumps at 180.
      const double last = written_[3];
      // With 170 written last and -175 computed now, the difference of 345 adds one turn and gives
      // 185. An infinite value would keep these loops running for ever, so it is kept out.
      if (std::isfinite(rotation) && std::isfinite(last)) {
        while (rotation - last > 180.0) rotation -= 360.0;
        while (last - rotation > 180.0) rotation += 360.0;
      }
      t.rotation = rotation;
      break;
    }
    case kTopLeft:
    case kTopRight:
    case kBottomRight:
    case kBottomLeft: {
      const double r0 = std::hypot((start_.x - a0.x) * a, start_.y - a0.y);
      const double r1 = std::hypot((m.x - a0.x) * a, m.y - a0.y);
      // Scale is stored as a percentage above or below full size. From 50, doubling the distance
      // to the anchor gives (1.5 * 2 - 1) * 100 = 200. A press right on the anchor has no distance
      // to compare with and leaves the scale alone.
      if (r0 > 1e-6) t.scale = ((t0.scale / 100.0 + 1.0) * r1 / r0 - 1.0) * 100.0;
      break;
    }
    case kTopEdge:
    case kBottomEdge:
    case kLeftEdge:
    case kRightEdge: {
      const double w = view.frameWidth / 2, h = view.frameHeight / 2;
      const Point2D p = dragged_ == kTopEdge      ? Point2D{0, h}
                        : dragged_ == kBottomEdge ? Point2D{0, -h}
                        : dragged_ == kLeftEdge   ? Point2D{-w, 0}
                                                  : Point2D{w, 0};
      // The target is the edge's transformed midpoint plus the mouse movement, not the mouse
      // itself, so a press slightly off the handle causes no jump.
      const Point2D moved = nuvrel::transformPoint(t0, p, a);
      const int axis = dragged_ == kTopEdge || dragged_ == kBottomEdge ? 0 : 1;
      t = nuvrel::withShearToward(t0, p, {moved.x + d.x, moved.y + d.y}, axis, a);
      break;
    }
    case kBody:
      t.positionX = t0.positionX + d.x;
      t.positionY = t0.positionY + d.y;
      break;
    default:
      break;
  }
  std::array<double, 8> next = values(t);
  for (std::size_t i = 0; i < next.size(); ++i) {
    double lo = 0.0, hi = 0.0;
    // Slots map to parameters by adding kPositionX. Clamping comes before the comparison, so a
    // value held at its limit, such as a scale of 450 cut to 400, is not written again on each
    // move.
    if (zelv::blend::range(int(i) + zelv::blend::kPositionX, lo, hi)) next[i] = std::clamp(next[i], lo, hi);
    // Written as a negation so that a NaN is skipped as well, since a comparison with it is false.
    if (!(std::fabs(next[i] - written_[i]) > 1e-9)) continue;
    AcfRef<IAVXParameter> parameter;
    if (ACFSUCCEEDED(
            view.context->GetParameter(zelv::blend::paramId(variant_, int(i) + zelv::blend::kPositionX),
                                       IID_IAVXParameter, parameter.put())) &&
        parameter)
      parameter->SetValueAtTime(view.time, ACFTypeID_Double, sizeof next[i], &next[i]);
  }
  // Keeps the clamped values for the next move, both to find changes and as the reference for
  // whole turns.
  written_ = next;
}

// ---- Mouse -----------------------------------------------------------------------------------------

acfBool BlendOverlay::hover(double x, double y) {
  try {
    View view;
    if (!readView(view)) return 0;
    const int part = dragged_ ? dragged_ : hitTest(view, x, y).first;
    // The parameters may have changed since the last drawing, so a different transform or switch
    // counts as a change even when the mouse stays on the same part.
    const bool stale = !drawn_ || drawnOn_ != view.positionOn || drawnTransform_ != values(view.transform);
    const bool changed = part != hovered_ || stale;
    hovered_ = part;
    return changed ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

acfBool BlendOverlay::OnMouseOver(double x, double y, acfUInt32) { return hover(x, y); }

acfBool BlendOverlay::OnMouseDown(double x, double y, acfUInt32) {
  try {
    View view;
    if (!readView(view)) return 0;
    const int part = hitTest(view, x, y).first;
    hovered_ = dragged_ = part;
    if (part == kNothing) return 0;
    // Starting written_ from the current values makes the first move write only what the drag
    // alters.
    startTransform_ = written_ = values(view.transform);
    start_ = view.mouseInFrame(x, y);
    return 1;
  } catch (...) {
    dragged_ = 0;
    return 0;
  }
}

acfBool BlendOverlay::OnMouseMove(double x, double y, acfUInt32) {
  if (!dragged_) return hover(x, y);
  try {
    View view;
    if (!readView(view)) return 0;
    drag(view, x, y);
    return 1;
  } catch (...) {
    return 0;
  }
}

acfBool BlendOverlay::OnMouseUp(double x, double y, acfUInt32) {
  if (!dragged_) return 0;
  try {
    View view;
    // Applies the release point as a last step. The drag ends below even if the view cannot be
    // read or an exception is caught.
    if (readView(view)) drag(view, x, y);
  } catch (...) {
  }
  dragged_ = 0;
  return 1;
}

acfBool BlendOverlay::OnMouseIdle(double, double, acfUInt32) {
  // Clears the highlight, but leaves a running drag untouched.
  if (dragged_ || !hovered_) return 0;
  hovered_ = 0;
  return 1;
}

// ---- Drawing ---------------------------------------------------------------------------------------

void BlendOverlay::drawControls(OverlayCanvas& canvas, const View& view) {
  const auto color = [&](int part, const OverlayColor& own) {
    return hovered_ == part || dragged_ == part ? zelv::kHot : own;
  };
  const std::array<Point2D, 4> box = {view.partPoint(kTopLeft), view.partPoint(kTopRight),
                                      view.partPoint(kBottomRight), view.partPoint(kBottomLeft)};
  // With the position off only a grey box is drawn, matching hitTest, which then finds no part.
  const OverlayColor boxColor = !view.positionOn ? zelv::kOff : color(kBody, zelv::kBox);
  for (std::size_t i = 0; i < 4; ++i) shadowedLine(canvas, box[i], box[(i + 1) % 4], boxColor, 1);
  if (view.positionOn) {
    const Point2D handle = view.rotateHandle();
    shadowedLine(canvas, view.partPoint(kTopEdge), handle, color(kRotate, kHandle), 1);
    circle(canvas, handle, 5.0, color(kRotate, kHandle));
    for (int part = kTopLeft; part <= kBottomLeft; ++part)
      square(canvas, view.partPoint(part), 4.0, color(part, kHandle));
    for (int part = kTopEdge; part <= kRightEdge; ++part)
      square(canvas, view.partPoint(part), 3.0, color(part, kHandle));
    const Point2D anchor = view.partPoint(kAnchor);
    const OverlayColor anchorColor = color(kAnchor, kAnchorColor);
    circle(canvas, anchor, 7.0, anchorColor);
    shadowedLine(canvas, {anchor.x - 12, anchor.y}, {anchor.x + 12, anchor.y}, anchorColor, 1);
    shadowedLine(canvas, {anchor.x, anchor.y - 12}, {anchor.x, anchor.y + 12}, anchorColor, 1);
  }
  // Recorded last, for hover to compare with; an exception while drawing leaves the old record in
  // place.
  drawnTransform_ = values(view.transform);
  drawnOn_ = view.positionOn;
  drawn_ = true;
}

void BlendOverlay::Draw(acfBool visible) {
  if (!context_) return;
  try {
    View view;
    const bool read = readView(view);
    void* buffer = nullptr;
    acfSInt32 width = 0, height = 0, rowBytes = 0, bytesPerPixel = 0;
    // This platform has no native drawing context for the overlay: it draws into the host's pixel
    // buffer.
    if (ACFFAILED(context_->GetPixelBuffer(&buffer, &width, &height, &rowBytes, &bytesPerPixel))) return;
    const std::unique_ptr<OverlayCanvas> canvas =
        zelv::makePixelCanvas(buffer, width, height, rowBytes, bytesPerPixel);
    if (!canvas) return;
    // Clearing happens even when the overlay is hidden or the view could not be read, so that
    // earlier controls do not linger.
    canvas->clear();
    if (visible && read) drawControls(*canvas, view);
  } catch (...) {
  }
}
