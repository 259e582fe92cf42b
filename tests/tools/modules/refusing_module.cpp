// A module that loads and has both exports but refuses the bridge's class and never
// lets itself be unloaded: what a broken build looks like to a host.
#include "quiran_bridge/exports.h"
#include "quiran_bridge/result_codes.h"

#if defined(_WIN32)
#define SAMPLE_EXPORT __declspec(dllexport)
#else
#define SAMPLE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" SAMPLE_EXPORT ulk::Result ULK_CALL ulkGetObjectFactory(void*, ulk::ClassId,
                                                                  ulk::IObjectFactory** out) {
  if (out != nullptr) {
    *out = nullptr;
  }
  return ulk::ResultFailed;
}

extern "C" SAMPLE_EXPORT ulk::Result ULK_CALL ulkCanUnloadModule() {
  return 1;
}
