// The checks of validate, in the order they run and `validate --list` shows them; their
// bodies are filed by subject in validate_checks_*.cpp.
#include "tools/quiran_sim/validate_check_list.h"

#include "tools/quiran_sim/validate_checks_creation_failures.h"
#include "tools/quiran_sim/validate_checks_host.h"
#include "tools/quiran_sim/validate_checks_kernel_calls.h"
#include "tools/quiran_sim/validate_checks_module.h"
#include "tools/quiran_sim/validate_checks_objects.h"
#include "tools/quiran_sim/validate_checks_sink.h"
#include "tools/quiran_sim/validate_checks_text_functions.h"
#include "tools/quiran_sim/validate_checks_threads.h"
#include "tools/quiran_sim/validate_checks_view.h"
#include "tools/quiran_sim/validate_session.h"

#include <vector>

namespace quiran_sim {

const std::vector<ValidateCheck>& ValidateChecks() {
  static const std::vector<ValidateCheck> checks = {
      {"exports", "both exports resolve and a freshly loaded module may be unloaded",
       &Guarded<Exports>},
      {"factory",
       "one factory for the bridge's class, its interfaces, and a refusal for other classes",
       &Guarded<Factory>},
      {"create-for-each-interface",
       "a bridge for IObject and for IQuiranService, a refusal for other interfaces, nothing left "
       "after the release",
       &Guarded<CreateForEachInterface>},
      {"create-without-host-services",
       "creation without the allocator, the tracer or the root provider fails and leaves nothing "
       "behind, and one without a sink works",
       &Guarded<CreateWithoutHostServices>},
      {"reference-counts",
       "AddRef, QueryInterface and Release count, and the last Release removes the handlers, "
       "closes the receiver and frees the memory",
       &Guarded<ReferenceCounts>},
      {"init-kernel-calls",
       "creation makes exactly the five kernel calls that connect a bridge, with their arguments",
       &Guarded<InitKernelCalls>},
      {"subscribe-kernel-calls",
       "Subscribe registers a class once, with the receiver and the root, and not at all for no "
       "keys",
       &Guarded<SubscribeKernelCalls>},
      {"one-registration-per-class",
       "each message class is registered once however many ids are subscribed, and every one is "
       "removed at the end",
       &Guarded<OneRegistrationPerClass>},
      {"delivery-of-every-type-code",
       "a subscribed message reaches the sink, which reads every basic type code and a nested "
       "field",
       &Guarded<DeliveryOfEveryTypeCode>},
      {"sink-exception-contained",
       "an exception from the sink ends at the kernel callback: the lock is free again and no "
       "reference to the sink is left (not on Windows, where it cannot cross into the DLL)",
       &Guarded<SinkExceptionContained>},
      {"sink-gone-after-found",
       "a sink that disappears after it was found ends the message at the callback, with the "
       "lock free and no reference left, and one that comes back gets the next",
       &Guarded<SinkGoneAfterFound>},
      {"nested-through-declared-type",
       "after a field with DeclaredTypeFlag the next name is looked up in the table of the "
       "field's type code, not of what the object there reports",
       &Guarded<NestedThroughDeclaredType>},
      {"nested-through-own-type-id",
       "after a plain structure field the next name is looked up in the table of the type id "
       "that the nested object reports",
       &Guarded<NestedThroughOwnTypeId>},
      {"path-break-off",
       "a path that breaks off (a missing field or an integer before its last component) fails "
       "and leaves the variant untouched",
       &Guarded<PathBreakOff>},
      {"path-trailing-dot",
       "a trailing dot names the field with an empty name in the structure before it",
       &Guarded<PathTrailingDot>},
      {"path-empty-components",
       "empty components are looked up like any name: neither skipped nor merged",
       &Guarded<PathEmptyComponents>},
      {"refused-text-conversion",
       "a name or component that the kernel refuses to convert matches nothing, and is not "
       "taken for empty text",
       &Guarded<RefusedTextConversion>},
      {"unresolved-text-function",
       "a text function the kernel leaves unresolved matches no name, and is resolved again "
       "on a later read",
       &Guarded<UnresolvedTextFunction>},
      {"allocator-per-request",
       "with a new allocator object per request, each block goes back to the allocator that "
       "gave it out, and no allocator is held after the last Release",
       &Guarded<AllocatorPerRequest>},
      {"null-arguments",
       "a null out argument, locator, key list or path is refused with ResultFailed and "
       "nothing is written through it",
       &Guarded<NullArguments>},
      {"creation-failures-leave-nothing",
       "a creation that fails in any kernel call, the allocator or the root provider leaves no "
       "object, no open receiver, no reference and no block behind",
       &Guarded<CreationFailuresLeaveNothing>},
      {"concurrent-delivery",
       "messages from eight kernel threads each reach the sink exactly once, never two sink calls "
       "at a time",
       &Guarded<ConcurrentDelivery>},
      {"release-and-unload",
       "after the last Release the module unloads and leaves the process, and a second load works "
       "as the first",
       &Guarded<ReleaseAndUnload>},
  };
  return checks;
}

}  // namespace quiran_sim
