// LeakSanitizer settings of the program when it is built with the
// sanitizers (compiled in only then; see app/CMakeLists.txt). The window
// system, OpenGL and font libraries keep process-long caches that they never
// free by design; only allocations made inside those libraries are ignored,
// so a leak of the program's own still ends a sanitizer run with a failure.
#include <dlfcn.h>

#include <initializer_list>
#include <string>

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libX11.so\n"
         "leak:libXcursor.so\n"
         "leak:libXi.so\n"
         "leak:libXrandr.so\n"
         "leak:libXext.so\n"
         "leak:libXfixes.so\n"
         "leak:libXss.so\n"
         "leak:libxkbcommon.so\n"
         "leak:libdecor\n"
         "leak:libxcb.so\n"
         "leak:libSDL2-2.0.so\n"
         "leak:libGLX_mesa.so\n"
         "leak:libGLX.so\n"
         "leak:libGL.so\n"
         "leak:libglapi.so\n"
         "leak:libEGL_mesa.so\n"
         "leak:libEGL.so\n"
         "leak:_dri.so\n"
         "leak:libLLVM\n"
         "leak:libwayland-client.so\n"
         "leak:libdbus-1.so\n"
         "leak:libpango\n"
         "leak:libharfbuzz\n"
         "leak:libglib-2.0.so\n";
}

extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace {

// SDL unloads the OpenGL and X extension libraries it opened when it shuts
// down, and the leak check at exit then sees their caches in "<unknown
// module>", which no suppression can name. Loaded here first and never
// unloaded, they keep their names.
__attribute__((constructor)) void keep_window_libraries() {
  for (const char* lib : {"libGL.so.1", "libGLX_mesa.so.0", "libGLX.so.0", "libglapi.so.0", "libEGL.so.1",
                          "libEGL_mesa.so.0", "libGLESv2.so.2", "libX11.so.6", "libXext.so.6", "libXcursor.so.1",
                          "libXi.so.6", "libXfixes.so.3", "libXrandr.so.2", "libXss.so.1", "libxkbcommon.so.0",
                          "libwayland-client.so.0", "libwayland-egl.so.1", "libwayland-cursor.so.0",
                          "libdecor-0.so.0"})
    (void)dlopen(lib, RTLD_LAZY | RTLD_NODELETE);
  // Mesa's software driver lives in dri/ beside its GLX library.
  char dir[4096] = {};
  void* glx = dlopen("libGLX_mesa.so.0", RTLD_LAZY | RTLD_NOLOAD);
  if (glx && dlinfo(glx, RTLD_DI_ORIGIN, dir) == 0) {
    const std::string driver = std::string(dir) + "/dri/swrast_dri.so";
    (void)dlopen(driver.c_str(), RTLD_LAZY | RTLD_NODELETE);
  }
}

}  // namespace
