#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The digest and signature primitives the engine needs, on OpenSSL's libcrypto. Thin on purpose:
// what to trust and why lives with the callers.
namespace nuvrel::crypto {

using Digest256 = std::array<std::uint8_t, 32>;

// SHA-256 fed in any pieces. Not copyable: it owns a libcrypto context.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* bytes, std::size_t length);
  // The digest of everything fed so far; the state starts afresh afterwards.
  Digest256 finish();

 private:
  struct Context;
  Context* context_;
};

// True when `derSignature` (an ASN.1 ECDSA-Sig-Value) is a valid signature of the 32-byte
// `digest` by the P-256 public key given as its uncompressed 65-byte point. A point that is not
// on the curve, or any other malformed input, verifies nothing.
bool verifyP256Digest(std::span<const std::uint8_t> publicPoint, std::span<const std::uint8_t> digest,
                      std::span<const std::uint8_t> derSignature);

}  // namespace nuvrel::crypto
