// Recovery files beside the effect's graph, and live saves into the effect.

#include <imgui.h>

#include <utility>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"

namespace nuvrel::editor {

namespace fs = std::filesystem;

void GraphEditor::startRecovery() {
  const std::string key = source.sessionKey();
  if (key.empty()) return;
  const fs::path dir = recoveryDirectory();
  removeOldRecoveryFiles(dir, fs::file_time_type::clock::now());
  consumeSavedMarker(dir, key);
  RecoveryScan scan = scanRecoverySlots(dir, key, undoHistory.history.back().graph(), source.frameCount());
  recovery.offer = std::move(scan.offer);
  recovery.offerRefusal = std::move(scan.refusal);
  recovery.offeredPath = std::move(scan.offeredPath);
  recovery.unreadable = std::move(scan.unreadable);
  recovery.recoveryPath = std::move(scan.recoveryPath);
  // Said from the start, and for as long as it holds: the user edits on, trusting the autosave.
  if (recovery.recoveryPath.empty())
    recovery.autosaveProblem = scan.folderProblem.empty() ? noFreeSlotText() : std::move(scan.folderProblem);
}

void GraphEditor::followRecoveryWrite() {
  const std::optional<std::string> outcome = recovery.writer.takeOutcome();
  if (!outcome) return;
  recovery.autosaveProblem = *outcome;
  if (outcome->empty()) recovery.lastAutosaveAt = localTimeText();
}

void GraphEditor::writeRecovery(double now, HistoryGraphPtr state, bool ahead) {
  recovery.lastRecoveryWrite = now;
  if (recovery.writer.busy()) return;
  followRecoveryWrite();
  recovery.recoveryWrittenAt = undoHistory.changeCount;
  recovery.recordAhead = ahead;
  // The state is never changed once made: the writer's thread makes the record and its text of it
  // while the UI edits on, and the record holds the graph as it was at this moment.
  recovery.writer.start(source.sessionKey(), std::move(state), recovery.recoveryPath);
}

void GraphEditor::storeLive(double now, HistoryGraphPtr state, bool ahead) {
  followLiveSave();
  // One save on its way at a time, so that they reach the effect in the order they were made:
  // the change waits for a later frame.
  if (liveSaver.busy()) return;
  recovery.lastLiveSave = now;
  // Counted before the store, so a store the effect refuses waits for the next change.
  recovery.liveSavedAt = undoHistory.changeCount;
  recovery.liveAhead = ahead;
  // Encoding thousands of nodes takes longer than a frame: the UI goes on while the saver's thread
  // makes the graph and its text of the current state, and only the host's store waits for a frame.
  liveSaver.start(source, std::move(state), wakeWindow);
}

void GraphEditor::followLiveSave() {
  std::optional<LiveSave> save = liveSaver.take();
  if (!save) return;
  try {
    source.storeLiveSave(std::move(*save));
  } catch (...) {
    // The recovery file still holds the graph; the next change tries again.
  }
}

Graph& GraphEditor::graphForSave() {
  restoreHoverPreview();
  syncPrivateData();
  renderer.captureParams(graph);
  return graph;
}

void GraphEditor::keepRecovery(bool markOk) {
  if (recovery.recoveryPath.empty()) return;
  recovery.writer.wait();
  recovery.keepRecoveryFiles = true;
  writeRecoveryFile(makeRecoveryRecord(source.sessionKey(), capturedGraph(), markOk), recovery.recoveryPath);
}

std::vector<fs::path> GraphEditor::markSaved(const std::string& newKey) {
  if (recovery.recoveryPath.empty() || newKey.empty()) return {};
  recovery.writer.wait();
  recovery.keepRecoveryFiles = true;
  std::vector<fs::path> written;
  writeRecoveryFile(makeRecoveryRecord(source.sessionKey(), capturedGraph(), true), recovery.recoveryPath);
  written.push_back(recovery.recoveryPath);
  written.push_back(recovery.recoveryPath.parent_path() / savedMarkerName(newKey));
  writeSavedMarker(recovery.recoveryPath, newKey);
  if (!recovery.offer) removeWithTemp(recovery.offeredPath);
  return written;
}

void GraphEditor::removeRecoveryFile() {
  recovery.writer.wait();
  // An error escaping the dialog keeps everything: the files may be all that is left of the work.
  if (recovery.recoveryPath.empty() || recovery.keepRecoveryFiles ||
      std::uncaught_exceptions() > recovery.uncaughtAtStart)
    return;
  removeWithTemp(recovery.recoveryPath);
  if (!recovery.offer) removeWithTemp(recovery.offeredPath);
}

void GraphEditor::drawRecoveryBanner() {
  if (!recovery.offer && recovery.unreadable.empty() && recovery.autosaveProblem.empty()) return;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(66, 46, 22, 255));
  ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(255, 153, 77, 200));
  im::beginChild("##recovery", ImVec2(0.0f, 0.0f), im::ChildFlags_Borders | im::ChildFlags_AutoResizeY);
  // No button: the line goes once an autosave is written again.
  if (!recovery.autosaveProblem.empty()) {
    ImGui::TextWrapped("%s", autosaveProblemText(recovery.autosaveProblem, recovery.lastAutosaveAt).c_str());
    noteUiPosition(uiPositions, "recovery:autosaveProblem");
  }
  const bool restore = recovery.offer && drawOfferedRecord();
  const int discarded = drawUnreadableRecords();
  im::endChild();
  ImGui::PopStyleColor(2);

  if (restore) {
    const Graph restored = std::move(recovery.offer->graph);
    recovery.offer.reset();
    recovery.offerDiscardFailure.clear();
    // A session that had no slot of its own writes where the record it took back was: the
    // session holds that graph now, and its next autosave holds more.
    if (recovery.recoveryPath.empty()) takeSlot(std::exchange(recovery.offeredPath, {}));
    restoreGraph(restored, 0);
    commitHistory();
  } else if (discarded >= 0) {
    UnreadableSlot& slot = recovery.unreadable[std::size_t(discarded)];
    if (discardSlot(slot.path, slot.discardFailure))
      recovery.unreadable.erase(recovery.unreadable.begin() + discarded);
  }
}

// The offered record's sentence with Restore (unless it is refused) and Discard; true for Restore.
bool GraphEditor::drawOfferedRecord() {
  const std::string text = recoveryBannerText(*recovery.offer, recovery.offerRefusal) +
                           discardFailureText(recovery.offerDiscardFailure);
  ImGui::TextWrapped("%s", text.c_str());
  // A refused autosave is only shown, with why, and can be discarded: the effect stays as it was.
  const bool refused = !recovery.offerRefusal.empty();
  bool restore = false;
  if (!refused) {
    restore = ImGui::Button("Restore");
    noteUiPosition(uiPositions, "recovery:restore");
    im::setItemTooltip(
        "Bring back the graph as it was autosaved.\nUndo goes back to the graph as it was opened.");
    ImGui::SameLine();
  }
  const bool discard = ImGui::Button("Discard");
  noteUiPosition(uiPositions, "recovery:discard");
  im::setItemTooltip("Keep the graph as it was opened and delete the autosave");
  if (discard && discardSlot(recovery.offeredPath, recovery.offerDiscardFailure)) {
    recovery.offer.reset();
    recovery.offerRefusal.clear();
    recovery.offeredPath.clear();
  }
  return restore;
}

// Each autosave that does not read, with why and Discard; the index of the one discarded, or -1.
int GraphEditor::drawUnreadableRecords() {
  int discarded = -1;
  for (std::size_t i = 0; i < recovery.unreadable.size(); ++i) {
    ImGui::PushID(int(i));
    ImGui::TextWrapped("%s", unreadableBannerText(recovery.unreadable[i]).c_str());
    if (ImGui::Button("Discard")) discarded = int(i);
    noteUiPosition(uiPositions, "recovery:discardUnreadable" + std::to_string(i + 1));
    im::setItemTooltip("Delete this autosave: it can't be restored");
    ImGui::PopID();
  }
  return discarded;
}

// Deletes an autosave the user let go, or says why it could not in `failure`; its slot is this
// session's when the session had none free. True when nothing of it is left.
bool GraphEditor::discardSlot(const fs::path& slot, std::string& failure) {
  if (!removeSlot(slot, &failure)) return false;
  failure.clear();
  if (recovery.recoveryPath.empty()) takeSlot(slot);
  return true;
}

// The session, which had no slot of its own, writes its autosaves into `slot` from now on: one just
// freed, or the one whose record it took back.
void GraphEditor::takeSlot(const fs::path& slot) {
  if (slot.empty() || !recovery.recoveryPath.empty()) return;
  recovery.recoveryPath = slot;
  recovery.autosaveProblem.clear();
  // What was changed while there was no room is written at the next chance.
  recovery.lastRecoveryWrite = -1e9;
}

}  // namespace nuvrel::editor
