#include "engine/image/AvidLuts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"
#include "engine/model/PrintableText.h"
#include "engine/trust/SupportDirectory.h"
#include "engine/trust/SystemFolders.h"

namespace nuvrel {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kScanBudget = 50000;
constexpr auto kRescanAfter = std::chrono::seconds(10);
constexpr auto kCacheFreshFor = std::chrono::seconds(2);
constexpr std::size_t kCacheEntries = 16;
constexpr std::size_t kDescriptorBytes = std::size_t(1) << 20;
// A line per project: anything larger is not a file this code wrote.
constexpr std::size_t kProjectsFileBytes = std::size_t(4) << 20;
constexpr const char* kProjectsFileComment =
    "# Zelvo: where Avid project folders live when they aren't in a usual place (project name, tab, "
    "folder)";

std::atomic<AvidLutClock> g_clock{nullptr};

Clock::time_point now() {
  const AvidLutClock clock = g_clock.load();
  return clock != nullptr ? clock() : Clock::now();
}

// White space in descriptor text.
bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string fold(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Paths are UTF-8 bytes on this platform; turning one into text and back copies the bytes.
std::string toUtf8(const fs::path& path) { return path.string(); }
fs::path fromUtf8(const std::string& text) { return fs::path(text); }

bool isFolder(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// ---------------------------------------------------------------------------------------------
// Discovery state

struct Scan {
  std::vector<AvidLut> luts;
  // Entries named as LUTs that are no regular file (a folder, a pipe, a link that leads nowhere):
  // no LUT to list, but a LUT asked for by that name is then said to be one of those, not missing.
  std::vector<AvidLut> misplaced;
  fs::path projectFolder;
  std::vector<std::pair<std::string, fs::path>> folders;
  Clock::time_point scannedAt;
  // A miss rescans only 10 s after this: counting from the start instead would let a scan slower
  // than 10 s be repeated by every render thread that waited for it.
  Clock::time_point finishedAt;
};

struct State {
  std::string projectName;
  fs::path projectFolder;
  AvidLutRoots roots;
  bool rootsChosen = false;
  std::optional<Scan> scan;
};

std::mutex g_mutex;

State& state() {
  static State* s = new State;
  return *s;
}

void chooseRootsLocked(State& st) {
  if (st.rootsChosen) return;
  st.roots = defaultAvidLutRoots();
  st.rootsChosen = true;
}

// Nothing when the file would be in a support folder that fails the trust check: such a folder
// is used for nothing at all.
std::optional<fs::path> projectsFilePath(const AvidLutRoots& roots) {
  if (!roots.projectsFile.empty()) return roots.projectsFile;
  const std::optional<fs::path> folder = trustedSupportDirectory();
  if (!folder) return std::nullopt;
  return *folder / "avid-projects.ini";
}

using Located = std::map<std::string, fs::path>;

// The remembered project folders. A missing file is an empty map; a file that exists but cannot
// be read, or a link in its place, gives none, so that nobody rewrites it from an empty map and
// loses what it holds; so does a support folder that may not be used.
std::optional<Located> readLocated(const AvidLutRoots& roots) {
  const std::optional<fs::path> file = projectsFilePath(roots);
  if (!file) return std::nullopt;
  std::error_code ec;
  if (fs::symlink_status(*file, ec).type() == fs::file_type::not_found) return Located{};
  std::string text;
  if (!readRegularFile(*file, kProjectsFileBytes, text, nullptr, PathTrust::Owners)) return std::nullopt;
  Located located;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(begin, end - begin);
    begin = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab == 0) continue;
    located[std::string(line.substr(0, tab))] = fromUtf8(std::string(line.substr(tab + 1)));
  }
  return located;
}

fs::path findProjectFolder(const State& st, const AvidLutRoots& roots, const Located& located) {
  if (isFolder(st.projectFolder)) return st.projectFolder;
  const std::string& name = st.projectName;
  // A name that could step out of the project roots names no folder.
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
    return {};
  const fs::path* remembered = nullptr;
  if (const auto exact = located.find(name); exact != located.end()) {
    remembered = &exact->second;
  } else {
    const std::string folded = fold(name);
    for (const auto& [project, folder] : located)
      if (fold(project) == folded) {
        remembered = &folder;
        break;
      }
  }
  if (remembered != nullptr && isFolder(*remembered)) return *remembered;
  for (const fs::path& root : roots.projectRoots)
    if (isFolder(root / name)) return root / name;
  return {};
}

fs::path projectLutFolder(const fs::path& project) {
  if (isFolder(project / "LUTs")) return project / "LUTs";
  std::error_code ec;
  for (fs::directory_iterator it(project, ec), end; !ec && it != end; it.increment(ec))
    if (fold(it->path().filename().string()) == "luts" && isFolder(it->path())) return it->path();
  return {};
}

// The first bytes of a file, at most `limit`; empty text when it cannot be read. A pipe or a
// device in a descriptor's place is not read at all: the scan would wait on it for good.
std::string readPrefix(const fs::path& path, std::size_t limit) {
  const int fd = openRegularFile(path);
  if (fd < 0) return {};
  struct stat st;
  const std::size_t size = ::fstat(fd, &st) == 0 ? std::size_t(st.st_size) : limit;
  std::string text(std::min(size, limit), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  ::close(fd);
  text.resize(got);
  return text;
}

std::string displayName(const fs::path& file) {
  fs::path lower = file, upper = file, appended = file;
  lower.replace_extension(".xml");
  upper.replace_extension(".XML");
  appended += ".xml";
  for (const fs::path& candidate : {lower, upper, appended}) {
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) continue;
    std::string name = avidLutNameFromXml(readPrefix(candidate, kDescriptorBytes));
    if (!name.empty()) return name;
  }
  return file.stem().string();
}

struct Walk {
  Scan& scan;
  std::size_t budget = kScanBudget;  // entries left for the whole scan
  std::set<std::string> seen;
};

bool isSkippedFolder(const fs::path& folder) {
  static const std::set<std::string> names = {"attic",           "avid attic",      "avid projects",
                                              "avid mediafiles", "omfi mediafiles", "shared avid projects"};
  return names.count(fold(folder.filename().string())) != 0;
}

void collect(Walk& walk, const fs::path& folder, int depthLimit, bool skipAvidFolders, const char* scope) {
  if (!isFolder(folder)) return;
  walk.scan.folders.emplace_back(scope, folder);
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (walk.budget == 0) return;
    --walk.budget;
    const fs::directory_entry& entry = *it;
    std::error_code typeError;
    const bool named = CubeLut::supportedExtension(entry.path().extension());
    const bool folder = entry.is_directory(typeError);
    if (named && (folder || !entry.is_regular_file(typeError)))
      walk.scan.misplaced.push_back({entry.path().stem().string(), scope, entry.path()});
    if (folder) {
      if (it.depth() + 1 >= depthLimit || (skipAvidFolders && isSkippedFolder(entry.path())))
        it.disable_recursion_pending();
      continue;
    }
    if (!named || !entry.is_regular_file(typeError)) continue;
    // One file reached by two walks keeps the scope of the first.
    if (!walk.seen.insert(toUtf8(entry.path().lexically_normal())).second) continue;
    walk.scan.luts.push_back({displayName(entry.path()), scope, entry.path()});
  }
}

int scopeRank(const std::string& scope) { return scope == "Project" ? 0 : scope == "Shared" ? 1 : 2; }

void sortLuts(std::vector<AvidLut>& luts) {
  // std::string compares bytes as unsigned values, a prefix first.
  std::stable_sort(luts.begin(), luts.end(), [](const AvidLut& a, const AvidLut& b) {
    const int ra = scopeRank(a.scope), rb = scopeRank(b.scope);
    if (ra != rb) return ra < rb;
    const std::string fa = fold(a.name), fb = fold(b.name);
    if (fa != fb) return fa < fb;
    const bool ca = fold(a.file.extension().string()) == ".cube";
    const bool cb = fold(b.file.extension().string()) == ".cube";
    return ca && !cb;
  });
}

Scan scanLocked(State& st) {
  Scan scan;
  scan.scannedAt = now();
  chooseRootsLocked(st);
  const AvidLutRoots roots = st.roots;
  const fs::path project = findProjectFolder(st, roots, readLocated(roots).value_or(Located{}));
  Walk walk{scan, kScanBudget, {}};
  if (!project.empty()) collect(walk, projectLutFolder(project), 4, false, "Project");
  for (const fs::path& root : roots.systemRoots) collect(walk, root, 4, false, "System");
  for (const fs::path& root : roots.sharedRoots) collect(walk, root, 6, true, "Shared");
  scan.projectFolder = project;
  sortLuts(scan.luts);
  scan.finishedAt = now();
  return scan;
}

Scan& scanFor(State& st) {
  if (!st.scan) st.scan = scanLocked(st);
  return *st.scan;
}

std::optional<AvidLut> findIn(const Scan& scan, const std::string& scope, const std::string& name) {
  const std::string foldedScope = fold(scope), foldedName = fold(name);
  const auto inScope = [&](const AvidLut& lut) { return scope.empty() || fold(lut.scope) == foldedScope; };
  for (const AvidLut& lut : scan.luts)
    if (inScope(lut) && lut.name == name) return lut;
  for (const AvidLut& lut : scan.luts)
    if (inScope(lut) && fold(lut.name) == foldedName) return lut;
  for (const AvidLut& lut : scan.luts)
    if (inScope(lut) && fold(lut.file.stem().string()) == foldedName) return lut;
  for (const AvidLut& entry : scan.misplaced)
    if (inScope(entry) && fold(entry.name) == foldedName) return entry;
  return std::nullopt;
}

// Text that the project-folder file can hold and read back unchanged.
bool storable(std::string_view text) { return text.find_first_of("\t\r\n") == std::string_view::npos; }

// ---------------------------------------------------------------------------------------------
// Loading cache

struct CachedLut {
  fs::file_time_type writeTime;
  std::uint64_t size = 0;
  std::shared_ptr<const CubeLut> lut;
  std::string error;
  Clock::time_point refreshedAt;
  Clock::time_point usedAt;
};

std::mutex g_cacheMutex;

std::map<std::string, CachedLut>& cache() {
  static auto* entries = new std::map<std::string, CachedLut>;
  return *entries;
}

std::shared_ptr<const CubeLut> handOut(CachedLut& entry, Clock::time_point at, std::string* error) {
  entry.usedAt = at;
  if (!entry.lut && error != nullptr) *error = entry.error;
  return entry.lut;
}

// The loader's reason, made to say which file it is about: one that could not be opened is named
// by the loader already; what is wrong inside a file is said after its path, as "PATH: line 3: ...".
std::string namingTheFile(const fs::path& file, std::string why) {
  if (why.starts_with("cannot open ")) return why;
  return printablePath(file) + ": " + why;
}

void evictLeastRecentlyUsed(std::map<std::string, CachedLut>& entries) {
  auto oldest = entries.begin();
  for (auto it = entries.begin(); it != entries.end(); ++it)
    if (it->second.usedAt < oldest->second.usedAt) oldest = it;
  entries.erase(oldest);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Discovery

AvidLutRoots defaultAvidLutRoots() {
  AvidLutRoots roots;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') home = std::getenv("USERPROFILE");
  if (home != nullptr && home[0] != '\0')
    roots.projectRoots.push_back(fs::path(home) / "Documents" / "Avid Projects");
  roots.projectRoots.push_back(systemFolder("/Users/Shared/AvidMediaComposer/Shared Avid Projects"));
  roots.sharedRoots.push_back(systemFolder("/Users/Shared/AvidMediaComposer"));
  roots.systemRoots.push_back(systemFolder("/Library/Application Support/Avid/ColorManagement/LUTs"));
  return roots;
}

void setAvidLutRoots(AvidLutRoots roots) {
  std::lock_guard lock(g_mutex);
  State& st = state();
  st.roots = std::move(roots);
  st.rootsChosen = true;
  st.scan.reset();
}

void resetAvidLutRoots() {
  std::lock_guard lock(g_mutex);
  state().rootsChosen = false;
  state().scan.reset();
}

void setAvidProject(const std::string& name, const fs::path& folder) {
  std::lock_guard lock(g_mutex);
  State& st = state();
  if (st.projectName == name && st.projectFolder == folder) return;
  st.projectName = name;
  st.projectFolder = folder;
  st.scan.reset();
}

std::string avidProjectName() {
  std::lock_guard lock(g_mutex);
  return state().projectName;
}

fs::path avidProjectFolder() {
  std::lock_guard lock(g_mutex);
  return scanFor(state()).projectFolder;
}

std::vector<AvidLut> avidLuts() {
  std::lock_guard lock(g_mutex);
  return scanFor(state()).luts;
}

std::vector<std::pair<std::string, fs::path>> avidLutFolders() {
  std::lock_guard lock(g_mutex);
  return scanFor(state()).folders;
}

std::optional<AvidLut> findAvidLut(const std::string& scope, const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::lock_guard lock(g_mutex);
  State& st = state();
  const bool scannedNow = !st.scan;
  if (std::optional<AvidLut> hit = findIn(scanFor(st), scope, name)) return hit;
  // The time is read under the lock, after any scan this caller waited for, so that however many
  // threads miss at once, one rescan serves them all.
  if (scannedNow || now() - st.scan->finishedAt < kRescanAfter) return std::nullopt;
  st.scan = scanLocked(st);
  return findIn(*st.scan, scope, name);
}

void rescanAvidLuts() {
  std::lock_guard lock(g_mutex);
  state().scan.reset();
}

void rememberAvidProjectFolder(const std::string& name, const fs::path& folder) {
  if (name.empty() || folder.empty()) return;
  if (!storable(name) || name.front() == '#' || !storable(toUtf8(folder))) return;
  std::lock_guard lock(g_mutex);
  State& st = state();
  fs::path recorded = folder;
  if (!recorded.has_filename() && recorded.has_relative_path()) recorded = recorded.parent_path();
  // The user pointed at the LUT folder itself.
  if (fold(recorded.filename().string()) == "luts" && recorded.has_parent_path())
    recorded = recorded.parent_path();
  chooseRootsLocked(st);
  st.scan.reset();
  std::optional<Located> located = readLocated(st.roots);
  if (!located) return;
  (*located)[name] = recorded;
  std::string text = std::string(kProjectsFileComment) + "\n";
  for (const auto& [project, path] : *located) text += project + "\t" + toUtf8(path) + "\n";
  const std::optional<fs::path> file = projectsFilePath(st.roots);
  if (!file) return;
  makeFolders(file->parent_path());
  replaceFileAlongPath(*file, text, nullptr, NewFile::Private);
}

// ---------------------------------------------------------------------------------------------
// Loading

std::shared_ptr<const CubeLut> loadAvidLutFile(const fs::path& file, std::string* error) {
  const std::string key = toUtf8(file.lexically_normal());
  const Clock::time_point at = now();
  std::lock_guard lock(g_cacheMutex);
  auto& entries = cache();
  auto it = entries.find(key);
  if (it != entries.end() && at - it->second.refreshedAt < kCacheFreshFor)
    return handOut(it->second, at, error);

  std::error_code timeError, sizeError;
  const fs::file_time_type writeTime = fs::last_write_time(file, timeError);
  const std::uintmax_t size = fs::file_size(file, sizeError);
  if (timeError || sizeError) {
    if (it != entries.end()) entries.erase(it);
    // The loader says why in the words it has for each case: a folder or a pipe in the LUT's
    // place is named as what it is, and it is refused unread.
    std::string why;
    if (std::optional<CubeLut> lut = CubeLut::load(file, &why))
      return std::make_shared<const CubeLut>(std::move(*lut));
    if (error != nullptr) *error = namingTheFile(file, std::move(why));
    return nullptr;
  }
  if (it != entries.end() && it->second.writeTime == writeTime && it->second.size == size) {
    it->second.refreshedAt = at;
    return handOut(it->second, at, error);
  }

  CachedLut entry{writeTime, size, nullptr, {}, at, at};
  if (std::optional<CubeLut> lut = CubeLut::load(file, &entry.error))
    entry.lut = std::make_shared<const CubeLut>(std::move(*lut));
  else
    entry.error = namingTheFile(file, std::move(entry.error));
  if (it == entries.end())
    while (entries.size() >= kCacheEntries) evictLeastRecentlyUsed(entries);
  CachedLut& stored = entries[key] = std::move(entry);
  return handOut(stored, at, error);
}

AvidLutChoice useAvidLut(const std::string& scope, const std::string& name) {
  AvidLutChoice choice;
  // The names come from a stored graph: they are quoted as an excerpt.
  const std::string suffix = scope.empty() ? std::string() : " (" + excerptText(scope) + ")";
  if (name.empty()) {
    choice.problem = "No LUT chosen";
    return choice;
  }
  const std::optional<AvidLut> found = findAvidLut(scope, name);
  if (!found) {
    choice.problem = "LUT not found: " + excerptText(name) + suffix;
    return choice;
  }
  std::string error;
  choice.lut = loadAvidLutFile(found->file, &error);
  if (!choice.lut)
    choice.problem =
        "LUT can't be read: " + excerptText(name) + suffix + (error.empty() ? "" : " - " + error);
  return choice;
}

std::string avidLutProblem(const std::string& scope, const std::string& name) {
  return useAvidLut(scope, name).problem;
}

void setAvidLutClock(AvidLutClock clock) { g_clock.store(clock); }

// ---------------------------------------------------------------------------------------------
// Descriptor names

namespace lutxml {

namespace {

// A numeric reference at the start of `text` ("&#65;", "&#x41;"): its character (1 to 127) and
// its length, or 0.
int numericReference(std::string_view text, std::size_t& length) {
  if (text.size() < 4 || text[1] != '#') return 0;
  // A reference is at most nine characters long; looking further would make a text full of
  // "&#" cost time in the square of its length.
  const std::size_t semicolon = text.substr(0, 9).find(';');
  if (semicolon == std::string_view::npos) return 0;
  const bool hex = text[2] == 'x' || text[2] == 'X';
  const std::size_t digits = hex ? 3 : 2;
  const std::string number(text.substr(digits, semicolon - digits));
  const long value = std::strtol(number.c_str(), nullptr, hex ? 16 : 10);
  if (value < 1 || value > 127) return 0;
  length = semicolon + 1;
  return int(value);
}

}  // namespace

int namePriority(std::string_view key) {
  static constexpr std::string_view keys[] = {"displayname", "lutdisplayname", "friendlyname", "lutname",
                                              "name",        "title",          "label"};
  for (int i = 0; i < int(std::size(keys)); ++i)
    if (keys[i] == key) return i;
  return -1;
}

std::string simpleKey(std::string_view text) {
  if (const std::size_t colon = text.find(':'); colon != std::string_view::npos)
    text.remove_prefix(colon + 1);
  std::string key;
  for (const char c : text) {
    if (c >= 'A' && c <= 'Z')
      key += char(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      key += c;
  }
  return key;
}

std::string trim(std::string_view text) {
  while (!text.empty() && isWhitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isWhitespace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string decodeEntities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  static constexpr std::pair<std::string_view, char> named[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    const std::string_view rest = text.substr(i);
    std::size_t length = 0;
    char replacement = '&';
    for (const auto& [reference, c] : named)
      if (rest.starts_with(reference)) {
        replacement = c;
        length = reference.size();
        break;
      }
    if (length == 0)
      if (const int c = numericReference(rest, length); c != 0) replacement = char(c);
    out += replacement;
    i += length == 0 ? 1 : length;
  }
  return out;
}

}  // namespace lutxml

namespace {

using lutxml::decodeEntities;
using lutxml::namePriority;
using lutxml::simpleKey;
using lutxml::trim;

struct Candidate {
  int priority = -1;
  std::size_t depth = 0;
  std::string value;

  void offer(const std::string& key, std::string text, std::size_t at) {
    const int p = namePriority(key);
    if (p < 0 || text.empty()) return;
    if (priority >= 0 && (p > priority || (p == priority && at >= depth))) return;
    priority = p;
    depth = at;
    value = std::move(text);
  }
};

// The '>' that closes a tag opened before `from`; a '>' inside quotes does not count.
std::size_t tagEnd(std::string_view text, std::size_t from) {
  char quote = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

void readAttributes(std::string_view content, std::size_t from, std::size_t depth, Candidate& best) {
  std::size_t at = from;
  while (true) {
    const std::size_t equals = content.find('=', at);
    if (equals == std::string_view::npos || equals + 1 == content.size()) return;
    const std::string key = simpleKey(trim(content.substr(at, equals - at)));
    std::size_t open = equals + 1;
    while (open < content.size() && isWhitespace(content[open])) ++open;
    if (open == content.size() || (content[open] != '"' && content[open] != '\'')) return;
    const std::size_t close = content.find(content[open], open + 1);
    if (close == std::string_view::npos) return;
    best.offer(key, trim(decodeEntities(content.substr(open + 1, close - open - 1))), depth);
    at = close + 1;
  }
}

}  // namespace

std::string avidLutNameFromXml(std::string_view text) {
  struct Frame {
    std::string name;
    std::string text;
  };
  std::vector<Frame> open;
  Candidate element, attribute;
  std::size_t pos = 0;
  while (true) {
    const std::size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) break;
    if (!open.empty()) open.back().text.append(text.substr(pos, lt - pos));
    const std::string_view here = text.substr(lt);
    if (here.starts_with("<!--")) {
      const std::size_t end = text.find("-->", lt + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    if (here.starts_with("<![CDATA[")) {
      const std::size_t begin = lt + 9;
      const std::size_t end = text.find("]]>", begin);
      if (!open.empty())
        open.back().text.append(text.substr(begin, end == std::string_view::npos ? text.npos : end - begin));
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    if (here.size() > 1 && (here[1] == '!' || here[1] == '?')) {
      const std::size_t end = text.find('>', lt + 1);
      if (end == std::string_view::npos) break;
      pos = end + 1;
      continue;
    }
    const std::size_t gt = tagEnd(text, lt + 1);
    if (gt == std::string_view::npos) break;
    std::string_view content = text.substr(lt + 1, gt - lt - 1);
    pos = gt + 1;
    if (content.starts_with('/')) {
      if (open.empty()) continue;
      const std::size_t depth = open.size();
      Frame closed = std::move(open.back());
      open.pop_back();
      if (depth <= 2) element.offer(simpleKey(closed.name), trim(decodeEntities(closed.text)), depth);
      continue;
    }
    const bool selfClosing = content.ends_with('/');
    if (selfClosing) content.remove_suffix(1);
    std::size_t nameEnd = 0;
    while (nameEnd < content.size() && !isWhitespace(content[nameEnd])) ++nameEnd;
    const std::string_view name = content.substr(0, nameEnd);
    const std::size_t depth = open.size() + 1;
    // Only the root and the LUT's own element directly below it carry naming attributes.
    if (nameEnd < content.size() &&
        (depth == 1 || (depth == 2 && simpleKey(name).find("lut") != std::string::npos)))
      readAttributes(content, nameEnd, depth, attribute);
    if (!selfClosing) open.push_back({std::string(name), {}});
  }
  return element.priority >= 0 ? element.value : attribute.value;
}

}  // namespace nuvrel
