// One message through the loaded module (the receive callback, ForwardMessage, the
// sink's OnMessage reading two int32 fields) against two limits, around the lean kernel
// and host of this folder so that the figures show the module's own cost:
//   - the contract limit: what any bridge must do per message. The view code, one
//     uncontended enter and leave of the platform's lock (held across OnMessage), and
//     one request for the sink, which the host answers with an interlocked AddRef, and
//     its Release;
//   - the view limit: the view code alone, handed to the same sink code directly.
//     Between the two lie four locked read-modify-write instructions per message: two
//     in the lock, two in the sink's count.
// Both limits run the loaded module's own copy of the view code, as the bridge does: a
// bridge hands its view to a sink that runs the limits while its OnMessage holds it. So
// bridge / limit shows only what the bridge adds. Where the code lies is a row of its
// own: the module's copy of the view against the copy linked into this program, the same
// instructions at other addresses.
//
// Also: one bridge fed by several kernel threads, one bridge per thread (with a sink
// each, and with one shared sink), each against one thread in alternating bursts, and
// GetValue against table length and path depth.
//
//   forwarding_bench [Google Benchmark flags]
//   forwarding_bench --instructions CASE ITERATIONS   runs one case alone, inside the
//       harness's MeasuredRun, for callgrind's --toggle-collect (scripts/bench instructions)
#include "bench/harness/alternating_bursts.h"
#include "bench/harness/measured_run.h"
#include "bench/harness/spread.h"
#include "bench/lean_host.h"
#include "bench/lean_kernel.h"
#include "bridge/quiran_param.h"
#include "platform/critical_section.h"
#include "quiran_bridge/exports.h"
#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/result_codes.h"
#include "sim/module_loader.h"
#include "ulk/rtl/variant.h"

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace harness = bench::harness;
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
    harness_ = MakeBridge(module_->get_object_factory, &harness_sink_, 1);
  }

  Kernel& kernel() { return kernel_; }

  /// Runs `work(view)` with the loaded module's own view of `message`, while a bridge's
  /// OnMessage holds it (the view is valid until then): the module's copy of the view
  /// code, for the limits to call.
  template <class Work>
  void WithModuleView(Message& message, Work& work) {
    harness_sink_.set_view_user(
        [](ulk::IStorage* view, void* context) { (*static_cast<Work*>(context))(view); }, &work);
    Kernel::Deliver(harness_.receiver, SentKey.message_class, SentKey.message_id,
                    message.payload());
  }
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
  bench::lean_host::Sink harness_sink_{Sink::Mode::HandsViewOn};
  Bridge harness_;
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

void ForwardToViewLimit(ulk::IStorage* view, kd::IQuiranMessageSink* sink) {
  const kd::MessageKey key = SentKey;
  benchmark::DoNotOptimize(sink->OnMessage(&key, view));
}

/// What the contract adds to the view: the bridge's lock across OnMessage, and the sink
/// asked of the host for each message.
struct ContractLimit {
  explicit ContractLimit(Sink& sink) : locator(TheWorld().root(), &sink) {
    opaque_locator = &locator;
    benchmark::DoNotOptimize(opaque_locator);
  }
  ulk::platform::CriticalSection lock;
  bench::lean_host::Locator locator;
  ulk::IServiceLocator* opaque_locator = nullptr;
};

void ForwardToContractLimit(ulk::IStorage* view, ContractLimit& limit) {
  const kd::MessageKey key = SentKey;
  ulk::platform::CriticalSectionGuard guard(limit.lock);
  void* out = nullptr;
  if (ulk::Failed(limit.opaque_locator->GetService(kd::IQuiranMessageSinkInterfaceId,
                                                   kd::MessageSinkServiceId, &out))) {
    std::abort();
  }
  auto* sink = static_cast<kd::IQuiranMessageSink*>(out);
  benchmark::DoNotOptimize(sink->OnMessage(&key, view));
  sink->Release();
}

// --- one message, one thread --------------------------------------------------------

// The bridge, the contract limit, the view limit and the view limit with the program's
// copy of the view in alternating bursts of some milliseconds, each side in each place in
// turn, forwards and backwards (bench/harness), so that all four see the same machine: on a busy
// machine the ratio of each group is steadier than the ratio of separate runs. Reports the medians.
void BM_Forward_Paired(benchmark::State& state) {
  constexpr int Burst = 20000;
  const auto mode = static_cast<Sink::Mode>(state.range(1));
  auto [bridge, bridge_sink] =
      TheWorld().SharedWithSink(static_cast<std::size_t>(state.range(0)), mode);
  Receiver* receiver = bridge.receiver;
  Sink sink(mode);
  kd::IQuiranMessageSink* opaque = Opaque(sink);
  Sink contract_sink(mode);
  ContractLimit contract(contract_sink);
  Message message;
  // The view linked in here, over the same message.
  kd::CQuiranParam program_view(TheWorld().root(), message.structure());
  for (Sink* each : {&bridge_sink, &sink, &contract_sink}) {
    each->set_other_view(&program_view);
  }
  enum Side { BridgeSide, ContractSide, ViewSide, ProgramViewSide, Sides };
  const auto burst = [&](int side, ulk::IStorage* module_view) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Burst; ++i) {
      switch (side) {
        case BridgeSide:
          ForwardThroughBridge(receiver, message.payload());
          break;
        case ContractSide:
          ForwardToContractLimit(module_view, contract);
          break;
        case ViewSide:
          ForwardToViewLimit(module_view, opaque);
          break;
        default:
          ForwardToViewLimit(&program_view, opaque);
          break;
      }
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
               .count() /
           Burst;
  };
  harness::AlternatingBursts bursts(Sides);
  for (auto _ : state) {
    auto run = [&](ulk::IStorage* module_view) {
      bursts.Round([&](std::size_t side) { return burst(static_cast<int>(side), module_view); });
    };
    TheWorld().WithModuleView(message, run);
  }
  state.counters["bridge_ns"] = harness::Median(bursts.figures(BridgeSide));
  state.counters["contract_ns"] = harness::Median(bursts.figures(ContractSide));
  state.counters["view_ns"] = harness::Median(bursts.figures(ViewSide));
  state.counters["program_view_ns"] = harness::Median(bursts.figures(ProgramViewSide));
  state.counters["over_contract"] = harness::Median(bursts.Ratios(BridgeSide, ContractSide));
  state.counters["over_view"] = harness::Median(bursts.Ratios(BridgeSide, ViewSide));
  state.counters["placement"] = harness::Median(bursts.Ratios(ViewSide, ProgramViewSide));
  state.SetItemsProcessed(state.iterations() * Sides * Burst);
}

// --- threads: T kernel threads against one, in alternating bursts ---------------------

/// Messages per second of `threads` threads each running `work(thread)` once, from the
/// moment all have started to the moment the last one ends.
template <class Work>
double Rate(std::size_t threads, long messages_each, const Work& work) {
  std::atomic<std::size_t> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (std::size_t thread = 0; thread < threads; ++thread) {
    pool.emplace_back([&, thread] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) {
        std::this_thread::yield();
      }
      work(thread);
    });
  }
  while (ready.load() < threads) {
    std::this_thread::yield();
  }
  const auto start = std::chrono::steady_clock::now();
  go.store(true, std::memory_order_release);
  for (std::thread& thread : pool) {
    thread.join();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(threads) * static_cast<double>(messages_each) / seconds;
}

enum class Threaded {
  Contention,  ///< every thread into one bridge
  OwnSink,     ///< a bridge and a sink per thread
  SharedSink,  ///< a bridge per thread, one sink for all
  View,        ///< the view limit, a sink per thread
};

// T threads against one thread (thread 0's bridge or sink) in alternating bursts. "ratio" is T
// threads' rate over one thread's, divided by T when every thread has a bridge of its own (so 1 is
// linear).
void BM_Threaded(benchmark::State& state) {
  // Each thread's share of a burst, some 15 ms: with 20,000 messages (1.5 ms) the
  // threads' start and end weighed in, and one bridge at T = 2 and 4 read 0.70 to 0.91
  // where 200,000 give 0.94 to 0.99, as lock_bench's 60 ms bursts do.
  constexpr long Burst = 200000;
  const auto kind = static_cast<Threaded>(state.range(0));
  const auto threads = static_cast<std::size_t>(state.range(1));
  World& world = TheWorld();
  quiran::KernelObject* root = world.root();
  const auto work = [&](std::size_t thread) {
    Message message;
    if (kind == Threaded::View) {
      kd::IQuiranMessageSink* sink = Opaque(world.ViewSink(thread));
      for (long i = 0; i < Burst; ++i) {
        kd::CQuiranParam view(root, message.structure());
        ForwardToViewLimit(&view, sink);
      }
      return;
    }
    Receiver* receiver = kind == Threaded::Contention
                             ? world.Shared(1).receiver
                             : world.PerThread(thread, kind == Threaded::SharedSink).receiver;
    for (long i = 0; i < Burst; ++i) {
      ForwardThroughBridge(receiver, message.payload());
    }
  };
  const double scale = kind == Threaded::Contention ? 1.0 : static_cast<double>(threads);
  enum Side { Many, One };
  harness::AlternatingBursts bursts(2);
  for (auto _ : state) {
    bursts.Round([&](std::size_t side) { return Rate(side == Many ? threads : 1, Burst, work); });
  }
  std::vector<double> ratios = bursts.Ratios(Many, One);
  for (double& ratio : ratios) {
    ratio /= scale;
  }
  state.counters["rate"] = harness::Median(bursts.figures(Many));
  state.counters["one_thread_rate"] = harness::Median(bursts.figures(One));
  state.counters["ratio"] = harness::Median(ratios);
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
  // Keys, and the sink's mode: the last three split the bridge's extra cost.
  for (const auto& [keys, mode] :
       {std::pair{1, Sink::Mode::Reads}, std::pair{1000, Sink::Mode::Reads},
        std::pair{1, Sink::Mode::ReadsPlainCount}, std::pair{1, Sink::Mode::ReadsNothing},
        std::pair{1, Sink::Mode::ReadsOtherView}}) {
    benchmark::RegisterBenchmark("Paired", BM_Forward_Paired)->Args({keys, static_cast<int>(mode)});
  }
  // Made here, before any benchmark thread runs.
  for (const Sink::Mode mode : {Sink::Mode::Reads, Sink::Mode::ReadsPlainCount,
                                Sink::Mode::ReadsNothing, Sink::Mode::ReadsOtherView}) {
    TheWorld().Shared(1, mode);
  }
  TheWorld().Shared(1000);

  // Thread counts up to the cores this process may run on: more would time the
  // scheduler.
  const std::size_t cores = CoreCount();
  std::vector<int> counts;
  for (std::size_t threads = 2; threads < cores; threads *= 2) {
    counts.push_back(static_cast<int>(threads));
  }
  if (cores > 1) {
    counts.push_back(static_cast<int>(cores));
  }
  TheWorld().PreparePerThread(cores);
  for (const auto& [name, kind] : {std::pair{"Threaded/contention", Threaded::Contention},
                                   std::pair{"Threaded/own_sink", Threaded::OwnSink},
                                   std::pair{"Threaded/shared_sink", Threaded::SharedSink},
                                   std::pair{"Threaded/view", Threaded::View}}) {
    for (const int threads : counts) {
      benchmark::RegisterBenchmark(name, BM_Threaded)
          ->Args({static_cast<int>(kind), threads})
          ->Iterations(21)
          ->UseRealTime();
    }
  }

  auto* lookup = benchmark::RegisterBenchmark("Lookup", BM_Lookup);
  for (const int depth : {1, 2, 3, 4}) {
    for (const int length : {1, 2, 4, 8, 16, 32, 64}) {
      lookup->Args({length, depth});
    }
  }
  std::printf("cores: %zu\n", cores);
}

// Cases: bridge_1, bridge_1000, contract, view (both with the module's view),
// view_program (the view linked in here), each of bridge_1, contract and view with
// _nothing (the sink reads nothing), lookup_L_D. Only the calls inside the harness's
// MeasuredRun are collected; each case is warmed up first, outside it, so that one-time
// work stays out of the counts.
int RunInstructions(std::string name, long iterations) {
  World& world = TheWorld();
  Message message;
  Sink::Mode mode = Sink::Mode::Reads;
  const std::string nothing = "_nothing";
  if (name.size() > nothing.size() &&
      name.compare(name.size() - nothing.size(), nothing.size(), nothing) == 0) {
    mode = Sink::Mode::ReadsNothing;
    name.resize(name.size() - nothing.size());
  }
  if (name == "bridge_1" || (name == "bridge_1000" && mode == Sink::Mode::Reads)) {
    Receiver* receiver = world.Shared(name == "bridge_1" ? 1 : 1000, mode).receiver;
    auto forward = [&] { ForwardThroughBridge(receiver, message.payload()); };
    harness::WarmThenMeasure(forward, iterations);
    return 0;
  }
  if (name == "contract") {
    Sink sink(mode);
    ContractLimit limit(sink);
    auto run = [&](ulk::IStorage* view) {
      auto forward = [&] { ForwardToContractLimit(view, limit); };
      harness::WarmThenMeasure(forward, iterations);
    };
    world.WithModuleView(message, run);
    return 0;
  }
  if (name == "view" || name == "view_program") {
    Sink sink(mode);
    auto run = [&](ulk::IStorage* view) {
      kd::IQuiranMessageSink* opaque = Opaque(sink);
      auto forward = [&] { ForwardToViewLimit(view, opaque); };
      harness::WarmThenMeasure(forward, iterations);
    };
    if (name == "view") {
      world.WithModuleView(message, run);
    } else {
      kd::CQuiranParam view(world.root(), message.structure());
      run(&view);
    }
    return 0;
  }
  std::size_t length = 0;
  std::size_t depth = 0;
  if (mode == Sink::Mode::Reads &&
      std::sscanf(name.c_str(), "lookup_%zu_%zu", &length, &depth) == 2 && length >= 1 &&
      length <= MaxTableLength && depth >= 1 && depth <= MaxDepth) {
    LookupChain& chain = Chain(length, depth);
    kd::CQuiranParam view(world.root(), chain.structure());
    ulk::variant_t value{};
    ulk::IStorage* storage = &view;
    benchmark::DoNotOptimize(storage);
    auto look_up = [&] { benchmark::DoNotOptimize(storage->GetValue(chain.path(), &value)); };
    harness::WarmThenMeasure(look_up, iterations);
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
