/* Preloaded into the program (LD_PRELOAD), makes one of its SDL calls fail
 * the way SDL fails: the call returns its failure value, with SDL's message
 * set to TAVLINOR_FAIL_MESSAGE, or left empty when that is empty or unset
 * (as some of SDL's backends leave it).
 *   TAVLINOR_FAIL_CALL   the SDL function, one of those below
 *   TAVLINOR_FAIL_AT     which of its calls fails, counting from 1 (default 1)
 * Every other call goes on to SDL. Only the program's own calls are seen:
 * SDL's calls to itself do not pass through here. */
#define _GNU_SOURCE
#include <SDL.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

static void *Real(const char *name) {
  void *real = dlsym(RTLD_NEXT, name);
  if (real == NULL) abort();
  return real;
}

/* Whether this call of `name` is the one to fail; if so, sets SDL's message. */
static int FailsNow(const char *name, int *calls) {
  const char *call = getenv("TAVLINOR_FAIL_CALL");
  const char *at = getenv("TAVLINOR_FAIL_AT");
  const char *message = getenv("TAVLINOR_FAIL_MESSAGE");
  if (call == NULL || strcmp(call, name) != 0) return 0;
  if (++*calls != (at != NULL ? atoi(at) : 1)) return 0;
  if (message != NULL && *message != '\0') {
    SDL_SetError("%s", message);
  } else {
    SDL_ClearError();
  }
  return 1;
}

#define CALLS static int calls = 0

int SDL_Init(Uint32 flags) {
  CALLS;
  if (FailsNow(__func__, &calls)) return -1;
  return ((int (*)(Uint32))Real(__func__))(flags);
}

int SDL_InitSubSystem(Uint32 flags) {
  CALLS;
  if (FailsNow(__func__, &calls)) return -1;
  return ((int (*)(Uint32))Real(__func__))(flags);
}

SDL_Window *SDL_CreateWindow(const char *title, int x, int y, int w, int h, Uint32 flags) {
  CALLS;
  if (FailsNow(__func__, &calls)) return NULL;
  return ((SDL_Window * (*)(const char *, int, int, int, int, Uint32)) Real(__func__))(title, x, y, w, h, flags);
}

SDL_Surface *SDL_LoadBMP_RW(SDL_RWops *src, int freesrc) {
  CALLS;
  if (FailsNow(__func__, &calls)) {
    if (freesrc && src != NULL) SDL_RWclose(src);
    return NULL;
  }
  return ((SDL_Surface * (*)(SDL_RWops *, int)) Real(__func__))(src, freesrc);
}

SDL_Surface *SDL_GetWindowSurface(SDL_Window *window) {
  CALLS;
  if (FailsNow(__func__, &calls)) return NULL;
  return ((SDL_Surface * (*)(SDL_Window *)) Real(__func__))(window);
}

SDL_Surface *SDL_ConvertSurface(SDL_Surface *src, const SDL_PixelFormat *format, Uint32 flags) {
  CALLS;
  if (FailsNow(__func__, &calls)) return NULL;
  return ((SDL_Surface * (*)(SDL_Surface *, const SDL_PixelFormat *, Uint32)) Real(__func__))(src, format, flags);
}

int SDL_UpdateWindowSurface(SDL_Window *window) {
  CALLS;
  if (FailsNow(__func__, &calls)) return -1;
  return ((int (*)(SDL_Window *))Real(__func__))(window);
}
