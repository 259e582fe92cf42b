// The kernel check on the blind broken kernels: each fails exactly the checks that stand
// for the point it breaks, and the two sound kernels, which make the contract's open
// choices in different ways, pass every check.
#include "sim/kernel_check/quiran_kernel_check.h"
#include "sim/kernel_check/time_limits.h"
#include "sim/module_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

#if !defined(_WIN32)

using ::testing::ElementsAreArray;

struct Outcomes {
  std::vector<std::string> run;
  std::set<std::string> failed;
  std::vector<std::string> reasons;
};

void Record(void* context, const char* check, int passed, const char* reason) {
  auto* outcomes = static_cast<Outcomes*>(context);
  outcomes->run.push_back(check);
  if (passed == 0) {
    outcomes->failed.insert(check);
    outcomes->reasons.push_back(std::string(check) + ": " + reason);
  }
}

std::vector<std::string> AllChecks() {
  std::vector<std::string> names;
  for (std::uint32_t i = 0; quiran_kernel_check_name(i) != nullptr; ++i) {
    names.push_back(quiran_kernel_check_name(i));
  }
  return names;
}

#endif

struct BlindKernel {
  const char* fault;  // the QUIRAN_BLIND_FAULT name
  std::set<std::string> failing;
  /// Checks that a second, racy flaw of the same kernel fails in some runs, not all.
  std::set<std::string> may_fail = {};
};

void PrintTo(const BlindKernel& kernel, std::ostream* out) {
  *out << kernel.fault;
}

class BlindKernelTest : public ::testing::TestWithParam<BlindKernel> {
 protected:
  // As for the check's own broken kernels: a fault makes checks wait each limit out.
  void SetUp() override {
    kernel_check::TimeLimits limits;
    limits.delivery = std::chrono::seconds(2);
    limits.close = std::chrono::seconds(3);
    kernel_check::SetTimeLimits(limits);
  }
  void TearDown() override { kernel_check::SetTimeLimits(kernel_check::TimeLimits{}); }
};

TEST_P(BlindKernelTest, FailsExactlyTheChecksOfItsFault) {
#if defined(_WIN32)
  GTEST_SKIP() << "the blind adapter is built off Windows only (its harm demo loads the "
                  "module and the adapter with dlopen)";
#else
  std::string error;
  // Never unloaded: a hung check's threads may still run in it, and a check's process
  // that ends must find the memory it holds still reachable.
  static sim::LoadedModule* const adapter =
      sim::LoadedModule::Open(sim::ModulePathNextToExecutable("quiran_blind_adapter"), &error)
          .release();
  ASSERT_NE(adapter, nullptr) << error;
  const auto open =
      adapter->Export<quiran_kernel_check_open_function>(QUIRAN_KERNEL_CHECK_OPEN_ADAPTER_NAME);
  ASSERT_NE(open, nullptr);
  // Each check's process opens the adapter afresh and reads the fault then.
  ASSERT_EQ(setenv("QUIRAN_BLIND_FAULT", GetParam().fault, 1), 0);
  Outcomes outcomes;
  quiran_kernel_check_options options{};
  options.on_result = &Record;
  options.result_context = &outcomes;
  const int status = quiran_kernel_check_run(open, &options);
  if (GetParam().may_fail.empty() || !GetParam().failing.empty()) {
    EXPECT_EQ(status, GetParam().failing.empty() ? 0 : 1);
  }
  EXPECT_THAT(outcomes.run, ElementsAreArray(AllChecks()));
  std::set<std::string> failed = outcomes.failed;
  for (const std::string& racy : GetParam().may_fail) {
    failed.erase(racy);
  }
  EXPECT_EQ(failed, GetParam().failing) << ::testing::PrintToString(outcomes.reasons);
#endif
}

std::string TestName(const ::testing::TestParamInfo<BlindKernel>& info) {
  std::string name;
  for (const char* at = info.param.fault; *at != 0; ++at) {
    name.push_back(*at == '-' ? '_' : *at);
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    KernelCheck, BlindKernelTest,
    ::testing::Values(
        BlindKernel{"none", {}}, BlindKernel{"sound-choices", {}},
        BlindKernel{"load-module-once", {"load-module-again"}},
        BlindKernel{"create-child-shared",
                    {"receivers-apart", "handler-per-receiver", "handler-remove-per-receiver",
                     "callback-close-other"}},
        BlindKernel{"remove-first-of-class", {"handler-remove-per-receiver"}},
        BlindKernel{"add-class-per-kernel",
                    {"handler-per-receiver", "handler-remove-per-receiver"}},
        BlindKernel{"add-in-callback-deadlock", {"callback-add-handler"}},
        BlindKernel{"add-in-callback-dropped", {"callback-add-handler"}},
        // Its CloseObject also waits on a count that a delivery joins only after testing
        // the receiver: now and then one starts after CloseObject returned.
        BlindKernel{"close-in-callback-waits-all", {"callback-close-other"}, {"close-race"}},
        BlindKernel{"close-in-callback-no-wait", {"callback-close-other"}},
        BlindKernel{"close-check-then-count", {"close-race"}},
        BlindKernel{"property-kernel-wide", {"receivers-apart"}},
        // Every delivery calls a cut callback address: each check that delivers crashes.
        // In a 32-bit process the cut keeps the whole pointer: no fault there.
        BlindKernel{
            "property-32-bit",
            sizeof(void*) == 4
                ? std::set<std::string>{}
                : std::set<std::string>{"receiver", "receivers-apart", "handler-delivery",
                                        "handler-per-receiver", "handler-remove",
                                        "handler-remove-per-receiver", "callback-get-property",
                                        "callback-add-handler", "callback-close-other",
                                        "close-quiescent", "close-race", "end-to-end"}},
        BlindKernel{"convert-utf8-as-latin1", {"text-convert"}},
        BlindKernel{"convert-cut-255", {"text-convert-long"}},
        BlindKernel{"convert-length-code-points", {"text-convert"}},
        BlindKernel{"convert-shared-buffer", {"text-free", "text-compare", "end-to-end"}},
        BlindKernel{"compare-low-byte", {"text-compare"}},
        BlindKernel{"free-not-freeing", {"text-free"}}, BlindKernel{"free-oldest", {"text-free"}},
        BlindKernel{"descriptor-low-bits", {"structure-ids-apart"}},
        BlindKernel{"descriptor-cache-unknown", {"structure-unknown-type"}},
        // A rewrite under a reader: a race that shows in most runs, not all (on two busy
        // cores, or under memcheck, which runs one thread at a time, it may not).
        BlindKernel{"descriptor-shared-table", {}, {"structure-concurrent"}},
        BlindKernel{"resolve-per-kernel", {"text-resolve-once"}},
        BlindKernel{"delivery-truncated-copy", {"handler-delivery", "end-to-end"}}),
    &TestName);

}  // namespace
