// The run-time containers side by side with the standard ones doing the same work. Each
// row is one benchmark that times the ulk and the std side in alternating bursts
// (bench/harness: each side leads as often as the other), so both see the same machine load; its
// counters are the medians of the bursts and of their ratios (ulk / std, below 1 is faster). A
// summary table follows the usual report; scripts/rtl-bench gathers several processes' figures and
// prints them beside the instruction counts, with the reason (--reasons) beside each row
// that a required behaviour keeps above 1.05. Both sides take their blocks from the C run
// time: the process heap is malloc here, as is operator new. Debian's Google Benchmark is
// built optimised but keeps its checks on, so its header warns of a DEBUG build; the
// bursts are timed here, in this release-built file, and call nothing of the library.
//
//   rtl_bench [benchmark flags]              the paired rows and the summary
//   rtl_bench --instructions ROW SIDE RUNS   runs one side of a row RUNS times, each run
//       inside MeasuredRun, for callgrind's --toggle-collect (scripts/rtl-bench)
//   rtl_bench --rows                         the row names, one a line
//   rtl_bench --reasons                      each row with a reason: name, what its
//       instruction counts must show ("more" or "same"), the reason; tab-separated
#include "bench/harness/alternating_bursts.h"
#include "bench/harness/measured_run.h"
#include "bench/harness/spread.h"
#include "quiran_bridge/base.h"
#include "ulk/rtl/basic_string.h"
#include "ulk/rtl/variant.h"
#include "ulk/rtl/vector.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace {

namespace harness = bench::harness;
using Text = std::basic_string<ulk::wchar16>;
using Bytes = std::vector<std::uint8_t>;
using Allocator = ulk::RefPtr<ulk::IAllocator>;
using Clock = std::chrono::steady_clock;

Text Pattern(std::size_t count) {
  Text text;
  for (std::size_t i = 0; i < count; ++i) {
    text.push_back(static_cast<ulk::wchar16>('a' + i % 26));
  }
  return text;
}

// Every side has Prepare, which runs untimed before each Run (most have nothing to
// prepare), and Run, the work measured. `kPrepared` says whether Prepare does anything,
// so that the others are timed a whole burst at a time.

struct Unprepared {
  static constexpr bool kPrepared = false;
  void Prepare() {}
};

// ---- Strings ---------------------------------------------------------------------

struct UlkConstruct : Unprepared {
  explicit UlkConstruct(std::size_t length) : text(Pattern(length)) {}
  void Run() {
    ulk::wstring_t string(text.c_str(), none);
    benchmark::DoNotOptimize(string.data());
  }
  Text text;
  Allocator none;
};

struct StdConstruct : Unprepared {
  explicit StdConstruct(std::size_t length) : text(Pattern(length)) {}
  void Run() {
    Text string(text.c_str());
    benchmark::DoNotOptimize(string.data());
  }
  Text text;
};

struct UlkCopy : Unprepared {
  explicit UlkCopy(std::size_t length) : source(Pattern(length).c_str(), Allocator()) {}
  void Run() {
    ulk::wstring_t copy(source, none);
    benchmark::DoNotOptimize(copy.data());
  }
  ulk::wstring_t source;
  Allocator none;
};

struct StdCopy : Unprepared {
  explicit StdCopy(std::size_t length) : source(Pattern(length)) {}
  void Run() {
    Text copy(source);
    benchmark::DoNotOptimize(copy.data());
  }
  Text source;
};

// `pieces` appends of `chunk` characters each, into a fresh string.
struct UlkAppendLoop : Unprepared {
  UlkAppendLoop(std::size_t chunk, std::size_t pieces_)
      : text(Pattern(chunk)), count(static_cast<std::uint32_t>(chunk)), pieces(pieces_) {}
  void Run() {
    ulk::wstring_t string;
    for (std::size_t i = 0; i < pieces; ++i) {
      string.append(count, text.data());
    }
    benchmark::DoNotOptimize(string.data());
  }
  Text text;
  std::uint32_t count;
  std::size_t pieces;
};

struct StdAppendLoop : Unprepared {
  StdAppendLoop(std::size_t chunk, std::size_t pieces_) : text(Pattern(chunk)), pieces(pieces_) {}
  void Run() {
    Text string;
    for (std::size_t i = 0; i < pieces; ++i) {
      string.append(text.data(), text.size());
    }
    benchmark::DoNotOptimize(string.data());
  }
  Text text;
  std::size_t pieces;
};

// ---- Byte vectors ------------------------------------------------------------------

struct UlkResizeFresh : Unprepared {
  explicit UlkResizeFresh(std::size_t size_) : size(static_cast<std::uint32_t>(size_)) {}
  void Run() {
    ulk::vector_t vector;
    vector.resize(size);
    benchmark::DoNotOptimize(vector.data());
  }
  std::uint32_t size;
};

struct StdResizeFresh : Unprepared {
  explicit StdResizeFresh(std::size_t size_) : size(size_) {}
  void Run() {
    Bytes vector;
    vector.resize(size);
    benchmark::DoNotOptimize(vector.data());
  }
  std::size_t size;
};

// Up and down again inside a buffer that is large enough.
struct UlkResizeInPlace : Unprepared {
  explicit UlkResizeInPlace(std::size_t size_) : size(static_cast<std::uint32_t>(size_)) {
    vector.reserve(size);
  }
  void Run() {
    vector.resize(size);
    benchmark::DoNotOptimize(vector.data());
    vector.resize(0);
  }
  std::uint32_t size;
  ulk::vector_t vector;
};

struct StdResizeInPlace : Unprepared {
  explicit StdResizeInPlace(std::size_t size_) : size(size_) { vector.reserve(size); }
  void Run() {
    vector.resize(size);
    benchmark::DoNotOptimize(vector.data());
    vector.resize(0);
  }
  std::size_t size;
  Bytes vector;
};

struct UlkAppendBytes : Unprepared {
  UlkAppendBytes(std::size_t chunk, std::size_t pieces_) : bytes(chunk, 0x5A), pieces(pieces_) {}
  void Run() {
    ulk::vector_t vector;
    for (std::size_t i = 0; i < pieces; ++i) {
      vector.append(bytes.data(), bytes.data() + bytes.size());
    }
    benchmark::DoNotOptimize(vector.data());
  }
  Bytes bytes;
  std::size_t pieces;
};

struct StdAppendBytes : Unprepared {
  StdAppendBytes(std::size_t chunk, std::size_t pieces_) : bytes(chunk, 0x5A), pieces(pieces_) {}
  void Run() {
    Bytes vector;
    for (std::size_t i = 0; i < pieces; ++i) {
      vector.insert(vector.end(), bytes.begin(), bytes.end());
    }
    benchmark::DoNotOptimize(vector.data());
  }
  Bytes bytes;
  std::size_t pieces;
};

// `count` bytes into the middle of `size` bytes, then back to `size`, in a buffer with
// room: the in-place insertion.
struct UlkInsertMiddle : Unprepared {
  UlkInsertMiddle(std::size_t size_, std::size_t count_)
      : size(static_cast<std::uint32_t>(size_)), count(static_cast<std::uint32_t>(count_)) {
    vector.reserve(size + count);
    vector.resize(size);
  }
  void Run() {
    vector.insert(vector.begin() + size / 2, count, 0x11);
    benchmark::DoNotOptimize(vector.data());
    vector.resize(size);
  }
  std::uint32_t size;
  std::uint32_t count;
  ulk::vector_t vector;
};

struct StdInsertMiddle : Unprepared {
  StdInsertMiddle(std::size_t size_, std::size_t count_) : size(size_), count(count_) {
    vector.reserve(size + count);
    vector.resize(size);
  }
  void Run() {
    vector.insert(vector.begin() + static_cast<std::ptrdiff_t>(size / 2), count, 0x11);
    benchmark::DoNotOptimize(vector.data());
    vector.resize(size);
  }
  std::size_t size;
  std::size_t count;
  Bytes vector;
};

// ---- Variants ----------------------------------------------------------------------

enum class Form { Empty, Int32, Int64, Text, Bytes };
const char* const kFormNames[] = {"empty", "int32", "int64", "text", "bytes"};

constexpr std::size_t kBatch = 256;  // variants prepared, then assigned, per run
const Text& VariantText() {
  static const Text text = Pattern(20);
  return text;
}
const Bytes& VariantBytes() {
  static const Bytes bytes(16, 0x42);
  return bytes;
}

template <class Value>
void Assign(ulk::variant_t& variant, const Value& value) {
  variant.assign(value);
}

using StdVariant = std::variant<std::monostate, std::int32_t, std::int64_t, Text, Bytes>;

template <class Value>
void Assign(StdVariant& variant, const Value& value) {
  variant = value;
}

template <class Variant, class Assign>
void AssignEach(Variant* variants, const Assign& assign) {
  for (std::size_t i = 0; i < kBatch; ++i) {
    assign(variants[i]);
    // Each store must happen, and neither side's address arithmetic should count.
    benchmark::ClobberMemory();
  }
}

/// Assigns `form` to every variant, the choice made once outside the loop.
template <class Variant, class Int32, class Int64, class TextValue, class BytesValue>
void AssignAll(Variant* variants, Form form, const Int32& int32, const Int64& int64,
               const TextValue& text, const BytesValue& bytes) {
  const auto each = [variants](const auto& value) {
    AssignEach(variants, [&value](Variant& variant) { Assign(variant, value); });
  };
  switch (form) {
    case Form::Empty:
      break;
    case Form::Int32:
      each(int32);
      break;
    case Form::Int64:
      each(int64);
      break;
    case Form::Text:
      each(text);
      break;
    case Form::Bytes:
      each(bytes);
      break;
  }
}

// Each run: the `kBatch` variants, set to `onto` in Prepare, are each assigned `form`.
struct UlkVariant {
  static constexpr bool kPrepared = true;
  UlkVariant(Form form_, Form onto_)
      : form(form_),
        onto(onto_),
        text(VariantText().c_str(), Allocator()),
        variants(new ulk::variant_t[kBatch]()) {
    bytes.append(VariantBytes().data(), VariantBytes().data() + VariantBytes().size());
  }
  UlkVariant(const UlkVariant&) = delete;
  UlkVariant& operator=(const UlkVariant&) = delete;
  ~UlkVariant() {
    for (std::size_t i = 0; i < kBatch; ++i) {
      variants[i].clear();
    }
  }
  void Prepare() {
    for (std::size_t i = 0; i < kBatch; ++i) {
      variants[i].clear();
      variants[i].set_kind(ulk::EmptyKind);
    }
    AssignAll(variants.get(), onto, std::int32_t{7}, std::int64_t{7}, text, bytes);
  }
  void Run() { AssignAll(variants.get(), form, std::int32_t{7}, std::int64_t{7}, text, bytes); }
  Form form;
  Form onto;
  ulk::wstring_t text;
  ulk::vector_t bytes;
  std::unique_ptr<ulk::variant_t[]> variants;
};

struct StdVariantAssign {
  static constexpr bool kPrepared = true;
  StdVariantAssign(Form form_, Form onto_)
      : form(form_), onto(onto_), variants(new StdVariant[kBatch]) {}
  void Prepare() {
    for (std::size_t i = 0; i < kBatch; ++i) {
      variants[i] = std::monostate();
    }
    AssignAll(variants.get(), onto, std::int32_t{7}, std::int64_t{7}, VariantText(),
              VariantBytes());
  }
  void Run() {
    AssignAll(variants.get(), form, std::int32_t{7}, std::int64_t{7}, VariantText(),
              VariantBytes());
  }
  Form form;
  Form onto;
  std::unique_ptr<StdVariant[]> variants;
};

// ---- Timing --------------------------------------------------------------------------

/// What one pair of steady_clock readings costs, taken off each prepared run's time.
double ClockOverheadNs() {
  static const double overhead = [] {
    std::vector<double> samples;
    for (int i = 0; i < 2001; ++i) {
      const Clock::time_point start = Clock::now();
      const Clock::time_point stop = Clock::now();
      samples.push_back(std::chrono::duration<double, std::nano>(stop - start).count());
    }
    return harness::Median(samples);
  }();
  return overhead;
}

/// Nanoseconds per run over a burst of `runs`. A prepared side is timed run by run, so
/// that Prepare stays outside.
template <class Side>
double Burst(Side& side, long runs) {
  if constexpr (Side::kPrepared) {
    double total = 0;
    for (long i = 0; i < runs; ++i) {
      side.Prepare();
      const Clock::time_point start = Clock::now();
      side.Run();
      total += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    }
    return total / static_cast<double>(runs) - ClockOverheadNs();
  } else {
    const Clock::time_point start = Clock::now();
    for (long i = 0; i < runs; ++i) {
      side.Run();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
           static_cast<double>(runs);
  }
}

/// Runs per burst so that one burst of the ulk side takes about 200 microseconds.
template <class Side>
long RunsPerBurst(Side& side) {
  Burst(side, 10);  // warm
  const double each = std::max(Burst(side, 50), 1.0);
  return std::max(1L, static_cast<long>(200e3 / each));
}

/// One row: the ulk side (0) and the std side (1) in alternating bursts.
template <class Ulk, class Std>
void PairedRow(benchmark::State& state, Ulk& ulk_side, Std& std_side) {
  const long runs = RunsPerBurst(ulk_side);
  RunsPerBurst(std_side);  // warm the other side as well
  harness::AlternatingBursts bursts(2);
  for (auto _ : state) {
    bursts.Round([&](std::size_t side) {
      return side == 0 ? Burst(ulk_side, runs) : Burst(std_side, runs);
    });
  }
  const std::vector<double> ratios = bursts.Ratios(0, 1);
  state.counters["ulk_ns"] = harness::Median(bursts.figures(0));
  state.counters["std_ns"] = harness::Median(bursts.figures(1));
  state.counters["ratio"] = harness::Median(ratios);
  state.counters["spread"] = harness::RelativeHalfInterquartile(ratios);
}

// ---- Rows ------------------------------------------------------------------------------

/// A row: a benchmark that pairs both sides, and a way to run one side alone.
struct RowEntry {
  std::string name;
  std::function<void(benchmark::State&)> paired;
  std::function<void(bool ulk, long runs)> alone;
};

std::vector<RowEntry>& Rows() {
  static std::vector<RowEntry> rows;
  return rows;
}

/// A side's runs where callgrind counts them, each prepared side's Prepare outside.
template <class Side>
void RunAlone(Side& side, long runs) {
  auto run = [&side] { side.Run(); };
  if constexpr (Side::kPrepared) {
    for (int i = 0; i < 10; ++i) {  // warm, not collected
      side.Prepare();
      side.Run();
    }
    for (long i = 0; i < runs; ++i) {
      side.Prepare();
      harness::MeasuredRun(run, 1);
    }
  } else {
    harness::WarmThenMeasure(run, runs);
  }
}

/// Registers a row whose sides `make_ulk` and `make_std` build.
template <class MakeUlk, class MakeStd>
void Row(const std::string& name, MakeUlk make_ulk, MakeStd make_std) {
  RowEntry entry{name,
                 [=](benchmark::State& state) {
                   auto ulk_side = make_ulk();
                   auto std_side = make_std();
                   PairedRow(state, *ulk_side, *std_side);
                 },
                 [=](bool ulk, long runs) {
                   if (ulk) {
                     auto side = make_ulk();
                     RunAlone(*side, runs);
                   } else {
                     auto side = make_std();
                     RunAlone(*side, runs);
                   }
                 }};
  Rows().push_back(entry);
}

template <class Side, class... Args>
auto Make(Args... args) {
  return [=] { return std::make_unique<Side>(args...); };
}

void AddRows() {
  for (std::size_t length : {5, 7, 20, 200}) {
    Row("string/construct/" + std::to_string(length), Make<UlkConstruct>(length),
        Make<StdConstruct>(length));
  }
  for (std::size_t length : {5, 20, 200}) {
    Row("string/copy/" + std::to_string(length), Make<UlkCopy>(length), Make<StdCopy>(length));
  }
  struct Loop {
    std::size_t chunk;
    std::size_t pieces;
  };
  for (Loop loop : {Loop{1, 1000}, Loop{8, 256}}) {
    const std::string n = std::to_string(loop.chunk) + "x" + std::to_string(loop.pieces);
    Row("string/append_loop/" + n, Make<UlkAppendLoop>(loop.chunk, loop.pieces),
        Make<StdAppendLoop>(loop.chunk, loop.pieces));
  }
  for (std::size_t size : {64, 4096}) {
    const std::string n = std::to_string(size);
    Row("vector/resize_fresh/" + n, Make<UlkResizeFresh>(size), Make<StdResizeFresh>(size));
    Row("vector/resize_in_place/" + n, Make<UlkResizeInPlace>(size), Make<StdResizeInPlace>(size));
  }
  for (Loop loop : {Loop{1, 1000}, Loop{16, 256}}) {
    const std::string n = std::to_string(loop.chunk) + "x" + std::to_string(loop.pieces);
    Row("vector/append_loop/" + n, Make<UlkAppendBytes>(loop.chunk, loop.pieces),
        Make<StdAppendBytes>(loop.chunk, loop.pieces));
  }
  for (Loop insert : {Loop{1024, 8}, Loop{64, 100}}) {
    const std::string n = std::to_string(insert.pieces) + "_into_" + std::to_string(insert.chunk);
    Row("vector/insert_middle/" + n, Make<UlkInsertMiddle>(insert.chunk, insert.pieces),
        Make<StdInsertMiddle>(insert.chunk, insert.pieces));
  }
  const Form forms[] = {Form::Int32, Form::Int64, Form::Text, Form::Bytes};
  const Form ontos[] = {Form::Empty, Form::Int32, Form::Int64, Form::Text, Form::Bytes};
  for (Form form : forms) {
    for (Form onto : ontos) {
      const std::string n = std::string(kFormNames[static_cast<int>(form)]) + "_onto_" +
                            kFormNames[static_cast<int>(onto)];
      Row("variant/" + n, Make<UlkVariant>(form, onto), Make<StdVariantAssign>(form, onto));
    }
  }
}

/// Why a row may stay above 1.05, and what its instruction counts must show for that to
/// hold: more instructions on the ulk side (work a required behaviour adds), or about
/// the same (the time is not in the work); scripts/rtl-bench checks it.
struct Reason {
  enum Counts { More, Same } counts;
  const char* text;
};

const std::map<std::string, Reason>& Reasons() {
  static const Reason releasing_vector = {
      Reason::More,
      "releasing the held vector: its destructor is a call of its own that tests for a host "
      "allocator to free through and to release, where std's has none; the free is the same"};
  static const Reason releasing_string = {
      Reason::More,
      "releasing the held string tests for a host allocator to free through and to release, "
      "where std's has none; the free is the same"};
  static const Reason register_choice = {
      Reason::More,
      "either side's loop is 7 or 8 instructions per assignment, as the compiler's choice of "
      "registers falls from build to build; no other work"};
  static const Reason placement = {
      Reason::Same,
      "the same instructions on both sides: the time follows code placement (std's burst, "
      "identical instruction for instruction in two builds, ran 20 % apart at their two "
      "addresses)"};
  static const std::map<std::string, Reason> reasons = {
      {"variant/bytes_onto_bytes",
       {Reason::More,
        "a vector assigned onto a vector takes a fresh buffer of exactly its size by design; "
        "std reuses the held one"}},
      {"variant/int32_onto_bytes", releasing_vector},
      {"variant/int64_onto_bytes", releasing_vector},
      {"variant/int32_onto_text", releasing_string},
      {"variant/int64_onto_text", releasing_string},
      {"variant/int32_onto_int32", register_choice},
      {"variant/int64_onto_int64", register_choice},
      {"string/construct/200",
       {Reason::Same,
        "both sides spend most of their run finding the terminator of 200 units (char_traits "
        "length: 600 of ulk's 870 instructions, 810 of std's 1070); ulk's scan runs 3 "
        "instructions a unit to std's 4 and still takes as long or longer, so the time "
        "follows the scan loop's shape and placement, not its work"}},
      {"string/construct/5", placement},
      {"string/construct/7", placement},
  };
  return reasons;
}

/// The console report, and each row's counters kept for the summary (the median over
/// repetitions when the run has them).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) {
        continue;
      }
      const std::string name = run.run_name.function_name;
      Figures figures;
      for (const auto& [counter, field] :
           {std::pair{"ulk_ns", &Figures::ulk}, std::pair{"std_ns", &Figures::std},
            std::pair{"ratio", &Figures::ratio}, std::pair{"spread", &Figures::spread}}) {
        const auto found = run.counters.find(counter);
        if (found != run.counters.end()) {
          figures.*field = found->second.value;
        }
      }
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") {
          rows_[name] = figures;
          medians_[name] = true;
        }
      } else if (!medians_[name]) {
        rows_[name] = figures;
      }
    }
  }

  void PrintSummary() const {
    std::printf("\n%-34s %9s %9s %7s %7s\n", "row (ns per run; variant: 256 assigns)", "ulk", "std",
                "ulk/std", "spread");
    int slower = 0;
    for (const auto& [name, row] : rows_) {
      const bool above = row.ratio > 1.05;
      slower += above ? 1 : 0;
      std::printf("%-34s %9.1f %9.1f %7.3f %6.1f%%\n", name.c_str(), row.ulk, row.std, row.ratio,
                  100 * row.spread);
    }
    std::printf("%d row(s) more than 5%% slower than the standard container\n", slower);
  }

 private:
  struct Figures {
    double ulk = 0;
    double std = 0;
    double ratio = 0;
    double spread = 0;
  };
  std::map<std::string, Figures> rows_;
  std::map<std::string, bool> medians_;
};

int RunInstructions(const char* row, const char* side, const char* runs) {
  for (const RowEntry& entry : Rows()) {
    if (entry.name == row) {
      entry.alone(std::strcmp(side, "ulk") == 0, std::atol(runs));
      return 0;
    }
  }
  std::fprintf(stderr, "rtl_bench: no row %s\n", row);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  AddRows();
  if (argc == 5 && std::strcmp(argv[1], "--instructions") == 0) {
    return RunInstructions(argv[2], argv[3], argv[4]);
  }
  if (argc == 2 && std::strcmp(argv[1], "--reasons") == 0) {
    for (const auto& [row, reason] : Reasons()) {
      std::printf("%s\t%s\t%s\n", row.c_str(), reason.counts == Reason::More ? "more" : "same",
                  reason.text);
    }
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--rows") == 0) {
    for (const RowEntry& entry : Rows()) {
      std::printf("%s\n", entry.name.c_str());
    }
    return 0;
  }
  for (const RowEntry& entry : Rows()) {
    benchmark::RegisterBenchmark(entry.name.c_str(), entry.paired);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
