#pragma once

// The stand-in host's side of a render: images in the host's pixel formats with their field
// layouts, the effect context with its inputs and parameters (made from the effect's own
// definition, as the host makes them), the frame, render and output objects, and the overlay
// surface the effect's on-screen controls draw into.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/MemoryLedger.h"
#include "tools/zelvo-host/RecordingHost.h"

namespace zelvhost {

// The host's pixel formats: every one the effects declare, and the RGB ones besides. The YCbCr
// ones are 4:2:2 CbYCrY; 16-bit and float YCbCr hold normalised values (chroma centred on 0).
enum class PixelKind { Rgba8, Rgb16, Float, YCbCr601, YCbCr709, YCbCr709x16, YCbCr709Float };

std::optional<PixelKind> pixelKindNamed(std::string_view name);
const char* pixelKindName(PixelKind kind);
inline constexpr std::array<PixelKind, 7> kPixelKinds = {
    PixelKind::Rgba8,    PixelKind::Rgb16,       PixelKind::Float,        PixelKind::YCbCr601,
    PixelKind::YCbCr709, PixelKind::YCbCr709x16, PixelKind::YCbCr709Float};
bool isYCbCr(PixelKind kind);
// The names of every kind, for messages: "rgba8, rgb16, ... or ycbcr709-float".
std::string pixelKindNames();

struct ImageSpec {
  PixelKind kind = PixelKind::Rgba8;
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  double pixelAspect = 1.0;
  int fieldMode = 0;  // 0 progressive, 2 two-field, 4/5 single field F1/F2, ...
  int field = 0;      // 0 none, 1 F1, 2 F2, 3 both
  int topField = 1;
  // Levels code; 0 picks the format's usual one (full range for RGB, video range for YCbCr).
  int levels = 0;
  bool bottomLineFirst = false;
};

// A picture in the host's memory: one buffer of lines, `stride` bytes apart. A single-field image
// holds only its field's lines in the buffer.
class HostImage final : public HostObject<IAVXImage, IAVXImageFormat> {
 public:
  explicit HostImage(const ImageSpec& spec);
  // The same with `recycled` as its buffer when it has the size this spec needs (the buffer of a
  // picture of the same spec nobody holds any more), its bytes left as they are: for a maker that
  // writes every line. Without an equal size the buffer starts cleared.
  HostImage(const ImageSpec& spec, nuvrel::LedgerBytes recycled);

  // The size of the buffer an image of `spec` holds, and so of one it can take as recycled.
  static std::size_t bufferBytes(const ImageSpec& spec);

  const ImageSpec spec;
  // The host's frames take their bytes from the process's memory ledger, as the engine's pictures do.
  nuvrel::LedgerBytes buffer;
  std::uint64_t stride = 0;
  int bufferLines = 0;
  // What the format reports; tests change them to describe layouts a host may get wrong.
  int pixelSize = 0;
  int componentCount = 0;
  int componentDepth = 0;  // 1 8-bit, 3 16-bit, 6 float
  std::uint64_t statedRowBytes = 0;
  std::array<int, 8> componentIndex{};

  // The buffer line that holds frame line `line` (from the top), or null.
  std::uint8_t* lineBytes(int line);
  // The host's own conversion of one frame line to and from float RGBA (colour as stored, alpha
  // straight; 1 without alpha).
  void setLine(int line, const float* rgba);
  void getLine(int line, float* rgba);
  int bytesPerPixel() const;

  ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
  ACFRESULT GetWidth(acfSInt32* width) override;
  ACFRESULT GetHeight(acfSInt32* lines) override;
  ACFRESULT GetOrigin(acfSInt32* x, acfSInt32* y) override;
  ACFRESULT GetPixelAspectRatio(double* aspect) override;
  ACFRESULT GetFieldMode(acfSInt32* mode) override;
  ACFRESULT GetField(acfSInt32* field) override;
  ACFRESULT GetTopField(acfSInt32* field) override;
  ACFRESULT GetImageFormat(IAVXImageFormat** out) override;
  ACFRESULT GetBaseAddress(void** base) override;
  ACFRESULT GetBufferSize(std::uint64_t* bytes) override;
  ACFRESULT GetLineAddress(acfSInt32 line, void** address) override;
  ACFRESULT GetRowBytes(std::uint64_t* bytes) override;
  ACFRESULT GetColorSpace(acfSInt32* colorSpace) override;
  ACFRESULT GetComponentDepth(acfSInt32* depth) override;
  ACFRESULT GetComponentCount(acfSInt32* count) override;
  ACFRESULT GetComponentIndex(acfSInt32 which, acfSInt32* index) override;
  ACFRESULT GetPixelSize(acfSInt32* bytes) override;
  ACFRESULT GetLineOrder(acfSInt32* order) override;
  ACFRESULT GetLevels(acfSInt32* levels) override;
  ACFRESULT GetProgressive(acfBool* progressive) override;
  ACFRESULT GetPacking(acfSInt32* packing) override;
  ACFRESULT GetSubsampling(acfSInt32* subsampling) override;

 private:
  bool ycbcr() const { return isYCbCr(spec.kind); }
  void setBytes(std::uint8_t* out, const float* rgba) const;
  bool singleField() const { return spec.fieldMode >= 4 && spec.fieldMode <= 7; }
  int levelsCode() const;
};

// Hands out its image for every frame and field (inputs that do otherwise derive from it).
class HostImageInput : public HostObject<IAVXImageInput> {
 public:
  explicit HostImageInput(AcfRef<HostImage> image) : image(std::move(image)) {}
  AcfRef<HostImage> image;
  ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
  ACFRESULT GetImage(acfSInt32 frame, acfSInt32 field, acfSInt32 fieldMode, IAVXImage** out) override;
  ACFRESULT GetBounds(acfSInt32 frame, acfSInt32 field, acfSInt32 fieldMode, AVXRect* out) override;
};

// One parameter of an effect instance: a typed value, the same at every time.
class HostParameter final : public HostObject<IAVXParameter> {
 public:
  acfUID type{};
  std::string bytes;
  int writes = 0;

  double number() const;
  void setNumber(double value);
  ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
  ACFRESULT GetValueInfo(acfUID* t, acfUInt32* size) override;
  ACFRESULT GetValue(const acfUID& t, acfUInt32 size, void* data) override;
  ACFRESULT SetValue(const acfUID& t, acfUInt32 size, const void* data) override;
  ACFRESULT GetValueAtTime(double, const acfUID& t, acfUInt32 size, void* data) override;
  ACFRESULT SetValueAtTime(double, const acfUID& t, acfUInt32 size, const void* data) override;
};

class HostEffectContext final : public HostObject<IAVXEffectContext> {
 public:
  // The host's input 0 is the input declared last, so that input 0 of a two-input effect is the
  // track below.
  std::vector<AcfRef<HostImageInput>> inputs;
  std::map<acfUID, AcfRef<HostParameter>> parameters;
  std::map<std::string, acfUID> labels;  // the parameters' labels, as the host shows them
  int frameWidth = 0, frameHeight = 0;
  acfUInt32 projectWidth = 0, projectHeight = 0;
  double displayAspect = 16.0 / 9.0;
  acfSInt32 quality = 0;
  acfSInt32 renderMode = 1;
  acfUInt32 length = 1;  // frames
  double rate = 25.0;

  // Makes every parameter the effect's definition declares, at its default, and the switches of
  // its groups.
  void addDefinedParameters(const RecordedDefinition& effect);
  HostParameter* parameter(const acfUID& id);
  HostParameter* parameterLabelled(const std::string& label);

  ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
  ACFRESULT GetNumInputs(acfUInt32* count) override;
  ACFRESULT GetInput(acfUInt32 index, const acfUID& inputType, const acfUID& iid, void** out) override;
  ACFRESULT GetParameter(const acfUID& parameterId, const acfUID& iid, void** out) override;
  ACFRESULT GetFrameSize(acfSInt32* width, acfSInt32* height) override;
  ACFRESULT GetProjectSize(acfUInt32* width, acfUInt32* height) override;
  ACFRESULT GetDisplayAspectRatio(double* ratio) override;
  ACFRESULT GetLength(acfUInt32* frames) override;
  ACFRESULT GetFrameRate(double* rate) override;
  ACFRESULT GetQuality(acfSInt32* q) override;
  ACFRESULT GetRenderMode(acfSInt32* mode) override;
};

// The frame, render and output objects of one render call.
class HostRenderCall final : public HostObject<IAVXFrameContext, IAVXRenderContext, IAVXOutput> {
 public:
  acfSInt32 frame = 0;
  acfSInt32 field = 0;
  double time = 0.0;
  AcfRef<HostImage> output;

  ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
  ACFRESULT GetFrame(acfSInt32* value) override;
  ACFRESULT GetPosition(double* position) override;
  ACFRESULT GetField(acfSInt32* value) override;
  ACFRESULT GetRegionOfInterest(AVXRect* region) override;
  ACFRESULT GetTime(double* value) override;
  ACFRESULT GetOutput(acfUInt32 index, const acfUID& outputType, const acfUID& iid, void** out) override;
};

// One render of `effect` for `field` of `frame` into `output`.
ACFRESULT renderEffect(IAVXEffect& effect, HostEffectContext& context, const AcfRef<HostImage>& output,
                       acfSInt32 field, acfSInt32 frame = 0);

// The viewer surface an overlay draws on: a port of pixels (blue, green, red, alpha) with the frame
// shown in the rectangle (left, top)..(right, bottom).
class HostOverlaySurface final : public HostObject<IAVXOverlayContext> {
 public:
  HostOverlaySurface(AcfRef<HostEffectContext> effect, int portWidth, int portHeight, int left, int top,
                     int right, int bottom);

  AcfRef<HostEffectContext> effect;
  double time = 0.0;
  int portWidth, portHeight;
  int left, top, right, bottom;
  int bytesPerPixel = 4;
  std::vector<std::uint8_t> pixels;

  ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
  ACFRESULT GetEffectContext(IAVXEffectContext** out) override;
  ACFRESULT GetTime(double* value) override;
  ACFRESULT GetFrame(acfSInt32* frame) override;
  ACFRESULT GetPortSize(acfSInt32* width, acfSInt32* height) override;
  ACFRESULT FrameToPort(double x, double y, acfSInt32* portX, acfSInt32* portY) override;
  ACFRESULT GetNativeContext(void** context) override;
  ACFRESULT GetPixelBuffer(void** base, acfSInt32* width, acfSInt32* height, acfSInt32* rowBytes,
                           acfSInt32* bytesPerPixel) override;
};

// Generated pictures (float RGBA, straight alpha, rows from the top) the host renders with.
std::vector<float> backgroundPicture(int width, int height);
std::vector<float> foregroundPicture(int width, int height);

// Runs body(first, end) over lines 0 .. lines in bands on the worker threads and this one; every
// band has finished on return.
void forLineBands(int lines, const std::function<void(int, int)>& body);

// The image as 8-bit RGBA rows from the top, opaque, for a PNG. The second form writes them into
// `bytes`, whose memory a caller keeps from frame to frame.
nuvrel::LedgerBytes displayBytes(HostImage& image);
void displayBytes(HostImage& image, nuvrel::LedgerBytes& bytes);

// An image of `spec` holding `rgba` (width x height pixels, rows from the top).
AcfRef<HostImage> imageOf(const ImageSpec& spec, const std::vector<float>& rgba);

}  // namespace zelvhost
