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
 * pw_log_topic_register). So nothing here depends on set-up: each function
 * looks up the definition it stands for (the next one after this
 * program's: the C library's, or a sanitizer's, which stands in for the C
 * library's in turn) at its first call. A look-up (dlsym) may itself
 * allocate: while the allocation functions are being looked up, the
 * allocations are served from a small static arena, never freed. (glibc
 * 2.36 and 2.41 allocate nothing there, with or without a sanitizer: the
 * arena stays empty on Debian 12 and 13. It keeps a C library whose dlsym
 * does allocate from recursing into a malloc not yet found.) */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "render_thread_interpose.h"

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

/* The definition of `name` that this program's stands for: the next one
 * after it (a sanitizer's interceptor, or else the C library's; for
 * pthread_cond_wait and pthread_cond_timedwait, which glibc on x86-64 keeps
 * in two versions, the current one, GLIBC_2.3.2, as on Debian 12 and 13).
 * Says so on standard error and stops the program when there is none:
 * nothing here could go on. */
static void* resolve(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == NULL) {
    static const char what[] = "render_thread_interpose: the C library has no ";
    (void)syscall(SYS_write, 2, what, sizeof what - 1);
    (void)syscall(SYS_write, 2, name, strlen(name));
    (void)syscall(SYS_write, 2, "\n", 1);
    abort();
  }
  return found;
}
/* Inside this program's definition of `name`: the one it stands for (see
 * resolve), found at the first call. Threads that race to the first call
 * find the same one. */
#define REAL(name)                                                          \
  ({                                                                        \
    static void* _Atomic real_;                                             \
    void* found_ = atomic_load_explicit(&real_, memory_order_relaxed);      \
    if (found_ == NULL) {                                                   \
      found_ = resolve(#name);                                              \
      atomic_store_explicit(&real_, found_, memory_order_relaxed);          \
    }                                                                       \
    (__typeof__(&name))found_;                                              \
  })

/* The allocation functions this program's stand for, found together at
 * the first call of any of them; meanwhile (dlsym allocates) allocations
 * come from the arena. Nothing else has allocated yet then, so nothing
 * allocated elsewhere is freed while they are missing. */
static struct {
  void* (*malloc)(size_t);
  void* (*calloc)(size_t, size_t);
  void* (*realloc)(void*, size_t);
  void (*free)(void*);
} memory;
static atomic_int memory_found;
static _Thread_local int finding_memory;
static _Alignas(max_align_t) unsigned char arena[64 * 1024];
static atomic_size_t arena_used;

/* `size` bytes of the arena, zeroed (nothing there is ever used twice),
 * after a header with the size, which realloc needs. */
static void* from_arena(size_t size) {
  const size_t unit = sizeof(max_align_t);
  const size_t need = unit + (size + unit - 1) / unit * unit;
  const size_t at = atomic_fetch_add(&arena_used, need);
  if (need > sizeof arena || at > sizeof arena - need) {
    static const char what[] = "render_thread_interpose: the arena for allocations while looking up malloc is full\n";
    (void)syscall(SYS_write, 2, what, sizeof what - 1);
    abort();
  }
  *(size_t*)(arena + at) = size;
  return arena + at + unit;
}
static int in_arena(const void* block) {
  return (const unsigned char*)block >= arena && (const unsigned char*)block < arena + sizeof arena;
}
static size_t arena_size(const void* block) { return *(const size_t*)((const unsigned char*)block - sizeof(max_align_t)); }

/* 1 when the allocation functions are there; 0 while they are being
 * found, on the thread that finds them. */
static int find_memory(void) {
  if (atomic_load_explicit(&memory_found, memory_order_acquire)) return 1;
  if (finding_memory) return 0;
  finding_memory = 1;
  memory.malloc = resolve("malloc");
  memory.calloc = resolve("calloc");
  memory.realloc = resolve("realloc");
  memory.free = resolve("free");
  finding_memory = 0;
  atomic_store_explicit(&memory_found, 1, memory_order_release);
  return 1;
}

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
  return find_memory() ? memory.malloc(size) : from_arena(size);
}
void* calloc(size_t n, size_t size) {
  note(INTERPOSE_ALLOC);
  if (find_memory()) return memory.calloc(n, size);
  return size != 0 && n > (size_t)-1 / size ? NULL : from_arena(n * size);
}
void* realloc(void* block, size_t size) {
  note(INTERPOSE_ALLOC);
  if (!in_arena(block)) return find_memory() ? memory.realloc(block, size) : from_arena(size);
  void* moved = find_memory() ? memory.malloc(size) : from_arena(size);
  if (moved != NULL) memcpy(moved, block, arena_size(block) < size ? arena_size(block) : size);
  return moved;
}
void free(void* block) {
  if (block == NULL) return;
  note(INTERPOSE_FREE);
  if (!in_arena(block) && find_memory()) memory.free(block);
}
int posix_memalign(void** block, size_t alignment, size_t size) {
  note(INTERPOSE_ALLOC);
  return REAL(posix_memalign)(block, alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  note(INTERPOSE_ALLOC);
  return REAL(aligned_alloc)(alignment, size);
}
void* memalign(size_t alignment, size_t size) {
  note(INTERPOSE_ALLOC);
  return REAL(memalign)(alignment, size);
}
void* valloc(size_t size) {
  note(INTERPOSE_ALLOC);
  return REAL(valloc)(size);
}
void* pvalloc(size_t size) {
  note(INTERPOSE_ALLOC);
  return REAL(pvalloc)(size);
}

/* Locks, and waits on other threads. */
int pthread_mutex_lock(pthread_mutex_t* mutex) {
  note(INTERPOSE_LOCK);
  return REAL(pthread_mutex_lock)(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex) {
  note(INTERPOSE_LOCK);
  return REAL(pthread_mutex_trylock)(mutex);
}
int sem_wait(sem_t* semaphore) {
  note(INTERPOSE_WAIT);
  return REAL(sem_wait)(semaphore);
}
int sem_timedwait(sem_t* semaphore, const struct timespec* until) {
  note(INTERPOSE_WAIT);
  return REAL(sem_timedwait)(semaphore, until);
}
int sem_clockwait(sem_t* semaphore, clockid_t clock, const struct timespec* until) {
  note(INTERPOSE_WAIT);
  return REAL(sem_clockwait)(semaphore, clock, until);
}
int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
  note(INTERPOSE_WAIT);
  return REAL(pthread_cond_wait)(condition, mutex);
}
int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* until) {
  note(INTERPOSE_WAIT);
  return REAL(pthread_cond_timedwait)(condition, mutex, until);
}
int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* until) {
  note(INTERPOSE_WAIT);
  return REAL(pthread_cond_clockwait)(condition, mutex, clock, until);
}

/* Sleeps. */
int nanosleep(const struct timespec* duration, struct timespec* left) {
  note(INTERPOSE_SLEEP);
  return REAL(nanosleep)(duration, left);
}
int clock_nanosleep(clockid_t clock, int flags, const struct timespec* until, struct timespec* left) {
  note(INTERPOSE_SLEEP);
  return REAL(clock_nanosleep)(clock, flags, until, left);
}
int usleep(useconds_t microseconds) {
  note(INTERPOSE_SLEEP);
  return REAL(usleep)(microseconds);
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
  return REAL(open)(path, flags, MODE_ARGUMENT(flags));
}
int open64(const char* path, int flags, ...) {
  note(INTERPOSE_FILE);
  return REAL(open64)(path, flags, MODE_ARGUMENT(flags));
}
int openat(int dir, const char* path, int flags, ...) {
  note(INTERPOSE_FILE);
  return REAL(openat)(dir, path, flags, MODE_ARGUMENT(flags));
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
  return REAL(read)(fd, buffer, size);
}
ssize_t write(int fd, const void* buffer, size_t size) {
  note_fd(fd);
  return REAL(write)(fd, buffer, size);
}
ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  note(INTERPOSE_FILE);
  maybe_hold(fd);
  return REAL(pread)(fd, buffer, size, offset);
}
ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
  note(INTERPOSE_FILE);
  maybe_hold(fd);
  return REAL(pread64)(fd, buffer, size, offset);
}
FILE* fopen(const char* path, const char* mode) {
  note(INTERPOSE_FILE);
  return REAL(fopen)(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
  note(INTERPOSE_FILE);
  return REAL(fopen64)(path, mode);
}
