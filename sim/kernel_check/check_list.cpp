// The named checks, in the order they run: the kernel's operations as the module meets
// them, then the module itself on the kernel.
#include "sim/kernel_check/check_support.h"
#include "sim/kernel_check/close_check.h"
#include "sim/kernel_check/end_to_end_check.h"
#include "sim/kernel_check/handler_checks.h"
#include "sim/kernel_check/receiver_checks.h"
#include "sim/kernel_check/reentry_checks.h"
#include "sim/kernel_check/structure_checks.h"
#include "sim/kernel_check/text_checks.h"

namespace kernel_check {

// The runner walks this list front to back, and quiran_kernel_check_name uses the position as its
// index: 0 gives load-module, 25 gives end-to-end and 26 gives null. Inserting or moving an entry
// therefore shifts the index of those behind it.
const std::vector<Check>& Checks() {
  // Names must be unique. A check's name is looked up again here when a child process runs it, and
  // with a duplicate RunCheckForParent would take the last match but RunCheckInThisProcess the
  // first. The runner also holds pointers to these entries throughout a run, so the vector must
  // not change once built.
  static const std::vector<Check> checks = {
      {"load-module", &LoadModuleCheck},
      {"load-module-again", &LoadModuleAgainCheck},
      {"receiver", &ReceiverCheck},
      {"receivers-apart", &ReceiversApartCheck},
      {"handler-delivery", &HandlerDeliveryCheck},
      {"handler-per-receiver", &HandlerPerReceiverCheck},
      {"handler-second-refused", &SecondRegistrationCheck},
      {"handler-remove", &RemoveHandlerCheck},
      {"handler-remove-per-receiver", &RemovePerReceiverCheck},
      {"callback-get-property", &CallbackGetPropertyCheck},
      {"callback-add-handler", &CallbackAddHandlerCheck},
      {"callback-close-other", &CallbackCloseOtherCheck},
      {"close-quiescent", &CloseQuiescenceCheck},
      {"close-race", &CloseRaceCheck},
      {"structure-type-id", &StructureTypeIdCheck},
      {"structure-descriptor", &StructureDescriptorCheck},
      {"structure-unknown-type", &UnknownStructureCheck},
      {"structure-ids-apart", &StructureIdsApartCheck},
      {"structure-concurrent", &StructureConcurrentCheck},
      {"text-resolve", &ResolveTextFunctionsCheck},
      {"text-resolve-once", &ResolveOncePerProcessCheck},
      {"text-convert", &ConvertTextCheck},
      {"text-convert-long", &ConvertLongTextCheck},
      {"text-free", &FreeTextCheck},
      {"text-compare", &CompareTextCheck},
      {"end-to-end", &EndToEndCheck},
  };
  return checks;
}

}  // namespace kernel_check
