// The simulated kernel's adapter with one misbehaviour, chosen when it is built: it ends
// the process with status 0 inside publish or root (what a pass looked like to a checker
// that took a clean end for one), ends it with no exit handler run inside open or close
// (ExitProcess and TerminateProcess on Windows, _exit elsewhere), prints on standard output
// inside publish, or starts a process that outlives its check, in its process group or
// out of it.
#include "sim/kernel_check/sim_adapter.h"
#include "tests/support/check_process_misbehaviour.h"

#include <cstdlib>

#if defined(_WIN32)
#include "platform/windows_api.h"
#else
#include <unistd.h>
#endif

namespace {

quiran_kernel_check_adapter real_adapter;

#if defined(MISBEHAVING_ADAPTER_ENDS_PROCESS_IN_CLOSE)
void Close(void* context) {
  real_adapter.close(context);
#if defined(_WIN32)
  ::TerminateProcess(::GetCurrentProcess(), 0);
#else
  ::_exit(0);
#endif
}
#endif

quiran_KernelObject* Root(void* context) {
#if defined(MISBEHAVING_ADAPTER_EXITS_IN_ROOT)
  std::exit(0);
#endif
  return real_adapter.root(context);
}

int32_t Publish(void* context, uint32_t message_class, uint32_t message_id, void* payload,
                uint32_t size) {
#if defined(MISBEHAVING_ADAPTER_EXITS_IN_PUBLISH)
  std::exit(0);
#elif defined(MISBEHAVING_ADAPTER_PRINTS_TO_STDOUT)
  check_misbehaviour::PrintDot();
#endif
  return real_adapter.publish(context, message_class, message_id, payload, size);
}

}  // namespace

extern "C" QUIRAN_KERNEL_CHECK_EXPORT int32_t
quiran_kernel_check_open_adapter(quiran_kernel_check_adapter* adapter) {
#if defined(MISBEHAVING_ADAPTER_ENDS_PROCESS_IN_OPEN)
#if defined(_WIN32)
  ::ExitProcess(0);
#else
  ::_exit(0);
#endif
#endif
  const int32_t opened = quiran_kernel_check_open_sim_adapter(&real_adapter);
  if (opened < 0) {
    return opened;
  }
  *adapter = real_adapter;
  adapter->root = &Root;
  adapter->publish = &Publish;
#if defined(MISBEHAVING_ADAPTER_ENDS_PROCESS_IN_CLOSE)
  adapter->close = &Close;
#elif defined(MISBEHAVING_ADAPTER_STARTS_LONG_LIVED_PROCESS)
  check_misbehaviour::StartLongLivedProcess();
#elif defined(MISBEHAVING_ADAPTER_LEAVES_PROCESS_GROUP)
  check_misbehaviour::StartProcessLeavingItsGroup();
#endif
  return 0;
}
