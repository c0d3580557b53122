// Names that the tool makes in the file system and must not leave behind,
// even when a signal ends the process. Not for use outside src/platform.
#ifndef SNSTAMP_PLATFORM_REMOVED_NAME_POSIX_H_
#define SNSTAMP_PLATFORM_REMOVED_NAME_POSIX_H_

#include <signal.h>

#include <string>

namespace snstamp {

/// Holds back SIGINT, SIGTERM and SIGHUP while it lives, so that none of
/// them arrives between making, renaming or removing a name and telling
/// RemovedName about it.
class RemovalSignalsBlocked {
 public:
  RemovalSignalsBlocked();
  ~RemovalSignalsBlocked();
  RemovalSignalsBlocked(const RemovalSignalsBlocked&) = delete;
  RemovalSignalsBlocked& operator=(const RemovalSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

/// A name that is removed when this object goes, and also when SIGINT,
/// SIGTERM or SIGHUP ends the process while the name is held: the handler
/// removes the name and then lets the signal end the process as it would
/// have. A signal that was ignored at start-up (SIGHUP under nohup) stays
/// ignored, and the handlers are in place only while a name is held. One
/// name at a time is removed on a signal (a run has one temporary); a
/// second held at once is removed by its destructor only. SIGKILL cannot be
/// caught.
class RemovedName {
 public:
  RemovedName() = default;
  ~RemovedName();
  RemovedName(const RemovedName&) = delete;
  RemovedName& operator=(const RemovedName&) = delete;

  /// Takes charge of |name|, just made by the caller, who holds
  /// RemovalSignalsBlocked across both.
  void Hold(std::string name);
  /// Gives up charge without removing the name (it is now the finished
  /// file's); called with RemovalSignalsBlocked held.
  void Release();
  bool held() const { return !name_.empty(); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  bool removed_on_signal_ = false;
};

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_REMOVED_NAME_POSIX_H_
