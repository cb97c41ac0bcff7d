// The Add Node popup: the plug-in catalog by grouping, or the entries a search text finds, with the
// highlight moved by the arrow keys and Enter choosing it. It adds the chosen plug-in after the
// selection or puts it in the place of the node it was opened for.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/kit/Style.h"
#include "engine/editor/kit/Widgets.h"
#include "engine/model/PrintableText.h"
#include "engine/model/Version.h"

namespace nuvrel::editor {

namespace {

constexpr ImU32 kLabel = IM_COL32(214, 214, 214, 255);
constexpr ImU32 kLabelLit = IM_COL32(240, 240, 240, 255);
constexpr ImU32 kGrouping = IM_COL32(152, 152, 152, 255);
constexpr ImU32 kHeldBack = IM_COL32(255, 153, 77, 255);

float dpi() { return im::extraStyle().FontScaleDpi; }

std::string lowered(const char* text) {
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Up and Down in the search field move the highlight; the field keeps its text.
int addNodeSearchKeys(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackHistory)
    *static_cast<int*>(data->UserData) += data->EventKey == ImGuiKey_UpArrow ? -1 : 1;
  return 0;
}

bool isNew(const GraphEditor::PluginEntry& entry) {
  return !entry.since.empty() && sameMinorVersion(entry.since, GraphEditor::currentVersion());
}

// The title of the entry's group: plug-ins without a grouping go under "Other".
const char* groupTitle(const GraphEditor::PluginEntry& entry) {
  return entry.grouping.empty() ? "Other" : entry.grouping.c_str();
}

// Labels more than one entry has (versions of one plug-in, mostly): their rows name the version.
std::set<std::string> repeatedLabels(const std::vector<GraphEditor::PluginEntry>& plugins) {
  std::set<std::string> seen, repeated;
  for (const GraphEditor::PluginEntry& entry : plugins)
    if (!seen.insert(entry.label).second) repeated.insert(entry.label);
  return repeated;
}

// One catalog entry as a row; true when it was clicked.
bool entryRow(const GraphEditor::PluginEntry& entry, bool highlighted, bool searching, bool withVersion) {
  const float d = dpi();
  const float h = ImGui::GetTextLineHeight();
  const bool clicked = ImGui::Selectable("##entry", highlighted, 0, ImVec2(0.0f, h + 4.0f * d));
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float top = min.y + (max.y - min.y - h) / 2.0f;
  const ImVec2 label(min.x + 8.0f * d, top);
  const std::string text = withVersion ? entry.label + "  v" + std::to_string(entry.info->versionMajor) +
                                             "." + std::to_string(entry.info->versionMinor)
                                       : entry.label;
  list->AddText(label, highlighted || hovered ? kLabelLit : kLabel, text.c_str());
  float end = label.x + ImGui::CalcTextSize(text.c_str()).x;
  if (!entry.heldBack.empty()) {
    constexpr const char* kMark = "held back: it crashed the host";
    list->AddText(ImVec2(end + 8.0f * d, top), kHeldBack, kMark);
    end += 8.0f * d + ImGui::CalcTextSize(kMark).x;
  }
  if (isNew(entry)) {
    const ImVec2 word = ImGui::CalcTextSize("New");
    const ImVec2 box(end + 6.0f * d, top - d);
    const ImVec2 boxEnd(box.x + word.x + 10.0f * d, box.y + word.y + 2.0f * d);
    list->AddRectFilled(box, boxEnd, IM_COL32(45, 140, 235, 64), 3.0f * d);
    list->AddRect(box, boxEnd, IM_COL32(45, 140, 235, 170), 3.0f * d, 0, 1.0f);
    list->AddText(ImVec2(box.x + 5.0f * d, top), IM_COL32(110, 178, 245, 255), "New");
    end = boxEnd.x;
  }
  if (searching && !entry.grouping.empty()) {
    const float width = ImGui::CalcTextSize(entry.grouping.c_str()).x;
    const float x = max.x - 8.0f * d - width;
    if (x >= end + 16.0f * d) list->AddText(ImVec2(x, top), kGrouping, entry.grouping.c_str());
  }
  if (hovered) {
    const PluginInfo& info = *entry.info;
    if (entry.since.empty())
      ImGui::SetTooltip("%s  v%d.%d", info.identifier.c_str(), info.versionMajor, info.versionMinor);
    else
      ImGui::SetTooltip("%s  v%d.%d\nSince Zelvo %s%s", info.identifier.c_str(), info.versionMajor,
                        info.versionMinor, shortVersion(entry.since).c_str(),
                        isNew(entry) ? " (new in this version)" : "");
  }
  return clicked;
}

// The plug-ins held back for their crash records, and the bundles the plug-in search left out for
// theirs, each with the record and the way back, above the list: a row alone would not say why
// its plug-in has no label of its own, and a bundle left out has no row at all.
void heldBackNotes(GraphEditor& editor) {
  for (const GraphEditor::PluginEntry& entry : editor.plugins) {
    if (entry.heldBack.empty()) continue;
    const PluginInfo& info = *entry.info;
    ImGui::PushID(entry.info);
    ui::textWrappedColored(kHeldBack,
                           (printableText(info.identifier) + "  v" + std::to_string(info.versionMajor) + "." +
                            std::to_string(info.versionMinor) + ": " + entry.heldBack)
                               .c_str());
    editor.drawCrashClear(GraphEditor::crashClearKey(info.identifier, info.versionMajor, info.versionMinor),
                  "addNode:clearCrash:" + info.identifier + " v" + std::to_string(info.versionMajor) + "." +
                      std::to_string(info.versionMinor),
                  "it is loaded at the next opening of the editor",
                  [&] { editor.clearCrashReport(info.identifier, info.versionMajor, info.versionMinor); });
    ImGui::PopID();
  }
  for (const PluginRegistry::LeftOutBundle& bundle : editor.catalog.crashedBundles) {
    ImGui::PushID(&bundle);
    ui::textWrappedColored(kHeldBack,
                           ("Plug-in bundle " + printablePath(bundle.bundle) + ": " + bundle.why).c_str());
    editor.drawCrashClear(GraphEditor::bundleClearKey(bundle.bundle),
                  "addNode:clearBundleCrash:" + printablePath(bundle.bundle),
                  "the bundle is searched again at the next start of Zelvo",
                  [&] { editor.clearBundleCrashReport(bundle.bundle); });
    ImGui::PopID();
  }
}

}  // namespace

void GraphEditor::drawAddNodePopup() {
  AddNodeState& s = addNodePopup;
  const float h = ImGui::GetTextLineHeight();
  const float d = dpi();
  ImGui::SetNextWindowSize(ImVec2(28.0f * h, 26.0f * h), ImGuiCond_Appearing);
  if (!ImGui::BeginPopup("AddNode")) {
    s.replaceTarget = 0;
    return;
  }
  if (const Node* target = graph.findNode(s.replaceTarget))
    ImGui::TextDisabled("Replace %s with:", nodeLabel(*target).c_str());

  if (ImGui::IsWindowAppearing()) {
    const std::size_t n = std::min(s.searchPrefill.size(), sizeof s.searchBuffer - 1);
    std::memcpy(s.searchBuffer, s.searchPrefill.data(), n);
    s.searchBuffer[n] = '\0';
    s.searchPrefill.clear();
    s.lastQuery = lowered(s.searchBuffer);
    s.highlighted = 0;
    s.scrollToHighlighted = true;
    ImGui::SetKeyboardFocusHere();
  }
  ImGui::SetNextItemWidth(-1.0f);
  s.searchDelta = 0;
  const bool enter =
      ImGui::InputTextWithHint("##search", "Search OFX plug-ins...", s.searchBuffer, sizeof s.searchBuffer,
                               ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll |
                                   ImGuiInputTextFlags_CallbackHistory,
                               addNodeSearchKeys, &s.searchDelta);
  noteUiPosition(uiPositions, "addNode:search");
  if (im::escapeClosesPopup()) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }

  heldBackNotes(*this);

  const std::string query = lowered(s.searchBuffer);
  if (query != s.lastQuery) {
    s.lastQuery = query;
    s.highlighted = 0;
    s.scrollToHighlighted = true;
  }
  std::vector<std::size_t> matches;
  if (!query.empty())
    for (std::size_t i = 0; i < plugins.size(); ++i)
      if (plugins[i].search.find(query) != std::string::npos) matches.push_back(i);
  if (s.searchDelta != 0 && !matches.empty()) {
    s.highlighted += s.searchDelta;
    s.scrollToHighlighted = true;
  }
  const PluginEntry* chosen = nullptr;
  if (matches.empty()) {
    s.highlighted = 0;
    if (enter) ImGui::SetKeyboardFocusHere(-1);
  } else {
    s.highlighted = std::clamp(s.highlighted, 0, int(matches.size()) - 1);
    if (enter) chosen = &plugins[matches[std::size_t(s.highlighted)]];
  }

  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6.0f * d, 4.0f * d));
  ImGui::BeginChild("list", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
  if (plugins.empty())
    ui::textWrappedMuted(
        "No OFX plug-ins found. Install them in /usr/OFX/Plugins or in a folder named in the environment "
        "variable OFX_PLUGIN_PATH.");
  const std::set<std::string> repeated = repeatedLabels(plugins);
  if (query.empty()) {
    // The catalog is sorted by group: each run of one group is a tree node, closed at first.
    for (std::size_t i = 0; i < plugins.size();) {
      std::size_t end = i;
      const char* title = groupTitle(plugins[i]);
      while (end < plugins.size() && std::strcmp(groupTitle(plugins[end]), title) == 0) ++end;
      const bool open =
          ImGui::TreeNodeEx(reinterpret_cast<void*>(i), ImGuiTreeNodeFlags_SpanAvailWidth, "%s", title);
      noteUiPosition(uiPositions, "addNode:group:" + std::string(title));
      if (open) {
        for (std::size_t k = i; k < end; ++k) {
          ImGui::PushID(int(k));
          if (entryRow(plugins[k], false, false, repeated.count(plugins[k].label) != 0)) chosen = &plugins[k];
          noteUiPosition(uiPositions, "addNode:entry:" + plugins[k].info->identifier);
          ImGui::PopID();
        }
        ImGui::TreePop();
      }
      i = end;
    }
  } else if (matches.empty()) {
    ImGui::TextDisabled("No plug-in matches \"%s\"", s.searchBuffer);
  } else {
    for (std::size_t m = 0; m < matches.size(); ++m) {
      const PluginEntry& entry = plugins[matches[m]];
      const bool highlighted = int(m) == s.highlighted;
      ImGui::PushID(int(matches[m]));
      if (entryRow(entry, highlighted, true, repeated.count(entry.label) != 0)) chosen = &entry;
      noteUiPosition(uiPositions, "addNode:entry:" + entry.info->identifier);
      ImGui::PopID();
      if (highlighted && s.scrollToHighlighted) {
        const float top = ImGui::GetItemRectMin().y, bottom = ImGui::GetItemRectMax().y;
        const ImVec2 listTop = ImGui::GetWindowPos();
        const float listBottom = listTop.y + ImGui::GetWindowHeight();
        if (top < listTop.y)
          ImGui::SetScrollHereY(0.0f);
        else if (bottom > listBottom)
          ImGui::SetScrollHereY(1.0f);
      }
    }
  }
  s.scrollToHighlighted = false;
  ImGui::EndChild();
  ImGui::PopStyleVar();

  if (chosen != nullptr) {
    const std::uint32_t target = s.replaceTarget;
    if (target != 0 && graph.findNode(target) != nullptr)
      replaceNode(target, *chosen);
    else
      addNode(*chosen);
    s.replaceTarget = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace nuvrel::editor
