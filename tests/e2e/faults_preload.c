/* Faults for the end-to-end tests, injected into the built tool's calls by
 * preloading this library (LD_PRELOAD); the tool itself has no hook. The
 * harness sets SNSTAMP_TEST_FAULTS in the tool's environment alone: rules
 * "call:action", "call:action@N" or "call:action#N", separated by commas.
 *
 * Calls, each wrapped under the names the tool makes it by and their
 * large-file and _FORTIFY_SOURCE variants (the fault library test holds
 * the list to the built tool's imports):
 *   write      write, pwrite, pwrite64: writes to regular files only
 *   write-tty  the same, writes to terminals only
 *   open       open, open64, __open_2, __open64_2
 *   fchmod fallocate ftruncate fsync fgetxattr flistxattr fsetxattr
 *   fremovexattr ioctl flock faccessat
 *   unlink     unlink
 *   rename     rename, renameat2
 *   linkat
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
 *   held       (unlink) where a descriptor of the process is open on the
 *              file whose name the call is to remove, the tool ends with
 *              status 124 and a line on standard error naming both, before
 *              the call: a name removed while its file is open lingers on
 *              FUSE (".fuse_hidden...") and NFS (".nfs...") until the close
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

/* The calls that rules name, CALL(enum, name), each followed by the symbols
 * wrapped for it, WRAP(how, call, type, symbol, parameters, variadic,
 * arguments, targets): the wrapper of |symbol|, of |type| and |parameters|,
 * reads its |variadic| arguments (FIXED where it has none), runs the rules
 * of |call| on the |targets| it acts on around the next |symbol| given
 * |arguments|, |how| says: ON_CALL, or ON_WRITE for the write rules. The
 * rest of the library follows from this list. */
/* clang-format off */
#define FAULT_CALLS(CALL, WRAP)                                                                    \
  CALL(kWrite, "write")                                                                            \
  WRAP(ON_WRITE, kWrite, ssize_t, write, (int fd, const void* data, size_t count), FIXED,          \
       (fd, data, count), FileTargets(fd))                                                         \
  WRAP(ON_WRITE, kWrite, ssize_t, pwrite, (int fd, const void* data, size_t count, off_t offset),  \
       FIXED, (fd, data, count, offset), FileTargets(fd))                                          \
  WRAP(ON_WRITE, kWrite, ssize_t, pwrite64, (int fd, const void* data, size_t count, off_t offset),\
       FIXED, (fd, data, count, offset), FileTargets(fd))                                          \
  CALL(kOpen, "open")                                                                              \
  WRAP(ON_CALL, kOpen, int, open, (const char* path, int flags, ...), MODE_AFTER(flags),           \
       (path, flags, mode), OpenTargets(path, flags))                                              \
  WRAP(ON_CALL, kOpen, int, open64, (const char* path, int flags, ...), MODE_AFTER(flags),         \
       (path, flags, mode), OpenTargets(path, flags))                                              \
  WRAP(ON_CALL, kOpen, int, __open_2, (const char* path, int flags), FIXED, (path, flags),         \
       OpenTargets(path, flags))                                                                   \
  WRAP(ON_CALL, kOpen, int, __open64_2, (const char* path, int flags), FIXED, (path, flags),       \
       OpenTargets(path, flags))                                                                   \
  CALL(kFchmod, "fchmod")                                                                          \
  WRAP(ON_CALL, kFchmod, int, fchmod, (int fd, mode_t mode), FIXED, (fd, mode), FileTargets(fd))   \
  CALL(kFallocate, "fallocate")                                                                    \
  WRAP(ON_CALL, kFallocate, int, fallocate, (int fd, int mode, off_t offset, off_t length), FIXED, \
       (fd, mode, offset, length), FileTargets(fd))                                                \
  WRAP(ON_CALL, kFallocate, int, fallocate64, (int fd, int mode, off_t offset, off_t length),      \
       FIXED, (fd, mode, offset, length), FileTargets(fd))                                         \
  CALL(kFtruncate, "ftruncate")                                                                    \
  WRAP(ON_CALL, kFtruncate, int, ftruncate, (int fd, off_t length), FIXED, (fd, length),           \
       FileTargets(fd))                                                                            \
  WRAP(ON_CALL, kFtruncate, int, ftruncate64, (int fd, off_t length), FIXED, (fd, length),         \
       FileTargets(fd))                                                                            \
  CALL(kFsync, "fsync")                                                                            \
  WRAP(ON_CALL, kFsync, int, fsync, (int fd), FIXED, (fd), FileTargets(fd))                        \
  CALL(kFgetxattr, "fgetxattr")                                                                    \
  WRAP(ON_CALL, kFgetxattr, ssize_t, fgetxattr, (int fd, const char* name, void* value,            \
       size_t size), FIXED, (fd, name, value, size), FileTargets(fd))                              \
  CALL(kFlistxattr, "flistxattr")                                                                  \
  WRAP(ON_CALL, kFlistxattr, ssize_t, flistxattr, (int fd, char* list, size_t size), FIXED,        \
       (fd, list, size), FileTargets(fd))                                                          \
  CALL(kFsetxattr, "fsetxattr")                                                                    \
  WRAP(ON_CALL, kFsetxattr, int, fsetxattr, (int fd, const char* name, const void* value,          \
       size_t size, int flags), FIXED, (fd, name, value, size, flags), FileTargets(fd))            \
  CALL(kFremovexattr, "fremovexattr")                                                              \
  WRAP(ON_CALL, kFremovexattr, int, fremovexattr, (int fd, const char* name), FIXED, (fd, name),   \
       FileTargets(fd))                                                                            \
  CALL(kIoctl, "ioctl")                                                                            \
  WRAP(ON_CALL, kIoctl, int, ioctl, (int fd, unsigned long request, ...), ARGUMENT_AFTER(request), \
       (fd, request, argument), FileTargets(fd))                                                   \
  CALL(kFlock, "flock")                                                                            \
  WRAP(ON_CALL, kFlock, int, flock, (int fd, int operation), FIXED, (fd, operation),               \
       FileTargets(fd))                                                                            \
  CALL(kFaccessat, "faccessat")                                                                    \
  WRAP(ON_CALL, kFaccessat, int, faccessat, (int directory, const char* path, int mode,            \
       int flags), FIXED, (directory, path, mode, flags), 0)                                       \
  CALL(kUnlink, "unlink")                                                                          \
  WRAP(ON_CALL, kUnlink, int, unlink, (const char* path), FIXED, (path), UnlinkTargets(path))        \
  CALL(kRename, "rename")                                                                          \
  WRAP(ON_CALL, kRename, int, rename, (const char* from, const char* to), FIXED, (from, to),       \
       NameTargets(from))                                                                          \
  WRAP(ON_CALL, kRename, int, renameat2, (int from_directory, const char* from, int to_directory,  \
       const char* to, unsigned flags), FIXED, (from_directory, from, to_directory, to, flags),    \
       NameTargets(from))                                                                          \
  CALL(kLinkat, "linkat")                                                                          \
  WRAP(ON_CALL, kLinkat, int, linkat, (int from_directory, const char* from, int to_directory,     \
       const char* to, int flags), FIXED, (from_directory, from, to_directory, to, flags),         \
       NameTargets(to))
/* clang-format on */

#define CALL_ENUM(call, name) call,
#define CALL_NAME(call, name) name,
#define NOTHING(...)

enum Call { FAULT_CALLS(CALL_ENUM, NOTHING) kCallCount };

static const char* const kCallNames[kCallCount] = {FAULT_CALLS(CALL_NAME, NOTHING)};

/* What a call acts on, as far as a rule's scope asks. */
enum Target { kRegularFile = 1, kTerminal = 2, kTemporaryName = 4, kHeldOpen = 8 };

enum Scope { kDefaultScope, kTtyScope, kTmpScope };
enum Action { kFail, kShort, kEintr, kZero, kKill, kSignal, kHeld };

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
    NAMED(EMLINK), NAMED(ELOOP),   NAMED(ESTALE),       NAMED(ENOTTY),
    NAMED(ENOLCK), NAMED(E2BIG),   {NULL, 0}};

static const struct Name kSignalNames[] = {
    NAMED(SIGTERM), NAMED(SIGINT),  NAMED(SIGHUP),  NAMED(SIGQUIT), NAMED(SIGPIPE),
    NAMED(SIGXFSZ), NAMED(SIGKILL), NAMED(SIGUSR1), NAMED(SIGSEGV), {NULL, 0}};

static _Noreturn void Unreadable(const char* rule, size_t length) {
  (void)fprintf(stderr, "faults: cannot read the rule \"%.*s\"\n", (int)length, rule);
  (void)fflush(stderr);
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
  } else if (Is(action, action_length, "held") && rule.call == kUnlink) {
    rule.action = kHeld;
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

/* The name and descriptor that UnlinkTargets found held, for the report. */
static const char* held_name = "";
static int held_fd = -1;

/* What an unlink of |name| acts on: a temporary's name, and a file that a
 * descriptor of this process holds open. */
static unsigned UnlinkTargets(const char* name) {
  unsigned targets = NameTargets(name);
  struct stat file;
  if (name == NULL || stat(name, &file) != 0) return targets;
  long last = sysconf(_SC_OPEN_MAX);
  if (last < 0 || last > 65536) last = 65536;
  for (int fd = 0; fd < last; ++fd) {
    struct stat open_file;
    if (fstat(fd, &open_file) == 0 && open_file.st_dev == file.st_dev &&
        open_file.st_ino == file.st_ino) {
      held_name = name;
      held_fd = fd;
      return targets | kHeldOpen;
    }
  }
  return targets;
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
    if (rule->action == kKill && rule->calls == rule->at) (void)raise(SIGKILL);
    if (rule->action == kHeld && (targets & kHeldOpen) != 0) {
      (void)fprintf(stderr, "faults: %s removed while descriptor %d holds it\n", held_name,
                    held_fd);
      (void)fflush(stderr);
      _exit(124);
    }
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
      (void)raise(rule->value);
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
        if (rule->calls == rule->at) (void)raise(SIGKILL);
        break;
      case kSignal:
      case kHeld:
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
    (void)fprintf(stderr, "faults: no %s after the fault library\n", name);
    (void)fflush(stderr);
    _exit(125);
  }
  return next;
}

/* Runs |call_expression| for a call of |type| under the rules of |call|,
 * on what |targets| (evaluated once) says it acts on, and returns its
 * result. */
#define ON_CALL(call, targets, type, call_expression) \
  do {                                                \
    const unsigned on = targets;                      \
    const int error = Before(call, on);               \
    if (error != 0) {                                 \
      errno = error;                                  \
      return (type)-1;                                \
    }                                                 \
    const type result = call_expression;              \
    After(call, on, result >= 0);                     \
    return result;                                    \
  } while (0)

/* Runs |call_expression|, a write of |count| bytes (the wrapper's parameter
 * of that name), under the write rules, and returns its result. */
#define ON_WRITE(call, targets, type, call_expression) \
  do {                                                 \
    const unsigned on = targets;                       \
    const int plan = PlanWrite(on, &count);            \
    if (plan != 0) return plan < 0 ? (type)-1 : 0;     \
    return Wrote(on, call_expression);                 \
  } while (0)

static unsigned OpenTargets(const char* path, int flags) {
  return (flags & O_CREAT) != 0 ? NameTargets(path) : 0;
}

/* A wrapper without variadic arguments. */
#define FIXED

/* The mode argument, present where the flags create a file. */
#define MODE_AFTER(flags)                                           \
  mode_t mode = 0;                                                  \
  if (((flags)&O_CREAT) != 0 || ((flags)&O_TMPFILE) == O_TMPFILE) { \
    va_list arguments;                                              \
    va_start(arguments, flags);                                     \
    mode = (mode_t)va_arg(arguments, int);                          \
    va_end(arguments);                                              \
  }

/* The argument of an ioctl request, a pointer or a number, taken and passed
 * on as a pointer, as the C library's own ioctl does. */
#define ARGUMENT_AFTER(request)              \
  va_list arguments;                         \
  va_start(arguments, request);              \
  void* argument = va_arg(arguments, void*); \
  va_end(arguments)

#define DEFINE_WRAPPER(how, call, type, symbol, parameters, variadic, arguments, targets) \
  type symbol parameters;                                                                 \
  type symbol parameters {                                                                \
    variadic;                                                                             \
    static type(*real) parameters = NULL; /* NOLINT(bugprone-macro-parentheses): a type */ \
    if (real == NULL) {                                                                   \
      void* found = Next(#symbol);                                                        \
      memcpy(&real, &found, sizeof found);                                                \
    }                                                                                     \
    how(call, targets, type, real arguments);                                             \
  }

FAULT_CALLS(NOTHING, DEFINE_WRAPPER)
