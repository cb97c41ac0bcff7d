// Every LUT file the tests hold, read by Zelvo's reader and by OpenColorIO's, and each .3dl beside
// its .cube twin: the lookups agree within kPeerTolerance wherever a colour falls, inside the
// domain and outside it, or the table below names why they differ and the test holds the peer to
// that reason.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/image/CubeLut.h"
#include "tests/image/LutFixtures.h"

#if ZELVO_HAVE_OPENCOLORIO
#include <OpenColorIO/OpenColorIO.h>
#endif

namespace nuvrel {
namespace {

namespace fs = std::filesystem;

// Both lookups interpolate the same entries trilinearly (linearly for a curve) in floats, but reach
// the position in the lattice through other arithmetic (OpenColorIO maps a domain by a matrix
// first) and sum the corners in other orders: positions a few float steps apart, times the
// steepest slope of a table (a random one climbs 50 a unit), and a few steps of the sum.
constexpr double kPeerTolerance = 1e-5;

const fs::path& lutFixtureFolder() {
  static const fs::path folder = fs::path(ZELVO_SOURCE_DIR) / "tests" / "image" / "luts";
  return folder;
}

// Colours on and between lattice points, below the domain and above it, in every channel.
std::vector<std::array<float, 3>> peerSamples() {
  const float levels[] = {-0.2f, 0.0f, 0.0625f, 0.13f, 0.25f, 0.5f, 0.61f, 0.875f, 1.0f, 1.3f, 2.1f, 4.5f};
  std::vector<std::array<float, 3>> samples;
  for (float r : levels)
    for (float g : levels)
      for (float b : levels) samples.push_back({r, g, b});
  std::mt19937 random(17);
  std::uniform_real_distribution<float> colour(-0.1f, 2.2f);
  for (int i = 0; i < 500; ++i) samples.push_back({colour(random), colour(random), colour(random)});
  return samples;
}

std::optional<CubeLut> ours(const fs::path& file) {
  std::string error;
  std::optional<CubeLut> lut = CubeLut::load(file, &error);
  EXPECT_TRUE(lut) << file.filename() << ": " << error;
  return lut;
}

// The largest difference between two lookups over the samples, relative to the larger of 1 and
// the wanted value, with the colour where it falls.
struct Gap {
  double most = 0.0;
  std::array<float, 3> at{};
};

template <typename Wanted>
Gap gapBetween(const CubeLut& lut, Wanted&& wanted) {
  Gap gap;
  for (const std::array<float, 3>& colour : peerSamples()) {
    float got[3] = {colour[0], colour[1], colour[2]};
    lut.apply(got);
    const std::array<float, 3> want = wanted(colour);
    for (int c = 0; c < 3; ++c) {
      const double d = std::fabs(double(got[c]) - double(want[std::size_t(c)])) /
                       std::max(1.0, std::fabs(double(want[std::size_t(c)])));
      if (!(d <= gap.most)) gap = {std::isnan(d) ? HUGE_VAL : d, colour};
    }
  }
  return gap;
}

std::string colourText(const std::array<float, 3>& c) {
  char text[96];
  std::snprintf(text, sizeof text, "(%g, %g, %g)", c[0], c[1], c[2]);
  return text;
}

// How OpenColorIO stands to one file.
enum class Peer {
  Agrees,      // it reads the file to the same lookup
  Scales,      // it reads the entries divided by another depth: ours times `factor` is its
  CannotRead,  // it refuses the file; the twin, which it reads, stands in for it
};

struct PeerCase {
  const char* file;
  const char* twin;  // the same table as a .cube file, or null
  Peer peer;
  double factor;
  const char* why;  // where the peer does not agree
};

const PeerCase kPeerCases[] = {
    {"lustre-mesh4-12bit-dark.3dl", "lustre-mesh4-12bit-dark.cube", Peer::Scales, 4095.0 / 1023.0,
     "OpenColorIO passes over the Mesh line and takes the depth from the largest code, 819, as 10-bit, "
     "where the file states 12: its white is 819/1023 instead of 819/4095"},
    {"lustre-mesh2-10bit.3dl", "lustre-mesh2-10bit.cube", Peer::Agrees, 1, nullptr},
    {"lustre-mesh3-12bit.3dl", "lustre-mesh3-12bit.cube", Peer::Agrees, 1, nullptr},
    {"lustre-mesh2-16bit.3dl", "lustre-mesh2-16bit.cube", Peer::Agrees, 1, nullptr},
    {"flame-12bit.3dl", "flame-12bit.cube", Peer::Agrees, 1, nullptr},
    {"flame-10bit.3dl", "flame-10bit.cube", Peer::Agrees, 1, nullptr},
    {"float-above-one.3dl", "float-above-one.cube", Peer::CannotRead, 1,
     "OpenColorIO reads a .3dl of integer codes only, and a table of fractions is none"},
    {"float-with-grid.3dl", "float-above-one.cube", Peer::CannotRead, 1,
     "OpenColorIO reads a .3dl of integer codes only: here it takes the input grid and finds no entries"},
    {"lustre-mesh4-12bit-dark.cube", nullptr, Peer::Agrees, 1, nullptr},
    {"lustre-mesh2-10bit.cube", nullptr, Peer::Agrees, 1, nullptr},
    {"lustre-mesh3-12bit.cube", nullptr, Peer::Agrees, 1, nullptr},
    {"lustre-mesh2-16bit.cube", nullptr, Peer::Agrees, 1, nullptr},
    {"flame-12bit.cube", nullptr, Peer::Agrees, 1, nullptr},
    {"flame-10bit.cube", nullptr, Peer::Agrees, 1, nullptr},
    {"float-above-one.cube", nullptr, Peer::Agrees, 1, nullptr},
    {"domain.cube", nullptr, Peer::Agrees, 1, nullptr},
    {"domain-1d.cube", nullptr, Peer::Agrees, 1, nullptr},
    {"lowercase.cube", nullptr, Peer::Agrees, 1, nullptr},
    {"input-range.cube", nullptr, Peer::Agrees, 1, nullptr},
    {"resolve-shaper-lattice.cube", nullptr, Peer::Agrees, 1, nullptr},
    {"resolve-shaper-lattice-shaper.cube", nullptr, Peer::Agrees, 1, nullptr},
    {"resolve-shaper-lattice-lattice.cube", nullptr, Peer::Agrees, 1, nullptr},
};

// Every file of the test tree that a LUT reader takes, by its path under tests/.
std::set<std::string> lutFilesOfTheTests() {
  std::set<std::string> found;
  const fs::path tests = fs::path(ZELVO_SOURCE_DIR) / "tests";
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tests))
    if (entry.is_regular_file() && CubeLut::supportedExtension(entry.path().extension()))
      found.insert(entry.path().lexically_relative(tests).string());
  return found;
}

TEST(LutPeer, EveryLutFileOfTheTestsIsInThePeerTable) {
  std::set<std::string> listed;
  for (const PeerCase& c : kPeerCases) listed.insert((fs::path("image") / "luts" / c.file).string());
  EXPECT_EQ(lutFilesOfTheTests(), listed);
}

// A .3dl reads as the same table as its twin, written as fractions in .cube order.
TEST(LutPeer, EachThreeDlReadsAsItsCubeTwin) {
  for (const PeerCase& c : kPeerCases) {
    if (c.twin == nullptr) continue;
    const std::optional<CubeLut> lut = ours(lutFixtureFolder() / c.file);
    const std::optional<CubeLut> twin = ours(lutFixtureFolder() / c.twin);
    ASSERT_TRUE(lut && twin) << c.file;
    EXPECT_EQ(lut->is3D, twin->is3D) << c.file;
    ASSERT_EQ(lut->size, twin->size) << c.file;
    EXPECT_EQ(lut->domainMin, twin->domainMin) << c.file;
    EXPECT_EQ(lut->domainMax, twin->domainMax) << c.file;
    ASSERT_EQ(lut->table.size(), twin->table.size()) << c.file;
    // The twin writes each code over the depth's top to 9 digits: the nearest float, as the
    // division is.
    for (std::size_t i = 0; i < lut->table.size(); ++i)
      ASSERT_NEAR(lut->table[i], twin->table[i], 1e-6) << c.file << " float " << i;
  }
}

#if ZELVO_HAVE_OPENCOLORIO

namespace OCIO = OCIO_NAMESPACE;

// OpenColorIO's lookup through the files, one after the other, linear between entries, or the
// reason it gives for none.
struct PeerLookup {
  OCIO::ConstCPUProcessorRcPtr processor;
  std::string error;

  explicit PeerLookup(const fs::path& file) : PeerLookup(std::vector<fs::path>{file}) {}
  explicit PeerLookup(const std::vector<fs::path>& files) {
    try {
      const OCIO::ConstConfigRcPtr config = OCIO::Config::CreateRaw();
      const OCIO::GroupTransformRcPtr group = OCIO::GroupTransform::Create();
      for (const fs::path& file : files) {
        const OCIO::FileTransformRcPtr transform = OCIO::FileTransform::Create();
        transform->setSrc(file.c_str());
        transform->setInterpolation(OCIO::INTERP_LINEAR);
        group->appendTransform(transform);
      }
      processor = config->getProcessor(group)->getOptimizedCPUProcessor(
          OCIO::BIT_DEPTH_F32, OCIO::BIT_DEPTH_F32, OCIO::OPTIMIZATION_NONE);
    } catch (const OCIO::Exception& e) {
      error = e.what();
    }
  }
  std::array<float, 3> operator()(const std::array<float, 3>& colour) const {
    std::array<float, 3> rgb = colour;
    processor->applyRGB(rgb.data());
    return rgb;
  }
};

TEST(LutPeer, EveryLutFileReadsAsOpenColorIOReadsItOrTheTableSaysWhyNot) {
  for (const PeerCase& c : kPeerCases) {
    const fs::path file = lutFixtureFolder() / c.file;
    const std::optional<CubeLut> lut = ours(file);
    ASSERT_TRUE(lut) << c.file;
    const PeerLookup peer(file);
    switch (c.peer) {
      case Peer::Agrees: {
        ASSERT_TRUE(peer.processor) << c.file << ": " << peer.error;
        const Gap gap = gapBetween(*lut, peer);
        EXPECT_LE(gap.most, kPeerTolerance) << c.file << " at " << colourText(gap.at);
        break;
      }
      case Peer::Scales: {
        ASSERT_TRUE(peer.processor) << c.file << ": " << peer.error;
        // The lookup is linear in the entries: the peer's is ours times the factor. The reason
        // still holds only while the two differ.
        const Gap gap = gapBetween(*lut, [&](const std::array<float, 3>& colour) {
          std::array<float, 3> rgb = peer(colour);
          for (float& v : rgb) v = float(v / c.factor);
          return rgb;
        });
        EXPECT_LE(gap.most, kPeerTolerance) << c.file << " at " << colourText(gap.at) << ": " << c.why;
        EXPECT_GT(gapBetween(*lut, peer).most, 0.1) << c.file << ": the peer now agrees; " << c.why;
        break;
      }
      case Peer::CannotRead: {
        EXPECT_FALSE(peer.processor) << c.file << ": the peer now reads it; " << c.why;
        const PeerLookup twin(lutFixtureFolder() / c.twin);
        ASSERT_TRUE(twin.processor) << c.twin << ": " << twin.error;
        const Gap gap = gapBetween(*lut, twin);
        EXPECT_LE(gap.most, kPeerTolerance)
            << c.file << " against " << c.twin << " at " << colourText(gap.at);
        break;
      }
    }
  }
}

// Integer tables whose depth no line states, as tools write them at each depth, with the largest
// code at either end of the band each depth is taken for: both readers take the same depth.
std::string generated3dl(int n, int largest) {
  std::string text;
  for (int i = 0; i < n; ++i) text += std::to_string(i * 1023 / (n - 1)) + (i + 1 < n ? " " : "\n");
  for (int r = 0; r < n; ++r)
    for (int g = 0; g < n; ++g)
      for (int b = 0; b < n; ++b) {
        const bool last = r == n - 1 && g == n - 1 && b == n - 1;
        const int v[3] = {(r * 37 + g * 11 + b * 3) % 128, (g * 29 + b * 7) % 128, (b * 31 + r * 5) % 128};
        for (int k = 0; k < 3; ++k)
          text += std::to_string(last && k == 0 ? largest : v[k]) + (k < 2 ? " " : "\n");
      }
  return text;
}

TEST(LutPeer, GeneratedTablesOfEveryDepthAndSizeReadAsOpenColorIOReadsThem) {
  testing::TempFolder folder;
  struct Generated {
    std::string name, text;
  };
  std::vector<Generated> cases;
  for (const int largest : {128, 300, 511, 512, 1023, 2047, 2048, 4095, 8191, 8192, 40000, 65535, 90000})
    cases.push_back({"largest-" + std::to_string(largest) + ".3dl", generated3dl(5, largest)});
  cases.push_back({"size-17.3dl", generated3dl(17, 4095)});
  cases.push_back({"size-33.3dl", generated3dl(33, 1023)});
  // Lustre's largest lattice but one, its depth stated: every row is checked against the Mesh line.
  cases.push_back({"lustre-65.3dl", "3DMESH\nMesh 6 12\n" + generated3dl(65, 4095)});
  // .cube tables of the sizes grading tools write, red fastest, curves too.
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-0.25f, 1.25f);
  const auto cubeOf = [&](const std::string& header, std::size_t entries) {
    std::string text = header;
    char line[96];
    for (std::size_t i = 0; i < entries; ++i) {
      std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", value(random), value(random), value(random));
      text += line;
    }
    return text;
  };
  cases.push_back({"curve-1024.cube", cubeOf("LUT_1D_SIZE 1024\n", 1024)});
  cases.push_back({"curve-4096.cube", cubeOf("LUT_1D_SIZE 4096\nDOMAIN_MAX 2 2 2\n", 4096)});
  cases.push_back({"lattice-17.cube", cubeOf("LUT_3D_SIZE 17\n", 17 * 17 * 17)});
  cases.push_back({"lattice-33.cube", cubeOf("lut_3d_size 33\ndomain_min -0.1 0 0\n", 33 * 33 * 33)});
  for (const Generated& g : cases) {
    const fs::path file = folder.path() / g.name;
    testing::writeFile(file, g.text);
    const std::optional<CubeLut> lut = ours(file);
    ASSERT_TRUE(lut) << g.name;
    const PeerLookup peer(file);
    ASSERT_TRUE(peer.processor) << g.name << ": " << peer.error;
    const Gap gap = gapBetween(*lut, peer);
    EXPECT_LE(gap.most, kPeerTolerance) << g.name << " at " << colourText(gap.at);
  }
}

// Resolve's form is the shaper, then the lattice: OpenColorIO applying the two halves, each a file
// of its own, one after the other, gives what both readers make of the whole.
TEST(LutPeer, ResolvesFormReadsAsItsShaperThenItsLattice) {
  const fs::path whole = lutFixtureFolder() / "resolve-shaper-lattice.cube";
  const fs::path shaper = lutFixtureFolder() / "resolve-shaper-lattice-shaper.cube";
  const fs::path lattice = lutFixtureFolder() / "resolve-shaper-lattice-lattice.cube";
  const std::optional<CubeLut> lut = ours(whole);
  ASSERT_TRUE(lut);
  EXPECT_EQ(lut->shaperSize, 16);
  EXPECT_EQ(lut->size, 9);
  const PeerLookup halves({shaper, lattice});
  ASSERT_TRUE(halves.processor) << halves.error;
  const Gap gap = gapBetween(*lut, halves);
  EXPECT_LE(gap.most, kPeerTolerance) << "at " << colourText(gap.at);
  // Our own reading of the halves, one after the other, is the whole's too.
  const std::optional<CubeLut> first = ours(shaper), second = ours(lattice);
  ASSERT_TRUE(first && second);
  const Gap own = gapBetween(*lut, [&](const std::array<float, 3>& colour) {
    std::array<float, 3> rgb = colour;
    first->apply(rgb.data());
    second->apply(rgb.data());
    return rgb;
  });
  EXPECT_LE(own.most, 1e-6) << "at " << colourText(own.at);
}

// The last line of `text` with its first word replaced by `word`.
std::string withLastRowStarting(std::string text, const std::string& word) {
  const std::size_t start = text.rfind('\n', text.size() - 2) + 1;
  return text.replace(start, text.find(' ', start) - start, word);
}

// Files Zelvo refuses, each naming the line at fault, and what OpenColorIO makes of them: it
// refuses them too, or it reads them, for the reason given.
TEST(LutPeer, FilesZelvoRefusesAndWhatOpenColorIOMakesOfThem) {
  testing::TempFolder folder;
  const std::string pair = "0 0 0\n1 1 1\n";
  std::string eight;
  for (int i = 0; i < 8; ++i)
    eight += std::to_string(i & 1) + " " + std::to_string(i >> 1 & 1) + " " + std::to_string(i >> 2) + "\n";
  std::string fractionsAndACode;
  for (int i = 0; i < 125; ++i) fractionsAndACode += i == 60 ? "0 4095 4095\n" : "0.25 0.5 0.75\n";
  struct Refused {
    const char* name;
    std::string text;
    std::size_t line;  // the line Zelvo's reason names
    const char* peer;  // null: OpenColorIO refuses it too; else why it reads it
  };
  const Refused cases[] = {
      {"fraction-among-codes.3dl", withLastRowStarting(generated3dl(5, 4095), "4095.0"), 126, nullptr},
      {"code-among-fractions.3dl", "0 255 511 767 1023\n" + fractionsAndACode, 62,
       "OpenColorIO passes over the rows written as fractions and makes a table of the one row of codes, "
       "which every colour then becomes"},
      {"mesh-12-with-16-bit-codes.3dl", "3DMESH\nMesh 2 12\n" + generated3dl(5, 65535), 128,
       "OpenColorIO passes over the Mesh line and takes 65535 for a 16-bit code"},
      {"mesh-after-the-rows.3dl", generated3dl(5, 1023) + "Mesh 2 12\n", 127,
       "OpenColorIO passes over the Mesh line wherever it stands"},
      {"lone-number.3dl", "1e3\n" + generated3dl(5, 1023), 1, "OpenColorIO passes over a line of one number"},
      {"misspelt-keyword.cube", "LUT_1D_SIZE 2\nlut_1d_input_raxge 0 2\n" + pair, 2, nullptr},
      {"video-range.cube", "LUT_1D_SIZE 2\nLUT_IN_VIDEO_RANGE\n" + pair, 2, nullptr},
      {"lone-number.cube", "LUT_1D_SIZE 2\n" + pair + "1e3\n", 4, nullptr},
      {"resolve-with-a-domain.cube", "LUT_1D_SIZE 2\nLUT_3D_SIZE 2\nDOMAIN_MAX 2 2 2\n" + pair + eight, 3,
       nullptr},
      {"resolve-short-of-an-entry.cube", "LUT_1D_SIZE 3\nLUT_3D_SIZE 2\n" + pair + eight, 1, nullptr},
  };
  for (const Refused& c : cases) {
    const fs::path file = folder.path() / c.name;
    testing::writeFile(file, c.text);
    std::string error;
    EXPECT_FALSE(CubeLut::load(file, &error)) << c.name;
    EXPECT_TRUE(error.starts_with("line " + std::to_string(c.line) + ": ")) << c.name << ": " << error;
    const PeerLookup peer(file);
    if (c.peer == nullptr)
      EXPECT_FALSE(peer.processor) << c.name << ": OpenColorIO now reads it";
    else
      EXPECT_TRUE(peer.processor) << c.name << ": OpenColorIO now refuses it, where " << c.peer << ": "
                                  << peer.error;
  }
}

#else

TEST(LutPeer, ResolvesFormReadsAsItsShaperThenItsLattice) {
  GTEST_SKIP()
      << "OpenColorIO is not installed (Debian's libopencolorio-dev, which scripts/test.sh installs)";
}

TEST(LutPeer, FilesZelvoRefusesAndWhatOpenColorIOMakesOfThem) {
  GTEST_SKIP()
      << "OpenColorIO is not installed (Debian's libopencolorio-dev, which scripts/test.sh installs)";
}

TEST(LutPeer, EveryLutFileReadsAsOpenColorIOReadsItOrTheTableSaysWhyNot) {
  GTEST_SKIP()
      << "OpenColorIO is not installed (Debian's libopencolorio-dev, which scripts/test.sh installs)";
}

TEST(LutPeer, GeneratedTablesOfEveryDepthAndSizeReadAsOpenColorIOReadsThem) {
  GTEST_SKIP()
      << "OpenColorIO is not installed (Debian's libopencolorio-dev, which scripts/test.sh installs)";
}

#endif

}  // namespace
}  // namespace nuvrel
