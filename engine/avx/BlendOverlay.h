#pragma once

// The blend effect's on-screen controls over the host's viewer: the moved clip's box with handles.
// Dragging the box moves the clip, a corner scales it, the handle above the top edge rotates it,
// an edge midpoint shears it and the cross moves the anchor. Every drag is written straight into
// the effect's position parameters, so the next render shows it.

#include <array>
#include <utility>

#include "engine/avx/BlendParams.h"
#include "engine/avx/OverlayCanvas.h"
#include "engine/image/Perspective.h"
#include "platform/avx/AcfRef.h"
#include "platform/avx/CACFUnknown.h"
#include "platform/avx/avx_api.h"

namespace zelv {

struct OverlayPort {
  double top = 0.0;
  double bottom = 0.0;
  int width = 0;
  int height = 0;
};

inline constexpr OverlayColor kHot{1.0f, 1.0f, 1.0f};
inline constexpr OverlayColor kBox{0.35f, 0.75f, 1.0f};
inline constexpr OverlayColor kOff{0.55f, 0.55f, 0.55f};

}  // namespace zelv

class BlendOverlay final : public IAVXGraphicOverlay, public CACFUnknown {
 public:
  // The parts of the box, as hit testing names them.
  enum Part : int {
    kNothing = 0,
    kAnchor = 1,
    kRotate = 2,
    kTopLeft = 3,
    kTopRight = 4,
    kBottomRight = 5,
    kBottomLeft = 6,
    kTopEdge = 7,
    kBottomEdge = 8,
    kLeftEdge = 9,
    kRightEdge = 10,
    kBody = 11,
  };

  // The effect and the port, read afresh for every host call.
  struct View {
    AcfRef<IAVXEffectContext> context;
    double time = 0.0;
    double frameWidth = 0.0;
    double frameHeight = 0.0;
    double pixelAspect = 1.0;
    bool positionOn = true;
    nuvrel::Transform2D transform;
    double left = 0.0, top = 0.0, right = 0.0, bottom = 0.0;
    zelv::OverlayPort port;

    // A frame point (pixels from the centre, y up) before the transform, on the port.
    nuvrel::Point2D toPort(nuvrel::Point2D framePoint) const;
    // The same after the transform.
    nuvrel::Point2D placed(nuvrel::Point2D framePoint) const;
    // A part's point on the port (parts 1 to 10).
    nuvrel::Point2D partPoint(int part) const;
    nuvrel::Point2D rotateHandle() const;
    // Mouse positions in frame fractions, on the port and in frame pixels.
    nuvrel::Point2D mouseOnPort(double fx, double fy) const;
    nuvrel::Point2D mouseInFrame(double fx, double fy) const;
  };

  static ACFRESULT ACFCreate(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out);
  static ACFRESULT ACFCreateRealtime(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out);

  ACF_FORWARD_UNKNOWN_TO_CONTROLLER

  ACFRESULT BeginOverlay(IAVXOverlayContext* context) override;
  ACFRESULT EndOverlay() override;
  void Draw(acfBool visible) override;
  acfBool OnMouseOver(double x, double y, acfUInt32 modifiers) override;
  acfBool OnMouseDown(double x, double y, acfUInt32 modifiers) override;
  acfBool OnMouseMove(double x, double y, acfUInt32 modifiers) override;
  acfBool OnMouseUp(double x, double y, acfUInt32 modifiers) override;
  acfBool OnMouseIdle(double x, double y, acfUInt32 modifiers) override;
  ACFRESULT OnKeyDown(acfUInt32, acfUInt32) override { return ACF_OK; }
  ACFRESULT OnKeyUp(acfUInt32, acfUInt32) override { return ACF_OK; }
  ACFRESULT OnNewNativeWindow(void*) override { return ACF_OK; }
  void OnModeChanged(acfSInt32) override { drawn_ = false; }

  ~BlendOverlay() override = default;
  ACFRESULT InitializeInstance(IACFUnknown* host) override;
  ACFRESULT InternalQueryInterface(const acfUID& iid, void** out) override;

  bool readView(View& view) const;
  // The part under the mouse (frame fractions) and its distance in port pixels.
  static std::pair<int, double> hitTest(const View& view, double fx, double fy);
  void drag(const View& view, double fx, double fy);

 private:
  BlendOverlay(IACFUnknown* outer, zelv::blend::Variant variant) : CACFUnknown(outer), variant_(variant) {}
  static ACFRESULT create(zelv::blend::Variant variant, IACFUnknown* host, IACFUnknown* outer,
                          const acfUID& iid, void** out);
  acfBool hover(double x, double y);
  void drawControls(zelv::OverlayCanvas& canvas, const View& view);
  void forget();

  AcfRef<IACFUnknown> host_;
  zelv::blend::Variant variant_;
  AcfRef<IAVXOverlayContext> context_;
  int hovered_ = 0;
  int dragged_ = 0;
  std::array<double, 8> startTransform_{};
  std::array<double, 8> written_{};
  nuvrel::Point2D start_;
  std::array<double, 8> drawnTransform_{};
  bool drawnOn_ = false;
  bool drawn_ = false;
};
