// The named checks, in the order they run: the kernel's operations as the module meets
// them, then the module itself on the kernel.
#include "sim/kernel_check/check_support.h"
#include "sim/kernel_check/close_check.h"
#include "sim/kernel_check/end_to_end_check.h"
#include "sim/kernel_check/handler_checks.h"
#include "sim/kernel_check/receiver_checks.h"
#include "sim/kernel_check/structure_checks.h"
#include "sim/kernel_check/text_checks.h"

namespace kernel_check {

const std::vector<Check>& Checks() {
  static const std::vector<Check> checks = {
      {"load-module", &LoadModuleCheck},
      {"receiver", &ReceiverCheck},
      {"handler-delivery", &HandlerDeliveryCheck},
      {"handler-second-refused", &SecondRegistrationCheck},
      {"handler-remove", &RemoveHandlerCheck},
      {"close-quiescent", &CloseQuiescenceCheck},
      {"structure-type-id", &StructureTypeIdCheck},
      {"structure-descriptor", &StructureDescriptorCheck},
      {"structure-unknown-type", &UnknownStructureCheck},
      {"text-resolve", &ResolveTextFunctionsCheck},
      {"text-convert", &ConvertTextCheck},
      {"text-compare", &CompareTextCheck},
      {"end-to-end", &EndToEndCheck},
  };
  return checks;
}

}  // namespace kernel_check
