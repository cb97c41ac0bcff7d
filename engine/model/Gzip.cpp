/*
 * Packs bytes into a single gzip member and unpacks the first member of a byte string, using zlib
 * for raw deflate data only; the header and trailer are written and parsed here. Both directions
 * run a loop that hands zlib input slices and collects output through a fixed chunk. Unpacking
 * returns contents only after the stored checksum and length match what came out.
 */
#include "engine/model/Gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

namespace nuvrel {

namespace {

constexpr std::size_t kChunk = 32768;
// zlib counts its input in 32-bit numbers; larger inputs are handed over in slices.
constexpr std::size_t kInputSlice = std::size_t(1) << 30;

constexpr unsigned char kHeader[10] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff};
constexpr unsigned kFlagHeaderCrc = 2, kFlagExtra = 4, kFlagName = 8, kFlagComment = 16;

unsigned long crcOf(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::size_t at = 0; at < bytes.size(); at += kInputSlice) {
    std::size_t n = std::min(kInputSlice, bytes.size() - at);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), uInt(n));
  }
  return crc;
}

// Hands the stream its next slice of `input` once it has used up the last one.
void feedSlice(z_stream& zs, std::string_view input, std::size_t& fed) {
  if (zs.avail_in != 0 || fed >= input.size()) return;
  std::size_t n = std::min(kInputSlice, input.size() - fed);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + fed));
  // A slice is at most 2^30 bytes, so this narrowing loses nothing.
  zs.avail_in = uInt(n);
  fed += n;
}

void appendLittleEndian32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint32_t littleEndian32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  // Goes from the highest byte down; the unsigned cast keeps bytes of 0x80 and above from
  // sign-extending into the rest.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Where the deflate data of a member starts, or npos when the header runs past the end.
std::size_t dataStart(std::string_view bytes) {
  unsigned flags = static_cast<unsigned char>(bytes[3]);
  std::size_t at = 10;
  if (flags & kFlagExtra) {
    // The length is stored low byte first: 0x02 0x01 means 258, so the next field starts at 270.
    std::size_t extra =
        static_cast<unsigned char>(bytes[10]) | std::size_t(static_cast<unsigned char>(bytes[11])) << 8;
    at = 12 + extra;
  }
  for (unsigned flag : {kFlagName, kFlagComment}) {
    if (!(flags & flag) || at >= bytes.size()) continue;
    std::size_t zero = bytes.find('\0', at);
    // An unterminated string puts the start at the end of the input, which leaves the caller no
    // room for a trailer.
    at = zero == std::string_view::npos ? bytes.size() : zero + 1;
  }
  if (flags & kFlagHeaderCrc) at += 2;
  return at;
}

}  // namespace

std::string gzipCompress(std::string_view bytes) {
  z_stream zs{};
  // Negative window bits make zlib emit bare deflate data, without a wrapper of its own.
  if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(reinterpret_cast<const char*>(kHeader), sizeof kHeader);
  std::size_t fed = 0;
  int ret = Z_OK;
  char chunk[kChunk];
  while (ret == Z_OK) {
    feedSlice(zs, bytes, fed);
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = kChunk;
    // Once the last slice is handed over, each further call asks to finish until the stream ends.
    ret = deflate(&zs, fed == bytes.size() ? Z_FINISH : Z_NO_FLUSH);
    out.append(chunk, kChunk - zs.avail_out);
  }
  deflateEnd(&zs);
  if (ret != Z_STREAM_END) return {};
  appendLittleEndian32(out, std::uint32_t(crcOf(bytes)));
  // The length is kept modulo 2^32: 2^32 + 5 bytes store 5.
  appendLittleEndian32(out, std::uint32_t(bytes.size()));
  return out;
}

std::optional<std::string> gzipDecompress(std::string_view bytes, std::size_t maximum) {
  if (bytes.size() < 18 || static_cast<unsigned char>(bytes[0]) != 0x1f ||
      static_cast<unsigned char>(bytes[1]) != 0x8b || bytes[2] != 0x08)
    return std::nullopt;
  std::size_t start = dataStart(bytes);
  // The first test keeps the subtraction from wrapping when the extra field claims more than is
  // there.
  if (start > bytes.size() || bytes.size() - start < 8) return std::nullopt;
  // Holding back eight bytes means a trailer can be read wherever the stream ends.
  std::string_view data = bytes.substr(start, bytes.size() - start - 8);

  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return std::nullopt;
  std::string out;
  std::size_t fed = 0;
  std::size_t consumed = 0;
  char chunk[kChunk];
  bool ok = false;
  for (;;) {
    feedSlice(zs, data, fed);
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = kChunk;
    uInt before = zs.avail_in;
    int ret = inflate(&zs, Z_NO_FLUSH);
    consumed += before - zs.avail_in;
    out.append(chunk, kChunk - zs.avail_out);
    // Checked per chunk, so output overshoots the limit by at most one chunk; exactly `maximum`
    // bytes pass.
    if (out.size() > maximum) break;
    if (ret == Z_STREAM_END) {
      ok = true;
      break;
    }
    if (ret != Z_OK) break;  // damaged data, or (Z_BUF_ERROR) no progress possible
    // A full chunk may leave output pending, so only spare room proves the end.
    if (zs.avail_in == 0 && fed == data.size() && zs.avail_out > 0) break;  // data ended early
  }
  inflateEnd(&zs);
  if (!ok) return std::nullopt;
  // The trailer follows the deflate data directly; bytes after it are ignored.
  std::size_t trailer = start + consumed;
  if (littleEndian32(bytes, trailer) != std::uint32_t(crcOf(out)) ||
      littleEndian32(bytes, trailer + 4) != std::uint32_t(out.size()))
    return std::nullopt;
  return out;
}

}  // namespace nuvrel
