/*
 * Checks Base64 both ways: encoding gives padded text, while decoding also takes spaced or
 * unpadded text and returns no value for malformed input.
 */
#include <gtest/gtest.h>

#include "engine/model/Base64.h"

namespace nuvrel {
namespace {

TEST(Base64, EncodesTheStandardVectorsPadded) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff", 2), "+/8="},
      {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64Encode(c.bytes), c.text);
    EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, EveryByteValueAndLengthRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // The step grows with n: each length up to 8 is tried, then 10, 12, 14, 16, 19 and so on.
  // Cutting from the end of `all` gives even the shortest strings bytes above 127.
  for (std::size_t n = 0; n <= all.size(); n += 1 + n / 8) {
    std::string bytes = all.substr(all.size() - n);
    std::string text = base64Encode(bytes);
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(base64Decode(text), bytes) << n;
  }
}

TEST(Base64, DecodingToleratesSpacesAndMissingPadding) {
  for (const char* text :
       {"Zm9vYg==", "Zm9vYg", "Zm9vYg=", "Zm9vYg===", " Zm 9v\tYg\r\n==\n", "Zm9v\nYg", "Zm9vYg= ="})
    EXPECT_EQ(base64Decode(text), std::string("foob")) << text;
  EXPECT_EQ(base64Decode(""), std::string());
  EXPECT_EQ(base64Decode(" \n"), std::string());
}

TEST(Base64, DecodingRefuses) {
  // One character left over after whole groups of four holds six bits, too few for a byte, so "Z"
  // and "Zm9vY" fail.
  for (const char* text : {"Z", "Zm9vY", "Zm9v*", "Zm9v-_", "Zm==9v", "Zg==Zg==", "Zm9v\v", "=A"})
    EXPECT_FALSE(base64Decode(text).has_value()) << text;
}

}  // namespace
}  // namespace nuvrel
