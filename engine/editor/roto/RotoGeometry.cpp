#include "engine/editor/roto/RotoGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "engine/editor/overlays/OverlayState.h"
#include "engine/editor/roto/RotoState.h"
#include "engine/image/Homography.h"
#include "engine/image/MotionFit.h"
#include "engine/image/Roto.h"
#include "engine/model/TrackData.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/ParamSet.h"

namespace nuvrel::editor {

double rotoPixelScale(ImVec2 imageMin, ImVec2 imageMax, int frameWidth) {
  return std::max(double(imageMax.x - imageMin.x) / std::max(frameWidth, 1), 1e-6);
}

std::vector<Vec2> outwardNormals(const RotoPoints& points) {
  const std::size_t n = points.size();
  std::vector<Vec2> normals;
  if (n == 0) return normals;
  double area = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 a = points[i].pos, b = points[(i + 1) % n].pos;
    area += a.x * b.y - a.y * b.x;
  }
  const double sign = area >= 0.0 ? 1.0 : -1.0;
  normals.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const RotoPoint& p = points[i];
    const Vec2 next = points[(i + 1) % n].pos, previous = points[(i + n - 1) % n].pos;
    Vec2 tangent{next.x - previous.x, next.y - previous.y};
    const Vec2 handles{p.out.x - p.in.x, p.out.y - p.in.y};
    if (p.bezier && std::hypot(handles.x, handles.y) > 1e-9) tangent = handles;
    const double length = std::max(std::hypot(tangent.x, tangent.y), 1e-9);
    normals.push_back({sign * tangent.y / length, -sign * tangent.x / length});
  }
  return normals;
}

float distance(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

std::uint64_t featherHash(double feather, const RotoPoints& outline) {
  std::uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) {
      hash ^= (bits >> (8 * i)) & 0xFFu;
      hash *= 1099511628211ull;
    }
  };
  mix(feather);
  for (const RotoPoint& p : outline) {
    mix(p.pos.x);
    mix(p.pos.y);
    mix(p.feather);
  }
  return hash;
}

RotoPoints movedPoints(RotoPoints points, const Matrix3& m) {
  Matrix3 identity;
  identity3x3(identity);
  if (m != identity) transformRotoPoints(points, m);
  return points;
}

void rotoFrameMotion(const Graph& graph, const Node& node, EffectInstance& instance, double time, double fps,
                     Matrix3& p, Matrix3& q) {
  std::optional<TrackData> followed;
  if (node.plugin.id == kRotoNodeId && graph.inputEdge(node.id, "data:Track"))
    followed = detail::followedTrack(instance, "qmData_Track", time, fps);
  const std::optional<TrackData> own = decodeTrackData(detail::paramText(instance, "qmTrack"));
  rotoMotion(followed ? &*followed : nullptr, own ? &*own : nullptr, time, p);
  if (!invert3x3(p, q)) identity3x3(q);
}

}  // namespace nuvrel::editor
