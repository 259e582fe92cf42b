// The exports are defined in the module layer, the one layer that sees the bridge whose
// factory they hand out.
#include "quiran_bridge/exports.h"

#include "bridge/quiran_plugin.h"

#include "platform/interlocked.h"
#include "quiran_bridge/result_codes.h"
#include "ulk/rtl/objbase/auto_object.h"
#include "ulk/rtl/objbase/generic_object_factory.h"
#include "ulk/rtl/objbase/module_lock.h"
#include "ulk/rtl/spin_lock.h"

namespace {
// The spin lock word around the first construction and every hand-out of the factory.
volatile ulk::platform::AtomicWord factory_lock_word = 0;
}  // namespace

extern "C" ulk::Result ULK_CALL ulkGetObjectFactory(void* /*host*/, ulk::ClassId class_id,
                                                    ulk::IObjectFactory** out) {
  if (out == nullptr) {
    return ulk::ResultFailed;
  }
  if (class_id != kd::BridgeClassId) {
    *out = nullptr;
    return ulk::ResultNotFound;
  }
  ulk::detail::SpinLockGuard<> guard(&factory_lock_word);
  // Constant-initialised and trivially destroyed: no code runs at load or unload.
  static ulk::AutoObject<ulk::GenericObjectFactory<kd::CQuiranPlugin>> factory;
  *out = &factory;
  (*out)->AddRef();
  return ulk::ResultOk;
}

extern "C" ulk::Result ULK_CALL ulkCanUnloadModule() {
  return ulk::detail::ModuleIsLocked() ? 1 : 0;
}
