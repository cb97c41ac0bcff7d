/*
 * Turns what a plug-in search found into one line of JSON and back, and keeps that text in a file
 * in the support folder. Writing builds the JSON from small helpers for stamps, closures and
 * plug-ins, and reading takes it apart with their counterparts, so each pair must agree on names
 * and positions. Reading is all or nothing: one field that is absent or of the wrong type refuses
 * the whole text. Forgetting a bundle is a read, a removal and a rewrite of the whole file.
 */
#include "engine/ofxhost/search/SearchRecords.h"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"
#include "engine/model/PrintableText.h"
#include "engine/trust/SupportDirectory.h"

namespace nuvrel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFormat = "zelvo.plugin-search";
// parseSearchRecords accepts this number alone. Raise it when the layout or the meaning of a field
// changes, so that older records are refused instead of misread.
constexpr int kVersion = 1;
// Far beyond the records of thousands of bundles.
constexpr std::size_t kLargestRecords = std::size_t(64) << 20;

// The five numbers carry no names: their order here is what stampFrom's indices 0 to 4 rely on.
nlohmann::json stampJson(const FileStamp& stamp) {
  return nlohmann::json::array({stamp.dev, stamp.ino, stamp.size, stamp.mtimeNs, stamp.ctimeNs});
}

// A missing element or one that is not a number throws here; parseSearchRecords catches it and
// refuses the records.
FileStamp stampFrom(const nlohmann::json& j) {
  FileStamp stamp;
  stamp.dev = j.at(0).get<std::uint64_t>();
  stamp.ino = j.at(1).get<std::uint64_t>();
  stamp.size = j.at(2).get<std::int64_t>();
  stamp.mtimeNs = j.at(3).get<std::int64_t>();
  stamp.ctimeNs = j.at(4).get<std::int64_t>();
  return stamp;
}

nlohmann::json closureJson(const LoadClosure& closure) {
  // Both start as arrays so that an empty closure is written as [] and not as null.
  nlohmann::json files = nlohmann::json::array(), folders = nlohmann::json::array();
  for (const JudgedFile& file : closure.files) files.push_back({{"path", file.path}, {"stamp", stampJson(file.stamp)}});
  for (const JudgedFolder& folder : closure.folders)
    folders.push_back({{"path", folder.path}, {"existing", folder.existing}, {"stamp", stampJson(folder.stamp)}});
  return {{"files", files}, {"folders", folders}};
}

LoadClosure closureFrom(const nlohmann::json& j) {
  LoadClosure closure;
  for (const auto& file : j.at("files"))
    closure.files.push_back({file.at("path").get<std::string>(), stampFrom(file.at("stamp"))});
  for (const auto& folder : j.at("folders"))
    closure.folders.push_back({folder.at("path").get<std::string>(), folder.at("existing").get<std::string>(),
                               stampFrom(folder.at("stamp"))});
  return closure;
}

// pluginFrom asks for each of these names with at(), so a name changed or dropped on one side
// alone makes the whole file unreadable, not just this plug-in.
nlohmann::json pluginJson(const SearchedPlugin& p) {
  return {{"id", p.identifier},       {"major", p.versionMajor}, {"minor", p.versionMinor},
          {"api", p.pluginApi},       {"apiVersion", p.apiVersion}, {"index", p.index},
          {"label", p.label},         {"grouping", p.grouping},  {"description", p.description},
          {"contexts", p.contexts},   {"loadError", p.loadError}};
}

SearchedPlugin pluginFrom(const nlohmann::json& j) {
  SearchedPlugin p;
  p.identifier = j.at("id").get<std::string>();
  p.versionMajor = j.at("major").get<std::int32_t>();
  p.versionMinor = j.at("minor").get<std::int32_t>();
  p.pluginApi = j.at("api").get<std::string>();
  p.apiVersion = j.at("apiVersion").get<std::int32_t>();
  p.index = j.at("index").get<std::int32_t>();
  p.label = j.at("label").get<std::string>();
  p.grouping = j.at("grouping").get<std::string>();
  p.description = j.at("description").get<std::string>();
  p.contexts = j.at("contexts").get<std::vector<std::string>>();
  p.loadError = j.at("loadError").get<std::string>();
  return p;
}

// The file's identity, size and times stand in for its content, which is not read. A file that
// can't be looked at gives "-", so its appearing or vanishing changes the text too.
std::string fileStampText(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) return "-";
  const FileStamp s = stampOf(st);
  return std::to_string(s.dev) + ":" + std::to_string(s.ino) + ":" + std::to_string(s.size) + ":" +
         std::to_string(s.mtimeNs) + ":" + std::to_string(s.ctimeNs);
}

// The "=" keeps an unset variable apart from an empty one: unset gives "-", empty gives "=", and a
// value of "-" gives "=-".
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string("-") : "=" + std::string(value);
}

// Nothing when there is no trusted support folder: reading then finds no records, and writing
// fails with a reason.
std::optional<fs::path> recordsFile() {
  const std::optional<fs::path> folder = trustedSupportDirectory();
  if (!folder) return std::nullopt;
  return *folder / kSearchRecordsName;
}

}  // namespace

std::string searchEnvironment() {
  // The loader's answers depend on its cache and on the variables it reads at a program's start,
  // the descriptions on who the user is.
  std::string text = "uid " + std::to_string(::geteuid()) + " secure " + std::to_string(::getauxval(AT_SECURE));
  // With LD_PRELOAD unset this adds " LD_PRELOAD-"; set to /a.so it adds " LD_PRELOAD=/a.so".
  for (const char* name : {"LD_LIBRARY_PATH", "LD_PRELOAD", "GLIBC_TUNABLES"}) text += std::string(" ") + name + variable(name);
  text += " cache " + fileStampText("/etc/ld.so.cache");
  return text;
}

std::optional<SearchRecords> parseSearchRecords(const std::string& text, std::string& why) {
  try {
    const nlohmann::json j = nlohmann::json::parse(text);
    // Format and version are checked before any other field, since the rest of the layout is known
    // only for this pair.
    if (j.at("format").get<std::string>() != kFormat) {
      why = "it is not the plug-in search's records";
      return std::nullopt;
    }
    if (j.at("version").get<int>() != kVersion) {
      why = "it is of another version (" + std::to_string(j.at("version").get<int>()) + ")";
      return std::nullopt;
    }
    SearchRecords records;
    records.environment = j.at("environment").get<std::string>();
    records.process = closureFrom(j.at("process"));
    for (const auto& b : j.at("bundles")) {
      SearchedBundle bundle;
      bundle.bundle = b.at("bundle").get<std::string>();
      bundle.binary = b.at("binary").get<std::string>();
      bundle.library = stampFrom(b.at("library"));
      bundle.closure = closureFrom(b.at("closure"));
      bundle.setHostExported = b.at("setHost").get<bool>();
      for (const auto& p : b.at("plugins")) bundle.plugins.push_back(pluginFrom(p));
      bundle.errors = b.at("errors").get<std::vector<std::string>>();
      const int fault = b.at("fault").get<int>();
      // Checked before the cast, which would accept any number. The test counts on None being the
      // lowest fault and Stopped the highest: a fault added after Stopped needs this bound moved,
      // or records naming it are refused.
      if (fault < int(SearchFault::None) || fault > int(SearchFault::Stopped)) {
        why = "a bundle's record names a fault this Zelvo doesn't know";
        return std::nullopt;
      }
      bundle.fault = SearchFault(fault);
      bundle.why = b.at("why").get<std::string>();
      bundle.named = b.at("named").get<std::vector<std::string>>();
      records.bundles.push_back(std::move(bundle));
    }
    return records;
  } catch (const std::exception& error) {
    // The JSON library's message can quote pieces of the text it failed on, so it is passed
    // through excerptText first.
    why = excerptText(error.what());
    return std::nullopt;
  }
}

std::string searchRecordsText(const SearchRecords& records) {
  nlohmann::json bundles = nlohmann::json::array();
  for (const SearchedBundle& b : records.bundles) {
    nlohmann::json plugins = nlohmann::json::array();
    for (const SearchedPlugin& p : b.plugins) plugins.push_back(pluginJson(p));
    // The fault is kept as its number in the enum, so reordering SearchFault changes what records
    // already written mean.
    bundles.push_back({{"bundle", b.bundle},
                       {"binary", b.binary},
                       {"library", stampJson(b.library)},
                       {"closure", closureJson(b.closure)},
                       {"setHost", b.setHostExported},
                       {"plugins", plugins},
                       {"errors", b.errors},
                       {"fault", int(b.fault)},
                       {"why", b.why},
                       {"named", b.named}});
  }
  const nlohmann::json j = {{"format", kFormat},
                            {"version", kVersion},
                            {"environment", records.environment},
                            {"process", closureJson(records.process)},
                            {"bundles", bundles}};
  // Text from plug-ins and paths need not be valid UTF-8. With the replace handler bad bytes
  // become the replacement character; the default one would throw and no records would be written.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<SearchRecords> readSearchRecords(std::string* damaged) {
  const std::optional<fs::path> file = recordsFile();
  if (!file) return std::nullopt;
  std::string text, why;
  if (!readRegularFile(*file, kLargestRecords, text, &why, PathTrust::Owners)) {
    // No file yet is the ordinary first run, so `damaged` is left alone, and forgetSearchedBundle
    // relies on that. errno is tested before the message is built, as the calls that build it may
    // change errno.
    if (errno != ENOENT && damaged != nullptr) *damaged = printablePath(*file) + " can't be read: " + why;
    return std::nullopt;
  }
  std::optional<SearchRecords> records = parseSearchRecords(text, why);
  if (!records && damaged != nullptr) *damaged = printablePath(*file) + " can't be read: " + why;
  return records;
}

bool writeSearchRecords(const SearchRecords& records, std::string* why) {
  const std::optional<fs::path> file = recordsFile();
  if (!file) {
    if (why != nullptr) *why = "there is no support folder of the user's own to keep them in";
    return false;
  }
  // Put in place whole, never half, but not flushed to the disk: answers lost to a power cut are
  // only asked again, and a flush would cost a start more than the search.
  const std::string text = searchRecordsText(records);
  // The text is complete before the file is begun, and mode 0600 lets only its owner read or write
  // it.
  return makeFileInPlace(
      *file, 0600,
      [&text](int fd) {
        // One write may take less than it was given: of 10000 bytes it may take 4096, and the next
        // turn offers the remaining 5904 from there.
        for (std::size_t done = 0; done < text.size();) {
          const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
          // A signal came before anything was written: `done` is unchanged, so the same bytes are
          // offered again.
          if (n < 0 && errno == EINTR) continue;
          // Zero counts as failure too, as `done` would not move and the loop might never end.
          if (n <= 0) return false;
          done += std::size_t(n);
        }
        return true;
      },
      why);
}

bool forgetSearchedBundle(const std::string& bundle, std::string* why) {
  std::string damaged;
  std::optional<SearchRecords> records = readSearchRecords(&damaged);
  // An empty `damaged` means there are no records, so there is nothing to forget and that is
  // success. Otherwise the comma expression hands the reason to `why`, if given, and yields false.
  if (!records) return damaged.empty() ? true : (why != nullptr ? (*why = damaged, false) : false);
  const auto before = records->bundles.size();
  // Folders are compared as exact text: "/p/a" does not match a record kept as "/p/a/".
  std::erase_if(records->bundles, [&](const SearchedBundle& b) { return b.bundle == bundle; });
  // The same count means no record matched, so the file is not rewritten.
  if (records->bundles.size() == before) return true;
  return writeSearchRecords(*records, why);
}

}  // namespace nuvrel
