/* Counts the calls a thread makes that a real-time render thread must never
 * make: allocating or freeing memory, locking a mutex (std::mutex locks
 * through pthread_mutex_lock), opening, reading or writing a file. Linked
 * into one test program, these definitions take the place of the C
 * library's for the whole process; each counts, then does what the C
 * library does.
 *
 * Calls are counted in two scopes: inside the render function (between
 * interpose_enter_render and interpose_leave_render), and anywhere on a
 * thread that has ever rendered (which also sees what the audio driver
 * itself does on that thread around the render call).
 *
 * It can also hold reads of regular files on every thread but those
 * exempted, so that a test can keep a loader from finishing a file.
 *
 * Not for sanitizer builds: the sanitizers replace malloc themselves. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "render_thread_interpose.h"

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void __libc_free(void*);

static _Thread_local int in_render;
static _Thread_local int render_thread;
static _Thread_local int exempt;
static atomic_long counts[INTERPOSE_SCOPES][INTERPOSE_KINDS];
static atomic_int hold_reads;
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
void interpose_hold_reads(int on) { atomic_store(&hold_reads, on); }
long interpose_held(void) { return atomic_load(&held); }
void interpose_exempt_this_thread(void) { exempt = 1; }

/* A read of a regular file waits here while reads are held. */
static void maybe_hold(int fd) {
  struct stat st;
  if (exempt || render_thread || !atomic_load(&hold_reads) || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  atomic_fetch_add(&held, 1);
  const struct timespec ms = {0, 1000000};
  while (atomic_load(&hold_reads)) nanosleep(&ms, NULL);
  atomic_fetch_sub(&held, 1);
}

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

static int (*real_lock)(pthread_mutex_t*);
static int (*real_trylock)(pthread_mutex_t*);
static int (*real_open)(const char*, int, ...);
static int (*real_open64)(const char*, int, ...);
static int (*real_openat)(int, const char*, int, ...);
static ssize_t (*real_read)(int, void*, size_t);
static ssize_t (*real_write)(int, const void*, size_t);
static ssize_t (*real_pread)(int, void*, size_t, off_t);
static ssize_t (*real_pread64)(int, void*, size_t, off64_t);
static FILE* (*real_fopen)(const char*, const char*);
static FILE* (*real_fopen64)(const char*, const char*);

__attribute__((constructor)) static void find_the_real_ones(void) {
  real_lock = dlsym(RTLD_NEXT, "pthread_mutex_lock");
  real_trylock = dlsym(RTLD_NEXT, "pthread_mutex_trylock");
  real_open = dlsym(RTLD_NEXT, "open");
  real_open64 = dlsym(RTLD_NEXT, "open64");
  real_openat = dlsym(RTLD_NEXT, "openat");
  real_read = dlsym(RTLD_NEXT, "read");
  real_write = dlsym(RTLD_NEXT, "write");
  real_pread = dlsym(RTLD_NEXT, "pread");
  real_pread64 = dlsym(RTLD_NEXT, "pread64");
  real_fopen = dlsym(RTLD_NEXT, "fopen");
  real_fopen64 = dlsym(RTLD_NEXT, "fopen64");
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
  note(INTERPOSE_LOCK);
  return real_lock(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex) {
  note(INTERPOSE_LOCK);
  return real_trylock(mutex);
}

/* The mode argument is there only with O_CREAT or O_TMPFILE. */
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
  return real_open(path, flags, MODE_ARGUMENT(flags));
}
int open64(const char* path, int flags, ...) {
  note(INTERPOSE_FILE);
  return real_open64(path, flags, MODE_ARGUMENT(flags));
}
int openat(int dir, const char* path, int flags, ...) {
  note(INTERPOSE_FILE);
  return real_openat(dir, path, flags, MODE_ARGUMENT(flags));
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
  return real_read(fd, buffer, size);
}
ssize_t write(int fd, const void* buffer, size_t size) {
  note_fd(fd);
  return real_write(fd, buffer, size);
}
ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  note(INTERPOSE_FILE);
  maybe_hold(fd);
  return real_pread(fd, buffer, size, offset);
}
ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
  note(INTERPOSE_FILE);
  maybe_hold(fd);
  return real_pread64(fd, buffer, size, offset);
}
FILE* fopen(const char* path, const char* mode) {
  note(INTERPOSE_FILE);
  return real_fopen(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
  note(INTERPOSE_FILE);
  return real_fopen64(path, mode);
}
