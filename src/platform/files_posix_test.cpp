#include "platform/files_posix.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <initializer_list>
#include <optional>
#include <thread>

#include "platform/file_identity_posix.h"
#include "tests/file_facts_posix.h"
#include "tests/needs.h"
#include "tests/program.h"
#include "tests/replacement_cases.h"
#include "tests/scratch_directory.h"

namespace snstamp {
namespace {

// Sets the process's umask for a scope, the previous one restored after.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) {}
  ~ScopedUmask() { umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// Waits until the thread |tid| (once set) waits in the system call |call|.
void WaitUntilThreadIsIn(const std::atomic<pid_t>& tid, long call) {
  const auto current = [&] {
    return ReadFile("/proc/self/task/" + std::to_string(tid.load()) + "/syscall");
  };
  while (tid == 0 || !current().starts_with(std::to_string(call) + " ")) usleep(100);
}

// Every replacement rule holds for both kinds of temporary: the unnamed one
// and the named one of file systems without O_TMPFILE or without /proc.
class PosixReplacement : public testing::TestWithParam<TemporaryKind>, protected ScratchDirectory {
 protected:
  mode_t Mode(const std::string& name) const { return Status(Path(name)).st_mode & 07777; }
  // What the file system of each test is made with: the temporaries of the
  // test's kind, and no protection of shared directories.
  static PosixFileSystemChoices Choices() {
    PosixFileSystemChoices choices;
    choices.temporaries = GetParam();
    choices.protected_regular = 0;
    return choices;
  }
  // True where a replacement of |name| by "new" through |with| commits.
  bool Replaces(FileSystem& with, const std::string& name) const {
    return ReplacesWithNew(with, Path(name));
  }
  std::string Acl(const std::string& name) const { return AclOf(Path(name)); }
  std::string Attribute(const std::string& name, const char* attribute) const {
    return AttributeOf(Path(name), attribute);
  }
  std::string Replace(const std::string& name, const std::string& content) {
    auto replacement = files.BeginReplacement(Path(name));
    replacement->Write(content.data(), content.size());
    replacement->Commit();
    return Get(name);
  }

  // True where the user nobody, in a child process, replaces |name| by "new"
  // through a file system with |choices|.
  bool ReplacesAsNobody(const PosixFileSystemChoices& choices, const std::string& name) const {
    const pid_t child = fork();
    if (child == 0) {
      auto as_nobody = MakePosixFileSystem(choices);
      _exit(setgid(Nobody) == 0 && setuid(Nobody) == 0 && Replaces(*as_nobody, name) ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }

  std::unique_ptr<FileSystem> owned = MakePosixFileSystem(Choices());
  FileSystem& files = *owned;
};

TEST_P(PosixReplacement, AppearsWholeOnlyAtCommit) {
  // Readers see the old file until then.
  ExpectReplacementAppearsWholeOnlyAtCommit(files, *this,
                                            [&] { EXPECT_EQ(Get("out.hex"), "old"); });
}

TEST_P(PosixReplacement, UncommittedLeavesTheDirectoryAsItWas) {
  ExpectUncommittedReplacementLeavesTheDirectoryAsItWas(files, *this);
}

// Of an old file and of a new one, which gets 0666 less the umask at commit.
TEST_P(PosixReplacement, TemporaryIsPrivateUntilCommitted) {
  const ScopedUmask mask(022);
  Put("out.hex", "old", 0644);
  for (const char* target : {"out.hex", "fresh.hex"}) {
    auto replacement = files.BeginReplacement(Path(target));
    replacement->Write("secret", 6);
    for (const std::string& name : Names()) {
      if (name != "out.hex") {
        EXPECT_EQ(Mode(name), 0600u) << target << ": " << name;
      }
    }
    replacement->Commit();
    EXPECT_EQ(Mode(target), 0644u) << target;
  }
}

TEST_P(PosixReplacement, KeepsTheModeOfTheFileItReplaces) {
  const ScopedUmask mask(022);
  struct Case {
    const char* name;
    std::optional<mode_t> old_mode;  // none: no file to replace
    mode_t mode;
  };
  const Case cases[] = {
      {"exec.hex", 0755, 0755},
      {"group.hex", 0640, 0640},
      {"fresh.hex", std::nullopt, 0644},  // a new file: 0666 less the umask
  };
  for (const Case& c : cases) {
    if (c.old_mode) Put(c.name, "old", *c.old_mode);
    Replace(c.name, "new");
    EXPECT_EQ(Mode(c.name), c.mode) << c.name;
  }
}

// The mode stays whole, as a rename keeps it; no capability is carried onto
// new content.
TEST_P(PosixReplacement, KeepsOwnerGroupAndTheWholeModeButNoCapability) {
  SNSTAMP_NEEDS_ROOT("gives a file to another user and a capability");
  Put("out.hex", "old");
  ASSERT_EQ(chown(Path("out.hex").c_str(), Nobody, Nobody), 0);
  ASSERT_EQ(chmod(Path("out.hex").c_str(), 07755), 0);
  ASSERT_TRUE(RunProgram({"setcap", "cap_net_raw+ep", Path("out.hex")}));
  EXPECT_EQ(Replace("out.hex", "new"), "new");
  const struct stat st = Status(Path("out.hex"));
  EXPECT_EQ(st.st_uid, Nobody);
  EXPECT_EQ(st.st_gid, Nobody);
  EXPECT_EQ(st.st_mode & 07777, 07755u);  // rewritten in place, as these bits ask
  EXPECT_EQ(Attribute("out.hex", "security.capability"), "(none)");
}

// The owner may set setgid again only for a group of theirs, a
// supplementary one too: the rewrite of a file of another group is refused
// before it changes.
TEST_P(PosixReplacement, OwnersSetgidFileIsRewrittenOnlyInItsGroup) {
  SNSTAMP_NEEDS_ROOT("gives a file to another user and drops to them");
  constexpr gid_t Supplementary = 100;
  struct Case {
    gid_t group;
    bool replaced;
  };
  for (const Case& c : {Case{Supplementary, true}, Case{0, false}}) {
    SCOPED_TRACE(c.group);
    Put("out.hex", "old");
    ASSERT_EQ(chown(Path("out.hex").c_str(), Nobody, c.group), 0);
    ASSERT_EQ(chmod(Path("out.hex").c_str(), 02755), 0);
    const pid_t child = fork();
    if (child == 0) {
      auto as_nobody = MakePosixFileSystem(Choices());
      _exit(setgroups(1, &Supplementary) == 0 && setgid(Nobody) == 0 && setuid(Nobody) == 0 &&
                    Replaces(*as_nobody, "out.hex")
                ? 0
                : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WIFEXITED(status) && WEXITSTATUS(status) == 0, c.replaced);
    EXPECT_EQ(Get("out.hex"), c.replaced ? "new" : "old");
    EXPECT_EQ(Mode("out.hex"), 02755u);
  }
}

TEST_P(PosixReplacement, KeepsTheAclAndTheExtendedAttributes) {
  Put("out.hex", "old", 0640);
  ASSERT_TRUE(RunProgram({"setfacl", "-m", "u:nobody:rw,g::r,m::r", Path("out.hex")}));
  ASSERT_EQ(setxattr(Path("out.hex").c_str(), "user.batch", "42", 2, 0), 0);
  const std::string acl = Acl("out.hex");
  Replace("out.hex", "new");
  EXPECT_EQ(Acl("out.hex"), acl);
  EXPECT_EQ(Attribute("out.hex", "user.batch"), "42");
  EXPECT_EQ(Mode("out.hex"), 0640u);  // the group bits are the ACL's mask
}

// The file is judged as it is at the commit, not as it was at the start.
TEST_P(PosixReplacement, AclRemovedDuringTheRunStaysRemoved) {
  Put("out.hex", "old", 0640);
  ASSERT_TRUE(RunProgram({"setfacl", "-m", "u:nobody:rw", Path("out.hex")}));
  auto replacement = files.BeginReplacement(Path("out.hex"));
  replacement->Write("new", 3);
  ASSERT_TRUE(RunProgram({"setfacl", "-b", Path("out.hex")}));
  replacement->Commit();
  EXPECT_EQ(Get("out.hex"), "new");
  EXPECT_EQ(Attribute("out.hex", "system.posix_acl_access"), "(none)");
  EXPECT_EQ(Mode("out.hex"), 0640u);
}

// A directory's default ACL is what a new file gets, and nothing that a
// replaced file gets: it would let in whom the old file kept out.
TEST_P(PosixReplacement, DirectoryDefaultAclGoesToNewFilesOnly) {
  ASSERT_TRUE(RunProgram({"setfacl", "-d", "-m", "u:nobody:rw-", dir}));
  const ScopedUmask mask(027);
  Put("out.hex", "old", 0660);
  ASSERT_TRUE(RunProgram({"setfacl", "-b", Path("out.hex")}));
  EXPECT_EQ(Replace("out.hex", "new"), "new");
  EXPECT_EQ(Attribute("out.hex", "system.posix_acl_access"), "(none)");
  EXPECT_EQ(Mode("out.hex"), 0660u);

  const int touched = open(Path("touched").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(touched, 0);
  close(touched);
  EXPECT_EQ(Replace("fresh.hex", "new"), "new");
  EXPECT_EQ(Acl("fresh.hex"), Acl("touched"));
  EXPECT_EQ(Mode("fresh.hex"), Mode("touched"));
}

TEST_P(PosixReplacement, OtherHardLinksSeeTheNewContent) {
  Put("out.hex", "old content");
  ASSERT_EQ(link(Path("out.hex").c_str(), Path("other.hex").c_str()), 0);
  EXPECT_EQ(Replace("out.hex", "new"), "new");
  EXPECT_EQ(Get("other.hex"), "new");
  EXPECT_EQ(Status(Path("out.hex")).st_ino, Status(Path("other.hex")).st_ino);
}

TEST_P(PosixReplacement, FollowsASymlinkToARegularFileAndRefusesOneToAnythingElse) {
  ExpectLinkToARegularFileIsFollowed(files, *this);
  Put("kept.hex", "kept", 0640);
  ASSERT_EQ(symlink("kept.hex", Path("to-kept.hex").c_str()), 0);
  EXPECT_EQ(Replace("to-kept.hex", "new"), "new");
  EXPECT_EQ(Mode("kept.hex"), 0640u);

  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0666), 0);
  ASSERT_EQ(symlink("loop.hex", Path("loop.hex").c_str()), 0);
  for (const char* target : {"/dev/null", "fifo", "missing.hex", "loop.hex", "."}) {
    const std::string link = std::string("to-") + (target[0] == '/' ? "null" : target);
    ASSERT_EQ(symlink(target, Path(link).c_str()), 0);
    EXPECT_THROW(files.BeginReplacement(Path(link)), PlatformError) << target;
    EXPECT_TRUE(S_ISLNK(Status(Path(link)).st_mode)) << target;
  }
  EXPECT_FALSE(std::filesystem::exists(Path("missing.hex")));
  EXPECT_EQ(Status("/dev/null").st_mode & 0777, 0666u);
}

// Another program puts a FIFO, with a reader waiting, under the name
// between the look at the old file and its opening.
TEST_P(PosixReplacement, FifoSwappedInAfterTheLookIsNeverOpened) {
  Put("out.hex", "old");
  ASSERT_EQ(mkfifo(Path("out.hex.fifo").c_str(), 0666), 0);
  std::string reader_got = "(not yet)";
  std::atomic<pid_t> reader_thread{0};
  std::thread reader([&] {
    reader_thread = gettid();
    const int fd = open(Path("out.hex.fifo").c_str(), O_RDONLY);
    char buffer[16];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    reader_got = count < 0 ? "(error)" : std::string(buffer, static_cast<std::size_t>(count));
    close(fd);
  });
  WaitUntilThreadIsIn(reader_thread, SYS_openat);
  PosixFileSystemChoices choices = Choices();
  choices.after_look = [&] { (void)rename(Path("out.hex.fifo").c_str(), Path("out.hex").c_str()); };
  auto swapping = MakePosixFileSystem(choices);
  EXPECT_FALSE(Replaces(*swapping, "out.hex")) << "replaced what another program put there";
  EXPECT_TRUE(S_ISFIFO(Status(Path("out.hex")).st_mode));
  // The reader is still waiting for its first writer: this one.
  const int writer = open(Path("out.hex").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "first", 5), 5);
  close(writer);
  reader.join();
  EXPECT_EQ(reader_got, "first");
}

// Another program puts a file of its own under the name between the look
// and the opening: it is neither written nor replaced, with /proc (the
// opening goes to the file looked at) or without (the opened file is found
// to be another).
TEST_P(PosixReplacement, FileSwappedInAfterTheLookIsNeitherWrittenNorReplaced) {
  for (const char* proc : {"/proc", "/no-proc-here"}) {
    SCOPED_TRACE(proc);
    Put("out.hex", "old");
    Put("theirs.hex", "theirs");
    PosixFileSystemChoices choices = Choices();
    choices.proc = proc;
    choices.after_look = [&] { (void)rename(Path("theirs.hex").c_str(), Path("out.hex").c_str()); };
    auto swapping = MakePosixFileSystem(choices);
    EXPECT_FALSE(Replaces(*swapping, "out.hex")) << "replaced what another program put there";
    EXPECT_EQ(Get("out.hex"), "theirs");
    EXPECT_EQ(Names(), std::set<std::string>{"out.hex"});
  }
}

// What fs.protected_regular refuses to an ordinary create: root writing
// into a file that another user put in a sticky directory open to all. A
// file of the directory's owner or of the runner is no planted one.
TEST_P(PosixReplacement, RefusesAFilePlantedInASharedDirectoryWhereTheKernelWould) {
  SNSTAMP_NEEDS_ROOT("gives files to another user");
  mkdir(Path("shared").c_str(), 0777);
  Put("shared/out.hex", "planted");
  struct Case {
    mode_t directory;
    int level;
    bool refused;
    uid_t directory_owner = 0;
    uid_t file_owner = Nobody;
  };
  for (const Case& c : {Case{01777, 1, true}, Case{01777, 0, false}, Case{0777, 2, false},
                        Case{01770, 1, false}, Case{01770, 2, true}, Case{01750, 2, false},
                        Case{01777, 2, false, Nobody, Nobody}, Case{01777, 2, false, Nobody, 0}}) {
    ASSERT_EQ(chown(Path("shared").c_str(), c.directory_owner, 0), 0);
    ASSERT_EQ(chmod(Path("shared").c_str(), c.directory), 0);
    ASSERT_EQ(chown(Path("shared/out.hex").c_str(), c.file_owner, 0), 0);
    PosixFileSystemChoices choices = Choices();
    choices.protected_regular = c.level;
    auto shared = MakePosixFileSystem(choices);
    const std::string label = std::to_string(c.directory) + " at level " + std::to_string(c.level) +
                              ", directory of " + std::to_string(c.directory_owner) + ", file of " +
                              std::to_string(c.file_owner);
    if (c.refused) {
      EXPECT_THROW(shared->BeginReplacement(Path("shared/out.hex")), PlatformError) << label;
    } else {
      EXPECT_NO_THROW(shared->BeginReplacement(Path("shared/out.hex"))) << label;
    }
  }
  EXPECT_EQ(Get("shared/out.hex"), "planted");
}

TEST_P(PosixReplacement, RefusesSpecialFilesWithoutOpeningThem) {
  SNSTAMP_NEEDS_ROOT("makes a device node");
  ASSERT_EQ(mkfifo(Path("fifo.hex").c_str(), 0666), 0);
  ASSERT_EQ(mknod(Path("null.hex").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  mkdir(Path("sub").c_str(), 0755);
  for (const char* name : {"fifo.hex", "null.hex", "sub"}) {
    EXPECT_THROW(files.BeginReplacement(Path(name)), PlatformError) << name;
  }
  EXPECT_TRUE(S_ISFIFO(Status(Path("fifo.hex")).st_mode));
  EXPECT_TRUE(S_ISCHR(Status(Path("null.hex")).st_mode));
  EXPECT_EQ(Names(), (std::set<std::string>{"fifo.hex", "null.hex", "sub"}));
}

TEST_P(PosixReplacement, FileOpenForReadingCannotBeReplacedUnderAnyName) {
  ASSERT_EQ(symlink("in.hex", Path("soft.hex").c_str()), 0);
  ExpectOpenInputRefusedUnderEveryName(files, *this, {"soft.hex"});
}

// Only inputs still open are refused: a closed one may be written, and a
// file alike in size and modification time to an open one is another file.
TEST_P(PosixReplacement, InputOnceClosedMayBeReplaced) {
  Put("first.hex", "input");
  Put("second.hex", "input");
  Put("twin.hex", "input");
  const struct timespec times[] = {{1'000'000'000, 5}, {1'000'000'000, 5}};
  for (const char* name : {"first.hex", "twin.hex"}) {
    ASSERT_EQ(utimensat(AT_FDCWD, Path(name).c_str(), times, 0), 0);
  }
  auto first = files.OpenForReading(Path("first.hex"));
  auto second = files.OpenForReading(Path("second.hex"));
  EXPECT_TRUE(Replaces(files, "twin.hex"));
  second.reset();
  EXPECT_TRUE(Replaces(files, "second.hex"));
  EXPECT_FALSE(Replaces(files, "first.hex"));
  first.reset();
  EXPECT_TRUE(Replaces(files, "first.hex"));
}

// One replacement of a file at a time, under any of its names: a second
// one (another run) is refused until the first has ended.
TEST_P(PosixReplacement, SecondReplacementOfAFileIsRefusedWhileTheFirstRuns) {
  const std::unique_ptr<FileSystem> another_run = MakePosixFileSystem(Choices());
  ExpectSecondReplacementRefusedWhileTheFirstRuns(files, *another_run, *this);
}

// A writer who may not read the file replaces it, with /proc and without:
// it is renamed over, being in all else the writer's own. A failure left
// over from a call before the opening is no refusal.
TEST_P(PosixReplacement, WriteOnlyFileIsReplacedByItsWriter) {
  SNSTAMP_NEEDS_ROOT("gives a file to another user and drops to them");
  for (const char* proc : {"/proc", "/no-proc-here"}) {
    SCOPED_TRACE(proc);
    Put("out.hex", "old", 0200);
    ASSERT_EQ(chown(Path("out.hex").c_str(), Nobody, Nobody), 0);
    const ino_t old_file = Status(Path("out.hex")).st_ino;
    PosixFileSystemChoices choices = Choices();
    choices.proc = proc;
    EXPECT_TRUE(ReplacesAsNobody(choices, "out.hex"));
    EXPECT_EQ(Get("out.hex"), "new");
    EXPECT_EQ(Mode("out.hex"), 0200u);
    EXPECT_NE(Status(Path("out.hex")).st_ino, old_file) << "rewritten in place";
  }
  Put("linked.hex", "old");
  ASSERT_EQ(link(Path("linked.hex").c_str(), Path("other.hex").c_str()), 0);  // so in place
  PosixFileSystemChoices choices = Choices();
  choices.after_look = [] { errno = EACCES; };
  auto after_a_failure = MakePosixFileSystem(choices);
  EXPECT_TRUE(Replaces(*after_a_failure, "linked.hex"));
  EXPECT_EQ(Get("other.hex"), "new");
}

// A directory that takes no new name: the new content is staged outside
// it, where no rename can bring it, and the file is rewritten in place.
TEST_P(PosixReplacement, FileInADirectoryThatTakesNoNameIsRewrittenInPlace) {
  SNSTAMP_NEEDS_ROOT("gives a file to another user and drops to them");
  mkdir(Path("read-only").c_str(), 0555);
  Put("read-only/out.hex", "old", 0600);
  ASSERT_EQ(chown(Path("read-only/out.hex").c_str(), Nobody, Nobody), 0);
  const ino_t old_file = Status(Path("read-only/out.hex")).st_ino;
  EXPECT_TRUE(ReplacesAsNobody(Choices(), "read-only/out.hex"));
  EXPECT_EQ(Get("read-only/out.hex"), "new");
  EXPECT_EQ(Status(Path("read-only/out.hex")).st_ino, old_file);
  EXPECT_EQ(Names("read-only"), std::set<std::string>{"out.hex"});
}

// A directory that lets no name go again (chattr +a) gets none, with /proc
// and without: the file is rewritten in place, and no temporary or copy is
// left under a name.
TEST_P(PosixReplacement, AppendOnlyDirectoryGetsNoName) {
  SNSTAMP_NEEDS_ROOT("makes a directory append-only");
  for (const char* proc : {"/proc", "/no-proc-here"}) {
    SCOPED_TRACE(proc);
    const std::string directory = std::string("append-only") + (proc[1] == 'p' ? "" : "-no-proc");
    mkdir(Path(directory).c_str(), 0755);
    Put(directory + "/out.hex", "old");
    ASSERT_TRUE(RunProgram({"chattr", "+a", Path(directory)}));
    PosixFileSystemChoices choices = Choices();
    choices.proc = proc;
    auto system = MakePosixFileSystem(choices);
    const bool replaced = Replaces(*system, directory + "/out.hex");
    const std::set<std::string> names = Names(directory);
    ASSERT_TRUE(RunProgram({"chattr", "-a", Path(directory)}));
    EXPECT_TRUE(replaced);
    EXPECT_EQ(Get(directory + "/out.hex"), "new");
    EXPECT_EQ(names, std::set<std::string>{"out.hex"});
  }
}

// A file that nobody could tell from its replacement is renamed over: a
// reader that has it open keeps reading the old content.
TEST_P(PosixReplacement, FileAlikeInAllButContentIsRenamedOver) {
  for (const mode_t mode : {0644, 0751}) {
    Put("out.hex", "old", mode);
    std::ifstream reader(Path("out.hex"), std::ios::binary);
    EXPECT_EQ(Replace("out.hex", "new"), "new");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "old") << mode;
    EXPECT_EQ(Mode("out.hex"), mode);
  }
}

INSTANTIATE_TEST_SUITE_P(Temporaries, PosixReplacement,
                         testing::Values(TemporaryKind::UnnamedWherePossible, TemporaryKind::Named),
                         [](const auto& info) {
                           return info.param == TemporaryKind::Named ? "Named" : "Unnamed";
                         });

TEST(PosixFiles, DirectoriesAndMissingFilesCannotBeOpened) {
  const ScratchDirectory scratch;
  ExpectDirectoriesAndMissingFilesAreNoInput(SystemFileSystem(), scratch);
}

// The existence test and the opening take the input for reading alone: a
// watcher (a build watcher, a sync client) sees no write, and closing a
// descriptor open for writing is one. What may not be written still fails
// the test, an immutable file too, whose writes even root may not make.
TEST(PosixFiles, InputIsOpenedForReadingAloneAndAnImmutableOneIsNotFound) {
  SNSTAMP_NEEDS_ROOT("makes a file immutable");
  const ScratchDirectory scratch;
  FileSystem& files = SystemFileSystem();
  scratch.Put("in.hex", "input");
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, scratch.Path("in.hex").c_str(), IN_CLOSE_WRITE | IN_MODIFY),
            0);
  EXPECT_TRUE(files.CanOpenForUpdate(scratch.Path("in.hex")));
  auto input = files.OpenForReading(scratch.Path("in.hex"));
  char buffer[16];
  EXPECT_EQ(input->Read(buffer, sizeof buffer), 5u);
  input.reset();
  char events[4096];
  EXPECT_EQ(read(watch, events, sizeof events), -1) << "the input was opened for writing";
  close(watch);
  ExpectReadOnlyFileIsNoInputAndNoOutput(
      files, scratch, [](const std::string& path, bool immutable) {
        EXPECT_TRUE(RunProgram({"chattr", immutable ? "+i" : "-i", path}));
      });
}

// A device is no input, and neither test nor opening touches it: opening a
// serial port resets many a development board. inotify sees every opening
// of the node.
TEST(PosixFiles, DevicesAreNoInputAndAreNeverOpened) {
  SNSTAMP_NEEDS_ROOT("makes a device node");
  const ScratchDirectory scratch;
  FileSystem& files = SystemFileSystem();
  ASSERT_EQ(mknod(scratch.Path("ttyACM0").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, scratch.Path("ttyACM0").c_str(), IN_OPEN), 0);
  ExpectDeviceIsNoInputAndNoOutput(files, scratch.Path("ttyACM0"));
  char events[4096];
  EXPECT_EQ(read(watch, events, sizeof events), -1) << "the device was opened";
  close(watch);
}

// A FIFO's writer that waits for a reader is not released by the existence
// test (it would then write into a pipe that closes at once); the opening
// waits for the writer and the reading gets what it writes.
TEST(PosixFiles, FifoIsTestedWithoutWakingItsWriterAndReadAsItComes) {
  for (const char* proc : {"/proc", "/no-proc-here"}) {
    SCOPED_TRACE(proc);
    const ScratchDirectory scratch;
    PosixFileSystemChoices choices;
    choices.proc = proc;
    const auto owned = MakePosixFileSystem(choices);
    FileSystem& files = *owned;
    ASSERT_EQ(mkfifo(scratch.Path("fifo.hex").c_str(), 0666), 0);
    ssize_t written = -2;
    std::atomic<pid_t> writer_thread{0};
    std::thread writer([&] {
      // A write into a pipe without a reader fails here with EPIPE instead of
      // ending the test program; the code under test keeps SIGPIPE as it is.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      writer_thread = gettid();
      const int fd = open(scratch.Path("fifo.hex").c_str(), O_WRONLY);
      written = write(fd, "image", 5);
      close(fd);
    });
    WaitUntilThreadIsIn(writer_thread, SYS_openat);
    EXPECT_TRUE(files.CanOpenForUpdate(scratch.Path("fifo.hex")));
    auto input = files.OpenForReading(scratch.Path("fifo.hex"));
    char buffer[16];
    std::string read_back;
    for (std::size_t n; (n = input->Read(buffer, sizeof buffer)) > 0;) read_back.append(buffer, n);
    writer.join();
    EXPECT_EQ(written, 5);
    EXPECT_EQ(read_back, "image");
  }
}

// The judgement of a commit, fed facts that a test machine may not be able
// to make (another owner, XFS projects, append-only directories): only a
// temporary nobody could tell from the old file is renamed over it.
TEST(PosixCommit, RenamesOnlyWhereNobodyCouldTellTheFilesApart) {
  PosixFileIdentity identity;
  identity.owner.value = 1000;
  identity.group.value = 100;
  identity.mode.value = 0755;
  identity.attributes.value = FileAttributes{{"security.selinux", {'l'}}};
  identity.inode_flags.value = 0x80000u;  // extents, as every ext4 file
  identity.project.value = FileProject{7, 0x200};
  PosixCommitFacts alike;
  alike.old_file = alike.new_file = identity;
  alike.reached_by_its_own_name = true;
  alike.old_links = 1;
  EXPECT_TRUE(IndistinguishableAfterRename(alike));
  struct Case {
    const char* what;
    void (*make_different)(PosixCommitFacts&);
  };
  const Case cases[] = {
      {"staged outside the directory", [](PosixCommitFacts& f) { f.staged_outside = true; }},
      {"an append-only directory", [](PosixCommitFacts& f) { f.append_only_directory = true; }},
      {"reached through a link", [](PosixCommitFacts& f) { f.reached_by_its_own_name = false; }},
      {"a second link", [](PosixCommitFacts& f) { f.old_links = 2; }},
      {"setuid",
       [](PosixCommitFacts& f) { f.old_file.mode.value = f.new_file.mode.value = 04755; }},
      {"setgid",
       [](PosixCommitFacts& f) { f.old_file.mode.value = f.new_file.mode.value = 02755; }},
      {"sticky",
       [](PosixCommitFacts& f) { f.old_file.mode.value = f.new_file.mode.value = 01755; }},
      {"another mode", [](PosixCommitFacts& f) { f.new_file.mode.value = 0754; }},
      {"another owner", [](PosixCommitFacts& f) { f.new_file.owner.value = 0; }},
      {"another group", [](PosixCommitFacts& f) { f.new_file.group.value = 0; }},
      {"an ACL entry",
       [](PosixCommitFacts& f) { (*f.old_file.attributes.value)["system.posix_acl_access"]; }},
      {"a user attribute",
       [](PosixCommitFacts& f) { (*f.old_file.attributes.value)["user.origin"] = {'x'}; }},
      {"another label",
       [](PosixCommitFacts& f) { (*f.new_file.attributes.value)["security.selinux"] = {'m'}; }},
      {"an inode flag", [](PosixCommitFacts& f) { *f.old_file.inode_flags.value |= 0x10u; }},
      {"another project",
       [](PosixCommitFacts& f) {
         f.old_file.project.value = FileProject{4242, 0x200};
       }},
      {"another extended flag",
       [](PosixCommitFacts& f) {
         f.old_file.project.value = FileProject{7, 0x208};
       }},
      // A fact that was not read, of either file or of both, is no likeness.
      {"owners unread", [](PosixCommitFacts& f) { f.old_file.owner = f.new_file.owner = {}; }},
      {"groups unread", [](PosixCommitFacts& f) { f.old_file.group = f.new_file.group = {}; }},
      {"the old mode unread", [](PosixCommitFacts& f) { f.old_file.mode = {}; }},
      {"attributes that cannot be read", [](PosixCommitFacts& f) { f.old_file.attributes = {}; }},
      {"the temporary's attributes unread",
       [](PosixCommitFacts& f) { f.new_file.attributes = {}; }},
      {"inode flags unread on both",
       [](PosixCommitFacts& f) { f.old_file.inode_flags = f.new_file.inode_flags = {}; }},
      {"a project that cannot be read", [](PosixCommitFacts& f) { f.old_file.project = {}; }},
      {"the temporary's project unread", [](PosixCommitFacts& f) { f.new_file.project = {}; }},
  };
  for (const Case& c : cases) {
    PosixCommitFacts facts = alike;
    c.make_different(facts);
    EXPECT_FALSE(IndistinguishableAfterRename(facts)) << c.what;
  }
}

// An access ACL as its attribute holds it: version 2, then each entry's
// tag, permissions and id, little-endian.
std::vector<char> AclBytes(std::initializer_list<std::array<unsigned, 3>> entries) {
  std::vector<char> bytes{2, 0, 0, 0};
  for (const auto& [tag, permissions, id] : entries) {
    for (const unsigned value :
         {tag, tag >> 8, permissions, permissions >> 8, id, id >> 8, id >> 16, id >> 24}) {
      bytes.push_back(static_cast<char>(value & 0xFF));
    }
  }
  return bytes;
}
constexpr unsigned Owner = 0x01, NamedUser = 0x02, OwningGroup = 0x04, Mask = 0x10, Others = 0x20;
constexpr unsigned NoId = 0xFFFFFFFF;

// A change of mode gives the owner's, the mask's and the others' entries
// its bits, and leaves the named ones and the owning group's (which the
// mask covers) as they are; without a mask the owning group takes them.
TEST(PosixCommit, ModeChangesTheAclAsTheKernelDoes) {
  EXPECT_EQ(AclWithMode(AclBytes({{Owner, 6, NoId},
                                  {NamedUser, 6, Nobody},
                                  {OwningGroup, 6, NoId},
                                  {Mask, 0, NoId},
                                  {Others, 0, NoId}}),
                        0754),
            AclBytes({{Owner, 7, NoId},
                      {NamedUser, 6, Nobody},
                      {OwningGroup, 6, NoId},
                      {Mask, 5, NoId},
                      {Others, 4, NoId}}));
  EXPECT_EQ(
      AclWithMode(AclBytes({{Owner, 6, NoId}, {OwningGroup, 0, NoId}, {Others, 0, NoId}}), 0640),
      AclBytes({{Owner, 6, NoId}, {OwningGroup, 4, NoId}, {Others, 0, NoId}}));
}

// The temporary is given the old file's bits (and loses an inherited ACL
// the old file does not have) only where it then passes the rule; else it
// is left private.
TEST(PosixCommit, TemporaryIsChangedOnlyWhereItThenPasses) {
  const std::vector<char> inherited = AclBytes({{Owner, 6, NoId},
                                                {NamedUser, 6, Nobody},
                                                {OwningGroup, 6, NoId},
                                                {Mask, 0, NoId},
                                                {Others, 0, NoId}});
  const std::vector<char> inherited_at_0640 = AclWithMode(inherited, 0640);
  const std::vector<char> own = AclBytes({{Owner, 6, NoId},
                                          {NamedUser, 4, 1},
                                          {OwningGroup, 4, NoId},
                                          {Mask, 4, NoId},
                                          {Others, 0, NoId}});
  PosixCommitFacts facts;
  facts.old_file.owner.value = facts.new_file.owner.value = 1000;
  facts.old_file.group.value = facts.new_file.group.value = 1000;
  facts.old_file.mode.value = 0640;
  facts.new_file.mode.value = 0600;
  facts.old_file.attributes.value = facts.new_file.attributes.value = FileAttributes{};
  facts.old_file.inode_flags.value = facts.new_file.inode_flags.value = 0u;
  facts.old_file.project.value = facts.new_file.project.value = FileProject{};
  facts.reached_by_its_own_name = true;
  facts.old_links = 1;
  struct Case {
    const char* what;
    std::optional<std::vector<char>> old_acl, new_acl;
    std::optional<bool> drop_acl;  // none: no change
    void (*otherwise)(PosixCommitFacts&);
  };
  const Case cases[] = {
      {"no ACL", {}, {}, false, nullptr},
      {"an inherited ACL the old file lacks", {}, inherited, true, nullptr},
      {"the old file's inherited ACL", inherited_at_0640, inherited, false, nullptr},
      {"an ACL of the old file's own", own, inherited, std::nullopt, nullptr},
      {"setuid", {}, {}, std::nullopt, [](PosixCommitFacts& f) { f.old_file.mode = {04640}; }},
      {"staged outside",
       {},
       {},
       std::nullopt,
       [](PosixCommitFacts& f) { f.staged_outside = true; }},
      {"the old mode unread",
       {},
       {},
       std::nullopt,
       [](PosixCommitFacts& f) { f.old_file.mode = {}; }},
      {"another owner",
       {},
       {},
       std::nullopt,
       [](PosixCommitFacts& f) { f.new_file.owner.value = 0; }},
  };
  for (const Case& c : cases) {
    PosixCommitFacts these = facts;
    if (c.old_acl) (*these.old_file.attributes.value)[AccessAclAttribute] = *c.old_acl;
    if (c.new_acl) (*these.new_file.attributes.value)[AccessAclAttribute] = *c.new_acl;
    if (c.otherwise) c.otherwise(these);
    const std::optional<ChangeForRename> change = ChangeForRenameOf(these);
    ASSERT_EQ(change.has_value(), c.drop_acl.has_value()) << c.what;
    if (!change) continue;
    EXPECT_EQ(change->mode, 0640u) << c.what;
    EXPECT_EQ(change->drop_acl, *c.drop_acl) << c.what;
  }
}

}  // namespace
}  // namespace snstamp
