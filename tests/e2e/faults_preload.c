/* Faults for the end-to-end tests, injected into the built tool's calls by
 * preloading this library (LD_PRELOAD); the tool itself has no hook. The
 * harness sets SNSTAMP_TEST_FAULTS in the tool's environment alone: rules
 * "call:action", "call:action@N" or "call:action#N", separated by commas.
 *
 * Calls (each wraps every symbol glibc offers for it):
 *   write      write, pwrite, pwrite64: writes to regular files only
 *   write-tty  the same, writes to terminals only
 *   open       open, open64, openat, openat64, creat, creat64, __open_2, ...
 *   fchmod fchown fallocate ftruncate fsync fdatasync fgetxattr flistxattr
 *   fsetxattr unlink
 *   rename     rename, renameat, renameat2
 *   linkat     linkat, link
 *   CALL-tmp   only the calls that make or take a name ending in ".tmp":
 *              open with O_CREAT, linkat (the new name), rename (the old
 *              name), unlink
 *
 * Actions:
 *   ERRNO      (EIO, ENOSPC, ...) the call fails with it and does nothing;
 *              "@N": the Nth matching call (from 1) and every later one.
 *              For write, N counts bytes: once N bytes in all have gone to
 *              the matching files every write fails, and the write that
 *              would pass N takes only the bytes up to it, as a disk fills.
 *              "#N": the Nth matching call alone (for write too: calls,
 *              not bytes), a failure that passes, so what follows it works.
 *   short      (write) every write takes at most 7 bytes
 *   eintr      (write) every other write (the first, the third, ...) fails
 *              with EINTR before writing anything
 *   zero       (write) every write takes nothing and returns 0
 *   kill       SIGKILL inside the call, before it does anything ("@N": the
 *              Nth matching call)
 *   SIGNAME    (SIGTERM, SIGINT, SIGHUP, ...) the signal is raised right
 *              after the call has done its work and succeeded, before it
 *              returns ("@N": from the Nth matching call on)
 *
 * A rule that cannot be read ends the tool with status 125 and a line on
 * standard error, so that a mistyped rule cannot pass for a fault that
 * changed nothing.
 */
#define _GNU_SOURCE
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

enum Call {
  kWrite,
  kOpen,
  kFchmod,
  kFchown,
  kFallocate,
  kFtruncate,
  kFsync,
  kFdatasync,
  kFgetxattr,
  kFlistxattr,
  kFsetxattr,
  kUnlink,
  kRename,
  kLinkat,
  kCallCount
};

static const char* const kCallNames[kCallCount] = {
    "write",     "open",      "fchmod",     "fchown",    "fallocate", "ftruncate", "fsync",
    "fdatasync", "fgetxattr", "flistxattr", "fsetxattr", "unlink",    "rename",    "linkat"};

/* What a call acts on, as far as a rule's scope asks. */
enum Target { kRegularFile = 1, kTerminal = 2, kTemporaryName = 4 };

enum Scope { kDefaultScope, kTtyScope, kTmpScope };
enum Action { kFail, kShort, kEintr, kZero, kKill, kSignal };

struct Rule {
  enum Call call;
  enum Scope scope;
  enum Action action;
  int value;                /* the errno or the signal */
  unsigned long long at;    /* the N of "@N" or "#N" */
  int once;                 /* "#N": the Nth call alone */
  unsigned long long calls; /* matching calls so far */
  unsigned long long bytes; /* bytes written by matching writes so far */
};

enum { kMaxRules = 16, kShortWrite = 7 };

static struct Rule rules[kMaxRules];
static int rule_count = -1; /* -1: not read yet */

struct Name {
  const char* name;
  int value;
};

/* A name and its value, from the constant's own name. */
#define NAMED(constant) \
  { #constant, constant }

static const struct Name kErrnoNames[] = {
    NAMED(EIO),    NAMED(ENOMEM),  NAMED(ENOSPC),       NAMED(EDQUOT),
    NAMED(EPERM),  NAMED(EACCES),  NAMED(ENOSYS),       NAMED(EOPNOTSUPP),
    NAMED(EINTR),  NAMED(EROFS),   NAMED(EFBIG),        NAMED(EXDEV),
    NAMED(EBUSY),  NAMED(EINVAL),  NAMED(EAGAIN),       NAMED(EBADF),
    NAMED(EEXIST), NAMED(ENOENT),  NAMED(EMFILE),       NAMED(ENFILE),
    NAMED(ERANGE), NAMED(ENODATA), NAMED(ENAMETOOLONG), NAMED(ETXTBSY),
    NAMED(EMLINK), NAMED(ELOOP),   NAMED(ESTALE),       {NULL, 0}};

static const struct Name kSignalNames[] = {
    NAMED(SIGTERM), NAMED(SIGINT),  NAMED(SIGHUP),  NAMED(SIGQUIT), NAMED(SIGPIPE),
    NAMED(SIGXFSZ), NAMED(SIGKILL), NAMED(SIGUSR1), NAMED(SIGSEGV), {NULL, 0}};

static _Noreturn void Unreadable(const char* rule, size_t length) {
  fprintf(stderr, "faults: cannot read the rule \"%.*s\"\n", (int)length, rule);
  fflush(stderr);
  _exit(125);
}

static int Lookup(const struct Name* names, const char* text, size_t length) {
  for (; names->name != NULL; ++names) {
    if (strlen(names->name) == length && strncmp(names->name, text, length) == 0) {
      return names->value;
    }
  }
  return 0;
}

static int Is(const char* text, size_t length, const char* word) {
  return strlen(word) == length && strncmp(text, word, length) == 0;
}

/* Reads one rule, |length| bytes at |text|. */
static void ReadRule(const char* text, size_t length) {
  const char* colon = memchr(text, ':', length);
  if (colon == NULL || rule_count == kMaxRules) Unreadable(text, length);
  struct Rule rule = {0};
  size_t call_length = (size_t)(colon - text);
  if (call_length > 4 && strncmp(colon - 4, "-tmp", 4) == 0) {
    rule.scope = kTmpScope;
    call_length -= 4;
  } else if (call_length > 4 && strncmp(colon - 4, "-tty", 4) == 0) {
    rule.scope = kTtyScope;
    call_length -= 4;
  }
  rule.call = kCallCount;
  for (int c = 0; c < kCallCount; ++c) {
    if (Is(text, call_length, kCallNames[c])) rule.call = (enum Call)c;
  }
  if (rule.call == kCallCount || (rule.scope == kTtyScope && rule.call != kWrite)) {
    Unreadable(text, length);
  }
  const char* action = colon + 1;
  const char* end = text + length;
  const char* at = memchr(action, '@', (size_t)(end - action));
  if (at == NULL && (at = memchr(action, '#', (size_t)(end - action))) != NULL) rule.once = 1;
  const size_t action_length = (size_t)((at != NULL ? at : end) - action);
  if (Is(action, action_length, "short")) {
    rule.action = kShort;
  } else if (Is(action, action_length, "eintr")) {
    rule.action = kEintr;
  } else if (Is(action, action_length, "zero")) {
    rule.action = kZero;
  } else if (Is(action, action_length, "kill")) {
    rule.action = kKill;
  } else if ((rule.value = Lookup(kSignalNames, action, action_length)) != 0) {
    rule.action = kSignal;
  } else if ((rule.value = Lookup(kErrnoNames, action, action_length)) != 0) {
    rule.action = kFail;
  } else {
    Unreadable(text, length);
  }
  const int write_only = rule.action == kShort || rule.action == kEintr || rule.action == kZero;
  if ((write_only && rule.call != kWrite) || (rule.once && rule.action != kFail)) {
    Unreadable(text, length);
  }
  /* A write's failure counts bytes, from none; everything else calls. */
  rule.at = rule.call == kWrite && rule.action == kFail ? 0 : 1;
  if (at != NULL) {
    char* number_end = NULL;
    rule.at = strtoull(at + 1, &number_end, 10);
    if (number_end != end || at + 1 == end) Unreadable(text, length);
  }
  rules[rule_count++] = rule;
}

/* Read on the first wrapped call, once the process (and a sanitizer's
 * runtime) is up, and never again: a signal handler finds them read. */
static void ReadRules(void) {
  if (rule_count >= 0) return;
  rule_count = 0;
  const char* text = getenv("SNSTAMP_TEST_FAULTS");
  while (text != NULL && *text != '\0') {
    const char* comma = strchr(text, ',');
    const size_t length = comma != NULL ? (size_t)(comma - text) : strlen(text);
    ReadRule(text, length);
    text = comma != NULL ? comma + 1 : text + length;
  }
}

static int Matches(const struct Rule* rule, enum Call call, unsigned targets) {
  if (rule->call != call) return 0;
  switch (rule->scope) {
    case kTmpScope:
      return (targets & kTemporaryName) != 0;
    case kTtyScope:
      return (targets & kTerminal) != 0;
    case kDefaultScope:
      return call != kWrite || (targets & kRegularFile) != 0;
  }
  return 0;
}

static unsigned FileTargets(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return kRegularFile;
  return isatty(fd) ? kTerminal : 0;
}

static unsigned NameTargets(const char* name) {
  const size_t length = name != NULL ? strlen(name) : 0;
  return length >= 4 && strcmp(name + length - 4, ".tmp") == 0 ? kTemporaryName : 0;
}

/* The rules that act before |call|: a kill, or a failure. Returns the errno
 * the call is to fail with, or 0 where it goes ahead. */
static int Before(enum Call call, unsigned targets) {
  ReadRules();
  int error = 0;
  for (int i = 0; i < rule_count; ++i) {
    struct Rule* rule = &rules[i];
    if (!Matches(rule, call, targets)) continue;
    ++rule->calls;
    if (rule->action == kKill && rule->calls == rule->at) raise(SIGKILL);
    const int failing = rule->once ? rule->calls == rule->at : rule->calls >= rule->at;
    if (rule->action == kFail && failing && error == 0) error = rule->value;
  }
  return error;
}

/* The rules that act once |call| has succeeded: signals. */
static void After(enum Call call, unsigned targets, int succeeded) {
  if (!succeeded) return;
  for (int i = 0; i < rule_count; ++i) {
    const struct Rule* rule = &rules[i];
    if (Matches(rule, call, targets) && rule->action == kSignal && rule->calls >= rule->at) {
      raise(rule->value);
    }
  }
}

/* What the write rules make of a write of |*count| bytes to a file of
 * |targets|: -1, errno set, where it fails; 1 where it takes nothing and
 * returns 0; 0 where it goes ahead with *count bytes (perhaps fewer). */
static int PlanWrite(unsigned targets, size_t* count) {
  ReadRules();
  for (int i = 0; i < rule_count; ++i) {
    struct Rule* rule = &rules[i];
    if (!Matches(rule, kWrite, targets)) continue;
    ++rule->calls;
    switch (rule->action) {
      case kFail:
        if (rule->once) {
          if (rule->calls != rule->at) break;
          errno = rule->value;
          return -1;
        }
        if (rule->bytes >= rule->at) {
          errno = rule->value;
          return -1;
        }
        if (*count > rule->at - rule->bytes) *count = (size_t)(rule->at - rule->bytes);
        break;
      case kShort:
        if (*count > kShortWrite) *count = kShortWrite;
        break;
      case kEintr:
        if (rule->calls % 2 == 1) {
          errno = EINTR;
          return -1;
        }
        break;
      case kZero:
        return 1;
      case kKill:
        if (rule->calls == rule->at) raise(SIGKILL);
        break;
      case kSignal:
        break;
    }
  }
  return 0;
}

/* Counts what a write took and acts after it; returns |written|. */
static ssize_t Wrote(unsigned targets, ssize_t written) {
  for (int i = 0; i < rule_count; ++i) {
    struct Rule* rule = &rules[i];
    if (Matches(rule, kWrite, targets) && written > 0) rule->bytes += (unsigned long long)written;
  }
  After(kWrite, targets, written >= 0);
  return written;
}

/* The next definition of |name| after this library: glibc's, or a
 * sanitizer's interceptor in front of it. */
static void* Next(const char* name) {
  void* next = dlsym(RTLD_NEXT, name);
  if (next == NULL) {
    fprintf(stderr, "faults: no %s after the fault library\n", name);
    fflush(stderr);
    _exit(125);
  }
  return next;
}

/* Declares |real| as the next |name| of type |type|, looked up once. */
#define NEXT(type, real, name)           \
  static type real = NULL;               \
  if (real == NULL) {                    \
    void* found = Next(name);            \
    memcpy(&real, &found, sizeof found); \
  }

/* Runs |call_expression| for a call on descriptor |fd|, under the rules of
 * |call|, and returns its result. */
#define ON_FD(call, fd, result_type, call_expression) \
  do {                                                \
    const unsigned targets = FileTargets(fd);         \
    const int error = Before(call, targets);          \
    if (error != 0) {                                 \
      errno = error;                                  \
      return (result_type)-1;                         \
    }                                                 \
    const result_type result = call_expression;       \
    After(call, targets, result >= 0);                \
    return result;                                    \
  } while (0)

/* The same for a call on the name |name|. */
#define ON_NAME(call, name, call_expression)    \
  do {                                          \
    const unsigned targets = NameTargets(name); \
    const int error = Before(call, targets);    \
    if (error != 0) {                           \
      errno = error;                            \
      return -1;                                \
    }                                           \
    const int result = call_expression;         \
    After(call, targets, result >= 0);          \
    return result;                              \
  } while (0)

/* Runs |call_expression|, a write of |count| bytes to |fd|, under the
 * write rules, and returns its result. */
#define ON_WRITE(fd, count, call_expression)       \
  do {                                             \
    const unsigned targets = FileTargets(fd);      \
    const int plan = PlanWrite(targets, &(count)); \
    if (plan != 0) return plan < 0 ? -1 : 0;       \
    return Wrote(targets, call_expression);        \
  } while (0)

typedef ssize_t (*WriteCall)(int, const void*, size_t);
typedef ssize_t (*PwriteCall)(int, const void*, size_t, off_t);

ssize_t write(int fd, const void* data, size_t count) {
  NEXT(WriteCall, real, "write");
  ON_WRITE(fd, count, real(fd, data, count));
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t offset) {
  NEXT(PwriteCall, real, "pwrite");
  ON_WRITE(fd, count, real(fd, data, count, offset));
}

ssize_t pwrite64(int fd, const void* data, size_t count, off_t offset) {
  NEXT(PwriteCall, real, "pwrite64");
  ON_WRITE(fd, count, real(fd, data, count, offset));
}

typedef int (*OpenCall)(const char*, int, ...);
typedef int (*OpenatCall)(int, const char*, int, ...);
typedef int (*Open2Call)(const char*, int);
typedef int (*Openat2Call)(int, const char*, int);
typedef int (*CreatCall)(const char*, mode_t);

static unsigned OpenTargets(const char* path, int flags) {
  return (flags & O_CREAT) != 0 ? NameTargets(path) : 0;
}

/* Runs the rules of an open of |path| with |flags| around |call_expression|. */
#define ON_OPEN(path, flags, call_expression)          \
  do {                                                 \
    const unsigned targets = OpenTargets(path, flags); \
    const int error = Before(kOpen, targets);          \
    if (error != 0) {                                  \
      errno = error;                                   \
      return -1;                                       \
    }                                                  \
    const int result = call_expression;                \
    After(kOpen, targets, result >= 0);                \
    return result;                                     \
  } while (0)

/* The mode argument, present where the flags create a file. */
#define MODE_ARGUMENT(flags, last)                                  \
  mode_t mode = 0;                                                  \
  if (((flags)&O_CREAT) != 0 || ((flags)&O_TMPFILE) == O_TMPFILE) { \
    va_list arguments;                                              \
    va_start(arguments, last);                                      \
    mode = (mode_t)va_arg(arguments, int);                          \
    va_end(arguments);                                              \
  }

int open(const char* path, int flags, ...) {
  MODE_ARGUMENT(flags, flags);
  NEXT(OpenCall, real, "open");
  ON_OPEN(path, flags, real(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
  MODE_ARGUMENT(flags, flags);
  NEXT(OpenCall, real, "open64");
  ON_OPEN(path, flags, real(path, flags, mode));
}

int openat(int directory, const char* path, int flags, ...) {
  MODE_ARGUMENT(flags, flags);
  NEXT(OpenatCall, real, "openat");
  ON_OPEN(path, flags, real(directory, path, flags, mode));
}

int openat64(int directory, const char* path, int flags, ...) {
  MODE_ARGUMENT(flags, flags);
  NEXT(OpenatCall, real, "openat64");
  ON_OPEN(path, flags, real(directory, path, flags, mode));
}

int __open_2(const char* path, int flags);
int __open_2(const char* path, int flags) {
  NEXT(Open2Call, real, "__open_2");
  ON_OPEN(path, flags, real(path, flags));
}

int __open64_2(const char* path, int flags);
int __open64_2(const char* path, int flags) {
  NEXT(Open2Call, real, "__open64_2");
  ON_OPEN(path, flags, real(path, flags));
}

int __openat_2(int directory, const char* path, int flags);
int __openat_2(int directory, const char* path, int flags) {
  NEXT(Openat2Call, real, "__openat_2");
  ON_OPEN(path, flags, real(directory, path, flags));
}

int __openat64_2(int directory, const char* path, int flags);
int __openat64_2(int directory, const char* path, int flags) {
  NEXT(Openat2Call, real, "__openat64_2");
  ON_OPEN(path, flags, real(directory, path, flags));
}

int creat(const char* path, mode_t mode) {
  NEXT(CreatCall, real, "creat");
  ON_OPEN(path, O_CREAT, real(path, mode));
}

int creat64(const char* path, mode_t mode) {
  NEXT(CreatCall, real, "creat64");
  ON_OPEN(path, O_CREAT, real(path, mode));
}

typedef int (*FchmodCall)(int, mode_t);
typedef int (*FchownCall)(int, uid_t, gid_t);
typedef int (*FallocateCall)(int, int, off_t, off_t);
typedef int (*FtruncateCall)(int, off_t);
typedef int (*FsyncCall)(int);
typedef ssize_t (*FgetxattrCall)(int, const char*, void*, size_t);
typedef ssize_t (*FlistxattrCall)(int, char*, size_t);
typedef int (*FsetxattrCall)(int, const char*, const void*, size_t, int);

int fchmod(int fd, mode_t mode) {
  NEXT(FchmodCall, real, "fchmod");
  ON_FD(kFchmod, fd, int, real(fd, mode));
}

int fchown(int fd, uid_t owner, gid_t group) {
  NEXT(FchownCall, real, "fchown");
  ON_FD(kFchown, fd, int, real(fd, owner, group));
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  NEXT(FallocateCall, real, "fallocate");
  ON_FD(kFallocate, fd, int, real(fd, mode, offset, length));
}

int fallocate64(int fd, int mode, off_t offset, off_t length) {
  NEXT(FallocateCall, real, "fallocate64");
  ON_FD(kFallocate, fd, int, real(fd, mode, offset, length));
}

int ftruncate(int fd, off_t length) {
  NEXT(FtruncateCall, real, "ftruncate");
  ON_FD(kFtruncate, fd, int, real(fd, length));
}

int ftruncate64(int fd, off_t length) {
  NEXT(FtruncateCall, real, "ftruncate64");
  ON_FD(kFtruncate, fd, int, real(fd, length));
}

int fsync(int fd) {
  NEXT(FsyncCall, real, "fsync");
  ON_FD(kFsync, fd, int, real(fd));
}

int fdatasync(int fd) {
  NEXT(FsyncCall, real, "fdatasync");
  ON_FD(kFdatasync, fd, int, real(fd));
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
  NEXT(FgetxattrCall, real, "fgetxattr");
  ON_FD(kFgetxattr, fd, ssize_t, real(fd, name, value, size));
}

ssize_t flistxattr(int fd, char* list, size_t size) {
  NEXT(FlistxattrCall, real, "flistxattr");
  ON_FD(kFlistxattr, fd, ssize_t, real(fd, list, size));
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  NEXT(FsetxattrCall, real, "fsetxattr");
  ON_FD(kFsetxattr, fd, int, real(fd, name, value, size, flags));
}

typedef int (*UnlinkCall)(const char*);
typedef int (*UnlinkatCall)(int, const char*, int);
typedef int (*RenameCall)(const char*, const char*);
typedef int (*RenameatCall)(int, const char*, int, const char*);
typedef int (*Renameat2Call)(int, const char*, int, const char*, unsigned);
typedef int (*LinkCall)(const char*, const char*);
typedef int (*LinkatCall)(int, const char*, int, const char*, int);

int unlink(const char* path) {
  NEXT(UnlinkCall, real, "unlink");
  ON_NAME(kUnlink, path, real(path));
}

int unlinkat(int directory, const char* path, int flags) {
  NEXT(UnlinkatCall, real, "unlinkat");
  ON_NAME(kUnlink, path, real(directory, path, flags));
}

int rename(const char* from, const char* to) {
  NEXT(RenameCall, real, "rename");
  ON_NAME(kRename, from, real(from, to));
}

int renameat(int from_directory, const char* from, int to_directory, const char* to) {
  NEXT(RenameatCall, real, "renameat");
  ON_NAME(kRename, from, real(from_directory, from, to_directory, to));
}

int renameat2(int from_directory, const char* from, int to_directory, const char* to,
              unsigned flags) {
  NEXT(Renameat2Call, real, "renameat2");
  ON_NAME(kRename, from, real(from_directory, from, to_directory, to, flags));
}

int link(const char* from, const char* to) {
  NEXT(LinkCall, real, "link");
  ON_NAME(kLinkat, to, real(from, to));
}

int linkat(int from_directory, const char* from, int to_directory, const char* to, int flags) {
  NEXT(LinkatCall, real, "linkat");
  ON_NAME(kLinkat, to, real(from_directory, from, to_directory, to, flags));
}
