// What the sanitizers of every C++ test program start with, built into the
// program itself (a test's environment can still add to it):
// - UBSan prints the stack of what it finds;
// - LeakSanitizer leaves out leaks inside other libraries that it reports at
//   the end of a test: libsrt, which FFmpeg's libavformat brings in when the
//   general decoder is first opened, sometimes leaves 120 bytes of its own
//   set-up unreferenced when the process ends under load, with no frame of
//   ours in the report.

extern "C" {

__attribute__((used, visibility("default"))) const char* __ubsan_default_options() {
  return "print_stacktrace=1";
}

__attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libsrt-gnutls.so\n";
}

}  // extern "C"
