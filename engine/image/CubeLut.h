#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvrel {

// The largest LUT file the loader reads: a 3D LUT of the largest size grading tools write (129),
// at a generous 64 bytes an entry line, plus a mebibyte of header and comments. Anything larger is
// no LUT a tool made, and reading it whole would stall the render thread that asked for it.
inline constexpr int kLargestLutSize = 129;
// The longest 1D LUT applied: far beyond the 1024 to 65536 entries of real curves, and small enough
// for a kernel to index its table with 32-bit integers.
inline constexpr int kLargest1DLutSize = 1 << 20;
inline constexpr std::uintmax_t kMaxLutFileBytes =
    std::uintmax_t(kLargestLutSize) * kLargestLutSize * kLargestLutSize * 64 + (std::uintmax_t(1) << 20);

// A colour lookup table read from a .cube or .3dl file: 1D (one curve a channel) or 3D (a lattice),
// and in Resolve's form of .cube a 1D shaper before a lattice.
struct CubeLut {
  bool is3D = false;
  std::int32_t size = 0;  // entries per axis
  std::array<float, 3> domainMin{0.0f, 0.0f, 0.0f};
  std::array<float, 3> domainMax{1.0f, 1.0f, 1.0f};
  // RGB triples; in a 3D table red changes fastest: entry (r, g, b) is triple r + g*N + b*N*N.
  std::vector<float> table;
  std::string title;
  // The shaper: one curve a channel, over a domain of its own, that a colour goes through before
  // the lattice looks it up. Size 0 (and no entries) where the file has none.
  std::int32_t shaperSize = 0;
  std::array<float, 3> shaperMin{0.0f, 0.0f, 0.0f};
  std::array<float, 3> shaperMax{1.0f, 1.0f, 1.0f};
  std::vector<float> shaper;  // RGB triples, shaperSize of them

  // Readers: on failure no LUT, and `error` (when given) gets the reason as a sentence.
  // A .cube file with both LUT_1D_SIZE and LUT_3D_SIZE is Resolve's form: its first entries are
  // the shaper, over LUT_1D_INPUT_RANGE, the rest the lattice, over LUT_3D_INPUT_RANGE.
  static std::optional<CubeLut> parse(std::string_view text, std::string* error = nullptr);
  // A .3dl's integer codes are divided by the top of the depth its Mesh line states, else of the
  // depth its largest entry falls in (8 bits up to 511, 10 up to 2047, 12 up to 8191, else 16); a
  // table written with decimal points or exponents holds fractions and is taken as it is. A table
  // holds one or the other: entries that disagree, and codes outside the depth a Mesh line states,
  // are refused.
  static std::optional<CubeLut> parse3dl(std::string_view text, std::string* error = nullptr);
  // Reads a file (".3dl" by the .3dl reader, anything else as .cube); an untitled LUT takes the
  // file's stem as its title. Files larger than kMaxLutFileBytes are refused unread.
  static std::optional<CubeLut> load(const std::filesystem::path& path, std::string* error = nullptr);
  // True for the extension text ".cube" or ".3dl" in any letter case.
  static bool supportedExtension(const std::filesystem::path& extension);

  // Maps one straight RGB triple through the LUT in place (through the shaper first where there is
  // one). Colours outside a domain are clamped to it; a colour that is not a number looks up the
  // domain's minimum. A LUT of size below 2, or whose table (or shaper) is shorter than its size
  // needs, leaves the triple unchanged.
  void apply(float* rgb) const;
  // The same for `count` straight-colour RGBA pixels (four floats each; alpha is left alone), with
  // the per-table set-up done once for all of them.
  void applyRgba(float* pixels, std::size_t count) const;
};

}  // namespace nuvrel
