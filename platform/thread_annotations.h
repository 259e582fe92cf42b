// Clang thread-safety annotations; empty for compilers that do not check them.
#pragma once

#if defined(__clang__)
#define ULK_THREAD_ANNOTATION(x) __attribute__((x))
#else
// The argument is dropped unread, so other compilers never see the Clang attribute names.
#define ULK_THREAD_ANNOTATION(x)
#endif

#define ULK_CAPABILITY(name) ULK_THREAD_ANNOTATION(capability(name))
#define ULK_SCOPED_CAPABILITY ULK_THREAD_ANNOTATION(scoped_lockable)
#define ULK_GUARDED_BY(lock) ULK_THREAD_ANNOTATION(guarded_by(lock))
#define ULK_ACQUIRE(...) ULK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ULK_RELEASE(...) ULK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The first argument is the return value that means the lock was taken, for example true; the
// capabilities follow it.
#define ULK_TRY_ACQUIRE(...) ULK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ULK_REQUIRES(...) ULK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ULK_EXCLUDES(...) ULK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// Turns the check off for one function's body; callers are still checked against its other
// annotations.
#define ULK_NO_THREAD_SAFETY_ANALYSIS ULK_THREAD_ANNOTATION(no_thread_safety_analysis)
