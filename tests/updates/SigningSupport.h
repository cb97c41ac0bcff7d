#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/updates/Digest.h"

namespace nuvrel::testing {

// A key pair made for one test run; its private half exists only in this process.
class ThrowawayKey {
 public:
  ThrowawayKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")) {}
  ~ThrowawayKey() { EVP_PKEY_free(key_); }
  ThrowawayKey(const ThrowawayKey&) = delete;
  ThrowawayKey& operator=(const ThrowawayKey&) = delete;

  bool valid() const { return key_ != nullptr; }

  std::vector<std::uint8_t> publicPoint() const {
    std::vector<std::uint8_t> point(65);
    std::size_t length = 0;
    EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length);
    point.resize(length);
    return point;
  }

  // The DER signature libcrypto makes of a digest.
  std::vector<std::uint8_t> signDer(const Digest256& digest) const {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
    std::vector<std::uint8_t> der(80);
    std::size_t length = der.size();
    if (ctx == nullptr || EVP_PKEY_sign_init(ctx) <= 0 ||
        EVP_PKEY_sign(ctx, der.data(), &length, digest.data(), digest.size()) <= 0)
      length = 0;
    EVP_PKEY_CTX_free(ctx);
    der.resize(length);
    return der;
  }

  // The signature as the release list publishes it: r and s, 32 bytes each.
  std::string signRaw(const Digest256& digest) const { return derToRaw(signDer(digest)); }

  static std::string derToRaw(const std::vector<std::uint8_t>& der) {
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, long(der.size()));
    if (sig == nullptr) return {};
    std::string raw(64, '\0');
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
    ECDSA_SIG_free(sig);
    return raw;
  }

 private:
  EVP_PKEY* key_;
};

inline std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// One entry of a hand-made archive; the Unix mode goes into the external attributes.
struct RawZipEntry {
  std::string name;
  std::string data;
  std::uint32_t unixMode = 0100644;
};

// A stored (uncompressed) zip archive written byte by byte, so that tests can make archives that
// no well-behaved tool would: duplicate names, links, names with "..".
inline std::string storedZip(const std::vector<RawZipEntry>& entries) {
  std::string out;
  std::string directory;
  auto u16 = [](std::string& s, std::uint32_t v) {
    s.push_back(char(v & 0xff));
    s.push_back(char((v >> 8) & 0xff));
  };
  auto u32 = [&](std::string& s, std::uint32_t v) {
    u16(s, v & 0xffff);
    u16(s, v >> 16);
  };
  for (const RawZipEntry& e : entries) {
    const auto crc =
        std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
    const auto offset = std::uint32_t(out.size());
    u32(out, 0x04034b50);
    for (std::uint32_t v : {20u, 0u, 0u, 0u, 0x21u}) u16(out, v);  // version, flags, stored, time, date
    for (std::uint32_t v : {crc, std::uint32_t(e.data.size()), std::uint32_t(e.data.size())}) u32(out, v);
    u16(out, std::uint32_t(e.name.size()));
    u16(out, 0);
    out += e.name + e.data;

    u32(directory, 0x02014b50);
    for (std::uint32_t v : {(3u << 8) | 20u, 20u, 0u, 0u, 0u, 0x21u}) u16(directory, v);  // made on Unix
    for (std::uint32_t v : {crc, std::uint32_t(e.data.size()), std::uint32_t(e.data.size())})
      u32(directory, v);
    for (std::uint32_t v : {std::uint32_t(e.name.size()), 0u, 0u, 0u, 0u}) u16(directory, v);
    u32(directory, e.unixMode << 16);
    u32(directory, offset);
    directory += e.name;
  }
  const auto directoryOffset = std::uint32_t(out.size());
  out += directory;
  u32(out, 0x06054b50);
  for (std::uint32_t v : {0u, 0u, std::uint32_t(entries.size()), std::uint32_t(entries.size())}) u16(out, v);
  u32(out, std::uint32_t(directory.size()));
  u32(out, directoryOffset);
  u16(out, 0);
  return out;
}

}  // namespace nuvrel::testing
