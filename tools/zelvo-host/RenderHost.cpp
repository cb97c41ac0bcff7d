#include "tools/zelvo-host/RenderHost.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "engine/model/WorkerPool.h"

namespace zelvhost {

namespace {

template <class Face, class Object>
ACFRESULT answer(Object* object, void** out) {
  *out = static_cast<Face*>(object);
  object->AddRef();
  return ACF_OK;
}

// The 8-bit code nearest `code`, halves away from zero as std::round takes them, and 0 for a value
// that is not a number. Every value of a clip's lines goes through here, so it stays clear of libm:
// on the non-negative codes left after the clamp, adding a half and cutting the fraction is the
// same rounding.
std::uint8_t byteOf(double code) {
  const double held = code > 0.0 ? (code < 255.0 ? code : 255.0) : 0.0;
  return std::uint8_t(int(held + 0.5));
}

// The host's own YCbCr, written out from the two standards' luma weights (not the engine's code, so
// that a test of the engine against this host would catch a swapped matrix or a wrong scale).
struct Matrix {
  double kr, kb;
};
constexpr Matrix kRec601{0.299, 0.114};
constexpr Matrix kRec709{0.2126, 0.0722};

// How one YCbCr value is stored: 8-bit codes (video or full range), 16-bit 2.14 or float.
struct YCbCrStorage {
  int depth = 1;  // 1, 3 or 6, as the format reports it
  bool video = true;

  int bytes() const { return depth == 1 ? 1 : depth == 3 ? 2 : 4; }
  void put(std::uint8_t* at, double value, bool chroma) const {
    if (depth == 6) {
      const float v = float(value);
      std::memcpy(at, &v, 4);
    } else if (depth == 3) {
      const auto code = std::int16_t(std::clamp(std::round(value * 16384.0), -32768.0, 32767.0));
      std::memcpy(at, &code, 2);
    } else {
      const double code =
          chroma ? 128.0 + (video ? 224.0 : 255.0) * value : (video ? 16.0 + 219.0 * value : 255.0 * value);
      // 0 and 255 are timing codes in 8-bit video; hosts never store them.
      *at = std::uint8_t(std::clamp(std::round(code), 1.0, 254.0));
    }
  }
  double get(const std::uint8_t* at, bool chroma) const {
    if (depth == 6) {
      float v;
      std::memcpy(&v, at, 4);
      return v;
    }
    if (depth == 3) {
      std::int16_t code;
      std::memcpy(&code, at, 2);
      return code / 16384.0;
    }
    if (chroma) return (*at - 128.0) / (video ? 224.0 : 255.0);
    return video ? (*at - 16.0) / 219.0 : *at / 255.0;
  }
};

// A line of Cb Y0 Cr Y1 groups from RGBA: each pixel's luma, the pair's chroma averaged.
void encodeYCbCr(const float* rgba, int width, std::uint8_t* out, Matrix m, const YCbCrStorage& storage) {
  const std::size_t b = std::size_t(storage.bytes());
  for (int x = 0; x < width; x += 2) {
    const float* p[2] = {rgba + std::size_t(x) * 4, rgba + std::size_t(std::min(x + 1, width - 1)) * 4};
    double y[2], cb = 0.0, cr = 0.0;
    for (int i = 0; i < 2; ++i) {
      y[i] = m.kr * p[i][0] + (1.0 - m.kr - m.kb) * p[i][1] + m.kb * p[i][2];
      cb += 0.5 * (p[i][2] - y[i]) / (2.0 * (1.0 - m.kb));
      cr += 0.5 * (p[i][0] - y[i]) / (2.0 * (1.0 - m.kr));
    }
    std::uint8_t* g = out + std::size_t(x) * 2 * b;
    storage.put(g, cb, true);
    storage.put(g + b, y[0], false);
    if (x + 1 >= width) continue;
    storage.put(g + 2 * b, cr, true);
    storage.put(g + 3 * b, y[1], false);
  }
}

void decodeYCbCr(const std::uint8_t* in, int width, float* rgba, Matrix m, const YCbCrStorage& storage) {
  const std::size_t b = std::size_t(storage.bytes());
  for (int x = 0; x < width; x += 2) {
    const std::uint8_t* g = in + std::size_t(x) * 2 * b;
    const double cb = storage.get(g, true);
    const double cr = x + 1 < width ? storage.get(g + 2 * b, true) : 0.0;
    for (int i = 0; i < 2 && x + i < width; ++i) {
      const double y = storage.get(g + (i == 0 ? b : 3 * b), false);
      const double r = y + 2.0 * (1.0 - m.kr) * cr;
      const double bl = y + 2.0 * (1.0 - m.kb) * cb;
      const double gr = (y - m.kr * r - m.kb * bl) / (1.0 - m.kr - m.kb);
      float* o = rgba + std::size_t(x + i) * 4;
      o[0] = float(r);
      o[1] = float(gr);
      o[2] = float(bl);
      o[3] = 1.0f;
    }
  }
}

}  // namespace

bool isYCbCr(PixelKind kind) {
  return kind == PixelKind::YCbCr601 || kind == PixelKind::YCbCr709 || kind == PixelKind::YCbCr709x16 ||
         kind == PixelKind::YCbCr709Float;
}

std::string pixelKindNames() {
  std::string names;
  for (std::size_t i = 0; i < kPixelKinds.size(); ++i)
    names += std::string(i == 0                        ? ""
                         : i + 1 == kPixelKinds.size() ? " or "
                                                       : ", ") +
             pixelKindName(kPixelKinds[i]);
  return names;
}

std::optional<PixelKind> pixelKindNamed(std::string_view name) {
  for (const PixelKind kind : kPixelKinds)
    if (name == pixelKindName(kind)) return kind;
  return std::nullopt;
}

const char* pixelKindName(PixelKind kind) {
  switch (kind) {
    case PixelKind::Rgba8:
      return "rgba8";
    case PixelKind::Rgb16:
      return "rgb16";
    case PixelKind::Float:
      return "float";
    case PixelKind::YCbCr601:
      return "ycbcr601";
    case PixelKind::YCbCr709x16:
      return "ycbcr709-16";
    case PixelKind::YCbCr709Float:
      return "ycbcr709-float";
    default:
      return "ycbcr709";
  }
}

// ---- Images -------------------------------------------------------------------------------------

HostImage::HostImage(const ImageSpec& s) : HostImage(s, {}) {}

namespace {

struct PixelLayout {
  int size;
  int components;
};

PixelLayout pixelLayout(PixelKind kind) {
  switch (kind) {
    case PixelKind::Rgba8:
      return {4, 4};
    case PixelKind::Rgb16:
      return {6, 3};
    case PixelKind::Float:
      return {16, 4};
    case PixelKind::YCbCr709x16:
      return {4, 3};
    case PixelKind::YCbCr709Float:
      return {8, 3};
    default:
      return {2, 3};
  }
}

// Lines padded to 64 bytes, as hosts align them.
std::uint64_t lineStride(const ImageSpec& spec) {
  return (std::uint64_t(std::max(spec.width, 0)) * std::uint64_t(pixelLayout(spec.kind).size) + 63) / 64 * 64;
}

int linesHeld(const ImageSpec& spec) {
  const bool singleField = spec.fieldMode >= 4 && spec.fieldMode <= 7;
  return singleField ? std::max(spec.height, 0) / 2 : std::max(spec.height, 0);
}

}  // namespace

std::size_t HostImage::bufferBytes(const ImageSpec& s) {
  return std::size_t(lineStride(s)) * std::size_t(linesHeld(s));
}

HostImage::HostImage(const ImageSpec& s, nuvrel::LedgerBytes recycled) : spec(s) {
  componentIndex = {0, 1, 2, 3, 1, 3, 0, 2};
  const PixelLayout layout = pixelLayout(spec.kind);
  pixelSize = layout.size, componentCount = layout.components;
  stride = lineStride(spec);
  statedRowBytes = stride;
  componentDepth = spec.kind == PixelKind::Rgb16 || spec.kind == PixelKind::YCbCr709x16     ? 3
                   : spec.kind == PixelKind::Float || spec.kind == PixelKind::YCbCr709Float ? 6
                                                                                            : 1;
  bufferLines = linesHeld(spec);
  const std::size_t size = bufferBytes(spec);
  if (recycled.size() == size)
    buffer = std::move(recycled);
  else
    buffer.assign(size, 0);
}

int HostImage::bytesPerPixel() const { return pixelSize; }

int HostImage::levelsCode() const {
  if (spec.levels != 0) return spec.levels;
  if (ycbcr()) return componentDepth == 1 ? 1 : 3;
  return 2;
}

std::uint8_t* HostImage::lineBytes(int line) {
  if (line < 0 || line >= spec.height) return nullptr;
  int index = line;
  if (singleField()) {
    const int parity = spec.field != spec.topField ? 1 : 0;
    if ((line - parity) % 2 != 0 || line < parity) return nullptr;
    index = (line - parity) / 2;
    if (index >= bufferLines) return nullptr;
  }
  if (spec.bottomLineFirst) index = bufferLines - 1 - index;
  return buffer.data() + std::size_t(stride) * std::size_t(index);
}

void HostImage::setLine(int line, const float* rgba) {
  std::uint8_t* out = lineBytes(line);
  if (!out) return;
  if (ycbcr()) {
    encodeYCbCr(rgba, spec.width, out, spec.kind == PixelKind::YCbCr601 ? kRec601 : kRec709,
                {componentDepth, levelsCode() != 2});
    return;
  }
  if (spec.kind == PixelKind::Rgba8) {
    setBytes(out, rgba);
    return;
  }
  for (int x = 0; x < spec.width; ++x) {
    std::uint8_t* p = out + std::size_t(x) * std::size_t(pixelSize);
    for (int c = 0; c < componentCount; ++c) {
      const float v = rgba[std::size_t(x) * 4 + std::size_t(c)];
      if (spec.kind == PixelKind::Float) {
        std::memcpy(p + c * 4, &v, 4);
      } else {
        const auto code = std::int16_t(std::clamp(std::round(double(v) * 16384.0), -32768.0, 32767.0));
        std::memcpy(p + c * 2, &code, 2);
      }
    }
  }
}

// One line of 8-bit RGBA, alpha always on the full range.
void HostImage::setBytes(std::uint8_t* out, const float* rgba) const {
  const bool video = levelsCode() == 1;
  const double scale = video ? 219.0 : 255.0, offset = video ? 16.0 : 0.0;
  const std::size_t values = std::size_t(std::max(spec.width, 0)) * 4;
  for (std::size_t i = 0; i < values; i += 4) {
    for (std::size_t c = 0; c < 3; ++c) out[i + c] = byteOf(double(rgba[i + c]) * scale + offset);
    out[i + 3] = byteOf(double(rgba[i + 3]) * 255.0);
  }
}

void HostImage::getLine(int line, float* rgba) {
  const std::uint8_t* in = lineBytes(line);
  if (!in) return;
  if (ycbcr()) {
    decodeYCbCr(in, spec.width, rgba, spec.kind == PixelKind::YCbCr601 ? kRec601 : kRec709,
                {componentDepth, levelsCode() != 2});
    return;
  }
  const bool video = levelsCode() == 1;
  for (int x = 0; x < spec.width; ++x) {
    const std::uint8_t* p = in + std::size_t(x) * std::size_t(pixelSize);
    float* o = rgba + std::size_t(x) * 4;
    o[3] = 1.0f;
    for (int c = 0; c < componentCount; ++c) {
      if (spec.kind == PixelKind::Float) {
        std::memcpy(&o[c], p + c * 4, 4);
      } else if (spec.kind == PixelKind::Rgb16) {
        std::int16_t code = 0;
        std::memcpy(&code, p + c * 2, 2);
        o[c] = code / 16384.0f;
      } else {
        o[c] = video && c != 3 ? (p[c] - 16.0f) / 219.0f : p[c] / 255.0f;
      }
    }
  }
}

ACFRESULT HostImage::QueryInterface(const acfUID& iid, void** out) {
  if (!out) return ACF_E_INVALIDARG;
  *out = nullptr;
  if (iid == IID_IACFUnknown || iid == IID_IAVXImage) return answer<IAVXImage>(this, out);
  if (iid == IID_IAVXImageFormat) return answer<IAVXImageFormat>(this, out);
  return ACF_E_NOINTERFACE;
}

ACFRESULT HostImage::GetWidth(acfSInt32* v) { return *v = spec.width, ACF_OK; }
ACFRESULT HostImage::GetHeight(acfSInt32* v) { return *v = spec.height, ACF_OK; }
ACFRESULT HostImage::GetOrigin(acfSInt32* x, acfSInt32* y) {
  *x = spec.x;
  *y = spec.y;
  return ACF_OK;
}
ACFRESULT HostImage::GetPixelAspectRatio(double* v) { return *v = spec.pixelAspect, ACF_OK; }
ACFRESULT HostImage::GetFieldMode(acfSInt32* v) { return *v = spec.fieldMode, ACF_OK; }
ACFRESULT HostImage::GetField(acfSInt32* v) { return *v = spec.field, ACF_OK; }
ACFRESULT HostImage::GetTopField(acfSInt32* v) { return *v = spec.topField, ACF_OK; }
ACFRESULT HostImage::GetImageFormat(IAVXImageFormat** out) {
  AddRef();
  *out = this;
  return ACF_OK;
}
ACFRESULT HostImage::GetBaseAddress(void** base) { return *base = buffer.data(), ACF_OK; }
ACFRESULT HostImage::GetBufferSize(std::uint64_t* bytes) { return *bytes = buffer.size(), ACF_OK; }
ACFRESULT HostImage::GetLineAddress(acfSInt32 line, void** address) {
  // Lines in the buffer's own order, as the buffer holds them.
  *address =
      line >= 0 && line < bufferLines ? buffer.data() + std::size_t(stride) * std::size_t(line) : nullptr;
  return ACF_OK;
}
ACFRESULT HostImage::GetRowBytes(std::uint64_t* bytes) { return *bytes = statedRowBytes, ACF_OK; }
ACFRESULT HostImage::GetColorSpace(acfSInt32* v) {
  *v = spec.kind == PixelKind::YCbCr601 ? 3 : ycbcr() ? 4 : 2;
  return ACF_OK;
}
ACFRESULT HostImage::GetComponentDepth(acfSInt32* v) { return *v = componentDepth, ACF_OK; }
ACFRESULT HostImage::GetComponentCount(acfSInt32* v) { return *v = componentCount, ACF_OK; }
ACFRESULT HostImage::GetComponentIndex(acfSInt32 which, acfSInt32* index) {
  *index = which >= 0 && which < 8 ? componentIndex[std::size_t(which)] : -1;
  return ACF_OK;
}
ACFRESULT HostImage::GetPixelSize(acfSInt32* v) { return *v = pixelSize, ACF_OK; }
ACFRESULT HostImage::GetLineOrder(acfSInt32* v) { return *v = spec.bottomLineFirst ? 1 : 0, ACF_OK; }
ACFRESULT HostImage::GetLevels(acfSInt32* v) { return *v = levelsCode(), ACF_OK; }
ACFRESULT HostImage::GetProgressive(acfBool* v) { return *v = spec.fieldMode == 0 ? 1 : 0, ACF_OK; }
ACFRESULT HostImage::GetPacking(acfSInt32* v) { return *v = ycbcr() ? 1 : 0, ACF_OK; }
ACFRESULT HostImage::GetSubsampling(acfSInt32* v) { return *v = ycbcr() ? 2 : 0, ACF_OK; }

ACFRESULT HostImageInput::QueryInterface(const acfUID& iid, void** out) {
  if (!out) return ACF_E_INVALIDARG;
  *out = nullptr;
  if (iid == IID_IACFUnknown || iid == IID_IAVXImageInput) return answer<IAVXImageInput>(this, out);
  return ACF_E_NOINTERFACE;
}

ACFRESULT HostImageInput::GetImage(acfSInt32, acfSInt32, acfSInt32, IAVXImage** out) {
  if (!out) return ACF_E_POINTER;
  *out = nullptr;
  if (!image) return ACF_E_UNEXPECTED;
  image->AddRef();
  *out = image.get();
  return ACF_OK;
}

ACFRESULT HostImageInput::GetBounds(acfSInt32, acfSInt32, acfSInt32, AVXRect* out) {
  if (!out || !image) return ACF_E_POINTER;
  *out = {image->spec.x, image->spec.y, image->spec.x + image->spec.width,
          image->spec.y + image->spec.height};
  return ACF_OK;
}

// ---- Parameters and the effect context ------------------------------------------------------------

double HostParameter::number() const {
  double v = 0.0;
  if (type == ACFTypeID_Double && bytes.size() == sizeof v) std::memcpy(&v, bytes.data(), sizeof v);
  if ((type == ACFTypeID_UInt32 || type == ACFTypeID_Boolean) && bytes.size() == 4) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data(), 4);
    v = word;
  }
  return v;
}

void HostParameter::setNumber(double value) {
  if (type == ACFTypeID_Double) {
    bytes.assign(reinterpret_cast<const char*>(&value), sizeof value);
  } else {
    const std::uint32_t word = std::uint32_t(value);
    bytes.assign(reinterpret_cast<const char*>(&word), sizeof word);
  }
}

ACFRESULT HostParameter::QueryInterface(const acfUID& iid, void** out) {
  if (!out) return ACF_E_INVALIDARG;
  *out = nullptr;
  if (iid == IID_IACFUnknown || iid == IID_IAVXParameter) return answer<IAVXParameter>(this, out);
  return ACF_E_NOINTERFACE;
}

ACFRESULT HostParameter::GetValueInfo(acfUID* t, acfUInt32* size) {
  *t = type;
  *size = acfUInt32(bytes.size());
  return ACF_OK;
}

ACFRESULT HostParameter::GetValue(const acfUID& t, acfUInt32 size, void* data) {
  if (t != type || size != bytes.size() || !data) return ACF_E_INVALIDARG;
  std::memcpy(data, bytes.data(), size);
  return ACF_OK;
}

ACFRESULT HostParameter::SetValue(const acfUID& t, acfUInt32 size, const void* data) {
  // Byte arrays take any length, numbers only their own.
  if (t != type || (type != ACFTypeID_ByteArray && size != bytes.size()) || (!data && size != 0))
    return ACF_E_INVALIDARG;
  bytes.assign(static_cast<const char*>(data), size);
  ++writes;
  return ACF_OK;
}

ACFRESULT HostParameter::GetValueAtTime(double, const acfUID& t, acfUInt32 size, void* data) {
  return GetValue(t, size, data);
}

ACFRESULT HostParameter::SetValueAtTime(double, const acfUID& t, acfUInt32 size, const void* data) {
  return SetValue(t, size, data);
}

void HostEffectContext::addDefinedParameters(const RecordedDefinition& effect) {
  const auto add = [&](const acfUID& id, const acfUID& type, const std::string* defaultBytes) {
    AcfRef<HostParameter> p(new HostParameter());
    p->type = type;
    const std::size_t size = type == ACFTypeID_Double ? 8 : 4;
    p->bytes = defaultBytes && defaultBytes->size() == size ? *defaultBytes : std::string(size, '\0');
    parameters[id] = std::move(p);
  };
  const std::function<void(const RecordedDefinition&)> walk = [&](const RecordedDefinition& d) {
    for (const AcfRef<RecordedDefinition>& p : d.parameters) {
      const RecordedAttribute* value = p->attribute(ACFATTR_ParamDefinition_Default);
      if (p->type == ACFTypeID_ByteArray) {
        AcfRef<HostParameter> data(new HostParameter());
        data->type = p->type;
        if (value) data->bytes = value->bytes;
        parameters[p->id] = std::move(data);
        if (!p->name.empty()) labels[p->name] = p->id;
        continue;
      }
      if (p->type != ACFTypeID_Double && p->type != ACFTypeID_UInt32 && p->type != ACFTypeID_Boolean)
        continue;
      add(p->id, p->type, value ? &value->bytes : nullptr);
      if (!p->name.empty()) labels[p->name] = p->id;
    }
    if (const RecordedAttribute* enabler = d.attribute(ACFATTR_LayoutDefinition_Enabler);
        enabler && enabler->bytes.size() == sizeof(acfUID)) {
      acfUID id{};
      std::memcpy(&id, enabler->bytes.data(), sizeof id);
      const RecordedAttribute* on = d.attribute(ACFATTR_LayoutDefinition_EnablerDefault);
      add(id, ACFTypeID_Boolean, on ? &on->bytes : nullptr);
    }
    for (const AcfRef<RecordedDefinition>& child : d.layouts) walk(*child);
  };
  walk(effect);
}

HostParameter* HostEffectContext::parameter(const acfUID& id) {
  const auto found = parameters.find(id);
  return found == parameters.end() ? nullptr : found->second.get();
}

HostParameter* HostEffectContext::parameterLabelled(const std::string& label) {
  const auto found = labels.find(label);
  return found == labels.end() ? nullptr : parameter(found->second);
}

ACFRESULT HostEffectContext::QueryInterface(const acfUID& iid, void** out) {
  if (!out) return ACF_E_INVALIDARG;
  *out = nullptr;
  if (iid == IID_IACFUnknown || iid == IID_IAVXEffectContext) return answer<IAVXEffectContext>(this, out);
  return ACF_E_NOINTERFACE;
}

ACFRESULT HostEffectContext::GetNumInputs(acfUInt32* count) {
  return *count = acfUInt32(inputs.size()), ACF_OK;
}

ACFRESULT HostEffectContext::GetInput(acfUInt32 index, const acfUID& inputType, const acfUID& iid,
                                      void** out) {
  if (!out) return ACF_E_POINTER;
  *out = nullptr;
  if (inputType != AVXInputTypeID_Image) return ACF_E_NOTIMPL;
  if (index >= inputs.size() || !inputs[index]) return ACF_E_INVALIDARG;
  return inputs[index]->QueryInterface(iid, out);
}

ACFRESULT HostEffectContext::GetParameter(const acfUID& id, const acfUID& iid, void** out) {
  if (!out) return ACF_E_POINTER;
  *out = nullptr;
  HostParameter* p = parameter(id);
  if (!p) return ACF_E_INVALIDARG;
  return p->QueryInterface(iid, out);
}

ACFRESULT HostEffectContext::GetFrameSize(acfSInt32* w, acfSInt32* h) {
  *w = frameWidth;
  *h = frameHeight;
  return ACF_OK;
}
ACFRESULT HostEffectContext::GetProjectSize(acfUInt32* w, acfUInt32* h) {
  *w = projectWidth;
  *h = projectHeight;
  return ACF_OK;
}
ACFRESULT HostEffectContext::GetDisplayAspectRatio(double* ratio) { return *ratio = displayAspect, ACF_OK; }
ACFRESULT HostEffectContext::GetLength(acfUInt32* frames) { return *frames = length, ACF_OK; }
ACFRESULT HostEffectContext::GetFrameRate(double* value) { return *value = rate, ACF_OK; }
ACFRESULT HostEffectContext::GetQuality(acfSInt32* q) { return *q = quality, ACF_OK; }
ACFRESULT HostEffectContext::GetRenderMode(acfSInt32* mode) { return *mode = renderMode, ACF_OK; }

// ---- One render call ------------------------------------------------------------------------------

ACFRESULT HostRenderCall::QueryInterface(const acfUID& iid, void** out) {
  if (!out) return ACF_E_INVALIDARG;
  *out = nullptr;
  if (iid == IID_IACFUnknown || iid == IID_IAVXFrameContext) return answer<IAVXFrameContext>(this, out);
  if (iid == IID_IAVXRenderContext) return answer<IAVXRenderContext>(this, out);
  if (iid == IID_IAVXOutput) return answer<IAVXOutput>(this, out);
  return ACF_E_NOINTERFACE;
}

ACFRESULT HostRenderCall::GetFrame(acfSInt32* v) { return *v = frame, ACF_OK; }
ACFRESULT HostRenderCall::GetPosition(double* v) { return *v = frame, ACF_OK; }
ACFRESULT HostRenderCall::GetField(acfSInt32* v) { return *v = field, ACF_OK; }
ACFRESULT HostRenderCall::GetRegionOfInterest(AVXRect* region) {
  if (!output) return ACF_E_POINTER;
  *region = {0, 0, output->spec.width, output->spec.height};
  return ACF_OK;
}
ACFRESULT HostRenderCall::GetTime(double* v) { return *v = time, ACF_OK; }
ACFRESULT HostRenderCall::GetOutput(acfUInt32 index, const acfUID& outputType, const acfUID& iid,
                                    void** out) {
  if (!out) return ACF_E_POINTER;
  *out = nullptr;
  if (index != 0 || outputType != AVXOutputTypeID_Image || !output) return ACF_E_INVALIDARG;
  return output->QueryInterface(iid, out);
}

ACFRESULT renderEffect(IAVXEffect& effect, HostEffectContext& context, const AcfRef<HostImage>& output,
                       acfSInt32 field, acfSInt32 frame) {
  AcfRef<HostRenderCall> call(new HostRenderCall());
  call->output = output;
  call->field = field;
  call->frame = frame;
  call->time = frame;
  return effect.Render(&context, nullptr, nullptr, nullptr, static_cast<IAVXFrameContext*>(call.get()),
                       static_cast<IAVXRenderContext*>(call.get()), static_cast<IAVXOutput*>(call.get()));
}

// ---- The overlay surface ---------------------------------------------------------------------------

HostOverlaySurface::HostOverlaySurface(AcfRef<HostEffectContext> effectContext, int width, int height, int l,
                                       int t, int r, int b)
    : effect(std::move(effectContext)),
      portWidth(width),
      portHeight(height),
      left(l),
      top(t),
      right(r),
      bottom(b),
      pixels(std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0)) * 4, 0) {}

ACFRESULT HostOverlaySurface::QueryInterface(const acfUID& iid, void** out) {
  if (!out) return ACF_E_INVALIDARG;
  *out = nullptr;
  if (iid == IID_IACFUnknown || iid == IID_IAVXOverlayContext) return answer<IAVXOverlayContext>(this, out);
  return ACF_E_NOINTERFACE;
}

ACFRESULT HostOverlaySurface::GetEffectContext(IAVXEffectContext** out) {
  if (!out) return ACF_E_POINTER;
  *out = nullptr;
  if (!effect) return ACF_E_UNEXPECTED;
  effect->AddRef();
  *out = effect.get();
  return ACF_OK;
}
ACFRESULT HostOverlaySurface::GetTime(double* v) { return *v = time, ACF_OK; }
ACFRESULT HostOverlaySurface::GetFrame(acfSInt32* v) { return *v = acfSInt32(time), ACF_OK; }
ACFRESULT HostOverlaySurface::GetPortSize(acfSInt32* w, acfSInt32* h) {
  *w = portWidth;
  *h = portHeight;
  return ACF_OK;
}
ACFRESULT HostOverlaySurface::FrameToPort(double x, double y, acfSInt32* px, acfSInt32* py) {
  *px = acfSInt32(std::lround(left + x * (right - left)));
  *py = acfSInt32(std::lround(top + y * (bottom - top)));
  return ACF_OK;
}
ACFRESULT HostOverlaySurface::GetNativeContext(void** context) { return *context = nullptr, ACF_OK; }
ACFRESULT HostOverlaySurface::GetPixelBuffer(void** base, acfSInt32* w, acfSInt32* h, acfSInt32* rowBytes,
                                             acfSInt32* bpp) {
  *base = pixels.data();
  *w = portWidth;
  *h = portHeight;
  *rowBytes = portWidth * 4;
  *bpp = bytesPerPixel;
  return ACF_OK;
}

// ---- Pictures ----------------------------------------------------------------------------------------

std::vector<float> backgroundPicture(int width, int height) {
  std::vector<float> rgba(std::size_t(width) * std::size_t(height) * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float* p = rgba.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
      const float u = (x + 0.5f) / width, v = (y + 0.5f) / height;
      // Colour bars over a vertical ramp: every channel moves somewhere in the frame.
      const int bar = int(u * 8.0f);
      p[0] = ((bar & 1) ? 0.75f : 0.15f) * (1.0f - 0.5f * v) + 0.1f * v;
      p[1] = ((bar & 2) ? 0.75f : 0.15f) * (1.0f - 0.5f * v) + 0.1f * u;
      p[2] = ((bar & 4) ? 0.75f : 0.15f) * (1.0f - 0.5f * v) + 0.1f * (1.0f - u);
      p[3] = 1.0f;
    }
  return rgba;
}

std::vector<float> foregroundPicture(int width, int height) {
  std::vector<float> rgba(std::size_t(width) * std::size_t(height) * 4);
  const float cx = width / 2.0f, cy = height / 2.0f, r = std::min(width, height) * 0.35f;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float* p = rgba.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
      const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
      if (dx * dx + dy * dy <= r * r) {
        p[0] = 0.9f, p[1] = 0.35f + 0.3f * (dy / r), p[2] = 0.2f, p[3] = 1.0f;
      } else if (((x + y) / 16) % 2 == 0) {
        p[0] = 0.2f, p[1] = 0.6f, p[2] = 0.9f, p[3] = 0.5f;
      }
    }
  return rgba;
}

namespace {

constexpr int kLinesPerBand = 16;

// A line of 8-bit RGBA as stored, opaque; a line the image does not hold (the other field's) is
// black, as the line the generic path leaves unread.
void opaqueLine(HostImage& image, int line, std::uint8_t* out) {
  const std::size_t values = std::size_t(std::max(image.spec.width, 0)) * 4;
  const std::uint8_t* in = image.lineBytes(line);
  for (std::size_t i = 0; i < values; i += 4) {
    for (std::size_t c = 0; c < 3; ++c) out[i + c] = in ? in[i + c] : 0;
    out[i + 3] = 255;
  }
}

}  // namespace

// A clip's pictures and a frame's display bytes are the host's work on every frame, and on one
// thread they would hold the render loop up as long as the effect itself does.
void forLineBands(int lines, const std::function<void(int, int)>& body) {
  nuvrel::WorkerPool& pool = nuvrel::WorkerPool::shared();
  const int bands = std::clamp(lines / kLinesPerBand, 1, int(4 * pool.threads()));
  if (bands == 1) {
    body(0, lines);
    return;
  }
  pool.forEach(unsigned(bands), [&](unsigned i) {
    body(int(std::int64_t(i) * lines / bands), int(std::int64_t(i + 1) * lines / bands));
  });
}

nuvrel::LedgerBytes displayBytes(HostImage& image) {
  nuvrel::LedgerBytes bytes;
  displayBytes(image, bytes);
  return bytes;
}

void displayBytes(HostImage& image, nuvrel::LedgerBytes& bytes) {
  const int w = std::max(image.spec.width, 0), h = std::max(image.spec.height, 0);
  bytes.resize(std::size_t(w) * std::size_t(h) * 4);
  // Full-range 8-bit RGBA already holds the codes shown: only its alpha is made opaque.
  const bool asStored =
      image.spec.kind == PixelKind::Rgba8 && (image.spec.levels == 0 || image.spec.levels == 2);
  forLineBands(h, [&](int first, int end) {
    if (asStored) {
      for (int line = first; line < end; ++line)
        opaqueLine(image, line, bytes.data() + std::size_t(line) * std::size_t(w) * 4);
      return;
    }
    std::vector<float> row(std::size_t(w) * 4);
    for (int line = first; line < end; ++line) {
      std::fill(row.begin(), row.end(), 0.0f);
      image.getLine(line, row.data());
      std::uint8_t* out = bytes.data() + std::size_t(line) * std::size_t(w) * 4;
      for (std::size_t i = 0; i < row.size(); ++i) {
        const float v = i % 4 == 3 ? 1.0f : row[i];
        out[i] = std::uint8_t(std::clamp(std::round((std::isnan(v) ? 0.0f : v) * 255.0f), 0.0f, 255.0f));
      }
    }
  });
}

AcfRef<HostImage> imageOf(const ImageSpec& spec, const std::vector<float>& rgba) {
  AcfRef<HostImage> image(new HostImage(spec));
  forLineBands(spec.height, [&](int first, int end) {
    for (int line = first; line < end; ++line)
      image->setLine(line, rgba.data() + std::size_t(line) * std::size_t(spec.width) * 4);
  });
  return image;
}

}  // namespace zelvhost
