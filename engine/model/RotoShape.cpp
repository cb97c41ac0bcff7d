#include "engine/model/RotoShape.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/model/Graph.h"

namespace nuvrel {

namespace {

constexpr double kSameKey = 0.5;

bool sameKey(double a, double b) { return std::fabs(a - b) < kSameKey; }

Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(double s, Vec2 a) { return {s * a.x, s * a.y}; }
Vec2 operator/(Vec2 a, double s) { return {a.x / s, a.y / s}; }
Vec2 mid(Vec2 a, Vec2 b) { return 0.5 * (a + b); }

Vec2 mixKeyPoints(Vec2 a, Vec2 b, double f) { return {mixKeyValues(a.x, b.x, f), mixKeyValues(a.y, b.y, f)}; }

// The earlier key's points with the common leading points moved toward the later key's.
RotoPoints lerpPoints(const RotoPoints& a, const RotoPoints& b, double f) {
  RotoPoints result = a;
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    result[i].pos = mixKeyPoints(a[i].pos, b[i].pos, f);
    result[i].feather = mixKeyValues(a[i].feather, b[i].feather, f);
    if (a[i].bezier) {
      result[i].in = mixKeyPoints(a[i].in, b[i].in, f);
      result[i].out = mixKeyPoints(a[i].out, b[i].out, f);
    }
  }
  return result;
}

RotoPoint cornerAt(double x, double y, double feather) {
  RotoPoint p;
  p.pos = {x, y};
  p.feather = feather;
  return p;
}

bool finitePoint(const RotoPoint& p) {
  return std::isfinite(p.pos.x) && std::isfinite(p.pos.y) && std::isfinite(p.feather) &&
         std::isfinite(p.in.x) && std::isfinite(p.in.y) && std::isfinite(p.out.x) && std::isfinite(p.out.y);
}

void sortKeys(std::vector<std::pair<double, RotoPoints>>& keys) {
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace

RotoPoints RotoShape::at(double time) const {
  if (keys.empty()) return {};
  if (!animated || keys.size() == 1 || time <= keys.front().first) return keys.front().second;
  if (time >= keys.back().first) return keys.back().second;
  std::size_t k = 1;
  while (k < keys.size() && keys[k].first < time) ++k;
  const auto& [t0, left] = keys[k - 1];
  const auto& [t1, right] = keys[k];
  return lerpPoints(left, right, easeBetweenKeys(keyFraction(time, t0, t1), easeAt(t0), easeAt(t1)));
}

std::int32_t RotoShape::easeAt(double time) const {
  for (const auto& [keyTime, value] : ease)
    if (sameKey(keyTime, time)) return value;
  return 0;
}

bool RotoShape::keyedAt(double time) const {
  return animated &&
         std::any_of(keys.begin(), keys.end(), [&](const auto& k) { return sameKey(k.first, time); });
}

bool RotoShape::hasBezier() const {
  return !keys.empty() && std::any_of(keys.front().second.begin(), keys.front().second.end(),
                                      [](const RotoPoint& p) { return p.bezier; });
}

bool rotoKeyStorable(double time, const RotoPoints& points) {
  return std::isfinite(time) && std::all_of(points.begin(), points.end(), finitePoint);
}

bool RotoShape::set(double time, RotoPoints points) {
  if (!rotoKeyStorable(time, points)) return false;
  if (!animated) {
    keys.clear();
    keys.emplace_back(0.0, std::move(points));
    ease.clear();
    return true;
  }
  if (!keys.empty() && !points.empty() && points.size() == keys.front().second.size()) {
    const RotoPoints& first = keys.front().second;
    for (std::size_t i = 0; i < points.size(); ++i) {
      points[i].bezier = first[i].bezier;
      if (!points[i].bezier) points[i].in = points[i].out = Vec2{};
    }
  }
  for (auto& key : keys) {
    if (sameKey(key.first, time)) {
      key.second = std::move(points);
      return true;
    }
  }
  keys.emplace_back(time, std::move(points));
  sortKeys(keys);
  return true;
}

void RotoShape::toggleKey(double time) {
  if (keys.empty() || !std::isfinite(time)) return;
  if (!animated) {
    RotoPoints p = at(time);
    animated = true;
    keys.clear();
    keys.emplace_back(time, std::move(p));
    ease.clear();
    return;
  }
  if (!keyedAt(time)) {
    set(time, at(time));
    return;
  }
  RotoPoints p = at(time);
  removeKey(time);
  if (keys.empty()) {
    animated = false;
    keys.emplace_back(0.0, std::move(p));
    ease.clear();
  }
}

bool RotoShape::removeKey(double time) {
  const std::size_t before = keys.size();
  std::erase_if(keys, [&](const auto& k) { return sameKey(k.first, time); });
  std::erase_if(ease, [&](const auto& e) { return sameKey(e.first, time); });
  return keys.size() != before;
}

bool RotoShape::moveKey(double from, double to) {
  if (!animated || keys.empty() || !std::isfinite(to)) return false;
  if (std::any_of(keys.begin(), keys.end(), [&](const auto& k) { return sameKey(k.first, to); }))
    return false;
  const auto key =
      std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return sameKey(k.first, from); });
  if (key == keys.end()) return false;
  const std::int32_t value = easeAt(key->first);
  ease.erase(key->first);
  if (value != 0) ease[to] = value;
  key->first = to;
  sortKeys(keys);
  return true;
}

void RotoShape::setEase(double time, std::int32_t value) {
  const auto key =
      std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return sameKey(k.first, time); });
  if (key == keys.end()) return;
  ease.erase(key->first);
  if (value != 0) ease[key->first] = value;
}

void RotoShape::insertPoint(unsigned index, double smoothness) {
  for (auto& [time, points] : keys) {
    const std::size_t n = points.size();
    if (n == 0) continue;
    const std::size_t m = std::min<std::size_t>(n - 1, index);
    const std::size_t q = (m + 1) % n;
    RotoPoint added;
    added.pos = mid(points[m].pos, points[q].pos);
    added.feather = (points[m].feather + points[q].feather) / 2.0;
    if (points[m].bezier || points[q].bezier) {
      // Split the segment at its middle (de Casteljau) so the outline keeps its form.
      const RotoCubic c = rotoSegment(points, unsigned(m), smoothness);
      const Vec2 g = mid(c.p0, c.p1), e1 = mid(c.p1, c.p2), e2 = mid(c.p2, c.p3);
      const Vec2 h = mid(g, e1), d = mid(e1, e2), l = mid(h, d);
      added.pos = l;
      added.bezier = true;
      added.in = h - l;
      added.out = d - l;
      if (points[m].bezier) points[m].out = g - c.p0;
      if (points[q].bezier) points[q].in = e2 - c.p3;
    }
    points.insert(points.begin() + std::ptrdiff_t(m + 1), added);
  }
}

void RotoShape::setBezier(unsigned index, bool smooth) {
  for (auto& [time, points] : keys) {
    const std::size_t n = points.size();
    if (index >= n) continue;
    RotoPoint& p = points[index];
    p.bezier = smooth;
    if (smooth) {
      p.out = (points[(index + 1) % n].pos - points[(index + n - 1) % n].pos) / 6.0;
      p.in = -1.0 * p.out;
    } else {
      p.in = p.out = Vec2{};
    }
  }
}

void RotoShape::removePoint(unsigned index) {
  for (auto& [time, points] : keys)
    if (points.size() >= 4 && index < points.size()) points.erase(points.begin() + index);
}

bool RotoShape::removePoints(std::vector<unsigned> indices) {
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  const std::size_t count = keys.empty() ? 0 : keys.front().second.size();
  std::erase_if(indices, [&](unsigned i) { return i >= count; });
  if (keys.empty() || count - indices.size() < 3) {
    clear();
    return false;
  }
  for (auto& [time, points] : keys)
    for (auto i = indices.rbegin(); i != indices.rend(); ++i)
      if (*i < points.size()) points.erase(points.begin() + *i);
  return true;
}

void RotoShape::clear() {
  animated = false;
  keys.clear();
  ease.clear();
}

RotoCubic rotoSegment(const RotoPoints& points, unsigned index, double smoothness) {
  const std::size_t n = points.size();
  if (n == 0) return {};
  const std::size_t i = index % n;
  const double s = std::clamp(smoothness, 0.0, 1.0);
  const RotoPoint& here = points[i];
  const RotoPoint& next = points[(i + 1) % n];
  const Vec2 P = here.pos, Q = next.pos;
  const Vec2 A = points[(i + n - 1) % n].pos, B = points[(i + 2) % n].pos;
  RotoCubic c{P, {}, {}, Q};
  if (here.bezier) {
    c.p1 = P + here.out;
  } else {
    const Vec2 h = P + (Q - P) / 3.0;
    c.p1 = h + s * ((Q - A) / 6.0 + P - h);
  }
  if (next.bezier) {
    c.p2 = Q + next.in;
  } else {
    const Vec2 h = Q - (Q - P) / 3.0;
    c.p2 = h + s * (Q - (B - P) / 6.0 - h);
  }
  return c;
}

RotoPoints rotoEllipse(Vec2 centre, double radiusX, double radiusY, int count) {
  count = std::max(count, 3);
  RotoPoints points(std::size_t(count), RotoPoint{});
  for (int j = 0; j < count; ++j) {
    const double theta = 2.0 * std::numbers::pi * j / count;
    points[std::size_t(j)].pos = {centre.x + std::cos(theta) * radiusX, centre.y + std::sin(theta) * radiusY};
  }
  return points;
}

RotoPoints rotoRectangle(Vec2 centre, double halfWidth, double halfHeight) {
  RotoPoints points(4);
  points[0].pos = {centre.x - halfWidth, centre.y - halfHeight};
  points[1].pos = {centre.x + halfWidth, centre.y - halfHeight};
  points[2].pos = {centre.x + halfWidth, centre.y + halfHeight};
  points[3].pos = {centre.x - halfWidth, centre.y + halfHeight};
  return points;
}

RotoBox rotoBoxOf(const std::vector<Vec2>& points) {
  if (points.empty()) return {};
  RotoBox box{points.front(), points.front()};
  for (const Vec2& p : points) {
    box.min = {std::min(box.min.x, p.x), std::min(box.min.y, p.y)};
    box.max = {std::max(box.max.x, p.x), std::max(box.max.y, p.y)};
  }
  return box;
}

Vec2 rotoBoxHandle(const RotoBox& box, RotoBoxHandle handle) {
  const Vec2 c = mid(box.min, box.max);
  switch (handle) {
    case RotoBoxHandle::CornerMinMin:
      return box.min;
    case RotoBoxHandle::CornerMaxMin:
      return {box.max.x, box.min.y};
    case RotoBoxHandle::CornerMaxMax:
      return box.max;
    case RotoBoxHandle::CornerMinMax:
      return {box.min.x, box.max.y};
    case RotoBoxHandle::EdgeMinY:
      return {c.x, box.min.y};
    case RotoBoxHandle::EdgeMaxX:
      return {box.max.x, c.y};
    case RotoBoxHandle::EdgeMaxY:
      return {c.x, box.max.y};
    case RotoBoxHandle::EdgeMinX:
      return {box.min.x, c.y};
    default:
      return c;
  }
}

namespace {

RotoAffine rotationAbout(Vec2 o, Vec2 from, Vec2 to, const RotoBoxDrag& drag) {
  const double r = (drag.aspect > 0.1 && drag.aspect < 10.0) ? drag.aspect : 1.0;
  double theta = std::atan2(to.y - o.y, (to.x - o.x) * r) - std::atan2(from.y - o.y, (from.x - o.x) * r);
  if (drag.constrain) {
    const double step = std::numbers::pi / 12.0;
    theta = std::round(theta / step) * step;
  }
  const double a = std::cos(theta), b = -std::sin(theta) / r, c = r * std::sin(theta), d = std::cos(theta);
  return {a, b, o.x - a * o.x - b * o.y, c, d, o.y - c * o.x - d * o.y};
}

RotoAffine shearAlongEdge(std::int32_t h, Vec2 m, Vec2 p, Vec2 delta) {
  RotoAffine t{1, 0, 0, 0, 1, 0};
  if (h == 4 || h == 6) {
    if (std::fabs(m.y - p.y) <= 1e-9) return t;
    const double k = delta.x / (m.y - p.y);
    t[1] = k;
    t[2] = -k * p.y;
  } else {
    if (std::fabs(m.x - p.x) <= 1e-9) return t;
    const double k = delta.y / (m.x - p.x);
    t[3] = k;
    t[5] = -k * p.x;
  }
  return t;
}

RotoAffine scaleAbout(std::int32_t h, Vec2 m, Vec2 p, Vec2 delta, bool constrain) {
  const Vec2 v = m - p, u = v + delta;
  Vec2 s{std::fabs(v.x) <= 1e-9 ? 1.0 : u.x / v.x, std::fabs(v.y) <= 1e-9 ? 1.0 : u.y / v.y};
  if (h < 4 && constrain) {
    const double denominator = v.x * v.x + v.y * v.y;
    const double k = denominator <= 1e-12 ? 1.0 : (u.x * v.x + u.y * v.y) / denominator;
    s = {k, k};
  } else if (h >= 4) {
    if (h == 4 || h == 6)
      s.x = 1.0;
    else
      s.y = 1.0;
  }
  return {s.x, 0, p.x - s.x * p.x, 0, s.y, p.y - s.y * p.y};
}

}  // namespace

RotoAffine rotoBoxTransform(const RotoBox& box, RotoBoxHandle handle, Vec2 from, Vec2 to,
                            const RotoBoxDrag& drag) {
  const Vec2 o = mid(box.min, box.max);
  const Vec2 delta = to - from;
  const auto h = static_cast<std::int32_t>(handle);
  if (h == 9) return {1, 0, delta.x, 0, 1, delta.y};
  if (h == 8) return rotationAbout(o, from, to, drag);
  const Vec2 m = rotoBoxHandle(box, handle);
  const Vec2 p = drag.fromCenter ? o : Vec2{box.min.x + box.max.x - m.x, box.min.y + box.max.y - m.y};
  if (h >= 4 && drag.shear) return shearAlongEdge(h, m, p, delta);
  return scaleAbout(h, m, p, delta, drag.constrain);
}

std::string rotoKinds(const RotoPoints& points) {
  if (std::none_of(points.begin(), points.end(), [](const RotoPoint& p) { return p.bezier; })) return {};
  std::string kinds;
  for (const RotoPoint& p : points) kinds += p.bezier ? 'b' : 'l';
  return kinds;
}

std::vector<double> rotoKeyValues(const RotoPoints& points) {
  std::vector<double> values;
  for (const RotoPoint& p : points) {
    values.insert(values.end(), {p.pos.x, p.pos.y, p.feather});
    if (p.bezier) values.insert(values.end(), {p.in.x, p.in.y, p.out.x, p.out.y});
  }
  return values;
}

bool rotoPointsFromValues(const std::vector<double>& values, const std::string& kinds, RotoPoints& points) {
  points.clear();
  if (kinds.empty()) {
    if (values.size() % 3 != 0) return false;
    for (std::size_t i = 0; i < values.size(); i += 3)
      points.push_back(cornerAt(values[i], values[i + 1], values[i + 2]));
    return true;
  }
  std::size_t next = 0;
  for (const char kind : kinds) {
    const std::size_t need = kind == 'b' ? 7 : kind == 'l' ? 3 : 0;
    if (need == 0 || values.size() - next < need) {
      points.clear();
      return false;
    }
    const double* v = values.data() + next;
    RotoPoint p = cornerAt(v[0], v[1], v[2]);
    if (kind == 'b') {
      p.bezier = true;
      p.in = {v[3], v[4]};
      p.out = {v[5], v[6]};
    }
    points.push_back(p);
    next += need;
  }
  if (next != values.size()) {
    points.clear();
    return false;
  }
  return true;
}

}  // namespace nuvrel
