#pragma once

// The effect extension's interfaces: the definitions an effect registers, the faces an effect,
// overlay or dialog implements, and the host objects it calls while it runs (contexts, images,
// parameters, overlay surface, bin information, time codes). Host calls that fill a text take
// the buffer's capacity in characters and may leave it without a terminator when it is full.

#include "platform/avx/acf_api.h"

class IAVXParameterDefinition;
class IAVXLayoutDefinition;
class IAVXEffectContext;
class IAVXFrameContext;
class IAVXRenderContext;
class IAVXOutput;
class IAVXImage;
class IAVXImageFormat;

// ---- Definitions -------------------------------------------------------------------------

// An effect component: inputs, outputs, parameters, layout and the pixel formats it accepts.
class IAVXEffectDefinition : public IACFComponentDefinition {
 public:
  virtual ACFRESULT AddParameterDefinition(IAVXParameterDefinition* parameter) = 0;
  virtual ACFRESULT AddLayoutDefinition(IAVXLayoutDefinition* layout) = 0;
  virtual ACFRESULT AddInput(const acfChar* name, const acfUID& layer, acfUInt32 flags) = 0;
  virtual ACFRESULT AddOutput(const acfChar* name, const acfUID& layer, acfUInt32 flags) = 0;
  // `colorSpace`: 2 RGB, 3 YCbCr Rec.601, 4 YCbCr Rec.709; `depth`: 1 8-bit, 3 16-bit (2.14),
  // 6 32-bit float.
  virtual ACFRESULT AddImageFormat(acfSInt32 colorSpace, acfSInt32 depth, acfUInt32 flags) = 0;

 protected:
  ~IAVXEffectDefinition() = default;
};

class IAVXParameterDefinition : public IACFDefinition {
 public:
  virtual ACFRESULT InitializeParameter(const acfUID& parameterId, const acfChar* name,
                                        const acfChar* tooltip, const acfUID& valueType, acfUInt32 flags,
                                        acfUInt32 reservedA, acfUInt32 reservedB, acfUInt32 reservedC) = 0;

 protected:
  ~IAVXParameterDefinition() = default;
};

// One item of the effect's control panel; groups and list boxes hold further items.
class IAVXLayoutDefinition : public IACFDefinition {
 public:
  virtual ACFRESULT InitializeLayout(const acfUID& layoutId, const acfChar* label, const acfChar* tooltip,
                                     acfSInt32 widget, IAVXParameterDefinition* parameter) = 0;
  virtual ACFRESULT AddLayoutDefinition(IAVXLayoutDefinition* child) = 0;

 protected:
  ~IAVXLayoutDefinition() = default;
};

// ---- Faces the engine implements -----------------------------------------------------------

class IAVXEffect : public IACFUnknown {
 public:
  // The four trailing arguments are reserved by the host and not used.
  virtual ACFRESULT GetEffectAttribute(const acfUID& attribute, IACFValue* value, IAVXEffectContext* context,
                                       void* reservedA, void* reservedB, void* reservedC,
                                       void* reservedD) = 0;
  virtual ACFRESULT InitializeEffect(IAVXEffectContext* context) = 0;
  virtual ACFRESULT BeginEffect(IAVXEffectContext* context, void** effectData) = 0;
  virtual ACFRESULT BeginFrameRange(IAVXEffectContext* context, void* effectData, void** rangeData) = 0;
  virtual ACFRESULT BeginFrame(IAVXEffectContext* context, void* effectData, void* rangeData,
                               IAVXFrameContext* frame, void** frameData) = 0;
  virtual ACFRESULT Render(IAVXEffectContext* context, void* effectData, void* rangeData, void* frameData,
                           IAVXFrameContext* frame, IAVXRenderContext* render, IAVXOutput* output) = 0;
  virtual ACFRESULT EndFrame(IAVXEffectContext* context, void* effectData, void* rangeData,
                             void* frameData) = 0;
  virtual ACFRESULT EndFrameRange(IAVXEffectContext* context, void* effectData, void* rangeData) = 0;
  virtual ACFRESULT EndEffect(IAVXEffectContext* context, void* effectData) = 0;

 protected:
  ~IAVXEffect() = default;
};

// Which neighbouring input frames a render of the effect reads.
class IAVXTimeNeighborhood : public IACFUnknown {
 public:
  virtual acfSInt32 NeedsAlternateFrame(acfSInt32 reserved) = 0;
  virtual ACFRESULT GetInputFrameRange(IAVXEffectContext* context, const AVXFrameRange& requested,
                                       acfSInt32 input, acfSInt32 field, AVXFrameRange* out) = 0;
  virtual ACFRESULT GetOutputFrameRange(IAVXEffectContext* context, const AVXFrameRange& requested,
                                        acfSInt32 input, acfSInt32 field, AVXFrameRange* out) = 0;

 protected:
  ~IAVXTimeNeighborhood() = default;
};

// The effect's modal dialog.
class IAVXModalUI : public IACFUnknown {
 public:
  virtual ACFRESULT DoDialog(IAVXEffectContext* context, IAVXFrameContext* frame,
                             IAVXRenderContext* render) = 0;

 protected:
  ~IAVXModalUI() = default;
};

class IAVXOverlayContext;

// On-screen controls over the host's viewer. Mouse positions are fractions of the frame, 0 to 1
// across and down; the mouse handlers answer non-zero when the overlay must be drawn again.
class IAVXGraphicOverlay : public IACFUnknown {
 public:
  virtual ACFRESULT BeginOverlay(IAVXOverlayContext* context) = 0;
  virtual ACFRESULT EndOverlay() = 0;
  virtual void Draw(acfBool visible) = 0;
  virtual acfBool OnMouseOver(double x, double y, acfUInt32 modifiers) = 0;
  virtual acfBool OnMouseDown(double x, double y, acfUInt32 modifiers) = 0;
  virtual acfBool OnMouseMove(double x, double y, acfUInt32 modifiers) = 0;
  virtual acfBool OnMouseUp(double x, double y, acfUInt32 modifiers) = 0;
  virtual acfBool OnMouseIdle(double x, double y, acfUInt32 modifiers) = 0;
  virtual ACFRESULT OnKeyDown(acfUInt32 key, acfUInt32 modifiers) = 0;
  virtual ACFRESULT OnKeyUp(acfUInt32 key, acfUInt32 modifiers) = 0;
  virtual ACFRESULT OnNewNativeWindow(void* window) = 0;
  virtual void OnModeChanged(acfSInt32 mode) = 0;

 protected:
  ~IAVXGraphicOverlay() = default;
};

// ---- Host objects the engine calls ---------------------------------------------------------

// The effect instance as the host sees it during one call.
class IAVXEffectContext : public IACFUnknown {
 public:
  virtual ACFRESULT GetNumInputs(acfUInt32* count) = 0;
  // Input `index` of kind `inputType` (images, bin information, time codes) as interface `iid`.
  virtual ACFRESULT GetInput(acfUInt32 index, const acfUID& inputType, const acfUID& iid, void** out) = 0;
  virtual ACFRESULT GetParameter(const acfUID& parameterId, const acfUID& iid, void** out) = 0;
  virtual ACFRESULT GetFrameSize(acfSInt32* width, acfSInt32* height) = 0;
  virtual ACFRESULT GetProjectSize(acfUInt32* width, acfUInt32* height) = 0;
  virtual ACFRESULT GetDisplayAspectRatio(double* ratio) = 0;
  // The effect's length in frames.
  virtual ACFRESULT GetLength(acfUInt32* frames) = 0;
  virtual ACFRESULT GetFrameRate(double* rate) = 0;
  virtual ACFRESULT GetQuality(acfSInt32* quality) = 0;
  // 0 none, 1 single frame, 2 render (multiple frames), 3 real-time play.
  virtual ACFRESULT GetRenderMode(acfSInt32* mode) = 0;

 protected:
  ~IAVXEffectContext() = default;
};

class IAVXFrameContext : public IACFUnknown {
 public:
  virtual ACFRESULT GetFrame(acfSInt32* frame) = 0;
  // The current position, which may lie between frames.
  virtual ACFRESULT GetPosition(double* position) = 0;

 protected:
  ~IAVXFrameContext() = default;
};

class IAVXRenderContext : public IACFUnknown {
 public:
  // 0 none, 1 F1, 2 F2, 3 both.
  virtual ACFRESULT GetField(acfSInt32* field) = 0;
  virtual ACFRESULT GetRegionOfInterest(AVXRect* region) = 0;
  virtual ACFRESULT GetTime(double* time) = 0;

 protected:
  ~IAVXRenderContext() = default;
};

class IAVXOutput : public IACFUnknown {
 public:
  virtual ACFRESULT GetOutput(acfUInt32 index, const acfUID& outputType, const acfUID& iid, void** out) = 0;

 protected:
  ~IAVXOutput() = default;
};

class IAVXImageInput : public IACFUnknown {
 public:
  virtual ACFRESULT GetImage(acfSInt32 frame, acfSInt32 field, acfSInt32 fieldMode, IAVXImage** out) = 0;
  virtual ACFRESULT GetBounds(acfSInt32 frame, acfSInt32 field, acfSInt32 fieldMode, AVXRect* out) = 0;

 protected:
  ~IAVXImageInput() = default;
};

// The later input face: also the source media at full resolution.
class IAVXImageInput_v2 : public IAVXImageInput {
 public:
  virtual ACFRESULT GetImageFullRez(acfSInt32 frame, acfSInt32 field, acfSInt32 fieldMode,
                                    IAVXImage** out) = 0;

 protected:
  ~IAVXImageInput_v2() = default;
};

// A picture in the host's memory.
class IAVXImage : public IACFUnknown {
 public:
  virtual ACFRESULT GetWidth(acfSInt32* width) = 0;
  virtual ACFRESULT GetHeight(acfSInt32* lines) = 0;
  virtual ACFRESULT GetOrigin(acfSInt32* x, acfSInt32* y) = 0;
  virtual ACFRESULT GetPixelAspectRatio(double* aspect) = 0;
  // Field mode: 0 progressive, 1 merged fields, 2 two-field, 3 segmented frame, 4 single field
  // F1, 5 single field F2, 6 progressive F1 only, 7 progressive F2 only.
  virtual ACFRESULT GetFieldMode(acfSInt32* mode) = 0;
  virtual ACFRESULT GetField(acfSInt32* field) = 0;
  virtual ACFRESULT GetTopField(acfSInt32* field) = 0;
  virtual ACFRESULT GetImageFormat(IAVXImageFormat** out) = 0;
  virtual ACFRESULT GetBaseAddress(void** base) = 0;
  virtual ACFRESULT GetBufferSize(std::uint64_t* bytes) = 0;
  // The address of line `line` counted from the top, or null when the buffer has none.
  virtual ACFRESULT GetLineAddress(acfSInt32 line, void** address) = 0;
  virtual ACFRESULT GetRowBytes(std::uint64_t* bytes) = 0;

 protected:
  ~IAVXImage() = default;
};

// How an image's pixels are laid out.
class IAVXImageFormat : public IACFUnknown {
 public:
  virtual ACFRESULT GetColorSpace(acfSInt32* colorSpace) = 0;
  virtual ACFRESULT GetComponentDepth(acfSInt32* depth) = 0;
  virtual ACFRESULT GetComponentCount(acfSInt32* count) = 0;
  // The position of component `which` inside a pixel (0 red, 1 green, 2 blue, 3 alpha; 4 first
  // Y, 5 second Y, 6 Cb, 7 Cr of a 4:2:2 group), or -1.
  virtual ACFRESULT GetComponentIndex(acfSInt32 which, acfSInt32* index) = 0;
  virtual ACFRESULT GetPixelSize(acfSInt32* bytes) = 0;
  // 1 when the bottom line comes first in the buffer.
  virtual ACFRESULT GetLineOrder(acfSInt32* order) = 0;
  // 0 undefined, 1 video range, 2 full range, 3 normalized, 4 custom.
  virtual ACFRESULT GetLevels(acfSInt32* levels) = 0;
  virtual ACFRESULT GetProgressive(acfBool* progressive) = 0;
  // The interleaved 4:2:2 CbYCrY layout reads packing 1 and subsampling 2.
  virtual ACFRESULT GetPacking(acfSInt32* packing) = 0;
  virtual ACFRESULT GetSubsampling(acfSInt32* subsampling) = 0;

 protected:
  ~IAVXImageFormat() = default;
};

// One parameter of an effect instance.
class IAVXParameter : public IACFUnknown {
 public:
  virtual ACFRESULT GetValueInfo(acfUID* type, acfUInt32* size) = 0;
  virtual ACFRESULT GetValue(const acfUID& type, acfUInt32 size, void* data) = 0;
  virtual ACFRESULT SetValue(const acfUID& type, acfUInt32 size, const void* data) = 0;
  virtual ACFRESULT GetValueAtTime(double time, const acfUID& type, acfUInt32 size, void* data) = 0;
  virtual ACFRESULT SetValueAtTime(double time, const acfUID& type, acfUInt32 size, const void* data) = 0;

 protected:
  ~IAVXParameter() = default;
};

// The surface and state an overlay draws with between BeginOverlay and EndOverlay.
class IAVXOverlayContext : public IACFUnknown {
 public:
  virtual ACFRESULT GetEffectContext(IAVXEffectContext** out) = 0;
  virtual ACFRESULT GetTime(double* time) = 0;
  virtual ACFRESULT GetFrame(acfSInt32* frame) = 0;
  virtual ACFRESULT GetPortSize(acfSInt32* width, acfSInt32* height) = 0;
  // Frame fractions (0..1 across and down) to port pixels.
  virtual ACFRESULT FrameToPort(double x, double y, acfSInt32* portX, acfSInt32* portY) = 0;
  // The native drawing context, or null when the host lends none.
  virtual ACFRESULT GetNativeContext(void** context) = 0;
  virtual ACFRESULT GetPixelBuffer(void** base, acfSInt32* width, acfSInt32* height, acfSInt32* rowBytes,
                                   acfSInt32* bytesPerPixel) = 0;

 protected:
  ~IAVXOverlayContext() = default;
};

// Facts from the host's bins. Texts are written into `buffer` of `capacity` characters.
class IAVXBinInformation : public IACFUnknown {
 public:
  virtual ACFRESULT GetSequenceInfo(const acfUID& item, const acfChar* qualifier, acfChar* buffer,
                                    acfUInt32 capacity) = 0;
  virtual ACFRESULT GetTrackInfo(const acfUID& item, const acfChar* qualifier, acfChar* buffer,
                                 acfUInt32 capacity, acfUInt32 reserved, acfUInt16 track) = 0;

 protected:
  ~IAVXBinInformation() = default;
};

// Which track the effect sits on; 0 when none.
class IAVXVisitManager : public IACFUnknown {
 public:
  virtual ACFRESULT GetTrack(IAVXEffectContext* context, acfUInt16* track) = 0;

 protected:
  ~IAVXVisitManager() = default;
};

// Source time codes and clip names under the effect. Texts are written into `buffer` of
// `capacity` characters.
class IAVXTimeCodeInformation : public IACFUnknown {
 public:
  virtual ACFRESULT Prepare(acfSInt32 first, acfSInt32 second) = 0;
  virtual ACFRESULT GetSourceTimeCode(acfSInt32 offset, acfSInt32 kind, acfUInt16 track, acfChar* buffer,
                                      acfUInt32 capacity) = 0;
  virtual ACFRESULT GetSourceName(acfSInt32 reserved, acfUInt16 track, acfChar* buffer,
                                  acfUInt32 capacity) = 0;

 protected:
  ~IAVXTimeCodeInformation() = default;
};
