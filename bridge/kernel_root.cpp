#include "bridge/kernel_root.h"

namespace kd {
// Constant-initialised: the module runs no code at load.
std::atomic<quiran::KernelObject*> kernel_root{nullptr};
}  // namespace kd
