#include "engine/model/ShapeKeys.h"

#include <algorithm>

#include "engine/model/TextNumbers.h"

namespace nuvrel {

namespace {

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

}  // namespace

std::string encodeShapeKeys(const std::vector<ShapeKey>& keys) {
  std::string out;
  for (const ShapeKey& key : keys) {
    appendFixed(out, key.time, 3);
    out += ';';
    appendPoints(out, key.shape);
    out += ';';
    appendPoints(out, key.features);
    out += '\n';
  }
  return out;
}

std::vector<ShapeKey> decodeShapeKeys(std::string_view text) {
  std::vector<ShapeKey> keys;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t first = line.find(';');
    if (first == std::string_view::npos || first + 1 >= line.size()) continue;
    const std::size_t second = line.find(';', first + 1);
    if (second == std::string_view::npos) continue;
    ShapeKey key;
    std::string_view timeText = line;
    if (!readLeadingNumber(timeText, key.time)) key.time = 0.0;
    key.shape = readPoints(line.substr(first + 1, second - first - 1));
    if (key.shape.size() < 3) continue;
    key.features = readPoints(line.substr(second + 1));
    keys.push_back(std::move(key));
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const ShapeKey& a, const ShapeKey& b) { return a.time < b.time; });
  return keys;
}

}  // namespace nuvrel
