/*
 * Fills in for a Dear ImGui whose keys are plain platform numbers: chords and shortcuts, fonts at
 * any size, children that fit their content, labelled separators and tooltips that wait. What
 * ImGui has no room for lives in a block hung on each context's UserData, made by createContext
 * and deleted by destroyContext; extra() finds it through the current context, so the right
 * context must be current first. pushFont with popFont, and beginChild with endChild, keep stacks
 * beside ImGui's own and must be paired and nested as ImGui's are.
 */
#include "engine/editor/core/ImGuiCompat.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <vector>

namespace nuvrel::editor::im {
namespace {

constexpr std::uint32_t kExtraTag = 0x5A454C56;  // marks our block in ImGuiIO::UserData

// The one hover being timed. The starting lastFrame lies far enough back that the first question,
// even in frame 0, starts a new count.
struct HoverRecord {
  ImGuiID key = 0;
  double since = 0.0;
  int lastFrame = -10;
};

struct FontPush {
  ImFont* font = nullptr;
  float scale = 1.0f;
};

// Tells endChild what beginChild was asked for. The id is set only for an auto-height child and
// keys its measured height in the parent's storage.
struct ChildPush {
  ImGuiID id = 0;
  bool autoResizeY = false;
};

struct ContextExtra {
  std::uint32_t tag = kExtraTag;
  ExtraStyle style;
  HoverRecord hover;
  std::vector<FontPush> fonts;
  std::vector<ChildPush> children;
  FrameInputRecord input;
};

// Never null: without a context, or with a UserData that is not our block, callers share one
// static fallback, so what they write there is common to all such contexts.
ContextExtra& extra() {
  static ContextExtra fallback;
  if (ImGui::GetCurrentContext() == nullptr) return fallback;
  auto* block = static_cast<ContextExtra*>(ImGui::GetIO().UserData);
  return block != nullptr && block->tag == kExtraTag ? *block : fallback;
}

// Makes `push` the current font at its scale; the font's own scale is left as it was.
void applyFont(const FontPush& push) {
  // SetCurrentFont works out the current size from the font's Scale, so the scale has to be in
  // place only during that call.
  const float saved = push.font->Scale;
  push.font->Scale = push.scale;
  ImGui::SetCurrentFont(push.font);
  push.font->Scale = saved;
}

// Fonts of the same debug name count as one face baked at several sizes. The smallest that is at
// least `size` wins, since shrinking glyphs blurs less than enlarging them; failing that, the
// largest. With 13, 18 and 26 baked, 16 takes 18 and 30 takes 26.
ImFont* bakedFontFor(ImFont* face, float size) {
  const char* name = face->GetDebugName();
  ImFont* best = nullptr;
  ImFont* largest = face;
  for (ImFont* candidate : ImGui::GetIO().Fonts->Fonts) {
    if (std::strcmp(candidate->GetDebugName(), name) != 0) continue;
    if (candidate->FontSize > largest->FontSize) largest = candidate;
    if (candidate->FontSize >= size && (best == nullptr || candidate->FontSize < best->FontSize))
      best = candidate;
  }
  return best != nullptr ? best : largest;
}

}  // namespace

bool isKeyDown(Key key) { return key > Key_None && ImGui::IsKeyDown(int(key)); }
bool isKeyPressed(Key key, bool repeat) {
  // ImGui's own repeat stays off here. A window-system repeat arrives as a fresh press and is
  // listed in repeatedKeys, which is how a caller that wants first presses only can tell it apart.
  if (key <= Key_None || !ImGui::IsKeyPressed(int(key), false)) return false;
  if (repeat) return true;
  const std::vector<int>& repeated = extra().input.repeatedKeys;
  return std::find(repeated.begin(), repeated.end(), int(key)) == repeated.end();
}
bool isKeyReleased(Key key) { return key > Key_None && ImGui::IsKeyReleased(int(key)); }

KeyChord heldMods() {
  const ImGuiIO& io = ImGui::GetIO();
  return (io.KeyCtrl ? Mod_Ctrl : 0) | (io.KeyShift ? Mod_Shift : 0) | (io.KeyAlt ? Mod_Alt : 0) |
         (io.KeySuper ? Mod_Super : 0);
}

bool isKeyChordPressed(KeyChord chord) {
  // The modifiers must match exactly, so Ctrl+Shift+Z does not also count as Ctrl+Z.
  return heldMods() == (chord & Mod_Mask) && isKeyPressed(Key(chord & ~Mod_Mask), false);
}

bool shortcut(KeyChord chord, int flags) {
  // Without the global route the current window's tree must have the focus and no text field may
  // be active; a global shortcut fires even while the user types.
  if (!(flags & ShortcutFlags_RouteGlobal)) {
    if (!ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) || textFieldActive()) return false;
  }
  return heldMods() == (chord & Mod_Mask) &&
         isKeyPressed(Key(chord & ~Mod_Mask), flags & ShortcutFlags_Repeat);
}

ImGuiContext* createContext(ImFontAtlas* atlas) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGuiContext* context = ImGui::CreateContext(atlas);
  ImGui::SetCurrentContext(context);
  ImGui::GetIO().UserData = new ContextExtra();
  // ImGui would count a held key's repeats from its frames' time steps, so one slow frame turns a
  // short press into several; the window system's own repeats stand in for them.
  ImGui::GetIO().KeyRepeatDelay = FLT_MAX;
  // The caller's context stays current; the new one does only when there was none.
  ImGui::SetCurrentContext(previous != nullptr ? previous : context);
  return context;
}

void destroyContext(ImGuiContext* context) {
  if (context == nullptr) return;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context);
  // The block is reached through the context's IO, so it goes before the context does.
  auto* block = static_cast<ContextExtra*>(ImGui::GetIO().UserData);
  if (block != nullptr && block->tag == kExtraTag) {
    ImGui::GetIO().UserData = nullptr;
    delete block;
  }
  ImGui::SetCurrentContext(previous == context ? nullptr : previous);
  ImGui::DestroyContext(context);
}

ExtraStyle& extraStyle() { return extra().style; }

FrameInputRecord& frameInputRecord() { return extra().input; }

bool escapeClosesPopup() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // Meant to be asked while a popup's content is being submitted: only the recorded innermost
  // popup answers, so one Escape does not close its parents too. Repeats are left out, so holding
  // the key does not close one popup after another.
  return !g.BeginPopupStack.empty() && g.BeginPopupStack.back().PopupId == extra().input.innermostPopup &&
         isKeyPressed(Key_Escape, false);
}

bool textFieldActive() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // Both tests are needed: another kind of item may be active, and InputTextState keeps the last
  // field's ID after that field is left.
  return g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId;
}

bool keyboardFocusComing() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // A focus request or a Tab move is still being resolved, so the field it leads to may not be
  // active yet and textFieldActive can still say no.
  return g.NavMoveSubmitted &&
         (g.NavMoveFlags & (ImGuiNavMoveFlags_FocusApi | ImGuiNavMoveFlags_Tabbing)) != 0;
}

void separatorText(const char* label) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const ImGuiStyle& style = ImGui::GetStyle();
  const ExtraStyle& es = extraStyle();
  const char* labelEnd = ImGui::FindRenderedTextEnd(label);
  const ImVec2 labelSize = ImGui::CalcTextSize(label, labelEnd, false);
  const ImVec2 pos = window->DC.CursorPos;
  const float height = ImMax(labelSize.y + es.SeparatorTextPadding.y * 2.0f, es.SeparatorTextBorderSize);
  const ImRect bb(pos, ImVec2(window->WorkRect.Max.x, pos.y + height));
  // Zero width keeps the line from widening the window's content. The space is taken before the
  // clipping test, so a separator scrolled out of view still holds its place.
  ImGui::ItemSize(ImVec2(0.0f, height), es.SeparatorTextPadding.y);
  if (!ImGui::ItemAdd(bb, 0)) return;

  // What the alignment can share out; never negative, so a label too wide stays at the left
  // padding. In a width of 200 with a label of 40 and padding of 20, room is 120, and an alignment
  // of 0.5 puts the text 80 from the left, centred.
  const float room = ImMax(0.0f, bb.GetWidth() - labelSize.x - es.SeparatorTextPadding.x * 2.0f);
  const ImVec2 textPos(pos.x + es.SeparatorTextPadding.x + room * es.SeparatorTextAlign.x,
                       pos.y + (height - labelSize.y) * 0.5f);
  const float lineY = ImFloor(pos.y + height * es.SeparatorTextAlign.y + 0.5f);
  const ImU32 lineColour = ImGui::GetColorU32(ImGuiCol_Separator);
  const float gap = style.ItemSpacing.x;
  if (es.SeparatorTextBorderSize > 0.0f) {
    // Each half of the line is drawn only if the label and its gap leave it some length.
    if (textPos.x - gap > bb.Min.x)
      window->DrawList->AddLine(ImVec2(bb.Min.x, lineY), ImVec2(textPos.x - gap, lineY), lineColour,
                                es.SeparatorTextBorderSize);
    if (textPos.x + labelSize.x + gap < bb.Max.x)
      window->DrawList->AddLine(ImVec2(textPos.x + labelSize.x + gap, lineY), ImVec2(bb.Max.x, lineY),
                                lineColour, es.SeparatorTextBorderSize);
  }
  ImGui::RenderText(textPos, label, labelEnd, false);
}

void pushFont(ImFont* font, float size) {
  ImFont* face = font != nullptr ? font : ImGui::GetFont();
  ImFont* baked = bakedFontFor(face, size);
  // A size of 16 from a font baked at 18 gives a scale of about 0.89.
  const FontPush push{baked, baked->FontSize > 0.0f ? size / baked->FontSize : 1.0f};
  // PushFont selects the font at its own scale, so applyFont has to follow it.
  ImGui::PushFont(baked);
  applyFont(push);
  extra().fonts.push_back(push);
}

void popFont() {
  ContextExtra& block = extra();
  // Our entry goes first, so that back() below is the outer push.
  if (!block.fonts.empty()) block.fonts.pop_back();
  ImGui::PopFont();
  // ImGui restores the outer font at its own scale; an outer push made at a size gets it back.
  if (!block.fonts.empty() && block.fonts.back().font == ImGui::GetFont()) applyFont(block.fonts.back());
}

bool beginChild(const char* id, ImVec2 size, int childFlags, ImGuiWindowFlags windowFlags) {
  ChildPush push;
  push.autoResizeY = (childFlags & ChildFlags_AutoResizeY) != 0;
  if (push.autoResizeY) {
    // Taken before BeginChild, while the parent is the current window, whose storage holds the
    // height.
    push.id = ImGui::GetID(id);
    const float measured = ImGui::GetStateStorage()->GetFloat(push.id, 0.0f);
    // The height is the one measured at the last endChild, so it follows the content a frame late;
    // a child never measured gets one row.
    size.y = measured > 0.0f ? measured : ImGui::GetFrameHeightWithSpacing();
    windowFlags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  }
  if (childFlags & ChildFlags_AlwaysUseWindowPadding) windowFlags |= ImGuiWindowFlags_AlwaysUseWindowPadding;
  // Pushed whatever BeginChild returns, since EndChild is due even when it returns false.
  extra().children.push_back(push);
  return ImGui::BeginChild(id, size, (childFlags & ChildFlags_Borders) != 0, windowFlags);
}

void endChild() {
  ContextExtra& block = extra();
  ChildPush push;
  if (!block.children.empty()) {
    push = block.children.back();
    block.children.pop_back();
  }
  float height = 0.0f;
  if (push.autoResizeY) {
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Read while the child is still current. Content 60 high with a padding of 8 gives 76.
    height = window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y + window->WindowPadding.y * 2.0f;
  }
  ImGui::EndChild();
  // The parent is current again, so this is the storage beginChild reads. At least 1, because 0
  // there means not measured yet.
  if (push.autoResizeY) ImGui::GetStateStorage()->SetFloat(push.id, ImMax(height, 1.0f));
}

bool isItemHoveredFor(float seconds, ImGuiHoveredFlags flags) {
  if (!ImGui::IsItemHovered(flags)) return false;
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGuiID key = g.LastItemData.ID;
  // Items without an ID, such as plain text, are told apart by their rectangle and window, so one
  // that moves starts its wait again.
  if (key == 0) key = ImHashData(&g.LastItemData.Rect, sizeof(ImRect), g.CurrentWindow->ID);
  HoverRecord& record = extra().hover;
  const int frame = ImGui::GetFrameCount();
  const double now = ImGui::GetTime();
  // A frame without the question ends the hover: last asked in frame 100, the count goes on in 101
  // but restarts in 102.
  if (record.key != key || record.lastFrame < frame - 1) {
    record.key = key;
    record.since = now;
  }
  record.lastFrame = frame;
  return now - record.since >= double(seconds);
}

// When true, the tooltip is open and the caller must end it.
bool beginItemTooltip() {
  if (!isItemHoveredFor(extraStyle().HoverDelayShort, ImGuiHoveredFlags_AllowWhenDisabled)) return false;
  ImGui::BeginTooltip();
  return true;
}

void setItemTooltip(const char* format, ...) {
  if (!beginItemTooltip()) return;
  va_list args;
  va_start(args, format);
  ImGui::TextV(format, args);
  va_end(args);
  ImGui::EndTooltip();
}

void clearInputKeys() {
  ImGuiIO& io = ImGui::GetIO();
  for (int i = 0; i < IM_ARRAYSIZE(io.KeysDown); ++i) {
    io.KeysDown[i] = false;
    // A negative duration means not held, so the next frame sees no release for the keys dropped
    // here.
    io.KeysDownDuration[i] = io.KeysDownDurationPrev[i] = -1.0f;
  }
  io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
  io.KeyMods = io.KeyModsPrev = ImGuiKeyModFlags_None;
  // Typed characters not yet taken by a field are dropped too.
  io.InputQueueCharacters.resize(0);
}

void clearInputMouse() {
  ImGuiIO& io = ImGui::GetIO();
  for (int i = 0; i < IM_ARRAYSIZE(io.MouseDown); ++i) {
    io.MouseDown[i] = false;
    // As with the keys, no button release follows; the pointer's position is left alone.
    io.MouseDownDuration[i] = io.MouseDownDurationPrev[i] = -1.0f;
  }
  io.MouseWheel = io.MouseWheelH = 0.0f;
}

}  // namespace nuvrel::editor::im
