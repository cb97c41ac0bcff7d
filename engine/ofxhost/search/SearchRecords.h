#pragma once

// What the plug-in search learned, kept between runs in the private support folder
// ("ofx-plugins.json"): each bundle's descriptions, or its fault, with the closure its library's
// load took, every file and folder by what tells it apart. A bundle whose library and closure
// still stand as judged is not searched again: a search where nothing changed starts no process.
// The answers also depend on what is not a file of theirs (the search process and the engine it
// loaded, the loader's own cache, LD_LIBRARY_PATH and the like, the user): all of them are kept
// too, and any change of them searches every bundle again.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/ofxhost/search/PluginSearch.h"

namespace nuvrel {

struct SearchRecords {
  std::string environment;
  LoadClosure process;
  std::vector<SearchedBundle> bundles;
};

inline constexpr const char* kSearchRecordsName = "ofx-plugins.json";

// What the kept answers depend on beside their files, as one text: equal texts, same answers.
std::string searchEnvironment();

// The records in `text`, or nothing with why in `why` when they can't be read.
std::optional<SearchRecords> parseSearchRecords(const std::string& text, std::string& why);
std::string searchRecordsText(const SearchRecords& records);

// The records kept in the support folder: none when there is no file (or no support folder the
// user may trust); nothing with why in `damaged` when the file is there and can't be read.
std::optional<SearchRecords> readSearchRecords(std::string* damaged);
// Keeps `records` in the support folder, in a private file; false with why when it can't.
bool writeSearchRecords(const SearchRecords& records, std::string* why = nullptr);

// Forgets what the search said of the bundle in folder `bundle` (its fault, mostly), so that the
// next search looks at it again. False with why when the records can't be rewritten.
bool forgetSearchedBundle(const std::string& bundle, std::string* why = nullptr);

}  // namespace nuvrel
