/*
 * Runs an ImGui interface with no window, so editor panels can be driven from code. The
 * constructor sets up a separate context, and frame() then runs the caller's draw callback between
 * NewFrame and Render. Mouse calls write directly to ImGui's IO, while keys and text are queued in
 * input_; widgets can react to either only once a later frame runs.
 */
#include "engine/editor/core/HeadlessUi.h"

#include <imgui_internal.h>

#include "engine/editor/core/FontAtlasWithoutPixels.h"
#include "engine/editor/kit/Style.h"

namespace nuvrel::editor {

HeadlessUi::HeadlessUi(ImVec2 displaySize) {
  // Kept for the destructor to restore. With nested instances the inner one's previous_ is the
  // outer one's context, so destroy them in reverse order.
  previous_ = ImGui::GetCurrentContext();
  context_ = im::createContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // With a null name ImGui neither loads nor saves window layout, so runs don't affect each other
  // through an ini file.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.DisplaySize = displaySize;
  // As the window's OpenGL 3 renderer: large draw lists (a big node graph) use vertex offsets.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  io.DeltaTime = 1.0f / 60.0f;
  // The same key slots the window's keyboard fills, so widgets see the keys the user would press.
  const std::pair<ImGuiKey, im::Key> keyMap[] = {
      {ImGuiKey_Tab, im::Key_Tab},
      {ImGuiKey_LeftArrow, im::Key_LeftArrow},
      {ImGuiKey_RightArrow, im::Key_RightArrow},
      {ImGuiKey_UpArrow, im::Key_UpArrow},
      {ImGuiKey_DownArrow, im::Key_DownArrow},
      {ImGuiKey_PageUp, im::Key_PageUp},
      {ImGuiKey_PageDown, im::Key_PageDown},
      {ImGuiKey_Home, im::Key_Home},
      {ImGuiKey_End, im::Key_End},
      {ImGuiKey_Insert, im::Key_Insert},
      {ImGuiKey_Delete, im::Key_Delete},
      {ImGuiKey_Backspace, im::Key_Backspace},
      {ImGuiKey_Space, im::Key_Space},
      {ImGuiKey_Enter, im::Key_Enter},
      {ImGuiKey_Escape, im::Key_Escape},
      {ImGuiKey_KeyPadEnter, im::Key_KeypadEnter},
      {ImGuiKey_A, im::Key_A},
      {ImGuiKey_C, im::Key_C},
      {ImGuiKey_V, im::Key_V},
      {ImGuiKey_X, im::Key_X},
      {ImGuiKey_Y, im::Key_Y},
      {ImGuiKey_Z, im::Key_Z},
  };
  for (const auto& [slot, key] : keyMap) io.KeyMap[slot] = key;
  applyEditorStyle();
  // Nothing is shown, so no glyph is rasterized: text is laid out and drawn as in the window, from
  // the same glyph rectangles, over a blank texture.
  io.Fonts->FontBuilderIO = fontAtlasWithoutPixels();
  io.Fonts->Build();
  // No texture is created here; the id is just a non-zero value for draw commands to carry.
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(std::intptr_t(1)));
}

HeadlessUi::~HeadlessUi() {
  im::destroyContext(context_);
  // Restored last, so previous_ ends up current whatever the destroy call leaves behind.
  ImGui::SetCurrentContext(previous_);
}

void HeadlessUi::frame(const Draw& draw) {
  ImGui::SetCurrentContext(context_);
  // NewFrame reads the time step and input state, so both are prepared before it.
  ImGui::GetIO().DeltaTime = frameTime_;
  feed_.beginFrame();
  ImGui::NewFrame();
  if (draw) draw();
  ImGui::Render();
  feed_.endFrame();
}

void HeadlessUi::frames(int count, const Draw& draw) {
  for (int i = 0; i < count; ++i) frame(draw);
}

void HeadlessUi::mouseMove(ImVec2 position) { ImGui::GetIO().MousePos = position; }

// The index goes unchecked into ImGui's five-entry array, so it must be 0 to 4. The state holds
// until changed.
void HeadlessUi::mouseButton(int button, bool down) { ImGui::GetIO().MouseDown[button] = down; }

// Hover, press and release each get a frame because ImGui samples button state once per NewFrame;
// a press and release between two frames would go unseen.
void HeadlessUi::click(ImVec2 position, const Draw& draw, int button) {
  mouseMove(position);
  frame(draw);
  mouseButton(button, true);
  frame(draw);
  mouseButton(button, false);
  frame(draw);
}

bool HeadlessUi::clickAnchor(const UiPositions& positions, const std::string& name, const Draw& draw,
                             int button) {
  ImVec2 centre;
  // An unknown name returns false before any frame runs or input changes.
  if (!uiPosition(positions, name, centre)) return false;
  click(centre, draw, button);
  return true;
}

void HeadlessUi::keyState(im::Key key, bool down) { input_.push({window::InputKind::Key, int(key), down}); }

void HeadlessUi::keyRepeat(im::Key key) {
  window::InputEvent repeat{window::InputKind::Key, int(key), true};
  repeat.repeat = true;
  input_.push(repeat);
}

void HeadlessUi::pressChord(im::KeyChord chord, const Draw& draw) {
  const std::pair<im::KeyChord, im::Key> modifiers[] = {{im::Mod_Ctrl, im::Key_LeftCtrl},
                                                        {im::Mod_Shift, im::Key_LeftShift},
                                                        {im::Mod_Alt, im::Key_LeftAlt},
                                                        {im::Mod_Super, im::Key_LeftSuper}};
  const auto key = im::Key(chord & ~im::Mod_Mask);
  // For Ctrl+Z, LeftCtrl and then Z go down before the first frame; Z and then LeftCtrl come up
  // before the second.
  for (const auto& [bit, modifier] : modifiers)
    if (chord & bit) keyState(modifier, true);
  keyState(key, true);
  frame(draw);
  keyState(key, false);
  for (const auto& [bit, modifier] : modifiers)
    if (chord & bit) keyState(modifier, false);
  frame(draw);
}

void HeadlessUi::typeText(const std::string& utf8) {
  const char* text = utf8.c_str();
  const char* end = text + utf8.size();
  while (text < end) {
    unsigned int c = 0;
    // Advances by the bytes decoded: "é" is two bytes but queues one event, 233.
    text += ImTextCharFromUtf8(&c, text, end);
    if (c != 0) input_.push({window::InputKind::Character, int(c)});
  }
}

}  // namespace nuvrel::editor
