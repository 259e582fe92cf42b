// Uses one function from each of the kit's C libraries, so that the link needs the
// libraries behind QuiranBridge::sim_c_shared and QuiranBridge::kernel_check.
#include "sim/c_api/quiran_sim_c.h"
#include "sim/kernel_check/quiran_kernel_check.h"

int main() {
  const char* version = quiran_sim_version();
  const char* first_check = quiran_kernel_check_name(0);
  return version != nullptr && first_check != nullptr ? 0 : 1;
}
