// Checks of the module as a library: both exports, and that after the last Release it
// may be unloaded, leaves the process and loads again as it did the first time.
#include "tools/quiran_sim/validate_checks_module.h"
#include "tools/quiran_sim/validate_session.h"

#include "sim/kernel/structure_builder.h"
#include "tools/quiran_sim/module_file.h"

namespace quiran_sim {

void Exports(const std::string& path) {
  Session session(path);  // opening checks both exports
  Require(session.module->can_unload_module() == 0,
          "a freshly loaded module says it cannot be unloaded");
}

void ReleaseAndUnload(const std::string& path) {
  for (int round = 1; round <= 2; ++round) {
    Session session(path);
    session.kernel.RegisterStructure(100, {{"v", 4, 8}});
    sim::StructureBuilder message(100, 16);
    message.SetInt32(8, round);
    session.host.sink.SetReadPaths({u"v"});
    kd::IQuiranService* bridge = session.Create();
    RequireResult(Subscribe(bridge, {{7, 1}}), ulk::ResultOk, "Subscribe");
    session.kernel.DeliverStructure(session.kernel.last_receiver(), 7, 1, message.payload());
    const std::vector<sim::ReceivedMessage> messages = session.host.sink.messages();
    Require(messages.size() == 1 && messages[0].reads.size() == 1 &&
                messages[0].reads[0].value == sim::ValueRecord::Int32(round),
            "in load " + std::to_string(round) + " the message did not arrive as sent");
    bridge->Release();
    session.RequireAllReturned("the last Release in load " + std::to_string(round));
    session.module.reset();
    Require(!sim::LoadedModule::IsInProcess(path),
            "after load " + std::to_string(round) +
                " was closed, the module stays in the process: it cannot be unloaded");
  }
}

}  // namespace quiran_sim
