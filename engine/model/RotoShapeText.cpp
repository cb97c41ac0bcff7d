#include "engine/model/RotoShapeText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "engine/model/TextNumbers.h"

namespace nuvrel {

namespace {

// Three decimals as in every stored shape, unless they would read back as another time: keys
// closer than that would merge and an ease mark would move to its neighbour.
void appendKeyTime(std::string& out, double time) {
  std::string fixed;
  appendFixed(fixed, time, 3);
  std::string_view readBack = fixed;
  double back = 0.0;
  if (readLeadingNumber(readBack, back) && back == time)
    out += fixed;
  else
    appendShortest(out, time);
}

void appendKeyLine(std::string& out, const RotoShape& shape, double time, const RotoPoints& points,
                   bool version2, const std::string& kinds) {
  appendKeyTime(out, time);
  const auto ease = shape.ease.find(time);
  if (ease != shape.ease.end() && ease->second != 0) out += " e" + std::to_string(ease->second);
  out += ';';
  bool firstNumber = true;
  auto number = [&](double value) {
    if (!firstNumber) out += ' ';
    firstNumber = false;
    appendFixed(out, value, 3);
  };
  for (std::size_t i = 0; i < points.size(); ++i) {
    const RotoPoint& p = points[i];
    number(p.pos.x);
    number(p.pos.y);
    number(p.feather);
    const bool smooth = i < kinds.size() ? kinds[i] == 'b' : p.bezier;
    if (version2 && smooth) {
      number(p.in.x);
      number(p.in.y);
      number(p.out.x);
      number(p.out.y);
    }
  }
  out += '\n';
}

std::vector<std::string_view> splitAtLineFeeds(std::string_view text) {
  std::vector<std::string_view> lines;
  if (text.empty()) return lines;
  for (;;) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct KeyLine {
  double time = 0.0;
  std::int32_t ease = 0;
  std::vector<double> values;
};

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r\v\f") == std::string_view::npos; }

void note(std::string* dropped, std::size_t line, const std::string& what) {
  if (dropped == nullptr) return;
  if (!dropped->empty()) *dropped += ' ';
  *dropped += "Line " + std::to_string(line) + " of the roto shape " + what;
}

// A key line's time, its ease mark (" e<n>" before the semicolon) and the numbers after the
// semicolon up to the first that cannot be read; no value (with a note unless the line is blank)
// for a line without a semicolon or with a value that is not a finite number.
std::optional<KeyLine> readKeyLine(std::string_view line, std::size_t number, std::string* dropped) {
  const std::size_t semicolon = line.find(';');
  if (blank(line)) return std::nullopt;
  if (semicolon == std::string_view::npos) {
    note(dropped, number, "was left out: it is not a key (time;numbers).");
    return std::nullopt;
  }
  KeyLine key;
  std::string_view timeText = line;
  if (!readLeadingNumber(timeText, key.time)) key.time = 0.0;
  // A time that is not a number has no place among the others (the keys' order would change with
  // every write and read), and an infinite one names no frame: such a line is no key.
  if (!std::isfinite(key.time)) {
    note(dropped, number, "was left out: its time is not a finite number.");
    return std::nullopt;
  }
  const std::size_t mark = line.substr(0, semicolon).find(" e");
  if (mark != std::string_view::npos) {
    const char* first = line.data() + mark + 2;
    if (std::from_chars(first, line.data() + semicolon, key.ease).ec != std::errc()) key.ease = 0;
  }
  std::string_view rest = line.substr(semicolon + 1);
  double value = 0.0;
  while (readLeadingNumber(rest, value)) key.values.push_back(value);
  if (!std::all_of(key.values.begin(), key.values.end(), [](double v) { return std::isfinite(v); })) {
    note(dropped, number, "was left out: one of its numbers is not finite.");
    return std::nullopt;
  }
  return key;
}

void addKey(RotoShape& shape, const KeyLine& line, RotoPoints points) {
  if (line.ease != 0) shape.ease[line.time] = line.ease;
  shape.keys.emplace_back(line.time, std::move(points));
}

void sortKeys(RotoShape& shape) {
  std::stable_sort(shape.keys.begin(), shape.keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::optional<std::string> readKinds(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
  if (!line.starts_with("kinds ")) return std::nullopt;
  const std::string_view kinds = line.substr(6);
  if (kinds.empty() || kinds.find_first_not_of("lb") != std::string_view::npos) return std::nullopt;
  return std::string(kinds);
}

RotoShape decodeVersion2(const std::vector<std::string_view>& lines, std::string* dropped) {
  if (lines.size() < 2) return {};
  const std::optional<std::string> kinds = readKinds(lines[1]);
  if (!kinds) {
    if (dropped != nullptr)
      *dropped = "The roto shape's second line does not name its point kinds; no key was read.";
    return {};
  }
  RotoShape shape;
  shape.animated = lines[0].find("animated") != std::string_view::npos;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const std::optional<KeyLine> line = readKeyLine(lines[i], i + 1, dropped);
    if (!line) continue;
    RotoPoints points;
    if (rotoPointsFromValues(line->values, *kinds, points))
      addKey(shape, *line, std::move(points));
    else
      note(dropped, i + 1, "was left out: its numbers do not match the point kinds.");
  }
  sortKeys(shape);
  return shape;
}

RotoShape decodeVersion1(const std::vector<std::string_view>& lines, std::string* dropped) {
  RotoShape shape;
  shape.animated = lines[0].find("animated") != std::string_view::npos;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::optional<KeyLine> line = readKeyLine(lines[i], i + 1, dropped);
    if (!line) continue;
    line->values.resize(line->values.size() / 3 * 3);  // an incomplete last triple is dropped
    RotoPoints points;
    rotoPointsFromValues(line->values, {}, points);
    addKey(shape, *line, std::move(points));
  }
  sortKeys(shape);
  if (!shape.keys.empty()) {
    const std::size_t count = shape.keys.front().second.size();
    const std::size_t unlike =
        std::erase_if(shape.keys, [&](const auto& key) { return key.second.size() != count; });
    if (unlike > 0 && dropped != nullptr) {
      if (!dropped->empty()) *dropped += ' ';
      *dropped += std::to_string(unlike) + (unlike == 1 ? " key was" : " keys were") +
                  " left out: their point count differs from the earliest key's.";
    }
  }
  return shape;
}

}  // namespace

std::string encodeRotoShape(const RotoShape& shape) {
  const bool version2 = shape.hasBezier();
  std::string out = version2 ? "roto 2 " : "roto 1 ";
  out += shape.animated ? "animated\n" : "still\n";
  const std::string kinds = version2 ? rotoKinds(shape.keys.front().second) : std::string();
  if (version2) out += "kinds " + kinds + "\n";
  // A key that would not read back ("nan" or "inf" in it) is not written: the text then reads
  // back as written.
  for (const auto& [time, points] : shape.keys)
    if (rotoKeyStorable(time, points)) appendKeyLine(out, shape, time, points, version2, kinds);
  return out;
}

RotoShape decodeRotoShape(std::string_view text, std::string* dropped) {
  if (dropped != nullptr) dropped->clear();
  const std::vector<std::string_view> lines = splitAtLineFeeds(text);
  if (lines.empty()) return {};
  const std::string_view first = lines[0];
  if (first.starts_with("roto 2") && (first.size() == 6 || first[6] == ' ' || first[6] == '\r'))
    return decodeVersion2(lines, dropped);
  if (first.starts_with("roto 1")) return decodeVersion1(lines, dropped);
  if (dropped != nullptr && !blank(first))
    *dropped = "The text is not a roto shape (it does not start with \"roto 1\" or \"roto 2\").";
  return {};
}

}  // namespace nuvrel
