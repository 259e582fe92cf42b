// The recording host objects: exact counts, the locator's registered, missing, late and
// failing services, the root provider and the message sink.
#include "sim/host/host.h"
#include "sim/kernel/kernel_threads.h"
#include "tests/support/poison.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using ::testing::ElementsAre;

using test_support::Poison;

// Holds the recording host objects to exact numbers: references, service requests, root requests
// and messages. ExpectCountsExactly puts four kinds of object through the same counting steps; the
// tests after it follow the locator through registration, turns, planned failures and its record
// limit, then the root provider, the sink and the complete host. The objects are local variables
// of the tests, so a count is a record and does not decide their lifetime. Many out-pointers start
// as Poison, so that finding nullptr there proves that the call wrote it.
template <class Object>
void ExpectCountsExactly(Object& object, ulk::InterfaceId own_id) {
  EXPECT_EQ(object.AddRef(), 1);
  EXPECT_EQ(object.AddRef(), 2);
  EXPECT_EQ(object.Release(), 1);
  EXPECT_EQ(object.Release(), 0);
  // Owned by the test: a count of 0 deletes nothing, and counting goes on.
  EXPECT_EQ(object.AddRef(), 1);
  EXPECT_EQ(object.references(), 1);

  struct Case {
    ulk::InterfaceId iid;
    bool answers;
  };
  std::vector<Case> cases = {{ulk::IObjectInterfaceId, true},
                             {kd::IQuiranServiceInterfaceId, false},
                             {0xFFFFFFFFu, false}};
  // The locator is passed with the IObject id as its own, which the list already holds. It
  // therefore gets three cases, and the other objects get four.
  if (own_id != ulk::IObjectInterfaceId) {
    cases.push_back({own_id, true});
  }
  std::int32_t answered = 0;
  for (const Case& c : cases) {
    void* out = Poison<void>();
    const ulk::Result result = object.QueryInterface(c.iid, &out);
    EXPECT_EQ(result, c.answers ? ulk::ResultOk : ulk::ResultNoInterface) << std::hex << c.iid;
    // The address given out must be that of the object itself, and a refused id must clear the
    // pointer rather than leave the poison in it.
    EXPECT_EQ(out, c.answers ? static_cast<void*>(&object) : nullptr) << std::hex << c.iid;
    answered += c.answers ? 1 : 0;
  }
  // One reference was open before the loop and each answered query adds one. The locator answers
  // one id and ends at 2 references after 4 AddRefs; the others answer two ids and end at 3 after
  // 5.
  EXPECT_EQ(object.references(), 1 + answered);
  EXPECT_EQ(object.add_refs(), 3 + answered);
  EXPECT_EQ(object.releases(), 2);
  // Refused queries are counted too.
  EXPECT_EQ(object.query_interface_calls(), static_cast<std::int32_t>(cases.size()));
}

TEST(HostObjects, CountExactlyAndAnswerForTheirOwnIds) {
  sim::Kernel kernel;
  sim::ServiceLocator locator;
  sim::Tracer tracer;
  // Takes the root from the kernel, which must therefore be built first.
  sim::RootProvider root_provider(kernel.root());
  sim::MessageSink sink;
  ExpectCountsExactly(locator, ulk::IObjectInterfaceId);
  ExpectCountsExactly(tracer, ulk::ITracerInterfaceId);
  ExpectCountsExactly(root_provider, kd::IQuiranRootProviderInterfaceId);
  ExpectCountsExactly(sink, kd::IQuiranMessageSinkInterfaceId);
}

TEST(HostObjects, CountsStayExactUnderConcurrentUse) {
  sim::Tracer tracer;
  constexpr unsigned Threads = 4;
  constexpr int Rounds = 1000;
  // Each round takes two references and returns one, a net gain of one. Four threads of 1000
  // rounds must end at exactly 4000 references and 4000 releases; a lost update would show in
  // either number.
  sim::KernelThreads threads(Threads, [&](unsigned) {
    for (int i = 0; i < Rounds; ++i) {
      tracer.AddRef();
      tracer.AddRef();
      tracer.Release();
    }
  });
  // The counters are read only after every thread has finished.
  threads.Join();
  EXPECT_EQ(tracer.references(), static_cast<std::int32_t>(Threads) * Rounds);
  EXPECT_EQ(tracer.releases(), static_cast<std::int32_t>(Threads) * Rounds);
}

TEST(ServiceLocator, GivesServicesRegisteredInTurnOnePerRequest) {
  sim::ServiceLocator locator;
  sim::Tracer first;
  sim::Tracer second;
  // The turn starts over after the last service: three requests give first, second, first.
  locator.RegisterInTurn(ulk::ITracerInterfaceId, 0, std::vector<ulk::ITracer*>{&first, &second});
  EXPECT_TRUE(locator.IsRegistered(ulk::ITracerInterfaceId, 0));
  std::vector<void*> given;
  for (int i = 0; i < 3; ++i) {
    void* out = Poison<void>();
    EXPECT_EQ(locator.GetService(ulk::ITracerInterfaceId, 0, &out), ulk::ResultOk);
    given.push_back(out);
  }
  // Each tracer is cast to the interface before it becomes a void*, because a base class pointer
  // may differ from the address of the whole object.
  EXPECT_EQ(given, (std::vector<void*>{static_cast<ulk::ITracer*>(&first),
                                       static_cast<ulk::ITracer*>(&second),
                                       static_cast<ulk::ITracer*>(&first)}));
  EXPECT_EQ(first.references(), 2);
  EXPECT_EQ(second.references(), 1);
  // From here on each request gets second. Its count goes from 1 to 2, which is why both tracers
  // are released twice below.
  locator.Register(ulk::ITracerInterfaceId, 0, static_cast<ulk::ITracer*>(&second));
  void* out = Poison<void>();
  EXPECT_EQ(locator.GetService(ulk::ITracerInterfaceId, 0, &out), ulk::ResultOk);
  EXPECT_EQ(out, static_cast<ulk::ITracer*>(&second)) << "a plain registration replaces the turn";
  first.Release();
  first.Release();
  second.Release();
  second.Release();
}

TEST(ServiceLocator, GivesRegisteredServicesWithOneReferenceAndRecordsEveryRequest) {
  sim::ServiceLocator locator;
  sim::Tracer tracer;
  void* out = Poison<void>();
  EXPECT_EQ(locator.GetService(ulk::ITracerInterfaceId, 0, &out),
            sim::ServiceLocator::MissingResult);
  EXPECT_EQ(out, nullptr);

  locator.Register(ulk::ITracerInterfaceId, 0, static_cast<ulk::ITracer*>(&tracer));
  EXPECT_EQ(tracer.references(), 0) << "registering takes no reference";
  out = Poison<void>();
  EXPECT_EQ(locator.GetService(ulk::ITracerInterfaceId, 0, &out), ulk::ResultOk);
  EXPECT_EQ(out, static_cast<ulk::ITracer*>(&tracer));
  EXPECT_EQ(tracer.references(), 1);
  // The same interface id with another service id is another service.
  out = Poison<void>();
  // Results below zero are failures and those from zero up are successes; the tests rely on the
  // sign where the exact code does not matter.
  EXPECT_LT(locator.GetService(ulk::ITracerInterfaceId, 1, &out), 0);
  EXPECT_EQ(out, nullptr);

  locator.Unregister(ulk::ITracerInterfaceId, 0);
  EXPECT_FALSE(locator.IsRegistered(ulk::ITracerInterfaceId, 0));
  EXPECT_LT(locator.GetService(ulk::ITracerInterfaceId, 0, &out), 0);
  // Unregistering stops further requests but does not take back the reference already given.
  EXPECT_EQ(tracer.references(), 1);

  const auto requests = locator.requests();
  // The four requests in order are the one before registration, the successful one, the one for
  // service id 1 and the one after Unregister. Failed requests are recorded like successful ones.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].iid, ulk::ITracerInterfaceId);
  EXPECT_EQ(requests[1].service_id, 0u);
  EXPECT_EQ(requests[1].result, ulk::ResultOk);
  EXPECT_TRUE(requests[1].gave_reference);
  EXPECT_EQ(requests[2].service_id, 1u);
  EXPECT_FALSE(requests[3].gave_reference);
  // Counts by interface and service id together, so the request for service id 1 is left out.
  EXPECT_EQ(locator.RequestCount(ulk::ITracerInterfaceId, 0), 3u);
  locator.ClearRequests();
  EXPECT_TRUE(locator.requests().empty());
  // With no place to put the service, the call must report failure instead of writing.
  EXPECT_EQ(locator.GetService(ulk::ITracerInterfaceId, 0, nullptr), ulk::ResultFailed);
}

TEST(ServiceLocator, FailsAServiceWithNullOrACountedReference) {
  sim::ServiceLocator locator;
  sim::MessageSink sink;
  const ulk::InterfaceId iid = kd::IQuiranMessageSinkInterfaceId;
  const ulk::ServiceId id = kd::MessageSinkServiceId;
  locator.Register(iid, id, static_cast<kd::IQuiranMessageSink*>(&sink));

  // The planned failure goes before the registration, which stays in place and answers again after
  // StopFailingService.
  locator.FailService(iid, id, ulk::ResultNotFound);
  void* out = Poison<void>();
  EXPECT_EQ(locator.GetService(iid, id, &out), ulk::ResultNotFound);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(sink.references(), 0);

  // With true as the fourth argument the call fails and still hands out the service with a counted
  // reference. This lets a test see whether a caller releases what it got from a failed call.
  locator.FailService(iid, id, ulk::ResultFailed, true);
  EXPECT_EQ(locator.GetService(iid, id, &out), ulk::ResultFailed);
  EXPECT_EQ(out, static_cast<kd::IQuiranMessageSink*>(&sink));
  EXPECT_EQ(sink.references(), 1) << "the caller must release what a failed call left";
  EXPECT_TRUE(locator.requests().back().gave_reference);

  locator.StopFailingService(iid, id);
  EXPECT_EQ(locator.GetService(iid, id, &out), ulk::ResultOk);
  // One reference is left from the failed call and one comes from this success.
  EXPECT_EQ(sink.references(), 2);
}

TEST(ServiceLocator, AServiceCanAppearLater) {
  sim::ServiceLocator locator;
  sim::MessageSink sink;
  const ulk::InterfaceId iid = kd::IQuiranMessageSinkInterfaceId;
  const ulk::ServiceId id = kd::MessageSinkServiceId;
  locator.Register(iid, id, static_cast<kd::IQuiranMessageSink*>(&sink));
  // Missing for the next two requests, then there.
  locator.FailService(iid, id, sim::ServiceLocator::MissingResult, false, 2);
  // The last argument of FailService limits the failure to two requests, so the third and fourth
  // find the sink and leave the two references checked below.
  std::vector<bool> found;
  for (int i = 0; i < 4; ++i) {
    void* out = nullptr;
    found.push_back(locator.GetService(iid, id, &out) >= 0);
  }
  EXPECT_THAT(found, ElementsAre(false, false, true, true));
  EXPECT_EQ(sink.references(), 2);
}

// With a limit, the first requests are kept and all are counted: a long run holds steady.
TEST(ServiceLocator, KeepsOnlyTheFirstRequestsUpToItsLimit) {
  sim::ServiceLocator locator;
  sim::Tracer tracer;
  locator.Register(ulk::ITracerInterfaceId, 0, static_cast<ulk::ITracer*>(&tracer));
  locator.set_request_limit(2);
  // Only service id 0 is registered. The requests for id 1 fail and leave out null, so nothing is
  // released for them. Only the requests for 0 and 1 at the front are kept, while the counts still
  // reach 3 and 2.
  for (ulk::ServiceId service_id : {0u, 1u, 0u, 0u, 1u}) {
    void* out = nullptr;
    locator.GetService(ulk::ITracerInterfaceId, service_id, &out);
    if (out != nullptr) {
      tracer.Release();
    }
  }
  const auto requests = locator.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].service_id, 0u);
  EXPECT_EQ(requests[1].service_id, 1u);
  EXPECT_EQ(locator.RequestCount(ulk::ITracerInterfaceId, 0), 3u);
  EXPECT_EQ(locator.RequestCount(ulk::ITracerInterfaceId, 1), 2u);
  locator.ClearRequests();  // the limit stays and counts from the start again
  void* out = nullptr;
  // After the clearing there is room in the record again, so this failed request is kept, and the
  // count for service id 0 starts from zero.
  locator.GetService(ulk::ITracerInterfaceId, 1, &out);
  EXPECT_EQ(locator.requests().size(), 1u);
  EXPECT_EQ(locator.RequestCount(ulk::ITracerInterfaceId, 0), 0u);
  EXPECT_EQ(tracer.references(), 0);
}

TEST(RootProvider, HandsOutTheRootUncountedOrFails) {
  sim::Kernel kernel;
  sim::RootProvider provider(kernel.root());
  quiran::KernelObject* root = Poison<quiran::KernelObject>();
  EXPECT_EQ(provider.GetRoot(&root), ulk::ResultOk);
  // The root comes without a reference of its own, so nothing is released here.
  EXPECT_EQ(root, kernel.root());

  provider.FailGetRoot(ulk::ResultFailed);
  root = Poison<quiran::KernelObject>();
  EXPECT_EQ(provider.GetRoot(&root), ulk::ResultFailed);
  EXPECT_EQ(root, nullptr);
  // With true as the second argument the call reports failure but still sets the root, a case that
  // a caller has to tell apart from success by the result alone.
  provider.FailGetRoot(ulk::ResultNotFound, true);
  EXPECT_EQ(provider.GetRoot(&root), ulk::ResultNotFound);
  EXPECT_EQ(root, kernel.root());

  provider.StopFailing();
  // A null root is handed out as a success: callers must look at the pointer as well as the
  // result.
  provider.set_root(nullptr);
  EXPECT_EQ(provider.GetRoot(&root), ulk::ResultOk);
  EXPECT_EQ(root, nullptr);
  // Two successes and two failures: every call to GetRoot counts.
  EXPECT_EQ(provider.get_root_calls(), 4);
  EXPECT_EQ(provider.references(), 0);
}

TEST(MessageSink, RecordsKeyCopiesAndRunsTheHandlerDuringTheCall) {
  sim::MessageSink sink;
  std::vector<kd::MessageKey> seen;
  // Only passed along and compared, never dereferenced, so a poison pointer will do.
  ulk::IStorage* const storage = Poison<ulk::IStorage>();
  sink.SetHandler([&](const kd::MessageKey& key, ulk::IStorage* given) {
    seen.push_back(key);
    EXPECT_EQ(given, storage);
    // The handler asks the sink a question while the sink is still inside OnMessage, so the sink
    // must be able to answer during its own call.
    EXPECT_EQ(sink.calls_in_progress(), 1u);
  });
  sink.set_result(ulk::ResultFailed);
  {
    // The same variable is changed for the second message. If the sink kept the pointer instead of
    // a copy, messages[0] would show the second key.
    kd::MessageKey key{5, 1};
    EXPECT_EQ(sink.OnMessage(&key, storage), ulk::ResultFailed);
    key = kd::MessageKey{0xFFFFFFFFu, 2};  // the record holds a copy
    sink.OnMessage(&key, storage);
  }
  const auto messages = sink.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].key, (kd::MessageKey{5, 1}));
  EXPECT_EQ(messages[1].key, (kd::MessageKey{0xFFFFFFFFu, 2}));
  EXPECT_EQ(messages[0].storage, storage);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(sink.overlapping_calls(), 0u);
  EXPECT_EQ(sink.max_concurrent_calls(), 1u);
  EXPECT_EQ(sink.calls_in_progress(), 0u);

  // Removes the handler, so the call below leaves seen at 2. The null key goes into a count of its
  // own.
  sink.SetHandler(nullptr);
  sink.OnMessage(nullptr, nullptr);
  EXPECT_EQ(sink.null_key_calls(), 1u);
  EXPECT_EQ(seen.size(), 2u);
  sink.ClearMessages();
  EXPECT_EQ(sink.message_count(), 0u);
}

TEST(MessageSink, KeepsOnlyTheFirstMessagesUpToItsLimit) {
  sim::MessageSink sink;
  sink.set_message_limit(3);
  int handled = 0;
  sink.SetHandler([&](const kd::MessageKey&, ulk::IStorage*) { ++handled; });
  for (std::uint32_t id = 0; id < 10; ++id) {
    // The ids run from 0 to 9. With a limit of 3 the sink keeps 0, 1 and 2, so messages[2] has id
    // 2, while the count goes on to 10.
    const kd::MessageKey key{1, id};
    sink.OnMessage(&key, nullptr);
  }
  const auto messages = sink.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2].key, (kd::MessageKey{1, 2}));
  EXPECT_EQ(sink.message_count(), 10u);
  EXPECT_EQ(handled, 10) << "every message still runs the handler";
  sink.ClearMessages();
  EXPECT_EQ(sink.message_count(), 0u);
}

TEST(MessageSink, DetectsOverlappingCalls) {
  sim::MessageSink sink;
  std::mutex mutex;
  std::condition_variable both_inside;
  int inside = 0;
  // Each call waits until the other has begun: the two calls surely overlap.
  sink.SetHandler([&](const kd::MessageKey&, ulk::IStorage*) {
    std::unique_lock<std::mutex> lock(mutex);
    ++inside;
    both_inside.notify_all();
    // The wait gives up the mutex, which lets the second call enter and raise inside to 2. The
    // number never goes down again, so both calls see the condition hold. A sink that let in one
    // call at a time would leave the first waiting here for good.
    both_inside.wait(lock, [&] { return inside == 2; });
  });
  sim::KernelThreads threads(2, [&](unsigned index) {
    const kd::MessageKey key{1, index};
    sink.OnMessage(&key, nullptr);
  });
  threads.Join();
  // Only the call that begins while the other is inside counts as overlapping, so two calls make
  // one overlap and a maximum of two at once.
  EXPECT_EQ(sink.overlapping_calls(), 1u);
  EXPECT_EQ(sink.max_concurrent_calls(), 2u);
  EXPECT_EQ(sink.message_count(), 2u);
}

TEST(Host, RegistersTheStandardServices) {
  sim::Kernel kernel;
  sim::Host host(kernel);
  struct Case {
    ulk::InterfaceId iid;
    ulk::ServiceId service_id;
    void* expected;
  };
  // The last row asks for the sink's interface under service id 0. It is registered only under its
  // own service id, so null is expected.
  const Case cases[] = {
      {ulk::IAllocatorInterfaceId, 0, static_cast<ulk::IAllocator*>(&host.allocator)},
      {ulk::ITracerInterfaceId, 0, static_cast<ulk::ITracer*>(&host.tracer)},
      {kd::IQuiranRootProviderInterfaceId, 0,
       static_cast<kd::IQuiranRootProvider*>(&host.root_provider)},
      {kd::IQuiranMessageSinkInterfaceId, kd::MessageSinkServiceId,
       static_cast<kd::IQuiranMessageSink*>(&host.sink)},
      {kd::IQuiranMessageSinkInterfaceId, 0, nullptr},
  };
  EXPECT_EQ(host.references(), 0);
  EXPECT_EQ(host.HeldReferences(), "");
  for (const Case& c : cases) {
    void* out = Poison<void>();
    EXPECT_EQ(host.services()->GetService(c.iid, c.service_id, &out) >= 0, c.expected != nullptr)
        << std::hex << c.iid;
    EXPECT_EQ(out, c.expected) << std::hex << c.iid;
  }
  // One reference for each of the four services found; the failed request adds none.
  EXPECT_EQ(host.references(), 4);
  EXPECT_EQ(host.HeldReferences(), "allocator 1, tracer 1, root provider 1, sink 1");

  kd::IQuiranRootProvider* provider = &host.root_provider;
  quiran::KernelObject* root = nullptr;
  EXPECT_EQ(provider->GetRoot(&root), ulk::ResultOk);
  EXPECT_EQ(root, kernel.root());
  host.allocator.Release();
  host.tracer.Release();
  host.root_provider.Release();
  host.sink.Release();
  EXPECT_EQ(host.references(), 0);
}

// A module that releases an object once more than it took it must be told so in words, not
// as a negative count, and a surplus on one object must not hide a lack on another.
TEST(Host, NamesObjectsReleasedMoreOftenThanTaken) {
  sim::Kernel kernel;
  sim::Host host(kernel);
  host.allocator.AddRef();
  host.sink.Release();
  // The sum is 1 for the allocator and -1 for the sink, so 0 here does not prove that the objects
  // are balanced. HeldReferences names only what is still held, and OverReleases only what went
  // below zero.
  EXPECT_EQ(host.references(), 0);
  EXPECT_EQ(host.HeldReferences(), "allocator 1");
  EXPECT_EQ(host.OverReleases(), "the sink once more than it took it");
  host.tracer.Release();
  host.tracer.Release();
  // The tracer comes before the sink although the sink went below zero first: the order is that of
  // the host's objects, not of the releases.
  EXPECT_EQ(host.OverReleases(),
            "the tracer 2 times more than it took it and the sink once more than it took it");
  host.allocator.Release();
  // Taking the missing references brings each count back to 0, and the text becomes empty again.
  host.sink.AddRef();
  host.tracer.AddRef();
  host.tracer.AddRef();
  EXPECT_EQ(host.OverReleases(), "");
}

}  // namespace
