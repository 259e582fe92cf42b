// The module's connection to the kernel: loading its kernel module and making the
// receiver that carries its callback.
#include "sim/kernel_check/receiver_checks.h"

#include "sim/kernel_check/check_support.h"

#include <cstring>
#include <string>

namespace kernel_check {

// A kernel that ignores the length and reads on to the zero byte would look for
// "params.qmx.unterminated" instead of the 10 characters of "params.qmx". Only the status is
// judged, not the module pointer.
void LoadModuleCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  // The name lies in a longer buffer, so that only the length says where it ends.
  const char name[] = "params.qmx.unterminated";
  quiran::KernelObject* module = nullptr;
  const std::int32_t result =
      root->LoadModule(&module, name, quiran::ParamsModuleNameLength, quiran::NarrowTextCodePage);
  Require(result >= 0, "LoadModule(\"params.qmx\", 10, -12) failed: " + ResultText(result));
}

void LoadModuleAgainCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  // Every bridge loads the module and never unloads it: the third stands for any later.
  for (int bridge = 1; bridge <= 3; ++bridge) {
    // Null again in each round, as a new bridge would start, so nothing carries over from the load
    // before.
    quiran::KernelObject* module = nullptr;
    const std::int32_t result =
        root->LoadModule(&module, quiran::ParamsModuleName, quiran::ParamsModuleNameLength,
                         quiran::NarrowTextCodePage);
    // The added words tell a kernel that refuses a repeated load from one that cannot load the
    // module at all.
    Require(result >= 0, "LoadModule(\"params.qmx\", 10, -12) for bridge " +
                             std::to_string(bridge) +
                             " of the process failed: " + ResultText(result) +
                             (bridge > 1 ? " (the module was loaded already)" : ""));
  }
}

// Both receivers are open together and both are written before either is read. A kernel that keeps
// the properties in one shared place then shows the second receiver's values on the first.
void ReceiversApartCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  quiran::KernelObject* receivers[2] = {nullptr, nullptr};
  // Two bridges' values: two stack addresses and two odd words.
  int markers[2] = {0, 0};
  void* const callbacks[2] = {reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x5A5A1235u)),
                              reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x3C3C4B4Bu))};
  // Closes what was made whichever way the function is left; entries still null were never made
  // and are skipped.
  struct Closer {
    quiran::KernelObject** receivers;
    ~Closer() {
      for (int i = 0; i < 2; ++i) {
        if (receivers[i] != nullptr) {
          receivers[i]->CloseObject();
        }
      }
    }
  } closer{receivers};
  for (int i = 0; i < 2; ++i) {
    quiran::KernelObject* made = nullptr;
    const std::int32_t result = root->CreateChildObject(&made, quiran::ReceiverInterfaceId, 0, 0);
    Require(result >= 0 && made != nullptr, "CreateChildObject(iid 9, 0, 0) for receiver " +
                                                std::to_string(i + 1) +
                                                " failed: " + ResultText(result));
    // Stored only after the call has proved good, so the closer never touches what a failed call
    // left in `made`.
    receivers[i] = made;
  }
  // Has to come before the properties: with one object behind both pointers, the reads below would
  // fail with a less telling message.
  Require(receivers[0] != receivers[1],
          "a second CreateChildObject(iid 9, 0, 0) gave the first receiver, still open, again");
  for (int i = 0; i < 2; ++i) {
    receivers[i]->SetPointerProperty(quiran::BridgePointerProperty, &markers[i]);
    receivers[i]->SetPointerProperty(quiran::ReceiveCallbackProperty, callbacks[i]);
    receivers[i]->FinishObjectCreation();
  }
  // A loop of its own, because reading inside the loop above would check the first receiver before
  // the second could overwrite it.
  for (int i = 0; i < 2; ++i) {
    void* const bridge = receivers[i]->GetPointerProperty(quiran::BridgePointerProperty);
    void* const callback = receivers[i]->GetPointerProperty(quiran::ReceiveCallbackProperty);
    const std::string which = "receiver " + std::to_string(i + 1) + " of 2";
    // The other index is 1 - i, so the message can say when the value is the neighbour's, which
    // points to shared storage and not to a lost value.
    Require(bridge == &markers[i],
            "GetPointerProperty(0x20C01001) of " + which + " gave " +
                Hex(reinterpret_cast<std::uintptr_t>(bridge)) + ", not its own " +
                Hex(reinterpret_cast<std::uintptr_t>(&markers[i])) +
                (bridge == &markers[1 - i] ? " but the other receiver's" : ""));
    Require(callback == callbacks[i], "GetPointerProperty(0x21F01000) of " + which + " gave " +
                                          Hex(reinterpret_cast<std::uintptr_t>(callback)) +
                                          ", not its own " +
                                          Hex(reinterpret_cast<std::uintptr_t>(callbacks[i])));
  }
}

// Takes one receiver through its life in order: create, set both properties, finish, read back,
// close.
void ReceiverCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  quiran::KernelObject* receiver = nullptr;
  std::int32_t result = root->CreateChildObject(&receiver, quiran::ReceiverInterfaceId, 0, 0);
  Require(result >= 0, "CreateChildObject(iid 9, 0, 0) failed: " + ResultText(result));
  // Apart from the status check, so that success without an object gets its own message and is not
  // used below.
  Require(receiver != nullptr, "CreateChildObject(iid 9, 0, 0) succeeded without an object");
  // Otherwise the properties would land on the root, read back correctly, and the root would be
  // closed at the end.
  Require(receiver != root, "CreateChildObject gave the root object itself");

  // Values that no kernel would make up: a stack address and an odd word.
  int marker = 0;
  void* const bridge = &marker;
  // Only stored and compared. No handler is registered and nothing is published here, so the
  // address need not be callable.
  void* const callback = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x5A5A1235u));
  // One table drives both the writes and the reads, so they cannot drift apart; `name` is the
  // property's number as the messages show it.
  const struct {
    std::uint32_t property;
    void* value;
    const char* name;
  } properties[] = {
      {quiran::BridgePointerProperty, bridge, "0x20C01001"},
      {quiran::ReceiveCallbackProperty, callback, "0x21F01000"},
  };
  for (const auto& property : properties) {
    result = receiver->SetPointerProperty(property.property, property.value);
    Require(result >= 0,
            std::string("SetPointerProperty(") + property.name + ") failed: " + ResultText(result));
  }
  receiver->FinishObjectCreation();
  // Read only after FinishObjectCreation, so a kernel that drops or resets properties at that step
  // is caught.
  for (const auto& property : properties) {
    void* const got = receiver->GetPointerProperty(property.property);
    Require(got == property.value, std::string("GetPointerProperty(") + property.name + ") gave " +
                                       Hex(reinterpret_cast<std::uintptr_t>(got)) +
                                       ", not the stored " +
                                       Hex(reinterpret_cast<std::uintptr_t>(property.value)));
  }
  receiver->CloseObject();
}

}  // namespace kernel_check
