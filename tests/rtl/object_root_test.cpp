// The service root's errors and references, which no export shows: the exact texts, file
// and lines, and what each failure gives back.
#include "ulk/rtl/objbase/object_root.h"
#include "sim/host/counting_allocator.h"
#include "sim/host/service_locator.h"
#include "sim/host/tracer.h"
#include "ulk/rtl/exception.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Copies by length rather than up to a terminator, so a stray null inside the text would show up
// as a difference.
std::u16string Text(const ulk::wstring_t& text) {
  return std::u16string(text.data(), text.data() + text.length());
}

// Registers the allocator and the tracer under the default service id but leaves their reference
// counts at zero, so every count a test sees comes from the root it builds.
class ObjectRootTest : public ::testing::Test {
 protected:
  ObjectRootTest() {
    locator_.Register(ulk::IAllocatorInterfaceId, ulk::DefaultServiceId,
                      static_cast<ulk::IAllocator*>(&allocator_));
    locator_.Register(ulk::ITracerInterfaceId, ulk::DefaultServiceId,
                      static_cast<ulk::ITracer*>(&tracer_));
  }

  sim::ServiceLocator locator_;
  sim::CountingAllocator allocator_;
  sim::Tracer tracer_;
};

// The inner block ends the root's life before the last three checks: each count must go from 1
// back to 0, the locator's included.
TEST_F(ObjectRootTest, HoldsOneReferenceToEachServiceForItsLife) {
  {
    ulk::ObjectRootEx<ulk::StoreServiceStrategy> root(&locator_);
    EXPECT_EQ(root.locator(), &locator_);
    EXPECT_EQ(root.allocator(), &allocator_);
    EXPECT_EQ(root.tracer(), &tracer_);
    EXPECT_EQ(locator_.references(), 1);
    EXPECT_EQ(allocator_.references(), 1);
    EXPECT_EQ(tracer_.references(), 1);
  }
  EXPECT_EQ(locator_.references(), 0);
  EXPECT_EQ(allocator_.references(), 0);
  EXPECT_EQ(tracer_.references(), 0);
}

TEST_F(ObjectRootTest, AMissingServiceRaisesItsRuntimeError) {
  struct Case {
    ulk::InterfaceId missing;
    bool leave_reference;
    std::int32_t line;
    std::u16string message;
  };
  // Each service fails twice, without and with a reference left behind by the failed lookup; the
  // error must be the same both times.
  const Case cases[] = {
      {ulk::IAllocatorInterfaceId, false, 125, u"GetAllocator error: can't get interface"},
      {ulk::IAllocatorInterfaceId, true, 125, u"GetAllocator error: can't get interface"},
      {ulk::ITracerInterfaceId, false, 133, u"GetTracer error: can't get interface"},
      {ulk::ITracerInterfaceId, true, 133, u"GetTracer error: can't get interface"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    locator_.FailService(c.missing, ulk::DefaultServiceId, ulk::ResultFailed, c.leave_reference);
    try {
      ulk::ObjectRootEx<ulk::StoreServiceStrategy> root(&locator_);
      // Records the failure without leaving the test, so the service is still restored below and
      // the remaining rows run.
      ADD_FAILURE() << "no error raised";
    } catch (const ulk::RuntimeError& error) {
      EXPECT_STREQ(error.file(), "o:\\include\\ulk/rtl/objbase");
      EXPECT_EQ(error.line(), c.line);
      EXPECT_EQ(error.auxiliary(), 0u);
      EXPECT_EQ(Text(error.GetMessageText()), c.message);
      EXPECT_STREQ(error.what(), "RuntimeError");
    }
    // The fixture is shared by all rows, so the failure has to be lifted here; otherwise the
    // tracer rows would still have a failing allocator.
    locator_.StopFailingService(c.missing, ulk::DefaultServiceId);
    // Whatever had been acquired, the leftover reference included, is back.
    EXPECT_EQ(locator_.references(), 0);
    // The constructor threw, so there is no root whose destructor could release anything: zero
    // here means the failed construction itself gave back what it had taken.
    EXPECT_EQ(allocator_.references(), 0);
    EXPECT_EQ(tracer_.references(), 0);
  }
}

}  // namespace
