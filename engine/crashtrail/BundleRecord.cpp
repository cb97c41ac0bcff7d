/*
 * Ties marks in the crash trail to a library's stat identity, and turns a later record of that
 * identity into the sentence saying why the bundle is left out. BundleOpening holds the mark while
 * the bundle is opened, moving it along with each step. Lookups go through bundleHoldBack for one
 * library or BundleRecords for a whole search, and both pass over a crash that is not marked
 * certain.
 */
#include "engine/crashtrail/BundleRecord.h"

#include <sys/stat.h>

#include <cstdio>

#include "engine/crashtrail/CrashList.h"
#include "engine/crashtrail/CrashSummary.h"
#include "engine/crashtrail/CrashTrail.h"
#include "engine/model/PrintableText.h"

namespace nuvrel::crashtrail {

std::string libraryIdentity(const std::filesystem::path& library) {
  struct stat st;
  // A directory or other non-regular file also gives an empty identity, for which BundleOpening
  // marks nothing.
  if (::stat(library.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return std::to_string(std::uintmax_t(st.st_dev)) + " " + std::to_string(std::uintmax_t(st.st_ino)) + " " +
         std::to_string(std::intmax_t(st.st_size)) + " " + std::to_string(std::intmax_t(st.st_mtim.tv_sec)) +
         "." + std::to_string(long(st.st_mtim.tv_nsec));
}

BundleOpening::BundleOpening(std::string_view bundleText, std::string_view library, const char* action)
    : id_(std::string(kBundleMark) + std::string(library)), text_(bundleText) {
  if (library.empty()) return;
  try {
    entered_ = enter(id_, text_, action);
  } catch (...) {
    entered_ = false;
  }
}

BundleOpening::~BundleOpening() {
  if (entered_) leave();
}

void BundleOpening::step(const char* action) {
  if (!entered_) return;
  leave();
  // Cleared before enter, so that if it throws the destructor does not leave a second time.
  entered_ = false;
  try {
    entered_ = enter(id_, text_, action);
  } catch (...) {
  }
}

namespace {

std::string holdBackText(const Crash& crash) {
  return crashedText(crash) +
         ", so Zelvo leaves the bundle out until its crash report is cleared (Clear crash report, in the "
         "editor's Add Node list) or another library is put in its place";
}

}  // namespace

std::string bundleHoldBack(const std::string& library) {
  Crash crash;
  if (!bundleCrashOf(library, &crash) || !crash.certain) return {};
  return holdBackText(crash);
}

BundleRecords::BundleRecords() {
  for (Crash& crash : crashesInEffect())
    if (crash.isBundle() && crash.certain) crashes_.push_back(std::move(crash));
}

std::string BundleRecords::holdBack(const std::string& library) const {
  const Crash* found = nullptr;
  // The newest matching record wins, and on equal times the first one found stays.
  for (const Crash& crash : crashes_)
    if (!library.empty() && crash.library == library && (found == nullptr || crash.time > found->time))
      found = &crash;
  return found != nullptr ? holdBackText(*found) : std::string();
}

void sayBundleLeftOut(const std::string& line) {
  // Flushed first so that this line appears after what was already printed to standard output.
  std::fflush(stdout);
  std::fprintf(stderr, "Zelvo: OpenFX plug-in search: %s\n", printableLine(line, 2048).c_str());
}

}  // namespace nuvrel::crashtrail
