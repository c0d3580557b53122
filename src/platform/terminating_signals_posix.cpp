#include "platform/terminating_signals_posix.h"

#include <unistd.h>

#include <atomic>

namespace snstamp {

namespace {

sigset_t MakeTerminatingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                      SIGPROF, SIGXCPU, SIGPOLL, SIGPWR, SIGSTKFLT}) {
    sigaddset(&set, s);
  }
  // SIGRTMIN leaves out the real-time signals that the C library keeps for
  // itself.
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
  return set;
}

// The name the handler removes. A run holds one temporary at a time; a
// second name held at once is still removed by its destructor, just not
// on a signal.
std::atomic<const char*> signalled_name{nullptr};
struct sigaction dispositions_before[NSIG] {};
bool handled[NSIG]{};

extern "C" void RemoveHeldNameAndEnd(int signal_number) {
  // Only async-signal-safe calls: unlink, sigaction, raise.
  if (const char* held = signalled_name.load()) unlink(held);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigaction(signal_number, &default_action, nullptr);
  // Blocked while this handler runs; delivered, and fatal, once it returns.
  (void)raise(signal_number);
}

void InstallHandlers() {
  struct sigaction ours {};
  ours.sa_handler = RemoveHeldNameAndEnd;
  sigfillset(&ours.sa_mask);
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&TerminatingSignals(), s) != 1) continue;
    sigaction(s, nullptr, &dispositions_before[s]);
    handled[s] = dispositions_before[s].sa_handler != SIG_IGN;
    if (handled[s]) sigaction(s, &ours, nullptr);
  }
}

void RestoreHandlers() {
  for (int s = 1; s < NSIG; ++s) {
    if (handled[s]) sigaction(s, &dispositions_before[s], nullptr);
    handled[s] = false;
  }
}

}  // namespace

const sigset_t& TerminatingSignals() {
  static const sigset_t set = MakeTerminatingSignals();
  return set;
}

TerminatingSignalsHeld::TerminatingSignalsHeld() {
  sigprocmask(SIG_BLOCK, &TerminatingSignals(), &previous_);
}

TerminatingSignalsHeld::~TerminatingSignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void NameToRemove::Hold(std::string name) {
  name_ = std::move(name);
  if (signalled_name.load() == nullptr) {
    signalled_name.store(name_.c_str());
    removed_on_signal_ = true;
    InstallHandlers();
  }
}

void NameToRemove::Release() {
  if (removed_on_signal_) {
    signalled_name.store(nullptr);
    RestoreHandlers();
    removed_on_signal_ = false;
  }
  name_.clear();
}

void NameToRemove::Remove() {
  if (!held()) return;
  const TerminatingSignalsHeld signals_held;
  unlink(name_.c_str());
  Release();
}

NameToRemove::~NameToRemove() { Remove(); }

}  // namespace snstamp
