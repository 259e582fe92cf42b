// ulk-probe: loads a built module as a host does and prints what it answers.
//
//   ulk-probe [module-file]
//
// Without an argument it loads the shipped module next to itself. Exits with 0 when the
// module loads and its factory answers as a host expects, 1 otherwise, 2 on bad usage.
#include "contracts/exports.h"
#include "contracts/identifiers.h"
#include "contracts/result_codes.h"
#include "sim/module_loader.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "usage: ulk-probe [module-file]\n"
               "Loads the module (default: %s next to this program), gets its class factory\n"
               "and prints the factory's answers.\n",
               sim::ModuleFileName("quiran_bridge").c_str());
}

// The cast gives the 32-bit pattern that %08X prints in eight digits; a result of -1 would show as
// 0xFFFFFFFF.
unsigned Hex(ulk::Result result) {
  return static_cast<std::uint32_t>(result);
}

}  // namespace

int main(int argc, char** argv) {
  // Help that was asked for goes to stdout with exit code 0, too many arguments to stderr with 2.
  // Any other single argument is taken as the module's path.
  if (argc > 2 ||
      (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
    PrintUsage(argc > 2 ? stderr : stdout);
    return argc > 2 ? 2 : 0;
  }
  const std::string path =
      argc == 2 ? std::string(argv[1]) : sim::ModulePathNextToExecutable("quiran_bridge");

  std::string error;
  std::unique_ptr<sim::LoadedModule> module = sim::LoadedModule::Open(path, &error);
  if (module == nullptr) {
    std::fprintf(stderr, "ulk-probe: cannot load %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  std::printf("module            %s\n", path.c_str());
  // Both exports are called below through these pointers, so a module that lacks either one stops
  // here.
  if (module->get_object_factory == nullptr || module->can_unload_module == nullptr) {
    std::fprintf(stderr, "ulk-probe: %s lacks %s or %s\n", path.c_str(),
                 ulk::GetObjectFactoryExportName, ulk::CanUnloadModuleExportName);
    return 1;
  }

  // Gathers the verdict without stopping, so that one unexpected answer still lets the later ones
  // be printed. It can only go from true to false.
  bool sound = true;
  ulk::IObjectFactory* factory = nullptr;
  const ulk::Result got = module->get_object_factory(nullptr, kd::BridgeClassId, &factory);
  std::printf("factory           0x%08X  %s\n", Hex(got),
              factory != nullptr ? "handed out" : "none");
  sound = sound && got == ulk::ResultOk && factory != nullptr;

  // An unknown class must be refused with ResultNotFound and no object; a result code alone is not
  // enough.
  ulk::IObjectFactory* refused = nullptr;
  const ulk::Result other = module->get_object_factory(nullptr, 0, &refused);
  std::printf("class id 0        0x%08X  %s\n", Hex(other), refused == nullptr ? "null" : "set");
  sound = sound && other == ulk::ResultNotFound && refused == nullptr;

  // The queries and the creation without a host are printed for the reader and do not change the
  // verdict. Without a factory they are skipped, and the verdict is already false.
  if (factory != nullptr) {
    const struct {
      const char* name;
      ulk::InterfaceId iid;
    } queries[] = {{"IObject", ulk::IObjectInterfaceId},
                   {"IObjectFactory", ulk::IObjectFactoryInterfaceId},
                   {"IQuiranService", kd::IQuiranServiceInterfaceId}};
    for (const auto& query : queries) {
      void* out = nullptr;
      const ulk::Result result = factory->QueryInterface(query.iid, &out);
      // The address tells whether the factory answered with itself, gave nothing or gave another
      // pointer.
      std::printf("query %-15s 0x%08X  %s\n", query.name, Hex(result),
                  out == factory   ? "the factory"
                  : out == nullptr ? "null"
                                   : "other");
    }
    void* instance = nullptr;
    const ulk::Result created =
        factory->CreateInstance(nullptr, kd::IQuiranServiceInterfaceId, &instance);
    std::printf("create (no host)  0x%08X  %s\n", Hex(created),
                instance == nullptr ? "null" : "set");
    // Given back before the unload question below, since a factory still held could be a reason
    // for the module to answer differently.
    factory->Release();
  }
  const ulk::Result can_unload = module->can_unload_module();
  std::printf("can unload        %d\n", can_unload);
  // The exit code depends on this answer as well: anything but 0 makes the probe end with 1.
  sound = sound && can_unload == 0;

  std::printf("%s\n", sound ? "ok" : "UNEXPECTED ANSWERS");
  return sound ? 0 : 1;
}
