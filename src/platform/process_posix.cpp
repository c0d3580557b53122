#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/process.h"

namespace snstamp {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void PrepareProcess() {
  // A write then fails with EPIPE or EFBIG instead of ending the process:
  // the console's write is a failed write like any other (status 1 or 217),
  // the output's a full disk.
  (void)signal(SIGPIPE, SIG_IGN);
  (void)signal(SIGXFSZ, SIG_IGN);
}

std::optional<std::string> ScriptSetting() {
  const char* value = std::getenv("SNSTAMP_SCRIPT");  // NOLINT(concurrency-mt-unsafe): one thread
  if (value == nullptr) return std::nullopt;
  return value;
}

void EndProcess(int status) {
  (void)std::fflush(nullptr);  // nothing is left to report a failure to
  _exit(status);
}

}  // namespace snstamp
