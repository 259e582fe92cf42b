// Checks of calls into a bridge while another call of it is under way: a Subscribe from
// inside OnMessage that overlaps nothing works; one that overlaps another Subscribe of the
// bridge, nested in it or on another thread, is refused at once and changes nothing.
#include "tools/quiran_sim/validate_checks_reentry.h"
#include "tools/quiran_sim/validate_session.h"

#include "quiran_bridge/kernel.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/structure_builder.h"

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace quiran_sim {

namespace {

/// Gives a receiver a table whose AddMessageHandler, once the kernel has registered the
/// class, runs `during` once on the calling thread, as a kernel that delivers before it
/// returns would. Puts the kernel's table back when it goes.
class DuringRegistration {
 public:
  DuringRegistration(quiran::KernelObject* receiver, std::function<void()> during)
      : receiver_(receiver),
        original_(receiver->table),
        table_(*receiver->table),
        during_(std::move(during)) {
    active_ = this;
    table_.AddMessageHandler = &AddMessageHandler;
    receiver_->table = &table_;
  }
  ~DuringRegistration() {
    receiver_->table = original_;
    active_ = nullptr;
  }
  DuringRegistration(const DuringRegistration&) = delete;
  DuringRegistration& operator=(const DuringRegistration&) = delete;

  bool ran() const { return ran_; }

 private:
  static std::int32_t ULK_CALL AddMessageHandler(quiran::KernelObject* self,
                                                 std::uint32_t message_class, std::uint32_t a,
                                                 quiran::KernelObject* root, std::uint32_t b,
                                                 std::uint32_t c, std::uint32_t d,
                                                 std::uint32_t e) {
    DuringRegistration& hook = *active_;
    const std::int32_t result =
        hook.original_->AddMessageHandler(self, message_class, a, root, b, c, d, e);
    if (!hook.ran_) {
      hook.ran_ = true;
      hook.during_();
    }
    return result;
  }

  static DuringRegistration* active_;
  quiran::KernelObject* const receiver_;
  const quiran::KernelObjectTable* const original_;
  quiran::KernelObjectTable table_;
  const std::function<void()> during_;
  bool ran_ = false;
};

DuringRegistration* DuringRegistration::active_ = nullptr;

/// How long a refused Subscribe on another thread may take: it must not wait for the
/// call it overlaps, which waits for it here.
constexpr std::chrono::seconds RefusalBound{5};

/// Whether the session's sink got a message with (class, id) when the kernel calls the
/// callback for it regardless of the handlers: a key the bridge never recorded is dropped.
bool Forwarded(Session& session, std::uint32_t message_class, std::uint32_t message_id,
               const sim::StructureBuilder& message) {
  const std::size_t before = session.host.sink.message_count();
  std::int32_t result = 0;
  session.kernel.DeliverUnchecked(session.kernel.last_receiver(), message_class, message_id,
                                  message.payload(), quiran::StructurePayloadMarker, &result);
  return session.host.sink.message_count() != before;
}

}  // namespace

void SubscribeInsideOnMessage(const std::string& path) {
  Session session(path);
  session.kernel.RegisterStructure(100, {{"v", 4, 8}});
  sim::StructureBuilder message(100, 16);
  kd::IQuiranService* bridge = session.Create();
  RequireResult(Subscribe(bridge, {{7, 1}}), ulk::ResultOk, "Subscribe (7,1)");
  ulk::Result nested = ulk::ResultOk;
  bool called = false;
  session.host.sink.SetHandler([&](const kd::MessageKey& key, ulk::IStorage*) {
    if (key.message_class == 7 && !called) {
      called = true;
      const kd::MessageKey added{8, 1};
      nested = bridge->Subscribe(1, &added);
    }
  });
  RequireCallbackReturnedZero(DeliverToKernel(session, 7, 1, message.payload()), "message (7,1)");
  Require(called, "message (7,1) did not reach the sink");
  RequireResult(nested, ulk::ResultOk, "Subscribe (8,1) from inside OnMessage");
  Require(session.kernel.state(session.kernel.last_receiver()).HasHandler(8),
          "Subscribe (8,1) from inside OnMessage registered no handler for class 8");
  RequireCallbackReturnedZero(DeliverToKernel(session, 8, 1, message.payload()), "message (8,1)");
  const std::vector<sim::ReceivedMessage> messages = session.host.sink.messages();
  Require(messages.size() == 2 && messages[1].key.message_class == 8,
          "message (8,1), subscribed from inside OnMessage, did not reach the sink");
  session.host.sink.SetHandler(nullptr);
  bridge->Release();
  session.RequireAllReturned("the last Release");
}

void OverlappingSubscribeRefused(const std::string& path) {
  Session session(path);
  session.kernel.RegisterStructure(100, {{"v", 4, 8}});
  sim::StructureBuilder message(100, 16);
  kd::IQuiranService* bridge = session.Create();
  RequireResult(Subscribe(bridge, {{7, 1}}), ulk::ResultOk, "Subscribe (7,1)");
  quiran::KernelObject* receiver = session.kernel.last_receiver();

  // Nested: the kernel delivers (7,1) while it registers for a later Subscribe, and the
  // sink subscribes (9,1) from inside that OnMessage.
  ulk::Result nested = ulk::ResultOk;
  bool called = false;
  session.host.sink.SetHandler([&](const kd::MessageKey&, ulk::IStorage*) {
    called = true;
    const kd::MessageKey refused{9, 1};
    nested = bridge->Subscribe(1, &refused);
  });
  {
    const DuringRegistration hook(receiver,
                                  [&] { DeliverToKernel(session, 7, 1, message.payload()); });
    RequireResult(Subscribe(bridge, {{8, 1}}), ulk::ResultOk, "Subscribe (8,1)");
    Require(hook.ran() && called, "the message delivered during a registration reached no sink");
  }
  session.host.sink.SetHandler(nullptr);
  RequireResult(nested, ulk::ResultFailed,
                "a Subscribe (9,1) from inside OnMessage, nested in another Subscribe,");
  Require(!session.kernel.state(receiver).HasHandler(9) && !Forwarded(session, 9, 1, message),
          "the refused nested Subscribe (9,1) recorded its key or registered its class");

  // Another thread: a Subscribe (10,1) starts while this thread's is in the kernel.
  std::future<ulk::Result> other;
  bool in_time = false;
  {
    const DuringRegistration hook(receiver, [&] {
      other = std::async(std::launch::async, [bridge] {
        const kd::MessageKey refused{10, 1};
        return bridge->Subscribe(1, &refused);
      });
      in_time = other.wait_for(RefusalBound) == std::future_status::ready;
    });
    RequireResult(Subscribe(bridge, {{11, 1}}), ulk::ResultOk, "Subscribe (11,1)");
    Require(hook.ran(), "Subscribe (11,1) registered nothing");
  }
  Require(in_time,
          "a Subscribe on another thread that overlapped one under way did not return "
          "within 5 s: it waited for the other");
  RequireResult(other.get(), ulk::ResultFailed,
                "a Subscribe (10,1) on another thread, overlapping one under way,");
  Require(!session.kernel.state(receiver).HasHandler(10) && !Forwarded(session, 10, 1, message),
          "the refused overlapping Subscribe (10,1) recorded its key or registered its class");
  Require(Forwarded(session, 11, 1, message),
          "the Subscribe under way lost its key (11,1) to the one it refused");
  bridge->Release();
  session.RequireAllReturned("the last Release");
}

}  // namespace quiran_sim
