// One faulty kernel as an adapter library, for `quiran-kernel-check --adapter`: the fault
// is chosen when the library is built (FAULTY_ADAPTER_FAULT, a Fault's name).
#include "tests/kernel_check/faulty_kernels.h"

extern "C" QUIRAN_KERNEL_CHECK_EXPORT int32_t
quiran_kernel_check_open_adapter(quiran_kernel_check_adapter* adapter) {
  kernel_check_test::SetFault(kernel_check_test::Fault::FAULTY_ADAPTER_FAULT);
  return kernel_check_test::OpenFaultyKernel(adapter);
}
