/* A host that includes <windows.h> first: the variant helpers' declarations of the process
 * heap's functions agree with the Windows API's own. */
#if defined(_WIN32)
#include <windows.h>
#endif

#include "quiran_bridge/variant.h"

typedef int variant_compiles_after_windows;
