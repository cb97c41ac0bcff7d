#pragma once

// Identity rules written as a table: a node with stored values and whether it passes "Source"
// through at time 1.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BuiltinTestSupport.h"
#include "ColorTestSupport.h"

namespace nuvrel::builtintest {

struct IdentityCase {
  const char* label;
  const char* node;
  ParamMap params;
  bool identity;
};

inline void expectIdentities(const std::vector<IdentityCase>& cases, int w = 32, int h = 18) {
  for (const IdentityCase& c : cases) {
    auto fx = instance(c.node, w, h, c.params);
    ASSERT_TRUE(fx) << c.label;
    EXPECT_EQ(namesSource(*fx), c.identity) << c.node << ": " << c.label;
  }
}

}  // namespace nuvrel::builtintest
