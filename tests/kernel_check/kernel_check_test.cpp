// The kernel check against the simulated kernel, which keeps the whole contract, and
// against the same kernel with one fault each, which must fail exactly the checks that
// stand for the point it breaks.
#include "sim/kernel_check/quiran_kernel_check.h"
#include "sim/kernel_check/sim_adapter.h"
#include "sim/kernel_check/time_limits.h"
#include "tests/kernel_check/faulty_kernels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace kernel_check_test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// What one run reported, filled by Record: the check names in the order they ran, the failed names
// as a set to compare without order, and a line per failure for messages.
struct Outcomes {
  std::vector<std::string> run;
  std::set<std::string> failed;
  std::vector<std::string> reasons;
};

// The run's result callback; context is the Outcomes that RunChecks passed in. The reason is read
// only for a failed check.
void Record(void* context, const char* check, int passed, const char* reason) {
  auto* outcomes = static_cast<Outcomes*>(context);
  outcomes->run.push_back(check);
  if (passed == 0) {
    outcomes->failed.insert(check);
    outcomes->reasons.push_back(std::string(check) + ": " + reason);
  }
}

// Runs the checks and collects their results. The tests below rely on three return values: 0 when
// every check that ran passed, 1 when one failed, 2 for bad usage such as an unknown name or an
// adapter that does not open. A null only runs all checks.
int RunChecks(quiran_kernel_check_open_function open, Outcomes* outcomes,
              const char* only = nullptr, const char* junit = nullptr) {
  // Zeroed first, so options that are not set here, such as the module path, stay empty.
  quiran_kernel_check_options options{};
  options.only = only;
  options.junit_path = junit;
  options.on_result = &Record;
  options.result_context = outcomes;
  return quiran_kernel_check_run(open, &options);
}

// Asks for names by index from 0 until null comes back, so the list follows the library without a
// copy here.
std::vector<std::string> AllChecks() {
  std::vector<std::string> names;
  for (std::uint32_t i = 0; quiran_kernel_check_name(i) != nullptr; ++i) {
    names.push_back(quiran_kernel_check_name(i));
  }
  return names;
}

TEST(KernelCheck, SimulatedKernelPassesEveryCheck) {
  Outcomes outcomes;
  EXPECT_EQ(RunChecks(&quiran_kernel_check_open_sim_adapter, &outcomes), 0);
  // Compares the order as well as the names, so a check that is skipped, repeated or moved fails
  // the test.
  EXPECT_THAT(outcomes.run, ElementsAreArray(AllChecks()));
  EXPECT_TRUE(outcomes.failed.empty()) << ::testing::PrintToString(outcomes.reasons);
}

TEST(KernelCheck, ChecksHaveDistinctNames) {
  const std::vector<std::string> names = AllChecks();
  // A set drops duplicates, so its size equals the list's only when all names differ.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  // Pins the number of checks; adding or removing one means changing it here.
  EXPECT_EQ(names.size(), 26u);
}

TEST(KernelCheck, OnlyRunsTheNamedCheck) {
  Outcomes outcomes;
  EXPECT_EQ(RunChecks(&quiran_kernel_check_open_sim_adapter, &outcomes, "text-compare"), 0);
  // The whole list must be this one name, which shows that no other check ran beside it.
  EXPECT_THAT(outcomes.run, ElementsAreArray({std::string("text-compare")}));
}

TEST(KernelCheck, UnknownCheckNameIsBadUsage) {
  Outcomes outcomes;
  EXPECT_EQ(RunChecks(&quiran_kernel_check_open_sim_adapter, &outcomes, "no-such-check"), 2);
  // An unknown name must stop the run before any check reports, rather than pass with nothing run.
  EXPECT_TRUE(outcomes.run.empty());
}

// Stands for an adapter whose open fails: a negative answer, with the adapter left unfilled.
std::int32_t RefuseToOpen(quiran_kernel_check_adapter*) {
  return -7;
}

TEST(KernelCheck, AdapterThatDoesNotOpenIsBadUsage) {
  Outcomes outcomes;
  EXPECT_EQ(RunChecks(&RefuseToOpen, &outcomes), 2);
  EXPECT_TRUE(outcomes.run.empty());
}

// Gives an empty string when the file cannot be opened, so a missing report fails the text matches
// instead of stopping the test.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(KernelCheck, JunitReportNamesEachCheckAndItsFailure) {
  // Carries the running test's name, so that another test using this pattern would not write to
  // the same file.
  const std::string path = ::testing::TempDir() + "kernel_check_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".xml";
  // One named check with a fault that breaks it makes the counts predictable: one test, one
  // failure.
  SetFault(Fault::ComparePositiveForUnequal);
  Outcomes outcomes;
  EXPECT_EQ(RunChecks(&OpenFaultyKernel, &outcomes, "text-compare", path.c_str()), 1);
  SetFault(Fault::None);
  const std::string report = ReadFile(path);
  // Removed before the expectations, which work on the text already read, so that a mismatch
  // leaves no file behind.
  std::remove(path.c_str());
  EXPECT_THAT(report,
              HasSubstr("<testsuite name=\"quiran-kernel-check\" tests=\"1\" failures=\"1\""));
  EXPECT_THAT(report,
              HasSubstr("<testcase classname=\"quiran-kernel-check\" name=\"text-compare\""));
  // The quotes around alpha must appear as &quot;, since a bare quote would end the XML attribute
  // early.
  EXPECT_THAT(report, HasSubstr("<failure message=\"KernelStringCompare &quot;alpha&quot; != "));
}

// The reason names the limit that was waited for, as set for the run.
TEST(KernelCheck, ReasonNamesTheDeliveryLimitInForce) {
  kernel_check::TimeLimits limits;
  // An unusual value: finding 300 ms in the reason shows that the text comes from the limit in
  // force and is not fixed wording.
  limits.delivery = std::chrono::milliseconds(300);
  kernel_check::SetTimeLimits(limits);
  SetFault(Fault::WrongMessageId);
  Outcomes outcomes;
  EXPECT_EQ(RunChecks(&OpenFaultyKernel, &outcomes, "end-to-end"), 1);
  SetFault(Fault::None);
  // Limits and fault are process-wide, so both are put back by hand here; this test has no fixture
  // to do it.
  kernel_check::SetTimeLimits(kernel_check::TimeLimits{});
  EXPECT_THAT(outcomes.reasons,
              ElementsAreArray({std::string("end-to-end: the published message did not reach "
                                            "the host's sink within 300 ms")}));
}

// A kernel whose publish returns a while after its delivery: every check that publishes
// waits for each publish to return before it ends the kernel, on its pass too.
TEST(KernelCheck, EndsTheKernelOnlyOnceEveryPublishReturned) {
  // Under this fault the adapter's close aborts the process while a publish is in flight, so a
  // status of 0 also shows that each check waited for its publishes.
  SetFault(Fault::PublishReturnsLate);
  for (const char* check :
       {"callback-get-property", "callback-add-handler", "callback-close-other"}) {
    // Fresh for each check, as Record only appends and reasons from one check would show up under
    // the next.
    Outcomes outcomes;
    EXPECT_EQ(RunChecks(&OpenFaultyKernel, &outcomes, check), 0) << check;
    EXPECT_THAT(outcomes.reasons, ElementsAreArray(std::vector<std::string>{})) << check;
  }
  SetFault(Fault::None);
}

// One case of the suite: the fault to set and the exact set of checks that must fail under it. The
// name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct BrokenKernel {
  Fault fault;
  const char* name;
  std::set<std::string> failing;
};

// Found by GoogleTest through the namespace of its argument; without it a failing case would be
// printed as raw bytes.
void PrintTo(const BrokenKernel& kernel, std::ostream* out) {
  *out << kernel.name;
}

class BrokenKernelTest : public ::testing::TestWithParam<BrokenKernel> {
 protected:
  // A broken kernel makes its checks wait each limit out: short ones keep the run short,
  // still long beside what the simulated kernel needs under a memory checker.
  void SetUp() override {
    // Only delivery and close are shortened; other limits keep their defaults. A delivery that
    // never comes costs 2 seconds per wait, a hanging close 3.
    kernel_check::TimeLimits limits;
    limits.delivery = std::chrono::seconds(2);
    limits.close = std::chrono::seconds(3);
    kernel_check::SetTimeLimits(limits);
  }
  // Runs after a failed expectation too, so neither the fault nor the short limits reach the next
  // test.
  void TearDown() override {
    SetFault(Fault::None);
    kernel_check::SetTimeLimits(kernel_check::TimeLimits{});
  }
};

// Works in both directions: a listed check that passes means the fault goes unnoticed, and an
// unlisted one that fails means a check depends on more than its own point.
TEST_P(BrokenKernelTest, FailsExactlyTheChecksOfItsFault) {
  SetFault(GetParam().fault);
  Outcomes outcomes;
  EXPECT_EQ(RunChecks(&OpenFaultyKernel, &outcomes), 1);
  // A failure must not end the run: all checks still report, in their usual order.
  EXPECT_THAT(outcomes.run, ElementsAreArray(AllChecks()));
  // A copy, because the parameter is constant and the expected set differs by platform below.
  std::set<std::string> failing = GetParam().failing;
#if defined(_WIN32)
  // Where the checks share one kernel it is not tried, and passes with a note.
  failing.erase("text-resolve-once");
  // The shared kernel keeps the callback whose CloseObject never returned: the module's
  // own CloseObject in end-to-end waits for it too.
  if (GetParam().fault == Fault::CloseHangsWhileCallbackRuns) {
    // For example, three expected failures under this fault become four on Windows.
    failing.insert("end-to-end");
  }
#endif
  EXPECT_EQ(outcomes.failed, failing) << ::testing::PrintToString(outcomes.reasons);
}

// A check may stand under several faults: end-to-end appears wherever the fault touches what it
// uses. LosesTextBuffers is not listed because no check fails for it, and the sound choices and
// PublishReturnsLate are not listed because their checks must pass. A new fault that breaks a
// check needs its row here.
INSTANTIATE_TEST_SUITE_P(
    KernelCheck, BrokenKernelTest,
    ::testing::Values(
        BrokenKernel{Fault::RefusesNarrowModuleName,
                     "RefusesNarrowModuleName",
                     {"load-module", "load-module-again", "end-to-end"}},
        BrokenKernel{Fault::ReadsNameToTerminator, "ReadsNameToTerminator", {"load-module"}},
        BrokenKernel{Fault::ForgetsCallbackProperty,
                     "ForgetsCallbackProperty",
                     {"receiver", "receivers-apart"}},
        BrokenKernel{
            Fault::WrongPayloadSize, "WrongPayloadSize", {"handler-delivery", "end-to-end"}},
        BrokenKernel{Fault::WrongMessageId, "WrongMessageId", {"handler-delivery", "end-to-end"}},
        BrokenKernel{Fault::RemoveKeepsDelivering, "RemoveKeepsDelivering", {"handler-remove"}},
        BrokenKernel{Fault::CloseReturnsEarly,
                     "CloseReturnsEarly",
                     {"callback-close-other", "close-quiescent", "close-race"}},
        BrokenKernel{Fault::DeliversAfterClose,
                     "DeliversAfterClose",
                     {"callback-close-other", "close-quiescent", "close-race"}},
        BrokenKernel{Fault::CloseHangsWhileCallbackRuns,
                     "CloseHangsWhileCallbackRuns",
                     {"callback-close-other", "close-quiescent", "close-race"}},
        BrokenKernel{
            Fault::ReportsWrongTypeId, "ReportsWrongTypeId", {"structure-type-id", "end-to-end"}},
        BrokenKernel{
            Fault::UnknownTypeLeavesOutput, "UnknownTypeLeavesOutput", {"structure-unknown-type"}},
        BrokenKernel{Fault::TableWithoutEndMarker,
                     "TableWithoutEndMarker",
                     {"structure-descriptor", "structure-ids-apart", "structure-concurrent"}},
        BrokenKernel{Fault::DropsDeclaredFlag,
                     "DropsDeclaredFlag",
                     {"structure-descriptor", "structure-concurrent"}},
        BrokenKernel{Fault::ResolveLeavesCompareEmpty,
                     "ResolveLeavesCompareEmpty",
                     {"text-resolve", "text-resolve-once", "text-compare", "end-to-end"}},
        BrokenKernel{Fault::ConvertIgnoresCodePage,
                     "ConvertIgnoresCodePage",
                     {"text-convert", "text-convert-long", "end-to-end"}},
        BrokenKernel{
            Fault::FreeRefusesBuffers, "FreeRefusesBuffers", {"text-convert", "text-free"}},
        BrokenKernel{Fault::ComparePositiveForUnequal,
                     "ComparePositiveForUnequal",
                     {"text-compare", "end-to-end"}}),
    [](const ::testing::TestParamInfo<BrokenKernel>& info) { return info.param.name; });

// A choice that the contract leaves the kernel, made either way, passes its check; the
// note says which way the kernel went.
struct SoundChoice {
  // None is allowed here and stands for the simulated kernel's own way of choosing.
  Fault fault;
  const char* name;
  const char* check;
  const char* note;  ///< a note line's text, or empty for none
};

void PrintTo(const SoundChoice& choice, std::ostream* out) {
  *out << choice.name;
}

class SoundChoiceTest : public ::testing::TestWithParam<SoundChoice> {
 protected:
  // Only the fault is put back, as these tests leave the time limits alone.
  void TearDown() override { SetFault(Fault::None); }
};

// Runs one check and reads its printed output, because a note does not show in the results that
// Record collects.
TEST_P(SoundChoiceTest, PassesWithANoteOfTheChoice) {
  SetFault(GetParam().fault);
  Outcomes outcomes;
  ::testing::internal::CaptureStdout();
  const int status = RunChecks(&OpenFaultyKernel, &outcomes, GetParam().check);
  // Ends the capture, so it comes before the expectations; their messages then reach the real
  // output.
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0) << ::testing::PrintToString(outcomes.reasons);
  EXPECT_TRUE(outcomes.failed.empty()) << ::testing::PrintToString(outcomes.reasons);
  const std::string pass_line = std::string("PASS ") + GetParam().check + "\n";
  // With no note expected, the PASS line must come first in the output, so an unwanted note ahead
  // of it fails the test.
  if (*GetParam().note == '\0') {
    EXPECT_THAT(printed, ::testing::StartsWith(pass_line));
  } else {
    // Matches only the start of the note, so the kernel's wording may go on after the expected
    // text.
    EXPECT_THAT(printed, ::testing::StartsWith(std::string("note: ") + GetParam().note));
    // The leading newline demands that PASS begins a line of its own after the note.
    EXPECT_THAT(printed, HasSubstr("\n" + pass_line));
  }
}

// The cases come in pairs, one for each way a choice can go: handler-second-refused with a refusal
// and an acceptance, text-convert with an unknown code page refused and accepted. Only the refusal
// in text-convert prints no note.
INSTANTIATE_TEST_SUITE_P(
    KernelCheck, SoundChoiceTest,
    ::testing::Values(
        SoundChoice{Fault::None, "RefusesSecondRegistration", "handler-second-refused",
                    "this kernel refuses a second AddMessageHandler of a class on one receiver"},
        SoundChoice{Fault::AcceptsSecondRegistration, "AcceptsSecondRegistration",
                    "handler-second-refused",
                    "this kernel accepts a second AddMessageHandler of a class on one receiver, "
                    "with 0 (0x00000000)"},
        SoundChoice{Fault::None, "RefusesUnknownCodePage", "text-convert", ""},
        SoundChoice{Fault::ConvertAcceptsAnyCodePage, "ConvertAcceptsAnyCodePage", "text-convert",
                    "this kernel accepts KernelStringConvert in an unknown code page (0x7FFF)"}),
    [](const ::testing::TestParamInfo<SoundChoice>& info) { return info.param.name; });

}  // namespace
}  // namespace kernel_check_test
