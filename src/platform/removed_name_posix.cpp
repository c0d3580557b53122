#include "platform/removed_name_posix.h"

#include <unistd.h>

#include <array>
#include <atomic>

namespace snstamp {

namespace {

constexpr std::array<int, 3> RemovalSignals = {SIGINT, SIGTERM, SIGHUP};

// The held names, read by the handler. A run holds one name at a time; a
// few slots spare let tests hold several. A name that finds no free slot is
// still removed by its destructor, just not on a signal.
std::array<std::atomic<const char*>, 4> held_names{};
int names_held = 0;  // changed only with the removal signals blocked
std::array<struct sigaction, RemovalSignals.size()> dispositions_before{};
std::array<bool, RemovalSignals.size()> handled{};

extern "C" void RemoveHeldNamesAndEnd(int signal_number) {
  // Only async-signal-safe calls: unlink, sigaction, raise.
  for (const std::atomic<const char*>& name : held_names) {
    if (const char* held = name.load()) unlink(held);
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigaction(signal_number, &default_action, nullptr);
  // Blocked while this handler runs; delivered, and fatal, once it returns.
  (void)raise(signal_number);
}

void InstallHandlers() {
  struct sigaction ours {};
  ours.sa_handler = RemoveHeldNamesAndEnd;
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
  for (std::size_t i = 0; i < held_names.size(); ++i) {
    if (held_names[i].load() == nullptr) {
      slot_ = static_cast<int>(i);
      held_names[i].store(name_.c_str());
      if (names_held++ == 0) InstallHandlers();
      return;
    }
  }
}

void RemovedName::Release() {
  if (slot_ >= 0) {
    held_names[static_cast<std::size_t>(slot_)].store(nullptr);
    if (--names_held == 0) RestoreHandlers();
    slot_ = -1;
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
