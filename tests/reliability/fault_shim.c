/* A preload library that makes one system call on a file under one folder fail, so that a test
 * can watch what the program does when the disk says no.
 *
 * Environment (read once, at the first intercepted call):
 *   FAULT_DIR    absolute folder; only calls on paths inside it, and on descriptors opened on
 *                such paths, are counted.  Unset: the library does nothing.
 *   FAULT_CALL   the kind of call to fail: open read write fsync fchown fchmod futimens link
 *                rename unlink close stat.  Directory opens and flushes, unnamed files
 *                (O_TMPFILE, opened on their folder), early writeback (sync_file_range) and
 *                exclusive renames (renameat2) count as open, fsync and rename; link is link
 *                and linkat, counted when the new name is inside the folder.  Two kinds are not tied to a
 *                folder: "thread" (pthread_create fails, as when a thread's stack cannot be
 *                had) and "deflate" (libdeflate's raw compressor returns a chunk with one byte
 *                changed, a fault the check after compression must catch).
 *   FAULT_N      fail the N-th counted call of that kind (1-based).
 *   FAULT_ERRNO  the error number the failing call reports.
 *   FAULT_ACTION "stop": the chosen call does not fail; the process stops itself (SIGSTOP) just
 *                before making it, so that a test can signal it at a known point of its work
 *                and then let it go on (SIGCONT).
 *   FAULT_NO_TMPFILE  set: every open of an unnamed file (O_TMPFILE) under FAULT_DIR fails with
 *                EOPNOTSUPP, uncounted, as on a file system that has none.
 *   FAULT_LOG    file that gets one line "KIND N ERRNO PATH" when the failure is injected, so
 *                the driver knows whether N reached past the last call of that kind.
 *   FAULT_GROW   instead of failing anything: at the first read from a descriptor opened on
 *                this exact path, append FAULT_GROW_BYTES bytes to the file (or, when the count
 *                is negative, cut the file to half its length) -- a source that changes size
 *                while it is read.
 *
 * close always closes the descriptor before it reports its failure, as Linux does. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define MAX_FDS 4096

static int configured;
static const char* fault_dir;
static size_t fault_dir_len;
static const char* fault_call;
static long fault_n;
static int fault_errno;
static const char* fault_log;
static int stop_instead;
static int no_tmpfile;
static const char* grow_path;
static long grow_bytes;
static int grow_done;

static char tracked[MAX_FDS]; /* descriptor opened on a path under FAULT_DIR */
static char grow_fd[MAX_FDS]; /* descriptor opened on FAULT_GROW */
static char fd_path[MAX_FDS][256];

struct counter {
  const char* kind;
  long seen;
};
static struct counter counters[] = {{"open", 0},   {"read", 0},     {"write", 0},  {"fsync", 0},  {"fchown", 0},
                                    {"fchmod", 0}, {"futimens", 0}, {"link", 0},   {"rename", 0}, {"unlink", 0},
                                    {"close", 0},  {"stat", 0},     {"thread", 0}, {"deflate", 0}};

static void configure(void) {
  if (configured) return;
  configured = 1;
  fault_dir = getenv("FAULT_DIR");
  if (fault_dir) fault_dir_len = strlen(fault_dir);
  fault_call = getenv("FAULT_CALL");
  fault_n = getenv("FAULT_N") ? atol(getenv("FAULT_N")) : 0;
  fault_errno = getenv("FAULT_ERRNO") ? atoi(getenv("FAULT_ERRNO")) : EIO;
  fault_log = getenv("FAULT_LOG");
  stop_instead = getenv("FAULT_ACTION") && strcmp(getenv("FAULT_ACTION"), "stop") == 0;
  no_tmpfile = getenv("FAULT_NO_TMPFILE") != NULL;
  grow_path = getenv("FAULT_GROW");
  grow_bytes = getenv("FAULT_GROW_BYTES") ? atol(getenv("FAULT_GROW_BYTES")) : 1;
}

static void* real(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (!f) {
    fprintf(stderr, "fault_shim: no %s\n", name);
    abort();
  }
  return f;
}
/* Declares real_NAME, the next definition of NAME (libc's), looked up on first use. */
#define REAL(name)                        \
  static __typeof__(name)* real_##name;   \
  if (!real_##name) {                     \
    void* f_ = real(#name);               \
    memcpy(&real_##name, &f_, sizeof f_); \
  }

static int inside(const char* path) {
  return fault_dir && path && strncmp(path, fault_dir, fault_dir_len) == 0 &&
         (path[fault_dir_len] == '\0' || path[fault_dir_len] == '/');
}

static int fd_inside(int fd) { return fd >= 0 && fd < MAX_FDS && tracked[fd]; }

static void log_injection(const char* kind, const char* path) {
  if (!fault_log) return;
  REAL(open);
  REAL(write);
  REAL(close);
  const int fd = real_open(fault_log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[512];
  const int n = snprintf(line, sizeof line, "%s %ld %d %s\n", kind, fault_n, fault_errno, path ? path : "?");
  if (n > 0) (void)!real_write(fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
  real_close(fd);
}

/* Counts a call of `kind` on `path`; true when this is the one to fail (errno is then set). */
static int should_fail(const char* kind, const char* path) {
  configure();
  if (!fault_call || strcmp(fault_call, kind) != 0) return 0;
  for (size_t i = 0; i < sizeof counters / sizeof counters[0]; ++i) {
    if (strcmp(counters[i].kind, kind) == 0 && ++counters[i].seen == fault_n) {
      log_injection(kind, path);
      if (stop_instead) {
        raise(SIGSTOP);
        return 0;
      }
      return 1;
    }
  }
  return 0;
}

static const char* path_of(int fd) { return fd >= 0 && fd < MAX_FDS ? fd_path[fd] : "?"; }

static void remember(int fd, const char* path) {
  if (fd < 0 || fd >= MAX_FDS) return;
  tracked[fd] = (char)inside(path);
  grow_fd[fd] = (char)(grow_path && strcmp(path, grow_path) == 0);
  snprintf(fd_path[fd], sizeof fd_path[fd], "%s", path);
}

static void forget(int fd) {
  if (fd < 0 || fd >= MAX_FDS) return;
  tracked[fd] = 0;
  grow_fd[fd] = 0;
  fd_path[fd][0] = '\0';
}

/* The source changes under the reader: done once, through the path, not the descriptor. */
static void maybe_grow(int fd) {
  if (fd < 0 || fd >= MAX_FDS || !grow_fd[fd] || grow_done) return;
  grow_done = 1;
  REAL(open);
  REAL(write);
  REAL(close);
  if (grow_bytes < 0) {
    struct stat st;
    if (stat(grow_path, &st) == 0) (void)!truncate(grow_path, st.st_size / 2);
    return;
  }
  const int w = real_open(grow_path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (w < 0) return;
  for (long i = 0; i < grow_bytes; ++i) (void)!real_write(w, "+", 1);
  real_close(w);
}

static int open_common(const char* name, int dirfd, const char* path, int flags, mode_t mode) {
  configure();
  if (no_tmpfile && (flags & O_TMPFILE) == O_TMPFILE && inside(path)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  if (inside(path) && should_fail("open", path)) {
    errno = fault_errno;
    return -1;
  }
  int fd;
  if (dirfd == AT_FDCWD && strcmp(name, "open") == 0) {
    REAL(open);
    fd = real_open(path, flags, mode);
  } else if (strcmp(name, "open64") == 0) {
    REAL(open64);
    fd = real_open64(path, flags, mode);
  } else {
    REAL(openat);
    fd = real_openat(dirfd, path, flags, mode);
  }
  if (fd >= 0) remember(fd, path);
  return fd;
}

static mode_t mode_arg(int flags, va_list ap) { return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0; }

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_common("open", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_common("open64", AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_common("openat", dirfd, path, flags, mode);
}

int close(int fd) {
  REAL(close);
  const int counted = fd_inside(fd);
  const char* path = path_of(fd);
  const int fail = counted && should_fail("close", path);
  forget(fd);
  const int rc = real_close(fd);
  if (fail) {
    errno = fault_errno;
    return -1;
  }
  return rc;
}

#define FD_CALL(kind, fd)                                  \
  do {                                                     \
    configure();                                           \
    if (fd_inside(fd) && should_fail(kind, path_of(fd))) { \
      errno = fault_errno;                                 \
      return -1;                                           \
    }                                                      \
  } while (0)

ssize_t read(int fd, void* buf, size_t n) {
  REAL(read);
  FD_CALL("read", fd);
  maybe_grow(fd);
  return real_read(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
  REAL(pread);
  FD_CALL("read", fd);
  maybe_grow(fd);
  return real_pread(fd, buf, n, offset);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t offset) {
  REAL(pread64);
  FD_CALL("read", fd);
  maybe_grow(fd);
  return real_pread64(fd, buf, n, offset);
}

ssize_t write(int fd, const void* buf, size_t n) {
  REAL(write);
  FD_CALL("write", fd);
  return real_write(fd, buf, n);
}

int fsync(int fd) {
  REAL(fsync);
  FD_CALL("fsync", fd);
  return real_fsync(fd);
}

int fdatasync(int fd) {
  REAL(fdatasync);
  FD_CALL("fsync", fd);
  return real_fdatasync(fd);
}

int sync_file_range(int fd, off_t offset, off_t n, unsigned int flags) {
  REAL(sync_file_range);
  FD_CALL("fsync", fd);
  return real_sync_file_range(fd, offset, n, flags);
}

int fchown(int fd, uid_t owner, gid_t group) {
  REAL(fchown);
  FD_CALL("fchown", fd);
  return real_fchown(fd, owner, group);
}

int fchmod(int fd, mode_t mode) {
  REAL(fchmod);
  FD_CALL("fchmod", fd);
  return real_fchmod(fd, mode);
}

int futimens(int fd, const struct timespec times[2]) {
  REAL(futimens);
  FD_CALL("futimens", fd);
  return real_futimens(fd, times);
}

int fstat(int fd, struct stat* st) {
  REAL(fstat);
  FD_CALL("stat", fd);
  return real_fstat(fd, st);
}

#define PATH_CALL(kind, path)                      \
  do {                                             \
    configure();                                   \
    if (inside(path) && should_fail(kind, path)) { \
      errno = fault_errno;                         \
      return -1;                                   \
    }                                              \
  } while (0)

int stat(const char* path, struct stat* st) {
  REAL(stat);
  PATH_CALL("stat", path);
  return real_stat(path, st);
}

int lstat(const char* path, struct stat* st) {
  REAL(lstat);
  PATH_CALL("stat", path);
  return real_lstat(path, st);
}

int rename(const char* from, const char* to) {
  REAL(rename);
  configure();
  if ((inside(from) || inside(to)) && should_fail("rename", to)) {
    errno = fault_errno;
    return -1;
  }
  return real_rename(from, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  REAL(renameat2);
  configure();
  if ((inside(from) || inside(to)) && should_fail("rename", to)) {
    errno = fault_errno;
    return -1;
  }
  return real_renameat2(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
  REAL(link);
  PATH_CALL("link", to);
  return real_link(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  REAL(linkat);
  PATH_CALL("link", to);
  return real_linkat(from_dir, from, to_dir, to, flags);
}

int unlink(const char* path) {
  REAL(unlink);
  PATH_CALL("unlink", path);
  return real_unlink(path);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  REAL(pthread_create);
  if (should_fail("thread", "-")) return fault_errno; /* pthread_create reports, not errno */
  return real_pthread_create(thread, attr, start, arg);
}

/* libdeflate's raw deflate, declared here so that the shim needs no libdeflate header. */
size_t libdeflate_deflate_compress(void* compressor, const void* in, size_t in_nbytes, void* out, size_t out_avail) {
  static size_t (*real_compress)(void*, const void*, size_t, void*, size_t);
  if (!real_compress) {
    void* f = real("libdeflate_deflate_compress");
    memcpy(&real_compress, &f, sizeof f);
  }
  const size_t n = real_compress(compressor, in, in_nbytes, out, out_avail);
  /* Only whole chunks (1 MiB or more) count, not the samples a chunk's level is chosen by. */
  if (n > 0 && in_nbytes >= (1u << 20) && should_fail("deflate", "-")) ((unsigned char*)out)[n / 2] ^= 0x20;
  return n;
}
