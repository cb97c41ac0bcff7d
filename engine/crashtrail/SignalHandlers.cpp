#include "engine/crashtrail/SignalHandlers.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "engine/crashtrail/CodeRanges.h"
#include "engine/crashtrail/Trail.h"

namespace nuvrel::crashtrail {

namespace {

constexpr int kSignalCount = 6;

std::atomic<std::uint64_t> g_faultSeq{0};
struct sigaction g_previous[kSignalCount];
bool g_installed[kSignalCount];

int signalIndex(int signal) {
  for (int i = 0; i < kSignalCount; ++i)
    if (kCrashSignals[i] == signal) return i;
  return -1;
}

// Marks the fault on the thread's running slot, else in the next outside record, which it returns.
OutsideFault* markFault(Layout& layout, int signal) {
  const std::uint64_t seq = g_faultSeq.fetch_add(1) + 1;
  const auto self = static_cast<std::uint64_t>(::pthread_self());
  layout.latestFaultTime = std::time(nullptr);
  for (Slot& slot : layout.slots) {
    if (slot.threadNumber != 0 && slot.thread == self && slot.depth != 0) {
      slot.signal = signal;
      slot.faultSeq = seq;
      return nullptr;
    }
  }
  // The four records are used in turn; seq is cleared first so a half-written record reads unused.
  OutsideFault& record = layout.outsideFaults[seq & (kOutsideFaultCount - 1)];
  record.seq = 0;
  record.thread = self;
  record.signal = signal;
  record.bundle = 0;
  record.seq = seq;
  return &record;
}

}  // namespace

bool faultRepeatsOnReturn(int signal, int code) {
  const bool hardwareKind = signal == SIGILL || signal == SIGFPE || signal == SIGBUS || signal == SIGSEGV;
  return hardwareKind && code > 0;
}

void onSignal(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  Layout* layout = g_layout.load();
  // Outside plug-in actions (a thread a bundle started itself, say) the trail knows nothing of
  // whose code ran: the faulting code itself tells. Looked for once the fault is marked, so that a
  // walk cut short still leaves the mark.
  if (OutsideFault* outside = layout != nullptr ? markFault(*layout, signal) : nullptr)
    outside->bundle = bundleOfFault(info, context);
  const int index = signalIndex(signal);
  if (index >= 0) {
    // From here on the signal belongs to whatever handled it before the trail.
    ::sigaction(signal, &g_previous[index], nullptr);
    if (layout != nullptr) layout->handlersInstalled = 0;
    const int code = info != nullptr ? info->si_code : 0;
    // A processor fault simply happens again on return; anything else has to be sent again. The
    // signal stays blocked while this handler runs, so it arrives only after the return.
    if (!faultRepeatsOnReturn(signal, code)) ::raise(signal);
  }
  errno = savedErrno;
}

void installCrashHandlers(Layout& layout) {
  markEngineCode();
  bool all = true;
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction action {};
    action.sa_sigaction = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    g_installed[i] = ::sigaction(kCrashSignals[i], &action, &g_previous[i]) == 0;
    all = all && g_installed[i];
  }
  if (all) layout.handlersInstalled = 1;
}

Trail::Closer::~Closer() {
  if (g_trail.load() == nullptr) return;
  Layout* layout = g_layout.load();
  if (layout != nullptr) layout->handlersInstalled = 0;
  for (int i = 0; i < kSignalCount; ++i) {
    if (!g_installed[i]) continue;
    // A handler that someone installed over ours stays: it is theirs now.
    struct sigaction current {};
    if (::sigaction(kCrashSignals[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
        current.sa_sigaction == onSignal)
      ::sigaction(kCrashSignals[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
  if (layout != nullptr) layout->closedCleanly = 1;
}

}  // namespace nuvrel::crashtrail
