#pragma once

#include <string>
#include <vector>

#include "engine/model/Graph.h"

namespace nuvrel::editor {

// Labels for titles that repeat: each repeated title gets " 1", " 2", … skipping numbers whose
// text is already some other title, so every label differs (Blur, Blur, Blur 2 give Blur 1,
// Blur 3, Blur 2). A title seen once stays as it is.
std::vector<std::string> numberDuplicates(const std::vector<std::string>& titles);

namespace detail {
// The node's title before numbering: "Output", "Input" or "Input: name", or an effect's name,
// falling back to its plug-in's label and identifier.
std::string nodeTitle(const Node& node);
}  // namespace detail

}  // namespace nuvrel::editor
