/*
 * Checks gzipCompress and gzipDecompress against the gzip command in both directions, then against
 * members damaged or assembled by hand. The round trips share the inputs of sampleInputs, while
 * le32 and crcOf work out the trailer independently of the code under test. gzipDecompress takes
 * the most bytes it may produce, and its result tests false when it refuses. Files pass through a
 * ScratchFolder, and the shell must find a gzip to run.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "engine/model/Gzip.h"
#include "tests/model/ScratchFolder.h"

namespace nuvrel {
namespace {

using testing::quoted;
using testing::readBytes;
using testing::run;
using testing::ScratchFolder;
using testing::writeBytes;

// The seed depends only on `which`, so a failure repeats with the same bytes. An input of 3 takes
// the default branch and gives 100003 bytes of noise.
std::string sampleInputs(int which) {
  std::mt19937 random(1234 + which);
  switch (which) {
    case 0:
      return "";
    case 1:
      return "a";
    case 2: {  // text that compresses well
      std::string s;
      for (int i = 0; i < 5000; ++i) s += "node " + std::to_string(i % 37) + " feeds Source\n";
      return s;
    }
    default: {  // noise larger than one output chunk, so it does not compress
      std::string s(100000 + which, '\0');
      for (char& c : s) c = static_cast<char>(random());
      return s;
    }
  }
}

// Starts at the highest byte so that each shift makes room for the next: bytes 01 02 00 00 give
// 0x0201, or 513. Without the unsigned cast a byte of 0x80 or more could sign-extend and set the
// upper bits. Four bytes must exist from `at`.
std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

std::uint32_t crcOf(const std::string& s) {
  return std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}

TEST(Gzip, MembersAreWhatGzipAccepts) {
  ScratchFolder folder;
  for (int which = 0; which < 4; ++which) {
    std::string input = sampleInputs(which);
    std::string member = gzipCompress(input);
    // Ten header bytes and eight trailer bytes are the minimum, and the check also keeps size() -
    // 8 from wrapping below.
    ASSERT_GE(member.size(), 18u);
    EXPECT_EQ(member.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10));
    EXPECT_EQ(le32(member, member.size() - 8), crcOf(input));
    EXPECT_EQ(le32(member, member.size() - 4), std::uint32_t(input.size()));

    auto file = folder / ("member" + std::to_string(which) + ".gz");
    writeBytes(file, member);
    EXPECT_EQ(run("gzip -t " + quoted(file)), 0) << which;
    auto out = folder / "out";
    ASSERT_EQ(run("gzip -dc " + quoted(file) + " > " + quoted(out)), 0);
    EXPECT_EQ(readBytes(out), input) << which;
  }
}

TEST(Gzip, ReadsFilesMadeByGzip) {
  ScratchFolder folder;
  for (int which = 0; which < 4; ++which) {
    for (const char* options : {"-c", "-c -n -1", "-c -9"}) {  // with and without the file name
      std::string input = sampleInputs(which);
      auto plain = folder / "graph.json";
      auto packed = folder / "graph.json.gz";
      writeBytes(plain, input);
      ASSERT_EQ(run(std::string("gzip ") + options + " " + quoted(plain) + " > " + quoted(packed)), 0);
      std::string member = readBytes(packed);
      EXPECT_EQ(gzipDecompress(member, input.size()), input) << which << " " << options;
      if (!input.empty()) {
        // The limit is exact: one byte short must fail. Empty input is left out because size() - 1
        // would wrap to the largest size_t.
        EXPECT_FALSE(gzipDecompress(member, input.size() - 1)) << which << " " << options;
      }
    }
  }
}

// A member with every optional header field, around the deflate data and trailer of `member`.
std::string withHeaderFields(const std::string& member) {
  std::string header("\x1f\x8b\x08\x1e\0\0\0\0\0\x03", 10);  // FHCRC | FEXTRA | FNAME | FCOMMENT
  // The literal is split because "\x00ab" would read as a single hex escape. The length 04 00 is
  // little-endian.
  header += std::string(
      "\x04\x00"
      "ab\x01\x02",
      6);  // 4 extra bytes
  // The explicit count of 10 keeps the terminating zero that ends the field.
  header += std::string("clip.json\0", 10);
  header += std::string("a comment\0", 10);
  // The header checksum covers all the bytes before it, so it comes last; its low 16 bits are
  // stored, low byte first.
  std::uint32_t crc = crcOf(header);
  header.push_back(static_cast<char>(crc & 0xff));
  header.push_back(static_cast<char>((crc >> 8) & 0xff));
  return header + member.substr(10);
}

TEST(Gzip, ReadsOptionalHeaderFieldsAndIgnoresWhatFollows) {
  std::string input = sampleInputs(2);
  std::string member = gzipCompress(input);
  EXPECT_EQ(gzipDecompress(withHeaderFields(member), input.size()), input);
  EXPECT_EQ(gzipDecompress(member + gzipCompress("second member"), input.size()), input);
  EXPECT_EQ(gzipDecompress(member + std::string(100, '\0'), input.size()), input);
}

TEST(Gzip, RefusesDamagedMembers) {
  std::string input = sampleInputs(2);
  std::string member = gzipCompress(input);
  auto damage = [&](std::size_t at, char x) {
    std::string m = member;
    m[at] ^= x;
    return m;
  };
  // The length case flips bit 16 of the stored size: the sample's 103645 bytes become 38109.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"seventeen bytes", member.substr(0, 17)},
      {"bad magic", damage(0, 1)},
      {"not deflate", damage(2, 1)},
      {"crc", damage(member.size() - 8, 1)},
      {"length", damage(member.size() - 2, 1)},
      {"data", damage(40, 0x5a)},
      {"truncated data", member.substr(0, member.size() / 2)},
      {"trailer cut", member.substr(0, member.size() - 3)},
      {"name without end", std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10) + std::string(40, 'n')},
      {"extra longer than the member",
       std::string("\x1f\x8b\x08\x04\0\0\0\0\0\x03\xff\xff", 12) + std::string(40, 'e')},
  };
  // The 16 MiB limit is far above the sample's size, so a refusal comes from the damage and not
  // from the limit.
  for (const Case& c : cases) EXPECT_FALSE(gzipDecompress(c.bytes, 1 << 24)) << c.what;
}

TEST(Gzip, StopsInflatingAtTheLimit) {
  // Ten megabytes of zeros pack into a few kilobytes; the reader must give up at the limit.
  std::string zeros(10 << 20, '\0');
  std::string member = gzipCompress(zeros);
  ASSERT_LT(member.size(), 64u << 10);
  EXPECT_FALSE(gzipDecompress(member, 1 << 20));
  // The same member passes with an exact limit, which shows that the limit caused the refusal
  // above.
  EXPECT_EQ(gzipDecompress(member, zeros.size()), zeros);
}

}  // namespace
}  // namespace nuvrel
