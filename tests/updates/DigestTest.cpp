/*
 * Checks SHA-256 hashing, the step from raw ECDSA signatures to DER, and P-256 signature checking
 * against outside judges: the sha256sum command for digests, libcrypto for signatures, and
 * encodings written out by hand. Inputs are made on the spot from a fixed number sequence or a
 * throwaway key. The signature tests sign digests made by the same sha256 that the earlier tests
 * hold to account.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/updates/Digest.h"
#include "tests/model/ScratchFolder.h"
#include "tests/updates/SigningSupport.h"

namespace nuvrel {
namespace {

using testing::bytesOf;
using testing::quoted;
using testing::ScratchFolder;
using testing::ThrowawayKey;
using testing::writeBytes;

// A xorshift generator with a fixed seed, so a size gives the same bytes in every run and a
// shorter text is the start of a longer one. The seed must not be zero: shifts and XORs would keep
// the state at zero and yield nothing but zero bytes.
std::string noise(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x);
  }
  return bytes;
}

// Gives the first 64 characters of what the command prints, which is the hex digest before the
// file's name. If the pipe can't be opened the result is empty.
std::string sha256sum(const std::filesystem::path& file) {
  std::string line;
  FILE* pipe = ::popen(("sha256sum " + quoted(file)).c_str(), "r");
  if (pipe == nullptr) return {};
  char buffer[128];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) line += buffer;
  ::pclose(pipe);
  return line.substr(0, 64);
}

// Sizes around the 64-byte block and its 56-byte padding boundary, and one over the file
// reader's 65536-byte piece.
TEST(Sha256, MatchesSha256sumWholeInPiecesAndFromAFile) {
  ScratchFolder folder;
  for (std::size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 1000u, 65536u, 200003u}) {
    const std::string bytes = noise(size);
    const std::filesystem::path file = folder / ("n" + std::to_string(size));
    writeBytes(file, bytes);
    const std::string expected = sha256sum(file);
    // Stops here when the command is missing or prints too little, so that a broken tool isn't
    // taken for a wrong digest.
    ASSERT_EQ(expected.size(), 64u);

    EXPECT_EQ(sha256Hex(bytes), expected) << size;
    Sha256 pieces;
    // Feeds pieces of 1, 4, 13, 40, 24, 73, 26 bytes and so on, up to 97, so that pieces end at
    // changing places within a block. Size 0 makes no update call at all.
    for (std::size_t at = 0, step = 1; at < size; at += step, step = step * 3 % 97 + 1)
      pieces.update(bytes.data() + at, std::min(step, size - at));
    const Digest256 fed = pieces.finish();
    EXPECT_EQ(toHex(fed.data(), fed.size()), expected) << size;
    const std::optional<Digest256> fromFile = sha256File(file);
    ASSERT_TRUE(fromFile) << size;
    EXPECT_EQ(toHex(fromFile->data(), fromFile->size()), expected) << size;
  }
  EXPECT_FALSE(sha256File(folder / "missing"));
  EXPECT_FALSE(sha256File(folder.path()));  // a folder opens but cannot be read
}

TEST(Sha256, FinishStartsAfresh) {
  Sha256 state;
  state.update("abc", 3);
  const Digest256 first = state.finish();
  // The same three bytes again: anything left over from the first round would change the second
  // digest.
  state.update("abc", 3);
  EXPECT_EQ(state.finish(), first);
  EXPECT_EQ(first, sha256("abc"));
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<std::uint8_t> repeated(std::size_t count, std::uint8_t byte) {
  // Parentheses choose count and value; braces would ask for a list of two bytes.
  return std::vector<std::uint8_t>(count, byte);
}

// DER integers are signed, so a number whose top bit is set needs a zero byte in front, while
// zeros that aren't needed for that must go.
TEST(EcdsaRawToDer, EncodesEachNumberAsAMinimalSignedInteger) {
  // s is 32 bytes of 0x11 in every case; r varies.
  const std::vector<std::uint8_t> s = repeated(32, 0x11);
  const std::vector<std::uint8_t> sInteger = concat({{0x02, 32}, s});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> r;
    std::vector<std::uint8_t> rInteger;  // tag, length and bytes
  };
  const std::vector<Case> cases = {
      {"plain", repeated(32, 0x11), concat({{0x02, 32}, repeated(32, 0x11)})},
      {"top bit set gets a zero in front", concat({{0x80}, repeated(31, 0x11)}),
       concat({{0x02, 33, 0x00, 0x80}, repeated(31, 0x11)})},
      {"leading zero bytes are dropped", concat({{0x00, 0x00}, repeated(30, 0x11)}),
       concat({{0x02, 30}, repeated(30, 0x11)})},
      {"a zero before a set top bit stays", concat({{0x00, 0x90}, repeated(30, 0x11)}),
       concat({{0x02, 32, 0x00, 0x90}, repeated(30, 0x11)})},
      {"all zeros keep one byte", repeated(32, 0), {0x02, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    // The length covers both integers with their tags: 34 + 34 = 68 for the plain case, 35 + 34 =
    // 69 with a zero in front. All stay below 128, so one length byte is enough.
    const std::vector<std::uint8_t> expected =
        concat({{0x30, std::uint8_t(c.rInteger.size() + sInteger.size())}, c.rInteger, sInteger});
    EXPECT_EQ(ecdsaRawToDer(concat({c.r, s})), expected) << c.name;
  }
  // One byte to either side of the 64 that raw r and s take gives an empty result.
  EXPECT_TRUE(ecdsaRawToDer(repeated(63, 1)).empty());
  EXPECT_TRUE(ecdsaRawToDer(repeated(65, 1)).empty());
}

// libcrypto writes canonical DER: turning its signatures into raw form and back must give its
// bytes again, whatever lengths r and s happen to have.
TEST(EcdsaRawToDer, AgreesWithLibcryptoOnRealSignatures) {
  ThrowawayKey key;
  ASSERT_TRUE(key.valid());
  for (int i = 0; i < 64; ++i) {
    // A new digest each round varies r and s. About half of such numbers have the top bit set, so
    // 64 rounds as good as surely meet both 32- and 33-byte integers.
    const std::vector<std::uint8_t> der = key.signDer(sha256(std::to_string(i)));
    ASSERT_FALSE(der.empty());
    EXPECT_EQ(ecdsaRawToDer(bytesOf(ThrowawayKey::derToRaw(der))), der) << i;
  }
}

TEST(VerifyEcdsaP256, AcceptsOnlyTheSignerItsDigestAndWellFormedInput) {
  ThrowawayKey key;
  ThrowawayKey other;
  ASSERT_TRUE(key.valid() && other.valid());
  const Digest256 digest = sha256("engine package");
  const std::vector<std::uint8_t> point = key.publicPoint();
  ASSERT_EQ(point.size(), 65u);
  const std::vector<std::uint8_t> signature = bytesOf(key.signRaw(digest));
  ASSERT_EQ(signature.size(), 64u);
  // The unspoiled input must pass first, or the refusals below would prove nothing.
  EXPECT_TRUE(verifyEcdsaP256(point, digest, signature));

  Digest256 otherDigest = digest;
  otherDigest[31] ^= 1;
  std::vector<std::uint8_t> flipped = signature;
  // Byte 40 lies in s, which takes bytes 32 to 63.
  flipped[40] ^= 1;
  std::vector<std::uint8_t> offCurve = point;
  offCurve[64] ^= 1;  // the same X with another Y is not on the curve
  std::vector<std::uint8_t> notUncompressed = point;
  // The length stays at 65, so the refusal has to come from the first byte.
  notUncompressed[0] = 0x03;
  const std::vector<std::uint8_t> shortKey(point.begin() + 1, point.end());
  std::vector<std::uint8_t> signature63(signature.begin(), signature.end() - 1);
  std::vector<std::uint8_t> signature65 = signature;
  signature65.push_back(0);
  // This has the right length; ECDSA itself demands that r and s be at least 1.
  const std::vector<std::uint8_t> zeros(64, 0);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> key;
    Digest256 digest;
    std::vector<std::uint8_t> signature;
  };
  const std::vector<Case> refused = {
      {"another digest", point, otherDigest, signature},
      {"a changed signature", point, digest, flipped},
      {"another key", other.publicPoint(), digest, signature},
      {"a point off the curve", offCurve, digest, signature},
      {"a key not starting with 04", notUncompressed, digest, signature},
      {"a key of 64 bytes", shortKey, digest, signature},
      {"a signature of 63 bytes", point, digest, signature63},
      {"a signature of 65 bytes", point, digest, signature65},
      {"r and s zero", point, digest, zeros},
  };
  for (const Case& c : refused) EXPECT_FALSE(verifyEcdsaP256(c.key, c.digest, c.signature)) << c.name;
}

}  // namespace
}  // namespace nuvrel
