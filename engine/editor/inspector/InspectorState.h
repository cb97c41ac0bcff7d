#pragma once

// What the inspector keeps between UI frames: its row geometry, the requests of the command queue,
// a typed value whose field was left unfinished, a choice shown only as a preview, and the few
// settings of its colour and LUT widgets. None of it is saved or part of the undo history.

#include <imgui.h>

#include <cstdint>
#include <string>

namespace nuvrel {
class ParamTree;
struct Param;
}  // namespace nuvrel

namespace nuvrel::editor {

// One drawing of a parameter tree (the node's own, or its roto mask's).
struct ParamPass {
  // The qualifier panel appears once per tree even when several parameters ask for it.
  bool qualifierDrawn = false;
  // Null: each group's children are worked out from the instance's parameter set.
  const ParamTree* tree = nullptr;
};

// What every control of one parameter row shares, worked out once per row.
struct RowContext {
  std::string label;
  std::string hint;
  std::string tooltip;
  // The node id, ":", then the value key: names a choice for keyboard stepping.
  std::string fieldKey;
  // "qmMask:" (roto mask rows only) and the parameter name.
  std::string valueKey;
  bool mask = false;
  bool hasDefault = false;
  // The parameter that gets a keyframe button, or null.
  Param* keyed = nullptr;
};

// Rows a plug-in asked to keep on one line: "no new line" on every one but the last.
struct SharedLine {
  // Rows still to come on the line, this one included; 0 for a row of its own.
  int left = 0;
  // This row goes on after the previous one instead of starting a line.
  bool joined = false;
};

struct InspectorRow {
  bool set = false;
  ImVec2 labelStart{0, 0};
  float controlLeft = 0.0f;
  float controlRight = 0.0f;
};

// A slider's typed value field that has the keyboard; committed by the next inspector frame when
// its row was not drawn again to finish it.
struct PendingValueField {
  std::uint32_t node = 0;  // 0: none
  std::string key;         // the parameter name, "qmMask:" first for the roto mask's
  ImGuiID itemId = 0;
  bool stillActive = false;
  // The number in the field when it was last drawn: ImGui forgets the field's text one frame after
  // the field stops being drawn, before this record is committed.
  bool hasTyped = false;
  double typed = 0.0;
};

// A choice option applied to the instance only while the pointer is over it.
struct HoverPreview {
  std::uint32_t node = 0;  // 0: none
  std::string param;
  int shown = -1;
  int previous = -1;
};

struct InspectorState {
  // Screen x where the controls of the rows begin.
  float controlColumnX = 0.0f;
  InspectorRow lastRow;
  // Set by the parameter tree for the row it draws next; the row layout uses it once.
  SharedLine sharedLine;
  std::string newerNodeText;
  // A text field of the inspector had the keyboard during this frame.
  bool textFieldActive = false;

  bool openGroupsRequest = false;
  bool openLutListRequest = false;
  bool openDiagnosticsRequest = false;
  bool openColorRequest = false;
  float pendingScrollY = -1.0f;

  PendingValueField pendingValueField;
  HoverPreview hoverPreview;

  // 0 RGB, 1 HSV, 2 Hex: one choice for every colour entry while the editor is open.
  std::int32_t colorEntryMode = 0;

  // The Avid LUT row's problem line, checked again at most every two seconds per choice.
  std::string lutProblemKey;
  std::string lutProblemText;
  double lutProblemTime = -100.0;
};

}  // namespace nuvrel::editor
