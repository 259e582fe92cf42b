// The run-time containers side by side with the standard ones doing the same work:
// every row runs once as "ulk" and once as "std", and a summary of the time ratios
// (ulk / std, below 1 is faster) follows the usual report. Both sides take their blocks
// from the C run time: the process heap is malloc here, as is operator new.
#include "contracts/base.h"
#include "ulk/rtl/basic_string.h"
#include "ulk/rtl/variant.h"
#include "ulk/rtl/vector.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <new>
#include <string>
#include <variant>
#include <vector>

namespace {

using Text = std::basic_string<ulk::wchar16>;
using Bytes = std::vector<std::uint8_t>;
using Allocator = ulk::RefPtr<ulk::IAllocator>;

Text Pattern(std::size_t count) {
  Text text;
  for (std::size_t i = 0; i < count; ++i) {
    text.push_back(static_cast<ulk::wchar16>('a' + i % 26));
  }
  return text;
}

// ---- Strings ---------------------------------------------------------------------

void UlkConstruct(benchmark::State& state, std::size_t length) {
  const Text text = Pattern(length);
  const Allocator none;
  for (auto _ : state) {
    ulk::wstring_t string(text.c_str(), none);
    benchmark::DoNotOptimize(string.data());
  }
}

void StdConstruct(benchmark::State& state, std::size_t length) {
  const Text text = Pattern(length);
  for (auto _ : state) {
    Text string(text.c_str());
    benchmark::DoNotOptimize(string.data());
  }
}

void UlkCopy(benchmark::State& state, std::size_t length) {
  const ulk::wstring_t source(Pattern(length).c_str(), Allocator());
  const Allocator none;
  for (auto _ : state) {
    ulk::wstring_t copy(source, none);
    benchmark::DoNotOptimize(copy.data());
  }
}

void StdCopy(benchmark::State& state, std::size_t length) {
  const Text source = Pattern(length);
  for (auto _ : state) {
    Text copy(source);
    benchmark::DoNotOptimize(copy.data());
  }
}

// `pieces` appends of `chunk` characters each, into a fresh string.
void UlkAppendLoop(benchmark::State& state, std::size_t chunk, std::size_t pieces) {
  const Text text = Pattern(chunk);
  const auto count = static_cast<std::uint32_t>(chunk);
  for (auto _ : state) {
    ulk::wstring_t string;
    for (std::size_t i = 0; i < pieces; ++i) {
      string.append(count, text.data());
    }
    benchmark::DoNotOptimize(string.data());
  }
}

void StdAppendLoop(benchmark::State& state, std::size_t chunk, std::size_t pieces) {
  const Text text = Pattern(chunk);
  for (auto _ : state) {
    Text string;
    for (std::size_t i = 0; i < pieces; ++i) {
      string.append(text.data(), chunk);
    }
    benchmark::DoNotOptimize(string.data());
  }
}

// ---- Byte vectors ------------------------------------------------------------------

void UlkResizeFresh(benchmark::State& state, std::size_t size) {
  for (auto _ : state) {
    ulk::vector_t vector;
    vector.resize(static_cast<std::uint32_t>(size));
    benchmark::DoNotOptimize(vector.data());
  }
}

void StdResizeFresh(benchmark::State& state, std::size_t size) {
  for (auto _ : state) {
    Bytes vector;
    vector.resize(size);
    benchmark::DoNotOptimize(vector.data());
  }
}

// Up and down again inside a buffer that is large enough.
void UlkResizeInPlace(benchmark::State& state, std::size_t size) {
  ulk::vector_t vector;
  vector.reserve(static_cast<std::uint32_t>(size));
  for (auto _ : state) {
    vector.resize(static_cast<std::uint32_t>(size));
    benchmark::DoNotOptimize(vector.data());
    vector.resize(0);
  }
}

void StdResizeInPlace(benchmark::State& state, std::size_t size) {
  Bytes vector;
  vector.reserve(size);
  for (auto _ : state) {
    vector.resize(size);
    benchmark::DoNotOptimize(vector.data());
    vector.resize(0);
  }
}

void UlkAppendBytes(benchmark::State& state, std::size_t chunk, std::size_t pieces) {
  const Bytes bytes(chunk, 0x5A);
  for (auto _ : state) {
    ulk::vector_t vector;
    for (std::size_t i = 0; i < pieces; ++i) {
      vector.append(bytes.data(), bytes.data() + bytes.size());
    }
    benchmark::DoNotOptimize(vector.data());
  }
}

void StdAppendBytes(benchmark::State& state, std::size_t chunk, std::size_t pieces) {
  const Bytes bytes(chunk, 0x5A);
  for (auto _ : state) {
    Bytes vector;
    for (std::size_t i = 0; i < pieces; ++i) {
      vector.insert(vector.end(), bytes.begin(), bytes.end());
    }
    benchmark::DoNotOptimize(vector.data());
  }
}

// `count` bytes into the middle of `size` bytes, then back to `size`, in a buffer with
// room: the in-place insertion.
void UlkInsertMiddle(benchmark::State& state, std::size_t size, std::size_t count) {
  ulk::vector_t vector;
  vector.reserve(static_cast<std::uint32_t>(size + count));
  vector.resize(static_cast<std::uint32_t>(size));
  for (auto _ : state) {
    vector.insert(vector.begin() + size / 2, static_cast<std::uint32_t>(count), 0x11);
    benchmark::DoNotOptimize(vector.data());
    vector.resize(static_cast<std::uint32_t>(size));
  }
}

void StdInsertMiddle(benchmark::State& state, std::size_t size, std::size_t count) {
  Bytes vector;
  vector.reserve(size + count);
  vector.resize(size);
  for (auto _ : state) {
    vector.insert(vector.begin() + static_cast<std::ptrdiff_t>(size / 2), count, 0x11);
    benchmark::DoNotOptimize(vector.data());
    vector.resize(size);
  }
}

// ---- Variants ----------------------------------------------------------------------

enum class Form { Empty, Int32, Int64, Text, Bytes };
const char* const kFormNames[] = {"empty", "int32", "int64", "text", "bytes"};

constexpr std::size_t kBatch = 64;  // variants prepared, then assigned, per iteration
const Text& VariantText() {
  static const Text text = Pattern(20);
  return text;
}
const Bytes& VariantBytes() {
  static const Bytes bytes(16, 0x42);
  return bytes;
}

/// The inputs of the ulk side, built once.
struct UlkValues {
  ulk::wstring_t text{VariantText().c_str(), Allocator()};
  ulk::vector_t bytes;
  UlkValues() {
    bytes.append(VariantBytes().data(), VariantBytes().data() + VariantBytes().size());
  }
};

template <class Value>
void Assign(ulk::variant_t& variant, const Value& value) {
  variant.assign(value);
}

using StdVariant = std::variant<std::monostate, std::int32_t, std::int64_t, Text, Bytes>;

template <class Value>
void Assign(StdVariant& variant, const Value& value) {
  variant = value;
}

/// Assigns `form` to every variant, the choice made once outside the loop.
template <class Variant, class Int32, class Int64, class TextValue, class BytesValue>
void AssignAll(Variant (&variants)[kBatch], Form form, const Int32& int32, const Int64& int64,
               const TextValue& text, const BytesValue& bytes) {
  const auto each = [&](const auto& value) {
    for (Variant& variant : variants) {
      Assign(variant, value);
      benchmark::DoNotOptimize(&variant);
    }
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

void UlkAssignAll(ulk::variant_t (&variants)[kBatch], Form form, const UlkValues& values) {
  AssignAll(variants, form, std::int32_t{7}, std::int64_t{7}, values.text, values.bytes);
}

void StdAssignAll(StdVariant (&variants)[kBatch], Form form) {
  AssignAll(variants, form, std::int32_t{7}, std::int64_t{7}, VariantText(), VariantBytes());
}

/// Times `assign` over a batch that `prepare` set up untimed.
template <class Prepare, class Assign>
void TimeBatch(benchmark::State& state, Prepare prepare, Assign assign) {
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    prepare();
    const Clock::time_point start = Clock::now();
    assign();
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    state.SetIterationTime(elapsed.count());
  }
}

// Each iteration: `kBatch` variants are set to `onto` untimed, then `form` is assigned to
// each of them.
void UlkVariant(benchmark::State& state, Form form, Form onto) {
  const UlkValues values;
  ulk::variant_t variants[kBatch] = {};
  TimeBatch(
      state,
      [&] {
        for (ulk::variant_t& variant : variants) {
          variant.clear();
          variant.set_kind(ulk::EmptyKind);
        }
        UlkAssignAll(variants, onto, values);
      },
      [&] { UlkAssignAll(variants, form, values); });
  for (ulk::variant_t& variant : variants) {
    variant.clear();
  }
}

void StdVariantAssign(benchmark::State& state, Form form, Form onto) {
  StdVariant variants[kBatch];
  TimeBatch(
      state,
      [&] {
        for (StdVariant& variant : variants) {
          variant = std::monostate();
        }
        StdAssignAll(variants, onto);
      },
      [&] { StdAssignAll(variants, form); });
}

// ---- Registration and the ratio summary --------------------------------------------

template <class Ulk, class Std>
void Row(const std::string& name, Ulk ulk_side, Std std_side, bool manual_time = false) {
  benchmark::internal::Benchmark* sides[] = {
      benchmark::RegisterBenchmark((name + "/ulk").c_str(), ulk_side),
      benchmark::RegisterBenchmark((name + "/std").c_str(), std_side)};
  for (benchmark::internal::Benchmark* side : sides) {
    if (manual_time) {
      side->UseManualTime();
    }
  }
}

void RegisterAll() {
  for (std::size_t length : {5, 7, 20, 200}) {
    const std::string n = std::to_string(length);
    Row(
        "string/construct/" + n, [=](benchmark::State& s) { UlkConstruct(s, length); },
        [=](benchmark::State& s) { StdConstruct(s, length); });
  }
  for (std::size_t length : {5, 20, 200}) {
    const std::string n = std::to_string(length);
    Row(
        "string/copy/" + n, [=](benchmark::State& s) { UlkCopy(s, length); },
        [=](benchmark::State& s) { StdCopy(s, length); });
  }
  struct Loop {
    std::size_t chunk;
    std::size_t pieces;
  };
  for (Loop loop : {Loop{1, 1000}, Loop{8, 256}}) {
    const std::string n = std::to_string(loop.chunk) + "x" + std::to_string(loop.pieces);
    Row(
        "string/append_loop/" + n,
        [=](benchmark::State& s) { UlkAppendLoop(s, loop.chunk, loop.pieces); },
        [=](benchmark::State& s) { StdAppendLoop(s, loop.chunk, loop.pieces); });
  }
  for (std::size_t size : {64, 4096}) {
    const std::string n = std::to_string(size);
    Row(
        "vector/resize_fresh/" + n, [=](benchmark::State& s) { UlkResizeFresh(s, size); },
        [=](benchmark::State& s) { StdResizeFresh(s, size); });
    Row(
        "vector/resize_in_place/" + n, [=](benchmark::State& s) { UlkResizeInPlace(s, size); },
        [=](benchmark::State& s) { StdResizeInPlace(s, size); });
  }
  for (Loop loop : {Loop{1, 1000}, Loop{16, 256}}) {
    const std::string n = std::to_string(loop.chunk) + "x" + std::to_string(loop.pieces);
    Row(
        "vector/append_loop/" + n,
        [=](benchmark::State& s) { UlkAppendBytes(s, loop.chunk, loop.pieces); },
        [=](benchmark::State& s) { StdAppendBytes(s, loop.chunk, loop.pieces); });
  }
  for (Loop insert : {Loop{1024, 8}, Loop{64, 100}}) {
    const std::string n = std::to_string(insert.pieces) + "_into_" + std::to_string(insert.chunk);
    Row(
        "vector/insert_middle/" + n,
        [=](benchmark::State& s) { UlkInsertMiddle(s, insert.chunk, insert.pieces); },
        [=](benchmark::State& s) { StdInsertMiddle(s, insert.chunk, insert.pieces); });
  }
  const Form forms[] = {Form::Int32, Form::Int64, Form::Text, Form::Bytes};
  const Form ontos[] = {Form::Empty, Form::Int32, Form::Int64, Form::Text, Form::Bytes};
  for (Form form : forms) {
    for (Form onto : ontos) {
      const std::string n = std::string(kFormNames[static_cast<int>(form)]) + "_onto_" +
                            kFormNames[static_cast<int>(onto)];
      Row(
          "variant/" + n, [=](benchmark::State& s) { UlkVariant(s, form, onto); },
          [=](benchmark::State& s) { StdVariantAssign(s, form, onto); }, true);
    }
  }
}

/// The console report, and each row's time kept for the summary (the median when the
/// run has repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) {
        continue;
      }
      const std::string name = run.run_name.function_name;  // without "/manual_time"
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") {
          times_[name] = run.GetAdjustedRealTime();
          medians_[name] = true;
        }
      } else if (!medians_[name]) {
        times_[name] = run.GetAdjustedRealTime();
      }
    }
  }

  void PrintSummary() const {
    std::printf("\n%-40s %10s %10s %8s\n", "row (ns per iteration; variant: 64 assigns)", "ulk",
                "std", "ulk/std");
    int slower = 0;
    for (const auto& [name, ulk_time] : times_) {
      const std::string suffix = "/ulk";
      if (name.size() < suffix.size() || name.compare(name.size() - 4, 4, suffix) != 0) {
        continue;
      }
      const std::string row = name.substr(0, name.size() - 4);
      const auto other = times_.find(row + "/std");
      if (other == times_.end()) {
        continue;
      }
      const double ratio = ulk_time / other->second;
      slower += ratio > 1.05 ? 1 : 0;
      std::printf("%-40s %10.1f %10.1f %8.2f%s\n", row.c_str(), ulk_time, other->second, ratio,
                  ratio > 1.05 ? "  slower" : "");
    }
    std::printf("%d row(s) more than 5%% slower than the standard container\n", slower);
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, bool> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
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
