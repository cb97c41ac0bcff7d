// The toolbar's update and versions buttons, the update popup below them and the versions popup:
// what is out, what is on this computer, and the actions that make sense for each version. Both
// popups draw what the update jobs and the engine store say in this frame; they keep nothing.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "engine/avx/EngineInfo.h"
#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/PlatformServices.h"
#include "engine/editor/kit/Icons.h"
#include "engine/editor/kit/Style.h"
#include "engine/editor/kit/Widgets.h"
#include "engine/editor/updates/UpdateTexts.h"
#include "engine/model/PrintableText.h"
#include "engine/updates/EngineChoice.h"
#include "engine/updates/EngineStore.h"
#include "engine/updates/SiteAddress.h"

namespace nuvrel::editor {

namespace updates {

// A shell API number above zero is how this code tells that a host started it. At zero, the
// functions below describe the engine from its own compiled-in constants.
bool attached() { return appContext().shellApi > 0; }

namespace {

// Both conditions matter: an engine folder means a downloaded engine runs, and without a shell
// version there is nothing to report for the installer's one. In either case the compiled-in
// constants are used instead.
bool installersEngineRuns() {
  const AppContext& app = appContext();
  return attached() && app.engineFolder.empty() && !app.shellVersion.empty();
}

}  // namespace

std::string runningVersion() {
  return installersEngineRuns() ? appContext().shellVersion : zelv::kInfo.version;
}

// Tests the same condition as runningVersion, so version and build come from one source. Callers
// compare the two together against a release, and a mixed pair would match none or the wrong one.
int runningBuild() {
  return buildNumber(installersEngineRuns() ? appContext().shellBuild : std::string(zelv::kInfo.build));
}

// Unlike runningVersion, this ignores the engine folder: when attached it keeps naming the
// installer's version even while a downloaded engine runs.
std::string shellVersion() {
  return attached() ? appContext().shellVersion : std::string(zelv::kInfo.version);
}

int shellBuild() {
  return buildNumber(attached() ? appContext().shellBuild : std::string(zelv::kInfo.build));
}

// Version and build must both match, since two builds of one version count as different releases.
// Without a host no release matches, so no row is then treated as the installer's.
bool isInstallersRelease(const Release& release) {
  return attached() && release.version == appContext().shellVersion &&
         release.build == buildNumber(appContext().shellBuild);
}

// Tries the release's own page, then the list's, then a fixed path on the site. An address from
// the list is used only if isTrustedPageUrl accepts it, and a rejected one falls through to the
// next choice.
std::string downloadPageFor(const std::optional<ReleaseList>& list, const Release& release) {
  if (isTrustedPageUrl(release.downloadPage)) return release.downloadPage;
  if (list && isTrustedPageUrl(list->downloadPage)) return list->downloadPage;
  return siteBaseAddress() + "/toolshed/zelvo/download";
}

// Draws nothing and returns false when the address is rejected, so callers may pass a field of the
// release list as it is. Otherwise it returns true in the frame of the click, after the page was
// opened.
bool pageLink(const char* text, const std::string& address, UiPositions* positions, const char* anchor) {
  if (!isTrustedPageUrl(address)) return false;
  // Taken before the button is submitted, because the button moves the cursor on; the text and its
  // underline are painted back at this point.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 size = ImGui::CalcTextSize(text, nullptr, true);
  // The button has the same "##link" label for every link, so the text keeps the IDs apart. Links
  // with equal texts in one window need a further ID around them, as the version rows push with
  // their folder.
  ImGui::PushID(text);
  const bool clicked = ImGui::InvisibleButton("##link", size);
  ImGui::PopID();
  const bool hovered = ImGui::IsItemHovered();
  if (positions != nullptr && anchor != nullptr) noteUiPosition(*positions, anchor);
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  drawList->AddText(at, ui::kLightAccent, text);
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    drawList->AddLine(ImVec2(at.x, at.y + size.y), ImVec2(at.x + size.x, at.y + size.y), ui::kLightAccent);
  }
  if (clicked) openUrl(address);
  return clicked;
}

void wrapped(const std::string& text, ImU32 colour) { ui::textWrappedColored(colour, text.c_str()); }

void downloadProgress(const HttpJob& job, float width) {
  // Each counter is read once into a local, so the test for zero and the division below work with
  // the same number even if the job changes it in between.
  const std::uint64_t received = job.received.load();
  const std::uint64_t expected = job.expected.load();
  if (expected > 0) {
    // 50 of 200 bytes fill a quarter of the bar. The cap keeps it at full when more arrives than
    // was expected: 250 of 200 would otherwise give 1.25.
    ImGui::ProgressBar(float(std::min(double(received) / double(expected), 1.0)), ImVec2(width, 0.0f),
                       "Downloading...");
    return;
  }
  // Without a known size, a block slides along the bar so that the wait still shows life.
  ImGui::ProgressBar(0.0f, ImVec2(width, 0.0f), "Downloading...");
  // These are the corners of the bar just submitted, so they must be read before another item is;
  // the sliding block is painted over that bar.
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  const float span = max.x - min.x;
  // Runs from 0 to 1 every 1.5 seconds. At 2.25 seconds the remainder is 0.75, which gives 0.5.
  const float phase = float(std::fmod(ImGui::GetTime(), 1.5) / 1.5);
  // The block is a fifth of the bar wide and starts one block width left of it. At phase 0.5 it
  // begins at 0.6 - 0.2 = 0.4 of the span and so covers 40 to 60 percent.
  const float left = min.x + phase * span * 1.2f - 0.2f * span;
  // Both ends are clamped to the bar, so the block grows in at the left and shrinks out at the
  // right instead of being painted beside it. At phase 0 its width is zero.
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(std::max(left, min.x), min.y),
                                            ImVec2(std::min(left + 0.2f * span, max.x), max.y),
                                            IM_COL32(45, 140, 235, 160), ImGui::GetStyle().FrameRounding);
}

}  // namespace updates

namespace {

using namespace updates;

// Fixed pixel sizes such as paddings and gaps are multiplied by this; sizes counted in text line
// heights are used without it.
float dpiScale() { return im::extraStyle().FontScaleDpi; }

// The dummy is an item of its own, so ImGui's normal item spacing comes on top of the given
// height.
void gap(float height) { ImGui::Dummy(ImVec2(0.0f, height)); }

// While an item is active, for example a button being held, Escape is left to that item and the
// popup stays open.
bool escapePressed() { return im::escapeClosesPopup() && !ImGui::IsAnyItemActive(); }

void boldText(const std::string& text, ImU32 colour) {
  ui::BoldScope bold;
  ui::textColored(colour, text.c_str());
}

}  // namespace

std::unique_ptr<UpdateJobs> GraphEditor::makeUpdateJobs() {
  const AppContext& app = appContext();
  return std::make_unique<UpdateJobs>(
      updateContext(app.enginesDirectory, app.engineFolder, app.shellVersion, app.shellBuild));
}

void GraphEditor::cancelNetworkJobs() {
  // May be called while there are no jobs. The draw functions and runFeedbackCommand dereference
  // the pointer without a test, so they need the jobs to exist first.
  if (updates) updates->cancelNetworkJobs();
}

bool GraphEditor::runFeedbackCommand(const std::string& command) {
  // The namespace must be written out: inside this method the bare name would find the method
  // itself, not the free function.
  return nuvrel::runFeedbackCommand(command, *updates, feedback);
}

// ---- toolbar buttons

void GraphEditor::drawUpdateButtons() {
  UpdateJobs& u = *updates;
  // Read once, so the disabled state, the label and the test under the versions button agree
  // within the frame, even after a click has started a check.
  const bool checking = u.releaseCheckRunning();
  ImGui::BeginDisabled(checking);
  if (ui::ghostButton(checking ? "Checking...##updates" : "Check for Updates##updates")) {
    u.startReleaseCheck();
    // Only a request. drawUpdatePopup opens the popup itself, because ImGui ties a popup's ID to
    // the place in the ID stack where it is opened and begun.
    u.openUpdatePopup = true;
  }
  ImGui::EndDisabled();
  noteUiPosition(uiPositions, "toolbar:updates");
  // The button is disabled during a check, and ImGui reports no hover for disabled items unless
  // this flag asks for it.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("Ask %s whether a newer Zelvo is out", siteHostName().c_str());
  ImGui::SameLine(0.0f, 0.5f * ImGui::GetStyle().ItemSpacing.x);
  if (ui::iconButton("##versions", ui::Icon::Settings, 0.0f, u.versionsPopupOpen)) {
    // A list fetched earlier is shown again without asking the site; Refresh in the popup fetches
    // a new one. With no list, for example after a failed first check, each press tries again.
    if (!u.releaseList && !checking) u.startReleaseCheck();
    u.openVersionsPopup = true;
  }
  noteUiPosition(uiPositions, "toolbar:versions");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip(
        "Zelvo versions: the ones on this computer and every supported one, to update or go back");
}

// ---- update popup

void GraphEditor::drawUpdateOffer(const Release& offer, const EngineStore& store) {
  // Picks what to draw in order: the installer's own release first, then by route. No more than
  // one action button results, and whichever it is, its position is noted as "updates:action".
  UpdateJobs& u = *updates;
  const std::string folder = engineFolderName(offer.version, offer.build);
  const std::string label = releaseLabel(offer.version, offer.build);
  const auto ready = [] { wrapped("Ready: restart Media Composer to use it.", kGreen); };
  const auto useButton = [&](const std::string& chosenFolder, const std::string& useLabel) {
    const bool clicked = ui::primaryButton(("Use " + offer.version).c_str());
    noteUiPosition(uiPositions, "updates:action");
    if (clicked) u.useEngine(chosenFolder, useLabel);
  };
  // The installer's release can be on offer while an older downloaded engine runs. It is already
  // on this computer, so it only has to be chosen, not downloaded.
  if (isInstallersRelease(offer)) {
    const std::string chosen = store.chosen();
    // An empty choice stands for the installer's version, and the folder name for a downloaded
    // copy of the same release. Either way the next launch brings this version.
    if (chosen.empty() || chosen == folder)
      ready();
    else
      useButton("", label + " (the installer's)");
    return;
  }
  const UpdateRoute route = updateRoute(offer, platformKey(), appContext().shellApi);
  if (route == kRouteInstaller) {
    // The release may have no entry for this platform, or an entry without a reason; both end in
    // the general sentence below.
    const auto entry = offer.platforms.find(platformKey());
    const std::string reason = entry != offer.platforms.end() ? entry->second.installerReason : std::string();
    wrapped(reason.empty() ? "This version needs the full installer." : reason, kMuted);
    const bool clicked = ui::primaryButton("Open Download Page");
    noteUiPosition(uiPositions, "updates:action");
    if (clicked) openUrl(downloadPageFor(u.releaseList, offer));
  } else if (route == kRouteEngine) {
    // Version and build are compared so that the progress of another release's download does not
    // appear under this offer. This comes before the store is asked, so progress shows while the
    // job exists.
    if (u.downloadJob && u.downloadVersion == offer.version && u.downloadBuild == offer.build) {
      downloadProgress(*u.downloadJob, ImGui::GetContentRegionAvail().x);
    } else if (const std::optional<std::string> distrust = store.distrust()) {
      // When the store gives a reason for distrust, that text takes the place of both the use and
      // the download button.
      wrapped(*distrust, kOrange);
    } else if (store.isInstalled(offer.version, offer.build)) {
      if (store.chosen() == folder)
        ready();
      else
        useButton(folder, label);
    } else {
      const bool clicked = ui::primaryButton("Download and Use");
      noteUiPosition(uiPositions, "updates:action");
      // The second argument is true here for "Download and Use" and false for the plain "Download"
      // in the versions popup.
      if (clicked) u.startEngineDownload(offer, true);
    }
  }
}

void GraphEditor::drawUpdatePopup() {
  UpdateJobs& u = *updates;
  // Polling comes before the test for an open popup, so finished jobs are taken up even while the
  // popup is closed.
  u.pollUpdates();
  if (u.openUpdatePopup) {
    ImGui::OpenPopup("##updates");
    // Cleared at once, so one request opens the popup once; left set, it would open again in the
    // frame after the user closed it.
    u.openUpdatePopup = false;
  }
  if (!ImGui::IsPopupOpen("##updates")) return;

  const float lh = ImGui::GetTextLineHeight();
  const float sc = dpiScale();
  ImVec2 button;
  // The pivot (1, 0) makes the given point the popup's top right corner, so it extends to the left
  // and downwards. If the button's position is unknown, ImGui places the popup itself.
  if (uiPosition(uiPositions, "toolbar:updates", button))
    ImGui::SetNextWindowPos(ImVec2(button.x + 6.0f * lh, button.y + 0.7f * ImGui::GetFrameHeight()),
                            ImGuiCond_Appearing, ImVec2(1.0f, 0.0f));
  // A height of zero lets the window fit its content; only the width is fixed.
  ImGui::SetNextWindowSize(ImVec2(26.0f * lh, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16.0f * sc, 14.0f * sc));
  const bool open = ImGui::BeginPopup("##updates", ImGuiWindowFlags_NoSavedSettings);
  // Popped before the early return, so the style stack stays balanced whether or not the popup was
  // begun. EndPopup, by contrast, belongs only to a popup that was.
  ImGui::PopStyleVar();
  if (!open) return;

  const std::string host = siteHostName();
  // The order of the branches matters: a running check hides the error of the last one, and an
  // error is shown even if an older list is still held.
  if (u.releaseCheckRunning()) {
    ui::textColored(kMuted, ("Checking " + host + "...").c_str());
  } else if (!u.checkMessage.empty() || !u.releaseList) {
    ui::textColored(kOrange, ("Couldn't reach " + host + ".").c_str());
    wrapped(u.checkMessage.empty() ? "No answer." : u.checkMessage, kMuted);
    const bool again = ImGui::Button("Try Again");
    noteUiPosition(uiPositions, "updates:tryAgain");
    if (again) u.startReleaseCheck();
  } else {
    const ReleaseList& list = *u.releaseList;
    const std::string version = runningVersion();
    const int build = runningBuild();
    // Looks for exactly this version and build. A running engine the list doesn't carry gets no
    // warning, and neither does one with another status.
    if (const std::optional<Release> running = findRelease(list, version, build)) {
      if (running->status == "withdrawn")
        wrapped(
            "This version was withdrawn" + (running->statusNote.empty() ? "." : ": " + running->statusNote),
            kOrange);
      else if (running->status == "deprecated")
        wrapped("This version is no longer current: please update.", kOrange);
    }
    // The beta switch is the checkbox in the versions popup, so ticking it there also changes what
    // is offered here.
    const std::optional<Release> offer = newerRelease(list, platformKey(), version, build, u.showBeta);
    if (!offer) {
      boldText(releaseLabel(version, build) + " is up to date.", ImGui::GetColorU32(ImGuiCol_Text));
    } else {
      boldText("Zelvo " + offer->version + " is available", ImGui::GetColorU32(ImGuiCol_Text));
      // Empty parts take their commas with them: build 12 without a date on the beta channel reads
      // "build 12, beta".
      ImGui::TextDisabled("build %d%s%s%s", offer->build, offer->date.empty() ? "" : ", ",
                          offer->date.c_str(), offer->channel == "beta" ? ", beta" : "");
      if (!offer->summary.empty()) wrapped(offer->summary, kLightGrey);
      pageLink("Release notes", offer->notesUrl, &uiPositions, "updates:notes");
      gap(4.0f * sc);
      const EngineStore store(u.context().enginesDirectory, u.context().signingKey);
      drawUpdateOffer(*offer, store);
    }
  }
  // Stands outside the branches above, so the outcome of a download or a choice is shown even
  // while a check runs or after it failed.
  if (!u.engineMessage.empty()) wrapped(u.engineMessage, u.engineMessageIsError ? kOrange : kGreen);

  gap(6.0f * sc);
  const bool all = ImGui::Button("All Versions...");
  noteUiPosition(uiPositions, "updates:allVersions");
  ImGui::SameLine();
  const bool close = ImGui::Button("Close");
  noteUiPosition(uiPositions, "updates:close");
  // Leaves the opening to drawVersionsPopup. Opened from in here, the versions popup would be
  // nested in this one, which closes in the same frame.
  if (all) u.openVersionsPopup = true;
  if (all || close || escapePressed()) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// ---- versions popup

namespace {

// One frame's view of the engines directory and the choice, for the versions popup.
struct VersionsFrame {
  std::string chosen;  // the folder the active file names
  // Filled only when attached; otherwise it stays empty, like the choice, and no downloaded
  // engines are drawn.
  std::vector<InstalledEngine> installed;
  std::string installerLabel;
  // Empty while the installer's engine runs.
  std::string runningFolder;
  // Counted up by drawVersionRows; still zero afterwards means it drew no row and a line of
  // explanation takes the place of the list.
  int headings = 0;
};

// Why the engine the user chose is not the one running. An active file that could not be read
// may name no folder; what stands there is said too, so the choice is never dropped unsaid.
std::string fallbackNote(const AppContext& app, const std::filesystem::path& enginesDir) {
  // An empty reason drops the parentheses, and an empty folder name turns into the word "engine".
  // Folder and reason are made printable first, because their text comes from outside this
  // program's own wording.
  const std::string reason = activeFileProblem(enginesDir);
  return "The chosen " + (app.chosenFolder.empty() ? std::string("engine") : excerptText(app.chosenFolder)) +
         " wasn't started: " + std::string(engineFallbackText(EngineFallback(app.fallback))) +
         (reason.empty() ? "" : " (" + printableLine(reason, kPathQuoteBytes) + ")") +
         ". The installer's version runs instead.";
}

}  // namespace

void GraphEditor::drawVersionsPopup() {
  UpdateJobs& u = *updates;
  u.pollUpdates();
  if (u.openVersionsPopup) {
    ImGui::OpenPopup("##versions");
    u.openVersionsPopup = false;
  }
  // Asked after OpenPopup, so a request made for this frame already counts. The toolbar's versions
  // button reads this flag.
  u.versionsPopupOpen = ImGui::IsPopupOpen("##versions");
  if (!u.versionsPopupOpen) return;

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float lh = ImGui::GetTextLineHeight();
  const float sc = dpiScale();
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x * 0.5f,
                                 viewport->WorkPos.y + viewport->WorkSize.y * 0.5f),
                          ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  // With a line height of 16 and a work area of 1000 by 600, the width is min(940, 704) = 704 and
  // the height min(540, 544) = 540.
  ImGui::SetNextWindowSize(ImVec2(std::min(0.94f * viewport->WorkSize.x, 44.0f * lh),
                                  std::min(0.90f * viewport->WorkSize.y, 34.0f * lh)));
  const float padding = std::round(18.0f * sc);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(padding, padding));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f * sc);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  const bool open =
      ImGui::BeginPopupModal("##versions", nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings);
  // Matches the three pushes above and comes before the early return, so the stack is balanced on
  // both paths.
  ImGui::PopStyleVar(3);
  if (!open) {
    u.versionsPopupOpen = false;
    return;
  }

  const AppContext& app = appContext();
  const std::string host = siteHostName();
  const EngineStore store(u.context().enginesDirectory, u.context().signingKey);
  const std::optional<std::string> distrust = store.distrust();
  // The choice and the installed engines are read once here, so header and rows work from the same
  // values. A click in the rows shows up in them from the next frame on.
  VersionsFrame f;
  f.runningFolder = u.context().runningFolder;
  if (attached()) {
    f.chosen = store.chosen();
    f.installed = store.installed(platformKey());
  }
  f.installerLabel = releaseLabel(shellVersion(), shellBuild()) + " (the installer's)";

  // Header.
  {
    ui::FontScope big(1.25f, true);
    ImGui::TextUnformatted("Zelvo versions");
  }
  gap(2.0f * sc);
  std::string runningLine = "Running now: " + releaseLabel(runningVersion(), runningBuild());
  if (attached()) runningLine += f.runningFolder.empty() ? " (the installer's)" : " (downloaded)";
  ImGui::TextUnformatted(runningLine.c_str());
  if (!attached()) {
    wrapped("Versions are switched inside Media Composer. Here, each version opens its download page.",
            kMuted);
  } else if (f.chosen != f.runningFolder) {
    // Falls back step by step: the release label if the chosen folder is among the installed
    // engines, the installer's label if nothing is chosen, and otherwise the bare folder name.
    std::string next = f.chosen;
    if (f.chosen.empty()) next = f.installerLabel;
    for (const InstalledEngine& engine : f.installed)
      if (engine.folder == f.chosen) next = releaseLabel(engine.manifest.version, engine.manifest.build);
    ui::textColored(kLightBlue, ("Next Media Composer launch: " + next).c_str());
  } else if (app.fallback != 0) {
    // Reached only when the choice and the running folder agree. If they differ, the line about
    // the next launch is shown instead of this note.
    wrapped(fallbackNote(app, u.context().enginesDirectory), kOrange);
  }
  // Downloaded versions can't be kept, chosen or removed there; the installer's version runs.
  if (attached() && distrust) wrapped(*distrust, kOrange);
  if (u.releaseList && u.releaseList->notice) {
    const ReleaseNotice& notice = *u.releaseList->notice;
    wrapped(notice.text, notice.level == "warning" ? kOrange : kLightBlue);
    pageLink("More", notice.url, &uiPositions, "versions:more");
  }

  // Controls.
  gap(2.0f * sc);
  // Changes the flag before the rows are drawn, so the list follows the checkbox in the same
  // frame.
  ui::checkbox("Show beta versions", u.showBeta);
  noteUiPosition(uiPositions, "versions:showBeta");
  ImGui::SameLine();
  const bool checking = u.releaseCheckRunning();
  ImGui::BeginDisabled(checking);
  if (ui::ghostButton(checking ? "Checking...##refresh" : "Refresh##refresh")) u.startReleaseCheck();
  ImGui::EndDisabled();
  noteUiPosition(uiPositions, "versions:refresh");
  // An error from the last check doesn't remove a list that is still held; the rows below go on
  // showing it.
  if (!u.checkMessage.empty() && !checking) {
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ui::textColored(kOrange, ("Couldn't reach " + host).c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", u.checkMessage.c_str());
  }

  // Rows.
  const float rowsHeight = std::max(
      ImGui::GetContentRegionAvail().y - (2.0f * ImGui::GetFrameHeightWithSpacing() + 1.5f * lh), 6.0f * lh);
  // The rows get what the footer leaves, but at least six lines. With 400 pixels free, a line
  // height of 16 and frame rows of 24, that is 400 - (48 + 24) = 328.
  im::beginChild("##versionRows", ImVec2(0.0f, rowsHeight), im::ChildFlags_Borders);
  drawVersionRows(store, f.chosen, f.installed, f.installerLabel, f.headings);
  // This happens only without a host. When attached, the installer's version gets a heading either
  // from the list or from its own row.
  if (f.headings == 0) {
    if (checking)
      ui::textColored(kMuted, ("Checking " + host + "...").c_str());
    else if (!u.releaseList)
      ui::textColored(kMuted, "Couldn't get the list of versions. Try Refresh.");
    else
      ui::textColored(kMuted, "No versions are published yet.");
  }
  im::endChild();

  // Footer.
  if (!u.engineMessage.empty())
    wrapped(u.engineMessage, u.engineMessageIsError ? kOrange : kGreen);
  else
    ImGui::TextDisabled("A version you choose starts with Media Composer's next launch.");
  pageLink(("All downloads on " + host).c_str(), siteBaseAddress() + "/toolshed/zelvo/download", &uiPositions,
           "versions:downloads");
  const float closeWidth =
      std::max(4.0f * ImGui::GetStyle().FramePadding.x + ImGui::CalcTextSize("Close").x, 6.0f * lh);
  ImGui::SameLine();
  // Moves the button to the right edge, but never left of where the cursor already stands, so it
  // can't cover the link on a narrow window.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - closeWidth));
  const bool close = ImGui::Button("Close", ImVec2(closeWidth, 0.0f));
  noteUiPosition(uiPositions, "versions:close");
  if (close || escapePressed()) {
    ImGui::CloseCurrentPopup();
    u.versionsPopupOpen = false;
  }
  ImGui::EndPopup();
}

// Draws three groups in order: the installer's version if no listed release matches it, the listed
// releases, and the downloaded engines whose folders weren't among them.
void GraphEditor::drawVersionRows(const EngineStore& store, const std::string& chosen,
                                  const std::vector<InstalledEngine>& installed,
                                  const std::string& installerLabel, int& headings) {
  UpdateJobs& u = *updates;
  const AppContext& app = appContext();
  const std::string& runningFolder = u.context().runningFolder;
  const float sc = dpiScale();
  const float lh = ImGui::GetTextLineHeight();
  const std::string host = siteHostName();

  const auto heading = [&](const std::string& title, const std::string& subtitle) {
    // The counter belongs to the caller and runs on through the three groups, so a separator
    // stands before each heading but the first.
    if (headings > 0) {
      gap(2.0f * sc);
      ImGui::Separator();
    }
    ++headings;
    gap(2.0f * sc);
    boldText(title, ImGui::GetColorU32(ImGuiCol_Text));
    if (!subtitle.empty()) {
      ImGui::SameLine();
      ImGui::TextDisabled("%s", subtitle.c_str());
    }
  };
  const auto tag = [](const char* text, ImU32 colour) {
    ImGui::SameLine();
    boldText(text, colour);
  };
  // "Use" unless the folder is already chosen; "Remove" when wanted and the folder does not run.
  const auto chooseAndRemove = [&](const std::string& folder, const std::string& label, bool withRemove) {
    // The result says whether a button was drawn, so the caller knows if a link can follow on the
    // same line. An empty folder stands for the installer's version.
    bool any = false;
    if (folder != chosen) {
      const bool clicked = ImGui::Button("Use");
      noteUiPosition(uiPositions, "versions:use:" + folder);
      if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Start %s with Media Composer from its next launch", label.c_str());
      if (clicked) u.useEngine(folder, label);
      any = true;
    }
    if (withRemove && folder != runningFolder) {
      if (any) ImGui::SameLine();
      const bool clicked = ImGui::Button("Remove");
      noteUiPosition(uiPositions, "versions:remove:" + folder);
      if (clicked) {
        std::string error;
        // On failure the store's error text becomes the message. The footer is drawn after the
        // rows, so either outcome appears in the same frame.
        if (store.remove(folder, runningFolder, &error)) {
          u.engineMessage = label + " was removed from this computer.";
          u.engineMessageIsError = false;
        } else {
          u.engineMessage = error;
          u.engineMessageIsError = true;
        }
      }
      any = true;
    }
    return any;
  };

  // These pointers lead into the release list, so it must not be replaced while the rows are
  // drawn. Polling is done at the start of the popup, before they are taken.
  std::vector<const Release*> listed;
  if (u.releaseList)
    for (const Release& r : u.releaseList->releases)
      if (knownReleaseStatus(r.status) && r.platforms.count(platformKey()) != 0 &&
          (r.channel == "stable" || (r.channel == "beta" && u.showBeta)))
        listed.push_back(&r);

  // The installer's own version, when the list does not carry it.
  if (attached() &&
      std::none_of(listed.begin(), listed.end(), [](const Release* r) { return isInstallersRelease(*r); })) {
    // Buttons such as "Use" have the same label in several rows; the ID pushed for each row keeps
    // them apart.
    ImGui::PushID("installer");
    heading(releaseLabel(shellVersion(), shellBuild()), "the installer's version");
    if (runningFolder.empty())
      tag("RUNNING", kGreen);
    else if (chosen.empty())
      tag("NEXT LAUNCH", kLightBlue);
    chooseAndRemove("", installerLabel, false);
    ImGui::PopID();
  }

  std::set<std::string> listedFolders;
  const std::string version = runningVersion();
  const int build = runningBuild();
  for (const Release* r : listed) {
    const std::string folder = engineFolderName(r->version, r->build);
    listedFolders.insert(folder);
    const std::string label = releaseLabel(r->version, r->build);
    const bool installer = isInstallersRelease(*r);
    ImGui::PushID(folder.c_str());
    std::string subtitle = "build " + std::to_string(r->build);
    if (!r->date.empty()) subtitle += ", " + r->date;
    if (installer) subtitle += ", the installer's version";
    heading("Zelvo " + r->version, subtitle);

    const bool running = r->version == version && r->build == build;
    const bool installed = attached() && store.isInstalled(r->version, r->build);
    // With nothing chosen, only the installer's row counts as next. It also counts when its
    // downloaded copy is chosen, while any other release needs its own folder to be the choice.
    const bool next = installer ? chosen.empty() || chosen == folder : chosen == folder;
    if (running)
      tag("RUNNING", kGreen);
    else if (attached() && next && (installer || installed))
      tag("NEXT LAUNCH", kLightBlue);
    // The installer's row leaves this tag out even if a downloaded copy exists; the "Remove
    // Download" button shows that instead.
    if (installed && !installer) tag("DOWNLOADED", kMuted);
    if (r->channel == "beta") tag("BETA", kAmber);
    if (r->status == "deprecated") tag("OLD", kMuted);
    if (r->status == "withdrawn") tag("WITHDRAWN", kOrange);
    if (!r->summary.empty()) wrapped(r->summary, kPaleGrey);
    if (r->status == "withdrawn" && !r->statusNote.empty()) wrapped(r->statusNote, kOrange);

    const UpdateRoute route = updateRoute(*r, platformKey(), app.shellApi);
    // Remembers whether this row has drawn a button or a progress bar, which decides where the
    // release notes link goes.
    bool actions = false;
    if (installer) {
      if (!next) {
        const bool clicked = ImGui::Button("Use");
        noteUiPosition(uiPositions, "versions:use:" + folder);
        if (ImGui::IsItemHovered())
          ImGui::SetTooltip("Start %s with Media Composer from its next launch", installerLabel.c_str());
        // The installer's version is chosen by an empty folder, not by its own folder name, so it
        // needs no downloaded copy.
        if (clicked) u.useEngine("", installerLabel);
        actions = true;
      }
      // The same release may have been downloaded as well. Its copy can go unless it is the one
      // running.
      if (installed && folder != runningFolder) {
        if (actions) ImGui::SameLine();
        const bool clicked = ImGui::Button("Remove Download");
        noteUiPosition(uiPositions, "versions:remove:" + folder);
        if (ImGui::IsItemHovered())
          ImGui::SetTooltip("The installer already put this version on this computer");
        if (clicked) {
          std::string error;
          if (store.remove(folder, runningFolder, &error)) {
            u.engineMessage = "The downloaded copy of " + label + " was removed. The installer's stays.";
            u.engineMessageIsError = false;
          } else {
            u.engineMessage = error;
            u.engineMessageIsError = true;
          }
        }
        actions = true;
      }
    } else if (route == kRouteEngine && u.downloadJob && u.downloadVersion == r->version &&
               u.downloadBuild == r->build) {
      downloadProgress(*u.downloadJob, 14.0f * lh);
      actions = true;
    } else if (route == kRouteEngine && !installed) {
      // One download runs at a time. A job for this very release was handled in the branch above,
      // so a job found here belongs to another one.
      ImGui::BeginDisabled(u.downloadJob != nullptr);
      const bool clicked = ImGui::Button("Download");
      ImGui::EndDisabled();
      noteUiPosition(uiPositions, "versions:download:" + folder);
      if (clicked) u.startEngineDownload(*r, false);
      actions = true;
    } else if (route == kRouteEngine || (route == kRouteInstaller && running && installed)) {
      // Also covers a running downloaded engine whose release now asks for the installer: it can
      // still be chosen again if another version was picked for the next launch.
      actions = chooseAndRemove(folder, label, true);
    } else if (route == kRouteInstaller && !running) {
      const bool clicked = ImGui::Button("Open Download Page");
      noteUiPosition(uiPositions, "versions:page:" + folder);
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        const auto entry = r->platforms.find(platformKey());
        const std::string reason =
            entry != r->platforms.end() ? entry->second.installerReason : std::string();
        ImGui::SetTooltip("%s",
                          reason.empty() ? "This version is installed with its installer" : reason.c_str());
      }
      if (clicked) openUrl(downloadPageFor(u.releaseList, *r));
      actions = true;
    }
    // pageLink makes the same test, but it must be known here already: SameLine without a link
    // after it would pull the next item up beside the buttons.
    if (isTrustedPageUrl(r->notesUrl)) {
      if (actions) {
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
      }
      pageLink("Release notes", r->notesUrl, &uiPositions, ("versions:notes:" + folder).c_str());
    }
    ImGui::PopID();
  }

  // Downloaded engines the list no longer carries.
  for (const InstalledEngine& engine : installed) {
    // Folders drawn in the loop above are skipped, so an engine with a listed row doesn't get a
    // second one here.
    if (listedFolders.count(engine.folder) != 0) continue;
    ImGui::PushID(engine.folder.c_str());
    heading("Zelvo " + engine.manifest.version, "build " + std::to_string(engine.manifest.build));
    if (engine.folder == runningFolder)
      tag("RUNNING", kGreen);
    else if (engine.folder == chosen)
      tag("NEXT LAUNCH", kLightBlue);
    tag("DOWNLOADED", kMuted);
    wrapped("No longer in " + host + "'s list.", kMuted);
    // Removal is allowed here, but chooseAndRemove still leaves the button out for the engine that
    // is running.
    chooseAndRemove(engine.folder, releaseLabel(engine.manifest.version, engine.manifest.build), true);
    ImGui::PopID();
  }
}

}  // namespace nuvrel::editor
