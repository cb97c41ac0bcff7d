#include "engine/crashtrail/CodeRanges.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/crashtrail/VersionRecord.h"

namespace nuvrel::crashtrail {

namespace {

// The owner the engine's own code is marked with: no bundle ever gets this number.
constexpr std::uint32_t kEngineCode = 0xFFFFFFFFu;
// Far more executable segments than the engine and every bundle a session loads have between them.
constexpr std::size_t kRangeCount = 1024;
// How far out the handler looks for a call site: a thread's frames in the C library between a
// fault and the code that called it take a few kilobytes at the most.
constexpr std::size_t kMostStackBytes = std::size_t(256) << 10;

// A range is written only while its owner is 0 and published by storing the owner; the handler
// reads the owner again after the bounds, so a range being reused is never taken for the old one.
struct CodeRange {
  std::atomic<std::uintptr_t> start{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> readable{false};
  std::atomic<std::uint32_t> owner{0};  // 0: free
};

CodeRange g_ranges[kRangeCount];
std::atomic<std::size_t> g_rangesUsed{0};
std::atomic<std::uint32_t> g_nextBundle{1};
// Serialises those who mark and unmark; the handler never takes it.
std::mutex g_marking;

struct Segment {
  std::uintptr_t start;
  std::uintptr_t end;
  bool readable;
};

// One object the loader has mapped: its name as the loader gives it, and its executable segments.
struct LoadedObject {
  std::uintptr_t bias = 0;
  std::string name;
  std::vector<Segment> code;
  bool holds(std::uintptr_t address) const {
    for (const Segment& s : code)
      if (address >= s.start && address < s.end) return true;
    return false;
  }
};

std::vector<LoadedObject> loadedObjects() {
  std::vector<LoadedObject> objects;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& list = *static_cast<std::vector<LoadedObject>*>(data);
        LoadedObject object;
        object.bias = info->dlpi_addr;
        object.name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = info->dlpi_phdr[i];
          if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0) continue;
          const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
          object.code.push_back({start, start + header.p_memsz, (header.p_flags & PF_R) != 0});
        }
        list.push_back(std::move(object));
        return 0;
      },
      &objects);
  return objects;
}

// Puts the segments in the table under `owner`, all or none. The caller holds g_marking.
bool addRanges(const std::vector<Segment>& segments, std::uint32_t owner) {
  std::vector<std::size_t> taken;
  for (const Segment& segment : segments) {
    std::size_t i = 0;
    while (i < kRangeCount && g_ranges[i].owner.load(std::memory_order_relaxed) != 0) ++i;
    if (i == kRangeCount) {
      for (const std::size_t t : taken) g_ranges[t].owner.store(0, std::memory_order_release);
      return false;
    }
    CodeRange& range = g_ranges[i];
    range.start.store(segment.start, std::memory_order_relaxed);
    range.end.store(segment.end, std::memory_order_relaxed);
    range.readable.store(segment.readable, std::memory_order_relaxed);
    range.owner.store(owner, std::memory_order_release);
    if (g_rangesUsed.load(std::memory_order_relaxed) < i + 1) g_rangesUsed.store(i + 1, std::memory_order_release);
    taken.push_back(i);
  }
  return true;
}

// The owner of the marked range `address` lies in, with that range's bounds; 0 for none.
std::uint32_t ownerAt(std::uintptr_t address, Segment& found) {
  const std::size_t used = g_rangesUsed.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < used; ++i) {
    const CodeRange& range = g_ranges[i];
    const std::uint32_t owner = range.owner.load(std::memory_order_acquire);
    if (owner == 0) continue;
    const Segment segment{range.start.load(std::memory_order_relaxed), range.end.load(std::memory_order_relaxed),
                          range.readable.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    if (range.owner.load(std::memory_order_relaxed) != owner) continue;
    if (address < segment.start || address >= segment.end) continue;
    found = segment;
    return owner;
  }
  return 0;
}

// Whether `address`, found on a stack, is where a call returns to rather than any number that
// happens to point into code.
bool followsCall(std::uintptr_t address, const Segment& code) {
  if (!code.readable) return true;  // nothing to read: the range alone has to do
  return endsWithCall(code.start, address);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads "start-end perms" at the head of a line of the kernel's mapping list: true with the end
// when the mapping holds `address` and may be read.
bool mappingHolds(const char* line, std::size_t length, std::uintptr_t address, std::uintptr_t& end) {
  std::size_t at = 0;
  std::uintptr_t bounds[2] = {0, 0};
  for (int b = 0; b < 2; ++b) {
    const std::size_t first = at;
    while (at < length && hexDigit(line[at]) >= 0) bounds[b] = bounds[b] * 16 + std::uintptr_t(hexDigit(line[at++]));
    if (at == first || at >= length || line[at] != (b == 0 ? '-' : ' ')) return false;
    ++at;
  }
  if (at >= length || line[at] != 'r' || address < bounds[0] || address >= bounds[1]) return false;
  end = bounds[1];
  return true;
}

// The end of the readable mapping that holds `address`, from /proc/self/maps read with plain system
// calls (no stream, no allocation); 0 when it can't be told. Only each line's head is kept.
std::uintptr_t mappingEnd(std::uintptr_t address) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char chunk[2048];
  char head[96];
  std::size_t headLength = 0;
  std::uintptr_t end = 0;
  bool found = false;
  while (!found) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !found; ++i) {
      if (chunk[i] != '\n') {
        if (headLength < sizeof head) head[headLength++] = chunk[i];
        continue;
      }
      found = mappingHolds(head, headLength, address, end);
      headLength = 0;
    }
  }
  if (!found && headLength > 0) found = mappingHolds(head, headLength, address, end);
  ::close(fd);
  return found ? end : 0;
}

__attribute__((no_sanitize("address", "thread"))) std::uintptr_t stackWord(std::uintptr_t at) {
  return *reinterpret_cast<const volatile std::uintptr_t*>(at);
}

}  // namespace

std::uint32_t markBundleCode(void* handle, const std::string& bundleText, const std::string& library) {
  link_map* map = nullptr;
  if (handle == nullptr || ::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return 0;
  const std::vector<LoadedObject> objects = loadedObjects();
  const LoadedObject* own = nullptr;
  for (const LoadedObject& object : objects)
    if (object.bias == map->l_addr && map->l_name != nullptr && object.name == map->l_name) own = &object;
  if (own == nullptr) return 0;
  std::vector<Segment> code = own->code;
  // What the library pulled in from its own bundle is its code too: the folder as the loader named
  // the library, up to the bundle's name.
  constexpr std::string_view kBundleName = ".ofx.bundle/";
  if (const std::size_t at = own->name.rfind(kBundleName); at != std::string::npos) {
    const std::string folder = own->name.substr(0, at + kBundleName.size());
    for (const LoadedObject& object : objects)
      if (&object != own && object.name.starts_with(folder))
        code.insert(code.end(), object.code.begin(), object.code.end());
  }
  if (code.empty()) return 0;
  const std::uint32_t bundle = g_nextBundle.fetch_add(1);
  // Noted before its code is marked, so that a fault named by the number finds the bundle in the
  // file; and outside the lock, since noting may start the trail, which marks the engine's code.
  noteBundleNumber(bundle, library, bundleText);
  std::lock_guard<std::mutex> lock(g_marking);
  return addRanges(code, bundle) ? bundle : 0;
}

void unmarkBundleCode(std::uint32_t bundle) {
  if (bundle == 0 || bundle == kEngineCode) return;
  std::lock_guard<std::mutex> lock(g_marking);
  for (CodeRange& range : g_ranges)
    if (range.owner.load(std::memory_order_relaxed) == bundle) range.owner.store(0, std::memory_order_release);
}

void markEngineCode() {
  std::lock_guard<std::mutex> lock(g_marking);
  static bool marked = false;
  if (marked) return;
  const auto self = reinterpret_cast<std::uintptr_t>(&markEngineCode);
  for (const LoadedObject& object : loadedObjects())
    if (object.holds(self)) marked = addRanges(object.code, kEngineCode);
}

__attribute__((no_sanitize("address", "thread"))) bool endsWithCall(std::uintptr_t codeStart,
                                                                     std::uintptr_t address) {
  const auto byte = [&](std::uintptr_t back) -> int {
    if (address < codeStart || address - codeStart < back) return -1;
    return *reinterpret_cast<const volatile unsigned char*>(address - back);
  };
  if (byte(5) == 0xE8) return true;
  // The ModRM byte `back` bytes before the return address, when an FF stands right before it and
  // the byte says "call": its mode in the top two bits, its register or memory form in the low three.
  const auto call = [&](std::uintptr_t back, int& mode, int& rm) {
    const int modrm = byte(back);
    if (modrm < 0 || byte(back + 1) != 0xFF || ((modrm >> 3) & 7) != 2) return false;
    mode = modrm >> 6;
    rm = modrm & 7;
    return true;
  };
  int mode = 0, rm = 0;
  // Through a register, or memory at one: FF and the ModRM byte.
  if (call(1, mode, rm) && (mode == 3 || (mode == 0 && rm != 4 && rm != 5))) return true;
  // Memory at a register and a byte of offset, or through an index byte.
  if (call(2, mode, rm) && ((mode == 1 && rm != 4) || (mode == 0 && rm == 4))) return true;
  // An index byte and a byte of offset.
  if (call(3, mode, rm) && mode == 1 && rm == 4) return true;
  // Four bytes of offset from a register, or from the next instruction.
  if (call(5, mode, rm) && ((mode == 2 && rm != 4) || (mode == 0 && rm == 5))) return true;
  // An index byte and four bytes of offset.
  return call(6, mode, rm) && mode == 2 && rm == 4;
}

std::uint32_t bundleOfCode(std::uintptr_t pc, std::uintptr_t sp, std::uintptr_t stackTop) {
  Segment range{};
  std::uint32_t owner = ownerAt(pc, range);
  // Return addresses sit at 8-byte places from the stack pointer outwards.
  sp = (sp + 7) & ~std::uintptr_t(7);
  if (owner == 0 && stackTop > sp) {
    const std::uintptr_t last = stackTop - sp > kMostStackBytes ? sp + kMostStackBytes : stackTop;
    for (std::uintptr_t at = sp; owner == 0 && at + sizeof(std::uintptr_t) <= last; at += sizeof(std::uintptr_t)) {
      const std::uintptr_t word = stackWord(at);
      const std::uint32_t holder = ownerAt(word, range);
      if (holder != 0 && followsCall(word, range)) owner = holder;
    }
  }
  return owner == kEngineCode ? 0 : owner;
}

std::uint32_t bundleOfFault(const siginfo_t* info, const void* context) {
#if defined(__x86_64__)
  if (info == nullptr || context == nullptr) return 0;
  // A signal another process sent says nothing of the code this thread was running.
  if (info->si_code <= 0 && info->si_pid != ::getpid()) return 0;
  const mcontext_t& machine = static_cast<const ucontext_t*>(context)->uc_mcontext;
  const auto pc = std::uintptr_t(machine.gregs[REG_RIP]);
  const auto sp = std::uintptr_t(machine.gregs[REG_RSP]);
  return bundleOfCode(pc, sp, mappingEnd(sp));
#else
  (void)info;
  (void)context;
  return 0;
#endif
}

}  // namespace nuvrel::crashtrail
