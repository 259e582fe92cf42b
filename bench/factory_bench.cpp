// The cost of a host asking the loaded module for its factory: one pass through the
// spin lock and the static factory, through the exported function.
#include "quiran_bridge/identifiers.h"
#include "sim/module_loader.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

sim::LoadedModule& Module() {
  static std::unique_ptr<sim::LoadedModule> module = [] {
    std::string error;
    auto loaded = sim::LoadedModule::Open(sim::ModulePathNextToExecutable("quiran_bridge"), &error);
    if (loaded == nullptr) {
      std::fprintf(stderr, "cannot load the module: %s\n", error.c_str());
      std::abort();
    }
    return loaded;
  }();
  return *module;
}

void BM_GetObjectFactory(benchmark::State& state) {
  sim::LoadedModule& module = Module();
  for (auto _ : state) {
    ulk::IObjectFactory* factory = nullptr;
    benchmark::DoNotOptimize(module.get_object_factory(nullptr, kd::BridgeClassId, &factory));
    benchmark::DoNotOptimize(factory);
  }
}
BENCHMARK(BM_GetObjectFactory)->ThreadRange(1, 4);

}  // namespace
