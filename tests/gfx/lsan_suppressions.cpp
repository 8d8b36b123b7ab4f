// LeakSanitizer suppressions compiled into the drawing tests, so that they
// apply however the binaries are started (ctest, by hand, under a debugger).
// fontconfig keeps its font list and caches for the whole process and never
// frees them by design. Only allocations made inside fontconfig are ignored:
// a leaked layout or font description of our own still fails the test.
// Without a sanitizer these functions are never called.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// The list of suppressed caches is the same every run; do not print it.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
