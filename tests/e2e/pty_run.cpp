#include "tests/e2e/pty_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "tests/file_facts_posix.h"
#include "tests/needs.h"
#include "tests/scratch_directory.h"

namespace snstamp::e2e {

namespace {

// Only a guard against a hung tool, never a measure of speed.
constexpr int HangGuardMilliseconds = 60000;

// Ends the child with |what| on its standard error, allocating nothing.
[[noreturn]] void ChildFails(const char* what) {
  for (const std::string_view part :
       {std::string_view("test harness: "), std::string_view(what), std::string_view("\n")}) {
    (void)!write(STDERR_FILENO, part.data(), part.size());
  }
  _exit(127);
}

// The array of pointers execve takes: one to each of |texts|, then a null
// pointer. The texts stay where they are.
std::vector<char*> ExecArray(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// The built tool and fault library, copied byte for byte into a directory
// of the test run's own that every user may enter but none but its owner
// may change: the build tree may lie where the unprivileged user cannot go
// (a home directory of mode 0700), and it runs the tool too. Made once, on
// the first run, removed when the test program ends.
class ReachableBuild : ScratchDirectory {
 public:
  ReachableBuild() {
    for (const char* built : {SNSTAMP_BINARY, SNSTAMP_FAULTS_LIBRARY}) {
      std::filesystem::copy_file(built, CopyOf(built));
      std::filesystem::permissions(CopyOf(built), EveryoneMayRun);
    }
    std::filesystem::permissions(dir, EveryoneMayRun);
  }
  std::string Tool() const { return CopyOf(SNSTAMP_BINARY); }
  std::string Faults() const { return CopyOf(SNSTAMP_FAULTS_LIBRARY); }
  const std::string& Directory() const { return dir; }

 private:
  static constexpr auto EveryoneMayRun =
      std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
      std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
      std::filesystem::perms::others_exec;
  std::string CopyOf(const char* built) const {
    return Path(std::filesystem::path(built).filename().string());
  }
};

const ReachableBuild& Reachable() {
  static const ReachableBuild build;
  return build;
}

// The tool's environment: the test's own but SNSTAMP_SCRIPT, then the
// run's variables in place of any the test had, and where faults are asked
// for, the fault library and its rules.
std::vector<std::string> ToolEnvironment(const ToolRun& run) {
  std::vector<std::string> environment;
  const auto set_by_run = [&](std::string_view text) {
    return std::ranges::any_of(run.environment, [&](const std::string& variable) {
      return text.starts_with(variable.substr(0, variable.find('=') + 1));
    });
  };
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text(*variable);
    const bool replaced = text.starts_with("SNSTAMP_SCRIPT=") || set_by_run(text) ||
                          (!run.faults.empty() && (text.starts_with("LD_PRELOAD=") ||
                                                   text.starts_with("SNSTAMP_TEST_FAULTS=") ||
                                                   text.starts_with("ASAN_OPTIONS=")));
    if (!replaced) environment.emplace_back(text);
  }
  environment.insert(environment.end(), run.environment.begin(), run.environment.end());
  if (!run.faults.empty()) {
    environment.push_back("LD_PRELOAD=" + Reachable().Faults());
    environment.push_back("SNSTAMP_TEST_FAULTS=" + run.faults);
    // A sanitized tool checks that its runtime is the first library loaded;
    // the fault library must come first, in front of its interceptors.
    const char* asan_options = getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0") +
                          (asan_options != nullptr ? std::string(":") + asan_options : ""));
  }
  return environment;
}

// In the child, between fork and exec: sets the process up as a shell
// would and starts the tool with |argv| and |envp|. The test runner has
// other threads, one of which may have held the allocator's lock at the
// fork, so only calls that are safe in a signal handler are made here;
// whatever needs memory is made before the fork.
[[noreturn]] void StartTool(const ToolRun& run, char* const* argv, char* const* envp, int terminal,
                            int out, int err) {
  setsid();
  if (run.controlling_terminal && ioctl(terminal, TIOCSCTTY, 0) != 0) ChildFails("TIOCSCTTY");
  const int in = run.controlling_terminal ? terminal : open("/dev/null", O_RDONLY);
  dup2(in, STDIN_FILENO);
  dup2(run.stdout_on_terminal ? terminal : out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  if (chdir(run.directory.c_str()) != 0) ChildFails("chdir");
  // A parent (this test runner, Python, a service manager) may have left
  // signals ignored or blocked; a shell starts a command with neither.
  for (const int s : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) (void)signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (run.file_size_limit) {
    const rlimit limit{*run.file_size_limit, *run.file_size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) ChildFails("setrlimit");
  }
  if (run.in_child) run.in_child();
  if (run.unprivileged && RunsAsRoot() &&
      (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0)) {
    ChildFails("setuid");
  }
  execve(argv[0], argv, envp);
  ChildFails("execve");
}

}  // namespace

namespace child {

namespace {

// The line of /proc/self/uid_map (gid_map) that maps |id| to itself.
std::string SelfMap(unsigned id) { return std::to_string(id) + " " + std::to_string(id) + " 1"; }
// Made before any fork: the child may not allocate.
const std::string UserMap = SelfMap(getuid());
const std::string GroupMap = SelfMap(getgid());

void WriteProcFile(const char* path, std::string_view text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    ChildFails(path);
  }
  close(fd);
}

void PrivateMounts() {
  // As root, a mount namespace alone. An ordinary user's is owned by a
  // user namespace in which they are still themselves: the creator has
  // every capability over it until the tool's exec, which drops them all.
  const bool root = RunsAsRoot();
  if (unshare(root ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    ChildFails("private mount namespace");
  }
  if (!root) {
    WriteProcFile("/proc/self/uid_map", UserMap);
    WriteProcFile("/proc/self/setgroups", "deny");
    WriteProcFile("/proc/self/gid_map", GroupMap);
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    ChildFails("private mount namespace");
  }
}

}  // namespace

void WithoutProc() {
  PrivateMounts();
  if (mount("tmpfs", "/proc", "tmpfs", MS_RDONLY, "size=4k") != 0) ChildFails("cover /proc");
}

void BindOver(const char* source, const char* target, bool read_only) {
  PrivateMounts();
  if (mount(source, target, nullptr, MS_BIND, nullptr) != 0) ChildFails("bind mount");
  if (read_only &&
      mount(nullptr, target, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    ChildFails("read-only remount");
  }
}

void OverlayAt(const char* layers, const char* target) {
  PrivateMounts();
  if (mount("overlay", target, "overlay", 0, layers) != 0) ChildFails("overlay mount");
}

void TmpfsOver(const char* target, const char* options) {
  PrivateMounts();
  // The copy of the tool may lie under |target|: its directory, held before
  // the tmpfs covers it, is bound back at its own path.
  const char* tool_directory = Reachable().Directory().c_str();
  const int held = open(tool_directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (held < 0) ChildFails("open the tool's directory");
  if (mount("tmpfs", target, "tmpfs", 0, options) != 0) ChildFails("tmpfs mount");
  if (access(tool_directory, X_OK) == 0) return;  // not under |target|
  char source[32] = "/proc/self/fd/";             // and the number, formatted without allocating
  int digits = 1;
  for (int n = held; n >= 10; n /= 10) ++digits;
  for (int n = held, i = digits; i > 0; n /= 10) source[14 + --i] = static_cast<char>('0' + n % 10);
  if (mkdir(tool_directory, 0755) != 0 ||
      mount(source, tool_directory, nullptr, MS_BIND, nullptr) != 0) {
    ChildFails("bind the tool's directory");
  }
}

void ClosedPipeAs(int fd) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0 || close(pipe_ends[0]) != 0 || dup2(pipe_ends[1], fd) != fd) {
    ChildFails("closed pipe");
  }
}

void PausedNonBlockingTerminal() {
  int terminal = -1;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    if (!isatty(fd)) continue;
    terminal = fd;
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) ChildFails("O_NONBLOCK");
  }
  if (terminal < 0 || tcflow(terminal, TCOOFF) != 0) ChildFails("tcflow");
}

}  // namespace child

long long RunningTool::PositionIn(const std::string& path) const {
  // The file is known by its device and inode: the name the tool's
  // descriptor shows depends on the mounts of the one who looks, and a tool
  // in a mount namespace of its own (in a chroot, say) shows another.
  struct stat wanted {};
  if (stat(path.c_str(), &wanted) != 0) return -1;
  const std::string fds = "/proc/" + std::to_string(pid_) + "/fd/";
  for (int fd = 0; fd < 64; ++fd) {
    struct stat held {};
    if (stat((fds + std::to_string(fd)).c_str(), &held) != 0 || held.st_dev != wanted.st_dev ||
        held.st_ino != wanted.st_ino) {
      continue;
    }
    std::ifstream info("/proc/" + std::to_string(pid_) + "/fdinfo/" + std::to_string(fd));
    std::string key;
    long long position = -1;
    info >> key >> position;  // "pos:" comes first
    return position;
  }
  return -1;
}

bool RunningTool::Alive() const {
  // A child that has ended but not been waited for is a zombie: "Z".
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string pid;
  std::string name;
  std::string state;
  stat >> pid >> name >> state;
  return stat && state != "Z";
}

long RunningTool::SystemCallWaitedIn() const {
  // "running", or the call's number and its arguments; -1 outside a call.
  std::ifstream info("/proc/" + std::to_string(pid_) + "/syscall");
  std::string number;
  info >> number;
  return !Alive() || number.empty() || number == "running" ? -1 : std::stol(number);
}

void RunningTool::ResumeOutput() const {
  const int terminal = open(ptsname(terminal_), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0 || tcflow(terminal, TCOON) != 0) throw std::runtime_error("tcflow");
  close(terminal);
}

void RunningTool::HangUp() {
  close(terminal_);
  terminal_ = -1;
}

ToolResult RunTool(const ToolRun& run) {
  int master = -1;
  int slave = -1;
  termios raw{};
  cfmakeraw(&raw);  // the bytes the tool writes, no CR added before LF
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) throw std::runtime_error("openpty");
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");

  std::vector<std::string> command = run.run_under;
  command.push_back(Reachable().Tool());
  command.insert(command.end(), run.arguments.begin(), run.arguments.end());
  const std::vector<std::string> environment = ToolEnvironment(run);
  const std::vector<char*> argv = ExecArray(command);
  const std::vector<char*> envp = ExecArray(environment);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    close(master);
    close(out[0]);
    close(err[0]);
    StartTool(run, argv.data(), envp.data(), slave, out[1], err[1]);
  }
  close(slave);
  close(out[1]);
  close(err[1]);

  ToolResult result;
  if (run.meanwhile) {
    RunningTool running(pid, master);
    run.meanwhile(running);
  }
  pollfd fds[] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[] = {&result.terminal, &result.out, &result.err};
  int open_streams = 0;
  for (const pollfd& p : fds) open_streams += p.fd >= 0 ? 1 : 0;
  while (open_streams > 0) {
    const int ready = poll(fds, 3, HangGuardMilliseconds);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        // EOF on a pipe, EIO on the terminal once the tool has let go of it.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.peak_memory_kib = usage.ru_maxrss;
  return result;
}

}  // namespace snstamp::e2e
