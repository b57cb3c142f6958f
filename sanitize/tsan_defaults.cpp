// Linked into every program, test and helper of the ThreadSanitizer build.
//
// The sanitizer sleeps at exit (atexit_sleep_ms, 1000 ms by default) in
// every process that still has a second thread then, to catch races with
// threads that outlive main. Every program here has one: the owner of the
// ending signals, which waits for them until the process ends. A second of
// sleep at each program's exit made the suite's runs mostly sleep, so the
// build's default is no sleep; TSAN_OPTIONS still sets any value
// (TSAN_OPTIONS=atexit_sleep_ms=1000 for the sanitizer's own default).
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
    return "atexit_sleep_ms=0";
}
