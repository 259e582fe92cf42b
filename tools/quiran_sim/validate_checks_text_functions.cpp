// Checks of what a kernel's refused or unresolved text function means for a name: it
// matches nothing, and is never taken for empty text.
#include "tools/quiran_sim/validate_checks_text_functions.h"
#include "tools/quiran_sim/validate_session.h"

#include "sim/kernel/structure_builder.h"
#include "sim/kernel/text_functions.h"
#include "tools/quiran_sim/run_report.h"

namespace quiran_sim {

using sim::ValueRecord;

void RefusedTextConversion(const std::string& path) {
  Session session(path);
  session.kernel.RegisterStructure(100, {{"w", 4, 8}, {sim::Unnamed, 4, 12}, {"x", 4, 16}});
  sim::StructureBuilder message(100, 24);
  message.SetInt32(8, 6).SetInt32(12, 5).SetInt32(16, 7);
  // The kernel refuses "w" as a field name and as a path component: that entry matches
  // nothing, and the component no entry; neither counts as empty text.
  sim::RefuseConversions({u"w"});
  RequireReads(session, message.payload(),
               {
                   {u"", ulk::ResultOk, ValueRecord::Int32(5)},
                   {u"w", ulk::ResultFailed, ValueRecord::Empty()},
                   {u"x", ulk::ResultOk, ValueRecord::Int32(7)},
               });
  sim::RefuseConversions({});
}

void UnresolvedTextFunction(const std::string& path) {
  // Each round in a load of its own: the module resolves the functions once per load.
  const struct {
    const char* what;
    std::int32_t first_failing;
  } rounds[] = {{"both text functions", 1}, {"the second text function", 2}};
  for (const auto& round : rounds) {
    Session session(path);
    session.kernel.RegisterStructure(100, {{sim::Unnamed, 4, 8}, {"v", 4, 12}});
    sim::StructureBuilder message(100, 16);
    message.SetInt32(8, 5).SetInt32(12, 6);
    session.kernel.failures()
        .Counted(sim::Operation::ResolveKernelFunction)
        .Arm(round.first_failing, true);
    kd::IQuiranService* bridge = session.Create();
    RequireResult(Subscribe(bridge, {{7, 1}}), ulk::ResultOk, "Subscribe");
    session.host.sink.SetReadPaths({u"v", u""});
    RequireCallbackReturnedZero(
        DeliverToKernel(session, 7, 1, message.payload()),
        "a message while the kernel leaves " + std::string(round.what) + " unresolved");
    // Later reads resolve again once the kernel answers.
    session.kernel.failures().Counted(sim::Operation::ResolveKernelFunction).Disarm();
    session.host.sink.SetReadPaths({u"v"});
    RequireCallbackReturnedZero(DeliverToKernel(session, 7, 1, message.payload()),
                                "a message once the kernel resolves");
    const std::vector<sim::ReceivedMessage> messages = session.host.sink.messages();
    Require(messages.size() == 2, std::to_string(messages.size()) + " messages reached the sink");
    const std::string unresolved =
        " while the kernel left " + std::string(round.what) + " unresolved";
    for (const sim::PathRead& read : messages[0].reads) {
      Require(read.result == ulk::ResultFailed && read.value == ValueRecord::Empty(),
              "GetValue(" + std::string(read.path.empty() ? "\"\"" : "\"v\"") + ") gave " +
                  ResultName(read.result) + unresolved +
                  ": an unresolved function matches "
                  "no name");
    }
    Require(messages[1].reads.size() == 1 && messages[1].reads[0].result == ulk::ResultOk &&
                messages[1].reads[0].value == ValueRecord::Int32(6),
            "GetValue(\"v\") did not read 6 once the kernel resolved the text functions");
    bridge->Release();
    session.RequireAllReturned("the last Release");
  }
}

}  // namespace quiran_sim
