/* Counts the program's presented frames for bench/gui/measure.sh: preloaded
 * (LD_PRELOAD), it stands in front of SDL_RenderPresent and writes the count
 * so far to the file named by BW_PRESENT_COUNT after every frame. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

typedef void (*present_fn)(void*);

void SDL_RenderPresent(void* renderer) {
  static present_fn real;
  static unsigned long count;
  static int fd = -2;
  if (!real) real = (present_fn)dlsym(RTLD_NEXT, "SDL_RenderPresent");
  if (fd == -2) {
    const char* path = getenv("BW_PRESENT_COUNT");
    fd = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
  }
  real(renderer);
  if (fd >= 0) {
    char buf[32];
    const int n = snprintf(buf, sizeof buf, "%lu\n", ++count);
    (void)!pwrite(fd, buf, (size_t)n, 0);
  }
}
