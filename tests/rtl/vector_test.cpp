/*
 * Checks the byte vector's contents, capacity, allocator traffic and behaviour on failure, with a
 * standard vector as the model for the bytes. A typical test builds a vector over a counting
 * allocator, fills it with a known sequence, resets the counts, runs one operation and compares
 * bytes, capacity and the sizes asked for. A null holder sends the vector to the process heap
 * instead, and a HeapScope does the counting there. Several tests close an inner scope before they
 * look at frees and references, because the destructor does the last of that work.
 */
#include "ulk/rtl/vector.h"

#include "tests/support/allocation_sweep.h"
#include "tests/support/container_snapshot.h"
#include "tests/support/rtl_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

using rtl_test::BlockSource;
using rtl_test::Bytes;
using rtl_test::Contents;
using rtl_test::FailEachAllocation;
using rtl_test::FailureRun;
using rtl_test::HeapScope;
using rtl_test::Holder;
using rtl_test::ScratchAllocator;
using rtl_test::Snap;
using rtl_test::Unchanged;
using ulk::vector_t;
using Allocator = ulk::RefPtr<ulk::IAllocator>;

// HostAllocator runs a test with a real holder, ProcessHeap with a null one, so both ways of
// getting a block face the same checks.
const BlockSource kSources[] = {BlockSource::HostAllocator, BlockSource::ProcessHeap};

/// `count` bytes 1, 2, 3, ... from `first`.
Bytes Sequence(std::size_t count, std::uint8_t first = 1) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The sum is a std::size_t, and the cast keeps its low eight bits. The longest run used here,
    // 31 bytes from 100, ends at 130 and does not wrap.
    bytes[i] = static_cast<std::uint8_t>(first + i);
  }
  return bytes;
}

// Empty `bytes` are fine: both pointers are then equal, possibly null, and append treats that as
// nothing to do.
void Append(vector_t& vector, const Bytes& bytes) {
  vector.append(bytes.data(), bytes.data() + bytes.size());
}

TEST(Vector, ConstructionTakesAReferenceAndNoBuffer) {
  sim::CountingAllocator allocator;
  {
    const vector_t plain;
    const vector_t with_allocator(Holder(allocator));
    const vector_t with_nothing(0, Holder(allocator));
    for (const vector_t* vector : {&plain, &with_allocator, &with_nothing}) {
      EXPECT_EQ(vector->begin(), nullptr);
      EXPECT_EQ(vector->end(), nullptr);
      EXPECT_EQ(vector->size(), 0u);
      EXPECT_EQ(vector->capacity(), 0u);
    }
    EXPECT_EQ(plain.allocator(), nullptr);
    EXPECT_EQ(with_allocator.allocator(), &allocator);
    // Two references for two vectors: the temporary holders are gone by now, and `plain` never had
    // an allocator.
    EXPECT_EQ(allocator.references(), 2);
  }
  // A capacity of 0 must not turn into a request for zero bytes, so the allocator is not called
  // even for `with_nothing`.
  EXPECT_EQ(allocator.allocate_calls(), 0);
  EXPECT_EQ(allocator.frees(), 0);
  EXPECT_EQ(allocator.references(), 0);
}

TEST(Vector, ConstructionWithCapacityTakesExactlyThatBuffer) {
  sim::CountingAllocator allocator;
  {
    vector_t vector(37, Holder(allocator));
    EXPECT_EQ(vector.size(), 0u);
    EXPECT_EQ(vector.capacity(), 37u);
    EXPECT_NE(vector.data(), nullptr);
    EXPECT_EQ(vector.begin(), vector.end());
    EXPECT_EQ(allocator.allocation_sizes(), std::vector<std::uint32_t>{37});
  }
  EXPECT_EQ(allocator.frees(), 1);
  EXPECT_EQ(allocator.releases(), 2);
  EXPECT_EQ(allocator.references(), 0);

  // With a null holder the block comes from the process heap, so the HeapScope sees the one
  // allocation and its return.
  HeapScope heap;
  { const vector_t vector(5, Allocator()); }
  EXPECT_EQ(heap.Allocations(), 1);
  EXPECT_EQ(heap.Live(), 0);
}

TEST(Vector, CopyTakesExactlyTheSizeAndTheGivenAllocator) {
  sim::CountingAllocator source_allocator;
  sim::CountingAllocator copy_allocator;
  // The source always has room for 64, so a copy that took over the capacity instead of the size
  // would show up in all three rounds.
  for (std::size_t size : {0u, 1u, 17u}) {
    SCOPED_TRACE(size);
    vector_t source(64, Holder(source_allocator));
    Append(source, Sequence(size));
    copy_allocator.ResetCounts();
    {
      const vector_t copy(source, Holder(copy_allocator));
      EXPECT_EQ(Contents(copy), Sequence(size));
      EXPECT_EQ(copy.capacity(), size);
      // An empty source gives a copy with no buffer at all, not a block of length zero.
      EXPECT_EQ(copy.data() == nullptr, size == 0);
      EXPECT_EQ(copy.allocator(), &copy_allocator);
      EXPECT_EQ(copy_allocator.allocation_sizes(),
                size == 0 ? std::vector<std::uint32_t>{}
                          : std::vector<std::uint32_t>{static_cast<std::uint32_t>(size)});
    }
    EXPECT_EQ(copy_allocator.Leaks(), "");
    EXPECT_EQ(copy_allocator.references(), 0);
  }
  vector_t source;
  Append(source, Sequence(3));
  // The copy's only allocation fails. The source is filled beforehand and uses another allocator,
  // so it cannot use up the armed failure.
  copy_allocator.failure().Arm(1);
  EXPECT_THROW(vector_t(source, Holder(copy_allocator)), std::bad_alloc);
  EXPECT_EQ(copy_allocator.references(), 0);
  HeapScope heap;
  rtl_test::Seams().heap_failure.Arm(1);
  EXPECT_THROW(vector_t(source, Allocator()), std::bad_alloc);
  EXPECT_EQ(heap.Live(), 0);
}

// When a constructor throws, the object's destructor does not run. The reference taken before the
// failed allocation therefore has to be given back while the constructor unwinds.
TEST(Vector, FailedConstructionGivesTheReferenceBack) {
  sim::CountingAllocator allocator;
  allocator.failure().Arm(1);
  EXPECT_THROW(vector_t(8, Holder(allocator)), std::bad_alloc);
  EXPECT_EQ(allocator.references(), 0);

  HeapScope heap;
  rtl_test::Seams().heap_failure.Arm(1);
  EXPECT_THROW(vector_t(8, Allocator()), std::bad_alloc);
  EXPECT_EQ(heap.Live(), 0);
}

TEST(Vector, ResizeFillsWithZerosAndShrinksInPlace) {
  sim::CountingAllocator allocator;
  vector_t vector(Holder(allocator));
  vector.resize(16);
  EXPECT_EQ(Contents(vector), Bytes(16, 0));
  EXPECT_EQ(allocator.allocation_sizes(), std::vector<std::uint32_t>{16});
  const std::uint8_t* data = vector.data();
  // Overwrites the zeros with a visible value, so that stale bytes can be told from freshly
  // cleared ones after the shrink and regrowth below.
  for (std::uint8_t& byte : vector) {
    byte = 0xEE;
  }
  vector.resize(4);
  EXPECT_EQ(vector.size(), 4u);
  EXPECT_EQ(vector.capacity(), 16u);
  vector.resize(4);
  vector.resize(10);  // the bytes that come back are zeros, not the old ones
  EXPECT_EQ(Contents(vector), (Bytes{0xEE, 0xEE, 0xEE, 0xEE, 0, 0, 0, 0, 0, 0}));
  // Growing from 4 to 10 stays within the capacity of 16, so the buffer must not move.
  EXPECT_EQ(vector.data(), data);
  vector.resize(0);
  EXPECT_EQ(vector.capacity(), 16u);
  EXPECT_EQ(allocator.allocate_calls(), 1);
}

// Growth takes the larger of twice the size (not the capacity) and what is needed.
TEST(Vector, GrowthDoublesTheSizeOrTakesTheNeed) {
  // `size` and `capacity` describe the vector before the call, `added` is how many bytes the
  // operation adds, and `grown` is the capacity expected afterwards.
  struct Case {
    std::uint32_t size;
    std::uint32_t capacity;
    std::uint32_t added;
    std::uint32_t grown;
  };
  // Each case needs more than its capacity. For {10, 12, 5} the need is 15 and twice the size is
  // 20, so 20 wins, where doubling the capacity would give 24. For {10, 40, 31} the need of 41
  // beats 20. From size 0 doubling gives 0, so the need decides alone.
  const Case cases[] = {{10, 10, 3, 20}, {10, 10, 15, 25}, {0, 0, 5, 5},     {0, 0, 1, 1},
                        {10, 12, 5, 20}, {10, 40, 31, 41}, {10, 20, 11, 21}, {1, 1, 1, 2}};
  // All four ways to add bytes must follow the same growth rule, so each runs through every case.
  enum class Operation { InsertAtEnd, InsertAtStart, Append, Resize };
  for (Operation operation :
       {Operation::InsertAtEnd, Operation::InsertAtStart, Operation::Append, Operation::Resize}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "operation " << static_cast<int>(operation) << ": "
                                      << c.size << "/" << c.capacity << " + " << c.added);
      sim::CountingAllocator allocator;
      vector_t vector(c.capacity, Holder(allocator));
      Append(vector, Sequence(c.size));
      // From here the counts cover only the operation under test. The reference the vector already
      // holds drops out too, which is why a balanced operation ends at 0 references below.
      allocator.ResetCounts();
      Bytes expected = Sequence(c.size);
      switch (operation) {
        case Operation::InsertAtEnd:
          vector.insert(vector.end(), c.added, 0x55);
          expected.insert(expected.end(), c.added, 0x55);
          break;
        case Operation::InsertAtStart:
          vector.insert(vector.begin(), c.added, 0x55);
          expected.insert(expected.begin(), c.added, 0x55);
          break;
        case Operation::Append: {
          // Starts at 100 to keep the added bytes distinct from the 1 to 10 already there.
          const Bytes more = Sequence(c.added, 100);
          Append(vector, more);
          expected.insert(expected.end(), more.begin(), more.end());
          break;
        }
        case Operation::Resize:
          vector.resize(c.size + c.added);
          expected.resize(c.size + c.added);
          break;
      }
      EXPECT_EQ(Contents(vector), expected);
      EXPECT_EQ(vector.capacity(), c.grown);
      EXPECT_EQ(allocator.allocation_sizes(), std::vector<std::uint32_t>{c.grown});
      // A vector built with capacity 0 has no old block to give back.
      EXPECT_EQ(allocator.frees(), c.capacity != 0 ? 1 : 0);
      EXPECT_EQ(allocator.references(), 0) << "unbalanced since the reset";
    }
  }
}

TEST(Vector, InsertInPlaceMovesTheTailUp) {
  // Size 10, capacity 20: 4 at 2 moves bytes 2-9 up to 6-13; 8 at 8 writes 6 at the old
  // end, moves bytes 8 and 9 to 16 and 17, and writes 8 and 9.
  sim::CountingAllocator allocator;
  {
    vector_t vector(20, Holder(allocator));
    Append(vector, Sequence(10));
    std::uint8_t* at = vector.insert(vector.begin() + 2, 4, 0xAA);
    EXPECT_EQ(at, vector.begin() + 2);
    EXPECT_EQ(Contents(vector), (Bytes{1, 2, 0xAA, 0xAA, 0xAA, 0xAA, 3, 4, 5, 6, 7, 8, 9, 10}));
  }
  {
    vector_t vector(20, Holder(allocator));
    Append(vector, Sequence(10));
    std::uint8_t* at = vector.insert(vector.begin() + 8, 8, 0xBB);
    EXPECT_EQ(at, vector.begin() + 8);
    // The result is 1 to 8, eight bytes of 0xBB, then 9 and 10: 18 bytes, still within the
    // capacity of 20.
    Bytes expected = Sequence(8);
    expected.insert(expected.end(), 8, 0xBB);
    expected.push_back(9);
    expected.push_back(10);
    EXPECT_EQ(Contents(vector), expected);
  }
  EXPECT_EQ(allocator.allocate_calls(), 2);  // the two constructions only
}

TEST(Vector, InsertAtEveryPositionMatchesTheStandardVector) {
  // With 10 bytes inside, the capacities leave room for 0, 6 and 14 more. The counts up to 14 thus
  // cover always growing, growing from 7 on, and never growing.
  for (std::uint32_t capacity : {10u, 16u, 24u}) {
    for (std::uint32_t position = 0; position <= 10; ++position) {
      for (std::uint32_t count = 0; count <= 14; ++count) {
        SCOPED_TRACE(testing::Message()
                     << "capacity " << capacity << ", " << count << " at " << position);
        sim::CountingAllocator allocator;
        vector_t vector(capacity, Holder(allocator));
        Append(vector, Sequence(10));
        allocator.ResetCounts();
        Bytes expected = Sequence(10);
        expected.insert(expected.begin() + position, count, 0xCC);
        const std::uint8_t* at = vector.insert(vector.begin() + position, count, 0xCC);
        EXPECT_EQ(Contents(vector), expected);
        // Compared with begin() after the call: when the buffer moved, the returned pointer has to
        // lie in the new one.
        EXPECT_EQ(at, vector.begin() + position);
        const bool fits = count <= capacity - 10;
        EXPECT_EQ(allocator.allocate_calls(), fits ? 0 : 1);
        // Adding 3 to a full vector of 10 gives max(20, 13) = 20, and adding 14 gives max(20, 24)
        // = 24.
        EXPECT_EQ(vector.capacity(), fits ? capacity : std::max(20u, 10 + count));
      }
    }
  }
}

TEST(Vector, InsertIntoAnEmptyVector) {
  vector_t vector;
  // begin() is null here, and inserting nothing at null returns null without allocating.
  EXPECT_EQ(vector.insert(vector.begin(), 0, 1), nullptr);
  EXPECT_EQ(vector.capacity(), 0u);
  // end() is null as well, yet it is a valid position: the three bytes go into a new block of
  // exactly 3.
  std::uint8_t* at = vector.insert(vector.end(), 3, 7);
  EXPECT_EQ(at, vector.begin());
  EXPECT_EQ(Contents(vector), (Bytes{7, 7, 7}));
  EXPECT_EQ(vector.capacity(), 3u);
}

TEST(Vector, ReserveGrowsToExactlyTheRequest) {
  struct Case {
    std::uint32_t size;
    std::uint32_t capacity;
    std::uint32_t request;
    std::uint32_t reserved;
  };
  // A request at or below the capacity changes nothing, so 3 against 10 stays 10. One above it is
  // taken as it stands: 11 gives 11.
  const Case cases[] = {{0, 0, 0, 0},   {0, 0, 9, 9},    {5, 10, 10, 10},
                        {5, 10, 3, 10}, {5, 10, 11, 11}, {10, 10, 100, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << "/" << c.capacity << " reserve " << c.request);
    sim::CountingAllocator allocator;
    vector_t vector(c.capacity, Holder(allocator));
    Append(vector, Sequence(c.size));
    allocator.ResetCounts();
    vector.reserve(c.request);
    EXPECT_EQ(Contents(vector), Sequence(c.size));
    EXPECT_EQ(vector.capacity(), c.reserved);
    const bool grows = c.reserved != c.capacity;
    EXPECT_EQ(allocator.allocate_calls(), grows ? 1 : 0);
    EXPECT_EQ(allocator.frees(), grows && c.capacity != 0 ? 1 : 0);
    EXPECT_EQ(allocator.references(), 0) << "unbalanced since the reset";
  }
}

TEST(Vector, AppendOfAnEmptyRangeDoesNothing) {
  sim::CountingAllocator allocator;
  vector_t vector(Holder(allocator));
  const std::uint8_t byte = 1;
  vector.append(&byte, &byte);
  // A null pair counts as an empty range just like two equal pointers to a real byte.
  vector.append(nullptr, nullptr);
  EXPECT_EQ(vector.data(), nullptr);
  EXPECT_EQ(allocator.allocate_calls(), 0);
}

TEST(Vector, AppendMayReadFromItselfWhileTheBufferMoves) {
  for (BlockSource source : kSources) {
    SCOPED_TRACE(rtl_test::Name(source));
    sim::CountingAllocator allocator;
    const Allocator holder = source == BlockSource::HostAllocator ? Holder(allocator) : Allocator();
    HeapScope heap;
    {
      vector_t vector(10, holder);
      Append(vector, Sequence(10));
      // The vector is full at 10, so this needs a block of 20 while the source range still points
      // into the old one. The old block must stay alive until its bytes are copied.
      vector.append(vector.begin(), vector.end());
      // Now 20 of 20 are used, so the buffer moves again, to max(40, 23) = 40. Offsets 5 to 7 hold
      // the values 6, 7 and 8.
      vector.append(vector.begin() + 5, vector.begin() + 8);
      Bytes expected = Sequence(10);
      expected.insert(expected.end(), expected.begin(), expected.end());
      expected.insert(expected.end(), {6, 7, 8});
      EXPECT_EQ(Contents(vector), expected);
    }
    EXPECT_EQ(heap.Live(), 0);
    EXPECT_EQ(allocator.Leaks(), "");
  }
}

TEST(Vector, ExchangeTradesBuffersAndAllocators) {
  sim::CountingAllocator first_allocator;
  sim::CountingAllocator second_allocator;
  {
    vector_t first(4, Holder(first_allocator));
    Append(first, Sequence(3));
    vector_t second(Holder(second_allocator));
    // Grows from nothing to max(0, 20) = 20, the capacity that `first` must show after the
    // exchange.
    Append(second, Sequence(20, 50));
    const std::uint8_t* first_data = first.data();
    const std::uint8_t* second_data = second.data();
    first.exchange(second);
    EXPECT_EQ(first.data(), second_data);
    EXPECT_EQ(second.data(), first_data);
    EXPECT_EQ(Contents(first), Sequence(20, 50));
    EXPECT_EQ(Contents(second), Sequence(3));
    EXPECT_EQ(first.capacity(), 20u);
    EXPECT_EQ(second.capacity(), 4u);
    // The allocator has to travel with its buffer, because the destructor returns the buffer
    // through the allocator the vector holds at that time.
    EXPECT_EQ(first.allocator(), &second_allocator);
    EXPECT_EQ(second.allocator(), &first_allocator);
    EXPECT_EQ(first_allocator.references(), 1);
    EXPECT_EQ(second_allocator.references(), 1);
    // Exchanging a vector with itself must leave it whole, neither emptied nor released.
    first.exchange(first);
    EXPECT_EQ(Contents(first), Sequence(20, 50));
  }
  // Each buffer went back to the allocator it came from.
  EXPECT_EQ(first_allocator.Leaks(), "");
  EXPECT_EQ(second_allocator.Leaks(), "");
  EXPECT_EQ(first_allocator.bad_frees() + second_allocator.bad_frees(), 0);
  EXPECT_EQ(first_allocator.references() + second_allocator.references(), 0);
}

// A byte count that no 32-bit Allocate size carries is refused rather than wrapped; one
// that just fits is asked for.
TEST(Vector, SizesBeyondThirtyTwoBitsAreRefused) {
  ScratchAllocator allocator(1);
  vector_t vector(Holder(allocator));
  Append(vector, Sequence(10));
  const auto before = Snap(vector);
  // 10 + 0xFFFFFFFF is 0x100000009, which would wrap to 9 in 32 bits. The next line's sum is
  // exactly 0x100000000 and would wrap to 0.
  EXPECT_THROW(vector.insert(vector.begin() + 3, 0xFFFFFFFFu, 1), std::length_error);
  EXPECT_THROW(vector.insert(vector.end(), 0xFFFFFFF6u, 1), std::length_error);
  EXPECT_TRUE(Snap(vector) == before);
  // Only the first fill reached the allocator: the length check comes before any request.
  EXPECT_EQ(allocator.requests(), std::vector<std::uint32_t>{10});

  // 10 + 0xFFFFFFF5 is 0xFFFFFFFF, the largest size 32 bits can carry. It passes the length check
  // and fails only at the allocator, hence a different exception.
  EXPECT_THROW(vector.insert(vector.end(), 0xFFFFFFF5u, 1), std::bad_alloc);
  EXPECT_THROW(vector.resize(0xFFFFFFFFu), std::bad_alloc);
  EXPECT_EQ(allocator.requests(), (std::vector<std::uint32_t>{10, 0xFFFFFFFFu, 0xFFFFFFFFu}));
  EXPECT_TRUE(Snap(vector) == before);
}

TEST(Vector, FailedResizeLeavesTheBytes) {
  sim::CountingAllocator allocator;
  vector_t vector(3, Holder(allocator));
  Append(vector, Bytes{7, 8, 9});
  const auto before = Snap(vector);
  allocator.failure().Arm(1);
  // 50 exceeds the capacity of 3, so a new block is needed. It has to be obtained before the old
  // one is touched, or the comparison below would fail.
  EXPECT_THROW(vector.resize(50), std::bad_alloc);
  EXPECT_TRUE(Snap(vector) == before);
  EXPECT_EQ(allocator.references(), 1);
}

TEST(Vector, FailedAllocationsLeaveTheVectorAsItWas) {
  for (BlockSource source : kSources) {
    FailEachAllocation(source, [](FailureRun& run) {
      run.Arm();
      vector_t vector(4, run.holder());
      // The capacity goes from 4 to 10 here, to 40 with the insert of 30, and to 100 with the
      // reserve, so each of the three steps asks for a block that can fail.
      Unchanged(vector, [&] { Append(vector, Sequence(10)); });
      Unchanged(vector, [&] { vector.insert(vector.begin() + 5, 30, 0xAB); });
      Unchanged(vector, [&] { vector.reserve(100); });
      vector.insert(vector.begin() + 1, 2, 0xCD);  // in place
      // Size 42 doubles to 84, which fits in 100: this is the self-append that does not move the
      // buffer.
      Unchanged(vector, [&] { vector.append(vector.begin(), vector.end()); });
      Unchanged(vector, [&] { vector.resize(1000); });
      Unchanged(vector, [&] { vector.resize(3); });
      vector_t other(run.holder());
      Unchanged(other, [&] { other.resize(9); });
      vector.exchange(other);
      // `vector` now holds what `other` had, the nine zeros from its resize.
      EXPECT_EQ(Contents(vector), Bytes(9, 0));
    });
  }
}

}  // namespace
