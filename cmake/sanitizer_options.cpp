// Sanitizer run-time settings compiled into every test, tool and example program, so that
// a run stops at the first report however it was started.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
#define ULK_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ULK_SANITIZED 1
#endif

#if defined(ULK_SANITIZED)
extern "C" {
const char* __asan_default_options() {
  return "halt_on_error=1:detect_leaks=1";
}
const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}
const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1";
}
}
#endif
