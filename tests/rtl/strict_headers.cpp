// Compiles every run-time header with the module's strict warnings, and instantiates the
// string template for the two character widths the framework uses.
#include "ulk/rtl/basic_string.h"
#include "ulk/rtl/block_memory.h"
#include "ulk/rtl/buffer_guard.h"
#include "ulk/rtl/exception.h"
#include "ulk/rtl/objbase/auto_object.h"
#include "ulk/rtl/objbase/counted_object.h"
#include "ulk/rtl/objbase/generic_object_factory.h"
#include "ulk/rtl/objbase/locator_object_factory.h"
#include "ulk/rtl/objbase/module_lock.h"
#include "ulk/rtl/objbase/object_root.h"
#include "ulk/rtl/objbase/service_strategy.h"
#include "ulk/rtl/ref_ptr.h"
#include "ulk/rtl/spin_lock.h"
#include "ulk/rtl/variant.h"
#include "ulk/rtl/vector.h"

template class ulk::basic_string_t<ulk::wchar16>;
template class ulk::basic_string_t<char>;
template class ulk::buffer_guard_t<ulk::wchar16>;
