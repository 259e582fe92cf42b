/* The variant helpers declare the process heap's functions themselves: the Windows API
 * stays out of a host that did not ask for it, and <windows.h> may follow. */
#include "quiran_bridge/variant.h"

#if defined(_WIN32) && defined(WINAPI)
#error "quiran_bridge/variant.h brought in the Windows API"
#endif

#if defined(_WIN32)
#include <windows.h>
#endif

typedef int variant_compiles_without_windows;
