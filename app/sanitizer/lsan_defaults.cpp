// LeakSanitizer settings of the program when it is built with the
// sanitizers (compiled in only then; see app/CMakeLists.txt). The window
// system, OpenGL and font libraries keep process-long caches that they never
// free by design; only allocations made inside those libraries are ignored,
// so a leak of the program's own still ends a sanitizer run with a failure.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libX11.so\n"
         "leak:libxcb.so\n"
         "leak:libSDL2-2.0.so\n"
         "leak:libGLX_mesa.so\n"
         "leak:libGLX.so\n"
         "leak:libGL.so\n"
         "leak:libEGL_mesa.so\n"
         "leak:libEGL.so\n"
         "leak:swrast_dri.so\n"
         "leak:libgallium\n"
         "leak:libLLVM\n"
         "leak:libwayland-client.so\n"
         "leak:libdbus-1.so\n"
         "leak:libpango\n"
         "leak:libharfbuzz\n"
         "leak:libglib-2.0.so\n";
}

extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
