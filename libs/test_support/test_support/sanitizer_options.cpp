// What the sanitizers are told in every test program of a sanitized build, so
// that a test fails the same way however it is started; an ASAN_OPTIONS or
// UBSAN_OPTIONS of the caller still wins.
// A test program may add its own options (TEST_SUPPORT_ASAN_EXTRA, starting with ':').
#ifndef TEST_SUPPORT_ASAN_EXTRA
#define TEST_SUPPORT_ASAN_EXTRA ""
#endif

extern "C" {
__attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "detect_leaks=1:abort_on_error=1" TEST_SUPPORT_ASAN_EXTRA;
}
__attribute__((used, visibility("default"))) const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1";
}
}
