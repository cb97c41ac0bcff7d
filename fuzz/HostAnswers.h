// What the host-facing fuzz targets and the seed writer share: the host's answers as a stream of
// bytes, and the fields that describe one of the host's picture buffers, in the order they are
// read from the input. Free of the host interfaces, so that the seed writer needs none of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace nuvrel::fuzz {

// Takes values from the input one after another; past its end every value reads as zero, so any
// input is a complete description.
class Answers {
 public:
  Answers(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  template <class T>
  T take() {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
    const std::size_t n = std::min(sizeof value, size_ - at_);
    if (n > 0) std::memcpy(&value, data_ + at_, n);
    at_ += n;
    return value;
  }

  const std::uint8_t* rest() const { return data_ + at_; }
  std::size_t restSize() const { return size_ - at_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

template <class T>
void append(std::string& out, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The host's answer to one call that can fail: 0 success, 1 failure, 2 success with a positive
// code.
inline void appendResult(std::string& out, std::uint8_t result) { append(out, result); }

// A text the host writes into a buffer: its length in characters, then the characters (which the
// host cuts at the buffer's capacity).
inline void appendText(std::string& out, const std::wstring& text) {
  append(out, std::uint16_t(text.size()));
  for (const wchar_t c : text) append(out, std::int32_t(c));
}

// One picture buffer as a host describes it, and how that host lays out the memory it lends.
struct PictureBuffer {
  std::int8_t width = 0;
  std::int8_t height = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;
  double pixelAspect = 1.0;
  std::int8_t fieldMode = 0;
  std::int8_t field = 0;
  std::int8_t topField = 0;
  std::int8_t colorSpace = 2;
  std::int8_t depth = 1;
  std::int8_t components = 4;
  std::int8_t index[8] = {0, 1, 2, 3, 1, 3, 0, 2};
  std::int8_t pixelSize = 4;
  std::int8_t lineOrder = 0;
  std::int8_t levels = 2;
  std::int8_t packing = 0;
  std::int8_t subsampling = 0;
  std::int8_t progressive = 1;
  std::uint16_t failing = 0;       // bit k: the host call of kind k fails (see the target)
  std::uint8_t rowPadding = 0;     // bytes after each line's pixels
  std::uint8_t bufferLines = 0;    // lines the buffer holds
  std::uint8_t lineLayout = 0;     // 0 top line first, 1 bottom line first, 2 no line addresses
  std::uint8_t baseOffset = 0;     // where the base address lies in the buffer
  std::uint8_t sizeShortfall = 0;  // bytes the stated buffer size leaves out at its end
  std::uint16_t statedRowBytes = 0;

  template <class Visit>
  void fields(Visit&& visit) {
    visit(width), visit(height), visit(x), visit(y), visit(pixelAspect), visit(fieldMode), visit(field);
    visit(topField), visit(colorSpace), visit(depth), visit(components);
    for (std::int8_t& i : index) visit(i);
    visit(pixelSize), visit(lineOrder), visit(levels), visit(packing), visit(subsampling);
    visit(progressive), visit(failing), visit(rowPadding), visit(bufferLines), visit(lineLayout);
    visit(baseOffset), visit(sizeShortfall), visit(statedRowBytes);
  }

  void read(Answers& answers) {
    fields([&](auto& value) { value = answers.take<std::remove_reference_t<decltype(value)>>(); });
  }
  void write(std::string& out) {
    fields([&](auto& value) { append(out, value); });
  }
};

// The frame a render places the picture in.
struct PictureFrame {
  std::int8_t width = 0;
  std::int8_t height = 0;
  std::int16_t originX = 0;
  std::int16_t originY = 0;
  std::uint8_t withAlpha = 0;
  std::uint8_t renderField = 0;

  template <class Visit>
  void fields(Visit&& visit) {
    visit(width), visit(height), visit(originX), visit(originY), visit(withAlpha), visit(renderField);
  }
  void read(Answers& answers) {
    fields([&](auto& value) { value = answers.take<std::remove_reference_t<decltype(value)>>(); });
  }
  void write(std::string& out) {
    fields([&](auto& value) { append(out, value); });
  }
};

}  // namespace nuvrel::fuzz
