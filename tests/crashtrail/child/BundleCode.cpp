// The code of a bundle's library as the crash trail's child program loads it: a thread of its own
// that waits for a byte on a pipe and then crashes one of several ways, in its own code, inside a
// C library call it makes, or in the library it pulled in from its bundle; and a deep call that
// leaves its return addresses on the caller's stack. Built twice: as the bundle's library and,
// with ZELVO_TEST_DEPENDENCY, as the library in its bundle that it pulls in.

#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

volatile int* volatile g_nowhere = nullptr;
const char* volatile g_badText = reinterpret_cast<const char*>(16);
void (*volatile g_noFunction)() = nullptr;

}  // namespace

#if defined(ZELVO_TEST_DEPENDENCY)

extern "C" __attribute__((visibility("default"), noinline, no_sanitize("address", "undefined"))) void dependencyFault() {
  *g_nowhere = 3;
}

#else

extern "C" void dependencyFault();

namespace {

int g_trigger = -1;
int g_report = -1;
char g_how[32];

__attribute__((noinline, no_sanitize("address", "undefined"))) void faultHere() { *g_nowhere = 1; }

// A C library call handed an address nothing is mapped at.
__attribute__((noinline)) void faultInTheCLibrary() {
  char copy[64];
  std::memcpy(copy, g_badText, sizeof copy);
  ::write(-1, copy, 1);
}

// Words on the stack that point anywhere, nowhere, into the kernel or at unreadable memory; the
// handler must walk past them to the call, reading none of them as an address.
__attribute__((noinline)) void faultAmongWildWords() {
  volatile std::uintptr_t wild[256];
  for (int i = 0; i < 256; ++i)
    wild[i] = i % 4 == 0   ? std::uintptr_t(16) * std::uintptr_t(i)
              : i % 4 == 1 ? ~std::uintptr_t(0) - std::uintptr_t(i)
              : i % 4 == 2 ? std::uintptr_t(0xffff800000000000ull) + std::uintptr_t(i)
                           : std::uintptr_t(&wild[0]) - std::uintptr_t(4096 * (i + 1));
  ::write(-1, const_cast<std::uintptr_t*>(&wild[0]), 0);
  std::size_t length = std::strlen(g_badText);
  ::write(-1, &length, 0);
}

void* waitThenCrash(void*) {
  char byte = 0;
  while (::read(g_trigger, &byte, 1) < 0) {
  }
  if (std::strcmp(g_how, "fault") == 0) faultHere();
  if (std::strcmp(g_how, "libc") == 0) faultInTheCLibrary();
  if (std::strcmp(g_how, "wild") == 0) faultAmongWildWords();
  if (std::strcmp(g_how, "abort") == 0) std::abort();
  if (std::strcmp(g_how, "null-call") == 0) g_noFunction();
  if (std::strcmp(g_how, "dependency") == 0) dependencyFault();
  // Says it runs its own code from now on, and does until something from outside ends the process.
  if (std::strcmp(g_how, "spin") == 0 && ::write(g_report, &byte, 1) == 1)
    for (volatile unsigned long turns = 0;; turns = turns + 1) {
    }
  std::_Exit(2);  // no crash came
}

}  // namespace

// What the child program looks up; the build hides everything else.
extern "C" {

// Starts the thread, which crashes `how` once a byte can be read from `trigger` (or, for "spin",
// writes a byte to `report` and runs its own code for good).
__attribute__((visibility("default"))) void crashingStart(int trigger, int report, const char* how) {
  g_trigger = trigger;
  g_report = report;
  std::strncpy(g_how, how, sizeof g_how - 1);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, waitThenCrash, nullptr) == 0) pthread_detach(thread);
}

// Where a call inside the library returns to: a return address of its own code, as its frames on
// a stack hold them.
__attribute__((noinline)) void* returnAddressHere() {
  void* address = __builtin_return_address(0);
  asm volatile("" : "+r"(address));
  return address;
}

__attribute__((visibility("default"), noinline)) void* crashingReturnAddress() {
  void* address = returnAddressHere();
  asm volatile("" : "+r"(address));
  return address;
}

// Calls itself `depth` times and returns: its return addresses stay behind on the caller's stack,
// below where the caller goes on.
__attribute__((visibility("default"), noinline)) int crashingCallDeep(int depth) {
  volatile char room[256];
  room[0] = char(depth);
  return depth <= 0 ? room[0] : crashingCallDeep(depth - 1) + room[0];
}

}  // extern "C"

#endif
