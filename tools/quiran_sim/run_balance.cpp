#include "tools/quiran_sim/run_balance.h"

#include <cstddef>
#include <string>

namespace quiran_sim {

void BalanceKernel(const RunKernel& kernel, RunSummary& summary) {
  // Every receiver, also one left by a creation that failed part-way.
  const KernelLeftovers left = kernel.Leftovers();
  summary.handlers_left += left.handlers;
  const std::size_t open_receivers = left.open_receivers;
  if (summary.handlers_left != 0) {
    summary.problems.push_back(std::to_string(summary.handlers_left) +
                               " message handlers were left registered");
  }
  if (open_receivers != 0) {
    summary.problems.push_back(std::to_string(open_receivers) + " receivers were not closed");
  }
  summary.handlers_removed =
      static_cast<std::uint32_t>(kernel.Count(sim::Operation::RemoveMessageHandler));
}

void BalanceHost(const sim::Host& host, const sim::LoadedModule& module,
                 const sim::TextFunctionCounts& text, RunSummary& summary) {
  const sim::CountingAllocator& allocator = host.allocator;
  summary.allocations = allocator.allocate_calls() - allocator.failure().failures();
  summary.frees = allocator.frees();
  summary.live_blocks = allocator.live_blocks();
  summary.bad_frees = allocator.bad_frees();
  if (summary.live_blocks != 0 || summary.bad_frees != 0) {
    summary.problems.push_back(
        "the host allocator is not balanced: " + std::to_string(summary.live_blocks) +
        " blocks live, " + std::to_string(summary.bad_frees) + " bad frees");
  }
  summary.text_conversions = text.conversions;
  summary.text_frees = text.frees;
  summary.live_text_buffers = text.live_buffers;
  summary.bad_text_frees = text.bad_frees;
  if (text.live_buffers != 0 || text.bad_frees != 0 || text.unzeroed_buffers != 0) {
    summary.problems.push_back(
        "the kernel text buffers are not balanced: " + std::to_string(text.live_buffers) +
        " live, " + std::to_string(text.bad_frees) + " bad frees, " +
        std::to_string(text.unzeroed_buffers) + " not zeroed");
  }
  summary.references_left = host.references();
  if (summary.references_left != 0) {
    summary.problems.push_back("the module still holds references on the host's objects: " +
                               host.HeldReferences());
  }
  summary.can_unload = module.can_unload_module() == 0;
  if (!summary.can_unload) {
    summary.problems.push_back("the module says it cannot be unloaded");
  }
}

}  // namespace quiran_sim
