// The module's connection to the kernel: loading its kernel module and making the
// receiver that carries its callback.
#include "sim/kernel_check/receiver_checks.h"

#include "sim/kernel_check/check_support.h"

#include <cstring>

namespace kernel_check {

void LoadModuleCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  // The name lies in a longer buffer, so that only the length says where it ends.
  const char name[] = "params.qmx.unterminated";
  quiran::KernelObject* module = nullptr;
  const std::int32_t result =
      root->LoadModule(&module, name, quiran::ParamsModuleNameLength, quiran::NarrowTextCodePage);
  Require(result >= 0, "LoadModule(\"params.qmx\", 10, -12) failed: " + ResultText(result));
}

void ReceiverCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  quiran::KernelObject* receiver = nullptr;
  std::int32_t result = root->CreateChildObject(&receiver, quiran::ReceiverInterfaceId, 0, 0);
  Require(result >= 0, "CreateChildObject(iid 9, 0, 0) failed: " + ResultText(result));
  Require(receiver != nullptr, "CreateChildObject(iid 9, 0, 0) succeeded without an object");
  Require(receiver != root, "CreateChildObject gave the root object itself");

  // Values that no kernel would make up: a stack address and an odd word.
  int marker = 0;
  void* const bridge = &marker;
  void* const callback = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x5A5A1235u));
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
