#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/image/CubeLut.h"

namespace nuvrel {

// One LUT of the host's LUT folders.
struct AvidLut {
  std::string name;            // from its descriptor file, else the file's stem
  std::string scope;           // "Project", "System" or "Shared"
  std::filesystem::path file;  // as the walk reached it
};

// The folders searched for LUTs.
struct AvidLutRoots {
  std::vector<std::filesystem::path> projectRoots;  // folders holding project folders, in order
  std::vector<std::filesystem::path> sharedRoots;
  std::vector<std::filesystem::path> systemRoots;
  std::filesystem::path projectsFile;  // empty: "avid-projects.ini" in the support directory
};

// The result of `useAvidLut`: the LUT, or the sentence that says why there is none.
struct AvidLutChoice {
  std::shared_ptr<const CubeLut> lut;
  std::string problem;
};

// --- Discovery. Every call may come from any thread; one process-wide record is kept. ---

// The host's usual folders, from HOME (else USERPROFILE) as they are now; the shared and system
// ones where systemFolder finds them.
AvidLutRoots defaultAvidLutRoots();
void setAvidLutRoots(AvidLutRoots roots);
void resetAvidLutRoots();
void setAvidProject(const std::string& name, const std::filesystem::path& folder);
std::string avidProjectName();
std::filesystem::path avidProjectFolder();
std::vector<AvidLut> avidLuts();
std::vector<std::pair<std::string, std::filesystem::path>> avidLutFolders();
// Finds a LUT by display name (or file stem) within a scope (empty: any scope). A miss rescans
// the folders, but not within 10 s of the end of the last scan, whoever asked for that one.
std::optional<AvidLut> findAvidLut(const std::string& scope, const std::string& name);
void rescanAvidLuts();
// Records where a project's folder lives. Names or folders holding a TAB or a line break, and
// names beginning with '#', cannot be stored in the file and are refused; so is any change while
// the existing file cannot be read, which would otherwise be overwritten and lost.
void rememberAvidProjectFolder(const std::string& name, const std::filesystem::path& folder);

// --- Loading, through a cache of 16 files shared by every caller. ---

std::shared_ptr<const CubeLut> loadAvidLutFile(const std::filesystem::path& file,
                                               std::string* error = nullptr);
AvidLutChoice useAvidLut(const std::string& scope, const std::string& name);
std::string avidLutProblem(const std::string& scope, const std::string& name);

// --- Descriptor names. ---

// The display name in a LUT's XML descriptor text, or empty text.
std::string avidLutNameFromXml(std::string_view text);

// The descriptor scanner's helpers, in a namespace of their own: their names are too general to
// share the engine's namespace with every other reader.
namespace lutxml {
// 0 (best) to 6 for the seven name keys ("displayname" ... "label"), -1 for any other key.
int namePriority(std::string_view key);
// The text after its first ':', letters and digits only, lowered: "lut:Display_Name" -> "displayname".
std::string simpleKey(std::string_view text);
std::string trim(std::string_view text);
// Replaces the five named references and numeric ones of values 1 to 127, once, left to right.
std::string decodeEntities(std::string_view text);
}  // namespace lutxml

// The clock that scan and cache ages are measured with; null restores the steady clock. Tests set
// their own so that the 2 s and 10 s intervals can be crossed without waiting.
using AvidLutClock = std::chrono::steady_clock::time_point (*)();
void setAvidLutClock(AvidLutClock clock);

}  // namespace nuvrel
