// The catalog the benchmarks find the built-ins in: scanned once per program, no folders beside.
#pragma once

#include "engine/ofxhost/PluginCatalog.h"

namespace nuvrel::bench {

inline PluginCatalog& builtinCatalog() {
  static PluginCatalog* made = [] {
    auto* c = new PluginCatalog;
    c->scan({});
    return c;
  }();
  return *made;
}

}  // namespace nuvrel::bench
