// What every check of validate builds on: a freshly loaded module with its own simulated
// kernel and recording host, and the way a check says what it found.
#pragma once

#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/object_factory.h"
#include "quiran_bridge/quiran_service.h"
#include "quiran_bridge/result_codes.h"
#include "sim/host/host.h"
#include "sim/host/message_sink.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/text_functions.h"
#include "tools/quiran_sim/module_file.h"
#include "tools/quiran_sim/validate_check_result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quiran_sim {

/// Ends the running check as failed with `reason` unless `condition` holds.
void Require(bool condition, const std::string& reason);
void RequireResult(ulk::Result got, ulk::Result expected, const std::string& what);
/// Something the running check saw that is no fault, shown beside its verdict.
void Note(std::string text);

std::string Hex(std::uintptr_t value);
/// "(0x1, 0x2)".
std::string Words(const std::vector<std::uintptr_t>& words);

/// A freshly loaded module with a kernel and a host for it.
struct Session {
  explicit Session(const std::string& path);

  ulk::IObjectFactory* Factory();
  kd::IQuiranService* Create(ulk::InterfaceId iid = kd::IQuiranServiceInterfaceId);

  /// After the last release: nothing of the host held, every block and buffer back.
  void RequireAllReturned(const std::string& after);

  std::unique_ptr<sim::LoadedModule> module;
  sim::Kernel kernel;
  sim::Host host{kernel};
};

ulk::Result Subscribe(kd::IQuiranService* bridge, std::vector<kd::MessageKey> keys);

/// Delivers `structure` as message (class, id) to the session's last receiver, as the
/// kernel does, and returns the callback's result. An exception that leaves the callback
/// fails the check: it would have run into the kernel's frames.
std::int32_t DeliverToKernel(Session& session, std::uint32_t message_class,
                             std::uint32_t message_id, const void* structure);

/// The callback's result on a path where it must be 0.
void RequireCallbackReturnedZero(std::int32_t result, const std::string& message);
/// After a failure contained in the callback any result is the module's choice: a note.
void NoteCallbackResultAfterContainment(std::int32_t result, const std::string& message);

/// Subscribe from another thread ends within a few seconds: nothing keeps the lock.
void RequireBridgeLockFree(kd::IQuiranService* bridge, const std::string& after);

/// One read through the view and what it must give.
struct ExpectedRead {
  std::u16string path;
  ulk::Result result;
  sim::ValueRecord value;
};

/// Creates a bridge subscribed to (7,1), delivers `structure` as (7,1), requires that the
/// sink read each path as `reads` says and that the callback returned 0, and releases
/// the bridge with everything given back.
void RequireReads(Session& session, const void* structure, const std::vector<ExpectedRead>& reads);

/// Delivers `structure` as (7,1) to a subscribed bridge; `body` reads through the view
/// inside OnMessage and reports what went wrong, and the check fails with the first of
/// it. Releases the bridge with everything given back.
void RequireReadsInSink(Session& session, const void* structure,
                        const std::function<void(ulk::IStorage*, std::vector<std::string>&)>& body);

/// Runs `body`, turning a Require that failed into the result's failure.
CheckResult RunGuarded(void (*body)(const std::string&), const std::string& path);

template <void (*Body)(const std::string&)>
CheckResult Guarded(const std::string& path) {
  return RunGuarded(Body, path);
}

}  // namespace quiran_sim
