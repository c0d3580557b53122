// Runs the built tool as a user does: in a directory of its own, with a
// pseudo-terminal as its controlling terminal, its stdout and stderr
// captured apart from what it shows on the terminal.
#ifndef SNSTAMP_TESTS_E2E_PTY_RUN_H_
#define SNSTAMP_TESTS_E2E_PTY_RUN_H_

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace snstamp::e2e {

/// The tool while it runs, for a test to act on.
class RunningTool {
 public:
  /// |terminal| is RunTool's master side of the pseudo-terminal, lent while
  /// the test acts: HangUp() closes it and sets it to -1, so that RunTool
  /// neither reads nor closes a descriptor number that may be reused.
  RunningTool(pid_t pid, int& terminal) : pid_(pid), terminal_(terminal) {}
  pid_t pid() const { return pid_; }
  /// The position in the file |path| that the tool has open, or -1 where it
  /// has none open (yet, or any more).
  long long PositionIn(const std::string& path) const;
  /// True while the tool has not ended.
  bool Alive() const;
  /// Closes the terminal's master side, as when the terminal window closes.
  void HangUp();
  /// The number of the system call the tool waits in (SYS_write, ...), or
  /// -1 while it runs or once it has ended.
  long SystemCallWaitedIn() const;
  /// Restarts the terminal's output after a stop (Ctrl-Q after Ctrl-S).
  void ResumeOutput() const;

 private:
  pid_t pid_;
  int& terminal_;
};

struct ToolRun {
  std::vector<std::string> arguments;
  std::string directory;
  /// Without one the tool has no console at all.
  bool controlling_terminal = true;
  /// Standard output on the terminal rather than redirected to a pipe.
  bool stdout_on_terminal = false;
  /// Runs where permissions bind it: as the user "nobody" where the tests
  /// run as root, as the user themselves where they do not.
  bool unprivileged = false;
  /// Largest file the tool may write (RLIMIT_FSIZE). SIGXFSZ and SIGPIPE
  /// are at their defaults, as a shell leaves them.
  std::optional<unsigned long> file_size_limit;
  /// Where not empty, faults injected into the tool's calls: it runs with
  /// the fault library (tests/e2e/faults_preload.c) preloaded and these
  /// rules, e.g. "write:short,fsync:EIO" (that file lists every rule).
  std::string faults;
  /// Variables ("SNSTAMP_SCRIPT=1") set for the tool, in place of any of
  /// that name in the test's environment. SNSTAMP_SCRIPT is never taken
  /// from the test's environment: a run without it here is the default path.
  std::vector<std::string> environment;
  /// Where not empty, a program that starts the tool (a tracer): its path
  /// and arguments, before the tool's own command line.
  std::vector<std::string> run_under;
  /// Called in the child just before it drops privileges and starts the
  /// tool, with its standard streams in place: to change its namespace,
  /// its signals or its descriptors as a user's set-up would. It runs
  /// between fork and exec of a threaded test runner: only calls that are
  /// safe in a signal handler, nothing that allocates.
  std::function<void()> in_child;
  /// Called once the tool has started, before its output is read.
  std::function<void(RunningTool&)> meanwhile;
};

struct ToolResult {
  int status = -1;  ///< exit status, or -1 where the tool did not exit
  int signal = 0;   ///< the signal that ended it, if one did
  long peak_memory_kib = 0;
  std::string terminal;
  std::string out;
  std::string err;
};

ToolResult RunTool(const ToolRun& run);

/// Set-ups for ToolRun::in_child; each ends the child with a message on
/// failure. The namespace is the child's own: the test's is untouched. An
/// ordinary user's child makes it in a user namespace of its own in which
/// it stays that user: it mounts there, and the tool it starts has no
/// privilege the user lacks.
namespace child {
/// A private mount namespace in which /proc shows nothing: an empty tmpfs
/// covers it (a mount a user namespace inherits cannot be taken away).
void WithoutProc();
/// A private mount namespace in which |source| is bound over |target|,
/// read-only where |read_only| says so.
void BindOver(const char* source, const char* target, bool read_only = false);
/// A private mount namespace in which overlayfs shows the layers that
/// |layers| names ("lowerdir=...,upperdir=...,workdir=...") at |target|.
void OverlayAt(const char* layers, const char* target);
/// A private mount namespace in which a tmpfs mounted with |options|
/// ("size=64k") covers |target|; the tool's working directory, entered
/// before, stays in reach.
void TmpfsOver(const char* target, const char* options);
/// Descriptor |fd| made the write end of a pipe whose reader is gone.
void ClosedPipeAs(int fd);
/// The terminal left non-blocking (O_NONBLOCK on standard input and output
/// where they are the terminal), as an earlier program may leave it, and its
/// output stopped, as by Ctrl-S.
void PausedNonBlockingTerminal();
}  // namespace child

}  // namespace snstamp::e2e

#endif  // SNSTAMP_TESTS_E2E_PTY_RUN_H_
