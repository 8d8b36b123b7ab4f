// LeakSanitizer suppressions compiled into the drawing tests, so that they
// apply however the binaries are started (ctest, by hand, under a debugger).
// fontconfig, pango, harfbuzz and glib keep process-wide caches (the font
// list, the default font map, shaping plans, type registrations) that are
// never freed by design; only allocations made inside them are ignored.
// Without a sanitizer this function is never called.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangocairo-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libharfbuzz.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n";
}
