#include "engine/model/ShapeKeys.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/model/TextNumbers.h"

namespace nuvrel {

namespace {

// Keys closer than this name the same frame, as the editor keys shapes on whole frames.
constexpr double kSameFrame = 0.5;

void appendPoints(std::string& out, const std::vector<Vec2>& points) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i > 0) out += ' ';
    appendFixed(out, points[i].x, 3);
    out += ' ';
    appendFixed(out, points[i].y, 3);
  }
}

// Pairs of numbers up to the first one that cannot be read; an unpaired last number is dropped.
std::vector<Vec2> readPoints(std::string_view text) {
  std::vector<Vec2> points;
  Vec2 p;
  while (readLeadingNumber(text, p.x) && readLeadingNumber(text, p.y)) points.push_back(p);
  return points;
}

bool finitePoints(const std::vector<Vec2>& points) {
  return std::all_of(points.begin(), points.end(),
                     [](const Vec2& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

// What a key needs to be written and read back: the reader drops any other.
bool keepable(const ShapeKey& key) {
  return std::isfinite(key.time) && key.shape.size() >= 3 && finitePoints(key.shape) &&
         finitePoints(key.features);
}

// The time as written: keys whose texts are alike are one key to the reader.
std::string timeText(double time) {
  std::string text;
  appendFixed(text, time, 3);
  return text;
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r\v\f") == std::string_view::npos; }

void note(std::string* dropped, std::size_t line, const std::string& what) {
  if (dropped == nullptr) return;
  if (!dropped->empty()) *dropped += ' ';
  *dropped += "Line " + std::to_string(line) + " of the shape keys " + what;
}

struct ReadKey {
  ShapeKey key;
  std::size_t line = 0;
};

// The key of one line, or nothing (with a note) when the line holds none that can be kept.
std::optional<ShapeKey> readKeyLine(std::string_view line, std::size_t number, std::string* dropped) {
  const std::size_t first = line.find(';');
  const std::size_t second = first == std::string_view::npos ? first : line.find(';', first + 1);
  if (second == std::string_view::npos) {
    note(dropped, number, "was left out: it is not a key (time;outline;features).");
    return std::nullopt;
  }
  ShapeKey key;
  std::string_view timeText = line;
  if (!readLeadingNumber(timeText, key.time)) {
    key.time = 0.0;
    note(dropped, number, "does not start with a time; it was read as frame 0.");
  }
  key.shape = readPoints(line.substr(first + 1, second - first - 1));
  key.features = readPoints(line.substr(second + 1));
  if (!std::isfinite(key.time)) {
    note(dropped, number, "was left out: its time is not a finite number.");
    return std::nullopt;
  }
  if (!finitePoints(key.shape) || !finitePoints(key.features)) {
    note(dropped, number, "was left out: one of its points is not a finite number.");
    return std::nullopt;
  }
  if (key.shape.size() < 3) {
    note(dropped, number, "was left out: its outline has fewer than three points.");
    return std::nullopt;
  }
  return key;
}

}  // namespace

bool setShapeKey(std::vector<ShapeKey>& keys, ShapeKey key) {
  if (!keepable(key)) return false;
  std::erase_if(keys, [&](const ShapeKey& k) { return std::fabs(k.time - key.time) < kSameFrame; });
  const auto place = std::upper_bound(keys.begin(), keys.end(), key.time,
                                      [](double t, const ShapeKey& k) { return t < k.time; });
  keys.insert(place, std::move(key));
  return true;
}

std::string encodeShapeKeys(const std::vector<ShapeKey>& keys) {
  std::vector<std::string> times;
  times.reserve(keys.size());
  for (const ShapeKey& key : keys) times.push_back(keepable(key) ? timeText(key.time) : std::string());
  std::string out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (times[i].empty() ||
        std::find(times.begin() + std::ptrdiff_t(i) + 1, times.end(), times[i]) != times.end())
      continue;
    const ShapeKey& key = keys[i];
    out += times[i];
    out += ';';
    appendPoints(out, key.shape);
    out += ';';
    appendPoints(out, key.features);
    out += '\n';
  }
  return out;
}

std::vector<ShapeKey> decodeShapeKeys(std::string_view text, std::string* dropped) {
  if (dropped != nullptr) dropped->clear();
  std::vector<ReadKey> read;
  for (std::size_t number = 1; !text.empty(); ++number) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (blank(line)) continue;
    if (std::optional<ShapeKey> key = readKeyLine(line, number, dropped))
      read.push_back({std::move(*key), number});
  }
  std::stable_sort(read.begin(), read.end(),
                   [](const ReadKey& a, const ReadKey& b) { return a.key.time < b.key.time; });
  // Times alike to three decimals sit side by side once sorted; of each such run the last line wins,
  // as the text cannot tell its keys apart.
  std::vector<ShapeKey> keys;
  for (std::size_t i = 0; i < read.size();) {
    const std::string written = timeText(read[i].key.time);
    std::size_t end = i + 1, last = i;
    for (; end < read.size() && timeText(read[end].key.time) == written; ++end)
      if (read[end].line > read[last].line) last = end;
    for (std::size_t k = i; k < end; ++k)
      if (k != last)
        note(dropped, read[k].line,
             "was left out: line " + std::to_string(read[last].line) + " keys the same frame (" + written +
                 ").");
    keys.push_back(std::move(read[last].key));
    i = end;
  }
  return keys;
}

}  // namespace nuvrel
