// Names that the tool makes in the file system and must not leave behind,
// even when a signal ends the process, and the signals that could end it
// while it writes. Not for use outside src/platform.
#ifndef SNSTAMP_PLATFORM_TERMINATING_SIGNALS_POSIX_H_
#define SNSTAMP_PLATFORM_TERMINATING_SIGNALS_POSIX_H_

#include <signal.h>

#include <string>

namespace snstamp {

/// The asynchronous signals whose default action ends the process: HUP,
/// INT, QUIT, TERM, USR1, USR2, ALRM, VTALRM, PROF, XCPU, POLL, PWR, STKFLT
/// and the real-time signals. Not SIGPIPE and SIGXFSZ, which the tool
/// ignores so that a closed pipe or a file-size limit is an ordinary write
/// failure, nor the synchronous ones (SEGV, BUS, FPE, ILL, ABRT, TRAP, SYS)
/// that a fault raises and a sanitizer handles. One set for every use:
/// the signals on which a held name is removed and those held back while a
/// file is rewritten in place.
const sigset_t& TerminatingSignals();

/// Holds back every terminating signal while it lives: none arrives between
/// making, renaming or removing a name and telling NameToRemove about it, nor
/// in the middle of a rewrite in place. One sent meanwhile is delivered,
/// with its usual effect, when this object goes.
class TerminatingSignalsHeld {
 public:
  TerminatingSignalsHeld();
  ~TerminatingSignalsHeld();
  TerminatingSignalsHeld(const TerminatingSignalsHeld&) = delete;
  TerminatingSignalsHeld& operator=(const TerminatingSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

/// A name that is removed when this object goes, and also when a
/// terminating signal ends the process while the name is held: the handler
/// removes the name and then lets the signal end the process as it would
/// have. A signal that was ignored at start-up (SIGHUP under nohup) stays
/// ignored, and the handlers are in place only while a name is held. One
/// name at a time is removed on a signal (a run has one temporary); a
/// second held at once is removed by its destructor only. SIGKILL cannot be
/// caught.
class NameToRemove {
 public:
  NameToRemove() = default;
  ~NameToRemove();
  NameToRemove(const NameToRemove&) = delete;
  NameToRemove& operator=(const NameToRemove&) = delete;

  /// Takes charge of |name|, just made by the caller, who holds
  /// TerminatingSignalsHeld across both.
  void Hold(std::string name);
  /// Gives up charge without removing the name (it is now the finished
  /// file's); called with TerminatingSignalsHeld.
  void Release();
  /// Removes the name held, if any, and gives up charge of it.
  void Remove();
  bool held() const { return !name_.empty(); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  bool removed_on_signal_ = false;
};

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_TERMINATING_SIGNALS_POSIX_H_
