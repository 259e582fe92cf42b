// One bridge under contention, and the lock that decides it. Every figure comes from
// pairs of bursts taken in turn in this process, T threads and one thread, each leading
// as often as the other (bench/harness), so that a ratio compares runs that saw the same
// machine; each line gives the median and the range over the repetitions, "median
// [low-high]".
//
//   bridge  the loaded module: T kernel threads deliver into one bridge; each T burst's
//           messages per second over the one-thread burst beside it, and how evenly
//           the T threads were served (the least served thread over an even share).
//   locks   the bridge's critical region (sink request, OnMessage reading two int32
//           fields through the view, sink release) under each lock in turn: the
//           module's own, glibc's adaptive pthread mutex, std::mutex, a spin-then-park
//           lock with the policy of WebKit's WTF::Lock (up to 40 yields, then sleep on a
//           futex), and the module's former lock (127 pauses and 40 yields, then sleep,
//           every Leave waking a sleeper while any sleeps); also each T burst over
//           std::mutex's T burst of the same repetition.
//   hostile the same with more threads than cores: one core with 2, 4 and 8 threads,
//           two cores with 16; holds about 1 us longer (a sink that works inside
//           OnMessage), 8 threads on one core and 4 on all; bare holds (the lock alone,
//           entered again at once), 2,000 steps on one core, 100 on all; and work
//           between holds (a kernel that does more than deliver), 2,000 steps with 4
//           and 8 threads, 200 with 8.
//
// Threads may run on every core that the process may use (pin it with taskset); hostile
// narrows them to the first one or two of those.
//
//   lock_bench [bridge|locks|hostile|all] [--repetitions N] [--burst-ms MS]
#include "bench/harness/alternating_bursts.h"
#include "bench/harness/burst_order.h"
#include "bench/harness/spread.h"
#include "bench/lean_host.h"
#include "bench/lean_kernel.h"
#include "bench/lean_message.h"
#include "bridge/quiran_param.h"
#include "platform/critical_section.h"
#include "quiran_bridge/exports.h"
#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/result_codes.h"
#include "sim/module_loader.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace harness = bench::harness;
using bench::lean_host::Sink;
using bench::lean_kernel::Kernel;
using bench::lean_kernel::Receiver;

using bench::lean_message::Message;
using bench::lean_message::SentKey;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "lock_bench: %s\n", what);
  std::exit(2);
}

// --- the locks ---------------------------------------------------------------------

long Futex(std::atomic<std::uint32_t>& word, int operation, std::uint32_t value) {
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), operation, value, nullptr,
                   nullptr, 0);
}

class ModuleLock {
 public:
  void lock() ULK_NO_THREAD_SAFETY_ANALYSIS { section_.Enter(); }
  void unlock() ULK_NO_THREAD_SAFETY_ANALYSIS { section_.Leave(); }

 private:
  ulk::platform::CriticalSection section_;
};

class AdaptivePthreadMutex {
 public:
  AdaptivePthreadMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~AdaptivePthreadMutex() { pthread_mutex_destroy(&mutex_); }
  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

/// The lock word of the two futex locks below: an unlock that finds sleepers wakes one.
class FutexWord {
 public:
  void unlock() {
    if (word_.exchange(Free, std::memory_order_release) == Parked) {
      Futex(word_, FUTEX_WAKE_PRIVATE, 1);
    }
  }

 protected:
  static constexpr std::uint32_t Free = 0;
  static constexpr std::uint32_t Held = 1;
  static constexpr std::uint32_t Parked = 2;

  bool TryTake(std::uint32_t as) {
    std::uint32_t expected = Free;
    return word_.compare_exchange_weak(expected, as, std::memory_order_acquire);
  }

  std::atomic<std::uint32_t> word_{Free};
};

/// The module's lock before this one, on one futex word: a waiter looks seven times, 1,
/// 2, 4 ... 64 pauses apart, then up to 40 times with the core given away between looks,
/// then marks the word and sleeps; every Leave that finds the mark wakes a sleeper.
class FormerLock : public FutexWord {
 public:
  void lock() {
    if (TryTake(Held)) {
      return;
    }
    std::uint32_t taken = Held;
    for (;;) {
      int pauses = 1;
      for (int round = 0; round < 7 + 40; ++round) {
        if (word_.load(std::memory_order_relaxed) == Free && TryTake(taken)) {
          return;
        }
        if (round < 7) {
          for (int pause = 0; pause < pauses; ++pause) {
            __builtin_ia32_pause();
          }
          pauses *= 2;
        } else {
          sched_yield();
        }
      }
      if (word_.exchange(Parked, std::memory_order_acquire) == Free) {
        return;
      }
      Futex(word_, FUTEX_WAIT_PRIVATE, Parked);
      taken = Parked;
    }
  }
};

/// WTF::Lock's policy on a futex word: a waiter yields up to 40 times while nobody
/// sleeps, then marks the word and sleeps.
class SpinThenParkLock : public FutexWord {
 public:
  void lock() {
    if (TryTake(Held)) {
      return;
    }
    for (int spins = 0; spins < 40; ++spins) {
      const std::uint32_t now = word_.load(std::memory_order_relaxed);
      if (now == Parked) {
        break;
      }
      if (now == Free && TryTake(Held)) {
        return;
      }
      sched_yield();
    }
    while (word_.exchange(Parked, std::memory_order_acquire) != Free) {
      Futex(word_, FUTEX_WAIT_PRIVATE, Parked);
    }
  }
};

// --- the world: the kernel, the module, one bridge, one sink ------------------------

class World {
 public:
  World() : locator_(kernel_.root(), &sink_), local_locator_(kernel_.root(), &local_sink_) {
    kernel_.DefineType(bench::lean_message::MessageType, bench::lean_message::fields);
    std::string error;
    module_ = sim::LoadedModule::Open(sim::ModulePathNextToExecutable("quiran_bridge"), &error);
    if (module_ == nullptr) {
      Die(("cannot load the module: " + error).c_str());
    }
    bridge_ = MakeBridge(module_->get_object_factory, &locator_);
    receiver_ = kernel_.last_receiver();
    // One of the view code linked in here, so that this copy's module-wide state knows
    // the kernel as the loaded module's does.
    local_bridge_ = MakeBridge(&ulkGetObjectFactory, &local_locator_);
  }
  ~World() {
    bridge_->Release();
    local_bridge_->Release();
  }

  Receiver* receiver() { return receiver_; }
  quiran::KernelObject* root() { return kernel_.root(); }
  ulk::IServiceLocator* locator() { return &locator_; }

 private:
  static kd::IQuiranService* MakeBridge(ulk::GetObjectFactoryFunction get_factory,
                                        ulk::IServiceLocator* locator) {
    ulk::IObjectFactory* factory = nullptr;
    void* out = nullptr;
    if (ulk::Failed(get_factory(nullptr, kd::BridgeClassId, &factory)) ||
        ulk::Failed(factory->CreateInstance(locator, kd::IQuiranServiceInterfaceId, &out))) {
      Die("cannot create a bridge");
    }
    auto* bridge = static_cast<kd::IQuiranService*>(out);
    if (ulk::Failed(bridge->Subscribe(1, &SentKey))) {
      Die("cannot subscribe");
    }
    return bridge;
  }

  Kernel kernel_;
  Sink sink_;
  Sink local_sink_;
  bench::lean_host::Locator locator_;
  bench::lean_host::Locator local_locator_;
  std::unique_ptr<sim::LoadedModule> module_;
  kd::IQuiranService* bridge_ = nullptr;
  kd::IQuiranService* local_bridge_ = nullptr;
  Receiver* receiver_ = nullptr;
};

// --- bursts ------------------------------------------------------------------------

std::vector<int> AllowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) {
    Die("cannot read the process's cores");
  }
  std::vector<int> cores;
  for (int core = 0; core < CPU_SETSIZE; ++core) {
    if (CPU_ISSET(core, &set)) {
      cores.push_back(core);
    }
  }
  return cores;
}

std::string CoreList(const std::vector<int>& cores) {
  std::string text;
  for (const int core : cores) {
    text += (text.empty() ? "" : ",") + std::to_string(core);
  }
  return text;
}

struct BurstFigures {
  double rate;    ///< messages per second, all threads together
  double fewest;  ///< the least served thread's messages over an even share
};

/// `body(stop)` runs on `threads` threads, allowed on `cores`, for `burst`.
BurstFigures Burst(unsigned threads, const std::vector<int>& cores, std::chrono::milliseconds burst,
                   const std::function<std::uint64_t(const std::atomic<bool>& stop)>& body) {
  std::atomic<bool> stop{false};
  std::atomic<unsigned> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::uint64_t> counts(threads);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (const int core : cores) {
        CPU_SET(core, &set);
      }
      pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) {
        std::this_thread::yield();
      }
      counts[t] = body(stop);
    });
  }
  while (ready.load() != threads) {
    std::this_thread::yield();
  }
  const auto start = std::chrono::steady_clock::now();
  go.store(true, std::memory_order_release);
  std::this_thread::sleep_for(burst);
  stop.store(true, std::memory_order_relaxed);
  for (std::thread& worker : workers) {
    worker.join();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::uint64_t total = 0;
  for (const std::uint64_t count : counts) {
    total += count;
  }
  const std::uint64_t least = *std::min_element(counts.begin(), counts.end());
  return {static_cast<double>(total) / seconds,
          total == 0 ? 0 : static_cast<double>(least) * threads / static_cast<double>(total)};
}

/// Runs `one` until `stop`, checking it every 64 calls; returns the calls made.
template <class One>
std::uint64_t Loop(const std::atomic<bool>& stop, One one) {
  std::uint64_t done = 0;
  while (!stop.load(std::memory_order_relaxed)) {
    for (int i = 0; i < 64; ++i) {
      one();
    }
    done += 64;
  }
  return done;
}

struct Options {
  int repetitions = 9;
  std::chrono::milliseconds burst{60};
};

using Body = std::function<std::uint64_t(const std::atomic<bool>& stop)>;

struct Kind {
  const char* name;
  Body body;
};

/// Per kind: T-thread and one-thread rates, each T burst over its own one-thread burst,
/// each T burst over the reference kind's T burst of the same repetition, and how
/// evenly the T threads were served.
struct Figures {
  harness::Spread many;
  harness::Spread one;
  harness::Spread ratio;
  harness::Spread versus_reference;
  harness::Spread fewest;
};

/// Every repetition runs each kind's pair (T threads, one thread) in alternating bursts, the
/// kinds in a rotating order, so that all saw the same machine.
std::vector<Figures> RunInTurn(const std::vector<Kind>& kinds, std::size_t reference,
                               unsigned threads, const std::vector<int>& cores,
                               const Options& options) {
  enum Side { Many, One };
  std::vector<harness::AlternatingBursts> pairs(kinds.size(), harness::AlternatingBursts(2));
  std::vector<std::vector<double>> fewest(kinds.size());
  for (int r = 0; r < options.repetitions; ++r) {
    for (const std::size_t at : harness::BurstOrder(kinds.size(), static_cast<std::size_t>(r))) {
      pairs[at].Round([&](std::size_t side) {
        const BurstFigures burst =
            Burst(side == Many ? threads : 1, cores, options.burst, kinds[at].body);
        if (side == Many) {
          fewest[at].push_back(burst.fewest);
        }
        return burst.rate;
      });
    }
  }
  std::vector<Figures> figures;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const harness::AlternatingBursts& pair = pairs[k];
    figures.push_back({harness::SpreadOf(pair.figures(Many)), harness::SpreadOf(pair.figures(One)),
                       harness::SpreadOf(pair.Ratios(Many, One)),
                       harness::SpreadOf(harness::RoundRatios(pair.figures(Many),
                                                              pairs[reference].figures(Many))),
                       harness::SpreadOf(fewest[k])});
  }
  return figures;
}

void PrintHeader(const char* reference) {
  std::printf("  %-9s %3s  %14s  %14s  %-20s  %-17s  x %s\n", "lock", "T", "T-thread msg/s",
              "1-thread msg/s", "x 1-thread [range]", "fewest [range]", reference);
}

void PrintFigures(const char* name, unsigned threads, const Figures& f, bool with_reference) {
  std::printf("  %-9s %3u  %14.0f  %14.0f  %-20s  ", name, threads, f.many.median, f.one.median,
              harness::RangeText(f.ratio, 2).c_str());
  if (with_reference) {
    std::printf("%-17s  %s\n", harness::RangeText(f.fewest, 2).c_str(),
                harness::RangeText(f.versus_reference, 2).c_str());
  } else {
    std::printf("%s\n", harness::RangeText(f.fewest, 2).c_str());
  }
}

// --- the workloads -----------------------------------------------------------------

std::uint64_t DeliverIntoBridge(World& world, const std::atomic<bool>& stop) {
  Message message;
  Receiver* receiver = world.receiver();
  return Loop(stop, [&] {
    Kernel::Deliver(receiver, SentKey.message_class, SentKey.message_id, message.bytes);
  });
}

/// What a thread does per message: steps inside the lock (a sink that takes longer,
/// about 1 us per 2,000 here) and outside it (a kernel that works between messages),
/// around the bridge's critical region or, bare, around nothing but the lock.
struct Shape {
  int inside = 0;
  int outside = 0;
  bool bare = false;
};

// Out of line, so that every lock's loop runs the same machine code for its steps.
__attribute__((noinline)) void Steps(int steps) {
  for (volatile int step = 0; step < steps; step = step + 1) {
  }
}

/// What ForwardMessage does under its lock, under `lock` instead: sink request,
/// OnMessage reading through a view built outside the lock, sink release.
template <class Lock>
std::uint64_t CriticalRegion(World& world, Shape shape, Lock& lock, const std::atomic<bool>& stop) {
  Message message;
  ulk::IServiceLocator* locator = world.locator();
  quiran::KernelObject* root = world.root();
  return Loop(stop, [&] {
    Steps(shape.outside);
    kd::CQuiranParam view(root, message.structure());
    const kd::MessageKey key = SentKey;
    std::lock_guard<Lock> guard(lock);
    void* raw = nullptr;
    if (ulk::Succeeded(locator->GetService(kd::IQuiranMessageSinkInterfaceId,
                                           kd::MessageSinkServiceId, &raw))) {
      auto* sink = static_cast<kd::IQuiranMessageSink*>(raw);
      sink->OnMessage(&key, &view);
      sink->Release();
    }
    Steps(shape.inside);
  });
}

/// A bare hold: with nothing outside, the owner enters again at once, so a waiter gets
/// in only when the owner leaves its core or loses the race.
template <class Lock>
std::uint64_t BareRegion(Shape shape, Lock& lock, const std::atomic<bool>& stop) {
  return Loop(stop, [&] {
    Steps(shape.outside);
    std::lock_guard<Lock> guard(lock);
    Steps(shape.inside);
  });
}

template <class Lock>
Body RegionUnder(World& world, Lock& lock, Shape shape) {
  World* w = &world;
  Lock* l = &lock;
  return [w, l, shape](const std::atomic<bool>& stop) {
    return shape.bare ? BareRegion(shape, *l, stop) : CriticalRegion(*w, shape, *l, stop);
  };
}

/// Each lock made once and shared by a burst's threads; std::mutex is the reference.
std::vector<Kind> LockKinds(World& world, Shape shape = {}) {
  static ModuleLock module_lock;
  static AdaptivePthreadMutex adaptive;
  static std::mutex standard;
  static SpinThenParkLock spin_then_park;
  static FormerLock former;
  return {
      {"module", RegionUnder(world, module_lock, shape)},
      {"adaptive", RegionUnder(world, adaptive, shape)},
      {"std", RegionUnder(world, standard, shape)},
      {"spinpark", RegionUnder(world, spin_then_park, shape)},
      {"former", RegionUnder(world, former, shape)},
  };
}
constexpr std::size_t StdMutexKind = 2;

std::vector<unsigned> ThreadCountsWithin(const std::vector<int>& cores) {
  std::vector<unsigned> counts;
  for (const unsigned threads : {2u, 4u, 8u}) {
    if (threads <= cores.size()) {
      counts.push_back(threads);
    }
  }
  return counts;
}

void RunBridge(World& world, const std::vector<int>& cores, const Options& options) {
  std::printf("bridge: one bridge through the loaded module, T kernel threads, cores %s\n",
              CoreList(cores).c_str());
  PrintHeader("-");
  const std::vector<Kind> kinds = {{"bridge", [&world](const std::atomic<bool>& stop) {
                                      return DeliverIntoBridge(world, stop);
                                    }}};
  std::vector<unsigned> counts = ThreadCountsWithin(cores);
  if (counts.empty() || counts.back() != 8) {
    counts.push_back(8);
    std::printf("  (T = 8 is more threads than the %zu cores)\n", cores.size());
  }
  for (const unsigned threads : counts) {
    PrintFigures("bridge", threads, RunInTurn(kinds, 0, threads, cores, options)[0], false);
  }
}

void RunLocks(World& world, const std::vector<int>& cores, const Options& options) {
  std::printf("locks: the bridge's critical region under each lock, cores %s\n",
              CoreList(cores).c_str());
  PrintHeader("std");
  const std::vector<Kind> kinds = LockKinds(world);
  for (const unsigned threads : ThreadCountsWithin(cores)) {
    const std::vector<Figures> figures = RunInTurn(kinds, StdMutexKind, threads, cores, options);
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      PrintFigures(kinds[k].name, threads, figures[k], true);
    }
  }
}

void RunHostile(World& world, const std::vector<int>& cores, const Options& options) {
  std::printf("hostile: more threads than cores, longer holds, work between holds\n");
  PrintHeader("std");
  struct Setting {
    std::size_t cores;  ///< 0: all
    unsigned threads;
    Shape shape;
  };
  for (const Setting setting : {
           Setting{1, 2, {}},
           Setting{1, 4, {}},
           Setting{1, 8, {}},
           Setting{2, 16, {}},
           Setting{1, 8, {2000, 0, false}},
           Setting{0, 4, {2000, 0, false}},
           Setting{1, 8, {2000, 0, true}},
           Setting{0, 4, {100, 0, true}},
           Setting{0, 4, {0, 2000, false}},
           Setting{0, 8, {0, 2000, false}},
           Setting{0, 8, {0, 200, false}},
       }) {
    const std::size_t count = setting.cores == 0 ? cores.size() : setting.cores;
    if (count > cores.size()) {
      continue;
    }
    const std::vector<int> used(cores.begin(), cores.begin() + static_cast<std::ptrdiff_t>(count));
    const Shape shape = setting.shape;
    std::string what = shape.bare ? ", bare holds of " + std::to_string(shape.inside) + " steps"
                                  : (shape.inside != 0 ? ", each hold about 1 us longer" : "");
    if (shape.outside != 0) {
      what += ", " + std::to_string(shape.outside) + " steps between holds";
    }
    std::printf("  on core%s %s%s\n", count > 1 ? "s" : "", CoreList(used).c_str(), what.c_str());
    const std::vector<Kind> kinds = LockKinds(world, shape);
    const std::vector<Figures> figures =
        RunInTurn(kinds, StdMutexKind, setting.threads, used, options);
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      PrintFigures(kinds[k].name, setting.threads, figures[k], true);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = "all";
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repetitions" && i + 1 < argc) {
      options.repetitions = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--burst-ms" && i + 1 < argc) {
      options.burst = std::chrono::milliseconds(std::max(1, std::atoi(argv[++i])));
    } else if (arg == "bridge" || arg == "locks" || arg == "hostile" || arg == "all") {
      what = arg;
    } else {
      std::fprintf(stderr,
                   "usage: lock_bench [bridge|locks|hostile|all] [--repetitions N] "
                   "[--burst-ms MS]\n");
      return 2;
    }
  }
  const std::vector<int> cores = AllowedCores();
  std::printf("cores %s; %d repetitions of %lld ms bursts\n", CoreList(cores).c_str(),
              options.repetitions, static_cast<long long>(options.burst.count()));
  World world;
  if (what == "bridge" || what == "all") {
    RunBridge(world, cores, options);
  }
  if (what == "locks" || what == "all") {
    RunLocks(world, cores, options);
  }
  if (what == "hostile" || what == "all") {
    RunHostile(world, cores, options);
  }
  return 0;
}
