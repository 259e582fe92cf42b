/* The version is kept in one place, the build's project version: the public header says
 * the same, and so does the DLL's version resource on Windows. */
#include "quiran_bridge/version.h"
#include "tests/support/c_check.h"

#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#define STRINGIFY_VALUE(x) #x
#define STRINGIFY(x) STRINGIFY_VALUE(x)

#if defined(_WIN32)
/* The fixed part of the version resource of the module next to this program. */
static void CheckResource(void) {
  static char data[4096];
  VS_FIXEDFILEINFO* info = NULL;
  UINT length = 0;
  DWORD size = GetFileVersionInfoSizeA("quiran_bridge.dll", NULL);
  CHECK(size != 0 && size <= sizeof(data));
  if (size == 0 || size > sizeof(data)) {
    return;
  }
  CHECK(GetFileVersionInfoA("quiran_bridge.dll", 0, size, data));
  CHECK(VerQueryValueA(data, "\\", (void**)&info, &length) && length >= sizeof(*info));
  if (info == NULL) {
    return;
  }
  CHECK(HIWORD(info->dwFileVersionMS) == QUIRAN_BRIDGE_VERSION_MAJOR);
  CHECK(LOWORD(info->dwFileVersionMS) == QUIRAN_BRIDGE_VERSION_MINOR);
  CHECK(HIWORD(info->dwFileVersionLS) == QUIRAN_BRIDGE_VERSION_PATCH);
  CHECK(info->dwFileType == VFT_DLL);
  printf("version resource %u.%u.%u\n", (unsigned)HIWORD(info->dwFileVersionMS),
         (unsigned)LOWORD(info->dwFileVersionMS), (unsigned)HIWORD(info->dwFileVersionLS));
}
#endif

int main(void) {
  CHECK(strcmp(QUIRAN_BRIDGE_VERSION_STRING, PROJECT_VERSION) == 0);
  CHECK(strcmp(STRINGIFY(QUIRAN_BRIDGE_VERSION_MAJOR) "." STRINGIFY(
                   QUIRAN_BRIDGE_VERSION_MINOR) "." STRINGIFY(QUIRAN_BRIDGE_VERSION_PATCH),
               PROJECT_VERSION) == 0);
  CHECK(QUIRAN_BRIDGE_VERSION == QUIRAN_BRIDGE_VERSION_MAJOR * 10000 +
                                     QUIRAN_BRIDGE_VERSION_MINOR * 100 +
                                     QUIRAN_BRIDGE_VERSION_PATCH);
#if defined(_WIN32)
  CheckResource();
#endif
  printf("version %s: %s\n", QUIRAN_BRIDGE_VERSION_STRING, CheckFailures() == 0 ? "ok" : "FAILED");
  return CheckFailures() == 0 ? 0 : 1;
}
