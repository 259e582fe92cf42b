#include "tools/quiran_sim/validate_session.h"

#include "sim/isolation/aside_call.h"
#include "sim/utf8.h"
#include "tools/quiran_sim/quoted_text.h"
#include "tools/quiran_sim/run_report.h"

#include <chrono>
#include <memory>
#include <sstream>

namespace quiran_sim {

namespace {

/// Thrown by Require with what went wrong; RunGuarded turns it into the failure.
struct Unmet {
  // Must not be empty: it is copied to CheckResult::failure, where an empty text means a pass.
  std::string reason;
};

/// What the running check noticed; each check runs alone in its process.
std::vector<std::string> notes;

}  // namespace

// The reason is built before the call even when the condition holds, so the expressions in it must
// be valid in both cases.
void Require(bool condition, const std::string& reason) {
  if (!condition) {
    throw Unmet{reason};
  }
}

void RequireResult(ulk::Result got, ulk::Result expected, const std::string& what) {
  Require(got == expected, what + " gave " + ResultName(got) + ", not " + ResultName(expected));
}

void Note(std::string text) {
  notes.push_back(std::move(text));
}

std::string Hex(std::uintptr_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

std::string Words(const std::vector<std::uintptr_t>& words) {
  std::string text = "(";
  for (std::size_t i = 0; i < words.size(); ++i) {
    text += (i == 0 ? "" : ", ") + Hex(words[i]);
  }
  return text + ")";
}

Session::Session(const std::string& path) {
  std::string error;
  module = OpenModule(path, &error);
  Require(module != nullptr, error);
  // The counts live outside the session, so a check that opens several sessions in turn starts
  // each from fresh ones.
  sim::ResetTextCounts();
}

ulk::IObjectFactory* Session::Factory() {
  ulk::IObjectFactory* factory = nullptr;
  RequireResult(module->get_object_factory(nullptr, kd::BridgeClassId, &factory), ulk::ResultOk,
                "ulkGetObjectFactory for the bridge's class");
  Require(factory != nullptr, "ulkGetObjectFactory gave no factory");
  return factory;
}

kd::IQuiranService* Session::Create(ulk::InterfaceId iid) {
  void* out = nullptr;
  RequireResult(Factory()->CreateInstance(host.services(), iid, &out), ulk::ResultOk,
                "CreateInstance for " + Hex(iid));
  Require(out != nullptr, "CreateInstance succeeded without an object");
  return static_cast<kd::IQuiranService*>(out);
}

void Session::RequireAllReturned(const std::string& after) {
  const std::string held = host.HeldReferences();
  Require(held.empty(), "after " + after + " the module still holds " + held);
  const std::string over = host.OverReleases();
  Require(over.empty(), "after " + after + " the module released " + over);
  Require(host.allocator.live_blocks() == 0 && host.allocator.bad_frees() == 0,
          "after " + after + " the host allocator is not balanced: " + host.allocator.Leaks());
  const sim::TextFunctionCounts text = sim::TextCounts();
  Require(text.live_buffers == 0 && text.bad_frees == 0,
          "after " + after + " kernel text buffers are not balanced");
  Require(module->can_unload_module() == 0,
          "after " + after + " ulkCanUnloadModule does not answer 0");
}

// The keys are taken by value so that a braced list gives a writable array that lives until the
// call returns. An empty list passes a count of 0.
ulk::Result Subscribe(kd::IQuiranService* bridge, std::vector<kd::MessageKey> keys) {
  return bridge->Subscribe(static_cast<std::uint32_t>(keys.size()), keys.data());
}

std::int32_t DeliverToKernel(Session& session, std::uint32_t message_class,
                             std::uint32_t message_id, const void* structure) {
  const std::string message =
      "message (" + std::to_string(message_class) + "," + std::to_string(message_id) + ")";
  std::int32_t result = 0;
  bool called = false;
  try {
    called = session.kernel.DeliverStructure(session.kernel.last_receiver(), message_class,
                                             message_id, structure, &result);
  } catch (const Unmet&) {
    // A Require that fails while the message is being delivered keeps its own reason instead of
    // being reported as an exception from the callback.
    throw;
  } catch (...) {
    Require(false, "an exception left the callback into the kernel during " + message);
  }
  // The result means something only if the callback ran; otherwise the initial 0 would look like
  // success.
  Require(called, "the kernel did not call the bridge's callback for " + message);
  return result;
}

void RequireCallbackReturnedZero(std::int32_t result, const std::string& message) {
  Require(result == 0, "the callback returned " + std::to_string(result) + " for " + message);
}

void NoteCallbackResultAfterContainment(std::int32_t result, const std::string& message) {
  if (result != 0) {
    Note("after the failure it contained, the callback returned " + std::to_string(result) +
         " for " + message + " (any value is the module's choice there)");
  }
}

void RequireBridgeLockFree(kd::IQuiranService* bridge, const std::string& after) {
  // Shared: a Subscribe that never returns writes it after the check has ended.
  auto answer = std::make_shared<ulk::Result>(ulk::ResultFailed);
  const sim::AsideCallEnd end = sim::CallAside(std::chrono::seconds(10), [bridge, answer] {
    kd::MessageKey key{0x7FFFFFF0u, 1};
    *answer = bridge->Subscribe(1, &key);
  });
  Require(end != sim::AsideCallEnd::NotStarted,
          "the thread for a Subscribe after " + after + " did not start within 10 s");
  Require(end == sim::AsideCallEnd::Returned,
          "after " + after + " a Subscribe still waits for the bridge's lock");
  RequireResult(*answer, ulk::ResultOk, "a Subscribe after " + after);
}

void RequireReads(Session& session, const void* structure, const std::vector<ExpectedRead>& reads) {
  std::vector<std::u16string> paths;
  for (const ExpectedRead& read : reads) {
    paths.push_back(read.path);
  }
  // The paths are set before the delivery because the sink's reads are recorded with the message
  // it receives.
  session.host.sink.SetReadPaths(paths);
  kd::IQuiranService* bridge = session.Create();
  RequireResult(Subscribe(bridge, {{7, 1}}), ulk::ResultOk, "Subscribe");
  RequireCallbackReturnedZero(DeliverToKernel(session, 7, 1, structure), "message (7,1)");
  const std::vector<sim::ReceivedMessage> messages = session.host.sink.messages();
  Require(messages.size() == 1, std::to_string(messages.size()) + " messages reached the sink");
  // Compared before the loop, which pairs read i with path i and would otherwise index past the
  // end.
  Require(messages[0].reads.size() == paths.size(), "the sink could not read every path");
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const sim::PathRead& read = messages[0].reads[i];
    // Result and value must both match: a read expected to fail with an empty value does not pass
    // if it fails but leaves a number behind.
    Require(read.result == reads[i].result && read.value == reads[i].value,
            "GetValue(" + Quoted(sim::EncodeUtf8(paths[i])) + ") gave " + ResultName(read.result) +
                " " + ValueText(read.value) + ", not " + ResultName(reads[i].result) + " " +
                ValueText(reads[i].value));
  }
  bridge->Release();
  session.RequireAllReturned("the last Release");
}

void RequireReadsInSink(
    Session& session, const void* structure,
    const std::function<void(ulk::IStorage*, std::vector<std::string>&)>& body) {
  std::vector<std::string> problems;
  session.host.sink.SetHandler(
      [&](const kd::MessageKey&, ulk::IStorage* view) { body(view, problems); });
  kd::IQuiranService* bridge = session.Create();
  RequireResult(Subscribe(bridge, {{7, 1}}), ulk::ResultOk, "Subscribe");
  RequireCallbackReturnedZero(DeliverToKernel(session, 7, 1, structure), "message (7,1)");
  Require(session.host.sink.message_count() == 1, "the message did not reach the sink");
  Require(problems.empty(), problems.empty() ? std::string() : problems.front());
  bridge->Release();
  session.RequireAllReturned("the last Release");
}

CheckResult RunGuarded(void (*body)(const std::string&), const std::string& path) {
  notes.clear();
  CheckResult result;
  try {
    body(path);
  } catch (const Unmet& unmet) {
    // Unmet does not derive from std::exception, so it needs this handler of its own.
    result.failure = unmet.reason;
  } catch (const std::exception& error) {
    result.failure = std::string("unexpected exception: ") + error.what();
  }
  // Done after the handlers, so a failed check keeps the notes it made before it failed.
  result.notes.swap(notes);
  return result;
}

}  // namespace quiran_sim
