/*
 * Tests an engine store on real files in a throwaway HOME: installing signed zip packages,
 * listing, choosing and removing versions, and clearing up after installations that died. Most
 * tests build a zip in memory, wrap it in a signed EnginePackage and hand both to a store freshly
 * opened on the same folder, so what one call leaves for the next is on the disk. They then
 * compare the returned bool, the exact error text and the folder contents. Refusals are checked
 * for what they leave behind as well as for their message.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/model/Base64.h"
#include "engine/model/Zip.h"
#include "engine/updates/EngineStore.h"
#include "tests/model/ScratchFolder.h"
#include "tests/updates/ForeignFolders.h"
#include "tests/updates/SigningSupport.h"
#include "tests/updates/SyncLog.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using testing::ForeignCase;
using testing::foreignCases;
using testing::RawZipEntry;
using testing::readBytes;
using testing::ScratchFolder;
using testing::snapshot;
using testing::storedZip;
using testing::ThrowawayKey;
using testing::writeBytes;

// Unpacking limit given to the store, 65536 bytes. The good package holds a little over 5 KB, so
// it fits, while a single extra entry of exactly this size pushes the total over.
constexpr std::size_t kSmallLimit = 64 * 1024;
// The same tag goes to writing the active file and to chooseEngine, so the choice made in the
// first test is read back under the tag it was stored with.
constexpr const char* kTag = "3.0.0-b90";
constexpr const char* kLibrary = "Zelvo-engine.so";

// The unchanged manifest agrees with theRelease() and signedPackage() on version 2.4.1, build 57
// and shell api 1. A caller passes a change to break one field, and the refusal can then be put
// down to that field. The initializer is positional, so it depends on the field order of
// EngineManifest.
std::string manifestText(const std::function<void(EngineManifest&)>& change = {}) {
  EngineManifest m{"zelvo", "2.4.1", 57, "abc123", std::string(enginePlatformKey()), 1, kLibrary};
  if (change) change(m);
  return engineManifestJson(m);
}

// Filler with an ELF magic in front, 5004 bytes in all. It can be compared byte for byte but not
// loaded, so a test that needs a loaded library has to bring a real one.
std::string libraryBytes() {
  // The literal is split because a hex escape takes every hex digit that follows: written as one
  // string, the E of ELF would be read as part of the escape.
  std::string bytes =
      "\x7f"
      "ELF";
  // The shifted term keeps the bytes from repeating every 256 steps. For i = 32 the sum is 992 + 1
  // = 993, which is stored as 993 - 768 = 225.
  for (int i = 0; i < 5000; ++i) bytes.push_back(char(i * 31 + (i >> 5)));
  return bytes;
}

// Builds equal contents on each call, so tests can compare installed files with a fresh call. The
// entry below resources/ makes the store create a subfolder as well as files at the top.
std::vector<ZipEntry> goodEntries() {
  return {{"engine.json", manifestText()},
          {kLibrary, libraryBytes()},
          {"resources/kernels.txt", "kernel text\n"}};
}

// Turns entries into the form storedZip takes. Only name and data are set; the third field, which
// the symbolic link case fills with a Unix file mode, keeps its default.
std::vector<RawZipEntry> raw(const std::vector<ZipEntry>& entries) {
  std::vector<RawZipEntry> out;
  for (const ZipEntry& e : entries) out.push_back({e.name, e.data});
  return out;
}

// The release list's side of the comparison: a manifest inside an archive has to name this version
// and build, or the installation is refused as a different version.
Release theRelease() {
  Release r;
  r.version = "2.4.1";
  r.build = 57;
  return r;
}

// Every engine is installed below a HOME of the test's own, with a key pair made for this run.
class EngineStoreTest : public ::testing::Test {
 protected:
  // HOME has to point at the scratch folder before enginesDirectory() is asked, or dir_ would be
  // the engines folder of the person running the tests. A failed ASSERT here skips the test body,
  // but TearDown still runs and puts HOME back.
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) savedHome_ = home;
    ::setenv("HOME", home_.path().c_str(), 1);
    ASSERT_TRUE(key_.valid());
    dir_ = enginesDirectory();
  }
  // An unset HOME is restored as unset, not as an empty string; that difference is why savedHome_
  // is an optional.
  void TearDown() override {
    if (savedHome_)
      ::setenv("HOME", savedHome_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }

  // Opens a new store on each call. Opening also clears away what dead installations left, so
  // calling this and dropping the result is itself an action, which one test below relies on.
  EngineStore store() const { return EngineStore(dir_, key_.publicPoint(), kSmallLimit); }

  // Fills in the package fields that describe this archive, so by default size, digest and
  // signature all agree with it. The signature is made over the raw SHA-256 bytes, while the
  // sha256 field carries the same digest as hex text. Tests break a field afterwards.
  EnginePackage signedBy(const ThrowawayKey& key, const std::string& archive) const {
    EnginePackage p;
    p.url = "https://quenmark.com/e.zip";
    p.file = "e.zip";
    p.size = archive.size();
    p.sha256 = sha256Hex(archive);
    p.signature = base64Encode(key.signRaw(sha256(archive)));
    p.signatureAlg = "ecdsa-p256-sha256";
    p.shellApi = 1;
    return p;
  }
  EnginePackage signedPackage(const std::string& archive) const { return signedBy(key_, archive); }

  // Release and platform are fixed here, so the tests vary just the archive and the package. The
  // error pointer may be left null.
  bool install(const std::string& archive, const EnginePackage& package, std::string* error = nullptr) const {
    return store().install(archive, theRelease(), package, enginePlatformKey(), error);
  }

  // Lists names starting with a dot, the form that staging folders and temporary files of an
  // installation take. With the error_code a folder that is missing gives an empty list instead of
  // an exception.
  std::vector<std::string> hiddenEntries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_, ec))
      if (entry.path().filename().string().front() == '.') names.push_back(entry.path().filename().string());
    return names;
  }

  // GoogleTest builds a new fixture object for each test, so scratch folder, key and engines
  // folder are never shared between tests.
  ScratchFolder home_;
  std::optional<std::string> savedHome_;
  ThrowawayKey key_;
  fs::path dir_;
};

TEST_F(EngineStoreTest, AGoodPackageInstallsByteForByteAndCanBeChosen) {
  const std::string archive = writeZip(goodEntries());
  EnginePackage package = signedPackage(archive);
  // The digest in upper case must still match, so the store has to compare hex without regard to
  // case. The cast is needed because toupper is undefined for negative char values.
  for (char& c : package.sha256) c = char(std::toupper(static_cast<unsigned char>(c)));
  // Gives the active file known contents naming some other version, so that a change made by the
  // installation would show up in the comparison below.
  ASSERT_TRUE(writeActiveEngine(dir_, "1.0.0-b1", kTag));
  const std::string activeBefore = readBytes(dir_ / "active");

  // A preset text shows that a successful installation leaves the caller's error string alone; an
  // empty string could not tell that from being cleared.
  std::string error = "untouched";
  ASSERT_TRUE(install(archive, package, &error)) << error;
  EXPECT_EQ(error, "untouched");
  const fs::path folder = dir_ / "2.4.1-b57";
  for (const ZipEntry& e : goodEntries()) EXPECT_EQ(readBytes(folder / e.name), e.data) << e.name;
  EXPECT_TRUE(hiddenEntries().empty());
  EXPECT_EQ(readBytes(dir_ / "active"), activeBefore);  // installing never chooses

  EXPECT_TRUE(store().isInstalled("2.4.1", 57));
  const std::vector<InstalledEngine> listed = store().installed(platformKey());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].folder, "2.4.1-b57");
  EXPECT_EQ(listed[0].manifest.commit, "abc123");

  ASSERT_TRUE(store().setActive("2.4.1-b57", kTag));
  // Closes the loop from installing to starting: the folder stored by setActive comes back with no
  // fallback, and the path is the installed library rather than the installer's own engine passed
  // as second argument.
  const EngineChoice choice = chooseEngine(dir_, "/installer/engine.so", 1, enginePlatformKey(), kTag);
  EXPECT_EQ(choice.fallback, EngineFallback::None);
  EXPECT_EQ(choice.folder, "2.4.1-b57");
  EXPECT_EQ(choice.path, folder / kLibrary);
}

// One refused installation. Either change breaks a field of a package that was correctly signed,
// or change is empty and the fault lies inside an archive with a valid size, digest and signature,
// so the check named by message is the one reached.
struct BadPackage {
  const char* name;
  std::string archive;
  std::function<void(EnginePackage&)> change;  // applied after signing
  std::string message;
};

TEST_F(EngineStoreTest, BadPackagesAreRefusedWithoutATrace) {
  const std::string good = writeZip(goodEntries());
  const std::string stored = storedZip(raw(goodEntries()));
  std::string badCrc = stored;
  // A zip local header is 30 bytes, followed by the name. With the 11 letters of engine.json the
  // data starts at 41, so index 44 is its fourth byte. The entry is stored without compression, so
  // the flip damages the contents and not a compressed stream. The package is signed after this,
  // which leaves the CRC as the check that fails.
  badCrc[30 + std::string("engine.json").size() + 3] ^= 0x01;  // a byte of the first entry's data
  // Extras go after the good entries, and the order matters: the second engine.json meets one
  // already seen, and the entry below the library's name meets a library that is already a file.
  auto withExtra = [](std::vector<ZipEntry> extra) {
    std::vector<ZipEntry> entries = goodEntries();
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  };
  // Leaves out the resources entry, which is not required, so a refusal comes from the changed
  // manifest.
  auto manifestOnly = [](std::function<void(EngineManifest&)> change) {
    return writeZip({{"engine.json", manifestText(change)}, {kLibrary, libraryBytes()}});
  };
  auto unsafeName = [&](const char* name) { return storedZip(raw(withExtra({{name, "x"}}))); };
  // A second key pair. The cases capture it and rawSignature by reference and use them when the
  // loop runs, so both have to stay in scope until then.
  const ThrowawayKey stranger;
  const std::string unpack = "The download can't be unpacked (";
  const std::string notSigned = "The download isn't signed by Quenmark, so it wasn't installed.";
  const std::string different = "The download is a different version than the release list says.";
  const std::string noLibrary = "The download is missing the engine library.";
  const std::string rawSignature = key_.signRaw(sha256(good));

  // Values sit next to the accepted ones: size one byte either way, signatures of 63 and 65 bytes,
  // build 58 against 57, version 2.4.10 against 2.4.1, which shares its beginning, and product
  // Zelvo against zelvo, which differs by case alone. The digest case swaps one digit for 0 or 1,
  // whichever it isn't, so the text is certain to change. A folder in front is enough to make
  // engine.json or the library count as missing.
  const std::vector<BadPackage> cases = {
      {"one byte short", good, [](EnginePackage& p) { p.size += 1; },
       "The download is incomplete (" + std::to_string(good.size()) + " of " +
           std::to_string(good.size() + 1) + " bytes)."},
      {"one byte over", good, [](EnginePackage& p) { p.size -= 1; },
       "The download is incomplete (" + std::to_string(good.size()) + " of " +
           std::to_string(good.size() - 1) + " bytes)."},
      {"another digest", good, [](EnginePackage& p) { p.sha256[10] = p.sha256[10] == '0' ? '1' : '0'; },
       "The download doesn't match its checksum."},
      {"another algorithm", good, [](EnginePackage& p) { p.signatureAlg = "ecdsa-p256-sha512"; },
       "The download is signed in a way this Zelvo doesn't know."},
      {"63-byte signature", good,
       [&](EnginePackage& p) { p.signature = base64Encode(rawSignature.substr(0, 63)); }, notSigned},
      {"65-byte signature", good, [&](EnginePackage& p) { p.signature = base64Encode(rawSignature + '\0'); },
       notSigned},
      {"signature not Base64", good, [](EnginePackage& p) { p.signature = "!!" + p.signature; }, notSigned},
      {"another key", good, [&](EnginePackage& p) { p.signature = signedBy(stranger, good).signature; },
       notSigned},
      {"parent folder name", unsafeName("../x"), {}, unpack + "zip entry with an unsafe name)."},
      {"absolute name", unsafeName("/abs"), {}, unpack + "zip entry with an unsafe name)."},
      {"backslash name", unsafeName("a\\b"), {}, unpack + "zip entry with an unsafe name)."},
      {"drive name", unsafeName("c:d"), {}, unpack + "zip entry with an unsafe name)."},
      {"symbolic link",
       storedZip({{"engine.json", manifestText()}, {kLibrary, "/usr/lib/evil.so", 0120777}}),
       {},
       unpack + "zip entry that is not a plain file)."},
      {"zip bomb",
       writeZip(withExtra({{"zeros.bin", std::string(kSmallLimit, '\0')}})),
       {},
       unpack + "zip contents too large)."},
      {"two manifests",
       storedZip(raw(withExtra({{"engine.json", manifestText([](auto& m) { m.build = 1; })}}))),
       {},
       unpack + "zip entry named twice)."},
      {"a file where a folder goes",
       writeZip(withExtra({{std::string(kLibrary) + "/x", "y"}})),
       {},
       unpack + "zip entry inside a file)."},
      {"truncated archive", good.substr(0, good.size() - 10), {}, unpack + "not a zip archive)."},
      {"bad CRC", badCrc, {}, unpack + "damaged zip entry)."},
      {"no manifest",
       writeZip({{kLibrary, libraryBytes()}}),
       {},
       "The download isn't an Zelvo engine (no engine.json)."},
      {"manifest in a folder",
       writeZip({{"sub/engine.json", manifestText()}, {kLibrary, libraryBytes()}}),
       {},
       "The download isn't an Zelvo engine (no engine.json)."},
      {"unreadable manifest",
       writeZip({{"engine.json", "{}"}, {kLibrary, libraryBytes()}}),
       {},
       "The download isn't an Zelvo engine."},
      {"another product",
       manifestOnly([](auto& m) { m.product = "Zelvo"; }),
       {},
       "The download isn't an Zelvo engine."},
      {"another build", manifestOnly([](auto& m) { m.build = 58; }), {}, different},
      {"another version", manifestOnly([](auto& m) { m.version = "2.4.10"; }), {}, different},
      {"another platform", manifestOnly([](auto& m) { m.platform = "mac"; }), {}, different},
      {"another shell api", manifestOnly([](auto& m) { m.shellApi = 2; }), {}, different},
      {"library in a folder",
       writeZip({{"engine.json", manifestText([](auto& m) { m.file = "lib/Zelvo-engine.so"; })},
                 {"lib/Zelvo-engine.so", libraryBytes()}}),
       {},
       noLibrary},
      {"library missing",
       writeZip({{"engine.json", manifestText()}, {"other.so", libraryBytes()}}),
       {},
       noLibrary},
  };
  ASSERT_TRUE(writeActiveEngine(dir_, "1.0.0-b1", kTag));
  const std::string activeBefore = readBytes(dir_ / "active");
  // The cases share one engines folder and none may install, so anything a case left behind would
  // also fail the ones after it.
  for (const BadPackage& c : cases) {
    // An archive that could not be built would be refused for a reason other than the one its case
    // names.
    ASSERT_FALSE(c.archive.empty()) << c.name;
    EnginePackage package = signedPackage(c.archive);
    // The change comes after signing, so it breaks the package description and not the signed
    // bytes. An empty function has to be skipped, as calling it would throw.
    if (c.change) c.change(package);
    std::string error;
    EXPECT_FALSE(install(c.archive, package, &error)) << c.name;
    EXPECT_EQ(error, c.message) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "2.4.1-b57")) << c.name;
    EXPECT_TRUE(hiddenEntries().empty()) << c.name;
    EXPECT_EQ(readBytes(dir_ / "active"), activeBefore) << c.name;
  }
}

TEST_F(EngineStoreTest, AnEnginesDirectoryThatCannotBeMadeIsReported) {
  fs::remove_all(dir_);
  // With a plain file at the folder's path the system reports ENOTDIR, and the message has to
  // carry that reason and the path. The file itself must survive the attempt.
  writeBytes(dir_, "a file where the folder belongs");
  const std::string archive = writeZip(goodEntries());
  std::string error;
  EXPECT_FALSE(install(archive, signedPackage(archive), &error));
  EXPECT_EQ(error, "Couldn't write to " + dir_.string() + ": " + std::generic_category().message(ENOTDIR));
  EXPECT_EQ(readBytes(dir_), "a file where the folder belongs");
}

TEST_F(EngineStoreTest, OnlyTheEngineKeyIsTrusted) {
  const std::string archive = writeZip(goodEntries());
  std::string error;
  // The package is in order except that its signature comes from the test's own key, so a store
  // opened with kEngineSigningKey has to refuse it. This shows that the key passed to the
  // constructor is the one that decides.
  EXPECT_FALSE(EngineStore(dir_, kEngineSigningKey)
                   .install(archive, theRelease(), signedPackage(archive), enginePlatformKey(), &error));
  EXPECT_EQ(error, "The download isn't signed by Quenmark, so it wasn't installed.");
}

// A new copy of an installed version replaces it in one step; while a library of that folder is
// loaded in this process the folder stays as it is.
TEST_F(EngineStoreTest, ReinstallingSwapsTheFolderButNeverTheRunningOne) {
  const std::string archive = writeZip(goodEntries());
  ASSERT_TRUE(install(archive, signedPackage(archive)));
  const fs::path folder = dir_ / "2.4.1-b57";
  const fs::path loaded = folder / "loaded.so";
  // A real library is needed because dlopen would reject the filler bytes of libraryBytes(). As
  // loaded.so is not part of the archive, it also marks the old folder: it can survive only if
  // that folder was not replaced.
  fs::copy_file(ZLIB_LIBRARY_FILE, loaded);
  void* handle = ::dlopen(loaded.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();

  std::string error;
  // The loaded file is not the engine library itself, so being in use has to be judged for the
  // whole folder. The refusal leaves both the old contents and no staging folder.
  EXPECT_FALSE(install(archive, signedPackage(archive), &error));
  EXPECT_EQ(error, "This version is already installed and in use. Restart Media Composer to replace it.");
  EXPECT_TRUE(fs::exists(loaded));
  EXPECT_EQ(readBytes(folder / kLibrary), libraryBytes());
  EXPECT_TRUE(hiddenEntries().empty());
  ::dlclose(handle);

  ASSERT_TRUE(install(archive, signedPackage(archive), &error)) << error;
  EXPECT_FALSE(fs::exists(loaded));  // the old folder went away whole
  EXPECT_EQ(readBytes(folder / kLibrary), libraryBytes());
  EXPECT_TRUE(hiddenEntries().empty());
}

// What must be on the disk, and in which order, for a power cut at any moment of an
// installation to leave the old version or the new one whole: each file and folder of the new
// copy under its staging name, then the engines folder once the new copy has its name. The same
// for the active file and the engines folder holding it.
TEST_F(EngineStoreTest, InstallingFlushesEveryFileBeforeTheExchangeAndTheFolderAfterIt) {
  const std::string archive = writeZip(goodEntries());
  // The same order has to hold both times, although the second round finds a folder under the
  // final name and has to replace it.
  for (const char* round : {"first install", "reinstall over the same version"}) {
    SCOPED_TRACE(round);
    testing::startSyncLog();
    ASSERT_TRUE(install(archive, signedPackage(archive)));
    // Taken right after the installation so the log holds its flushes alone; the checks below read
    // the position in this list as the order in time.
    const std::vector<std::string> synced = testing::takeSyncLog();
    ASSERT_FALSE(synced.empty());
    EXPECT_EQ(synced.back(), dir_.string()) << "the engines folder last, after the exchange";
    // The staging folder is the one folder whose files were flushed under a hidden name.
    const std::string library = "/" + std::string(kLibrary);
    // The staging name ends in a part the test can't know, so the folder is found through the
    // library flushed inside it, by the prefix .2.4.1-b57- of its parent.
    const auto libraryAt = std::find_if(synced.begin(), synced.end(), [&](const std::string& p) {
      return p.ends_with(library) && fs::path(p).parent_path().filename().string().starts_with(".2.4.1-b57-");
    });
    ASSERT_NE(libraryAt, synced.end()) << "the library flushed under its staging name";
    const fs::path staging = fs::path(*libraryAt).parent_path();
    // A path that was never flushed gets the index synced.size(), which is larger than any real
    // position. The less-than checks below therefore fail for a missing flush as well as for a
    // late one.
    const auto at = [&](const fs::path& path) {
      return std::find(synced.begin(), synced.end(), path.string()) - synced.begin();
    };
    const std::ptrdiff_t stagingAt = at(staging);
    // The last position belongs to the engines folder, so the staging folder has to come before
    // it. With 6 entries, for example, its index must be below 5.
    EXPECT_LT(stagingAt, std::ptrdiff_t(synced.size()) - 1)
        << "the staging folder, before the engines folder";
    for (const ZipEntry& e : goodEntries()) EXPECT_LT(at(staging / e.name), stagingAt) << e.name;
    // The subfolder needs a flush of its own, since flushing a file does not promise that its name
    // in the folder is on the disk.
    EXPECT_LT(at(staging / "resources"), stagingAt);
  }

  testing::startSyncLog();
  ASSERT_TRUE(store().setActive("2.4.1-b57", kTag));
  const std::vector<std::string> synced = testing::takeSyncLog();
  // Exactly two flushes: the temporary file with the new contents, then the folder that holds the
  // renamed file. The other order could leave the name on the disk before the contents.
  ASSERT_EQ(synced.size(), 2u);
  const std::string temporary = fs::path(synced[0]).filename().string();
  EXPECT_TRUE(temporary.starts_with(".active.") && temporary.ends_with(".zelvo-tmp")) << synced[0];
  EXPECT_EQ(synced[1], dir_.string());
}

// An installation that died leaves its staging folder and temporary files; the next store to
// open the folder removes them, but never what a live installation holds.
TEST_F(EngineStoreTest, OpeningTheStoreRemovesWhatDeadInstallationsLeft) {
  const std::string archive = writeZip(goodEntries());
  ASSERT_TRUE(install(archive, signedPackage(archive)));
  // Gives the id of a process that has surely ended: the child exits at once and waitpid collects
  // it, as an uncollected child would still hold its id. _exit keeps the child from running the
  // test program's own exit handlers.
  const pid_t gone = [] {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
  }();
  // Makes a leftover by hand under a given name, either a folder with contents, so that removing
  // it has to go all the way down, or a small file.
  const auto leftover = [&](const std::string& name, bool folder) {
    const fs::path path = dir_ / name;
    if (folder) {
      fs::create_directories(path / "resources");
      writeBytes(path / kLibrary, libraryBytes());
    } else {
      writeBytes(path, "1.0.0-b1\n");
    }
    return path;
  };
  // The two staging folders differ only in their number, so what decides between them is the lock
  // taken on the second one below.
  const fs::path dead = leftover(".2.4.1-b57-123456", true);
  const fs::path live = leftover(".2.4.1-b57-654321", true);
  const fs::path deadTemp = leftover("active.tmp-" + std::to_string(gone) + "-0", false);
  // The parent process is alive and is not this one. Its id appears in two names: this file is
  // dated two hours back and goes despite the living process, while the fresh one stays.
  const fs::path oldTemp = leftover("active.tmp-" + std::to_string(::getppid()) + "-4", false);
  fs::last_write_time(oldTemp, fs::file_time_type::clock::now() - std::chrono::hours(2));
  const fs::path liveTemp = leftover("active.tmp-" + std::to_string(::getppid()) + "-5", false);
  // Names close to the store's own that must stay: no version, a suffix with a letter in it,
  // another word before .tmp, and nothing before it.
  const fs::path others[] = {leftover(".hidden-folder", true), leftover(".2.4.1-b57-12a", true),
                             leftover("notes.tmp", false), leftover(".tmp-1-2", false)};
  // A live installation holds its staging folder's lock, here through an open of its own.
  const int held = ::open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // flock belongs to the open file, not to the process, so a lock held through this descriptor
  // also blocks one the store tries through its own open. Closing the descriptor later releases
  // it.
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  store();
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(deadTemp));
  EXPECT_FALSE(fs::exists(oldTemp)) << "a temporary file hours old, whatever process has its id now";
  EXPECT_TRUE(fs::exists(live / kLibrary));
  EXPECT_TRUE(fs::exists(liveTemp));
  for (const fs::path& other : others) EXPECT_TRUE(fs::exists(other)) << other;
  EXPECT_EQ(readBytes(dir_ / "2.4.1-b57" / kLibrary), libraryBytes()) << "installed engines stay";

  ::close(held);
  // With the lock gone the same folder counts as a leftover, and opening the store once more
  // removes it.
  store();
  EXPECT_FALSE(fs::exists(live)) << "once its installation is gone";
}

TEST_F(EngineStoreTest, RemoveRefusesOddNamesAndTheRunningEngine) {
  const std::string archive = writeZip(goodEntries());
  ASSERT_TRUE(install(archive, signedPackage(archive)));
  ASSERT_TRUE(store().setActive("2.4.1-b57", kTag));
  struct Case {
    const char* folder;
    const char* message;
  };
  // The second argument of remove names the running engine. The odd names are turned down by their
  // form: empty, starting with a dot, or containing a slash, colon or backslash. The last case is
  // a proper name that equals the running one.
  const std::vector<Case> cases = {
      {"", "That version can't be removed."},
      {".2.4.1-b57-123", "That version can't be removed."},
      {"..", "That version can't be removed."},
      {"a/b", "That version can't be removed."},
      {"c:d", "That version can't be removed."},
      {"a\\b", "That version can't be removed."},
      {"2.4.1-b57",
       "This version is running now. Choose another one, restart Media Composer, then remove it."},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(store().remove(c.folder, "2.4.1-b57", &error)) << c.folder;
    EXPECT_EQ(error, c.message) << c.folder;
  }
  EXPECT_TRUE(store().isInstalled("2.4.1", 57));
  EXPECT_EQ(readActiveEngine(dir_), "2.4.1-b57");

  std::string error = "untouched";
  EXPECT_TRUE(store().remove("9.9.9-b1", "2.4.1-b57", &error));  // never there counts as removed
  EXPECT_EQ(readActiveEngine(dir_), "2.4.1-b57");
  // Now another version counts as running, so the folder may go even though it is the active
  // choice. The active file is not deleted but rewritten to an empty line.
  EXPECT_TRUE(store().remove("2.4.1-b57", "1.0.0-b1", &error));
  EXPECT_EQ(error, "untouched");
  EXPECT_FALSE(fs::exists(dir_ / "2.4.1-b57"));
  EXPECT_EQ(readActiveEngine(dir_), "");  // the removed choice is cleared
  EXPECT_EQ(readBytes(dir_ / "active"), "\n");
}

TEST_F(EngineStoreTest, RemoveKeepsOtherChoicesAndNeverFollowsLinks) {
  ScratchFolder outside;
  writeBytes(outside / "keep.txt", "keep");
  fs::create_directories(dir_ / "2.0.0-b1" / "sub");
  // Two links to the same outside folder, one deep inside a version folder and one standing in for
  // a version folder. Removing either may delete the link but nothing behind it.
  fs::create_directory_symlink(outside.path(), dir_ / "2.0.0-b1" / "sub" / "link");
  fs::create_directory_symlink(outside.path(), dir_ / "3.0.0-b1");
  // Choosing a version does not need it to be installed. As neither removed folder is the active
  // one, this choice has to remain.
  ASSERT_TRUE(store().setActive("1.0.0-b1", kTag));

  EXPECT_TRUE(store().remove("2.0.0-b1", ""));
  EXPECT_TRUE(store().remove("3.0.0-b1", ""));
  EXPECT_FALSE(fs::exists(dir_ / "2.0.0-b1"));
  // is_symlink looks at the link itself, whereas exists would follow it and report on the target.
  EXPECT_FALSE(fs::is_symlink(dir_ / "3.0.0-b1"));
  EXPECT_EQ(readBytes(outside / "keep.txt"), "keep");
  EXPECT_EQ(readActiveEngine(dir_), "1.0.0-b1");
}

TEST_F(EngineStoreTest, InstalledListsCompleteEnginesOfThisPlatformNewestFirst) {
  // Writes a version folder straight to the disk, without install, so that incomplete or
  // contradictory ones can be made. Passing false for library leaves out the file the manifest
  // names.
  auto place = [&](const std::string& folder, const std::function<void(EngineManifest&)>& change,
                   bool library) {
    EngineManifest m{"zelvo", "", 0, "", std::string(enginePlatformKey()), 1, kLibrary};
    change(m);
    fs::create_directories(dir_ / folder);
    writeBytes(dir_ / folder / "engine.json", engineManifestJson(m));
    if (library) writeBytes(dir_ / folder / m.file, "lib");
  };
  auto version = [](const char* v, int b) {
    return [=](EngineManifest& m) {
      m.version = v;
      m.build = b;
    };
  };
  // Three good versions placed out of order. Sorting as text would put 1.10.0 below 1.2.0 and b12
  // below b3; the expected list has 1.10.0, then build 12, then build 3, so both parts have to be
  // compared as numbers.
  place("1.2.0-b3", version("1.2.0", 3), true);
  place("1.10.0-b1", version("1.10.0", 1), true);
  place("1.2.0-b12", version("1.2.0", 12), true);
  // The manifest is complete, but the folder isn't called 1.3.0-b1, so the engine is neither
  // listed nor found by its version.
  place("renamed", version("1.3.0", 1), true);
  place("1.4.0-b1", version("1.4.0", 1), false);
  place(".1.5.0-b1", version("1.5.0", 1), true);
  place(
      "1.6.0-b1",
      [&](EngineManifest& m) {
        version("1.6.0", 1)(m);
        m.platform = "mac";
      },
      true);
  place(
      "1.7.0-b1",
      [&](EngineManifest& m) {
        version("1.7.0", 1)(m);
        m.file = "../outside.so";
      },
      false);
  // Makes ../outside.so a file that exists, so 1.7.0 is turned down for pointing out of its folder
  // and not for a missing library.
  writeBytes(dir_ / "outside.so", "lib");
  writeBytes(dir_ / "1.8.0-b1", "a file, not a folder");

  std::vector<std::string> folders;
  for (const InstalledEngine& e : store().installed(enginePlatformKey())) folders.push_back(e.folder);
  EXPECT_EQ(folders, (std::vector<std::string>{"1.10.0-b1", "1.2.0-b12", "1.2.0-b3"}));
  EXPECT_TRUE(store().installed("mac").size() == 1u && store().installed("mac")[0].folder == "1.6.0-b1");

  EXPECT_TRUE(store().isInstalled("1.6.0", 1));  // platform is not looked at
  EXPECT_FALSE(store().isInstalled("1.4.0", 1));
  EXPECT_FALSE(store().isInstalled("1.7.0", 1));
  EXPECT_FALSE(store().isInstalled("1.3.0", 1));
  // An engines folder that doesn't exist is an ordinary state for the queries: not installed, and
  // an empty list.
  EXPECT_FALSE(EngineStore(dir_ / "missing", kEngineSigningKey).isInstalled("1.2.0", 3));
  EXPECT_TRUE(EngineStore(dir_ / "missing", kEngineSigningKey).installed(enginePlatformKey()).empty());
}

// An engines folder another user controls is used for nothing: nothing is installed, chosen,
// removed or cleaned up there, no engine in it is offered, and every refusal says why.
TEST_F(EngineStoreTest, AnEnginesFolderOthersControlIsUsedForNothing) {
  const std::string archive = writeZip(goodEntries());
  for (const ForeignCase& c : foreignCases(dir_)) {
    SCOPED_TRACE(c.name);
    // Each case spoils the folder in its own way, so the setup is rebuilt from nothing, including
    // the sibling folder and the parent's permissions, which an earlier case may have changed.
    fs::remove_all(dir_);
    fs::remove_all(dir_.parent_path() / "engines-theirs");
    fs::permissions(dir_.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
    // A complete engine, chosen as active: without the spoiling it would be listed and could be
    // removed, so the refusals below come from who controls the folder.
    fs::create_directories(dir_ / "2.3.0-b50");
    writeBytes(dir_ / "2.3.0-b50" / "engine.json", manifestText([](EngineManifest& m) {
                 m.version = "2.3.0";
                 m.build = 50;
               }));
    writeBytes(dir_ / "2.3.0-b50" / kLibrary, libraryBytes());
    writeBytes(dir_ / "active", "2.3.0-b50\n");
    fs::create_directories(dir_ / ".2.4.1-b57-123456");  // left by an installation that died
    c.spoil();
    // Taken after spoiling and from the parent, so the final comparison also covers neighbouring
    // folders and shows that the old staging folder was not cleared up.
    const auto before = snapshot(dir_.parent_path());

    std::string error;
    EXPECT_FALSE(install(archive, signedPackage(archive), &error));
    // rfind with position 0 matches only at the beginning, so this tests that the message starts
    // with the expected reason; what follows it may vary. The string is cleared between calls so
    // that each refusal has to write its own.
    EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
    error.clear();
    EXPECT_FALSE(store().remove("2.3.0-b50", "", &error));
    EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
    error.clear();
    EXPECT_FALSE(store().setActive("", "", &error));
    EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
    EXPECT_TRUE(store().installed(enginePlatformKey()).empty());
    EXPECT_FALSE(store().isInstalled("2.3.0", 50));
    EXPECT_EQ(snapshot(dir_.parent_path()), before);
  }
}

// Links planted in the engines folder, as a version folder, as the active file or as an
// installation's leftover, never lead the store to write or delete anything they point at.
TEST_F(EngineStoreTest, PlantedLinksNeverLeadTheStoreOutOfTheEnginesFolder) {
  ScratchFolder outside;
  writeBytes(outside / "keep.txt", "keep");
  fs::create_directories(outside / "sub");
  writeBytes(outside / "sub" / kLibrary, "theirs");
  writeBytes(outside / "active", "outside\n");
  // Compared once at the very end, so it covers installing, choosing, opening, listing and
  // removing together.
  const auto before = snapshot(outside.path());
  fs::create_directories(dir_);
  fs::create_directory_symlink(outside.path(), dir_ / "2.4.1-b57");
  fs::create_symlink(outside / "active", dir_ / "active");

  const std::string archive = writeZip(goodEntries());
  std::string error;
  // The link occupies the final name of this version. Installation succeeds by putting a real
  // folder in its place, not by writing through it.
  ASSERT_TRUE(install(archive, signedPackage(archive), &error)) << error;
  EXPECT_FALSE(fs::is_symlink(dir_ / "2.4.1-b57"));
  EXPECT_EQ(readBytes(dir_ / "2.4.1-b57" / kLibrary), libraryBytes());
  // The active file is a link at this point too; storing the choice has to replace the link, or
  // the outside file would receive the new name.
  ASSERT_TRUE(store().setActive("2.4.1-b57", kTag));
  EXPECT_FALSE(fs::is_symlink(dir_ / "active"));
  EXPECT_EQ(readActiveEngine(dir_), "2.4.1-b57");

  fs::create_directory_symlink(outside.path(), dir_ / "2.3.0-b50");
  // Has the shape of a leftover staging folder, so the next opening of the store takes it up for
  // clearing while it leads outside.
  fs::create_directory_symlink(outside.path(), dir_ / ".2.3.0-b50-123456");
  // Only the version installed above counts; the linked 2.3.0-b50 is not listed.
  EXPECT_TRUE(store().installed(enginePlatformKey()).size() == 1u);
  EXPECT_TRUE(store().remove("2.3.0-b50", "", &error)) << error;
  EXPECT_FALSE(fs::is_symlink(dir_ / "2.3.0-b50"));
  EXPECT_EQ(snapshot(outside.path()), before);
}

}  // namespace
}  // namespace nuvrel
