#pragma once

// The graph the main job renders when it is given none: a grade, a soft blur and a glow, each
// set far enough from its defaults that its work shows in every frame. Stand-in host code that
// builds the text a user's effect would hold after an edit in the Zelvo window.

#include <optional>
#include <string>

#include "engine/model/Graph.h"

namespace zelvhost {

// Input "Source" -> Color Correction -> Blur -> Glow -> output.
nuvrel::Graph demoGraph();

// A graph as the effect stores it: the text of `demoGraph` or of another graph.
std::string graphBlob(const nuvrel::Graph& graph);

}  // namespace zelvhost
