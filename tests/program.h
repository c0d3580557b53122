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

/// What |arguments|, run as RunProgram does, writes to its standard output
/// (and its standard error where |with_errors|), through a file (a pipe
/// would wait for any daemon the program leaves behind); |*succeeded|, where
/// given, says whether it ended with status 0.
inline std::string CapturedOutput(const std::vector<std::string>& arguments, bool with_errors,
                                  bool* succeeded = nullptr) {
  FILE* file = std::tmpfile();
  if (file == nullptr) return {};
  const bool ended_well = RunProgram(arguments, fileno(file), with_errors ? fileno(file) : -1);
  if (succeeded != nullptr) *succeeded = ended_well;
  std::string output;
  std::rewind(file);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    output.append(buffer, n);
  (void)std::fclose(file);
  return output;
}

/// The standard output of |arguments|, run as RunProgram does; empty where
/// it did not end with status 0.
inline std::string ProgramOutput(const std::vector<std::string>& arguments) {
  bool succeeded = false;
  std::string output = CapturedOutput(arguments, false, &succeeded);
  return succeeded ? output : std::string();
}

}  // namespace snstamp

#endif  // SNSTAMP_TESTS_PROGRAM_H_
