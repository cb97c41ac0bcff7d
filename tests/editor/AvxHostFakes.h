#pragma once

// A host effect for the dialog and the frame source, scripted by the test: image inputs whose
// fetch modes each deliver a clean frame, a line-doubled one or nothing (switchable from a given
// request on), a "Graph" parameter that can refuse to keep what is written, and the frame and
// render contexts of a dialog call. avx.log goes to the fixture's temporary HOME.

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/avx/AvxLog.h"
#include "engine/avx/Identifiers.h"
#include "tools/zelvo-host/RenderHost.h"

namespace nuvrel::editor::testing {

enum class Delivers { Nothing, Clean, LineDoubled };

// A picture of `width` x `height` whose lines all differ, or one field with each line repeated.
inline AcfRef<zelvhost::HostImage> scriptedImage(int width, int height, bool lineDoubled, int frame) {
  zelvhost::ImageSpec spec;
  spec.kind = zelvhost::PixelKind::Float;
  spec.width = width;
  spec.height = height;
  std::vector<float> rgba(std::size_t(width) * std::size_t(height) * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int line = lineDoubled ? y / 2 * 2 : y;
      float* p = rgba.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
      // Lines follow no straight ramp: a clean picture must not pass for one field interpolated.
      p[0] = float((line * 7919) % 101) / 101.0f;
      p[1] = float(x) / float(width);
      p[2] = float(frame % 10) / 10.0f;
      p[3] = 1.0f;
    }
  return zelvhost::imageOf(spec, rgba);
}

class ScriptedInput final : public zelvhost::HostObject<IAVXImageInput_v2> {
 public:
  ScriptedInput(int width, int height, bool hasV2) : width_(width), height_(height), v2_(hasV2) {}

  // What each mode gives; from request `changeAt` of a mode on, `later` gives its answer instead.
  std::array<Delivers, 4> delivers{Delivers::Clean, Delivers::Clean, Delivers::Clean, Delivers::Clean};
  std::array<Delivers, 4> later = delivers;
  std::array<int, 4> changeAt{1 << 30, 1 << 30, 1 << 30, 1 << 30};
  // Frames the two-field request delivers line-doubled even while it otherwise gives clean ones.
  std::vector<int> doubledFrames;
  std::array<int, 4> requests{};
  int totalRequests = 0;
  // Above 0: pictures this wide instead of the frame's width (the editor fits them into the frame).
  int imageWidth = 0;

  ACFRESULT QueryInterface(const acfUID& iid, void** out) override {
    *out = nullptr;
    if (iid == IID_IACFUnknown || iid == IID_IAVXImageInput || (v2_ && iid == IID_IAVXImageInput_v2)) {
      AddRef();
      *out = static_cast<IAVXImageInput_v2*>(this);
      return ACF_OK;
    }
    return ACF_E_NOINTERFACE;
  }
  ACFRESULT GetImage(acfSInt32 frame, acfSInt32 field, acfSInt32 fieldMode, IAVXImage** out) override {
    // The modes differ in what they ask: mode 1 asks progressive, mode 2 the render field.
    const int mode = fieldMode == 0 ? 1 : field != 3 ? 2 : 0;
    return answer(mode, frame, out);
  }
  ACFRESULT GetImageFullRez(acfSInt32 frame, acfSInt32, acfSInt32, IAVXImage** out) override {
    return answer(3, frame, out);
  }
  ACFRESULT GetBounds(acfSInt32, acfSInt32, acfSInt32, AVXRect* out) override {
    *out = {0, 0, width_, height_};
    return ACF_OK;
  }

 private:
  ACFRESULT answer(int mode, int frame, IAVXImage** out) {
    *out = nullptr;
    ++totalRequests;
    const int request = requests[std::size_t(mode)]++;
    Delivers what =
        request >= changeAt[std::size_t(mode)] ? later[std::size_t(mode)] : delivers[std::size_t(mode)];
    if (what == Delivers::Clean && mode == 0 &&
        std::find(doubledFrames.begin(), doubledFrames.end(), frame) != doubledFrames.end())
      what = Delivers::LineDoubled;
    if (what == Delivers::Nothing) return AVX_E_DATA_NOT_AVAILABLE;
    const int width = imageWidth > 0 ? imageWidth : width_;
    *out = scriptedImage(width, height_, what == Delivers::LineDoubled, frame).release();
    return ACF_OK;
  }

  int width_, height_;
  bool v2_;
};

// The effect's "Graph" parameter; it can drop writes (reads then give the old text) or fail them.
class GraphParameter final : public zelvhost::HostObject<IAVXParameter> {
 public:
  std::string bytes;
  int dropWrites = 0;  // writes that are silently not kept
  bool neverKeep = false;
  ACFRESULT failWrites = ACF_OK;
  std::vector<std::string> written;

  ACFRESULT QueryInterface(const acfUID&, void**) override { return ACF_E_NOINTERFACE; }
  ACFRESULT GetValueInfo(acfUID* type, acfUInt32* size) override {
    *type = ACFTypeID_ByteArray;
    *size = acfUInt32(bytes.size());
    return ACF_OK;
  }
  ACFRESULT GetValue(const acfUID&, acfUInt32 size, void* data) override {
    if (size != bytes.size()) return ACF_E_INVALIDARG;
    std::copy(bytes.begin(), bytes.end(), static_cast<char*>(data));
    return ACF_OK;
  }
  ACFRESULT SetValue(const acfUID&, acfUInt32 size, const void* data) override {
    if (ACFFAILED(failWrites)) return failWrites;
    written.emplace_back(static_cast<const char*>(data), size);
    if (neverKeep || dropWrites > 0) {
      dropWrites = std::max(dropWrites - 1, 0);
      return ACF_OK;
    }
    bytes = written.back();
    return ACF_OK;
  }
  ACFRESULT GetValueAtTime(double, const acfUID& t, acfUInt32 size, void* data) override {
    return GetValue(t, size, data);
  }
  ACFRESULT SetValueAtTime(double, const acfUID& t, acfUInt32 size, const void* data) override {
    return SetValue(t, size, data);
  }
};

class ScriptedEffect final
    : public zelvhost::HostObject<IAVXEffectContext, IAVXFrameContext, IAVXRenderContext> {
 public:
  std::vector<AcfRef<ScriptedInput>> inputs;
  AcfRef<GraphParameter> graph{new GraphParameter()};
  acfSInt32 width = 96, height = 54;  // tall enough for the line-doubling check
  acfUInt32 length = 48;
  double rate = 25.0;
  double displayAspect = 16.0 / 9.0;
  acfSInt32 currentFrame = 0;
  acfSInt32 field = 3;

  // One input per picture layer; `v2` offers the source media.
  void addInputs(int count, bool v2 = true) {
    for (int i = 0; i < count; ++i) inputs.emplace_back(new ScriptedInput(width, height, v2));
  }

  ACFRESULT QueryInterface(const acfUID&, void**) override { return ACF_E_NOINTERFACE; }
  ACFRESULT GetNumInputs(acfUInt32* count) override {
    *count = acfUInt32(inputs.size());
    return ACF_OK;
  }
  ACFRESULT GetInput(acfUInt32 index, const acfUID& type, const acfUID& iid, void** out) override {
    *out = nullptr;
    if (type != AVXInputTypeID_Image || index >= inputs.size()) return ACF_E_INVALIDARG;
    return inputs[index]->QueryInterface(iid, out);
  }
  ACFRESULT GetParameter(const acfUID& id, const acfUID& iid, void** out) override {
    *out = nullptr;
    if (id != PID_ZELV_Graph || iid != IID_IAVXParameter) return ACF_E_INVALIDARG;
    graph->AddRef();
    *out = static_cast<IAVXParameter*>(graph.get());
    return ACF_OK;
  }
  ACFRESULT GetFrameSize(acfSInt32* w, acfSInt32* h) override {
    *w = width;
    *h = height;
    return ACF_OK;
  }
  ACFRESULT GetProjectSize(acfUInt32* w, acfUInt32* h) override {
    *w = acfUInt32(width);
    *h = acfUInt32(height);
    return ACF_OK;
  }
  ACFRESULT GetDisplayAspectRatio(double* ratio) override {
    *ratio = displayAspect;
    return ACF_OK;
  }
  ACFRESULT GetLength(acfUInt32* frames) override {
    *frames = length;
    return ACF_OK;
  }
  ACFRESULT GetFrameRate(double* r) override {
    *r = rate;
    return ACF_OK;
  }
  ACFRESULT GetQuality(acfSInt32* q) override {
    *q = 0;
    return ACF_OK;
  }
  ACFRESULT GetRenderMode(acfSInt32* mode) override {
    *mode = 1;
    return ACF_OK;
  }
  ACFRESULT GetFrame(acfSInt32* frame) override {
    *frame = currentFrame;
    return ACF_OK;
  }
  ACFRESULT GetPosition(double* position) override {
    *position = currentFrame;
    return ACF_OK;
  }
  ACFRESULT GetField(acfSInt32* f) override {
    *f = field;
    return ACF_OK;
  }
  ACFRESULT GetRegionOfInterest(AVXRect* region) override {
    *region = {0, 0, width, height};
    return ACF_OK;
  }
  ACFRESULT GetTime(double* time) override {
    *time = currentFrame;
    return ACF_OK;
  }
};

// avx.log's lines without their time stamps.
inline std::vector<std::string> avxLogTexts() {
  std::vector<std::string> texts;
  std::ifstream in(zelv::avxLogPath(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) texts.push_back(line.size() >= 21 ? line.substr(21) : line);
  return texts;
}

// The whole log, for failure messages.
inline std::string avxLogText() {
  std::string text;
  for (const std::string& line : avxLogTexts()) text += line + "\n";
  return text;
}

inline int avxLogCount(const std::string& part) {
  const std::vector<std::string> lines = avxLogTexts();
  return int(std::count_if(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

}  // namespace nuvrel::editor::testing
