#include "tools/quiran_sim/kernel_call_checks.h"

#include "quiran_bridge/kernel.h"
#include "tools/quiran_sim/quoted_text.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace quiran_sim {

namespace {

/// A call as the problem lines show it: `AddMessageHandler(7) refused`.
std::string CallText(sim::Operation operation, const std::vector<std::uintptr_t>& args,
                     bool refused) {
  std::string text = sim::OperationName(operation);
  if ((operation == sim::Operation::AddMessageHandler ||
       operation == sim::Operation::RemoveMessageHandler) &&
      !args.empty()) {
    text += "(" + std::to_string(args[0]) + ")";
  }
  return refused ? text + " refused" : text;
}

std::string CallsText(const std::vector<std::string>& calls) {
  if (calls.empty()) {
    return "none";
  }
  std::string text;
  for (const std::string& call : calls) {
    text += (text.empty() ? "" : ", ") + call;
  }
  return text;
}

/// Every call of the record, as CallText shows them, and a note of those it did not keep.
std::vector<std::string> RecordedCalls(const RunKernel& kernel,
                                       const std::vector<sim::KernelCall>& calls) {
  std::vector<std::string> texts;
  for (const sim::KernelCall& call : calls) {
    texts.push_back(CallText(call.operation, call.args, call.result < 0));
  }
  std::size_t counted = 0;
  for (std::size_t op = 0; op < sim::OperationCount; ++op) {
    counted += kernel.Count(static_cast<sim::Operation>(op));
  }
  if (counted > calls.size()) {
    texts.push_back(std::to_string(counted - calls.size()) + " calls more");
  }
  return texts;
}

constexpr std::uintptr_t NarrowCodePageBits =
    static_cast<std::uint32_t>(quiran::NarrowTextCodePage);

}  // namespace

void KernelCallChecks::Created(ulk::Result result, bool created) {
  const CreationEnd end = expected_.Create();
  std::vector<std::string> expected = {"LoadModule"};
  if (end != CreationEnd::ModuleRefused) {
    expected.push_back("CreateChildObject");
  }
  if (end == CreationEnd::FirstPropertyRefused) {
    expected.insert(expected.end(), {"SetPointerProperty", "CloseObject"});
  } else if (end == CreationEnd::SecondPropertyRefused) {
    expected.insert(expected.end(), {"SetPointerProperty", "SetPointerProperty", "CloseObject"});
  } else if (end == CreationEnd::Created) {
    expected.insert(expected.end(),
                    {"SetPointerProperty", "SetPointerProperty", "FinishObjectCreation"});
  }
  const std::vector<sim::KernelCall> calls = kernel_.calls();
  std::vector<std::string> made;
  for (const sim::KernelCall& call : calls) {
    made.push_back(CallText(call.operation, {}, false));
  }
  if (made != expected) {
    summary_.problems.push_back("the creation made the kernel calls " + CallsText(made) +
                                "; expected " + CallsText(expected));
  }
  if (expected_.created() && !created) {
    summary_.problems.push_back("the creation returned " + ResultName(result) +
                                ", and no kernel call it needs was made to fail");
  } else if (!expected_.created() && created) {
    summary_.problems.push_back("the creation returned " + ResultName(result) +
                                " although the kernel refused a call it needs");
  }
  quiran::KernelObject* receiver = nullptr;
  std::uint32_t properties = 0;
  for (const sim::KernelCall& call : calls) {
    const std::string name = sim::OperationName(call.operation);
    bool right = true;
    switch (call.operation) {
      case sim::Operation::LoadModule:
        right = call.object == kernel_.root() && call.text == "params.qmx" &&
                call.args == std::vector<std::uintptr_t>{10, NarrowCodePageBits};
        if (!right) {
          const std::string code_page = call.args.size() < 2
                                            ? "?"
                                            : std::to_string(static_cast<std::int32_t>(
                                                  static_cast<std::uint32_t>(call.args[1])));
          summary_.problems.push_back(
              "the creation called LoadModule(" + Quoted(call.text) + ", " +
              (call.args.empty() ? "?" : std::to_string(call.args[0])) + ", " + code_page + ")" +
              (call.object == kernel_.root() ? "" : " on another object than the root") +
              "; expected LoadModule(\"params.qmx\", 10, -12) on the root");
        }
        continue;
      case sim::Operation::CreateChildObject:
        receiver = reinterpret_cast<quiran::KernelObject*>(call.value);
        right = call.object == kernel_.root() &&
                call.args == std::vector<std::uintptr_t>{quiran::ReceiverInterfaceId, 0, 0};
        break;
      case sim::Operation::SetPointerProperty:
        right = call.object == receiver && !call.args.empty() &&
                call.args[0] == (properties++ == 0 ? quiran::BridgePointerProperty
                                                   : quiran::ReceiveCallbackProperty);
        break;
      default:
        right = call.object == receiver;
        break;
    }
    if (!right) {
      summary_.problems.push_back("the creation called " + name +
                                  " on another object or with other arguments than it must");
    }
  }
}

void KernelCallChecks::Subscribed(std::size_t call, const ExpectedSubscribe& expected,
                                  ulk::Result result) {
  const std::string name = "Subscribe call " + std::to_string(call);
  const std::vector<sim::KernelCall> calls = kernel_.calls();
  for (const sim::KernelCall& made : calls) {
    if (made.operation == sim::Operation::AddMessageHandler) {
      ++(made.result >= 0 ? summary_.handlers_registered : summary_.handlers_refused);
    }
  }
  std::vector<std::string> expected_calls;
  for (const ExpectedRegistration& registration : expected.registrations) {
    expected_calls.push_back(CallText(sim::Operation::AddMessageHandler,
                                      {registration.message_class}, registration.refused));
  }
  const std::vector<std::string> made = RecordedCalls(kernel_, calls);
  if (made != expected_calls) {
    summary_.problems.push_back(name + " made the kernel calls " + CallsText(made) + "; expected " +
                                CallsText(expected_calls));
  }
  if (ulk::Failed(result) != expected.fails) {
    summary_.problems.push_back(name + " returned " + ResultName(result) + ", expected " +
                                (expected.fails ? "ResultFailed: the kernel refused a class"
                                                : "ResultOk: no registration was refused"));
  }
  const quiran::KernelObject* receiver = kernel_.last_receiver();
  for (const sim::KernelCall& made_call : calls) {
    if (made_call.operation != sim::Operation::AddMessageHandler || made_call.args.size() != 7) {
      continue;
    }
    const std::vector<std::uintptr_t> rest(made_call.args.begin() + 1, made_call.args.end());
    if (made_call.object != receiver ||
        rest != std::vector<std::uintptr_t>{0, sim::Word(kernel_.root()), 0, 0, 0, 0}) {
      summary_.problems.push_back(name + " called " +
                                  CallText(made_call.operation, made_call.args, false) +
                                  " on another object than the receiver or with other "
                                  "arguments than (class, 0, root, 0, 0, 0, 0)");
      break;
    }
  }
}

void KernelCallChecks::Released() {
  const std::vector<sim::KernelCall> calls = kernel_.calls();
  std::vector<std::string> expected;
  for (const std::uint32_t message_class : expected_.registered()) {
    expected.push_back(CallText(sim::Operation::RemoveMessageHandler, {message_class}, false));
  }
  expected.push_back("CloseObject");
  // The handlers may go in any order, all before the receiver is closed.
  std::vector<sim::KernelCall> sorted = calls;
  const auto removes_end =
      std::find_if(sorted.begin(), sorted.end(), [](const sim::KernelCall& call) {
        return call.operation != sim::Operation::RemoveMessageHandler;
      });
  std::stable_sort(sorted.begin(), removes_end,
                   [](const sim::KernelCall& a, const sim::KernelCall& b) {
                     return a.args.at(0) < b.args.at(0);
                   });
  std::vector<std::string> made;
  for (const sim::KernelCall& call : sorted) {
    // What a removal or closing reports is ignored.
    made.push_back(CallText(call.operation, call.args, false));
  }
  if (made != expected) {
    summary_.problems.push_back("the release made the kernel calls " + CallsText(made) +
                                "; expected " + CallsText(expected));
  }
  const quiran::KernelObject* receiver = kernel_.last_receiver();
  for (const sim::KernelCall& call : calls) {
    const bool right =
        call.object == receiver && (call.operation != sim::Operation::RemoveMessageHandler ||
                                    (call.args.size() == 2 && call.args[1] == sim::Word(receiver)));
    if (!right) {
      summary_.problems.push_back("the release called " +
                                  CallText(call.operation, call.args, false) +
                                  " on another object than the receiver or not naming it");
      break;
    }
  }
}

}  // namespace quiran_sim
