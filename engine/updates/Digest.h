#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/Crypto.h"

// Digests and signature checks of downloaded engine packages.
namespace nuvrel {

using Sha256 = crypto::Sha256;
using Digest256 = crypto::Digest256;

Digest256 sha256(std::string_view bytes);
// Lower-case, two characters a byte, high half first.
std::string toHex(const void* bytes, std::size_t length);
std::string sha256Hex(std::string_view bytes);
// None when the file cannot be opened or a read fails.
std::optional<Digest256> sha256File(const std::filesystem::path& path);

// The DER ECDSA-Sig-Value of a raw signature (r then s, 32 bytes each, big-endian); empty when the
// input is not 64 bytes.
std::vector<std::uint8_t> ecdsaRawToDer(std::span<const std::uint8_t> raw);

// True when `signature` (raw r and s) is a valid ECDSA P-256 signature of the 32-byte `digest`
// by the uncompressed public point `publicKey` (04, X, Y).
bool verifyEcdsaP256(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> digest,
                     std::span<const std::uint8_t> signature);

}  // namespace nuvrel
