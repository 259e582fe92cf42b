// One message through the loaded module (the receive callback, ForwardMessage, the
// sink's OnMessage reading two int32 fields) against its limit: the module's own view
// code, linked in here, handed to the same sink code directly. Around both, the lean
// kernel and host of this folder, so that the figures show the module's own cost.
//
// Also: one bridge fed by several kernel threads, one bridge per thread (with a sink
// each, and with one shared sink), and GetValue against table length and path depth.
//
//   forwarding_bench [Google Benchmark flags]
//   forwarding_bench --instructions CASE ITERATIONS   runs bench_measured_CASE alone,
//       for callgrind's --toggle-collect (scripts/bench instructions)
#include "bench/lean_host.h"
#include "bench/lean_kernel.h"
#include "bridge/quiran_param.h"
#include "quiran_bridge/exports.h"
#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/result_codes.h"
#include "sim/module_loader.h"
#include "ulk/rtl/variant.h"

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using bench::lean_host::Sink;
using bench::lean_kernel::HeaderBytes;
using bench::lean_kernel::Kernel;
using bench::lean_kernel::Receiver;

constexpr std::uint32_t MessageType = 100;
constexpr kd::MessageKey SentKey{5, 50};

// The message: four int32 fields, of which the sink reads the second and the third.
const quiran::FieldDescriptor message_fields[] = {
    {quiran::FieldType::Int32, "id", 0, HeaderBytes + 0, 4, {}},
    {quiran::FieldType::Int32, "seq", 0, HeaderBytes + 4, 4, {}},
    {quiran::FieldType::Int32, "count", 0, HeaderBytes + 8, 4, {}},
    {quiran::FieldType::Int32, "flags", 0, HeaderBytes + 12, 4, {}},
    {0, nullptr, quiran::FieldTableEnd, 0, 0, {}},
};

struct Message {
  Message() {
    Kernel::InitObject(bytes, MessageType);
    const std::int32_t values[] = {1, 2, 3, 4};
    std::memcpy(bytes + HeaderBytes, values, sizeof(values));
  }
  void* payload() { return bytes; }
  quiran::StructureObject* structure() { return reinterpret_cast<quiran::StructureObject*>(bytes); }
  alignas(8) unsigned char bytes[HeaderBytes + 16];
};

/// A bridge with its own locator and a receiver to deliver to.
struct Bridge {
  std::unique_ptr<bench::lean_host::Locator> locator;
  kd::IQuiranService* service = nullptr;
  Receiver* receiver = nullptr;
};

std::vector<kd::MessageKey> Keys(std::size_t count) {
  if (count == 1) {
    return {SentKey};
  }
  std::vector<kd::MessageKey> keys;
  for (std::uint32_t c = 1; keys.size() < count; ++c) {
    for (std::uint32_t i = 1; i <= 100 && keys.size() < count; ++i) {
      keys.push_back({c, i});
    }
  }
  return keys;
}

class World {
 public:
  World() {
    kernel_.DefineType(MessageType, message_fields);
    std::string error;
    module_ = sim::LoadedModule::Open(sim::ModulePathNextToExecutable("quiran_bridge"), &error);
    if (module_ == nullptr) {
      std::fprintf(stderr, "cannot load the module: %s\n", error.c_str());
      std::abort();
    }
    // A bridge of the view code linked in here, so that its module-wide state knows the
    // kernel as the loaded module's does.
    local_ = MakeBridge(&ulkGetObjectFactory, &own_sinks_.emplace_back(), 1);
  }

  Kernel& kernel() { return kernel_; }
  quiran::KernelObject* root() { return kernel_.root(); }

  /// Made on first use; threads may share only one that exists already.
  Bridge& Shared(std::size_t keys, Sink::Mode mode = Sink::Mode::Reads) {
    return SharedWithSink(keys, mode).first;
  }
  std::pair<Bridge&, Sink&> SharedWithSink(std::size_t keys, Sink::Mode mode) {
    auto& [bridge, sink] = shared_[{keys, mode}];
    if (bridge.service == nullptr) {
      sink = &own_sinks_.emplace_back(mode);
      bridge = MakeBridge(module_->get_object_factory, sink, keys);
    }
    return {bridge, *sink};
  }

  /// Bridges for `threads` threads, each with a sink of its own or all with one sink.
  void PreparePerThread(std::size_t threads) {
    while (per_thread_own_.size() < threads) {
      per_thread_own_.push_back(
          MakeBridge(module_->get_object_factory, &own_sinks_.emplace_back(), 1));
      per_thread_shared_.push_back(MakeBridge(module_->get_object_factory, &shared_sink_, 1));
      sinks_for_view_.emplace_back();
    }
  }
  Bridge& PerThread(std::size_t thread, bool shared_sink) {
    return shared_sink ? per_thread_shared_[thread] : per_thread_own_[thread];
  }
  bench::lean_host::Sink& ViewSink(std::size_t thread) { return sinks_for_view_[thread]; }

 private:
  Bridge MakeBridge(ulk::GetObjectFactoryFunction get_factory, bench::lean_host::Sink* sink,
                    std::size_t key_count) {
    Bridge bridge;
    bridge.locator = std::make_unique<bench::lean_host::Locator>(kernel_.root(), sink);
    ulk::IObjectFactory* factory = nullptr;
    void* out = nullptr;
    if (ulk::Failed(get_factory(nullptr, kd::BridgeClassId, &factory)) ||
        ulk::Failed(
            factory->CreateInstance(bridge.locator.get(), kd::IQuiranServiceInterfaceId, &out))) {
      std::fprintf(stderr, "cannot create a bridge\n");
      std::abort();
    }
    bridge.service = static_cast<kd::IQuiranService*>(out);
    bridge.receiver = kernel_.last_receiver();
    const std::vector<kd::MessageKey> keys = Keys(key_count);
    if (ulk::Failed(
            bridge.service->Subscribe(static_cast<std::uint32_t>(keys.size()), keys.data()))) {
      std::fprintf(stderr, "cannot subscribe\n");
      std::abort();
    }
    return bridge;
  }

  Kernel kernel_;
  std::unique_ptr<sim::LoadedModule> module_;
  std::deque<bench::lean_host::Sink> own_sinks_;
  bench::lean_host::Sink shared_sink_;
  std::deque<bench::lean_host::Sink> sinks_for_view_;
  Bridge local_;
  std::map<std::pair<std::size_t, Sink::Mode>, std::pair<Bridge, Sink*>> shared_;
  std::deque<Bridge> per_thread_own_;
  std::deque<Bridge> per_thread_shared_;
};

World& TheWorld() {
  static World world;
  return world;
}

// The sink as the limit reaches it: through its interface, as the bridge does.
kd::IQuiranMessageSink* Opaque(bench::lean_host::Sink& sink) {
  kd::IQuiranMessageSink* pointer = &sink;
  benchmark::DoNotOptimize(pointer);
  return pointer;
}

void ForwardThroughBridge(Receiver* receiver, void* payload) {
  benchmark::DoNotOptimize(
      Kernel::Deliver(receiver, SentKey.message_class, SentKey.message_id, payload));
}

void ForwardToLimit(quiran::KernelObject* root, kd::IQuiranMessageSink* sink,
                    quiran::StructureObject* structure) {
  kd::CQuiranParam view(root, structure);
  const kd::MessageKey key = SentKey;
  benchmark::DoNotOptimize(sink->OnMessage(&key, &view));
}

// --- one message, one thread --------------------------------------------------------

void BM_Forward_Bridge(benchmark::State& state) {
  Receiver* receiver = TheWorld().Shared(static_cast<std::size_t>(state.range(0))).receiver;
  Message message;
  for (auto _ : state) {
    ForwardThroughBridge(receiver, message.payload());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Forward_Limit(benchmark::State& state) {
  bench::lean_host::Sink sink;
  kd::IQuiranMessageSink* opaque = Opaque(sink);
  quiran::KernelObject* root = TheWorld().root();
  Message message;
  for (auto _ : state) {
    ForwardToLimit(root, opaque, message.structure());
  }
  state.SetItemsProcessed(state.iterations());
}

// Bridge and limit in bursts of some milliseconds, in turn and in both orders, so that
// both see the same machine: on a busy machine the ratio of each pair is steadier than
// the ratio of two separate runs. Reports the medians.
void BM_Forward_Paired(benchmark::State& state) {
  constexpr int Burst = 20000;
  const auto mode = static_cast<Sink::Mode>(state.range(1));
  auto [bridge, bridge_sink] =
      TheWorld().SharedWithSink(static_cast<std::size_t>(state.range(0)), mode);
  Receiver* receiver = bridge.receiver;
  Sink sink(mode);
  kd::IQuiranMessageSink* opaque = Opaque(sink);
  quiran::KernelObject* root = TheWorld().root();
  Message message;
  // The view linked in here, over the same message: what the loaded module's own copy of
  // the view code costs beyond it.
  kd::CQuiranParam other_view(root, message.structure());
  bridge_sink.set_other_view(&other_view);
  sink.set_other_view(&other_view);
  std::vector<double> bridge_times;
  std::vector<double> limit_times;
  std::vector<double> ratios;
  const auto burst = [&](bool bridge) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Burst; ++i) {
      if (bridge) {
        ForwardThroughBridge(receiver, message.payload());
      } else {
        ForwardToLimit(root, opaque, message.structure());
      }
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
               .count() /
           Burst;
  };
  bool bridge_first = true;
  for (auto _ : state) {
    double bridge_time = 0;
    double limit_time = 0;
    if (bridge_first) {
      bridge_time = burst(true);
      limit_time = burst(false);
    } else {
      limit_time = burst(false);
      bridge_time = burst(true);
    }
    bridge_first = !bridge_first;
    bridge_times.push_back(bridge_time);
    limit_times.push_back(limit_time);
    ratios.push_back(bridge_time / limit_time);
  }
  const auto median = [](std::vector<double>& values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
  };
  state.counters["bridge_ns"] = median(bridge_times);
  state.counters["limit_ns"] = median(limit_times);
  state.counters["ratio"] = median(ratios);
  state.SetItemsProcessed(state.iterations() * 2 * Burst);
}

// --- contention: T kernel threads into one bridge ------------------------------------

void BM_Contention_Bridge(benchmark::State& state) {
  Receiver* receiver = TheWorld().Shared(1).receiver;
  Message message;
  for (auto _ : state) {
    ForwardThroughBridge(receiver, message.payload());
  }
  state.SetItemsProcessed(state.iterations());
}

// --- scaling: one bridge per thread ---------------------------------------------------

void BM_Scaling_OwnSink(benchmark::State& state) {
  Receiver* receiver =
      TheWorld().PerThread(static_cast<std::size_t>(state.thread_index()), false).receiver;
  Message message;
  for (auto _ : state) {
    ForwardThroughBridge(receiver, message.payload());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Scaling_SharedSink(benchmark::State& state) {
  Receiver* receiver =
      TheWorld().PerThread(static_cast<std::size_t>(state.thread_index()), true).receiver;
  Message message;
  for (auto _ : state) {
    ForwardThroughBridge(receiver, message.payload());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Scaling_View(benchmark::State& state) {
  kd::IQuiranMessageSink* sink =
      Opaque(TheWorld().ViewSink(static_cast<std::size_t>(state.thread_index())));
  quiran::KernelObject* root = TheWorld().root();
  Message message;
  for (auto _ : state) {
    ForwardToLimit(root, sink, message.structure());
  }
  state.SetItemsProcessed(state.iterations());
}

// --- lookup: GetValue against table length and path depth ----------------------------

constexpr std::size_t MaxTableLength = 64;
constexpr std::size_t MaxDepth = 4;
constexpr std::uint32_t LevelBytes = HeaderBytes + 4 * MaxTableLength;

const char* FieldName(std::size_t index) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (std::size_t i = 0; i < MaxTableLength; ++i) {
      all.push_back("f" + std::to_string(i));
    }
    return all;
  }();
  return names[index].c_str();
}

/// Nested structures `depth` deep whose tables are `length` long; the path names the last
/// entry of each table, so every lookup examines the whole table.
class LookupChain {
 public:
  LookupChain(Kernel& kernel, std::size_t length, std::size_t depth) {
    const std::uint32_t first_type = static_cast<std::uint32_t>(1000 + (length * 8 + depth) * 8);
    for (std::size_t level = 0; level < depth; ++level) {
      std::vector<quiran::FieldDescriptor>& table = tables_.emplace_back();
      for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t offset = static_cast<std::uint32_t>(HeaderBytes + 4 * i);
        table.push_back({quiran::FieldType::Int32, FieldName(i), 0, offset, 4, {}});
      }
      if (level + 1 < depth) {
        table.back().type_code = first_type + static_cast<std::uint32_t>(level) + 1;
        table.back().offset = LevelBytes;
      }
      table.push_back({0, nullptr, quiran::FieldTableEnd, 0, 0, {}});
      const std::uint32_t type = first_type + static_cast<std::uint32_t>(level);
      kernel.DefineType(type, table.data());
      Kernel::InitObject(bytes_.data() + level * LevelBytes, type);
      if (level > 0) {
        path_ += u'.';
      }
      for (const char* name = FieldName(length - 1); *name != 0; ++name) {
        path_ += static_cast<char16_t>(*name);
      }
    }
  }
  quiran::StructureObject* structure() {
    return reinterpret_cast<quiran::StructureObject*>(bytes_.data());
  }
  const char16_t* path() const { return path_.c_str(); }

 private:
  std::deque<std::vector<quiran::FieldDescriptor>> tables_;
  std::vector<unsigned char> bytes_ = std::vector<unsigned char>(LevelBytes * MaxDepth);
  std::u16string path_;
};

LookupChain& Chain(std::size_t length, std::size_t depth) {
  static std::map<std::pair<std::size_t, std::size_t>, std::unique_ptr<LookupChain>> chains;
  std::unique_ptr<LookupChain>& chain = chains[{length, depth}];
  if (chain == nullptr) {
    chain = std::make_unique<LookupChain>(TheWorld().kernel(), length, depth);
  }
  return *chain;
}

void BM_Lookup(benchmark::State& state) {
  LookupChain& chain =
      Chain(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  kd::CQuiranParam view(TheWorld().root(), chain.structure());
  ulk::IStorage* storage = &view;
  benchmark::DoNotOptimize(storage);
  ulk::variant_t value{};
  if (storage->GetValue(chain.path(), &value) != ulk::ResultOk || value.kind() != ulk::Int32Kind) {
    state.SkipWithError("the chain does not resolve");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(storage->GetValue(chain.path(), &value));
  }
  state.SetItemsProcessed(state.iterations());
}

std::size_t CoreCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) {
    return 1;
  }
  return static_cast<std::size_t>(CPU_COUNT(&set));
}

void RegisterBenchmarks() {
  // Bridge and limit registered in turn; scripts/bench interleaves their repetitions.
  for (const int keys : {1, 1000}) {
    benchmark::RegisterBenchmark("Forward/bridge", BM_Forward_Bridge)->Arg(keys);
    benchmark::RegisterBenchmark("Forward/limit", BM_Forward_Limit)->Arg(keys);
  }
  // Keys, and the sink's mode: the last three split the bridge's extra cost.
  for (const auto& [keys, mode] :
       {std::pair{1, Sink::Mode::Reads}, std::pair{1000, Sink::Mode::Reads},
        std::pair{1, Sink::Mode::ReadsPlainCount}, std::pair{1, Sink::Mode::ReadsNothing},
        std::pair{1, Sink::Mode::ReadsOtherView}}) {
    benchmark::RegisterBenchmark("Paired", BM_Forward_Paired)->Args({keys, static_cast<int>(mode)});
  }
  auto* contention = benchmark::RegisterBenchmark("Contention/bridge", BM_Contention_Bridge);
  for (const int threads : {1, 2, 4, 8}) {
    contention->Threads(threads);
  }
  contention->UseRealTime();

  const std::size_t cores = CoreCount();
  std::vector<int> counts = {1};
  for (std::size_t threads = 2; threads < cores; threads *= 2) {
    counts.push_back(static_cast<int>(threads));
  }
  if (cores > 1) {
    counts.push_back(static_cast<int>(cores));
  }
  // Made here, before any benchmark thread runs.
  for (const Sink::Mode mode : {Sink::Mode::Reads, Sink::Mode::ReadsPlainCount,
                                Sink::Mode::ReadsNothing, Sink::Mode::ReadsOtherView}) {
    TheWorld().Shared(1, mode);
  }
  TheWorld().Shared(1000);
  TheWorld().PreparePerThread(std::max<std::size_t>(cores, 8));
  for (const auto& [name, function] : {std::pair{"Scaling/own_sink", &BM_Scaling_OwnSink},
                                       std::pair{"Scaling/shared_sink", &BM_Scaling_SharedSink},
                                       std::pair{"Scaling/view", &BM_Scaling_View}}) {
    auto* scaling = benchmark::RegisterBenchmark(name, function);
    for (const int threads : counts) {
      scaling->Threads(threads);
    }
    scaling->UseRealTime();
  }

  auto* lookup = benchmark::RegisterBenchmark("Lookup", BM_Lookup);
  for (const int depth : {1, 2, 3, 4}) {
    for (const int length : {1, 2, 4, 8, 16, 32, 64}) {
      lookup->Args({length, depth});
    }
  }
  std::printf("cores: %zu\n", cores);
}

}  // namespace

// --- fixed loops for callgrind: each runs only between its own entry and exit --------

extern "C" {

__attribute__((noinline)) void bench_measured_bridge(Receiver* receiver, void* payload,
                                                     long iterations) {
  for (long i = 0; i < iterations; ++i) {
    ForwardThroughBridge(receiver, payload);
  }
}

__attribute__((noinline)) void bench_measured_limit(quiran::KernelObject* root,
                                                    kd::IQuiranMessageSink* sink,
                                                    quiran::StructureObject* structure,
                                                    long iterations) {
  for (long i = 0; i < iterations; ++i) {
    ForwardToLimit(root, sink, structure);
  }
}

__attribute__((noinline)) void bench_measured_lookup(ulk::IStorage* storage, const char16_t* path,
                                                     ulk::variant_t& value, long iterations) {
  for (long i = 0; i < iterations; ++i) {
    benchmark::DoNotOptimize(storage->GetValue(path, &value));
  }
}

}  // extern "C"

namespace {

// Cases: bridge_1, bridge_1000, limit, lookup_L_D. The loop functions above are what
// callgrind collects; each case is warmed up first so that one-time work stays outside.
int RunInstructions(const std::string& name, long iterations) {
  World& world = TheWorld();
  Message message;
  if (name == "bridge_1" || name == "bridge_1000") {
    Receiver* receiver = world.Shared(name == "bridge_1" ? 1 : 1000).receiver;
    bench_measured_bridge(receiver, message.payload(), 10);
    bench_measured_bridge(receiver, message.payload(), iterations);
    return 0;
  }
  if (name == "limit") {
    bench::lean_host::Sink sink;
    bench_measured_limit(world.root(), Opaque(sink), message.structure(), 10);
    bench_measured_limit(world.root(), Opaque(sink), message.structure(), iterations);
    return 0;
  }
  std::size_t length = 0;
  std::size_t depth = 0;
  if (std::sscanf(name.c_str(), "lookup_%zu_%zu", &length, &depth) == 2 && length >= 1 &&
      length <= MaxTableLength && depth >= 1 && depth <= MaxDepth) {
    LookupChain& chain = Chain(length, depth);
    kd::CQuiranParam view(world.root(), chain.structure());
    ulk::variant_t value{};
    bench_measured_lookup(&view, chain.path(), value, 10);
    bench_measured_lookup(&view, chain.path(), value, iterations);
    return 0;
  }
  std::fprintf(stderr, "unknown case %s\n", name.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--instructions") == 0) {
    return RunInstructions(argv[2], std::atol(argv[3]));
  }
  RegisterBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
