#include "engine/trust/LibraryTrust.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

#include "engine/trust/ElfDynamic.h"
#include "engine/trust/FolderReach.h"
#include "engine/model/PrintableText.h"
#include "search/GateRecord.h"

namespace nuvrel {

namespace fs = std::filesystem;

namespace {

// A library's dependencies are mapped in milliseconds; a probe that takes this long is stuck.
constexpr int kLongestProbeMs = 60000;
constexpr const char* kUngated =
    "the search process's loader did not take its audit module, so nothing it would load could be judged";

fs::path absoluteOf(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return ec ? path : absolute;
}

}  // namespace

std::optional<JudgedFile> judgeOwnFile(const fs::path& path, std::string& why) {
  std::string reason;
  const UniqueFd fd(openRegularFile(path, &reason, PathTrust::Installed));
  if (!fd) {
    if (errno == ENOENT)
      why = printablePath(path) + ": cannot open shared object file: No such file or directory";
    else if (errno == EPERM)
      why = reason;
    else
      why = printablePath(path) + " can't be opened: " + reason;
    return std::nullopt;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    why = printablePath(path) + " can't be examined: " + std::strerror(errno);
    return std::nullopt;
  }
  std::string elf;
  if (!readDynamicNames(fd.get(), elf)) {
    why = printablePath(path) + ": " + elf;
    return std::nullopt;
  }
  return JudgedFile{path.string(), stampOf(st)};
}

std::optional<JudgedLibrary> judgeLibrary(const fs::path& given, std::string& why, LoaderJudge* judge) {
  const fs::path path = absoluteOf(given);
  std::optional<JudgedFile> own = judgeOwnFile(path, why);
  if (!own) return std::nullopt;
  LoaderJudge once;
  LoaderJudge& judging = judge != nullptr ? *judge : once;
  std::optional<SearchHelper> helper = findSearchHelper(path, why);
  if (!helper) {
    why = "it can't be judged before it is loaded: " + why;
    return std::nullopt;
  }
  GatedChild child(*helper, {"probe", path.string()}, false);
  // The probe stops at the end of its load, and judges every folder a path is opened in.
  LoadSteps steps(judging, *helper, kGateAsksActivity | kGateAsksPaths);
  if (!child.start(why)) return std::nullopt;
  JudgedLibrary judged;
  judged.library = *own;
  bool probing = false, adding = false, complete = false, held = false;
  std::string failed;
  const auto judgeStep = [&](const GateStep& step) {
    GateReply reply = steps.judge(step);
    if (reply.verdict == kGateStop || step.kind != kGateActivity || !probing) return reply;
    // The probe's load is in place once the loader has added its objects: it goes no further.
    if (step.flag == LA_ACT_ADD) adding = true;
    if (step.flag == LA_ACT_DELETE) adding = false;
    if (step.flag == LA_ACT_CONSISTENT && adding) {
      complete = true;
      reply.verdict = kGateStop;
    }
    return reply;
  };
  for (;;) {
    std::string record;
    const GatedChild::Wait wait = child.next(judgeStep, kLongestProbeMs, record);
    if (wait == GatedChild::Wait::Record) {
      const std::string body = record.substr(1);
      if (body == "probing") {
        probing = true;
        judged.process = steps.take();
      } else if (body == "held") {
        held = true;
      } else if (body.starts_with("failed\n")) {
        failed = body.substr(7);
      }
      continue;
    }
    if (wait == GatedChild::Wait::TimedOut) {
      child.kill();
      why = "the search process took longer than " + std::to_string(kLongestProbeMs / 1000) +
            " s to say what loading it would map";
      return std::nullopt;
    }
    if (wait == GatedChild::Wait::Unreadable) {
      why = child.gated() ? "what the search process said of loading it can't be read" : kUngated;
      return std::nullopt;
    }
    break;
  }
  if (!child.gated()) {
    why = kUngated;
    return std::nullopt;
  }
  if (steps.refusal()) {
    why = *steps.refusal();
    return std::nullopt;
  }
  if (!failed.empty()) {
    // The loader's own words, as dlopen gives them, which name the file at fault.
    why = excerptText(failed, kPathQuoteBytes);
    return std::nullopt;
  }
  if (!complete && !held) {
    why = "the search process ended before it could say what loading it would map";
    return std::nullopt;
  }
  judged.closure = steps.take();
  // The file the probe mapped as the library is the one judged here.
  if (complete && !judged.closure.holdsFile(own->stamp.dev, own->stamp.ino)) {
    why = printablePath(path) + " was replaced while it was being judged";
    return std::nullopt;
  }
  return judged;
}

// ---- what this process maps

namespace {

// The file mapped at each of `addresses` in this process, as its table of mappings says.
std::vector<std::pair<std::uint64_t, std::uint64_t>> mappedFiles(const std::vector<std::uintptr_t>& addresses) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> files(addresses.size(), {0, 0});
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long start = 0, end = 0, offset = 0, inode = 0;
    unsigned major = 0, minor = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %lx %x:%x %lu", &start, &end, perms, &offset, &major, &minor,
                    &inode) != 7)
      continue;
    for (std::size_t i = 0; i < addresses.size(); ++i)
      if (addresses[i] >= start && addresses[i] < end)
        files[i] = {std::uint64_t(::makedev(major, minor)), std::uint64_t(inode)};
  }
  return files;
}

}  // namespace

std::vector<MappedObject> mappedObjects() {
  struct Found {
    std::vector<MappedObject> objects;
    std::vector<std::uintptr_t> inside;
  } found;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* f = static_cast<Found*>(data);
        std::uintptr_t at = 0;
        for (int i = 0; i < info->dlpi_phnum && at == 0; ++i)
          if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_memsz > 0)
            at = std::uintptr_t(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        f->objects.push_back({info->dlpi_name != nullptr ? info->dlpi_name : "", 0, 0, info->dlpi_addr});
        f->inside.push_back(at);
        return 0;
      },
      &found);
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> files = mappedFiles(found.inside);
  for (std::size_t i = 0; i < found.objects.size(); ++i) {
    found.objects[i].dev = files[i].first;
    found.objects[i].ino = files[i].second;
  }
  return found.objects;
}

std::optional<MappedObject> unjudgedObject(const std::vector<MappedObject>& before,
                                           const std::vector<MappedObject>& after,
                                           const std::vector<const LoadClosure*>& allowed, const FileStamp& library) {
  for (const MappedObject& object : after) {
    const bool held = std::any_of(before.begin(), before.end(), [&](const MappedObject& b) {
      return b.base == object.base && b.name == object.name;
    });
    if (held) continue;
    // The kernel's own pages, which no file holds.
    if (object.dev == 0 && object.ino == 0 && object.name.find('/') == std::string::npos) continue;
    if (library.sameFile(object.dev, object.ino)) continue;
    const bool judged = std::any_of(allowed.begin(), allowed.end(), [&](const LoadClosure* closure) {
      return closure != nullptr && closure->holdsFile(object.dev, object.ino);
    });
    if (!judged) return object;
  }
  return std::nullopt;
}

bool loadJudged(const JudgedLibrary& judged, int mode, void*& handle, std::string& why, LoaderJudge* judge) {
  handle = nullptr;
  LoaderJudge once;
  LoaderJudge& judging = judge != nullptr ? *judge : once;
  const fs::path path = judged.library.path;
  atRaceMoment(RaceMoment::LibraryJudged, -1, path.string());
  // The library, each file its load took and each folder the loader looked into, as judged.
  std::string reason;
  const std::optional<FileStamp> now = judging.fileStamp(path.string(), reason);
  if (!now) {
    why = errno == ENOENT ? printablePath(path) + ": cannot open shared object file: No such file or directory"
                          : printablePath(path) + ": " + reason;
    return false;
  }
  // Judged moments ago: what counts is that it is the same file holding the same bytes.
  if (!now->sameContent(judged.library.stamp)) {
    why = printablePath(path) + " was replaced since it was judged";
    return false;
  }
  if (const std::optional<std::string> change = judging.changed(judged.closure, LoaderJudge::Match::Content)) {
    why = "what " + printablePath(path) + " pulls in changed since it was judged: " + *change;
    return false;
  }
  const std::vector<MappedObject> before = mappedObjects();
  // What is swapped from here on is mapped before anything can look at it; what the kernel then
  // mapped is looked at below.
  atRaceMoment(RaceMoment::LibraryChecked, -1, path.string());
  ::dlerror();
  void* loaded = ::dlopen(path.c_str(), mode);
  if (loaded == nullptr) {
    const char* said = ::dlerror();
    why = said != nullptr ? said : "dlopen failed";
    return false;
  }
  // Every file the kernel mapped for it is one judged, or it goes again.
  if (const std::optional<MappedObject> other =
          unjudgedObject(before, mappedObjects(), {&judged.closure, &judged.process}, judged.library.stamp)) {
    ::dlclose(loaded);
    why = printablePath(path) + " pulled in " + printablePath(other->name.empty() ? "an object" : other->name) +
          ", which is not the file judged (it was replaced or added since), so it was unloaded again";
    return false;
  }
  handle = loaded;
  return true;
}

bool loadTrusted(const fs::path& path, int mode, void*& handle, std::string& why) {
  const std::optional<JudgedLibrary> judged = judgeLibrary(path, why);
  if (!judged) return false;
  // Looked at afresh, not as the judgement remembers it: what changed meanwhile is to be seen.
  return loadJudged(*judged, mode, handle, why);
}

}  // namespace nuvrel
