#pragma once

#include <imgui.h>

#include <vector>

// What the editor's drawing needs of Dear ImGui beyond the 1.86 release it is built with: named
// keys and shortcut chords, a separator with a title, fonts pushed at a size, children that fit
// their content, tooltips after a hover delay and the newer style colours and sizes. Everything is
// named after its newer ImGui counterpart so the drawing code reads the same.
namespace nuvrel::editor::im {

// Named keys. The values are the key numbers of the window layer's keyboard (GLFW's), which are
// also the slots of ImGuiIO::KeysDown the platform back end fills.
enum Key : int {
  Key_None = 0,
  Key_Space = 32,
  Key_Apostrophe = 39,
  Key_Comma = 44,
  Key_Minus = 45,
  Key_Period = 46,
  Key_Slash = 47,
  Key_0 = 48,
  Key_1,
  Key_2,
  Key_3,
  Key_4,
  Key_5,
  Key_6,
  Key_7,
  Key_8,
  Key_9,
  Key_Semicolon = 59,
  Key_Equal = 61,
  Key_A = 65,
  Key_B,
  Key_C,
  Key_D,
  Key_E,
  Key_F,
  Key_G,
  Key_H,
  Key_I,
  Key_J,
  Key_K,
  Key_L,
  Key_M,
  Key_N,
  Key_O,
  Key_P,
  Key_Q,
  Key_R,
  Key_S,
  Key_T,
  Key_U,
  Key_V,
  Key_W,
  Key_X,
  Key_Y,
  Key_Z,
  Key_LeftBracket = 91,
  Key_Backslash = 92,
  Key_RightBracket = 93,
  Key_GraveAccent = 96,
  Key_Escape = 256,
  Key_Enter = 257,
  Key_Tab = 258,
  Key_Backspace = 259,
  Key_Insert = 260,
  Key_Delete = 261,
  Key_RightArrow = 262,
  Key_LeftArrow = 263,
  Key_DownArrow = 264,
  Key_UpArrow = 265,
  Key_PageUp = 266,
  Key_PageDown = 267,
  Key_Home = 268,
  Key_End = 269,
  Key_F1 = 290,
  Key_F2,
  Key_F3,
  Key_F4,
  Key_F5,
  Key_F6,
  Key_F7,
  Key_F8,
  Key_F9,
  Key_F10,
  Key_F11,
  Key_F12,
  Key_KeypadEnter = 335,
  Key_LeftShift = 340,
  Key_LeftCtrl = 341,
  Key_LeftAlt = 342,
  Key_LeftSuper = 343,
  Key_RightShift = 344,
  Key_RightCtrl = 345,
  Key_RightAlt = 346,
  Key_RightSuper = 347,
};

// A key together with the modifiers that must be held, and no others: Mod_Ctrl | Key_Z.
using KeyChord = int;
inline constexpr KeyChord Mod_None = 0;
inline constexpr KeyChord Mod_Ctrl = 1 << 12;
inline constexpr KeyChord Mod_Shift = 1 << 13;
inline constexpr KeyChord Mod_Alt = 1 << 14;
inline constexpr KeyChord Mod_Super = 1 << 15;
inline constexpr KeyChord Mod_Mask = Mod_Ctrl | Mod_Shift | Mod_Alt | Mod_Super;

bool isKeyDown(Key key);
// The key went down in this frame; with `repeat`, also when the window system repeated it while
// held. The UI's own clock never repeats a key: on a slow frame it would repeat a short press.
bool isKeyPressed(Key key, bool repeat = true);
bool isKeyReleased(Key key);
// The modifiers held now, as Mod_ bits.
KeyChord heldMods();
// The chord's key went down in this frame (no repeats) with exactly the chord's modifiers held.
bool isKeyChordPressed(KeyChord chord);

enum ShortcutFlags : int {
  ShortcutFlags_None = 0,
  ShortcutFlags_Repeat = 1 << 0,       // key repeat counts
  ShortcutFlags_RouteGlobal = 1 << 1,  // whatever window has the focus
};
// A chord meant for the current window: pressed while this window or one of its children has the
// focus (any window with RouteGlobal), and no text field is taking the typing.
bool shortcut(KeyChord chord, int flags = ShortcutFlags_None);

// Style values and colours ImGui 1.86 does not keep. One block per context made by createContext.
enum ExtraCol : int { ExtraCol_TextLink = 0, ExtraCol_COUNT };
struct ExtraStyle {
  float FontSizeBase = 13.0f;
  float FontScaleDpi = 1.0f;
  float SeparatorTextBorderSize = 3.0f;
  ImVec2 SeparatorTextAlign{0.0f, 0.5f};
  ImVec2 SeparatorTextPadding{20.0f, 3.0f};
  float HoverDelayShort = 0.15f;
  float HoverDelayNormal = 0.40f;
  ImVec4 Colors[ExtraCol_COUNT] = {ImVec4(0.26f, 0.59f, 0.98f, 1.0f)};
};

// The newer names of colours 1.86 already has under older ones.
inline constexpr ImGuiCol Col_TabSelected = ImGuiCol_TabActive;
inline constexpr ImGuiCol Col_TabDimmed = ImGuiCol_TabUnfocused;
inline constexpr ImGuiCol Col_TabDimmedSelected = ImGuiCol_TabUnfocusedActive;
inline constexpr ImGuiCol Col_NavCursor = ImGuiCol_NavHighlight;

// A context with its extra style block; destroyContext frees both. `atlas` shares fonts.
ImGuiContext* createContext(ImFontAtlas* atlas = nullptr);
void destroyContext(ImGuiContext* context);
// The current context's block (a shared default when the context was made elsewhere).
ExtraStyle& extraStyle();

// A horizontal rule with a title inside it, laid out by the extra style's SeparatorText values.
void separatorText(const char* label);

// Pushes `font` (null: the current one) at `size` pixels. Sizes between the baked ones use the
// nearest larger bake of the same face scaled down, so text stays sharp.
void pushFont(ImFont* font, float size);
void popFont();

enum ChildFlags : int {
  ChildFlags_None = 0,
  ChildFlags_Borders = 1 << 0,
  ChildFlags_AlwaysUseWindowPadding = 1 << 1,
  ChildFlags_AutoResizeY = 1 << 5,
};
// A child window; with AutoResizeY its height follows its content (measured the frame before,
// one frame high on the first frame). Always end it with endChild.
bool beginChild(const char* id, ImVec2 size, int childFlags = ChildFlags_None,
                ImGuiWindowFlags windowFlags = 0);
void endChild();

// The last item has been hovered for the delay without a break.
bool isItemHoveredFor(float seconds, ImGuiHoveredFlags flags = 0);
// The last item's tooltip after the short hover delay; beginItemTooltip needs ImGui::EndTooltip
// when it answered true.
bool beginItemTooltip();
void setItemTooltip(const char* format, ...) IM_FMTARGS(1);

// What the input feed gave the current context's frame: the keys the window system repeated
// (each reaches ImGui as a fresh press of a key still held) and the characters typed.
struct FrameInputRecord {
  std::vector<int> repeatedKeys;
  std::vector<unsigned> characters;
  ImGuiID innermostPopup = 0;  // the innermost popup open as the frame began; 0 for none
};
FrameInputRecord& frameInputRecord();
// Escape went down in this frame and the popup being drawn was the innermost one open as the frame
// began: it is the one to close. The keyboard navigation closes that innermost popup by itself as
// the frame begins, so a popup that closed itself on every Escape would go along with a combo or a
// menu that was open over it.
bool escapeClosesPopup();
// A text field has the keyboard and takes what is typed.
bool textFieldActive();
// The keyboard focus was asked to move to an item (a field focused from code, Tab); it gets there
// in the next frame, and a text field it activates reads no typing in its first frame.
bool keyboardFocusComing();

// Drops keys and mouse buttons held in ImGui's input state, so nothing pressed before a nested
// panel or dialog acts after it.
void clearInputKeys();
void clearInputMouse();

}  // namespace nuvrel::editor::im
