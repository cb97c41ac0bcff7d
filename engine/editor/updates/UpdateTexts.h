#pragma once

// What the update and versions popups share: the running version, the installer's release, the
// download page, text links and wrapped coloured texts. Only the updates/ sources use it.

#include <imgui.h>

#include <optional>
#include <string>

#include "engine/editor/core/UiPositions.h"
#include "engine/updates/ReleaseList.h"
#include "engine/updates/UpdateJobs.h"

namespace nuvrel::editor::updates {

inline constexpr ImU32 kMuted = IM_COL32(152, 152, 152, 255);
inline constexpr ImU32 kOrange = IM_COL32(255, 153, 77, 255);
inline constexpr ImU32 kGreen = IM_COL32(90, 200, 110, 255);
inline constexpr ImU32 kLightBlue = IM_COL32(110, 178, 245, 255);
inline constexpr ImU32 kAmber = IM_COL32(255, 170, 40, 255);
inline constexpr ImU32 kLightGrey = IM_COL32(214, 214, 214, 255);
inline constexpr ImU32 kPaleGrey = IM_COL32(186, 186, 186, 255);

// A shell attached the engine (the application context's shell API is above 0).
bool attached();
// The version and build that run now: the shell's while the installer's engine runs under a
// shell that said which it is, else the engine's own.
std::string runningVersion();
int runningBuild();
// The shell's version and build, or the engine's own without a shell.
std::string shellVersion();
int shellBuild();
// The release whose engine the installer put beside the shell.
bool isInstallersRelease(const Release& release);
std::string downloadPageFor(const std::optional<ReleaseList>& list, const Release& release);

// A text link that opens a page of the maker's site; nothing is drawn for any other address.
// `anchor`, when given, names it for a driver. True when clicked.
bool pageLink(const char* text, const std::string& address, UiPositions* positions = nullptr,
              const char* anchor = nullptr);
// The text in that colour, wrapped at the window's right edge.
void wrapped(const std::string& text, ImU32 colour);
// A bar across `width` reading "Downloading..."; an unknown size shows a moving bar.
void downloadProgress(const HttpJob& job, float width);

}  // namespace nuvrel::editor::updates
