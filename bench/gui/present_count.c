/* Counts the program's presented frames for bench/gui/measure.sh: preloaded
 * (LD_PRELOAD), it stands in front of SDL_RenderPresent and of
 * SDL_UpdateWindowSurfaceRects (how the software renderer's frames that
 * change only some rectangles are shown) and writes the count so far to the
 * file named by BW_PRESENT_COUNT after every frame. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void counted(void) {
  static unsigned long count;
  static int fd = -2;
  if (fd == -2) {
    const char* path = getenv("BW_PRESENT_COUNT");
    fd = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
  }
  if (fd >= 0) {
    char buf[32];
    const int n = snprintf(buf, sizeof buf, "%lu\n", ++count);
    (void)!pwrite(fd, buf, (size_t)n, 0);
  }
}

typedef void (*present_fn)(void*);
typedef int (*update_rects_fn)(void*, const void*, int);

void SDL_RenderPresent(void* renderer) {
  static present_fn real;
  if (!real) real = (present_fn)dlsym(RTLD_NEXT, "SDL_RenderPresent");
  real(renderer);
  counted();
}

int SDL_UpdateWindowSurfaceRects(void* window, const void* rects, int n) {
  static update_rects_fn real;
  if (!real) real = (update_rects_fn)dlsym(RTLD_NEXT, "SDL_UpdateWindowSurfaceRects");
  const int r = real(window, rects, n);
  counted();
  return r;
}
