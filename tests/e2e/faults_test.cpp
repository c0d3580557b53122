// The built tool under faults and hostile input: killed mid-copy, racing
// other runs, losing its terminal, fed garbage. Whatever happens, it prints
// one outcome, and "snstamp.hex" is the old file or the whole new one.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "tests/e2e/mounts.h"
#include "tests/e2e/tool_test.h"

namespace snstamp::e2e {
namespace {

#ifdef __SANITIZE_ADDRESS__
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

// The ways a run puts "snstamp.hex" in place.
enum class Way { NewFile, Rename, InPlace };

const char* NameOf(Way way) {
  switch (way) {
    case Way::NewFile:
      return "a new file";
    case Way::Rename:
      return "a rename over the previous one";
    case Way::InPlace:
      return "a rewrite in place of the previous one";
  }
  return "?";
}

class Faults : public ToolTest {
 protected:
  // "snstamp.hex" as each way finds it: none, "previous", or "previous"
  // with a second link "link.hex"; no temporary of an earlier run.
  void PutPrevious(Way way) {
    std::filesystem::remove(Path("snstamp.hex"));
    std::filesystem::remove(Path("link.hex"));
    if (way != Way::NewFile) Put("snstamp.hex", "previous");
    if (way == Way::InPlace) {
      ASSERT_EQ(link(Path("snstamp.hex").c_str(), Path("link.hex").c_str()), 0);
    }
    for (const std::string& name : Names()) {
      if (name.ends_with(".tmp")) std::filesystem::remove(Path(name));
    }
  }
  // "snstamp.hex" is what it was before the run or |whole|, through every
  // link; nothing else is left but, after SIGKILL between the naming of
  // the temporary and its rename over the previous file, that complete
  // temporary.
  void ExpectPreviousOrWhole(Way way, const std::string& whole) {
    const bool exists = std::filesystem::exists(Path("snstamp.hex"));
    EXPECT_TRUE(exists || way == Way::NewFile);
    const std::string output = exists ? Get("snstamp.hex") : "";
    EXPECT_TRUE(!exists || (way != Way::NewFile && output == "previous") || output == whole);
    if (way == Way::InPlace) {
      EXPECT_EQ(Get("link.hex"), output);
    }
    std::set<std::string> left = Names();
    for (const char* name : {"image01.hex", "large.hex", "snstamp.hex", "link.hex"}) {
      left.erase(name);
    }
    for (const std::string& name : left) {
      EXPECT_TRUE(way == Way::Rename && left.size() == 1 && Get(name) == whole) << name;
    }
  }

  // The image that most cases copy, made only for those.
  const std::string& Large() {
    if (large_.empty()) {
      large_ = Image(30'000'000);
      Put("large.hex", large_);
    }
    return large_;
  }

 private:
  std::string large_;
};

// Killed at points through the copy and its end, on every way: a new file,
// a rename over the previous one, a rewrite in place of a previous one with
// another link; with each kind of temporary. SIGKILL for the first two
// with an unnamed temporary; SIGTERM, which removes a named temporary and
// is held while the old file is rewritten in place, for the rest (SIGKILL
// leaves a named temporary part written, and its cut into a rewrite in
// place is the rewrite-in-place tests' matter).
TEST_F(Faults, KilledMidCopyLeavesTheOldOutputOrTheWholeNewOne) {
  const std::string stamped_large = StampedImage(Large());
  struct Case {
    Way way;
    bool named;  // a named temporary, as without /proc
    int signal_number;
  };
  const Case cases[] = {
      {Way::NewFile, false, SIGKILL}, {Way::Rename, false, SIGKILL}, {Way::InPlace, false, SIGTERM},
      {Way::NewFile, true, SIGTERM},  {Way::Rename, true, SIGTERM},  {Way::InPlace, true, SIGTERM},
  };
  for (const Case& c : cases) {
    if (c.named && !CanRunWithoutProc) continue;
    for (const double fraction : {0.0, 0.3, 0.6, 0.9, 1.0}) {
      SCOPED_TRACE(std::string(NameOf(c.way)) + (c.named ? ", named" : "") + ", killed at " +
                   std::to_string(fraction));
      PutPrevious(c.way);
      ToolRun run;
      run.arguments = {"large.hex", "001.234.567"};
      if (c.named) run.in_child = child::WithoutProc;  // no O_TMPFILE can be named
      run.meanwhile = [&](RunningTool& tool) {
        const auto target = static_cast<long long>(fraction * static_cast<double>(Large().size()));
        WaitUntil(tool, [&] { return tool.PositionIn(Path("large.hex")) >= target; });
        kill(tool.pid(), c.signal_number);
      };
      EXPECT_EQ(Run(run).out, "");
      ExpectPreviousOrWhole(c.way, stamped_large);
    }
  }
}

TEST_F(Faults, ParallelRunsEachPrintOneOutcomeAndOneCompleteOutputWins) {
  constexpr int Runs = 8;
  std::vector<std::string> references(Runs);
  std::vector<std::string> serials(Runs);
  const std::string image = Image(2'000'000);
  for (int i = 0; i < Runs; ++i) {
    serials[i] = "00000000" + std::to_string(i + 1);
    Put("in" + std::to_string(i) + ".hex", image);
    // Each run's own output, made alone in a directory of its own.
    const std::string alone = Path("alone" + std::to_string(i));
    mkdir(alone.c_str(), 0777);
    std::filesystem::copy_file(Path("in0.hex"), alone + "/in.hex");
    ToolRun run;
    run.arguments = {"in.hex", serials[i]};
    run.directory = alone;
    ASSERT_EQ(RunTool(run).terminal, Success);
    references[i] = ReadFile(alone + "/snstamp.hex");
    std::filesystem::remove_all(alone);
  }

  std::vector<ToolResult> results(Runs);
  std::vector<std::thread> threads;
  threads.reserve(Runs);
  for (int i = 0; i < Runs; ++i) {
    threads.emplace_back([&, i] {
      results[i] = Run({"in" + std::to_string(i) + ".hex", serials[i]});
    });
  }
  for (std::thread& t : threads) t.join();

  std::set<std::string> winners;
  for (int i = 0; i < Runs; ++i) {
    EXPECT_TRUE(results[i].terminal == Success || results[i].terminal == CannotCreate)
        << results[i].terminal;
    EXPECT_EQ(results[i].status, 0);
    if (results[i].terminal == Success) winners.insert(references[i]);
  }
  EXPECT_TRUE(winners.contains(Get("snstamp.hex")));
  for (const std::string& name : Names()) {
    EXPECT_FALSE(name.ends_with(".tmp")) << name;
  }
}

TEST_F(Faults, TerminalGoingAwayMidRunEndsTheRunAndLeavesNoPartialOutput) {
  const std::string& large = Large();
  Put("snstamp.hex", "previous");
  ToolRun run;
  run.arguments = {"large.hex", "001.234.567"};
  run.meanwhile = [&](RunningTool& tool) {
    WaitUntil(tool, [&] { return tool.PositionIn(Path("large.hex")) >= 10'000'000; });
    tool.HangUp();
  };
  const ToolResult result = Run(run);
  const std::string output = Get("snstamp.hex");
  if (result.terminal == Success) {  // the copy won the race
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(output, StampedImage(large));
  } else {
    EXPECT_EQ(result.signal, SIGHUP);
    EXPECT_EQ(output, "previous");
  }
  EXPECT_EQ(Names(), (std::set<std::string>{"image01.hex", "large.hex", "snstamp.hex"}));
}

// Under nohup the hang-up does not end the run: every console line then
// fails, each guard's failure goes one guard out, and the run ends with the
// report, written or not, instead of retrying the terminal forever.
TEST_F(Faults, TerminalGoneUnderNohupEndsWithTheReport) {
  const std::string& large = Large();
  std::vector<std::string> reports;
  for (const bool stdout_closed : {false, false, true}) {
    std::filesystem::remove(Path("snstamp.hex"));
    ToolRun run;
    run.arguments = {"large.hex", "001.234.567"};
    run.in_child = [stdout_closed] {
      (void)signal(SIGHUP, SIG_IGN);
      if (stdout_closed) child::ClosedPipeAs(STDOUT_FILENO);
    };
    run.meanwhile = [&](RunningTool& tool) {
      WaitUntil(tool, [&] { return tool.PositionIn(Path("large.hex")) > 0; });
      tool.HangUp();
    };
    const ToolResult result = Run(run);
    EXPECT_EQ(result.status, 217) << "signal " << result.signal;
    if (stdout_closed) {
      EXPECT_EQ(result.out, "");
    } else {
      EXPECT_TRUE(result.out.starts_with("An unhandled exception occurred at 0x")) << result.out;
      EXPECT_NE(result.out.find("\r\nUnknown Run-Time error : 005\r\n"), std::string::npos);
      reports.push_back(result.out);
    }
    // The copy was complete before the success line failed.
    EXPECT_EQ(Get("snstamp.hex"), StampedImage(large));
  }
  // Addresses are offsets in the module: wherever it was loaded, the same
  // failure is reported the same.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], reports[1]);
}

// A terminal left non-blocking by an earlier program, with its output
// stopped (Ctrl-S) when the run ends: the success line waits until the
// output goes on (Ctrl-Q) and then arrives whole, whichever way the tool
// reaches the terminal.
TEST_F(Faults, StoppedNonBlockingTerminalGetsTheWholeLineWhenItGoesOn) {
  struct Case {
    const char* name;
    bool controlling_terminal;
    bool stdout_on_terminal;
  };
  const Case cases[] = {
      {"standard output, no controlling terminal", false, true},
      {"standard output, the controlling terminal", true, true},
      {"the controlling terminal, standard output redirected", true, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Path("snstamp.hex"));
    ToolRun run;
    run.arguments = {"image01.hex", "001.234.567"};
    run.controlling_terminal = c.controlling_terminal;
    run.stdout_on_terminal = c.stdout_on_terminal;
    run.in_child = child::PausedNonBlockingTerminal;
    bool waited = false;
    run.meanwhile = [&](RunningTool& tool) {
      // The output is in place before the success line: the tool is then
      // waiting for the terminal, in poll or, on a blocking descriptor, in
      // the write itself.
      const auto waiting = [&] {
        const long call = tool.SystemCallWaitedIn();
        return (call == SYS_poll || call == SYS_ppoll || call == SYS_write) &&
               Get("snstamp.hex") == stamped;
      };
      WaitUntil(tool, waiting);
      waited = waiting();
      tool.ResumeOutput();
    };
    const ToolResult result = Run(run);
    EXPECT_TRUE(waited) << c.name;
    EXPECT_EQ(result.terminal, Success) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.status, 0) << c.name;
    EXPECT_EQ(Get("snstamp.hex"), stamped) << c.name;
  }
}

// Every asynchronous signal whose default action ends the process (Ctrl-C,
// Ctrl-\\, kill, a closed terminal, a CPU limit, a timer), on a file system
// where the temporary has a name: the temporary goes with the run, and the
// run ends by that signal.
TEST_F(Faults, SignalsMidCopyRemoveTheNamedTemporary) {
  if (!CanRunWithoutProc) GTEST_SKIP() << "the sanitizer needs /proc";
  const std::string& large = Large();
  Put("snstamp.hex", "previous");
  for (const int signal_number :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
        SIGPOLL, SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX}) {
    ToolRun run;
    run.arguments = {"large.hex", "001.234.567"};
    run.in_child = [signal_number] {
      child::WithoutProc();  // no O_TMPFILE can be named: a named temporary
      (void)signal(signal_number, SIG_DFL);
      const rlimit no_core{0, 0};  // as a login shell sets it: SIGQUIT leaves no core file
      setrlimit(RLIMIT_CORE, &no_core);
    };
    run.meanwhile = [&](RunningTool& tool) {
      WaitUntil(tool, [&] { return tool.PositionIn(Path("large.hex")) >= 10'000'000; });
      kill(tool.pid(), signal_number);
    };
    const ToolResult result = Run(run);
    EXPECT_EQ(result.signal, signal_number);
    EXPECT_EQ(Get("snstamp.hex"), "previous") << signal_number;
    EXPECT_EQ(Names(), (std::set<std::string>{"image01.hex", "large.hex", "snstamp.hex"}))
        << signal_number;
  }
  // A signal ignored at start-up stays ignored: the run goes on to the end.
  ToolRun nohup;
  nohup.arguments = {"large.hex", "001.234.567"};
  nohup.in_child = [] {
    child::WithoutProc();
    (void)signal(SIGHUP, SIG_IGN);
  };
  nohup.meanwhile = [&](RunningTool& tool) {
    WaitUntil(tool, [&] { return tool.PositionIn(Path("large.hex")) >= 10'000'000; });
    kill(tool.pid(), SIGHUP);
  };
  ExpectOutcome(Run(nohup), Success);
  EXPECT_EQ(Get("snstamp.hex"), StampedImage(large));
}

// --chmod-deny: no file there can be given a mode, so the old file is
// rewritten in place.
TEST_F(Faults, FileSystemWithoutTmpfileGetsTheOutput) {
  SNSTAMP_NEEDS_FUSE();
  for (const char* options : {"", "--chmod-deny"}) {
    const BindfsMount fuse(*this, options);
    ToolRun run;
    run.arguments = {"image01.hex", "001.234.567"};
    run.directory = fuse.path();
    std::ofstream(fuse.path() + "/image01.hex", std::ios::binary) << Get("image01.hex");
    std::ofstream(fuse.path() + "/snstamp.hex") << "previous";
    ExpectOutcome(RunTool(run), Success);
    EXPECT_EQ(ReadFile(fuse.path() + "/snstamp.hex"), stamped) << options;
    EXPECT_EQ(Names("fuse"), (std::set<std::string>{"image01.hex", "snstamp.hex"})) << options;
  }
}

TEST_F(Faults, StreamsImagesOfAnySizeInTheMemoryOfOneLine) {
  const std::string& large = Large();
  const ToolResult small = Run({"image01.hex", "001.234.567"});
  const ToolResult copied = Run({"large.hex", "001.234.567"});
  EXPECT_EQ(copied.terminal, Success);
  EXPECT_EQ(Get("snstamp.hex"), StampedImage(large));
  EXPECT_LT(copied.peak_memory_kib - small.peak_memory_kib, 8 * 1024)
      << "peak " << copied.peak_memory_kib << " KiB for 30 MB, " << small.peak_memory_kib
      << " KiB for the example";
}

// A line after the first record longer than the memory the tool may have
// is copied whole, by the line rules: no such line is held. The line ends
// with LF alone and holds a NUL halfway; an end mark follows the last line.
TEST_F(Faults, LineLongerThanTheToolsMemoryIsCopiedByTheLineRules) {
  const std::string half(16 << 20, 'x');
  Put("long.hex",
      std::string(Record) + "\r\n" + half + '\0' + half + "\n:00000001FF\r\n\x1A" + half);
  ToolRun run;
  run.arguments = {"long.hex", "001.234.567"};
  if (Sanitized) {
    // The sanitizer's runtime reserves terabytes of address space and
    // cannot start under a limit of it: its allocator refuses every block
    // above the limit instead.
    const char* options = getenv("ASAN_OPTIONS");
    run.run_under = {"/usr/bin/env", std::string("ASAN_OPTIONS=") + (options ? options : "") +
                                         ":max_allocation_size_mb=24"};
  } else {
    run.in_child = [] {
      // Below the line's 32 MiB, above the 8 MiB of address space the tool
      // needs for itself.
      const rlimit limit{24 << 20, 24 << 20};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    };
  }
  ExpectOutcome(Run(run), Success);
  // Compared whole, not shown: a difference would print 16 MiB.
  EXPECT_TRUE(Get("snstamp.hex") ==
              std::string(StampedRecord) + "\r\n" + half + "\r\n:00000001FF\r\n");
}

TEST_F(Faults, HostileInputGivesOneOutcomeAndNoCrash) {
  std::uint32_t state = 42;
  std::string garbage(65536, '\0');
  for (char& c : garbage) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  Put("garbage.hex", garbage);
  Put("marks.hex", std::string(1000, '\x1A'));
  const std::string wide_first_line = std::string(Record) + std::string(1'000'000, 'x');
  Put("wide.hex", wide_first_line + "\r\n:00000001FF\r\n");
  Put("new\nline.hex", Get("image01.hex"));
  Put("-dash.hex", Get("image01.hex"));
  const std::string long_serial(100'000, '1');

  struct Case {
    std::string input;
    std::string serial;
    std::string terminal;
    std::string output;  // empty: no "snstamp.hex" is made
  };
  const Case cases[] = {
      {"garbage.hex", "001.234.567", NotANumber("001.234.567"), ""},
      {"marks.hex", "001.234.567", NotANumber("001.234.567"), ""},
      {"/dev/null", "001.234.567", NotFound, ""},
      {"image01.hex", long_serial, NotANumber(long_serial), ""},
      {"wide.hex", "001.234.567", Success,
       StampedRecord + std::string(1'000'000, 'x') + "\r\n:00000001FF\r\n"},
      {"new\nline.hex", "001.234.567", Success, stamped},
      {"-dash.hex", "001.234.567", Success, stamped},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Path("snstamp.hex"));
    ExpectOutcome(Run({c.input, c.serial}), c.terminal);
    if (c.output.empty()) {
      EXPECT_FALSE(std::filesystem::exists(Path("snstamp.hex"))) << c.input;
    } else {
      EXPECT_EQ(Get("snstamp.hex"), c.output) << c.input;
    }
  }
}

TEST_F(Faults, HundredMegabyteLineIsCopiedWhole) {
  // A line this long is the point of the test.
  const std::string line =
      std::string(Record) + std::string(100'000'000, 'x');  // NOLINT(bugprone-string-constructor)
  Put("huge.hex", line);
  ExpectOutcome(Run({"huge.hex", "001.234.567"}), Success);
  const std::string output = Get("snstamp.hex");
  EXPECT_EQ(output.size(), line.size() + 2);
  EXPECT_TRUE(output.starts_with(StampedRecord));
  EXPECT_TRUE(output.ends_with("xxx\r\n"));
}

}  // namespace
}  // namespace snstamp::e2e
