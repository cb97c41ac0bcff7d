#pragma once

// The OpenFX plug-in search runs the bundles' code in the search process (engine/trust/LoaderGate.h),
// never in this one: there each bundle's library is opened, handed the host (OfxSetHost), asked for
// its plug-ins (OfxGetNumberOfPlugins, OfxGetPlugin), and each plug-in is loaded and described,
// and what they say of themselves comes back as descriptions. A bundle that crashes that process,
// hangs in it past the time limit, or ends it before it has answered, is named with the step it was
// in and left out, and the search goes on with the next bundle in a new process: this process never
// dies of a search. A thread a bundle starts is watched too: a crash on it, even after its bundle
// has answered, is that bundle's. The bundles' libraries are opened here only when a node uses one
// of their plug-ins.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/trust/LoaderGate.h"

namespace nuvrel {

// What the search learned of one plug-in, enough to list it, resolve a node to it and name it
// without loading it.
struct SearchedPlugin {
  std::string identifier;
  std::int32_t versionMajor = 0;
  std::int32_t versionMinor = 0;
  std::string pluginApi;
  std::int32_t apiVersion = 0;
  std::int32_t index = 0;  // in its library's OfxGetPlugin numbering
  std::string label;
  std::string grouping;
  std::string description;
  std::vector<std::string> contexts;
  std::string loadError;  // why it can't be used (its load or describe failed); empty when it can
  bool operator==(const SearchedPlugin&) const = default;
};

enum class SearchFault : std::int32_t {
  None = 0,
  Refused = 1,  // the gate refused what its library pulls in
  Crashed = 2,  // it crashed the search process (or a thread it started did)
  Hung = 3,     // it did not answer within the time limit
  Exited = 4,   // it ended the search process before it had answered
  Stopped = 5,  // the search process was stopped from outside, or can't run: searched again next time
};

struct SearchedBundle {
  std::string bundle;  // the ".ofx.bundle" folder as found
  std::string binary;  // its library
  FileStamp library;   // that library as it was judged
  LoadClosure closure;  // what the load of the library took beside the search process's own
  bool setHostExported = false;
  std::vector<SearchedPlugin> plugins;  // its image-effect plug-ins, in its own order
  std::vector<std::string> errors;      // what of it was skipped, and why
  SearchFault fault = SearchFault::None;
  std::string why;                 // the fault's sentence
  std::vector<std::string> named;  // the identifiers it named before its fault
  bool operator==(const SearchedBundle&) const = default;
};

struct BundleToSearch {
  std::string bundle;
  std::string binary;
  FileStamp library;
};

struct SearchRun {
  std::vector<SearchedBundle> bundles;  // one for each bundle asked, in order
  LoadClosure process;                  // what the search process itself took: its program, the engine
  std::optional<std::string> failure;   // why no search process could run at all
};

// Searches the bundles, each library already judged by its own file and found in `library`,
// handing each the host when `handHost`. `judge` keeps what it judged for the caller.
SearchRun searchBundles(const std::vector<BundleToSearch>& bundles, bool handHost, LoaderJudge& judge);

// The seconds a step of a bundle's search may take before it is taken as hung: the environment's
// ZELV_PLUGIN_SEARCH_SECONDS (1 to 600), else 20.
int searchStepSeconds();
// The milliseconds the search process waits, once every bundle has answered, for the threads a
// bundle started to end or to crash before it ends itself.
inline constexpr int kThreadWatchMs = 1000;

// The engine library the search process loads to search with: the library that holds this code
// where it is one, else the one set (a program that holds the engine itself, as the tests do).
void setSearchEngine(const std::filesystem::path& engine);
std::optional<std::filesystem::path> searchEngine(std::string& why);

// The search process's side: reads the bundles to search from `commands` and says what it found,
// step by step, on `results`, until no more come. The engine exports it as ZelvEngineSearchPlugins.
int runPluginSearch(int commands, int results);

}  // namespace nuvrel
