// Other programs that tests use for a set-up or a look (bindfs, setfacl,
// nm), started directly with their arguments, no shell between.
#ifndef SNSTAMP_TESTS_PROGRAM_H_
#define SNSTAMP_TESTS_PROGRAM_H_

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace snstamp {

/// Runs |arguments| (the program first, looked up in PATH) and gives its
/// standard output, or nothing where it could not be started or did not
/// end with status 0 (|ok| says which).
inline std::string ProgramOutput(const std::vector<std::string>& arguments, bool* ok = nullptr) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = -1;
  if (started == 0) waitpid(pid, &status, 0);
  const bool succeeded = started == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (ok != nullptr) *ok = succeeded;
  return succeeded ? output : std::string();
}

/// Runs |arguments| as ProgramOutput does; true where it ended with 0.
inline bool RunProgram(const std::vector<std::string>& arguments) {
  bool ok = false;
  (void)ProgramOutput(arguments, &ok);
  return ok;
}

}  // namespace snstamp

#endif  // SNSTAMP_TESTS_PROGRAM_H_
