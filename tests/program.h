// Other programs that tests use for a set-up or a look (bindfs, setfacl,
// nm), started directly with their arguments, no shell between.
#ifndef SNSTAMP_TESTS_PROGRAM_H_
#define SNSTAMP_TESTS_PROGRAM_H_

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace snstamp {

/// Starts |arguments| (the program first, looked up in PATH) with its
/// standard output on |output| and its standard error on |errors| (-1: the
/// test's own) and waits for it; true where it ended with status 0.
inline bool RunProgram(const std::vector<std::string>& arguments, int output = -1,
                       int errors = -1) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  if (errors >= 0) posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
  pid_t pid = -1;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  return started == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

/// The standard output of |arguments|, run as RunProgram does, through a
/// file (a pipe would wait for any daemon the program leaves behind).
inline std::string ProgramOutput(const std::vector<std::string>& arguments) {
  FILE* file = std::tmpfile();
  if (file == nullptr) return {};
  std::string output;
  if (RunProgram(arguments, fileno(file))) {
    std::rewind(file);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
      output.append(buffer, n);
  }
  (void)std::fclose(file);
  return output;
}

}  // namespace snstamp

#endif  // SNSTAMP_TESTS_PROGRAM_H_
