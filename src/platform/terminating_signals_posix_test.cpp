#include "platform/terminating_signals_posix.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/scratch_directory.h"

namespace snstamp {
namespace {

// Runs |child| in a child process, which ends with status 0 where |child|
// returns; gives how the child ended (as waitpid says).
template <typename Child>
int InChild(Child child) {
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    child();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

bool EndedBy(int status, int signal_number) {
  return WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
}

class TerminatingSignalsTest : public testing::Test, protected ScratchDirectory {
 protected:
  // A name made and held, as a replacement holds its temporary.
  void MakeAndHold(NameToRemove& name, const std::string& file) const {
    const TerminatingSignalsHeld held;
    Put(file, "temporary");
    name.Hold(Path(file));
  }
  bool Exists(const std::string& file) const { return access(Path(file).c_str(), F_OK) == 0; }
};

// Each terminating signal removes the held name and still ends the process
// by that signal; the signals outside the set end it and leave the name.
TEST_F(TerminatingSignalsTest, EachTerminatingSignalRemovesTheHeldNameAndEndsTheProcess) {
  struct Case {
    int signal_number;
    bool terminating;
  };
  std::vector<Case> cases;
  for (const int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                      SIGPROF, SIGXCPU, SIGPOLL, SIGPWR, SIGSTKFLT}) {
    cases.push_back({s, true});
  }
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) cases.push_back({s, true});
  for (const int s : {SIGPIPE, SIGXFSZ, SIGABRT}) cases.push_back({s, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal_number));
    EXPECT_EQ(sigismember(&TerminatingSignals(), c.signal_number), c.terminating ? 1 : 0);
    const int status = InChild([&] {
      NameToRemove name;
      MakeAndHold(name, "temp");
      (void)raise(c.signal_number);
    });
    EXPECT_TRUE(EndedBy(status, c.signal_number)) << status;
    EXPECT_EQ(Exists("temp"), !c.terminating);
    unlink(Path("temp").c_str());
  }
}

// A signal sent while the signals are held arrives, with its usual effect,
// only once the hold ends.
TEST_F(TerminatingSignalsTest, SignalHeldBackArrivesWhenTheHoldEnds) {
  const int status = InChild([&] {
    NameToRemove name;
    {
      const TerminatingSignalsHeld held;
      (void)raise(SIGTERM);
      Put("temp", "temporary");
      name.Hold(Path("temp"));
      Put("reached", "");
    }
    Put("not reached", "");
  });
  EXPECT_TRUE(EndedBy(status, SIGTERM)) << status;
  EXPECT_EQ(Names(), std::set<std::string>{"reached"});
}

// The hold gives back the mask it found: a signal blocked before stays
// blocked after.
TEST_F(TerminatingSignalsTest, HoldRestoresTheMaskItFound) {
  const int status = InChild([&] {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, nullptr);
    { const TerminatingSignalsHeld held; }
    sigset_t now;
    sigprocmask(SIG_BLOCK, nullptr, &now);
    if (sigismember(&now, SIGUSR1) != 1 || sigismember(&now, SIGTERM) != 0) _exit(1);
  });
  EXPECT_EQ(status, 0);
}

// A signal ignored at start-up (SIGHUP under nohup) stays ignored while a
// name is held.
TEST_F(TerminatingSignalsTest, IgnoredSignalStaysIgnored) {
  const int status = InChild([&] {
    (void)signal(SIGHUP, SIG_IGN);
    NameToRemove name;
    MakeAndHold(name, "temp");
    (void)raise(SIGHUP);
    if (!Exists("temp")) _exit(1);
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(Exists("temp"));  // removed as the holder went
}

// Once the name is released (it is the finished file's) or removed, the
// dispositions found are back, those of the signals outside the set
// untouched: a signal then has its usual effect and the name stays.
TEST_F(TerminatingSignalsTest, ReleasedNameStaysAndTheDispositionsFoundAreBack) {
  static volatile sig_atomic_t caught = 0;
  const int status = InChild([&] {
    struct sigaction theirs {};
    theirs.sa_handler = [](int s) { caught = s; };
    // SIGPIPE is outside the set: its disposition is never touched.
    const int theirs_on[] = {SIGHUP, SIGUSR1, SIGRTMAX, SIGPIPE};
    for (const int s : theirs_on) sigaction(s, &theirs, nullptr);
    for (int round = 0; round < 2; ++round) {  // released, then removed
      NameToRemove name;
      MakeAndHold(name, round == 0 ? "finished" : "temp");
      if (round == 0) {
        const TerminatingSignalsHeld held;
        name.Release();
      } else {
        name.Remove();
      }
      if (name.held()) _exit(1);
    }
    if (Exists("temp")) _exit(2);
    for (const int s : theirs_on) {
      caught = 0;
      (void)raise(s);
      if (caught != s) _exit(3);
    }
    (void)raise(SIGTERM);
  });
  EXPECT_TRUE(EndedBy(status, SIGTERM)) << status;
  EXPECT_EQ(Names(), std::set<std::string>{"finished"});
}

// One name at a time is removed on a signal; a second held meanwhile goes
// with its holder and leaves the first in the signal's charge, and once the
// first is released the next name held is removed on a signal again.
TEST_F(TerminatingSignalsTest, OneNameAtATimeIsRemovedOnASignal) {
  const int second_went = InChild([&] {
    NameToRemove first;
    MakeAndHold(first, "first");
    {
      NameToRemove second;
      MakeAndHold(second, "second");
    }
    (void)raise(SIGINT);
  });
  EXPECT_TRUE(EndedBy(second_went, SIGINT)) << second_went;
  EXPECT_EQ(Names(), std::set<std::string>{});
  const int status = InChild([&] {
    NameToRemove first;
    MakeAndHold(first, "first");
    {
      NameToRemove second;
      MakeAndHold(second, "second");
    }
    if (Exists("second") || !Exists("first")) _exit(1);
    {
      const TerminatingSignalsHeld held;
      first.Release();
    }
    NameToRemove third;
    MakeAndHold(third, "third");
    // The first, taken up again while the third is held, is no longer the
    // one the signal removes: letting it go leaves the third's in place.
    MakeAndHold(first, "again");
    first.Remove();
    (void)raise(SIGINT);
  });
  EXPECT_TRUE(EndedBy(status, SIGINT)) << status;
  EXPECT_EQ(Names(), std::set<std::string>{"first"});
}

}  // namespace
}  // namespace snstamp
