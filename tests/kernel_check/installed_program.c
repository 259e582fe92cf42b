/* A kernel team's program against the installed kit, built with the pkg-config flags of
 * quiran_kernel_check alone: runs every check on the simulated kernel, with the module
 * named on the command line. */
#include "sim/kernel_check/quiran_kernel_check.h"
#include "sim/kernel_check/sim_adapter.h"

int main(int argc, char** argv) {
  quiran_kernel_check_options options = {0};
  options.module_path = argc > 1 ? argv[1] : 0;
  return quiran_kernel_check_run(&quiran_kernel_check_open_sim_adapter, &options);
}
