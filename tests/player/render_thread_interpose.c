/* Counts the calls a thread makes that a real-time render thread must never
 * make: allocating or freeing memory, locking a mutex (std::mutex locks
 * through pthread_mutex_lock), waiting on a semaphore or a condition
 * variable, sleeping, opening, reading or writing a file. Linked into one
 * test program, these definitions take the place of the C library's for
 * the whole process; each counts, then does what the C library does.
 *
 * Calls are counted in two scopes: inside the render function (between
 * interpose_enter_render and interpose_leave_render), and anywhere on a
 * thread that has ever rendered (which also sees what the audio driver
 * itself does on that thread around the render call).
 *
 * It can also hold the reads of one file, so that a test can keep a loader
 * from finishing it.
 *
 * These functions are called before this program's own constructors run:
 * the libraries' constructors run first, and they allocate, lock and open
 * files (libpipewire 1.4, on Debian 13, locks a mutex in its constructor,
 * pw_log_topic_register). So no function here depends on set-up: the
 * allocation functions go straight to the C library's own entry points
 * (__libc_malloc and the like, bound at load time like any symbol), and
 * every other one looks the C library's definition up at its first call.
 * A look-up (dlsym) may itself allocate, which the allocation functions
 * serve without a look-up, so it never comes back here for a function not
 * yet found.
 *
 * Not for sanitizer builds: the sanitizers replace malloc themselves. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "render_thread_interpose.h"

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void __libc_free(void*);

static _Thread_local int in_render;
static _Thread_local int render_thread;
static atomic_long counts[INTERPOSE_SCOPES][INTERPOSE_KINDS];
static atomic_int hold_reads;
static atomic_ulong held_device, held_inode;
static atomic_long held;

static void note(enum interpose_kind kind) {
  if (!render_thread) return;
  atomic_fetch_add_explicit(&counts[INTERPOSE_RENDER_THREAD][kind], 1, memory_order_relaxed);
  if (in_render) atomic_fetch_add_explicit(&counts[INTERPOSE_IN_RENDER][kind], 1, memory_order_relaxed);
}

void interpose_enter_render(void) {
  render_thread = 1;
  in_render = 1;
}
void interpose_leave_render(void) { in_render = 0; }
long interpose_count(enum interpose_scope scope, enum interpose_kind kind) {
  return atomic_load(&counts[scope][kind]);
}
int interpose_hold_reads_of(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  atomic_store(&held_device, (unsigned long)st.st_dev);
  atomic_store(&held_inode, (unsigned long)st.st_ino);
  atomic_store(&hold_reads, 1);
  return 1;
}
void interpose_release_reads(void) { atomic_store(&hold_reads, 0); }
long interpose_held(void) { return atomic_load(&held); }

/* The C library's definition of `name` (of `version`, where the library
 * keeps older ones of the same name too). Says so on standard error and
 * stops the program when there is none: nothing here could go on. */
static void* resolve(const char* name, const char* version) {
  void* found = version != NULL ? dlvsym(RTLD_NEXT, name, version) : NULL;
  if (found == NULL) found = dlsym(RTLD_NEXT, name);
  if (found == NULL) {
    static const char what[] = "render_thread_interpose: the C library has no ";
    (void)syscall(SYS_write, 2, what, sizeof what - 1);
    (void)syscall(SYS_write, 2, name, strlen(name));
    (void)syscall(SYS_write, 2, "\n", 1);
    abort();
  }
  return found;
}
/* Inside the definition of `name` here: the C library's, found at the
 * first call. Threads that race to the first call find the same one. */
#define REAL(name, version)                                                 \
  ({                                                                        \
    static void* _Atomic real_;                                             \
    void* found_ = atomic_load_explicit(&real_, memory_order_relaxed);      \
    if (found_ == NULL) {                                                   \
      found_ = resolve(#name, version);                                     \
      atomic_store_explicit(&real_, found_, memory_order_relaxed);          \
    }                                                                       \
    (__typeof__(&name))found_;                                              \
  })

/* A read of the held file waits here while reads are held. */
static void maybe_hold(int fd) {
  struct stat st;
  if (render_thread || !atomic_load(&hold_reads) || fstat(fd, &st) != 0 ||
      (unsigned long)st.st_dev != atomic_load(&held_device) || (unsigned long)st.st_ino != atomic_load(&held_inode)) {
    return;
  }
  atomic_fetch_add(&held, 1);
  const struct timespec ms = {0, 1000000};
  while (atomic_load(&hold_reads)) nanosleep(&ms, NULL);
  atomic_fetch_sub(&held, 1);
}

/* Memory. */
void* malloc(size_t size) {
  note(INTERPOSE_ALLOC);
  return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
  note(INTERPOSE_ALLOC);
  return __libc_calloc(n, size);
}
void* realloc(void* block, size_t size) {
  note(INTERPOSE_ALLOC);
  return __libc_realloc(block, size);
}
void free(void* block) {
  if (block != NULL) note(INTERPOSE_FREE);
  __libc_free(block);
}
int posix_memalign(void** block, size_t alignment, size_t size) {
  note(INTERPOSE_ALLOC);
  return REAL(posix_memalign, NULL)(block, alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  note(INTERPOSE_ALLOC);
  return REAL(aligned_alloc, NULL)(alignment, size);
}
void* memalign(size_t alignment, size_t size) {
  note(INTERPOSE_ALLOC);
  return REAL(memalign, NULL)(alignment, size);
}
void* valloc(size_t size) {
  note(INTERPOSE_ALLOC);
  return REAL(valloc, NULL)(size);
}
void* pvalloc(size_t size) {
  note(INTERPOSE_ALLOC);
  return REAL(pvalloc, NULL)(size);
}

/* Locks, and waits on other threads. glibc on x86-64 keeps an older
 * pthread_cond_wait and pthread_cond_timedwait (GLIBC_2.2.5) beside the
 * current ones, and dlsym may give the older: ask for the current. */
int pthread_mutex_lock(pthread_mutex_t* mutex) {
  note(INTERPOSE_LOCK);
  return REAL(pthread_mutex_lock, NULL)(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex) {
  note(INTERPOSE_LOCK);
  return REAL(pthread_mutex_trylock, NULL)(mutex);
}
int sem_wait(sem_t* semaphore) {
  note(INTERPOSE_WAIT);
  return REAL(sem_wait, NULL)(semaphore);
}
int sem_timedwait(sem_t* semaphore, const struct timespec* until) {
  note(INTERPOSE_WAIT);
  return REAL(sem_timedwait, NULL)(semaphore, until);
}
int sem_clockwait(sem_t* semaphore, clockid_t clock, const struct timespec* until) {
  note(INTERPOSE_WAIT);
  return REAL(sem_clockwait, NULL)(semaphore, clock, until);
}
int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
  note(INTERPOSE_WAIT);
  return REAL(pthread_cond_wait, "GLIBC_2.3.2")(condition, mutex);
}
int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* until) {
  note(INTERPOSE_WAIT);
  return REAL(pthread_cond_timedwait, "GLIBC_2.3.2")(condition, mutex, until);
}
int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* until) {
  note(INTERPOSE_WAIT);
  return REAL(pthread_cond_clockwait, NULL)(condition, mutex, clock, until);
}

/* Sleeps. */
int nanosleep(const struct timespec* duration, struct timespec* left) {
  note(INTERPOSE_SLEEP);
  return REAL(nanosleep, NULL)(duration, left);
}
int clock_nanosleep(clockid_t clock, int flags, const struct timespec* until, struct timespec* left) {
  note(INTERPOSE_SLEEP);
  return REAL(clock_nanosleep, NULL)(clock, flags, until, left);
}
int usleep(useconds_t microseconds) {
  note(INTERPOSE_SLEEP);
  return REAL(usleep, NULL)(microseconds);
}

/* Files. The mode argument is there only with O_CREAT or O_TMPFILE. */
static mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}
/* Inside an open call whose last named argument is `flags`: its mode. */
#define MODE_ARGUMENT(flags)                     \
  ({                                             \
    va_list args_;                               \
    va_start(args_, flags);                      \
    const mode_t mode_ = mode_of(flags, args_);  \
    va_end(args_);                               \
    mode_;                                       \
  })
int open(const char* path, int flags, ...) {
  note(INTERPOSE_FILE);
  return REAL(open, NULL)(path, flags, MODE_ARGUMENT(flags));
}
int open64(const char* path, int flags, ...) {
  note(INTERPOSE_FILE);
  return REAL(open64, NULL)(path, flags, MODE_ARGUMENT(flags));
}
int openat(int dir, const char* path, int flags, ...) {
  note(INTERPOSE_FILE);
  return REAL(openat, NULL)(dir, path, flags, MODE_ARGUMENT(flags));
}
/* A read or write of a kernel object that only wakes a thread (an eventfd or
 * a timerfd: an anonymous inode, with no file type) is a wake-up, not file
 * I/O: PipeWire's graph starts each node's cycle that way. */
static void note_fd(int fd) {
  struct stat st;
  if (!render_thread) return;
  note(fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == 0 ? INTERPOSE_WAKE : INTERPOSE_FILE);
}

ssize_t read(int fd, void* buffer, size_t size) {
  note_fd(fd);
  maybe_hold(fd);
  return REAL(read, NULL)(fd, buffer, size);
}
ssize_t write(int fd, const void* buffer, size_t size) {
  note_fd(fd);
  return REAL(write, NULL)(fd, buffer, size);
}
ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  note(INTERPOSE_FILE);
  maybe_hold(fd);
  return REAL(pread, NULL)(fd, buffer, size, offset);
}
ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
  note(INTERPOSE_FILE);
  maybe_hold(fd);
  return REAL(pread64, NULL)(fd, buffer, size, offset);
}
FILE* fopen(const char* path, const char* mode) {
  note(INTERPOSE_FILE);
  return REAL(fopen, NULL)(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
  note(INTERPOSE_FILE);
  return REAL(fopen64, NULL)(path, mode);
}
