#include "sim/kernel_check/handler_checks.h"

#include "sim/kernel_check/delivery_recorder.h"
#include "sim/kernel_check/sample_structures.h"
#include "sim/kernel_check/time_limits.h"

#include <string>
#include <thread>

namespace kernel_check {

namespace {

constexpr std::uint32_t DeliveryClass = 0x00C0FFEEu;
constexpr std::uint32_t DeliveryId = 0x0000BEEFu;
constexpr std::uint32_t OtherClass = 0x7E57C1A5u;

// Shows all five fields, so one failure reason reveals every argument that differs.
std::string Describe(const Delivery& delivery) {
  return "(receiver " + Hex(reinterpret_cast<std::uintptr_t>(delivery.receiver)) + ", class " +
         Hex(delivery.message_class) + ", id " + Hex(delivery.message_id) + ", payload " +
         Hex(reinterpret_cast<std::uintptr_t>(delivery.payload)) + ", size " + Hex(delivery.size) +
         ")";
}

}  // namespace

void HandlerDeliveryCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  SampleStructures samples;
  BuiltStructure structure(context.adapter, samples.flat());
  RecordingReceiver receiver(root);
  receiver.Register(DeliveryClass);
  DeliveryRecorder& recorder = DeliveryRecorder::Instance();
  context.adapter.Publish(DeliveryClass, DeliveryId, structure.object(),
                          quiran::StructurePayloadMarker);
  const bool before_return = recorder.Count(nullptr, DeliveryClass) != 0;
  // Any receiver argument counts here: a wrong one is reported below, with the others.
  Require(recorder.WaitFor(nullptr, DeliveryClass, 1),
          "a published message of a registered class did not reach the callback within " +
              DurationText(CurrentTimeLimits().delivery));
  Delivery got;
  for (const Delivery& delivery : recorder.deliveries()) {
    if (delivery.message_class == DeliveryClass) {
      got = delivery;
      break;
    }
  }
  const Delivery expected{receiver.object(),
                          DeliveryClass,
                          DeliveryId,
                          structure.object(),
                          quiran::StructurePayloadMarker,
                          std::this_thread::get_id()};
  Require(got.receiver == expected.receiver && got.message_class == expected.message_class &&
              got.message_id == expected.message_id && got.payload == expected.payload &&
              got.size == expected.size,
          "the callback was called with " + Describe(got) + ", not " + Describe(expected));
  // Both are sound: the module takes messages on any thread.
  if (got.thread == expected.thread && before_return) {
    Note("this kernel delivers on the publishing thread, before publish returns");
  } else {
    Note("this kernel delivers on threads of its own");
  }
  receiver.Close();
}

void HandlerPerReceiverCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  SampleStructures samples;
  BuiltStructure structure(context.adapter, samples.flat());
  // Two bridges on one kernel, both subscribed to the same class.
  RecordingReceiver first(root);
  RecordingReceiver second(root);
  first.Register(DeliveryClass);
  const std::int32_t result = second.object()->AddMessageHandler(DeliveryClass, root);
  Require(result >= 0, "AddMessageHandler(" + Hex(DeliveryClass) +
                           ") on a second receiver, while the first has a handler for the "
                           "class, failed: " +
                           ResultText(result));
  context.adapter.Publish(DeliveryClass, DeliveryId, structure.object(),
                          quiran::StructurePayloadMarker);
  DeliveryRecorder& recorder = DeliveryRecorder::Instance();
  const bool first_got = recorder.WaitFor(first.object(), DeliveryClass, 1);
  const bool second_got = recorder.WaitFor(second.object(), DeliveryClass, 1);
  Require(first_got && second_got, "a message of a class that two receivers registered reached " +
                                       std::string(first_got    ? "the first"
                                                   : second_got ? "the second"
                                                                : "neither") +
                                       " of them only, within " +
                                       DurationText(CurrentTimeLimits().delivery));
  std::this_thread::sleep_for(QuietPeriod);
  Require(recorder.Count(first.object(), DeliveryClass) == 1 &&
              recorder.Count(second.object(), DeliveryClass) == 1,
          "one message of a class that two receivers registered reached the first " +
              std::to_string(recorder.Count(first.object(), DeliveryClass)) +
              " time(s) and the second " +
              std::to_string(recorder.Count(second.object(), DeliveryClass)) +
              " time(s), not once each");
  second.Close();
  first.Close();
}

void RemovePerReceiverCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  SampleStructures samples;
  BuiltStructure structure(context.adapter, samples.flat());
  RecordingReceiver first(root);
  RecordingReceiver second(root);
  first.Register(DeliveryClass);
  second.Register(DeliveryClass);
  // The second bridge goes away: its release removes its handler, then closes it.
  second.object()->RemoveMessageHandler(DeliveryClass, second.object());
  second.Close();
  context.adapter.Publish(DeliveryClass, DeliveryId, structure.object(),
                          quiran::StructurePayloadMarker);
  DeliveryRecorder& recorder = DeliveryRecorder::Instance();
  Require(recorder.WaitFor(first.object(), DeliveryClass, 1),
          "after RemoveMessageHandler(" + Hex(DeliveryClass) +
              ", second receiver) and its CloseObject, a message of that class no longer "
              "reached the first receiver, which still has its handler");
  first.Close();
}

void SecondRegistrationCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  RecordingReceiver receiver(root);
  receiver.Register(DeliveryClass);
  // The kernel's choice: the bridge registers each class once per receiver, so it never
  // meets either answer.
  const std::int32_t again = receiver.object()->AddMessageHandler(DeliveryClass, root);
  if (again < 0) {
    Note("this kernel refuses a second AddMessageHandler of a class on one receiver, with " +
         ResultText(again) + "; the module registers each class once per receiver");
  } else {
    Note("this kernel accepts a second AddMessageHandler of a class on one receiver, with " +
         ResultText(again) + "; the module registers each class once per receiver");
  }
}

void RemoveHandlerCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  SampleStructures samples;
  BuiltStructure structure(context.adapter, samples.flat());
  RecordingReceiver receiver(root);
  receiver.Register(DeliveryClass);
  receiver.Register(OtherClass);
  DeliveryRecorder& recorder = DeliveryRecorder::Instance();
  context.adapter.Publish(DeliveryClass, DeliveryId, structure.object(),
                          quiran::StructurePayloadMarker);
  // The first message must have arrived before the handler is removed. Otherwise it could still be
  // under way at the removal, and the count at the end would not tell which of the two messages
  // got through.
  Require(recorder.WaitFor(receiver.object(), DeliveryClass, 1),
          "before any removal, a message of a registered class did not arrive");

  // The second argument is the receiver itself, whereas Register passes the root when it adds the
  // handler.
  receiver.object()->RemoveMessageHandler(DeliveryClass, receiver.object());
  context.adapter.Publish(DeliveryClass, DeliveryId, structure.object(),
                          quiran::StructurePayloadMarker);
  // The other class still arrives: once it has, and a little later, the removed one
  // would have too.
  context.adapter.Publish(OtherClass, DeliveryId, structure.object(),
                          quiran::StructurePayloadMarker);
  Require(recorder.WaitFor(receiver.object(), OtherClass, 1),
          "after RemoveMessageHandler of one class, a message of another registered class "
          "did not arrive");
  // Messages may overtake each other in a kernel that delivers on several threads, so the arrival
  // of the other class alone does not prove that the removed one was dropped.
  std::this_thread::sleep_for(QuietPeriod);
  // The delivery before the removal accounts for the 1; a count of 2 means that the second message
  // got through as well.
  Require(recorder.Count(receiver.object(), DeliveryClass) == 1,
          "after RemoveMessageHandler(" + Hex(DeliveryClass) +
              ", receiver) a message of that class still reached the callback");
  receiver.Close();
}

}  // namespace kernel_check
