#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "engine/model/RotoShape.h"

namespace nuvrel::test {

inline RotoPoint corner(double x, double y, double feather = 0) {
  RotoPoint p;
  p.pos = {x, y};
  p.feather = feather;
  return p;
}

inline RotoPoint smooth(double x, double y, Vec2 in, Vec2 out) {
  RotoPoint p = corner(x, y);
  p.bezier = true;
  p.in = in;
  p.out = out;
  return p;
}

// The text of `document` with `key` set to `value`, or without `key` when `value` is discarded.
inline std::string withMember(nlohmann::json document, const char* key, nlohmann::json value) {
  if (value.is_discarded())
    document.erase(key);
  else
    document[key] = std::move(value);
  return document.dump();
}

}  // namespace nuvrel::test
