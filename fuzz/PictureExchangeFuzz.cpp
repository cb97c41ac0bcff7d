// The host lends its pictures as a description (size, origin, fields, pixel format, row bytes) and
// a buffer. Whatever the description says, reading one into a frame, writing a picture back and
// passing one through to another must stay inside the memory the host lent. The fake host here is
// honest about its memory (every line address it gives holds a whole line of the pixel size it
// states, and the base address holds the buffer size it states) and says anything at all
// otherwise; the sanitizers catch a byte touched outside it.
#include <cstdlib>
#include <memory>

#include "engine/avx/PictureExchange.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/HostAnswers.h"
#include "platform/avx/AcfRef.h"
#include "tools/zelvo-host/HostObject.h"

namespace {

using nuvrel::fuzz::Answers;
template <class... Faces>
using Counted = zelvhost::HostObject<Faces...>;
using nuvrel::fuzz::PictureBuffer;

// The host calls a description can make fail, one bit each.
enum Failing : unsigned {
  kWidth = 1u << 0,
  kHeight = 1u << 1,
  kOrigin = 1u << 2,
  kAspect = 1u << 3,
  kFieldMode = 1u << 4,
  kField = 1u << 5,
  kTopField = 1u << 6,
  kFormat = 1u << 7,
  kBase = 1u << 8,
  kBufferSize = 1u << 9,
  kLineAddress = 1u << 10,
  kRowBytes = 1u << 11,
  kColorSpace = 1u << 12,  // and the component count
  kDepth = 1u << 13,       // and the levels
  kIndex = 1u << 14,       // and the line order
  kPixelSize = 1u << 15,   // and the packing, subsampling and progressive flag
};

// Gives `value` unless the call of kind `bit` fails.
template <class T, class V>
ACFRESULT answer(unsigned failing, unsigned bit, T* out, V value) {
  if (failing & bit) return ACF_E_UNEXPECTED;
  *out = T(value);
  return ACF_OK;
}

class Format final : public Counted<IAVXImageFormat> {
 public:
  explicit Format(const PictureBuffer& d) : d_(d) {}
  ACFRESULT QueryInterface(const acfUID&, void** out) override {
    *out = nullptr;
    return ACF_E_NOINTERFACE;
  }
  ACFRESULT GetColorSpace(acfSInt32* v) override { return answer(d_.failing, kColorSpace, v, d_.colorSpace); }
  ACFRESULT GetComponentDepth(acfSInt32* v) override { return answer(d_.failing, kDepth, v, d_.depth); }
  ACFRESULT GetComponentCount(acfSInt32* v) override {
    return answer(d_.failing, kColorSpace, v, d_.components);
  }
  ACFRESULT GetComponentIndex(acfSInt32 which, acfSInt32* v) override {
    if (which < 0 || which >= 8) return ACF_E_INVALIDARG;
    return answer(d_.failing, kIndex, v, d_.index[which]);
  }
  ACFRESULT GetPixelSize(acfSInt32* v) override { return answer(d_.failing, kPixelSize, v, d_.pixelSize); }
  ACFRESULT GetLineOrder(acfSInt32* v) override { return answer(d_.failing, kIndex, v, d_.lineOrder); }
  ACFRESULT GetLevels(acfSInt32* v) override { return answer(d_.failing, kDepth, v, d_.levels); }
  ACFRESULT GetProgressive(acfBool* v) override { return answer(d_.failing, kPixelSize, v, d_.progressive); }
  ACFRESULT GetPacking(acfSInt32* v) override { return answer(d_.failing, kPixelSize, v, d_.packing); }
  ACFRESULT GetSubsampling(acfSInt32* v) override {
    return answer(d_.failing, kPixelSize, v, d_.subsampling);
  }

 private:
  PictureBuffer d_;
};

class Image final : public Counted<IAVXImage> {
 public:
  explicit Image(const PictureBuffer& d) : d_(d) {
    // Every line holds its pixels at the stated size; an 8-bit CbYCrY line two bytes a pixel
    // whatever size is stated, as that layout is read.
    const bool cbycry8 = (d.colorSpace == 3 || d.colorSpace == 4) && d.depth == 1;
    const std::size_t pixel = std::size_t(std::max<int>({d.pixelSize, cbycry8 ? 2 : 1, 1}));
    stride_ = std::size_t(std::max<int>(d.width, 0)) * pixel + d.rowPadding;
    size_ = stride_ * d.bufferLines;
    memory_.reset(new std::uint8_t[size_]);
    baseOffset_ = d.baseOffset % (size_ + 1);
    statedSize_ = size_ - baseOffset_ - std::min<std::size_t>(d.sizeShortfall, size_ - baseOffset_);
  }

  // Fills the buffer with `bytes` over and over; zeros when there are none.
  void fill(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < size_; ++i) memory_[i] = count ? bytes[i % count] : 0;
  }

  ACFRESULT QueryInterface(const acfUID&, void** out) override {
    *out = nullptr;
    return ACF_E_NOINTERFACE;
  }
  ACFRESULT GetWidth(acfSInt32* v) override { return answer(d_.failing, kWidth, v, d_.width); }
  ACFRESULT GetHeight(acfSInt32* v) override { return answer(d_.failing, kHeight, v, d_.height); }
  ACFRESULT GetOrigin(acfSInt32* x, acfSInt32* y) override {
    if (d_.failing & kOrigin) return ACF_E_UNEXPECTED;
    *x = d_.x;
    *y = d_.y;
    return ACF_OK;
  }
  ACFRESULT GetPixelAspectRatio(double* v) override { return answer(d_.failing, kAspect, v, d_.pixelAspect); }
  ACFRESULT GetFieldMode(acfSInt32* v) override { return answer(d_.failing, kFieldMode, v, d_.fieldMode); }
  ACFRESULT GetField(acfSInt32* v) override { return answer(d_.failing, kField, v, d_.field); }
  ACFRESULT GetTopField(acfSInt32* v) override { return answer(d_.failing, kTopField, v, d_.topField); }
  ACFRESULT GetImageFormat(IAVXImageFormat** out) override {
    *out = nullptr;
    if (d_.failing & kFormat) return ACF_E_UNEXPECTED;
    *out = new Format(d_);
    return ACF_OK;
  }
  ACFRESULT GetBaseAddress(void** v) override {
    return answer(d_.failing, kBase, v, static_cast<void*>(memory_.get() + baseOffset_));
  }
  ACFRESULT GetBufferSize(std::uint64_t* v) override {
    return answer(d_.failing, kBufferSize, v, statedSize_);
  }
  ACFRESULT GetLineAddress(acfSInt32 line, void** address) override {
    if (d_.failing & kLineAddress) return ACF_E_UNEXPECTED;
    *address = nullptr;
    const int layout = d_.lineLayout % 3;
    if (layout == 2 || line < 0) return ACF_OK;
    const long long row = layout == 0 ? line : (long long)d_.bufferLines - 1 - line;
    if (row >= 0 && row < d_.bufferLines) *address = memory_.get() + std::size_t(row) * stride_;
    return ACF_OK;
  }
  ACFRESULT GetRowBytes(std::uint64_t* v) override {
    return answer(d_.failing, kRowBytes, v, d_.statedRowBytes);
  }

 private:
  PictureBuffer d_;
  std::unique_ptr<std::uint8_t[]> memory_;
  std::size_t stride_ = 0;
  std::size_t size_ = 0;
  std::size_t baseOffset_ = 0;
  std::size_t statedSize_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The pass-through writes to avx.log: keep it out of the real support folder.
  setenv("HOME", nuvrel::fuzz::scratchFolder().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Answers answers(data, size);
  PictureBuffer first, second;
  nuvrel::fuzz::PictureFrame frame;
  first.read(answers);
  second.read(answers);
  frame.read(answers);
  const AcfRef<Image> source(new Image(first));
  const AcfRef<Image> output(new Image(second));
  source->fill(answers.rest(), answers.restSize());
  output->fill(answers.rest(), answers.restSize());

  nuvrel::ImageBuffer picture;
  zelv::ImageInfo info;
  const bool read = zelv::readImage(source.get(), picture, frame.width, frame.height, frame.originX,
                                    frame.originY, frame.withAlpha & 1, &info);
  // A frame without a size takes the image's own.
  const int width = frame.width > 0 ? frame.width : info.width;
  const int height = frame.height > 0 ? frame.height : info.height;
  if (read && (picture.width != width || picture.height != height ||
               picture.pixels.size() < picture.pixelCount() * 4))
    nuvrel::fuzz::broken();
  if (info.describe().empty() || info.summary().empty()) nuvrel::fuzz::broken();
  if (!read && frame.width > 0 && frame.height > 0) picture.reset(frame.width, frame.height);

  const zelv::LineRange lines = zelv::renderLines(output.get(), frame.renderField % 4);
  zelv::writeImage(picture, output.get(), source.get(), lines);
  zelv::copyImage(source.get(), output.get(), lines);
  return 0;
}
