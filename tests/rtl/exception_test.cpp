/*
 * Checks how the ulk exceptions copy, throw, clone and destroy themselves, and who owns their
 * message and nested exception at each point. Message buffers are followed through HeapScope,
 * while exception objects made with new are followed through the two counters of CountedError. The
 * fixture zeroes those counters before a test and compares them after it. Most tests build a
 * source, derive a second exception from it, and pass both to ExpectSameFields.
 */
#include "ulk/rtl/exception.h"

#include "tests/support/allocation_sweep.h"
#include "tests/support/rtl_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>

namespace {

using rtl_test::BlockSource;
using rtl_test::FailEachAllocation;
using rtl_test::FailureRun;
using rtl_test::HeapScope;
using rtl_test::Holder;
using rtl_test::Pattern;
using rtl_test::Str;
using rtl_test::Text;
using rtl_test::W;
using ulk::Exception;
using ulk::RuntimeError;
using ulk::wstring_t;
using Allocator = ulk::RefPtr<ulk::IAllocator>;

static_assert(std::is_abstract_v<Exception>, "Throw and Clone are left to ExceptionBase");
static_assert(std::is_base_of_v<std::exception, Exception> &&
                  std::is_base_of_v<ulk::ExceptionBase<RuntimeError, Exception>, RuntimeError>,
              "the class tree");

// The tests compare file() with EXPECT_EQ, which compares addresses for a const char*, so an
// exception has to keep this very pointer through copies, throws and clones.
constexpr const char* kFile = "o:\\include\\ulk/rtl/objbase";

/// An exception type that counts its blocks on the free store, so that Clone's memory
/// can be followed without replacing the global operator new.
class CountedError : public ulk::ExceptionBase<CountedError, Exception> {
 public:
  CountedError(const char* file, std::int32_t line, std::uint32_t auxiliary,
               const wstring_t& message)
      : ExceptionBase(file, line, auxiliary, message) {}

  // A class-scope operator new is picked by a plain new of this type, so both the tests' own
  // objects and the ones Clone makes are counted.
  static void* operator new(std::size_t size) {
    ++news;
    return ::operator new(size);
  }
  // Runs for a delete through Exception* too, because the virtual destructor selects the operator
  // delete of the dynamic type. It also runs when a constructor throws inside a new expression.
  static void operator delete(void* block) noexcept {
    ++deletes;
    ::operator delete(block);
  }

  // The counters are static and so shared by all tests, which is why SetUp has to zero them.
  inline static int news = 0;
  inline static int deletes = 0;
};

class ExceptionTest : public testing::Test {
 protected:
  void SetUp() override {
    CountedError::news = 0;
    CountedError::deletes = 0;
  }
  // Runs after the test body's locals are gone, so exceptions still owned by a local at the end of
  // a test are counted as deleted here.
  void TearDown() override { EXPECT_EQ(CountedError::news, CountedError::deletes); }
};

// The copy's message must have no allocator, whatever the source was built with.
void ExpectSameFields(const Exception& copy, const Exception& source) {
  EXPECT_EQ(copy.file(), source.file());
  EXPECT_EQ(copy.line(), source.line());
  EXPECT_EQ(copy.auxiliary(), source.auxiliary());
  EXPECT_EQ(Str(copy.message()), Str(source.message()));
  EXPECT_EQ(copy.message().allocator(), nullptr);
  // A message of up to 7 characters sits inside the string object and has no separate buffer to
  // compare. A longer one must have been copied to a new block.
  if (!source.message().uses_inline_buffer()) {
    EXPECT_NE(copy.message().data(), source.message().data()) << "a buffer of its own";
  }
}

TEST_F(ExceptionTest, ServiceErrorsCarryTheirSiteAndMessage) {
  struct Site {
    std::int32_t line;
    const ulk::wchar16* message;
    const char* ascii;
  };
  const Site sites[] = {
      {125, ULK_WIDE("GetAllocator error: can't get interface"),
       "GetAllocator error: can't get interface"},
      {133, ULK_WIDE("GetTracer error: can't get interface"),
       "GetTracer error: can't get interface"},
  };
  for (const Site& site : sites) {
    SCOPED_TRACE(site.line);
    // Opened before the throw and read after the handler, when the exception object and the text
    // taken from it are both destroyed, so the count must be back at zero.
    HeapScope heap;
    try {
      ulk::ThrowRuntimeError(kFile, site.line, site.message);
    } catch (const RuntimeError& error) {
      EXPECT_STREQ(error.what(), "RuntimeError");
      EXPECT_EQ(error.file(), kFile);
      EXPECT_EQ(error.line(), site.line);
      EXPECT_EQ(error.auxiliary(), 0u);
      EXPECT_EQ(error.nested(), nullptr);
      const wstring_t text = error.GetMessageText();
      EXPECT_EQ(Str(text), W(site.ascii));
      EXPECT_EQ(text.allocator(), nullptr);
    }
    EXPECT_EQ(heap.Live(), 0);
  }
}

TEST_F(ExceptionTest, AThrownRuntimeErrorIsCaughtAsEachOfItsBases) {
  const auto raise = [] { ulk::ThrowRuntimeError(kFile, 7, ULK_WIDE("x")); };
  EXPECT_THROW(raise(), RuntimeError);
  using Base = ulk::ExceptionBase<RuntimeError, Exception>;
  // The alias keeps the comma of the template arguments away from the macro, which would split its
  // arguments there.
  EXPECT_THROW(raise(), Base);
  EXPECT_THROW(raise(), Exception);
  EXPECT_THROW(raise(), std::exception);
}

TEST_F(ExceptionTest, TheMessageNeverKeepsAnAllocator) {
  // Declared before the strings and the exception, so it outlives whatever may still refer to it.
  sim::CountingAllocator allocator;
  HeapScope heap;
  std::optional<wstring_t> text;
  {
    // Thirty characters do not fit in the inline buffer, so this string takes one block from the
    // allocator and holds one reference to it.
    const wstring_t message(Pattern(30).c_str(), Holder(allocator));
    const RuntimeError error(kFile, 1, 0, message);
    EXPECT_EQ(error.message().allocator(), nullptr);
    EXPECT_EQ(allocator.allocate_calls(), 1);  // the given message's own buffer
    EXPECT_EQ(allocator.references(), 1);
    // The temporary from GetMessageText is destroyed at the end of this statement, so only the new
    // text's block remains. The null Allocator() sends that block to the process heap.
    text.emplace(error.GetMessageText(), Allocator());
    EXPECT_EQ(heap.Live(), 2);  // the exception's message and the text
  }
  // The text outlives the exception and the allocator's reference.
  EXPECT_EQ(allocator.references(), 0);
  EXPECT_EQ(Str(*text), Pattern(30));
  EXPECT_EQ(text->allocator(), nullptr);
  text.reset();
  EXPECT_EQ(heap.Live(), 0);
}

TEST_F(ExceptionTest, ACopyHasEqualFieldsAndItsOwnMessage) {
  // Three characters stay in the inline buffer and thirty need a block, so both ways of storing a
  // message are copied.
  for (std::size_t length : {3u, 30u}) {
    SCOPED_TRACE(length);
    const RuntimeError source(kFile, 42, 0xDEADBEEF,
                              wstring_t(Pattern(length).c_str(), Allocator()));
    const RuntimeError copy(source);
    ExpectSameFields(copy, source);
    EXPECT_STREQ(copy.what(), "RuntimeError");
  }
}

TEST_F(ExceptionTest, ThrowThroughTheBaseThrowsARuntimeError) {
  const RuntimeError source(kFile, 9, 5, wstring_t(Pattern(12).c_str(), Allocator()));
  const Exception& base = source;
  try {
    // The static type here is Exception, yet the handler must receive a RuntimeError: Throw has to
    // throw the dynamic type without slicing it.
    base.Throw();
  } catch (const RuntimeError& thrown) {
    EXPECT_NE(&thrown, &source);
    ExpectSameFields(thrown, source);
  }
}

TEST_F(ExceptionTest, CloneIsDeletedThroughTheBase) {
  HeapScope heap;
  {
    const RuntimeError source(kFile, 11, 3, wstring_t(Pattern(25).c_str(), Allocator()));
    std::unique_ptr<Exception> clone(static_cast<const Exception&>(source).Clone());
    ASSERT_NE(dynamic_cast<RuntimeError*>(clone.get()), nullptr);
    ExpectSameFields(*clone, source);
    // The two blocks are the messages of the source and of the clone, 25 characters each. The
    // clone object itself comes from operator new and is not part of this count.
    EXPECT_EQ(heap.Live(), 2);
  }
  EXPECT_EQ(heap.Live(), 0);

  const CountedError counted(kFile, 1, 0, wstring_t(Pattern(25).c_str(), Allocator()));
  Exception* clone = counted.Clone();
  EXPECT_EQ(CountedError::news, 1);
  delete clone;
  EXPECT_EQ(CountedError::deletes, 1);
}

TEST_F(ExceptionTest, CloneGivesItsMemoryBackWhenTheCopyFails) {
  const CountedError source(kFile, 1, 0, wstring_t(Pattern(25).c_str(), Allocator()));
  HeapScope heap;
  // The source already has its buffer, so the first process-heap request that can fail is the one
  // for the message of the clone.
  rtl_test::Seams().heap_failure.Arm(1);
  EXPECT_THROW(source.Clone(), std::bad_alloc);
  EXPECT_EQ(CountedError::news, 1);
  // The copy constructor throws after operator new has succeeded, so the language returns the
  // block through CountedError::operator delete. Without that, news would be 1 and deletes 0.
  EXPECT_EQ(CountedError::deletes, 1);
  EXPECT_EQ(heap.Live(), 0);
}

TEST_F(ExceptionTest, DestructionTouchesOnlyTheMessage) {
  for (std::size_t length : {3u, 30u}) {
    SCOPED_TRACE(length);
    const wstring_t message(Pattern(length).c_str(), Allocator());
    // Opened after the message is built, so it counts only what the exception itself takes:
    // nothing for 3 characters, one block for 30.
    HeapScope heap;
    { const RuntimeError error(kFile, 1, 0, message); }
    EXPECT_EQ(heap.Allocations(), length > 7 ? 1 : 0);
    EXPECT_EQ(heap.Releases(), heap.Allocations());
  }
}

// A copy never shares the nested exception: it owns a clone, and each one is deleted once.
TEST_F(ExceptionTest, CopiesOwnTheirNestedException) {
  HeapScope heap;
  {
    RuntimeError outer(kFile, 1, 0, wstring_t(Pattern(20).c_str(), Allocator()));
    // AdoptNested takes ownership of the raw pointer, so nothing here deletes the object.
    outer.AdoptNested(
        new CountedError(kFile, 2, 7, wstring_t(Pattern(15, 'n').c_str(), Allocator())));
    // The copy clones the nested exception through its base, so its dynamic type has to survive as
    // well as its fields.
    const RuntimeError copy(outer);
    ASSERT_NE(copy.nested(), nullptr);
    EXPECT_NE(copy.nested(), outer.nested());
    ASSERT_NE(dynamic_cast<const CountedError*>(copy.nested()), nullptr);
    ExpectSameFields(*copy.nested(), *outer.nested());

    std::unique_ptr<Exception> clone(outer.Clone());
    EXPECT_NE(clone->nested(), outer.nested());
    try {
      outer.Throw();
    } catch (const RuntimeError& thrown) {
      EXPECT_NE(thrown.nested(), outer.nested());
      ExpectSameFields(*thrown.nested(), *outer.nested());
    }
    EXPECT_EQ(CountedError::news, 4);  // the original and three clones
  }
  // The copy, the clone, the thrown object and outer have each deleted the one nested exception
  // they owned.
  EXPECT_EQ(CountedError::deletes, 4);
  EXPECT_EQ(heap.Live(), 0);

  RuntimeError outer(kFile, 1, 0, wstring_t(ULK_WIDE("outer"), Allocator()));
  outer.AdoptNested(new CountedError(kFile, 2, 0, wstring_t(ULK_WIDE("a"), Allocator())));
  outer.AdoptNested(new CountedError(kFile, 3, 0, wstring_t(ULK_WIDE("b"), Allocator())));
  // Four deletes come from the block above and the fifth from replacing "a". The one holding "b"
  // goes with outer, before TearDown compares the totals.
  EXPECT_EQ(CountedError::deletes, 5) << "the nested exception it replaced";
  EXPECT_EQ(outer.nested()->line(), 3);
}

TEST_F(ExceptionTest, FailedAllocationsLeakNothing) {
  FailEachAllocation(BlockSource::ProcessHeap, [](FailureRun& run) {
    RuntimeError outer(kFile, 1, 0, wstring_t(Pattern(20).c_str(), Allocator()));
    outer.AdoptNested(new CountedError(kFile, 2, 0, wstring_t(Pattern(15).c_str(), Allocator())));
    // Armed only now, so the failures fall on the code under test and not on building outer.
    run.Arm();
    try {
      ulk::ThrowRuntimeError(kFile, 125, ULK_WIDE("GetAllocator error: can't get interface"));
    } catch (const RuntimeError& error) {
      const RuntimeError copy(error);
      std::unique_ptr<Exception> clone(copy.Clone());
      const wstring_t text = clone->GetMessageText();
      EXPECT_EQ(Str(text), W("GetAllocator error: can't get interface"));
    }
    const RuntimeError with_nested(outer);
    std::unique_ptr<Exception> clone(outer.Clone());
    EXPECT_EQ(clone->nested()->line(), 2);
  });
  // The counters run on through all repetitions, so a nested exception lost in a single one would
  // show here.
  EXPECT_EQ(CountedError::news, CountedError::deletes);
}

}  // namespace
