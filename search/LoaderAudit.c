/* The loader's audit module of Zelvo's search process. The system's loader calls it at every step
 * of a load: before it looks for a file by a name (la_objsearch), once it has mapped a file and
 * before any code of it runs (la_objopen), and when a load is complete (la_activity). Each step is
 * put to the process that started this one as one record on the socket it left at descriptor 3
 * (a socket of packets, so a record is read whole or not at all and no name can reach into the
 * next), and the loader goes on only once that process has answered: it judges every folder the
 * loader looks into and every file it maps before a line of the file runs, and it may answer with
 * another name to look for. Any answer but "go on", or none, ends this process at once.
 *
 * The module links nothing (no C library: it is loaded before one exists in its namespace, and
 * would otherwise be one more library to judge), so it talks to the kernel itself. */

#define _GNU_SOURCE
#include <link.h>
#include <stddef.h>
#include <stdint.h>

#include "search/GateRecord.h"

#if !defined(__x86_64__)
#error "the loader audit module speaks to the kernel as x86-64 Linux does"
#endif

enum { kSysRead = 0, kSysWrite = 1, kSysOpen = 2, kSysClose = 3, kSysFstat = 5, kSysExitGroup = 231 };

static long kernel3(long number, long a, long b, long c) {
  long result;
  __asm__ volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
  return result;
}

static __attribute__((noreturn)) void leave(int status) {
  for (;;) kernel3(kSysExitGroup, status, 0, 0);
}

static size_t textLength(const char* text) {
  size_t n = 0;
  while (text != NULL && text[n] != '\0') ++n;
  return n;
}

static void copyBytes(char* to, const char* from, size_t n) {
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

/* The process that started this one is at descriptor 3, as a socket. Anything else there means
 * this module was loaded by someone else: it lets no load go on unjudged. */
static int gateChecked = 0;
static void checkGate(void) {
  if (gateChecked) return;
  struct {
    unsigned long dev, ino, nlink;
    unsigned int mode, uid, gid, pad;
    unsigned long rest[16];
  } st;
  if (kernel3(kSysFstat, kGateDescriptor, (long)&st, 0) != 0 || (st.mode & 0170000) != 0140000)
    leave(kGateExitStatus);
  gateChecked = 1;
}

/* One record out, and the answer back. A name the answer gives is kept in one of a few buffers in
 * turn, since the loader may hold on to it while it looks. */
static char g_answer[sizeof(struct GateAnswer) + kGateLongestName + 1];
static char g_names[16][kGateLongestName + 1];
static unsigned g_nextName = 0;

static const struct GateAnswer* ask(struct GateRequest* request, const char* name) {
  checkGate();
  static char packet[sizeof(struct GateRequest) + kGateLongestName];
  size_t length = textLength(name);
  if (length > kGateLongestName) leave(kGateExitStatus);
  request->magic = kGateMagic;
  request->nameLength = (uint32_t)length;
  copyBytes(packet, (const char*)request, sizeof *request);
  copyBytes(packet + sizeof *request, name != NULL ? name : "", length);
  long sent = kernel3(kSysWrite, kGateDescriptor, (long)packet, (long)(sizeof *request + length));
  if (sent != (long)(sizeof *request + length)) leave(kGateExitStatus);
  long got = kernel3(kSysRead, kGateDescriptor, (long)g_answer, sizeof g_answer - 1);
  if (got < (long)sizeof(struct GateAnswer)) leave(kGateExitStatus);
  const struct GateAnswer* answer = (const struct GateAnswer*)g_answer;
  if (answer->magic != kGateMagic || (long)(sizeof *answer + answer->nameLength) != got) leave(kGateExitStatus);
  g_answer[got] = '\0';
  if (answer->verdict == kGateStop) leave(kGateDoneStatus);
  if (answer->verdict != kGateGoOn && answer->verdict != kGateLookFor) leave(kGateExitStatus);
  return answer;
}

/* The file the kernel mapped at `address`, as this process's table of mappings says:
 * "START-END PERMS OFFSET MAJOR:MINOR INODE PATH". Zero inode where no file is mapped there. */
static int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

static int mappingAt(uintptr_t address, uint64_t* dev, uint64_t* ino) {
  long fd = kernel3(kSysOpen, (long)"/proc/self/maps", 0 /* O_RDONLY */, 0);
  if (fd < 0) return 0;
  char chunk[4096];
  char line[1024];
  size_t used = 0;
  int found = 0;
  for (;;) {
    long n = kernel3(kSysRead, fd, (long)chunk, sizeof chunk);
    if (n <= 0) break;
    for (long i = 0; i < n && !found; ++i) {
      if (chunk[i] != '\n') {
        if (used < sizeof line - 1) line[used++] = chunk[i];
        continue;
      }
      line[used] = '\0';
      used = 0;
      /* START-END */
      const char* p = line;
      uint64_t start = 0, end = 0, major = 0, minor = 0, inode = 0;
      int d;
      while ((d = hexDigit(*p)) >= 0) start = start * 16 + (uint64_t)d, ++p;
      if (*p++ != '-') continue;
      while ((d = hexDigit(*p)) >= 0) end = end * 16 + (uint64_t)d, ++p;
      if (address < start || address >= end) continue;
      /* PERMS and OFFSET */
      for (int field = 0; field < 2; ++field) {
        while (*p == ' ') ++p;
        while (*p != ' ' && *p != '\0') ++p;
      }
      while (*p == ' ') ++p;
      while ((d = hexDigit(*p)) >= 0) major = major * 16 + (uint64_t)d, ++p;
      if (*p++ != ':') continue;
      while ((d = hexDigit(*p)) >= 0) minor = minor * 16 + (uint64_t)d, ++p;
      while (*p == ' ') ++p;
      while (*p >= '0' && *p <= '9') inode = inode * 10 + (uint64_t)(*p - '0'), ++p;
      /* The kernel's own encoding of a device number, as makedev gives it. */
      *dev = ((major & 0xfffff000ULL) << 32) | ((major & 0xfffULL) << 8) | ((minor & 0xffffff00ULL) << 12) |
             (minor & 0xffULL);
      *ino = inode;
      found = 1;
    }
    if (found) break;
  }
  kernel3(kSysClose, fd, 0, 0);
  return found;
}

static uintptr_t g_nextObject = 1;
/* What the process that judges asks to be asked about beyond files and bare names. */
static uint32_t g_asks = kGateAsksActivity | kGateAsksPaths;

/* A path the loader may open unasked: one with a slash and without a control character, which
   no library's name holds and whose refusal is said where the loader looks for it. */
static int plainPath(const char* name) {
  int slash = 0;
  for (const char* c = name; c != NULL && *c != '\0'; ++c) {
    if ((unsigned char)*c < 0x20 || *c == 0x7f) return 0;
    if (*c == '/') slash = 1;
  }
  return slash;
}

#define EXPORTED __attribute__((visibility("default")))

EXPORTED unsigned int la_version(unsigned int version) {
  /* The module's own file, so that the process that judged it knows the loader took that one. */
  struct GateRequest request = {0};
  request.kind = kGateHello;
  request.loaderVersion = version;
  if (!mappingAt((uintptr_t)&la_version, &request.dev, &request.ino)) leave(kGateExitStatus);
  g_asks = ask(&request, "")->asks;
  return version < LAV_CURRENT ? version : LAV_CURRENT;
}

EXPORTED char* la_objsearch(const char* name, uintptr_t* cookie, unsigned int flag) {
  /* A path is opened as it stands, and what it opens is asked about once mapped. */
  if (flag == LA_SER_ORIG && plainPath(name) && (g_asks & kGateAsksPaths) == 0) return (char*)name;
  struct GateRequest request = {0};
  request.kind = kGateSearch;
  request.flag = flag;
  request.needer = cookie != NULL ? *cookie : 0;
  const struct GateAnswer* answer = ask(&request, name);
  if (answer->verdict != kGateLookFor) return (char*)name;
  char* kept = g_names[g_nextName++ % 16];
  copyBytes(kept, g_answer + sizeof *answer, answer->nameLength + 1);
  return kept;
}

EXPORTED unsigned int la_objopen(struct link_map* map, Lmid_t lmid, uintptr_t* cookie) {
  struct GateRequest request = {0};
  request.kind = kGateOpen;
  request.object = g_nextObject++;
  request.space = (uint64_t)lmid;
  if (cookie != NULL) *cookie = request.object;
  /* Where its dynamic section lies is inside what was mapped of its file. */
  uintptr_t inside = map->l_ld != NULL ? (uintptr_t)map->l_ld : (uintptr_t)map->l_addr;
  if (!mappingAt(inside, &request.dev, &request.ino)) request.dev = request.ino = 0;
  ask(&request, map->l_name);
  return 0;
}

EXPORTED void la_activity(uintptr_t* cookie, unsigned int flag) {
  (void)cookie;
  if ((g_asks & kGateAsksActivity) == 0) return;
  struct GateRequest request = {0};
  request.kind = kGateActivity;
  request.flag = flag;
  ask(&request, "");
}
