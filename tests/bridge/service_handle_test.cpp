// The service handle, which no export shows: the ids it asks for, its exact error texts,
// and the references a failure leaves.
#include "bridge/service_handle.h"
#include "sim/host/service_locator.h"
#include "sim/host/tracer.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(ServiceHandle, WithoutALocatorEveryOperationThrows) {
  kd::ServiceHandle handle(kd::MessageSinkServiceId, kd::IQuiranMessageSinkInterfaceId, nullptr);
  for (int operation = 0; operation < 2; ++operation) {
    try {
      if (operation == 0) {
        handle.IsAvailable();
      } else {
        handle.Get<ulk::IObject>();
      }
      ADD_FAILURE() << "operation " << operation << " did not throw";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "servicelocator is 0!");
    }
  }
}

TEST(ServiceHandle, AsksForItsOwnIdsAndReleasesWhatAFailureLeaves) {
  sim::ServiceLocator locator;
  sim::Tracer service;
  const ulk::InterfaceId iid = 0x1234u;
  const ulk::ServiceId sid = 0x5678u;
  {
    kd::ServiceHandle handle(sid, iid, &locator);
    EXPECT_EQ(locator.references(), 1);
    EXPECT_FALSE(handle.IsAvailable());

    locator.Register(iid, sid, static_cast<ulk::ITracer*>(&service));
    EXPECT_TRUE(handle.IsAvailable());
    EXPECT_EQ(service.references(), 0) << "the probe keeps nothing";
    {
      ulk::RefPtr<ulk::ITracer> got = handle.Get<ulk::ITracer>();
      EXPECT_EQ(got.get(), &service);
      EXPECT_EQ(service.references(), 1);
    }
    locator.FailService(iid, sid, ulk::ResultFailed, true);
    EXPECT_FALSE(handle.IsAvailable()) << "only the result code counts";
    try {
      handle.Get<ulk::ITracer>();
      ADD_FAILURE() << "Get did not throw";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "no interface found");
    }
    EXPECT_EQ(service.references(), 0);
    for (const sim::ServiceRequest& request : locator.requests()) {
      EXPECT_EQ(request.iid, iid);
      EXPECT_EQ(request.service_id, sid);
    }
  }
  EXPECT_EQ(locator.references(), 0);
}

}  // namespace
