#include "engine/image/CubeLut.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <type_traits>

#include "engine/trust/FolderReach.h"
#include "engine/model/PrintableText.h"

namespace nuvrel {

namespace {

std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

void setError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

// Calls `visit` with every line of `text`; a line ends at LF, and one CR before it is dropped.
template <typename Visit>
bool forEachLine(std::string_view text, Visit&& visit) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!visit(line)) return false;
    begin = end + 1;
  }
  return true;
}

enum class NumberRead { Ok, Missing, Bad, NotFinite, TooLarge };

// Where a number's digits start: a "+" in front is taken, as the LUT formats allow one.
const char* afterPlus(const char* first, const char* last) {
  return last - first > 1 && *first == '+' && first[1] != '-' && first[1] != '+' ? first + 1 : first;
}

// Reads the next number after `pos` the way the LUT formats write them (an optional sign, decimal
// or scientific notation), independent of the process locale. Infinities and NaNs are refused:
// no LUT entry or domain can use them. Only a number read moves `pos` past it; otherwise `pos`
// is left at the start of the word that was not one.
template <typename T>
NumberRead readNumber(std::string_view text, std::size_t& pos, T& out) {
  while (pos < text.size() && isSpace(text[pos])) ++pos;
  if (pos == text.size()) return NumberRead::Missing;
  const char* last = text.data() + text.size();
  const char* first = afterPlus(text.data() + pos, last);
  T value{};
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc{}) return NumberRead::Bad;
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(value)) return NumberRead::NotFinite;
  }
  pos = std::size_t(ptr - text.data());
  out = value;
  return NumberRead::Ok;
}

// The word of `text` that starts at `pos`, up to white space.
std::string_view wordAt(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size() && !isSpace(text[end])) ++end;
  return text.substr(pos, end - pos);
}

// Whether a word is wholly a number as readNumber reads one, finite or not ("+0.5", "nan", "INF").
bool isNumberWord(std::string_view word) {
  const char* last = word.data() + word.size();
  double value = 0;
  const auto [ptr, ec] = std::from_chars(afterPlus(word.data(), last), last, value);
  return ec == std::errc{} && ptr == last;
}

// Whether a line starting with `word` is meant as a row of numbers: it starts like one ("+-1" and
// "-x" too, which are then refused as what they are), or is one ("nan", "+Infinity"). A word
// such as "+ignored" is not.
bool startsLikeNumber(std::string_view word) {
  const auto numeric = [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; };
  const char c = word.front();
  return numeric(c) || (c == '+' && word.size() > 1 && (numeric(word[1]) || word[1] == '+')) ||
         isNumberWord(word);
}

bool isWordEnd(char c, bool commas) { return isSpace(c) || (commas && c == ','); }

// The next word of `text` from `pos` (up to white space, and with `commas` up to a comma too),
// read as one float the way the LUT formats write it: the whole word must be the number, so
// "1abc" and "+-1" are no numbers. `pos` moves past the word whatever it holds; `word` gets it.
template <typename T>
NumberRead readWord(std::string_view text, std::size_t& pos, T& out, std::string_view& word,
                    bool commas = false) {
  while (pos < text.size() && (isSpace(text[pos]) || (commas && text[pos] == ','))) ++pos;
  if (pos == text.size()) return NumberRead::Missing;
  std::size_t end = pos;
  while (end < text.size() && !isWordEnd(text[end], commas)) ++end;
  word = text.substr(pos, end - pos);
  pos = end;
  const char* last = word.data() + word.size();
  T value{};
  const auto [ptr, ec] = std::from_chars(afterPlus(word.data(), last), last, value);
  if (ec == std::errc::result_out_of_range && ptr == last) return NumberRead::TooLarge;
  if (ec != std::errc{} || ptr != last) return NumberRead::Bad;
  if (!std::isfinite(value)) return NumberRead::NotFinite;
  out = value;
  return NumberRead::Ok;
}

// Why a word that is not a usable number can't be one, as the end of a sentence naming it.
std::string whyNotANumber(NumberRead read, std::string_view word) {
  const std::string quoted = quotedName(word);
  if (read == NumberRead::NotFinite) return quoted + ", which is not a finite number";
  if (read == NumberRead::TooLarge) return quoted + ", which is beyond the largest number a LUT holds";
  return quoted + ", which is not a number";
}

std::string countWord(std::size_t n) {
  static const char* const kWords[] = {"no", "one", "two", "three"};
  return n < 4 ? kWords[n] : std::to_string(n);
}

std::string shortest(float v) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  return std::string(buffer, end);
}

// 3 * size^3 (or 3 * size) entries, false when the table cannot have that many.
bool tableHolds(std::size_t floats, std::int64_t size, bool is3D) {
  if (size < 2) return false;
  const std::uint64_t n = std::uint64_t(size);
  if (!is3D) return floats == 3 * n;
  if (n > (std::uint64_t(1) << 20)) return false;  // 3 * n^3 would exceed any table in memory
  return floats == 3 * n * n * n;
}

// The lines and keywords that set a domain's ends last; 0 for the default.
struct DomainLines {
  std::size_t lineMin = 0, lineMax = 0;
  std::string_view keyMin = "DOMAIN_MIN", keyMax = "DOMAIN_MAX";
};

struct CubeHeader {
  std::int32_t size1D = 0;
  std::int32_t size3D = 0;
  std::size_t line1D = 0;  // the line that gave the size; 0 none
  std::size_t line3D = 0;
  // The one table's domain, as DOMAIN_MIN, DOMAIN_MAX and either range keyword last set it.
  DomainLines domain;
  std::size_t lineDomainKeyword = 0;  // the first DOMAIN_MIN or DOMAIN_MAX line; 0 none
  std::string_view domainKeyword;
  // Each range keyword by itself: in Resolve's form LUT_1D_INPUT_RANGE is the shaper's domain and
  // LUT_3D_INPUT_RANGE the lattice's.
  std::array<std::array<float, 2>, 2> range{{{0.0f, 1.0f}, {0.0f, 1.0f}}};
  std::array<DomainLines, 2> rangeLines;
};

std::string onLine(std::size_t number) { return "line " + std::to_string(number) + ": "; }

// The start of the sentence on a line that holds one number and nothing else: neither reader has
// a line of that kind, and saying how many numbers an entry wants would take it for a short one.
std::string loneNumber(std::size_t lineNumber, std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && isWordEnd(line[start], true)) ++start;
  std::size_t end = start;
  while (end < line.size() && !isWordEnd(line[end], true)) ++end;
  return onLine(lineNumber) + quotedName(line.substr(start, end - start)) +
         " is a number alone on its line: ";
}

// A size line's number: a whole number a LUT can have, the first word after the keyword. A size
// that is not one stops the reader with the line and what it found, rather than reading as no
// size at all.
bool readSize(std::string_view keyword, std::string_view rest, std::size_t lineNumber, std::int32_t& size,
              std::string* error) {
  std::size_t pos = 0;
  while (pos < rest.size() && isSpace(rest[pos])) ++pos;
  const std::string_view word = wordAt(rest, pos);
  std::int64_t value = 0;
  std::size_t end = 0;
  if (!word.empty() && readNumber(word, end, value) == NumberRead::Ok && end == word.size() && value >= 2 &&
      value <= std::numeric_limits<std::int32_t>::max()) {
    size = std::int32_t(value);
    return true;
  }
  setError(error, onLine(lineNumber) + std::string(keyword) + " must be a whole number from 2 to " +
                      std::to_string(std::numeric_limits<std::int32_t>::max()) + ", found " +
                      (word.empty() ? std::string("nothing") : quotedName(word)));
  return false;
}

// Three numbers of an entry line, from `pos`; false with the reason when they do not read, or
// when more follows them.
bool readEntry(std::string_view line, std::size_t pos, std::size_t lineNumber, CubeLut& lut,
               std::string* error) {
  float rgb[3];
  const std::string entry = onLine(lineNumber) + "the LUT entry " + quotedName(line) + " holds ";
  for (std::size_t i = 0; i < 3; ++i) {
    std::string_view word;
    const NumberRead read = readWord(line, pos, rgb[i], word);
    if (read == NumberRead::Missing && i == 1) {
      setError(error, loneNumber(lineNumber, line) + "an entry is three numbers");
      return false;
    }
    if (read == NumberRead::Missing) {
      setError(error, entry + countWord(i) + " numbers; an entry is three");
      return false;
    }
    if (read != NumberRead::Ok) {
      setError(error, entry + whyNotANumber(read, word));
      return false;
    }
  }
  // Words after the three numbers are a note on the entry; a fourth number is a fault in it.
  while (pos < line.size() && isSpace(line[pos])) ++pos;
  if (pos < line.size() && startsLikeNumber(wordAt(line, pos))) {
    setError(error, entry + "more than three numbers (" + quotedName(wordAt(line, pos)) +
                        " after them); an entry is three");
    return false;
  }
  lut.table.insert(lut.table.end(), rgb, rgb + 3);
  return true;
}

// The numbers of a domain keyword's line: exactly `count` of them, each a finite number, words
// that are no number allowed after them.
bool readDomainNumbers(std::string_view keyword, std::string_view rest, std::size_t lineNumber, float* values,
                       std::size_t count, std::string* error) {
  std::size_t pos = 0;
  std::size_t found = 0;
  float read[3] = {};
  while (true) {
    std::string_view word;
    float value = 0.0f;
    const NumberRead r = readWord(rest, pos, value, word);
    if (r == NumberRead::Missing) break;
    // Past its numbers a line may carry a note, as an entry may; one more number is a fault.
    if (found >= count && !startsLikeNumber(word)) break;
    if (r != NumberRead::Ok) {
      setError(error, onLine(lineNumber) + std::string(keyword) + " holds " + whyNotANumber(r, word));
      return false;
    }
    if (found < count) read[found] = value;
    ++found;
  }
  if (found != count) {
    setError(error, onLine(lineNumber) + std::string(keyword) + " needs " + countWord(count) +
                        " numbers, found " + countWord(found));
    return false;
  }
  std::copy(read, read + count, values);
  return true;
}

// One line of a .cube file; false (with the error set) stops the reader.
bool readCubeLine(std::string_view line, std::size_t lineNumber, CubeLut& lut, CubeHeader& header,
                  std::string* error) {
  std::size_t start = 0;
  while (start < line.size() && isSpace(line[start])) ++start;
  if (start == line.size() || line[start] == '#') return true;
  std::size_t wordEnd = start;
  while (wordEnd < line.size() && !isSpace(line[wordEnd])) ++wordEnd;
  const std::string_view word = line.substr(start, wordEnd - start);
  const std::string_view rest = line.substr(wordEnd);
  // Keywords are read in any letter case, as the tools that read .cube files take them; messages
  // name a keyword as the file writes it.
  const std::string key = lowerAscii(std::string(word));

  if (key == "title") {
    const std::size_t open = line.find('"');
    const std::size_t close = line.rfind('"');
    if (open != std::string_view::npos && close != open)
      lut.title = std::string(line.substr(open + 1, close - open - 1));
  } else if (key == "lut_1d_size" || key == "lut_3d_size") {
    const bool is3D = key == "lut_3d_size";
    if (!readSize(word, rest, lineNumber, is3D ? header.size3D : header.size1D, error)) return false;
    (is3D ? header.line3D : header.line1D) = lineNumber;
  } else if (key == "domain_min" || key == "domain_max") {
    const bool low = key == "domain_min";
    if (!readDomainNumbers(word, rest, lineNumber, (low ? lut.domainMin : lut.domainMax).data(), 3, error))
      return false;
    (low ? header.domain.lineMin : header.domain.lineMax) = lineNumber;
    (low ? header.domain.keyMin : header.domain.keyMax) = word;
    if (header.lineDomainKeyword == 0) {
      header.lineDomainKeyword = lineNumber;
      header.domainKeyword = word;
    }
  } else if (key == "lut_1d_input_range" || key == "lut_3d_input_range") {
    const std::size_t which = key == "lut_3d_input_range" ? 1 : 0;
    std::array<float, 2>& range = header.range[which];
    if (!readDomainNumbers(word, rest, lineNumber, range.data(), 2, error)) return false;
    lut.domainMin = {range[0], range[0], range[0]};
    lut.domainMax = {range[1], range[1], range[1]};
    header.domain = header.rangeLines[which] = {lineNumber, lineNumber, word, word};
  } else if (startsLikeNumber(word)) {
    // A line that starts with a number is an entry, "nan" and "+0.5" too: skipped, it would make
    // the table one entry short and the reason a count rather than this line.
    return readEntry(line, start, lineNumber, lut, error);
  } else {
    // A keyword passed over would leave what it meant undone: a misspelt range would leave the
    // domain at 0..1 and nothing would say so.
    setError(error, onLine(lineNumber) + quotedName(word) +
                        " is no keyword of a .cube file (TITLE, LUT_1D_SIZE, LUT_3D_SIZE, DOMAIN_MIN, "
                        "DOMAIN_MAX, LUT_1D_INPUT_RANGE, LUT_3D_INPUT_RANGE)");
    return false;
  }
  return true;
}

// How many entries a table of `size` calls for, said in full however large.
std::string entriesFor(std::int64_t size, bool is3D) {
  const std::uint64_t n = std::uint64_t(size);
  if (!is3D) return std::to_string(n);
  if (n <= (std::uint64_t(1) << 21)) return std::to_string(n * n * n);
  return std::to_string(n) + "^3";
}

// One end of the domain as the reader names it: the value, and the line and keyword that set it.
std::string domainEnd(float value, std::size_t line, std::string_view keyword) {
  return shortest(value) + (line == 0 ? std::string(" (the default)")
                                      : " (line " + std::to_string(line) + ", " + std::string(keyword) + ")");
}

// Why a domain can't be looked up through, empty when it can: in every channel its top must lie
// above its bottom, and no further from it than a float holds, since the lookup measures colours
// in floats from the bottom up. `what` names it: "the domain", "the shaper's domain".
std::string domainProblem(const std::array<float, 3>& min, const std::array<float, 3>& max,
                          const DomainLines& lines, const std::string& what) {
  static const char* const kChannels[] = {"red", "green", "blue"};
  for (int k = 0; k < 3; ++k) {
    const float low = min[std::size_t(k)], high = max[std::size_t(k)];
    const std::string ends = "from " + domainEnd(low, lines.lineMin, lines.keyMin) + " to " +
                             domainEnd(high, lines.lineMax, lines.keyMax);
    if (!(high > low))
      return what + " in " + kChannels[k] + " runs " + ends + ": its top must lie above its bottom";
    if (double(high) - double(low) > double(std::numeric_limits<float>::max()))
      return what + " in " + kChannels[k] + " runs " + ends + ", wider than the " +
             shortest(std::numeric_limits<float>::max()) + " a LUT's domain may span";
  }
  return {};
}

std::array<float, 3> allThree(float v) { return {v, v, v}; }

// Resolve's form: LUT_1D_SIZE entries of the shaper, then the lattice's, each over the domain its
// range keyword gives. A DOMAIN_MIN or DOMAIN_MAX line would not say which of the two it is for.
bool splitShaper(CubeLut& lut, const CubeHeader& header, std::string* error) {
  if (header.lineDomainKeyword != 0) {
    setError(error, onLine(header.lineDomainKeyword) + std::string(header.domainKeyword) +
                        " in a file with a shaper (LUT_1D_SIZE, line " + std::to_string(header.line1D) +
                        ") and a lattice (LUT_3D_SIZE, line " + std::to_string(header.line3D) +
                        ") does not say which of the two it is for: LUT_1D_INPUT_RANGE gives the "
                        "shaper's domain and LUT_3D_INPUT_RANGE the lattice's");
    return false;
  }
  const std::uint64_t n1 = std::uint64_t(header.size1D), n3 = std::uint64_t(header.size3D);
  const std::size_t found = lut.table.size() / 3;
  if (n3 > (std::uint64_t(1) << 20) || found != n1 + n3 * n3 * n3) {
    setError(error, onLine(header.line1D) + "LUT_1D_SIZE " + std::to_string(n1) + " and LUT_3D_SIZE " +
                        std::to_string(n3) + " on line " + std::to_string(header.line3D) + " call for " +
                        std::to_string(n1) + " entries of the shaper, then " +
                        entriesFor(header.size3D, true) + " of the lattice, found " + std::to_string(found) +
                        " in all");
    return false;
  }
  lut.shaperSize = header.size1D;
  lut.shaper.assign(lut.table.begin(), lut.table.begin() + std::ptrdiff_t(3 * n1));
  lut.table.erase(lut.table.begin(), lut.table.begin() + std::ptrdiff_t(3 * n1));
  lut.shaperMin = allThree(header.range[0][0]);
  lut.shaperMax = allThree(header.range[0][1]);
  lut.domainMin = allThree(header.range[1][0]);
  lut.domainMax = allThree(header.range[1][1]);
  std::string wrong =
      domainProblem(lut.shaperMin, lut.shaperMax, header.rangeLines[0], "the shaper's domain");
  if (wrong.empty())
    wrong = domainProblem(lut.domainMin, lut.domainMax, header.rangeLines[1], "the lattice's domain");
  if (!wrong.empty()) {
    setError(error, wrong);
    return false;
  }
  return true;
}

std::string_view withoutByteOrderMark(std::string_view text) {
  // Editors that add one show the text after it; it says nothing a LUT needs.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// Lustre's header line "Mesh <in> <out>": the lattice has 2^in + 1 points a side, and its entries
// are integer codes of `out` bits. It is the one place a .3dl states its depth.
struct MeshLine {
  std::size_t line = 0;  // 0: the file has none
  int inputBits = 0;
  int outputBits = 0;
  std::int64_t side() const { return (std::int64_t(1) << inputBits) + 1; }
  double top() const { return std::ldexp(1.0, outputBits) - 1.0; }
};

// The largest lattice a tool writes has 129 points a side: 2^7 + 1.
constexpr int kLargestMeshBits = 7;
constexpr int kDeepestCodeBits = 32;

struct Rows {
  std::vector<double> values;
  std::vector<std::size_t> starts{0};  // row i is values[starts[i] .. starts[i + 1])
  std::vector<std::size_t> lines;      // the line each row is on
  // Whether row i writes a number as a fraction (with a decimal point or an exponent): such a
  // row holds values, not integer codes.
  std::vector<bool> fractional;
  std::string_view text;  // the whole file, for messages that quote a row
  MeshLine mesh;

  std::size_t count() const { return starts.size() - 1; }
  std::size_t width(std::size_t row) const { return starts[row + 1] - starts[row]; }
  const double* row(std::size_t i) const { return values.data() + starts[i]; }
  // The text of row i as the file writes it. Only messages need it, so it is looked for again
  // rather than kept for every row.
  std::string_view rowText(std::size_t i) const {
    std::string_view found;
    std::size_t number = 0;
    forEachLine(text, [&](std::string_view line) {
      if (++number < lines[i]) return true;
      found = line;
      return false;
    });
    return found;
  }
};

// A whole number of a header line, from `pos`, within `low` .. `high`.
bool readBoundedWhole(std::string_view text, std::size_t& pos, std::int64_t low, std::int64_t high,
                      std::int64_t& out) {
  std::string_view word;
  std::int64_t value = 0;
  if (readWord(text, pos, value, word) != NumberRead::Ok || value < low || value > high) return false;
  out = value;
  return true;
}

// The "Mesh" line: two whole numbers and nothing after them.
bool readMeshLine(std::string_view line, std::string_view rest, std::size_t lineNumber, MeshLine& mesh,
                  std::string* error) {
  if (mesh.line != 0) {
    setError(error, onLine(lineNumber) + "a second Mesh line (the first is line " +
                        std::to_string(mesh.line) + "): a .3dl states its lattice once");
    return false;
  }
  std::size_t pos = 0;
  std::int64_t in = 0, out = 0;
  const bool read = readBoundedWhole(rest, pos, 0, kLargestMeshBits, in) &&
                    readBoundedWhole(rest, pos, 1, kDeepestCodeBits, out);
  while (pos < rest.size() && isSpace(rest[pos])) ++pos;
  if (!read || pos != rest.size()) {
    setError(error, onLine(lineNumber) + "the Mesh line " + quotedName(line) +
                        " must give the lattice's size as N for 2^N + 1 points a side (0 to " +
                        std::to_string(kLargestMeshBits) + ") and the depth of its codes in bits (1 to " +
                        std::to_string(kDeepestCodeBits) + "), as \"Mesh 4 12\" does");
    return false;
  }
  mesh = {lineNumber, int(in), int(out)};
  return true;
}

// A line of a .3dl file whose first word is a number is a row, and every word of it (split at
// white space and commas) must then be a finite number: a row dropped would shift every entry
// after it. Lustre's "3DMESH" and "Mesh" lines are its header; other words (its "LUT8" and
// "gamma" trailer, comments) are passed over.
bool read3dlLine(std::string_view line, std::size_t lineNumber, Rows& rows, std::string* error) {
  std::size_t start = 0;
  while (start < line.size() && (isSpace(line[start]) || line[start] == ',')) ++start;
  if (start == line.size()) return true;
  std::size_t firstEnd = start;
  while (firstEnd < line.size() && !isWordEnd(line[firstEnd], true)) ++firstEnd;
  const std::string_view firstWord = line.substr(start, firstEnd - start);
  const std::string key = lowerAscii(std::string(firstWord));
  if (key == "3dmesh" || key == "mesh") {
    // Lustre writes its header above the rows: one below them describes no table, and taking it
    // would let a line at the end change how every row above it reads.
    if (rows.count() != 0) {
      setError(error,
               onLine(lineNumber) + quotedName(line) + " comes after the table's rows, which start on line " +
                   std::to_string(rows.lines[0]) + ": Lustre's 3DMESH and Mesh lines stand above them");
      return false;
    }
    return key == "3dmesh" || readMeshLine(line, line.substr(firstEnd), lineNumber, rows.mesh, error);
  }
  if (!startsLikeNumber(firstWord)) return true;
  const std::size_t mark = rows.values.size();
  bool fraction = false;
  std::size_t pos = start;
  while (true) {
    std::string_view word;
    double value = 0;
    const NumberRead read = readWord(line, pos, value, word, true);
    if (read == NumberRead::Missing) break;
    if (read != NumberRead::Ok) {
      rows.values.resize(mark);
      setError(error, onLine(lineNumber) + "the 3dl entry " + quotedName(line) + " holds " +
                          whyNotANumber(read, word));
      return false;
    }
    fraction = fraction || word.find_first_of(".eE") != std::string_view::npos;
    rows.values.push_back(value);
  }
  rows.starts.push_back(rows.values.size());
  rows.lines.push_back(lineNumber);
  rows.fractional.push_back(fraction);
  return true;
}

std::int64_t cubeRoot(std::size_t count) {
  const std::int64_t root = std::llround(std::cbrt(double(count)));
  return root * root * root == std::int64_t(count) ? root : -1;
}

// The top code of the depth that integer codes whose largest is `largest` are written at, where
// the file does not say: as the tools that read .3dl files guess it, a table may reach up to twice
// its depth's top (8 bits up to 511, 10 up to 2047, 12 up to 8191), and anything above is 16-bit.
double guessedTop(double largest) {
  if (largest <= 511.0) return 255.0;
  if (largest <= 2047.0) return 1023.0;
  if (largest <= 8191.0) return 4095.0;
  return 65535.0;
}

// The smallest largest code those tools take for a table of integer codes: below it the numbers
// say nothing of their depth.
constexpr double kLeastLargestCode = 128.0;

std::string codeDepth(double top) {
  return shortest(float(top)) + " (" + std::to_string(std::llround(std::log2(top + 1.0))) + "-bit codes)";
}

// The largest number of rows `from` .. `to` (exclusive) and the line it is on.
std::pair<double, std::size_t> largestOf(const Rows& rows, std::size_t from, std::size_t to) {
  std::pair<double, std::size_t> largest{-HUGE_VAL, 0};
  for (std::size_t i = from; i < to; ++i)
    for (std::size_t k = 0; k < rows.width(i); ++k)
      if (rows.row(i)[k] > largest.first) largest = {rows.row(i)[k], rows.lines[i]};
  return largest;
}

std::string quotedRow(const Rows& rows, std::size_t i) {
  return "line " + std::to_string(rows.lines[i]) + ": " + quotedName(rows.rowText(i));
}

// A Mesh line states the entries' depth: each is an integer code within it. A code past it would
// be read as a value past 1, and a fraction divided by the depth's top as a tiny one.
bool codesWithinTheMesh(const Rows& rows, std::size_t first, std::string* error) {
  const MeshLine& mesh = rows.mesh;
  const double top = mesh.top();
  const std::string stated = " the Mesh line on line " + std::to_string(mesh.line) + " states";
  const auto entry = [&](std::size_t i) {
    return onLine(rows.lines[i]) + "the entry " + quotedName(rows.rowText(i));
  };
  for (std::size_t i = first; i < rows.count(); ++i) {
    if (rows.fractional[i]) {
      setError(error, entry(i) + " is written as a fraction, where" + stated + " integer codes of " +
                          std::to_string(mesh.outputBits) + " bits");
      return false;
    }
    for (std::size_t k = 0; k < rows.width(i); ++k) {
      const double v = rows.row(i)[k];
      if (v >= 0.0 && v <= top) continue;
      setError(error, entry(i) + " holds " + shortest(float(v)) + ", outside the codes 0 to " +
                          codeDepth(top) + stated);
      return false;
    }
  }
  return true;
}

// Without a Mesh line a table is of integer codes or of fractions, as its entries are written:
// one written the other way among them would be read at the wrong scale, or turn the whole table
// into fractions. Tools write a fraction of 0 or 1 (or -1) without a decimal point, so an entry of
// those alone is either kind; one with any other integer is codes. The rarer kind is named.
bool entriesOfOneKind(const Rows& rows, std::size_t first, std::string* error) {
  std::size_t fractions = 0, codes = 0, firstFraction = 0, firstCode = 0;
  for (std::size_t i = first; i < rows.count(); ++i) {
    if (rows.fractional[i]) {
      if (fractions++ == 0) firstFraction = i;
      continue;
    }
    const double* v = rows.row(i);
    if (std::all_of(v, v + rows.width(i), [](double x) { return std::fabs(x) <= 1.0; })) continue;
    if (codes++ == 0) firstCode = i;
  }
  if (fractions == 0 || codes == 0) return true;
  const bool fractionsRarer = fractions <= codes;
  const std::size_t odd = fractionsRarer ? firstFraction : firstCode;
  const std::size_t other = fractionsRarer ? firstCode : firstFraction;
  setError(error,
           onLine(rows.lines[odd]) + "the entry " + quotedName(rows.rowText(odd)) +
               (fractionsRarer ? " is written as a fraction, where the other entries are integer codes ("
                               : " is written in integer codes, where the other entries are fractions (") +
               quotedRow(rows, other) + "): a .3dl table holds codes or fractions, not both");
  return false;
}

// What the entries are divided by: the depth the Mesh line states; 1 for a table of fractions;
// else the depth guessed from the largest code.
bool entryScale(const Rows& rows, std::size_t first, double& scale, std::string* error) {
  if (rows.mesh.line != 0) {
    scale = rows.mesh.top();
    return codesWithinTheMesh(rows, first, error);
  }
  if (!entriesOfOneKind(rows, first, error)) return false;
  const std::size_t total = rows.count();
  if (std::find(rows.fractional.begin() + std::ptrdiff_t(first), rows.fractional.end(), true) !=
      rows.fractional.end()) {
    scale = 1.0;
    return true;
  }
  const auto [largest, line] = largestOf(rows, first, total);
  if (largest < kLeastLargestCode) {
    setError(error, "3dl LUT: its entries are integers whose largest, " + shortest(float(largest)) +
                        " (line " + std::to_string(line) +
                        "), is too small to tell their depth (an integer table reaches " +
                        shortest(float(kLeastLargestCode)) +
                        " or more): a table of fractions is written with decimal points, and a Mesh line "
                        "states an integer table's depth");
    return false;
  }
  scale = guessedTop(largest);
  return true;
}

// The row before the entries lists where the lattice's points lie along each input axis: the
// lookup puts them evenly over the whole input, so an uneven grid, or one over part of the input,
// is refused rather than read as something it is not. Its codes may be of another depth than the
// entries'; tools round them, so two codes either way are taken as even.
bool evenInputGrid(const Rows& rows, std::string* error) {
  const std::size_t m = rows.width(0);
  const std::string where = onLine(rows.lines[0]) + "the input grid ";
  const bool fraction = rows.fractional[0];
  const double top = fraction ? 1.0 : guessedTop(largestOf(rows, 0, 1).first);
  const double tolerance = fraction ? 1e-3 : 2.0;
  const double* grid = rows.row(0);
  for (std::size_t i = 0; i < m; ++i) {
    const double even = top * double(i) / double(m - 1);
    if (std::fabs(grid[i] - even) < tolerance) continue;
    setError(error, where + quotedName(rows.rowText(0)) + " does not run evenly from 0 to " +
                        (fraction ? std::string("1") : codeDepth(top)) + ": point " + std::to_string(i + 1) +
                        " of " + std::to_string(m) + " is " + shortest(float(grid[i])) + ", not " +
                        shortest(float(even)) + "; Zelvo reads a lattice spread evenly over the whole input");
    return false;
  }
  return true;
}

// Which row the entries start at and how many points the lattice has a side: the Mesh line says
// so where there is one. Without it the first row is the input grid unless it looks like an entry
// of a table that is a cube with it and would not be one without it.
bool latticeRows(const Rows& rows, std::size_t& first, std::int64_t& n, std::string* error) {
  const std::size_t total = rows.count();
  if (rows.mesh.line != 0) {
    n = rows.mesh.side();
    const std::size_t wanted = std::size_t(n * n * n);
    first = rows.width(0) != 3 || total == wanted + 1 ? 1 : 0;
    if (total - first == wanted) return true;
    setError(error, onLine(rows.mesh.line) + "Mesh " + std::to_string(rows.mesh.inputBits) + " " +
                        std::to_string(rows.mesh.outputBits) + " calls for " + std::to_string(wanted) +
                        " entries (" + std::to_string(n) + " a side), found " +
                        std::to_string(total - first));
    return false;
  }
  first = rows.width(0) != 3 || (cubeRoot(total) < 0 && cubeRoot(total - 1) >= 0) ? 1 : 0;
  n = cubeRoot(total - first);
  if (n >= 2) return true;
  const std::size_t count = total - first;
  if (count == 0) {
    setError(error, "3dl LUT: no entries after the shaper line on line " + std::to_string(rows.lines[0]));
    return false;
  }
  std::int64_t below = std::max<std::int64_t>(2, std::int64_t(std::cbrt(double(count))));
  while (below > 2 && below * below * below > std::int64_t(count)) --below;
  const std::int64_t above = below * below * below < std::int64_t(count) ? below + 1 : below;
  std::string cubes =
      below == above ? std::to_string(below * below * below)
                     : std::to_string(below * below * below) + " or " + std::to_string(above * above * above);
  const std::size_t from = rows.lines[first], to = rows.lines.back();
  const std::string where = from == to
                                ? " on line " + std::to_string(from)
                                : " from line " + std::to_string(from) + " to line " + std::to_string(to);
  setError(error, "3dl LUT: the " + countOf(count, "entry", "entries") + where +
                      (count == 1 ? " doesn't" : " don't") + " make a cube (" + cubes + " entries would)");
  return false;
}

// Four floats handled as one: the three colour channels (and a spare lane) go through the lookup
// together. Vector extensions of GCC and Clang keep this portable C++ rather than intrinsics.
typedef float Floats4 __attribute__((vector_size(16)));
typedef int Ints4 __attribute__((vector_size(16)));

inline Floats4 load4(const float* p) {
  Floats4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// What `apply` needs of a LUT, worked out once so that the per-pixel path neither divides nor
// rereads the LUT's fields.
struct Sampler {
  const float* table = nullptr;
  bool is3D = false;
  Ints4 lastCell{};  // n - 2: the cell the top of the domain falls into
  Floats4 top{};     // n - 1
  Floats4 low{}, scale{};
  std::size_t strideG = 0, strideB = 0;
};

// One table of a LUT as the lookup sees it: the lattice (or curve), or the shaper before it.
struct TableView {
  bool is3D;
  std::int32_t size;
  const std::array<float, 3>& min;
  const std::array<float, 3>& max;
  const std::vector<float>& table;
};

bool makeSampler(const TableView& lut, Sampler& s) {
  if (lut.size < 2) return false;
  const std::uint64_t n = std::uint64_t(lut.size);
  if (lut.is3D ? (n > (std::uint64_t(1) << 20) || lut.table.size() < 3 * n * n * n)
               : lut.table.size() < 3 * n)
    return false;
  s.table = lut.table.data();
  s.is3D = lut.is3D;
  const float top = float(lut.size - 1);
  s.lastCell = Ints4{} + (lut.size - 2);
  s.top = Floats4{} + top;
  s.strideG = std::size_t(3 * n);
  s.strideB = std::size_t(3 * n * n);
  s.low = Floats4{lut.min[0], lut.min[1], lut.min[2], 0.0f};
  // The width is taken in double: between ends towards the two ends of the floats it is more
  // than a float holds, and an infinite width would put every colour in cell 0.
  for (int k = 0; k < 3; ++k)
    s.scale[k] = float(double(top) / (double(lut.max[std::size_t(k)]) - double(lut.min[std::size_t(k)])));
  s.scale[3] = 0.0f;  // the spare lane always lands in cell 0
  return true;
}

// The lattice's sampler and, where the LUT has a shaper, the shaper's; false when either table
// can't be looked up through as its size says.
struct Samplers {
  Sampler shaper, lattice;
  bool shaped = false;
};

bool makeSamplers(const CubeLut& lut, Samplers& s) {
  s.shaped = lut.shaperSize != 0 || !lut.shaper.empty();
  if (s.shaped && !makeSampler({false, lut.shaperSize, lut.shaperMin, lut.shaperMax, lut.shaper}, s.shaper))
    return false;
  return makeSampler({lut.is3D, lut.size, lut.domainMin, lut.domainMax, lut.table}, s.lattice);
}

// Maps the first three lanes of `v` and returns them in the first three lanes.
inline Floats4 sampleOne(const Sampler& s, Floats4 v) {
  // The comparisons are written so that a NaN (a colour that is not a number, or a degenerate
  // domain) lands on 0 and never becomes an index.
  Floats4 t = (v - s.low) * s.scale;
  t = t > 0.0f ? t : 0.0f;
  t = t < s.top ? t : s.top;
  Ints4 cell = __builtin_convertvector(t, Ints4);
  cell = cell < s.lastCell ? cell : s.lastCell;
  const Floats4 f = t - __builtin_convertvector(cell, Floats4);
  if (!s.is3D) {
    Floats4 out = v;
    for (int k = 0; k < 3; ++k) {
      const float* e = s.table + 3 * std::size_t(cell[k]) + k;
      out[k] = (1.0f - f[k]) * e[0] + f[k] * e[3];
    }
    return out;
  }
  const Floats4 fr = Floats4{} + f[0], fg = Floats4{} + f[1], fb = Floats4{} + f[2];
  // The two corners that differ in red lie side by side: six floats from p. They are read as the
  // four from p and the four from p + 2, so that no read passes the end of the table.
  const auto alongRed = [&](const float* p) {
    const Floats4 high = load4(p + 2);
    return load4(p) * (1.0f - fr) + __builtin_shufflevector(high, high, 1, 2, 3, 3) * fr;
  };
  const float* p = s.table + 3 * std::size_t(cell[0]) + s.strideG * std::size_t(cell[1]) +
                   s.strideB * std::size_t(cell[2]);
  const float* q = p + s.strideB;
  const Floats4 blue0 = alongRed(p) * (1.0f - fg) + alongRed(p + s.strideG) * fg;
  const Floats4 blue1 = alongRed(q) * (1.0f - fg) + alongRed(q + s.strideG) * fg;
  return blue0 * (1.0f - fb) + blue1 * fb;
}

inline Floats4 sample(const Samplers& s, Floats4 v) {
  return sampleOne(s.lattice, s.shaped ? sampleOne(s.shaper, v) : v);
}

}  // namespace

std::optional<CubeLut> CubeLut::parse(std::string_view text, std::string* error) {
  CubeLut lut;
  CubeHeader header;
  std::size_t lineNumber = 0;
  text = withoutByteOrderMark(text);
  if (!forEachLine(
          text, [&](std::string_view line) { return readCubeLine(line, ++lineNumber, lut, header, error); }))
    return std::nullopt;

  const bool is3D = header.size3D >= 2;
  const std::int32_t size = is3D ? header.size3D : header.size1D;
  if (size < 2) {
    setError(error, "missing LUT_3D_SIZE / LUT_1D_SIZE");
    return std::nullopt;
  }
  if (header.size1D >= 2 && header.size3D >= 2) {
    lut.is3D = true;
    lut.size = size;
    if (!splitShaper(lut, header, error)) return std::nullopt;
    return lut;
  }
  if (!tableHolds(lut.table.size(), size, is3D)) {
    setError(error, onLine(is3D ? header.line3D : header.line1D) + (is3D ? "LUT_3D_SIZE " : "LUT_1D_SIZE ") +
                        std::to_string(size) + " calls for " + entriesFor(size, is3D) + " entries, found " +
                        std::to_string(lut.table.size() / 3));
    return std::nullopt;
  }
  lut.is3D = is3D;
  lut.size = size;
  if (const std::string wrong = domainProblem(lut.domainMin, lut.domainMax, header.domain, "the domain");
      !wrong.empty()) {
    setError(error, wrong);
    return std::nullopt;
  }
  return lut;
}

std::optional<CubeLut> CubeLut::parse3dl(std::string_view text, std::string* error) {
  Rows rows;
  rows.text = withoutByteOrderMark(text);
  std::size_t lineNumber = 0;
  if (!forEachLine(rows.text,
                   [&](std::string_view line) { return read3dlLine(line, ++lineNumber, rows, error); }))
    return std::nullopt;
  const std::size_t total = rows.count();
  if (total == 0) {
    setError(error, "no LUT entries");
    return std::nullopt;
  }
  for (std::size_t i = 0; i < total; ++i) {
    if (rows.width(i) != 1) continue;
    setError(error, loneNumber(rows.lines[i], rows.rowText(i)) +
                        "a .3dl's rows are its input grid, a number for each point of the lattice's side, "
                        "and its entries, three numbers each");
    return std::nullopt;
  }
  std::size_t first = 0;
  std::int64_t n = 0;
  if (!latticeRows(rows, first, n, error)) return std::nullopt;
  for (std::size_t i = first; i < total; ++i) {
    if (rows.width(i) != 3) {
      setError(error, onLine(rows.lines[i]) + "the 3dl entry holds " + countWord(rows.width(i)) +
                          (rows.width(i) == 1 ? " number" : " numbers") + "; an entry is three");
      return std::nullopt;
    }
  }
  double scale = 1.0;
  if (!entryScale(rows, first, scale, error)) return std::nullopt;
  if (first == 1 && !evenInputGrid(rows, error)) return std::nullopt;

  CubeLut lut;
  lut.is3D = true;
  lut.size = std::int32_t(n);
  lut.table.resize(std::size_t(3 * n * n * n));
  // Rows run with blue fastest; the table runs with red fastest.
  std::size_t row = first;
  for (std::int64_t r = 0; r < n; ++r)
    for (std::int64_t g = 0; g < n; ++g)
      for (std::int64_t b = 0; b < n; ++b, ++row) {
        const double* v = rows.row(row);
        float* e = lut.table.data() + 3 * std::size_t(r + g * n + b * n * n);
        for (int c = 0; c < 3; ++c) e[c] = float(v[c] / scale);
      }
  return lut;
}

std::optional<CubeLut> CubeLut::load(const std::filesystem::path& path, std::string* error) {
  // A pipe or a device where a LUT is expected is refused unread, without waiting for a writer.
  std::string text;
  std::string why;
  if (!readRegularFile(path, std::size_t(kMaxLutFileBytes), text, &why)) {
    const int code = errno;
    if (code == EFBIG)
      setError(error, "the file is too large to be a LUT");
    else if (code == ENOENT)
      setError(error, "cannot open " + printablePath(path));
    else
      setError(error, "cannot open " + printablePath(path) + ": " + why);
    return std::nullopt;
  }
  std::optional<CubeLut> lut =
      lowerAscii(path.extension().string()) == ".3dl" ? parse3dl(text, error) : parse(text, error);
  if (lut && lut->title.empty()) lut->title = path.stem().string();
  return lut;
}

bool CubeLut::supportedExtension(const std::filesystem::path& extension) {
  const std::string folded = lowerAscii(extension.string());
  return folded == ".cube" || folded == ".3dl";
}

void CubeLut::apply(float* rgb) const {
  Samplers s;
  if (!makeSamplers(*this, s)) return;
  const Floats4 out = sample(s, Floats4{rgb[0], rgb[1], rgb[2], 0.0f});
  for (int k = 0; k < 3; ++k) rgb[k] = out[k];
}

void CubeLut::applyRgba(float* pixels, std::size_t count) const {
  Samplers s;
  if (!makeSamplers(*this, s)) return;
  for (std::size_t i = 0; i < count; ++i) {
    float* px = pixels + 4 * i;
    const Floats4 out = sample(s, load4(px));
    for (int k = 0; k < 3; ++k) px[k] = out[k];
  }
}

}  // namespace nuvrel
