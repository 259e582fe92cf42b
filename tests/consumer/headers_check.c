/* A C11 translation unit that a host written in C starts from: the public headers alone,
 * found through pkg-config. */
#include <quiran_bridge/quiran_bridge.h>

int quiran_bridge_headers_check(void) {
  return ULK_FAILED(ULK_RESULT_FAILED) ? 0 : 1;
}
