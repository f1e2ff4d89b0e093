/* What render_thread_interpose.c counts, for C and C++. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* INTERPOSE_ALLOC: malloc, calloc, realloc, posix_memalign, aligned_alloc,
 * memalign, valloc, pvalloc; INTERPOSE_FILE: opening a file, reading or
 * writing anything but an eventfd or timerfd; INTERPOSE_WAKE: reading or
 * writing one of those; INTERPOSE_WAIT: waiting on another thread through a
 * semaphore or a condition variable (sem_wait, sem_timedwait,
 * sem_clockwait, pthread_cond_wait, pthread_cond_timedwait,
 * pthread_cond_clockwait); INTERPOSE_SLEEP: nanosleep, clock_nanosleep,
 * usleep. */
enum interpose_kind {
  INTERPOSE_ALLOC,
  INTERPOSE_FREE,
  INTERPOSE_LOCK,
  INTERPOSE_FILE,
  INTERPOSE_WAKE,
  INTERPOSE_WAIT,
  INTERPOSE_SLEEP,
  INTERPOSE_KINDS
};
enum interpose_scope { INTERPOSE_IN_RENDER, INTERPOSE_RENDER_THREAD, INTERPOSE_SCOPES };

/* The render thread, around each render call. */
void interpose_enter_render(void);
void interpose_leave_render(void);
/* Calls of `kind` counted so far in `scope`. */
long interpose_count(enum interpose_scope scope, enum interpose_kind kind);
/* Holds every read of the file at `path` (the same device and inode,
 * whatever name it was opened by) on threads that do not render, until
 * interpose_release_reads; 0 when the file cannot be found. interpose_held
 * says how many reads wait now. */
int interpose_hold_reads_of(const char* path);
void interpose_release_reads(void);
long interpose_held(void);

#ifdef __cplusplus
}
#endif
