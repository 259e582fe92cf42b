// A loadable library that is not a module: it exports neither entry point.
#if defined(_WIN32)
#define SAMPLE_EXPORT __declspec(dllexport)
#else
#define SAMPLE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" SAMPLE_EXPORT int SomethingElse() {
  return 7;
}
