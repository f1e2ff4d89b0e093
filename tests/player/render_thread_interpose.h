/* What render_thread_interpose.c counts, for C and C++. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* INTERPOSE_FILE: opening a file, reading or writing anything but an
 * eventfd or timerfd; INTERPOSE_WAKE: reading or writing one of those. */
enum interpose_kind { INTERPOSE_ALLOC, INTERPOSE_FREE, INTERPOSE_LOCK, INTERPOSE_FILE, INTERPOSE_WAKE, INTERPOSE_KINDS };
enum interpose_scope { INTERPOSE_IN_RENDER, INTERPOSE_RENDER_THREAD, INTERPOSE_SCOPES };

/* The render thread, around each render call. */
void interpose_enter_render(void);
void interpose_leave_render(void);
/* Calls of `kind` counted so far in `scope`. */
long interpose_count(enum interpose_scope scope, enum interpose_kind kind);
/* Holds (1) or releases (0) reads of regular files on threads that neither
 * render nor are exempt; interpose_held says how many wait now. */
void interpose_hold_reads(int on);
long interpose_held(void);
void interpose_exempt_this_thread(void);

#ifdef __cplusplus
}
#endif
