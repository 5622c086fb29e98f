#include "convert/io/signal_cleanup.h"

#ifdef _WIN32

namespace dropshrink {

void PrepareSignalCleanup() {}
SignalShield::SignalShield() {}
SignalShield::~SignalShield() {}
int RemoveOnSignal(const std::string&) { return -1; }
void KeepOnSignal(int) {}

}  // namespace dropshrink

#else

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

namespace dropshrink {

namespace {

// The handler touches nothing but these atomics, the slots' bytes and
// async-signal-safe calls.
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the handler needs lock-free atomics");

// Several conversions at once, each with at most a file or two at a time.
constexpr int kSlotCount = 64;

enum SlotState : int { kFree, kFilling, kArmed, kRemoving };

struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};

Slot slots[kSlotCount];
std::atomic<int> shieldsUp{0};
// Set by the handler before it waits for the shields: a shield raised
// after that never starts its work, so the wait ends.
std::atomic<bool> ending{false};

const int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM,
                              SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

void EndingSignals(sigset_t* set) {
  sigemptyset(set);
  for (int signal : kEndingSignals) sigaddset(set, signal);
}

void OnEndingSignal(int signal) {
  const int savedErrno = errno;
  ending.store(true);
  // A thread inside a shield is between creating a file and registering it,
  // or between renaming one and forgetting it: let it finish. It cannot be
  // this thread, which the shield keeps the signal away from. A second is
  // far more than a few system calls take; a stuck file system does not
  // keep the process alive.
  for (int waited = 0; shieldsUp.load() != 0 && waited < 1000; ++waited) {
    const timespec millisecond = {0, 1000000};
    nanosleep(&millisecond, nullptr);
  }
  for (Slot& slot : slots) {
    int armed = kArmed;
    if (slot.state.compare_exchange_strong(armed, kRemoving)) unlink(slot.path);
  }
  // Ends the process as the signal would have, with its status: the signal
  // stays blocked until this handler returns.
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
  errno = savedErrno;
}

void Install() {
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction current;
  if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
    sigaction(SIGXFSZ, &ignore, nullptr);

  struct sigaction handler;
  std::memset(&handler, 0, sizeof handler);
  handler.sa_handler = OnEndingSignal;
  // Every ending signal waits while the handler runs, so two of them never
  // interleave their cleanups.
  EndingSignals(&handler.sa_mask);
  for (int signal : kEndingSignals) {
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        !(current.sa_flags & SA_SIGINFO))
      sigaction(signal, &handler, nullptr);
  }
}

}  // namespace

void PrepareSignalCleanup() {
  static std::once_flag once;
  std::call_once(once, Install);
}

SignalShield::SignalShield() {
  PrepareSignalCleanup();
  sigset_t endingSignals;
  EndingSignals(&endingSignals);
  pthread_sigmask(SIG_BLOCK, &endingSignals, &savedMask_);
  shieldsUp.fetch_add(1);
  // The process is ending: this thread waits for the end rather than make
  // a file the handler might no longer see.
  if (ending.load()) {
    shieldsUp.fetch_sub(1);
    for (;;) pause();
  }
}

SignalShield::~SignalShield() {
  shieldsUp.fetch_sub(1);
  // A signal that came meanwhile is delivered here, after the shield is
  // down, and finds the work complete.
  pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
}

int RemoveOnSignal(const std::string& path) {
  PrepareSignalCleanup();
  if (path.empty() || path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlotCount; ++i) {
    int free = kFree;
    if (!slots[i].state.compare_exchange_strong(free, kFilling)) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].state.store(kArmed);
    return i;
  }
  return -1;
}

void KeepOnSignal(int slot) {
  if (slot < 0 || slot >= kSlotCount) return;
  // A slot the handler has taken stays taken: the process is ending.
  int armed = kArmed;
  slots[slot].state.compare_exchange_strong(armed, kFree);
}

}  // namespace dropshrink

#endif
