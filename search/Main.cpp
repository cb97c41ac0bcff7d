// Zelvo-search: the process in which code is loaded before the program itself loads it. It is
// started by the engine, the shell or the stand-in host with the loader audit module of this folder
// (LD_AUDIT), which puts every step of the loader to its parent before the step is taken: see
// engine/trust/LoaderGate.h. Two uses:
//   Zelvo-search probe LIBRARY   maps LIBRARY and what it pulls in; the parent stops the process
//                                once the load is complete, before any of its code runs.
//   Zelvo-search plugins ENGINE  loads the engine and has it open, hand the host to, and describe
//                                the OpenFX bundles its parent names (ZelvEngineSearchPlugins).
// What it says goes to its parent on descriptor 4, as records.

#include <dlfcn.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr int kResults = 4;
constexpr int kCommands = 5;
// No user at all: the uid and gid Linux gives to what belongs to nobody.
constexpr uid_t kNobody = 65534;

// A record as the parent reads them (engine/trust/LoaderGate.h): frames of a 4-byte length, the
// channel, 'M' or 'E' for more to come or the end, and at most 4090 bytes, one frame a write.
void say(std::string bytes) {
  do {
    const std::size_t part = bytes.size() < 4090 ? bytes.size() : 4090;
    const std::uint32_t n = std::uint32_t(part + 2);
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i) frame[std::size_t(i)] = char((n >> (8 * i)) & 0xff);
    frame += 'N';
    frame += part == bytes.size() ? 'E' : 'M';
    frame.append(bytes, 0, part);
    bytes.erase(0, part);
    for (std::size_t done = 0; done < frame.size();) {
      const ssize_t written = ::write(kResults, frame.data() + done, frame.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) ::_exit(1);
      done += std::size_t(written);
    }
  } while (!bytes.empty());
}

[[noreturn]] void fail(const std::string& why) {
  say("failed\n" + why);
  ::_exit(1);
}

// Run as root, the process keeps nothing of root's but the right to read and search what root may
// (so that what root installed in its own folders can be loaded here as there): it becomes the
// unprivileged user, in no group, and neither it nor anything it starts may gain a right again.
void dropRoot() {
  if (::geteuid() != 0 && ::getuid() != 0) {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail("it can't give up new rights");
    return;
  }
  if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || ::setgroups(0, nullptr) != 0 ||
      ::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0)
    fail(std::string("it can't give up root's rights: ") + std::strerror(errno));
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  const std::uint32_t read = 1u << CAP_DAC_READ_SEARCH;
  data[0].effective = data[0].permitted = data[0].inheritable = read;
  if (::syscall(SYS_capset, &header, data) != 0 ||
      ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_DAC_READ_SEARCH, 0, 0) != 0 ||
      ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    fail(std::string("it can't give up root's rights: ") + std::strerror(errno));
  if (::setuid(0) == 0) fail("it could become root again");
}

// The loader takes an audit module it can't use as it could none, and goes on without it: nothing
// is loaded here unless the module is in place.
void checkGate() {
  // The module lives in a namespace of the loader's own, which only the kernel's table of this
  // process's mappings shows.
  bool gated = false;
  if (FILE* maps = std::fopen("/proc/self/maps", "re")) {
    char line[4096 + 128];
    constexpr const char* kModule = "/Zelvo-audit.so\n";
    while (!gated && std::fgets(line, sizeof line, maps) != nullptr) {
      const std::size_t n = std::strlen(line), k = std::strlen(kModule);
      gated = n >= k && std::strcmp(line + n - k, kModule) == 0;
    }
    std::fclose(maps);
  }
  if (!gated) fail("its loader did not take the audit module, so nothing it would load could be judged");
}

void* load(const char* library) {
  ::dlerror();
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* said = ::dlerror();
    fail(said != nullptr ? said : "dlopen failed");
  }
  return handle;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("it was started without its two words");
  const std::string mode = argv[1];
  checkGate();
  dropRoot();
  if (mode == "probe") {
    say("probing");
    // The parent ends the process as the load completes; a load of something already held
    // completes nothing.
    load(argv[2]);
    say("held");
    ::_exit(0);
  }
  if (mode == "plugins") {
    say("engine");
    void* engine = load(argv[2]);
    using Search = int (*)(int commands, int results);
    const auto search = reinterpret_cast<Search>(::dlsym(engine, "ZelvEngineSearchPlugins"));
    if (search == nullptr) fail("the engine has no plug-in search");
    say("searching");
    // The engine's exit-time work is no business of this process's: it ends as soon as it has
    // answered, leaving whatever the plug-ins left behind to the kernel.
    ::_exit(search(kCommands, kResults));
  }
  fail("it was started for something it doesn't do");
}
