// The library entry point on Windows: the module wants no thread notifications and
// does nothing else at load or unload.
#include "platform/windows_api.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    ::DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}
