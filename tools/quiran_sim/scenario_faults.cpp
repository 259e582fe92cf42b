/*
 * Turns the "faults" array into KernelFault records, throwing through Fail at the first wrong
 * entry. An entry names one operation of a fixed list and then selects every call, the N-th call
 * with or without the later ones, or, for AddMessageHandler alone, every call of one message
 * class. Entries keep their array order and are not compared with each other.
 */
#include "sim/kernel/call_record.h"
#include "tools/quiran_sim/quoted_text.h"
#include "tools/quiran_sim/scenario_sections.h"

#include <algorithm>
#include <iterator>

namespace quiran_sim::scenario_json {

std::vector<KernelFault> ParseFaults(const json& faults) {
  RequireArray(faults, "faults");
  std::vector<KernelFault> kernel_faults;
  // Not those whose failure the run could not tell from the module's own doing: a lost
  // bridge pointer, or handlers and buffers that the kernel keeps.
  const sim::Operation allowed[] = {
      sim::Operation::LoadModule,
      sim::Operation::CreateChildObject,
      sim::Operation::SetPointerProperty,
      sim::Operation::FinishObjectCreation,
      sim::Operation::AddMessageHandler,
      sim::Operation::FindStructureDescriptor,
      sim::Operation::ResolveKernelFunction,
  };
  for (std::size_t i = 0; i < faults.size(); ++i) {
    const std::string where = Item("faults", i);
    const json& fault =
        RequireObject(faults[i], where, {"operation", "call", "and_later", "class"});
    const json* operation = Find(fault, "operation");
    if (operation == nullptr) {
      Fail(where, "needs the \"operation\" to fail");
    }
    const std::string name = Text(*operation, Child(where, "operation"));
    KernelFault parsed;
    // The name must match OperationName exactly; the refusal below lists the accepted names from
    // the same array, so the two cannot drift apart.
    const auto found = std::find_if(std::begin(allowed), std::end(allowed), [&](sim::Operation op) {
      return name == sim::OperationName(op);
    });
    if (found == std::end(allowed)) {
      std::string names;
      for (const sim::Operation op : allowed) {
        names += std::string(names.empty() ? "" : ", ") + sim::OperationName(op);
      }
      Fail(Child(where, "operation"), "cannot fail " + Quoted(name) + "; one of " + names);
    }
    parsed.operation = *found;
    // The lower bound is 1 because 0 is how KernelFault says "every call"; leaving the key out is
    // the way to ask for that.
    if (const json* call = Find(fault, "call")) {
      parsed.call = Unsigned32(*call, Child(where, "call"), 1);
    }
    if (const json* later = Find(fault, "and_later")) {
      parsed.and_later = Boolean(*later, Child(where, "and_later"));
      // Even an explicit false is refused without a call number. With "call" 3, true means the
      // third call and those after it.
      if (parsed.call == 0) {
        Fail(Child(where, "and_later"), "goes with a \"call\" number");
      }
    }
    if (const json* message_class = Find(fault, "class")) {
      if (parsed.operation != sim::Operation::AddMessageHandler) {
        Fail(Child(where, "class"), "only AddMessageHandler fails by class");
      }
      if (parsed.call != 0) {
        Fail(Child(where, "class"), "a fault by class fails every call for that class");
      }
      parsed.message_class = Unsigned32(*message_class, Child(where, "class"));
    }
    kernel_faults.push_back(parsed);
  }
  return kernel_faults;
}

}  // namespace quiran_sim::scenario_json
