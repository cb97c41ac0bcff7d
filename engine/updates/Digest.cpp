/*
 * Computes SHA-256 digests of memory and files, and checks raw P-256 signatures against a digest.
 * A file passes through the hash state in chunks, so its size does not decide the memory used.
 * Signatures arrive as fixed-width r and s and are re-encoded as DER before the crypto layer
 * verifies them.
 */
#include "engine/updates/Digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace nuvrel {

namespace {

constexpr std::size_t kRawSignatureBytes = 64;
constexpr std::size_t kScalarBytes = 32;
constexpr std::size_t kPublicKeyBytes = 65;
constexpr std::uint8_t kUncompressedPoint = 0x04;
constexpr std::size_t kFileChunk = 65536;

void appendDerInteger(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> value) {
  // Stops before the last byte, so an all-zero value keeps one 00 byte; `value` must not be empty,
  // since its first byte is read below.
  std::size_t skip = 0;
  while (skip + 1 < value.size() && value[skip] == 0) ++skip;
  value = value.subspan(skip);
  // DER integers are signed: a set top bit would make the number negative.
  const bool pad = (value[0] & 0x80) != 0;
  out.push_back(0x02);
  // At most 33 for a 32-byte scalar: 80 followed by 31 more bytes is written as 02 21 00 80 and
  // the rest.
  out.push_back(static_cast<std::uint8_t>(value.size() + (pad ? 1 : 0)));
  if (pad) out.push_back(0x00);
  out.insert(out.end(), value.begin(), value.end());
}

}  // namespace

Digest256 sha256(std::string_view bytes) {
  Sha256 state;
  state.update(bytes.data(), bytes.size());
  return state.finish();
}

std::string toHex(const void* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::string out;
  out.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 0x0f]);
  }
  return out;
}

std::string sha256Hex(std::string_view bytes) {
  const Digest256 digest = sha256(bytes);
  return toHex(digest.data(), digest.size());
}

std::optional<Digest256> sha256File(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Sha256 state;
  std::vector<char> chunk(kFileChunk);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    // A signal came before any data was read, so the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    state.update(chunk.data(), std::size_t(n));
  }
  ::close(fd);
  // After a failed read the state covers only the start of the file, so no digest is given.
  if (!ok) return std::nullopt;
  return state.finish();
}

std::vector<std::uint8_t> ecdsaRawToDer(std::span<const std::uint8_t> raw) {
  if (raw.size() != kRawSignatureBytes) return {};
  std::vector<std::uint8_t> integers;
  appendDerInteger(integers, raw.first(kScalarBytes));
  appendDerInteger(integers, raw.subspan(kScalarBytes));
  // Two integers take at most 2 * (2 + 33) = 70 bytes, below 128, so a single length byte is
  // enough.
  std::vector<std::uint8_t> der{0x30, static_cast<std::uint8_t>(integers.size())};
  der.insert(der.end(), integers.begin(), integers.end());
  return der;
}

bool verifyEcdsaP256(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> digest,
                     std::span<const std::uint8_t> signature) {
  // The size test comes first so that reading publicKey[0] stays in bounds.
  if (publicKey.size() != kPublicKeyBytes || publicKey[0] != kUncompressedPoint ||
      signature.size() != kRawSignatureBytes)
    return false;
  return crypto::verifyP256Digest(publicKey, digest, ecdsaRawToDer(signature));
}

}  // namespace nuvrel
