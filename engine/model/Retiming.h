#pragma once

#include <vector>

#include "engine/model/Graph.h"

namespace nuvrel {

// Stretches every keyframe time of the graph from its recorded key length to `length` frames so
// that frame 0 stays put and the old last frame lands on the new one. A length below 1 changes
// nothing; the first length given is only recorded. True when a key time changed.
bool retimeKeys(Graph& graph, double length);

// Moves all tracking data ("qmTrack", "qmDataOut", the mask's "qmTrack" and "qmShapeKeys") by
// `frames`, rewriting those texts in their canonical form. Texts that do not read are left as
// they are; keyframes and roto shapes are not touched. True when a text was rewritten.
bool shiftTracks(Graph& graph, double frames);

// Anchors the graph on the first source position it is given; afterwards shifts the tracks by
// however far the anchored source has slid. True when tracks were shifted.
bool alignToSource(Graph& graph, const std::vector<Graph::SourcePosition>& positions);

}  // namespace nuvrel
