// Runs the built tool as a user does: in a directory of its own, with a
// pseudo-terminal as its controlling terminal, its stdout and stderr
// captured apart from what it shows on the terminal.
#ifndef SNSTAMP_TESTS_E2E_PTY_RUN_H_
#define SNSTAMP_TESTS_E2E_PTY_RUN_H_

#include <optional>
#include <string>
#include <vector>

namespace snstamp::e2e {

struct ToolRun {
  std::vector<std::string> arguments;
  std::string directory;
  /// Without one the tool has no console at all.
  bool controlling_terminal = true;
  /// Standard output on the terminal rather than redirected to a pipe.
  bool stdout_on_terminal = false;
  /// Runs as the unprivileged user "nobody", so permissions are enforced.
  bool as_nobody = false;
  /// Largest file the tool may write (RLIMIT_FSIZE), SIGXFSZ ignored.
  std::optional<unsigned long> file_size_limit;
};

struct ToolResult {
  int status = -1;  ///< exit status, or -1 where the tool did not exit
  std::string terminal;
  std::string out;
  std::string err;
};

ToolResult RunTool(const ToolRun& run);

}  // namespace snstamp::e2e

#endif  // SNSTAMP_TESTS_E2E_PTY_RUN_H_
