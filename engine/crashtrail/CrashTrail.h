#pragma once

// The crash trail: which plug-in action each thread of the process is in, and the last host calls
// it made, kept in a memory-mapped file that outlives a crash of the host. The next session names
// the plug-in that was running (see CrashList.h). Nothing here reports an error: a trail that
// cannot be written leaves the program running with less recorded.

#include <string>
#include <string_view>

namespace nuvrel::crashtrail {

// For a process that only searches plug-ins on behalf of another (the search process): its trail
// stays in memory, so that it neither collects the crashes of earlier sessions nor leaves a trail
// of its own, and it installs no crash handlers. Called before anything records.
void keepNoTrail();

// Marks the calling thread as inside `action` of plug-in `pluginId` until the matching leave().
// `text` says where the plug-in comes from (its bundle folder; empty for a built-in); a null
// `action` counts as empty. Returns true once the action is on the thread's stack. Only a lack of
// memory for the stack throws, and then leave() must not be called for it.
bool enter(std::string_view pluginId, std::string_view text, const char* action);

// Ends the calling thread's innermost action.
void leave();

// Records a host call made by the calling thread: a short name of the call and an optional
// detail (such as a property name). Allocates nothing and takes no lock; a null name records nothing.
void note(const char* name, const char* detail = nullptr);

struct ActionContext {
  std::string pluginId;
  std::string text;
  std::string action;
};

// The calling thread's innermost action, or three empty texts outside actions. Does not start
// the trail.
ActionContext currentContext();

// The calling thread's name in the trail: "t" and its number, t1 for the first thread that used it.
std::string threadName();

// True when the trail file is mapped and all six crash signal handlers are in place.
bool crashHandlersInstalled();

// The engine's version and build texts for this session's versions file. The engine hands them
// down from its identity record on every entry; both must outlive the process (string
// literals). A trail started before they are known records an empty version.
void setEngineVersion(const char* version, const char* build);

// Records once per session which version of a plug-in was loaded, and from which bundle folder
// (`where`, as the trail's text for it gives it; empty: not said), so that a crash found in this
// session's trail later names the version that ran, also where two bundles hold two versions.
void notePluginVersion(const std::string& pluginId, const std::string& version,
                       const std::string& where = {});

}  // namespace nuvrel::crashtrail
