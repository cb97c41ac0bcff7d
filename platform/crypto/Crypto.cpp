/*
 * Computes SHA-256 digests and checks ECDSA signatures over P-256 through OpenSSL's EVP interface.
 * A hashing object keeps its own libcrypto context from construction to destruction: update feeds
 * it, and finish reads and restarts it. Verification shares no state with that; it builds its key
 * anew, uses it once and drops it, and reports failures along the way as false.
 */
#include "platform/crypto/Crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <new>
#include <utility>

namespace nuvrel::crypto {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

constexpr std::size_t kPointBytes = 65;
constexpr std::size_t kDigestBytes = 32;

// A public key of the P-256 group from its uncompressed point, or none. The import alone
// decodes the point; the public check afterwards makes sure it lies on the curve and is not the
// point at infinity, since a key off the curve can be made to "verify" chosen signatures.
Pkey p256PublicKey(std::span<const std::uint8_t> point) {
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()))
    return nullptr;
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) return nullptr;
  // EVP_PKEY_fromdata hands over ownership through a raw pointer, so it is wrapped before the
  // check below can return early.
  Pkey key(raw);
  PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
  return key;
}

}  // namespace

struct Sha256::Context {
  EVP_MD_CTX* md = nullptr;
};

Sha256::Sha256() : context_(new Context) {
  context_->md = EVP_MD_CTX_new();
  if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) {
    // EVP_MD_CTX_free accepts null, so one path covers both failures. The destructor doesn't run
    // for an object whose constructor throws, so the clean-up has to be here.
    EVP_MD_CTX_free(context_->md);
    delete context_;
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() {
  if (context_ != nullptr) EVP_MD_CTX_free(context_->md);
  delete context_;
}

// The source is left with a null context, which the destructor accepts but update and finish would
// dereference; assign to it before feeding it again.
Sha256::Sha256(Sha256&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  // The old context moves into other and is freed when that object goes.
  std::swap(context_, other.context_);
  return *this;
}

void Sha256::update(const void* bytes, std::size_t length) {
  if (length > 0) EVP_DigestUpdate(context_->md, bytes, length);
}

Digest256 Sha256::finish() {
  Digest256 digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->md, digest.data(), &length);
  EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr);
  return digest;
}

bool verifyP256Digest(std::span<const std::uint8_t> publicPoint, std::span<const std::uint8_t> digest,
                      std::span<const std::uint8_t> derSignature) {
  if (publicPoint.size() != kPointBytes || digest.size() != kDigestBytes || derSignature.empty())
    return false;
  Pkey key = p256PublicKey(publicPoint);
  if (!key) return false;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0) return false;
  // The call gives 1 for a match, 0 for a mismatch and a negative number for an error, so a plain
  // truth test would accept errors.
  return EVP_PKEY_verify(ctx.get(), derSignature.data(), derSignature.size(), digest.data(), digest.size()) ==
         1;
}

}  // namespace nuvrel::crypto
