#pragma once

// A bundle's library runs code of its own before it names any plug-in: its constructors as it is
// opened, and OfxSetHost, OfxGetNumberOfPlugins and OfxGetPlugin as the host asks it what it holds.
// A crash there has no plug-in to blame, so the search marks the bundle itself in the crash trail
// while it does those things, and the next session leaves the bundle out until the record is
// cleared or another library takes its place.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/crashtrail/CrashList.h"

namespace nuvrel::crashtrail {

// What a bundle's mark puts before the library's identity in the trail's plug-in field: a space
// and parentheses, which no plug-in identifier has. A build that knows no bundle records reads the
// mark as a plug-in of that name, and holds nothing back for it.
inline constexpr std::string_view kBundleMark = "(bundle) ";

// The library at `library` as the system knows it, asked with stat right before the loader opens
// the same path: "device inode size mtime-seconds.nanoseconds", each a decimal number. Empty when
// there is no file to ask.
std::string libraryIdentity(const std::filesystem::path& library);

// Marks the calling thread as opening the bundle in folder `bundleText`, whose library has
// identity `library`, in `action` (a name of what the search does: "dlopen", "OfxSetHost", ...),
// until it is destroyed. Marks nothing when `library` is empty.
class BundleOpening {
 public:
  BundleOpening(std::string_view bundleText, std::string_view library, const char* action);
  ~BundleOpening();
  BundleOpening(const BundleOpening&) = delete;
  BundleOpening& operator=(const BundleOpening&) = delete;
  // The search goes on to `action` in the same bundle.
  void step(const char* action);

 private:
  std::string id_;
  std::string text_;
  bool entered_ = false;
};

// Why the bundle is left out of the search: the sentence for a record of its library, as it is
// now (its identity: wherever it was reached from), crashing the host. Empty when it is searched.
std::string bundleHoldBack(const std::string& library);

// The bundles' records as one search meets them: the crash list is read once for all its bundles.
class BundleRecords {
 public:
  BundleRecords();
  // As bundleHoldBack.
  std::string holdBack(const std::string& library) const;

 private:
  std::vector<Crash> crashes_;
};

// Tells the console (standard error, where the stand-in host's user reads) that a bundle was left
// out for its crash record: it is the one place a user who runs no editor hears of it.
void sayBundleLeftOut(const std::string& line);

}  // namespace nuvrel::crashtrail
