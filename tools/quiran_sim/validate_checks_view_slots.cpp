// The view's fixed answers: every slot but GetValue, called by a sink inside OnMessage.
#include "tools/quiran_sim/validate_checks_view_slots.h"
#include "tools/quiran_sim/validate_session.h"

#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/storage.h"
#include "sim/kernel/structure_builder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quiran_sim {

void ViewSlots(const std::string& path) {
  Session session(path);
  session.kernel.RegisterStructure(100, {{"v", 4, 8}});
  sim::StructureBuilder message(100, 16);
  message.SetInt32(8, 3);
  struct Answer {
    std::string call;
    std::int64_t result;
    std::int64_t expected;
  };
  std::vector<Answer> answers;
  bool query_wrote = false;
  session.host.sink.SetHandler([&](const kd::MessageKey&, ulk::IStorage* view) {
    const auto answer = [&](const char* call, std::int64_t result, std::int64_t expected) {
      answers.push_back({call, result, expected});
    };
    answer("AddRef", view->AddRef(), 0);
    answer("Release", view->Release(), 0);
    // Every id, 0 included, and the out argument left as it was.
    for (const ulk::InterfaceId iid : {ulk::IObjectInterfaceId, ulk::IObjectFactoryInterfaceId,
                                       kd::IQuiranServiceInterfaceId, 0xFFFFFFFFu}) {
      void* out = &session;
      answer("QueryInterface", view->QueryInterface(iid, &out), ulk::ResultNotFound);
      query_wrote = query_wrote || out != &session;
    }
    // The view reads none of their arguments: a path, out or value that is null says so.
    const std::int64_t none = ulk::ResultNotImplemented;
    answer("CreateStorage", view->CreateStorage(ULK_WIDE("v"), nullptr), none);
    answer("OpenStorage", view->OpenStorage(ULK_WIDE("v"), nullptr), none);
    answer("DeleteStorage", view->DeleteStorage(ULK_WIDE("v")), none);
    answer("EnumStorages", view->EnumStorages(ULK_WIDE("v"), nullptr), none);
    answer("EnumValues", view->EnumValues(ULK_WIDE("v"), nullptr), none);
    answer("HasValue", view->HasValue(ULK_WIDE("v")), none);
    answer("GetValueKind", view->GetValueKind(ULK_WIDE("v"), nullptr), none);
    answer("SetValue", view->SetValue(ULK_WIDE("v"), nullptr), none);
    answer("DeleteValue", view->DeleteValue(ULK_WIDE("v")), none);
    answer("Flush", view->Flush(), none);
    answer("Revert", view->Revert(), none);
    answer("Close", view->Close(), none);
  });
  kd::IQuiranService* bridge = session.Create();
  RequireResult(Subscribe(bridge, {{7, 1}}), ulk::ResultOk, "Subscribe");
  RequireCallbackReturnedZero(DeliverToKernel(session, 7, 1, message.payload()), "message (7,1)");
  Require(session.host.sink.message_count() == 1, "the message did not reach the sink");
  for (const Answer& answer : answers) {
    Require(answer.result == answer.expected, "the view's " + answer.call + " gave " +
                                                  std::to_string(answer.result) + ", not " +
                                                  std::to_string(answer.expected));
  }
  Require(!query_wrote, "the view's QueryInterface wrote its out argument");
  bridge->Release();
  session.RequireAllReturned("the last Release");
}

}  // namespace quiran_sim
