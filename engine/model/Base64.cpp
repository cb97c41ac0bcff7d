#include "engine/model/Base64.h"

#include <array>
#include <cstdint>

namespace nuvrel {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each alphabet character; -1 for everything else.
constexpr std::array<std::int8_t, 256> makeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = std::int8_t(i);
  return table;
}

constexpr auto kDecode = makeDecodeTable();

bool isSkippedSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byteAt = [&](std::size_t k) { return std::uint32_t(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = byteAt(i) << 16 | byteAt(i + 1) << 8 | byteAt(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(group >> shift) & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = byteAt(i) << 16 | (rest == 2 ? byteAt(i + 1) << 8 : 0);
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t pending = 0;
  int pendingBits = 0;
  int charsInGroup = 0;
  bool padding = false;
  for (char c : text) {
    if (isSkippedSpace(c)) continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    std::int8_t v = kDecode[static_cast<unsigned char>(c)];
    if (padding || v < 0) return std::nullopt;
    pending = (pending << 6) | std::uint32_t(v);
    pendingBits += 6;
    charsInGroup = (charsInGroup + 1) % 4;
    if (pendingBits >= 8) {
      pendingBits -= 8;
      out.push_back(static_cast<char>((pending >> pendingBits) & 0xff));
      pending &= (1u << pendingBits) - 1;
    }
  }
  if (charsInGroup == 1) return std::nullopt;
  return out;
}

}  // namespace nuvrel
