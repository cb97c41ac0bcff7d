#include "engine/editor/core/PngWriter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"

namespace nuvrel::editor {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kStoredBlockLimit = 65535;

const std::array<std::uint32_t, 256>& crcTable() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t length, std::uint32_t crc = 0xFFFFFFFFu) {
  const auto& table = crcTable();
  for (std::size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

void put32(Bytes& out, std::uint32_t value) {
  out.push_back(std::uint8_t(value >> 24));
  out.push_back(std::uint8_t(value >> 16));
  out.push_back(std::uint8_t(value >> 8));
  out.push_back(std::uint8_t(value));
}

void chunk(Bytes& out, const char type[4], const Bytes& data) {
  put32(out, std::uint32_t(data.size()));
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, crc32(out.data() + typeAt, 4 + data.size()) ^ 0xFFFFFFFFu);
}

std::uint32_t adler32(const Bytes& data) {
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

Bytes storedZlib(const Bytes& raw) {
  Bytes out{0x78, 0x01};
  out.reserve(raw.size() + raw.size() / kStoredBlockLimit * 5 + 16);
  std::size_t at = 0;
  do {
    const std::size_t length = std::min(kStoredBlockLimit, raw.size() - at);
    const bool last = at + length == raw.size();
    out.push_back(last ? 1 : 0);
    out.push_back(std::uint8_t(length));
    out.push_back(std::uint8_t(length >> 8));
    out.push_back(std::uint8_t(~length));
    out.push_back(std::uint8_t(~length >> 8));
    out.insert(out.end(), raw.begin() + std::ptrdiff_t(at), raw.begin() + std::ptrdiff_t(at + length));
    at += length;
  } while (at < raw.size());
  put32(out, adler32(raw));
  return out;
}

}  // namespace

bool writePng(const std::string& path, int width, int height, const std::uint8_t* rgba, int stride,
              std::string* error) {
  // A picture without pixels can't be a PNG (the format needs a width and a height of at least
  // one); refusing it beats throwing out of a screenshot or writing a file no reader opens.
  if (width <= 0 || height <= 0) {
    if (error) *error = "Nothing was written to " + path + ": the picture has no pixels.";
    return false;
  }
  const std::size_t rowBytes = std::size_t(width) * 4;
  Bytes raw;
  raw.reserve((rowBytes + 1) * std::size_t(height));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    const std::uint8_t* row = rgba + std::ptrdiff_t(y) * stride;
    raw.insert(raw.end(), row, row + rowBytes);
  }
  Bytes header;
  put32(header, std::uint32_t(width));
  put32(header, std::uint32_t(height));
  header.insert(header.end(), {8, 6, 0, 0, 0});

  Bytes file{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  chunk(file, "IHDR", header);
  chunk(file, "IDAT", storedZlib(raw));
  chunk(file, "IEND", {});

  return replaceFileAlongPath(path, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()),
                              error);
}

}  // namespace nuvrel::editor
