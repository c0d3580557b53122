#include "platform/removed_name_posix.h"

#include <unistd.h>

#include <array>
#include <atomic>

namespace snstamp {

namespace {

constexpr std::array<int, 3> RemovalSignals = {SIGINT, SIGTERM, SIGHUP};

// The name the handler removes. A run holds one temporary at a time; a
// second name held at once is still removed by its destructor, just not
// on a signal.
std::atomic<const char*> signalled_name{nullptr};
std::array<struct sigaction, RemovalSignals.size()> dispositions_before{};
std::array<bool, RemovalSignals.size()> handled{};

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
  for (std::size_t i = 0; i < RemovalSignals.size(); ++i) {
    sigaction(RemovalSignals[i], nullptr, &dispositions_before[i]);
    handled[i] = dispositions_before[i].sa_handler != SIG_IGN;
    if (handled[i]) sigaction(RemovalSignals[i], &ours, nullptr);
  }
}

void RestoreHandlers() {
  for (std::size_t i = 0; i < RemovalSignals.size(); ++i) {
    if (handled[i]) sigaction(RemovalSignals[i], &dispositions_before[i], nullptr);
  }
}

}  // namespace

RemovalSignalsBlocked::RemovalSignalsBlocked() {
  sigset_t removal;
  sigemptyset(&removal);
  for (const int s : RemovalSignals) sigaddset(&removal, s);
  sigprocmask(SIG_BLOCK, &removal, &previous_);
}

RemovalSignalsBlocked::~RemovalSignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void RemovedName::Hold(std::string name) {
  name_ = std::move(name);
  if (signalled_name.load() == nullptr) {
    signalled_name.store(name_.c_str());
    removed_on_signal_ = true;
    InstallHandlers();
  }
}

void RemovedName::Release() {
  if (removed_on_signal_) {
    signalled_name.store(nullptr);
    RestoreHandlers();
    removed_on_signal_ = false;
  }
  name_.clear();
}

RemovedName::~RemovedName() {
  if (!held()) return;
  const RemovalSignalsBlocked blocked;
  unlink(name_.c_str());
  Release();
}

}  // namespace snstamp
