// The built tool rewriting an old "snstamp.hex" in place, on the set-ups
// that send it there and the ones that make it fail. Each outcome is judged
// by loading it: a full copy-on-write disk, a lasting write error, SIGKILL
// at any call and a power cut at any moment leave the old image, the whole
// new one, or a file that Python intelhex and srec_cat both refuse, beside
// a copy of the old content; never a mix a loader would take. What a
// rename would lose or refuse sends the file in place, and it keeps it.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "tests/e2e/loaded_image.h"
#include "tests/e2e/mounts.h"
#include "tests/e2e/tool_test.h"
#include "tests/file_facts_posix.h"
#include "tests/needs.h"
#include "tests/program.h"

namespace snstamp::e2e {
namespace {

// The image the tool is to leave, and the one it finds.
struct Images {
  std::string old_image;
  std::string new_image;
};

// About 135 KB: the rewrite writes it in three blocks.
constexpr unsigned Lines = 3000;

class RewriteInPlace : public ToolTest {
 protected:
  // |directory| (made where missing) emptied, then given "in.hex" and an
  // old "snstamp.hex" with a second link "other.hex", which sends it in
  // place.
  void PutLinkedOldImage(const std::string& directory) const {
    std::filesystem::create_directories(directory);
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      std::filesystem::remove(entry.path());
    }
    std::ofstream(directory + "/in.hex", std::ios::binary) << input;
    std::ofstream(directory + "/snstamp.hex", std::ios::binary) << images.old_image;
    ASSERT_EQ(link((directory + "/snstamp.hex").c_str(), (directory + "/other.hex").c_str()), 0);
  }

  // The tool run on "in.hex" in |directory| with |faults|; |*pid| is its
  // process id.
  static ToolResult RunIn(const std::string& directory, const std::string& faults, pid_t* pid) {
    ToolRun run;
    run.arguments = {"in.hex", "001.234.567"};
    run.directory = directory;
    run.faults = faults;
    run.meanwhile = [pid](RunningTool& tool) { *pid = tool.pid(); };
    return RunTool(run);
  }

  // Expects what the run |result| of process |pid| left in |directory|: its
  // "snstamp.hex" the old or the new image, or one every reader refuses
  // that starts with the unfinished mark beside "snstamp.hex.<pid>.0.old", the old
  // content, mode 0600, the runner's; no named temporary. A run that ended
  // by itself said which: success for the new image alone; it left the
  // copy beside a refused file, and beside the old image only where
  // |write_back_may_fail| (a lasting failure: the write-back of a file
  // whose first write failed fails too). Returns the outcome.
  static std::string ExpectOldNewOrRecoverable(const ToolResult& result, pid_t pid,
                                               const std::string& directory, const Images& images,
                                               bool write_back_may_fail = false) {
    const std::string output = directory + "/snstamp.hex";
    std::string outcome = LoadedAs(output, images.old_image, images.new_image);
    EXPECT_TRUE(outcome == "old" || outcome == "new" || outcome == "refused") << outcome;
    std::vector<std::string> copies;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.ends_with(".tmp")) << name;
      if (name.starts_with("snstamp.hex.") && name.ends_with(".old")) copies.push_back(name);
    }
    const bool copy_expected = outcome == "refused" || (outcome == "old" && write_back_may_fail);
    if (result.signal != SIGKILL) {
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(result.terminal, outcome == "new" ? Success : CannotCreate);
      EXPECT_LE(copies.size(), copy_expected ? 1u : 0u) << outcome;
      if (outcome == "refused") {
        EXPECT_EQ(copies.size(), 1u);
      }
    }
    // A copy that has its name is whole, killed or not.
    for (const std::string& name : copies) {
      const std::string copy = (std::filesystem::path(directory) / name).string();
      EXPECT_TRUE(ReadFile(copy) == images.old_image) << name << " is not the old image whole";
      EXPECT_EQ(Status(copy).st_mode & 07777, 0600u);
      EXPECT_EQ(Status(copy).st_uid, geteuid());
      EXPECT_EQ(AclOf(copy).find("user:nobody"), std::string::npos) << AclOf(copy);
    }
    if (outcome == "refused" || (copy_expected && !copies.empty())) {
      // The mark, or as much of it as a disk that filled took.
      EXPECT_TRUE(outcome != "refused" || ReadFile(output).compare(7, 2, "01") == 0);
      EXPECT_EQ(copies, std::vector<std::string>{"snstamp.hex." + std::to_string(pid) + ".0.old"});
    }
    return outcome;
  }

  const std::string input = HexImage(Lines, 0);
  // The old image is longer: the rewrite must cut the file to length.
  const Images images{HexImage(Lines + 40, 0x5A), StampedImage(input)};
};

// Leaves about |bytes| free on the file system at |directory|, taking the
// rest with a preallocated file grown in steps (what a step takes beside
// its data is the file system's to say); fails where the room left is not
// within a fifth of |bytes|.
void LeaveFree(const std::string& directory, unsigned long long bytes) {
  const int filler = open((directory + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(filler, 0);
  unsigned long long taken = 0;
  unsigned long long left = 0;
  for (int step = 0; step < 20; ++step) {
    struct statvfs fs {};
    ASSERT_EQ(syncfs(filler), 0);
    ASSERT_EQ(fstatvfs(filler, &fs), 0);
    left = fs.f_bavail * fs.f_frsize;
    if (left <= bytes / 5 * 6) break;
    const unsigned long long more = (left - bytes) / 2 + 1;
    ASSERT_EQ(fallocate(filler, 0, static_cast<off_t>(taken), static_cast<off_t>(more)), 0);
    taken += more;
  }
  close(filler);
  ASSERT_TRUE(left >= bytes / 5 * 4 && left <= bytes / 5 * 6) << left << " bytes free";
}

// Case 1. A rewrite on a copy-on-write file system needs new room for
// every block it overwrites, while the copy of the old content, a clone,
// needs none: with room for the staged new content and half the old one,
// the rewrite runs out of room, and the old content goes back by cloning,
// which takes none. Each file system with a rewrite that grows the file
// and one that keeps its size.
TEST_F(RewriteInPlace, FullCopyOnWriteDiskGetsTheOldContentBack) {
  SNSTAMP_NEEDS_ROOT("mounts btrfs and XFS images");
  // Under 400 MB, so that the image fits a file-size limit of that size.
  const LoopMount btrfs(*this, "btrfs", 384, {"mkfs.btrfs", "-q"});
  const LoopMount xfs(*this, "xfs", 384, {"mkfs.xfs", "-q", "-m", "reflink=1"});
  const std::string big_input = HexImage(444'000, 0);  // 20 MB
  const std::string new_image = StampedImage(big_input);
  Put("big.hex", big_input);
  for (const LoopMount* mount : {&btrfs, &xfs}) {
    for (const bool grows : {true, false}) {
      SCOPED_TRACE(mount->path() + (grows ? ", growing" : ", the same size"));
      const std::string directory = mount->path() + (grows ? "/grows" : "/same");
      std::filesystem::create_directory(directory);
      const Images big{HexImage(grows ? 400'000 : 444'000, 0x5A), new_image};
      const std::string output = directory + "/snstamp.hex";
      std::ofstream(output, std::ios::binary) << big.old_image;
      ASSERT_TRUE(RunProgram({"setfacl", "-m", "u:nobody:rw", output}));  // so in place
      std::filesystem::remove(mount->path() + "/filler");
      LeaveFree(mount->path(), new_image.size() + big.old_image.size() / 2);
      pid_t pid = 0;
      ToolRun run;
      run.arguments = {Path("big.hex"), "001.234.567"};
      run.directory = directory;
      run.meanwhile = [&pid](RunningTool& tool) { pid = tool.pid(); };
      const ToolResult result = RunTool(run);
      EXPECT_EQ(ExpectOldNewOrRecoverable(result, pid, directory, big), "old");
      EXPECT_NE(AclOf(output).find("user:nobody:rw-"), std::string::npos);
    }
  }
}

// Case 1b. The copy of the old content on a copy-on-write file system is a
// clone that takes no room: with room for the staged new content and its
// rewrite, and not for a third image, the rewrite in place of an image as
// long goes through.
TEST_F(RewriteInPlace, CopyOnACopyOnWriteDiskTakesNoRoom) {
  SNSTAMP_NEEDS_ROOT("mounts btrfs and XFS images");
  const LoopMount btrfs(*this, "btrfs", 384, {"mkfs.btrfs", "-q"});
  const LoopMount xfs(*this, "xfs", 384, {"mkfs.xfs", "-q", "-m", "reflink=1"});
  const std::string big_input = HexImage(444'000, 0);  // 20 MB
  const Images big{HexImage(444'000, 0x5A), StampedImage(big_input)};
  Put("big.hex", big_input);
  for (const LoopMount* mount : {&btrfs, &xfs}) {
    SCOPED_TRACE(mount->path());
    const std::string directory = mount->path() + "/same";
    std::filesystem::create_directory(directory);
    const std::string output = directory + "/snstamp.hex";
    std::ofstream(output, std::ios::binary) << big.old_image;
    ASSERT_TRUE(RunProgram({"setfacl", "-m", "u:nobody:rw", output}));  // so in place
    LeaveFree(mount->path(), big.new_image.size() * 5 / 2);
    pid_t pid = 0;
    ToolRun run;
    run.arguments = {Path("big.hex"), "001.234.567"};
    run.directory = directory;
    run.meanwhile = [&pid](RunningTool& tool) { pid = tool.pid(); };
    EXPECT_EQ(ExpectOldNewOrRecoverable(RunTool(run), pid, directory, big), "new");
  }
}

// Case 1a. A fault late in a rewrite that grew the file, on a copy-on-write
// file system: the old content goes back by cloning, whatever its length,
// a whole number of blocks or not (the clone of a part-filled last block
// needs the file to end there). Each late call fails once in turn: the 5th
// and 6th sync (after the rest of the new content, after its first bytes),
// the cut to length, the last writes.
TEST_F(RewriteInPlace, LateFaultInAGrowingRewriteClonesTheOldContentBack) {
  SNSTAMP_NEEDS_ROOT("mounts btrfs and XFS images");
  const LoopMount btrfs(*this, "btrfs", 128, {"mkfs.btrfs", "-q"});
  const LoopMount xfs(*this, "xfs", 300, {"mkfs.xfs", "-q", "-m", "reflink=1"});
  const std::string grown_input = HexImage(400, 0);
  const std::size_t grown = StampedImage(grown_input).size();
  ASSERT_GT(grown, 16'000u);
  Put("grown.hex", grown_input);
  const std::string staged_and_rewritten = std::to_string(2 * grown);
  const std::string faults[] = {"fsync:EIO#5", "fsync:EIO#6", "ftruncate:EIO#1",
                                "write:ENOSPC@" + std::to_string(2 * grown - 100),
                                "write:ENOSPC@" + staged_and_rewritten};
  for (const LoopMount* mount : {&btrfs, &xfs}) {
    for (const std::size_t size : {4468u, 8113u, 4097u, 4096u, 1000u}) {
      for (const std::string& fault : faults) {
        SCOPED_TRACE(mount->path() + ", " + std::to_string(size) + " bytes, " + fault);
        const std::string directory = mount->path() + "/grows";
        std::filesystem::remove_all(directory);
        std::filesystem::create_directory(directory);
        const std::string old_image = HexImage(200, 0x5A).substr(0, size);
        const std::string output = directory + "/snstamp.hex";
        std::ofstream(output, std::ios::binary) << old_image;
        ASSERT_TRUE(RunProgram({"setfacl", "-m", "u:nobody:rw", output}));  // so in place
        const std::string acl = AclOf(output);
        ToolRun run;
        run.arguments = {Path("grown.hex"), "001.234.567"};
        run.directory = directory;
        run.faults = fault;
        const ToolResult result = RunTool(run);
        EXPECT_EQ(result.terminal, CannotCreate);
        EXPECT_TRUE(ReadFile(output) == old_image) << ReadFile(output).substr(0, 40);
        EXPECT_EQ(AclOf(output), acl);
        EXPECT_EQ(Names(directory.substr(dir.size() + 1)), std::set<std::string>{"snstamp.hex"});
      }
    }
  }
}

// Case 2. From the Nth byte on every write fails, the write-back's too:
// N at the edges and inside each stretch of writes (the new content staged,
// the old one copied aside, the rewrite), wherever the copy's writes go.
TEST_F(RewriteInPlace, LastingWriteErrorLeavesNoLoadableMix) {
  const unsigned long long staged = images.new_image.size();
  const unsigned long long copied = images.old_image.size();
  std::set<unsigned long long> points{staged + copied / 2};
  for (const unsigned long long start : {staged, staged + copied}) {
    for (const unsigned long long offset :
         {0ULL, 1ULL, 2ULL, 3ULL, staged / 3, staged * 2 / 3, staged - 1, staged, staged + 1,
          staged + 2, staged + 3}) {
      points.insert(start + offset);
    }
  }
  const std::string directory = Path("linked");
  for (const unsigned long long n : points) {
    SCOPED_TRACE("write:EIO@" + std::to_string(n));
    PutLinkedOldImage(directory);
    pid_t pid = 0;
    const ToolResult result = RunIn(directory, "write:EIO@" + std::to_string(n), &pid);
    ExpectOldNewOrRecoverable(result, pid, directory, images, true);
  }
}

// Case 2a. A copy of the old content that a failed write-back leaves is
// the runner's alone, mode 0600, also in a directory whose default ACL
// would give it to another user, or give its owner less.
TEST_F(RewriteInPlace, CopyLeftBesideTheFileIsTheRunnersAlone) {
  for (const char* default_acl : {"u:nobody:rw", "u::r,u:nobody:rw"}) {
    SCOPED_TRACE(default_acl);
    const std::string directory = Path("shared");
    std::filesystem::remove_all(directory);
    PutLinkedOldImage(directory);
    ASSERT_TRUE(RunProgram({"setfacl", "-d", "-m", default_acl, directory}));
    const unsigned long long rewriting = images.new_image.size() + images.old_image.size() + 100;
    pid_t pid = 0;
    const ToolResult result = RunIn(directory, "write:EIO@" + std::to_string(rewriting), &pid);
    EXPECT_EQ(ExpectOldNewOrRecoverable(result, pid, directory, images, true), "refused");
  }
}

// Case 3. SIGKILL inside each write, sync, truncation and naming of a run
// in turn (the copy of the old content's among them: no name leads to a
// part of it),
// and inside each write and sync of the write-back after a failed
// truncation or sync at each point: the old image, the new one, or a
// refused one beside the old content. The new content is staged in many
// small writes before the old file is touched, so the run's number of
// calls is found first (a kill at the Nth call happens where N is at most
// that number), then the first few and the last 20 are killed in turn.
TEST_F(RewriteInPlace, KillAtAnyCallLeavesNoLoadableMix) {
  struct Kills {
    std::string failure;
    std::vector<const char*> calls;
  };
  std::vector<Kills> table{{"", {"write", "fsync", "ftruncate", "linkat"}}};
  for (int k = 1; k <= 3; ++k)
    table.push_back({"ftruncate:EIO#" + std::to_string(k) + ",", {"write", "fsync"}});
  for (int k = 1; k <= 6; ++k)
    table.push_back({"fsync:EIO#" + std::to_string(k) + ",", {"write", "fsync"}});
  const std::string directory = Path("linked");
  const auto killed_at = [&](const std::string& kill, int n) {
    const std::string faults = kill + std::to_string(n);
    SCOPED_TRACE(faults);
    PutLinkedOldImage(directory);
    pid_t pid = 0;
    const ToolResult result = RunIn(directory, faults, &pid);
    ExpectOldNewOrRecoverable(result, pid, directory, images);
    return result.signal == SIGKILL;
  };
  for (const Kills& kills : table) {
    for (const char* call : kills.calls) {
      const std::string kill = kills.failure + call + ":kill@";
      int calls = 0;  // killed at |calls|, not at |beyond|
      int beyond = 1;
      while (killed_at(kill, beyond)) {
        calls = beyond;
        beyond *= 2;
        ASSERT_LT(beyond, 1 << 16) << kill << ": the run never ends";
      }
      while (beyond - calls > 1) {
        const int middle = (calls + beyond) / 2;
        (killed_at(kill, middle) ? calls : beyond) = middle;
      }
      for (int n = 1; n < calls && !HasFailure(); ++n) {
        if (n > 3 && n < calls - 20) n = calls - 20;
        killed_at(kill, n);
      }
    }
  }
}

// One change that a traced run made to a file.
struct Change {
  enum Kind { Write, Truncate, Sync } kind;
  long long offset = 0;  // a write's position, a truncation's length
  std::string data;
};

// What strace saw a run do to its "snstamp.hex", in order, and whether a
// copy beside it ("...old") and its directory were synced before the first
// change.
struct Traced {
  std::vector<Change> changes;
  bool copy_synced_first = false;
  bool directory_synced_first = false;
  std::vector<std::string> unmodelled;  // calls that change it otherwise
};

// The bytes that strace printed with -xx ("\x3a\x21..."), a string or a
// path, from its opening quote or angle bracket at |at|.
std::string Unquoted(const std::string& text, std::size_t at) {
  std::string bytes;
  for (std::size_t i = at + 1; i + 3 < text.size() && text.compare(i, 2, "\\x") == 0; i += 4) {
    bytes += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
  }
  return bytes;
}

// Reads the log of `strace -f -y -xx -s N -e trace=...`: descriptors are
// shown with their paths ("5</dir/snstamp.hex>"), paths and data in hex.
Traced ReadTrace(const std::string& log, const std::string& directory) {
  const std::string target = directory + "/snstamp.hex";
  std::string target_in_hex = "<";
  for (const char c : target) {
    char hex[5];
    (void)std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
    target_in_hex += hex;
  }
  target_in_hex += ">";
  Traced traced;
  std::map<int, long long> positions;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t call = line.find_first_not_of("0123456789 ");
    const std::size_t open = line.find('(', call);
    const std::size_t equals = line.rfind(") = ");
    if (call == std::string::npos || open == std::string::npos || equals == std::string::npos) {
      continue;
    }
    const std::string name = line.substr(call, open - call);
    const long long result = std::stoll(line.substr(equals + 4));
    if (result < 0) continue;
    if (name == "openat") {
      positions[static_cast<int>(result)] = 0;
      continue;
    }
    const std::size_t path_start = line.find('<', open);
    const std::size_t path_end = line.find('>', open);
    if (path_start == std::string::npos || path_end == std::string::npos) continue;
    const int fd = std::stoi(line.substr(open + 1, path_start - open - 1));
    const std::string path = Unquoted(line, path_start);
    const std::string rest = line.substr(path_end + 3, equals - path_end - 3);  // after ">, "
    const bool first_change_done = !traced.changes.empty();
    const bool reads_only = name == "close" || name == "fallocate" ||
                            (name == "ioctl" && line.find("GET") != std::string::npos);
    if (name == "copy_file_range" || name == "sendfile" || name == "splice" ||
        name.starts_with("pwritev") || name == "writev" || name == "ioctl") {
      if (!reads_only && line.find(target_in_hex) != std::string::npos) {
        traced.unmodelled.push_back(line.substr(0, 200));
      }
    } else if (name == "lseek") {
      positions[fd] = result;
    } else if (name == "fsync" || name == "fdatasync") {
      if (path == target) traced.changes.push_back({Change::Sync, 0, {}});
      // The copy, synced before it is named: unnamed, or a temporary's.
      if (!first_change_done && path != target && path.starts_with(directory + "/")) {
        traced.copy_synced_first = true;
      }
      if (!first_change_done && path == directory) traced.directory_synced_first = true;
    } else if (path != target) {
      if (name == "write") positions[fd] += result;
    } else if (name == "write" || name == "pwrite64") {
      const long long offset =
          name == "write" ? positions[fd] : std::stoll(rest.substr(rest.rfind(", ") + 2));
      traced.changes.push_back(
          {Change::Write, offset,
           Unquoted(line, line.find('"', path_end)).substr(0, static_cast<std::size_t>(result))});
      if (name == "write") positions[fd] += result;
    } else if (name == "ftruncate") {
      traced.changes.push_back({Change::Truncate, std::stoll(rest), {}});
    }
  }
  return traced;
}

// Calls every state that a power cut can leave of a file that held |start|
// and went through |changes|: all that is synced, and any of the changes
// made since the last sync (applied in their order).
void ForEachPowerCutState(const std::string& start, const std::vector<Change>& changes,
                          const std::function<void(const std::string&)>& check) {
  std::string durable = start;
  std::vector<const Change*> pending;
  const auto apply = [](std::string& file, const Change& change) {
    const auto offset = static_cast<std::size_t>(change.offset);
    if (change.kind == Change::Truncate) {
      file.resize(offset);
    } else {
      if (file.size() < offset + change.data.size()) file.resize(offset + change.data.size());
      file.replace(offset, change.data.size(), change.data);
    }
  };
  const auto check_pending = [&] {
    ASSERT_LE(pending.size(), 12u) << "too many changes between two syncs for every subset";
    for (unsigned subset = 0; subset < (1u << pending.size()); ++subset) {
      std::string state = durable;
      for (std::size_t i = 0; i < pending.size(); ++i) {
        if ((subset >> i & 1u) != 0) apply(state, *pending[i]);
      }
      check(state);
    }
    for (const Change* change : pending) apply(durable, *change);
    pending.clear();
  };
  for (const Change& change : changes) {
    if (change.kind == Change::Sync) {
      check_pending();
    } else {
      pending.push_back(&change);
    }
  }
  check_pending();
}

// Case 4. The writes, truncations and syncs of a run, and of the
// write-back after a failed truncation or sync at each point, recorded by
// strace: a power cut at any moment keeps what was synced and any of what
// came after, and every such state loads as the old image, the new one, or
// not at all; the copy of the old content and its directory entry are
// synced before the file first changes.
TEST_F(RewriteInPlace, PowerCutAtAnyMomentLeavesNoLoadableMix) {
  std::vector<std::string> failures{""};
  for (int k = 1; k <= 3; ++k) failures.push_back("ftruncate:EIO#" + std::to_string(k));
  for (int k = 1; k <= 8; ++k) failures.push_back("fsync:EIO#" + std::to_string(k));
  const std::string directory = Path("linked");
  std::set<std::string> seen;
  int written_back = 0;  // failed runs that had changed the file
  for (const std::string& faults : failures) {
    SCOPED_TRACE(faults);
    PutLinkedOldImage(directory);
    ToolRun run;
    run.arguments = {"in.hex", "001.234.567"};
    run.directory = directory;
    const std::string traced_calls =
        "trace=openat,write,pwrite64,pwritev,pwritev2,writev,lseek,ftruncate,fsync,fdatasync,"
        "copy_file_range,sendfile,splice,fallocate,ioctl";
    run.run_under = {"/usr/bin/strace", "-f", "-qq",       "-y", "-xx", "-s", "1000000", "-o",
                     Path("trace.log"), "-e", traced_calls};
    if (!faults.empty()) {
      // strace itself runs without the fault library; a sanitized tool is
      // told that the library comes in front of its runtime, as the
      // harness tells it for runs that it starts itself.
      const std::string preload = std::string("LD_PRELOAD=") + SNSTAMP_FAULTS_LIBRARY;
      run.run_under.insert(run.run_under.end(),
                           {"-E", preload, "-E", "SNSTAMP_TEST_FAULTS=" + faults, "-E",
                            "ASAN_OPTIONS=verify_asan_link_order=0"});
    }
    run.run_under.emplace_back("--");
    const ToolResult result = RunTool(run);
    // A run that fails at no call of its own succeeds.
    const bool failed = result.terminal == CannotCreate;
    EXPECT_TRUE(failed || result.terminal == Success) << result.terminal;
    const Traced traced = ReadTrace(Get("trace.log"), directory);
    EXPECT_EQ(traced.unmodelled, std::vector<std::string>{});
    if (traced.changes.empty()) {
      EXPECT_TRUE(failed) << "the run never changed the file";
      continue;
    }
    if (failed) ++written_back;
    EXPECT_TRUE(traced.copy_synced_first);
    EXPECT_TRUE(traced.directory_synced_first);
    ForEachPowerCutState(images.old_image, traced.changes, [&](const std::string& state) {
      if (!seen.insert(state).second || HasFailure()) return;
      Put("state.hex", state);
      const std::string outcome = LoadedAs(Path("state.hex"), images.old_image, images.new_image);
      EXPECT_TRUE(outcome == "old" || outcome == "new" || outcome == "refused") << outcome;
    });
  }
  EXPECT_GT(written_back, 0) << "no failure came after the file changed";
}

// Case 5. setuid, setgid and a file capability taken away for the rewrite
// come back with the old content when the rewrite fails and its write-back
// completes: a failed truncation, or a failed sync at any point; with a
// rewrite that keeps the old length and with one that grows the file,
// whose reservation of room would clear them first. Root gets all three
// back; the owner of a file without a capability (which the owner could
// not set again) its mode.
TEST_F(RewriteInPlace, FailedRewriteGivesSetuidSetgidAndCapabilityBack) {
  SNSTAMP_NEEDS_ROOT("gives a file a capability");
  std::vector<std::string> failures{"ftruncate:EIO#1"};
  for (int k = 1; k <= 6; ++k) failures.push_back("fsync:EIO#" + std::to_string(k));
  const std::string directory = Path("setuid");
  const std::string output = directory + "/snstamp.hex";
  const Images growing{HexImage(Lines - 40, 0x5A), images.new_image};
  int failed = 0;
  for (const bool as_owner : {false, true}) {
    for (const Images* old_and_new : {&images, &growing}) {
      for (const std::string& faults : failures) {
        SCOPED_TRACE(std::string(as_owner ? "the owner, " : "root, ") +
                     (old_and_new == &growing ? "growing, " : "") + faults);
        PutLinkedOldImage(directory);
        std::ofstream(output, std::ios::binary) << old_and_new->old_image;
        if (as_owner) {  // the input too may be read and written
          ASSERT_TRUE(
              RunProgram({"chown", "nobody:nogroup", directory, directory + "/in.hex", output}));
        }
        ASSERT_EQ(chmod(output.c_str(), 06755), 0);
        if (!as_owner) {
          ASSERT_TRUE(RunProgram({"setcap", "cap_net_raw+ep", output}));
        }
        const std::string capability = AttributeOf(output, "security.capability");
        ASSERT_EQ(Status(output).st_mode & 07777, 06755u);
        ToolRun run;
        run.arguments = {"in.hex", "001.234.567"};
        run.directory = directory;
        run.faults = faults;
        run.unprivileged = as_owner;  // as nobody, who owns the files
        const ToolResult result = RunTool(run);
        if (result.terminal == Success) continue;  // the run had no such call
        ++failed;
        EXPECT_EQ(result.terminal, CannotCreate);
        EXPECT_TRUE(ReadFile(output) == old_and_new->old_image);
        EXPECT_EQ(Status(output).st_mode & 07777, 06755u);
        if (!as_owner) {
          EXPECT_EQ(AttributeOf(output, "security.capability"), capability);
        }
      }
    }
  }
  EXPECT_GE(failed, 4 * 6);
}

// Case 5a. A rewrite in place that ends well keeps setuid and setgid, as
// a rename keeps a mode, where the runner may set them (root; the owner, of
// the file's group), and carries no file capability onto the new content.
TEST_F(RewriteInPlace, SuccessKeepsSetuidAndSetgidAndDropsTheCapability) {
  SNSTAMP_NEEDS_ROOT("gives a file a capability and to another user");
  const std::string directory = Path("setuid");
  const std::string output = directory + "/snstamp.hex";
  for (const bool as_owner : {false, true}) {
    SCOPED_TRACE(as_owner ? "the owner" : "root");
    PutLinkedOldImage(directory);
    if (as_owner) {
      ASSERT_TRUE(
          RunProgram({"chown", "nobody:nogroup", directory, directory + "/in.hex", output}));
    }
    ASSERT_EQ(chmod(output.c_str(), 06755), 0);
    if (!as_owner) {
      ASSERT_TRUE(RunProgram({"setcap", "cap_net_raw+ep", output}));
    }
    ToolRun run;
    run.arguments = {"in.hex", "001.234.567"};
    run.directory = directory;
    run.unprivileged = as_owner;
    ExpectOutcome(RunTool(run), Success);
    EXPECT_TRUE(ReadFile(output) == images.new_image);
    EXPECT_EQ(Status(output).st_mode & 07777, 06755u);
    EXPECT_EQ(AttributeOf(output, "security.capability"), "(none)");
  }
}

// Case 5b. What a write clears and the runner could not set again (a file
// capability without CAP_SETFCAP; setgid of a group the owner is not in;
// setuid of a file that is not the runner's) would be lost if the rewrite
// failed: the run is refused before anything changes, fault or not.
TEST_F(RewriteInPlace, WhatTheRunnerCouldNotGiveBackIsRefusedUntouched) {
  SNSTAMP_NEEDS_ROOT("gives files to another user and a capability");
  const std::string directory = Path("privileged");
  const std::string output = directory + "/snstamp.hex";
  struct Case {
    const char* what;
    const char* owner;
    mode_t mode;
    bool capability;
    bool as_root;  // without CAP_SETFCAP, as in a container that drops it
  };
  const Case cases[] = {
      {"a capability", "nobody:nogroup", 0755, true, false},
      {"a capability, root without CAP_SETFCAP", "nobody:nogroup", 0755, true, true},
      {"setgid of another group", "nobody:root", 02755, false, false},
      {"setuid of another's file", "root:root", 04777, false, false},
  };
  for (const Case& c : cases) {
    for (const char* faults : {"", "fsync:EIO#3", "fsync:EIO#5"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + faults);
      PutLinkedOldImage(directory);
      ASSERT_TRUE(RunProgram({"chown", "nobody:nogroup", directory, directory + "/in.hex"}));
      ASSERT_TRUE(RunProgram({"chown", c.owner, output}));
      ASSERT_EQ(chmod(output.c_str(), c.mode), 0);
      if (c.capability) {
        ASSERT_TRUE(RunProgram({"setcap", "cap_net_raw+ep", output}));
      }
      const std::string capability = AttributeOf(output, "security.capability");
      const struct stat before = Status(output);
      ToolRun run;
      run.arguments = {"in.hex", "001.234.567"};
      run.directory = directory;
      run.faults = faults;
      run.unprivileged = !c.as_root;
      if (c.as_root) run.run_under = {"/usr/bin/setpriv", "--bounding-set", "-setfcap", "--"};
      ExpectOutcome(RunTool(run), CannotCreate);
      EXPECT_TRUE(ReadFile(output) == images.old_image);
      EXPECT_EQ(Status(output).st_mode, before.st_mode);
      EXPECT_EQ(Status(output).st_uid, before.st_uid);
      EXPECT_EQ(Status(output).st_gid, before.st_gid);
      EXPECT_EQ(AttributeOf(output, "security.capability"), capability);
      EXPECT_EQ(Names("privileged"), (std::set<std::string>{"in.hex", "other.hex", "snstamp.hex"}));
    }
  }
}

// Case 5c. An old file that a stopped rewrite left unfinished, beside the
// copy that is its image, is not copied aside again: killed in its rewrite
// or failing, the run leaves it unfinished and that one copy as it was;
// a run that ends well leaves the new image (and the copy, now stale).
TEST_F(RewriteInPlace, UnfinishedOldFileIsNotCopiedAgain) {
  const std::string directory = Path("unfinished");
  const std::string output = directory + "/snstamp.hex";
  const std::string earlier_copy = directory + "/snstamp.hex.99999.0.old";
  const std::string unfinished =
      UnfinishedMark + images.new_image.substr(std::size(UnfinishedMark) - 1, 100'000);
  for (const char* faults : {"ftruncate:kill@1", "fsync:kill@1", "fsync:kill@2", "fsync:EIO", ""}) {
    SCOPED_TRACE(faults);
    PutLinkedOldImage(directory);
    std::ofstream(output, std::ios::binary) << unfinished;
    std::ofstream(earlier_copy, std::ios::binary) << images.old_image;
    pid_t pid = 0;
    const ToolResult result = RunIn(directory, faults, &pid);
    const std::string outcome = LoadedAs(output, images.old_image, images.new_image);
    EXPECT_TRUE(outcome == (*faults == '\0' ? "new" : "refused")) << outcome;
    EXPECT_EQ(Names("unfinished"), (std::set<std::string>{"in.hex", "other.hex", "snstamp.hex",
                                                          "snstamp.hex.99999.0.old"}));
    EXPECT_TRUE(ReadFile(earlier_copy) == images.old_image);
    if (result.signal != SIGKILL) {
      EXPECT_EQ(result.terminal, *faults == '\0' ? Success : CannotCreate);
    }
  }
}

// Case 6. A file bound over the name (a container's volume of one file)
// cannot be renamed over: it is rewritten in place, the same file.
TEST_F(RewriteInPlace, FileBoundOverTheNameIsRewrittenInPlace) {
  Put("host.hex", images.old_image);
  std::filesystem::create_directory(Path("w"));
  Put("w/in.hex", input);
  Put("w/snstamp.hex", "under the mount");
  const std::string source = Path("host.hex");
  const std::string target = Path("w/snstamp.hex");
  const ino_t inode = Status(source).st_ino;
  ToolRun run;
  run.arguments = {"in.hex", "001.234.567"};
  run.directory = Path("w");
  run.in_child = [&source, &target] { child::BindOver(source.c_str(), target.c_str()); };
  ExpectOutcome(RunTool(run), Success);
  EXPECT_TRUE(Get("host.hex") == images.new_image);
  EXPECT_EQ(Status(source).st_ino, inode);
  EXPECT_EQ(Get("w/snstamp.hex"), "under the mount");
  EXPECT_EQ(Names("w"), (std::set<std::string>{"in.hex", "snstamp.hex"}));
}

// Case 7. An append-only directory (chattr +a) lets no name go again: the
// file is rewritten in place, with no named temporary at all (a run that
// makes one is killed as it does) and no named copy.
TEST_F(RewriteInPlace, AppendOnlyDirectoryGetsTheNewContentAndNoName) {
  SNSTAMP_NEEDS_ROOT("mounts an ext4 image and makes a directory append-only");
  const LoopMount ext4(*this, "ext4", 32, {"mkfs.ext4", "-q"});
  for (const char* faults : {"", "open-tmp:kill,linkat-tmp:kill"}) {
    SCOPED_TRACE(faults);
    const std::string directory = ext4.path() + "/append-only" + (*faults == '\0' ? "" : "-killed");
    std::filesystem::create_directory(directory);
    std::ofstream(directory + "/in.hex", std::ios::binary) << input;
    std::ofstream(directory + "/snstamp.hex", std::ios::binary) << images.old_image;
    ASSERT_TRUE(RunProgram({"chattr", "+a", directory}));
    pid_t pid = 0;
    ExpectOutcome(RunIn(directory, faults, &pid), Success);
    EXPECT_TRUE(ReadFile(directory + "/snstamp.hex") == images.new_image);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"in.hex", "snstamp.hex"}));
  }
}

// The inode flags (FS_IOC_GETFLAGS), the extended flags and the project id
// (FS_IOC_FSGETXATTR) of |path|, as one text.
std::string FlagsOf(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = -1;
  fsxattr extended{};
  if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
  if (fd < 0 || ioctl(fd, FS_IOC_FSGETXATTR, &extended) != 0) extended = {};
  if (fd >= 0) close(fd);
  return "flags " + std::to_string(flags) + ", xflags " + std::to_string(extended.fsx_xflags) +
         ", project " + std::to_string(extended.fsx_projid);
}

// Case 8. What a rename would lose that no attribute shows: ext4's inode
// flags, btrfs's no-copy-on-write, XFS's project id. The file is rewritten
// in place and keeps them.
TEST_F(RewriteInPlace, InodeFlagsAndProjectIdAreKept) {
  SNSTAMP_NEEDS_ROOT("mounts ext4, btrfs and XFS images");
  const LoopMount ext4(*this, "ext4", 32, {"mkfs.ext4", "-q"});
  const LoopMount btrfs(*this, "btrfs", 128, {"mkfs.btrfs", "-q"});
  const LoopMount xfs(*this, "xfs", 300, {"mkfs.xfs", "-q"});
  struct Case {
    const LoopMount& mount;
    const char* name;
    std::vector<std::string> command;  // sets the flag on the file, appended
  };
  const Case cases[] = {
      {ext4, "no-atime", {"chattr", "+A"}},
      {ext4, "no-dump", {"chattr", "+d"}},
      {ext4, "synchronous", {"chattr", "+S"}},
      {ext4, "secure-deletion", {"chattr", "+s"}},
      {ext4, "undeletable", {"chattr", "+u"}},
      {btrfs, "no-copy-on-write", {"chattr", "+C"}},
      {xfs, "project", {"xfs_io", "-c", "chproj 4242"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string directory = c.mount.path() + "/" + c.name;
    std::filesystem::create_directory(directory);
    std::ofstream(directory + "/in.hex", std::ios::binary) << input;
    const std::string output = directory + "/snstamp.hex";
    std::ofstream(output, std::ios::binary).close();
    std::vector<std::string> command = c.command;
    command.push_back(output);
    ASSERT_TRUE(RunProgram(command));  // on the empty file, as +C needs
    std::ofstream(output, std::ios::binary | std::ios::app) << images.old_image;
    const std::string flags = FlagsOf(output);
    const ino_t inode = Status(output).st_ino;
    pid_t pid = 0;
    ExpectOutcome(RunIn(directory, "", &pid), Success);
    EXPECT_TRUE(ReadFile(output) == images.new_image);
    EXPECT_EQ(Status(output).st_ino, inode);
    EXPECT_EQ(FlagsOf(output), flags);
  }
}

// Case 9. In a directory with a default ACL, a file whose ACL is just the
// inherited one loses nothing by a rename: each run renames (a new inode),
// and the ACL stays what the directory gives.
TEST_F(RewriteInPlace, InheritedAclAloneIsRenamed) {
  const std::string directory = Path("shared");
  std::filesystem::create_directory(directory);
  ASSERT_TRUE(RunProgram({"setfacl", "-d", "-m", "u:nobody:rw", directory}));
  Put("shared/image01.hex", Get("image01.hex"));
  ToolRun run;
  run.arguments = {"image01.hex", "001.234.567"};
  run.directory = directory;
  ExpectOutcome(RunTool(run), Success);
  const std::string output = directory + "/snstamp.hex";
  const std::string acl = AclOf(output);
  ASSERT_NE(acl.find("user:nobody:rw-"), std::string::npos) << acl;
  for (int again = 0; again < 2; ++again) {
    const ino_t inode = Status(output).st_ino;
    ExpectOutcome(RunTool(run), Success);
    EXPECT_NE(Status(output).st_ino, inode);
    EXPECT_EQ(AclOf(output), acl);
    EXPECT_EQ(ReadFile(output), stamped);
  }
}

// Case 10. On FUSE (bindfs: no O_TMPFILE) the copy of the old content goes
// beside the file, on its own file system: a 64 KB /tmp does not refuse a
// 225 KB image.
TEST_F(RewriteInPlace, CopyOnFuseGoesBesideTheFileNotToTmp) {
  SNSTAMP_NEEDS_FUSE();
  const BindfsMount fuse(*this);
  const std::string big_input = HexImage(5000, 0);
  Put("real/in.hex", big_input);
  Put("real/snstamp.hex", HexImage(5000, 0x5A));
  ASSERT_EQ(link(Path("real/snstamp.hex").c_str(), Path("real/other.hex").c_str()), 0);
  ToolRun run;
  run.arguments = {"in.hex", "001.234.567"};
  run.directory = fuse.path();
  run.in_child = [] { child::TmpfsOver("/tmp", "size=64k"); };
  ExpectOutcome(RunTool(run), Success);
  EXPECT_TRUE(Get("real/snstamp.hex") == StampedImage(big_input));
  EXPECT_EQ(Names("real"), (std::set<std::string>{"in.hex", "other.hex", "snstamp.hex"}));
}

// The unfinished mark, whatever follows it (the rest of the old image or
// the new one, a part of either, nothing), is refused by every reader or
// loads as an empty image, the lenient ones included; each reader takes
// both images whole.
TEST(UnfinishedMark, NoReaderTakesWhatAStoppedRewriteLeaves) {
  const ScratchDirectory scratch;
  const std::string old_image = HexImage(300, 0x5A);
  const std::string new_image = StampedImage(HexImage(300, 0));
  const std::size_t mark = std::size(UnfinishedMark) - 1;
  const std::vector<std::string> all{"intelhex", "srec_cat", "simavr", "s51", "mspdebug"};
  for (const std::string* image : {&old_image, &new_image}) {
    scratch.Put("image.hex", *image);
    EXPECT_EQ(ReadersTaking(scratch.Path("image.hex")), all);
  }
  const std::string shapes[] = {
      UnfinishedMark,
      UnfinishedMark + old_image.substr(mark),
      UnfinishedMark + new_image.substr(mark),
      UnfinishedMark + new_image.substr(mark, 2000),
      UnfinishedMark + new_image.substr(mark, 2000) + old_image.substr(2000 + mark),
      UnfinishedMark + old_image.substr(mark, 1000) + new_image.substr(1000 + mark),
      std::string(UnfinishedMark, 13),
  };
  for (const std::string& shape : shapes) {
    SCOPED_TRACE(shape.substr(0, 60));
    scratch.Put("stopped.hex", shape);
    EXPECT_EQ(LoadedAs(scratch.Path("stopped.hex"), old_image, new_image), "refused");
  }
}

}  // namespace
}  // namespace snstamp::e2e
