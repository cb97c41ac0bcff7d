// A node names a plug-in of a bundle the search left out unloaded only when the bundle's library
// holds the identifier as a text of its own: no identifier's character right before it, a zero
// byte after. The library is read a piece of 1 MiB at a time, so the table puts the identifier
// at a piece's end and across two pieces, as well as inside a longer identifier, each where a
// hand count of the bytes places it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/ofxhost/PluginCatalog.h"
#include "tests/model/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPiece = std::size_t(1) << 20;
const std::string kId = "com.zelvo.test.Held";

struct HoldingCase {
  const char* what;
  std::string before;  // the bytes right before the identifier
  std::size_t end;     // where the identifier's zero byte ends, from the file's start
  bool held;
};

TEST(LeftOutBundle, HoldsAPluginOnlyWhereItsIdentifierIsATextOfItsOwn) {
  const std::size_t text = kId.size() + 1;
  const HoldingCase cases[] = {
      {"alone, ending the first piece", std::string(1, '\0'), kPiece, true},
      {"inside a longer identifier, ending the first piece", "x.", kPiece, false},
      {"inside a longer identifier, its start the first byte of the second piece", "x.", kPiece + text,
       false},
      {"alone, its start the first byte of the second piece", std::string(1, '\0'), kPiece + text, true},
      {"alone, across the two pieces", std::string(1, '\0'), kPiece + 5, true},
      {"inside a longer identifier, across the two pieces", "org_", kPiece + 5, false},
      {"inside a longer identifier, within the first piece", "-", 4096, false},
      {"at the very start of the file", "", text, true},
  };
  for (const HoldingCase& c : cases) {
    SCOPED_TRACE(c.what);
    const nuvrel::testing::ScratchFolder scratch;
    const fs::path bundle = scratch / "Held.ofx.bundle";
    const fs::path binary = nuvrel::bundleBinaryPath(bundle);
    fs::create_directories(binary.parent_path());
    // No library the loader can map: the search leaves the bundle out, unloaded.
    std::string bytes(kPiece * 2 + 100, 'A');
    const std::size_t start = c.end - text;
    bytes.replace(start, text, kId + '\0');
    bytes.replace(start - c.before.size(), c.before.size(), c.before);
    std::ofstream(binary, std::ios::binary) << bytes;
    nuvrel::PluginRegistry registry;
    registry.scan({scratch.path()});
    ASSERT_EQ(registry.leftOut.size(), 1u);
    EXPECT_EQ(registry.leftOutHolding(kId).has_value(), c.held);
  }
}

}  // namespace
