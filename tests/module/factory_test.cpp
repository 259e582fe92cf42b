/*
 * Checks the module's GetFactory function and the factory it returns: one shared object, the ids
 * it accepts, null out pointers, unloading and racing callers. Tests that need the factory fetch
 * it with kd::BridgeClassId and keep the raw pointer without giving it back, since AddRef and
 * Release both report 0. Refusals are told apart by result code, so the codes matter as much as
 * the pointers.
 */
#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/result_codes.h"
#include "tests/support/interface_checks.h"
#include "tests/support/module_fixture.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

using test_support::Poison;

class FactoryTest : public test_support::ModuleFixture {};

TEST_F(FactoryTest, HandsOutOneStaticFactory) {
  ulk::IObjectFactory* first = Poison<ulk::IObjectFactory>();
  ulk::IObjectFactory* second = Poison<ulk::IObjectFactory>();
  ASSERT_EQ(GetFactory(kd::BridgeClassId, &first), ulk::ResultOk);
  ASSERT_EQ(GetFactory(kd::BridgeClassId, &second), ulk::ResultOk);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);

  // Static: counting does nothing and the factory stays usable after any Release.
  EXPECT_EQ(first->AddRef(), 0);
  EXPECT_EQ(first->Release(), 0);
  // A second Release against a single AddRef would also use up the reference from GetFactory if
  // the factory really counted.
  EXPECT_EQ(first->Release(), 0);
  void* again = Poison<void>();
  EXPECT_EQ(first->QueryInterface(ulk::IObjectFactoryInterfaceId, &again), ulk::ResultOk);
  EXPECT_EQ(again, first);
}

TEST_F(FactoryTest, RefusesEveryOtherClassId) {
  for (ulk::ClassId class_id :
       {0u, ulk::IObjectFactoryInterfaceId, 1u, 0xA4EE2BE3u, 0x24EE2BE2u, 0xFFFFFFFFu}) {
    // The pointer starts poisoned, so the null check below shows that a refusal writes null
    // itself.
    ulk::IObjectFactory* factory = Poison<ulk::IObjectFactory>();
    EXPECT_EQ(GetFactory(class_id, &factory), ulk::ResultNotFound) << std::hex << class_id;
    EXPECT_EQ(factory, nullptr) << std::hex << class_id;
  }
}

TEST_F(FactoryTest, AnswersForIObjectAndIObjectFactoryOnly) {
  ulk::IObjectFactory* factory = nullptr;
  ASSERT_EQ(GetFactory(kd::BridgeClassId, &factory), ulk::ResultOk);
  test_support::ExpectInterfaces(factory, {
                                              {ulk::IObjectInterfaceId, true},
                                              {ulk::IObjectFactoryInterfaceId, true},
                                              {kd::IQuiranServiceInterfaceId, false},
                                              {ulk::IAllocatorInterfaceId, false},
                                              {0xFFFFFFFFu, false},
                                          });
}

TEST_F(FactoryTest, HoldingTheFactoryDoesNotLockTheModule) {
  EXPECT_EQ(CanUnload(), 0);
  ulk::IObjectFactory* factory = nullptr;
  ASSERT_EQ(GetFactory(kd::BridgeClassId, &factory), ulk::ResultOk);
  // Still 0 while the factory pointer is held, so a host must not rely on that pointer to keep the
  // module loaded.
  EXPECT_EQ(CanUnload(), 0);
}

TEST_F(FactoryTest, NullOutIsRefusedWithoutWriting) {
  EXPECT_EQ(GetFactory(kd::BridgeClassId, nullptr), ulk::ResultFailed);
  // Class id 0 with a valid out pointer gives ResultNotFound, so ResultFailed here shows that the
  // null check takes precedence over the class lookup.
  EXPECT_EQ(GetFactory(0, nullptr), ulk::ResultFailed);

  ulk::IObjectFactory* factory = nullptr;
  ASSERT_EQ(GetFactory(kd::BridgeClassId, &factory), ulk::ResultOk);
  EXPECT_EQ(factory->QueryInterface(ulk::IObjectInterfaceId, nullptr), ulk::ResultFailed);
  EXPECT_EQ(factory->QueryInterface(0xFFFFFFFFu, nullptr), ulk::ResultFailed);
}

TEST_F(FactoryTest, ThreadsRacingOnTheFirstCallAllGetTheSameFactory) {
  constexpr int kThreads = 16;
  // Counts down from 16 as threads arrive; each spins until it reads 0, so none calls GetFactory
  // before all have started.
  std::atomic<int> waiting{kThreads};
  // Sized before any thread starts and never resized, so each thread can write its own element
  // without a lock.
  std::vector<ulk::IObjectFactory*> factories(kThreads, nullptr);
  std::vector<ulk::Result> results(kThreads, ulk::ResultFailed);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Start together, so that the first calls overlap.
      --waiting;
      while (waiting.load() > 0) {
        std::this_thread::yield();
      }
      results[static_cast<std::size_t>(t)] =
          GetFactory(kd::BridgeClassId, &factories[static_cast<std::size_t>(t)]);
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[static_cast<std::size_t>(t)], ulk::ResultOk);
    EXPECT_NE(factories[static_cast<std::size_t>(t)], nullptr);
    EXPECT_EQ(factories[static_cast<std::size_t>(t)], factories[0]);
  }
}

}  // namespace
