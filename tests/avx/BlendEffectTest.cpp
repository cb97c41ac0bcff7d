// The blend effect rendered by the stand-in host in every pixel format, and its on-screen
// controls dragged on the host's overlay surface.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/avx/BlendEffect.h"
#include "engine/avx/BlendOverlay.h"
#include "engine/avx/Registration.h"
#include "tests/avx/AvxTestSupport.h"
#include "tools/zelvo-host/BlendRun.h"

namespace {

using zelvhost::BlendScene;
using zelvhost::HostImage;
using zelvhost::PixelKind;

class BlendTest : public avxtest::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    host_ = AcfRef<zelvhost::StandInHost>(new zelvhost::StandInHost());
    IACFComponentDefinition* made = nullptr;
    // A fatal failure here or below ends SetUp, and gtest then skips the test body, so tests may
    // use definition_ and effect_ without checking them.
    ASSERT_EQ(zelv::registerComponent(hostUnknown(), 3, &made), ACF_OK);
    const AcfRef<IACFComponentDefinition> definition(made);
    definition_ = AcfRef<zelvhost::RecordedDefinition>::share(zelvhost::recordedDefinition(made));
    ASSERT_EQ(BlendEffect::ACFCreate(hostUnknown(), nullptr, IID_IAVXEffect, effect_.put()), ACF_OK);
  }

  // The cast goes by way of IACFComponentFactory so that one particular base of the host supplies
  // the IACFUnknown pointer.
  IACFUnknown* hostUnknown() { return static_cast<IACFComponentFactory*>(host_.get()); }

  BlendScene scene(PixelKind kind, bool twoField, int width = 96, int height = 64) {
    return zelvhost::blendScene(*definition_, kind, twoField, width, height);
  }

  // Uses EXPECT because a fatal assertion cannot return from a function that gives back a value;
  // if creation fails the caller gets whatever put() left in the reference.
  AcfRef<IAVXGraphicOverlay> overlay() {
    AcfRef<IAVXGraphicOverlay> made;
    EXPECT_EQ(BlendOverlay::ACFCreate(hostUnknown(), nullptr, IID_IAVXGraphicOverlay, made.put()), ACF_OK);
    return made;
  }

  // A label that does not exist fails the test but returns only from this helper: the caller goes
  // on with the parameter's former value.
  static void set(BlendScene& s, const char* label, double value) {
    zelvhost::HostParameter* p = s.context->parameterLabelled(label);
    ASSERT_NE(p, nullptr) << label;
    p->setNumber(value);
  }

  // Members are destroyed in reverse order, so the effect and the definition let go of their
  // references before the host does.
  AcfRef<zelvhost::StandInHost> host_;
  AcfRef<zelvhost::RecordedDefinition> definition_;
  AcfRef<IAVXEffect> effect_;
};

// The largest difference between two images' lines, in code values of their format (float
// formats count 1e-6 as one code); with `colourOnly` alpha is left out.
double codeDifference(HostImage& a, HostImage& b, int line, bool colourOnly) {
  const std::uint8_t* p = a.lineBytes(line);
  const std::uint8_t* q = b.lineBytes(line);
  const std::size_t bytes = std::size_t(a.spec.width) * std::size_t(a.bytesPerPixel());
  double worst = 0.0;
  const bool floats = a.spec.kind == PixelKind::Float || a.spec.kind == PixelKind::YCbCr709Float;
  const bool shorts = a.spec.kind == PixelKind::Rgb16 || a.spec.kind == PixelKind::YCbCr709x16;
  for (std::size_t i = 0; i < bytes;) {
    // Alpha is the fourth component: byte 3 of each 4-byte Rgba8 pixel, or bytes 12 to 15 of each
    // 16-byte Float pixel. The remaining formats have no alpha to skip here.
    const bool alpha =
        (a.spec.kind == PixelKind::Rgba8 && i % 4 == 3) || (a.spec.kind == PixelKind::Float && i % 16 == 12);
    if (colourOnly && alpha) {
      i += a.spec.kind == PixelKind::Float ? 4 : 1;
      continue;
    }
    if (floats) {
      // Components are copied out with memcpy because the line is a plain byte pointer, which must
      // not be read through a float pointer.
      float x, y;
      std::memcpy(&x, p + i, 4);
      std::memcpy(&y, q + i, 4);
      // A difference of 0.000002 becomes about 2 codes, which lets callers use one tolerance for
      // float and integer formats alike.
      worst = std::max(worst, double(std::fabs(x - y)) * 1e6);
      i += 4;
    } else if (shorts) {
      std::int16_t x, y;
      std::memcpy(&x, p + i, 2);
      std::memcpy(&y, q + i, 2);
      worst = std::max(worst, double(std::abs(x - y)));
      i += 2;
    } else {
      worst = std::max(worst, double(std::abs(int(p[i]) - int(q[i]))));
      i += 1;
    }
  }
  return worst;
}

// Each case names settings under which the blend must reduce to one of its inputs, so the expected
// picture needs no second implementation of the blend. The limit of 1.0 admits one code of
// difference in integer formats and 1e-6 in float ones.
TEST_F(BlendTest, OutputFollowsItsInputInEveryFormat) {
  const struct {
    const char* what;
    double opacity;
    double x;
    double mode;
    bool withClip;
    int expected;  // the host input the output's colour must equal
  } cases[] = {
      // Multiply changes the picture wherever it applies.
      {"opacity 0", 0, 0, 3, true, 0},
      {"opacity 0, moved", 0, 17, 3, true, 0},
      {"no clip", 100, 0, 3, false, 0},
      {"full clip, unmoved", 100, 0, 0, true, 1},
  };
  for (const auto& c : cases)
    for (const PixelKind kind : zelvhost::kPixelKinds)
      for (const bool twoField : {false, true}) {
        BlendScene s = scene(kind, twoField);
        set(s, "Opacity", c.opacity);
        set(s, "X", c.x);
        set(s, "Blend Mode", c.mode);
        // Dropping the second input leaves only the track below. Cases without a clip therefore
        // expect input 0, the only index still valid on the next line.
        if (!c.withClip) s.context->inputs.resize(1);
        HostImage& expected = *s.context->inputs[std::size_t(c.expected)]->image;
        ASSERT_EQ(zelvhost::renderFrame(*effect_, s), ACF_OK);
        // The clip's alpha is not read: its colour shows, the output's alpha comes from below.
        for (int line = 0; line < s.output->spec.height; ++line)
          ASSERT_LE(codeDifference(expected, *s.output, line, c.expected == 1), 1.0)
              << c.what << ", " << zelvhost::pixelKindName(kind) << (twoField ? " two-field" : "") << " line "
              << line;
      }
}

// Renders one field at a time over a known fill. Lines of the other field must stay identical byte
// for byte, and every line of the rendered field must differ from the fill somewhere.
TEST_F(BlendTest, TwoFieldRenderChangesOnlyItsFieldsLines) {
  for (const PixelKind kind : zelvhost::kPixelKinds)
    for (const acfSInt32 field : {1, 2}) {
      BlendScene s = scene(kind, true);
      set(s, "X", 9);
      std::fill(s.output->buffer.begin(), s.output->buffer.end(), std::uint8_t(0x5A));
      const nuvrel::LedgerBytes before = s.output->buffer;
      ASSERT_EQ(zelvhost::renderEffect(*effect_, *s.context, s.output, field), ACF_OK);
      // Only the picture's bytes are compared; any padding between the width and the stride is
      // left out.
      const std::size_t bytes = std::size_t(s.output->spec.width) * std::size_t(s.output->bytesPerPixel());
      for (int line = 0; line < s.output->spec.height; ++line) {
        const bool own = line % 2 == (field == 1 ? 0 : 1);  // the top field is F1
        const std::size_t at = std::size_t(line) * std::size_t(s.output->stride);
        const bool same = std::memcmp(before.data() + at, s.output->buffer.data() + at, bytes) == 0;
        // One comparison checks both directions: an own line that stayed the same fails just as a
        // foreign line that changed does.
        ASSERT_EQ(same, !own) << zelvhost::pixelKindName(kind) << " field " << field << " line " << line;
      }
    }
}

TEST_F(BlendTest, UnreadableImagesPassTheTrackBelowThrough) {
  BlendScene s = scene(PixelKind::Rgba8, false);
  // An Rgba8 pixel has component offsets 0 to 3, so 9 lies outside it. The render still answers
  // ACF_OK, unlike the case below with no inputs at all, which is an invalid argument.
  s.context->inputs[0]->image->componentIndex[1] = 9;  // the host names a green past the pixel
  ASSERT_EQ(zelvhost::renderFrame(*effect_, s), ACF_OK);
  // Nothing could be read from below, so nothing was written.
  for (const std::uint8_t b : s.output->buffer) ASSERT_EQ(b, 0);
  s.context->inputs.clear();
  EXPECT_EQ(zelvhost::renderFrame(*effect_, s), ACF_E_INVALIDARG);
}

// ---- The overlay -----------------------------------------------------------------------------------

struct Drag {
  const char* what;
  int frameWidth, frameHeight;
  // The parameter set to `start` before the drag; `changed` is the one read afterwards. They
  // differ in the anchor case, which sets X and reads Anchor X.
  const char* parameter;
  double start;
  // Y grows downwards, and a drag may end outside 0 to 1, as the corner pulled to (1.5, -0.5)
  // does.
  double fromX, fromY, toX, toY;  // frame fractions
  const char* changed;
  double expected;
};

// Position is in frame pixels with Y pointing up: 0.25 of 640 gives 160, and 0.1 of 360 downwards
// gives -36. Starting at 3900, a move of 4000 stops at the limit of 4000. Scale is a change in
// percent: a corner twice as far from the anchor gives 100, one dragged onto it gives -100.
TEST_F(BlendTest, OverlayDragsWriteThePosition) {
  const Drag drags[] = {
      {"body right by a quarter", 640, 360, "X", 0, 0.3, 0.6, 0.55, 0.6, "X", 160},
      {"body down by a tenth", 640, 360, "Y", 0, 0.3, 0.6, 0.3, 0.7, "Y", -36},
      {"body past the range", 16000, 9000, "X", 3900, 0.6, 0.5, 0.85, 0.5, "X", 4000},
      {"corner twice as far", 640, 360, "Scale", 0, 1.0, 0.0, 1.5, -0.5, "Scale", 100},
      {"corner onto the anchor", 640, 360, "Scale", 0, 1.0, 0.0, 0.5, 0.5, "Scale", -100},
      {"anchor moved", 640, 360, "X", 0, 0.5, 0.5, 0.75, 0.5, "Anchor X", 160},
  };
  for (const Drag& d : drags) {
    AcfRef<zelvhost::HostEffectContext> context(new zelvhost::HostEffectContext());
    context->frameWidth = d.frameWidth;
    context->frameHeight = d.frameHeight;
    // The parameters must be added before any lookup by label, since the next line uses the result
    // unchecked.
    context->addDefinedParameters(*definition_);
    context->parameterLabelled(d.parameter)->setNumber(d.start);
    AcfRef<zelvhost::HostOverlaySurface> surface(
        new zelvhost::HostOverlaySurface(context, 640, 360, 0, 0, 640, 360));
    const AcfRef<IAVXGraphicOverlay> o = overlay();
    ASSERT_EQ(o->BeginOverlay(surface.get()), ACF_OK);
    ASSERT_EQ(o->OnMouseDown(d.fromX, d.fromY, 0), 1) << d.what;
    // The move to the halfway point already writes a value, so the release must arrive at the
    // whole drag's result without counting the first half twice.
    EXPECT_EQ(o->OnMouseMove((d.fromX + d.toX) / 2, (d.fromY + d.toY) / 2, 0), 1) << d.what;
    EXPECT_EQ(o->OnMouseUp(d.toX, d.toY, 0), 1) << d.what;
    EXPECT_NEAR(context->parameterLabelled(d.changed)->number(), d.expected, 1e-9) << d.what;
    o->EndOverlay();
  }
}

// Starts at 170 and turns 30 degrees, passing 180, where an angle from atan2 jumps to -180. The
// parameter must reach 200 rather than wrap to -160.
TEST_F(BlendTest, RotationDraggedAcrossTheBackKeepsGrowing) {
  AcfRef<zelvhost::HostEffectContext> context(new zelvhost::HostEffectContext());
  context->frameWidth = 400;
  context->frameHeight = 400;
  context->displayAspect = 1.0;  // square pixels: angles on the port are angles in the frame
  context->addDefinedParameters(*definition_);
  context->parameterLabelled("Rotation")->setNumber(170);
  AcfRef<zelvhost::HostOverlaySurface> surface(
      new zelvhost::HostOverlaySurface(context, 400, 400, 0, 0, 400, 400));
  const AcfRef<IAVXGraphicOverlay> o = overlay();
  o->BeginOverlay(surface.get());
  auto* blend = static_cast<BlendOverlay*>(o.get());
  // The view is read after Rotation is set, so the handle's position already includes the 170
  // degrees and the press lands on it.
  BlendOverlay::View view;
  ASSERT_TRUE(blend->readView(view));
  const nuvrel::Point2D handle = view.rotateHandle();
  const double fx = handle.x / 400.0, fy = handle.y / 400.0;
  ASSERT_EQ(o->OnMouseDown(fx, fy, 0), 1);
  // Turn the handle clockwise about the centre in small steps, 30 degrees in all.
  const double r = std::hypot(fx - 0.5, fy - 0.5), a0 = std::atan2(fy - 0.5, fx - 0.5);
  // Each step is one degree. With Y pointing down, a growing angle turns clockwise on screen.
  for (int step = 1; step <= 30; ++step) {
    const double a = a0 + step * 3.14159265358979323846 / 180.0;
    o->OnMouseMove(0.5 + r * std::cos(a), 0.5 + r * std::sin(a), 0);
  }
  o->OnMouseUp(0.5 + r * std::cos(a0 + 30 * 3.14159265358979323846 / 180.0),
               0.5 + r * std::sin(a0 + 30 * 3.14159265358979323846 / 180.0), 0);
  EXPECT_NEAR(context->parameterLabelled("Rotation")->number(), 200.0, 1e-6);
}

// Two scenes share one effect object, and the square one renders last. The overlay opened on the
// wide scene must still report 1.5, which shows that it does not simply take the most recent
// render's value.
TEST_F(BlendTest, OverlayUsesItsOwnInstancesPixelAspect) {
  BlendScene wide = scene(PixelKind::Float, false);
  BlendScene square = scene(PixelKind::Float, false);
  const_cast<zelvhost::ImageSpec&>(wide.output->spec).pixelAspect = 1.5;
  ASSERT_EQ(zelvhost::renderFrame(*effect_, wide), ACF_OK);
  ASSERT_EQ(zelvhost::renderFrame(*effect_, square), ACF_OK);  // another instance renders last
  EXPECT_EQ(zelv::blend::lastPixelAspect(), 1.0);
  const AcfRef<IAVXGraphicOverlay> o = overlay();
  AcfRef<zelvhost::HostOverlaySurface> surface(
      new zelvhost::HostOverlaySurface(wide.context, 96, 64, 0, 0, 96, 64));
  o->BeginOverlay(surface.get());
  BlendOverlay::View view;
  ASSERT_TRUE(static_cast<BlendOverlay*>(o.get())->readView(view));
  EXPECT_EQ(view.pixelAspect, 1.5);
  o->EndOverlay();
  // An instance that never rendered takes the display's aspect.
  BlendScene fresh = scene(PixelKind::Float, false);
  // The display aspect is the frame's 96 / 64 = 1.5 times 1.2, that is 1.8; dividing the frame's
  // shape out again must give a pixel aspect of 1.2.
  fresh.context->displayAspect = 96.0 / 64.0 * 1.2;
  surface = AcfRef<zelvhost::HostOverlaySurface>(
      new zelvhost::HostOverlaySurface(fresh.context, 96, 64, 0, 0, 96, 64));
  o->BeginOverlay(surface.get());
  ASSERT_TRUE(static_cast<BlendOverlay*>(o.get())->readView(view));
  EXPECT_NEAR(view.pixelAspect, 1.2, 1e-12);
}

TEST_F(BlendTest, OverlayDrawsIntoTheHostsPixels) {
  BlendScene s = scene(PixelKind::Rgba8, false);
  // Returns how many pixels ended with alpha 255 and how many with alpha 0.
  const auto drawn = [&](acfBool visible, int bytesPerPixel, bool positionOn) {
    s.context->parameter(zelv::blend::paramId(zelv::blend::Standard, zelv::blend::kPositionOn))
        ->setNumber(positionOn ? 1 : 0);
    AcfRef<zelvhost::HostOverlaySurface> surface(
        new zelvhost::HostOverlaySurface(s.context, 96, 64, 8, 4, 88, 60));
    surface->bytesPerPixel = bytesPerPixel;
    // The fill of 7 is neither 0 nor 255, so a pixel the overlay never touched counts as neither
    // painted nor cleared.
    std::fill(surface->pixels.begin(), surface->pixels.end(), std::uint8_t(7));
    const AcfRef<IAVXGraphicOverlay> o = overlay();
    o->BeginOverlay(surface.get());
    o->Draw(visible);
    o->EndOverlay();
    int painted = 0, cleared = 0;
    for (std::size_t i = 0; i < surface->pixels.size(); i += 4) {
      painted += surface->pixels[i + 3] == 255;
      cleared += surface->pixels[i + 3] == 0;
    }
    return std::pair{painted, cleared};
  };
  const auto [on, onCleared] = drawn(1, 4, true);
  EXPECT_GT(on, 0);
  // The two counts add up to all 6144 pixels, so drawing leaves no pixel with its old alpha or a
  // partly transparent one.
  EXPECT_EQ(on + onCleared, 96 * 64);
  const auto [off, offCleared] = drawn(1, 4, false);
  EXPECT_GT(off, 0);
  EXPECT_LT(off, on);                                   // the grey box alone, no handles
  EXPECT_EQ(drawn(0, 4, true), std::pair(0, 96 * 64));  // cleared, nothing drawn
  EXPECT_EQ(drawn(1, 3, true).first, 0);                // a buffer it cannot draw into is left alone
  EXPECT_EQ(drawn(1, 3, true).second, 0);
}

}  // namespace
