#pragma once

// Reading a live instance's settings by name, for the panels and overlays that show them: a
// setting the plug-in does not have reads as empty, never as an error.

#include <string>
#include <vector>

namespace nuvrel {
class EffectInstance;
}

namespace nuvrel::editor::detail {

// The current string value of the named setting; "" when the instance has none of that name.
std::string text(const EffectInstance& instance, const std::string& name);
// The named setting's values at `time` (between keys as its easing blends them); empty when the
// instance has none of that name.
std::vector<double> values(const EffectInstance& instance, const std::string& name, double time);

}  // namespace nuvrel::editor::detail
