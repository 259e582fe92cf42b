/*
 * Checks when a ulk::wstring_t allocates, how many bytes it asks for, and what it still holds
 * after a request is refused. Up to seven characters stay inside the object; longer text goes to a
 * block of (capacity + 1) * 2 bytes, taken from the string's allocator or, when the holder is
 * empty, from the process heap. Tests bring a string to a known length and capacity, run one
 * operation, then compare text, capacity and the recorded requests. Strings often sit in an inner
 * block so that their destructors have run before the leak and reference checks.
 */
#include "ulk/rtl/basic_string.h"

#include "tests/support/allocation_sweep.h"
#include "tests/support/container_snapshot.h"
#include "tests/support/rtl_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using rtl_test::BlockSource;
using rtl_test::FailEachAllocation;
using rtl_test::FailureRun;
using rtl_test::HeapScope;
using rtl_test::Holder;
using rtl_test::Narrow;
using rtl_test::Pattern;
using rtl_test::ScratchAllocator;
using rtl_test::Snap;
using rtl_test::Str;
using rtl_test::SwitchOf;
using rtl_test::Text;
using rtl_test::Unchanged;
using rtl_test::W;
using ulk::wstring_t;
using Allocator = ulk::RefPtr<ulk::IAllocator>;

// The longest text whose byte count fits in 32 bits: with the terminator it takes (0x7FFFFFFE + 1)
// * 2 = 0xFFFFFFFE bytes. One more character would make 0x100000000, which wraps to 0.
constexpr std::uint32_t kLimit = 0x7FFFFFFE;
// The tests that loop over these pass a real holder for HostAllocator and an empty one for
// ProcessHeap, so both allocation paths meet the same expectations.
const BlockSource kSources[] = {BlockSource::HostAllocator, BlockSource::ProcessHeap};

/// Brings an empty string to `length` pattern characters in a buffer of `capacity`
/// (7, or 14 and above).
void Fill(wstring_t& string, std::uint32_t length, std::uint32_t capacity) {
  // The string must start empty, because the capacities below are worked out from a length of 0. A
  // failed ASSERT leaves only this helper; the calling test runs on.
  ASSERT_TRUE(string.empty());
  if (capacity > wstring_t::inline_capacity) {
    // Growth out of the object at least doubles 7, so capacities 8 to 13 cannot be produced and a
    // case asking for one is a mistake in the table.
    ASSERT_GE(capacity, 14u);
    string.reserve_extra(capacity);
  }
  const Text text = Pattern(length);
  string.append(length, text.data());
  // Also catches a length larger than the requested capacity, since the append would then have
  // grown the buffer again.
  ASSERT_EQ(string.capacity(), capacity);
}

// The terminator sits one past the last character and is not part of length() or capacity(), which
// is why each block has room for capacity + 1 characters.
void ExpectTerminated(const wstring_t& string) {
  EXPECT_EQ(string.data()[string.length()], 0) << "no terminator at " << string.length();
}

TEST(BasicString, EmptyStringsLiveInsideTheObject) {
  sim::CountingAllocator allocator;
  HeapScope heap;
  {
    const wstring_t by_default;
    const wstring_t from_null(nullptr, Allocator());
    const wstring_t from_empty(ULK_WIDE(""), Allocator());
    const wstring_t with_allocator(nullptr, Holder(allocator));
    // All four ways of making an empty string must give the same state: a null pointer counts as
    // empty text, and an allocator that is supplied is kept but not asked for memory.
    for (const wstring_t* string : {&by_default, &from_null, &from_empty, &with_allocator}) {
      EXPECT_EQ(string->length(), 0u);
      EXPECT_EQ(string->capacity(), 7u);
      EXPECT_TRUE(string->uses_inline_buffer());
      EXPECT_EQ(string->data()[0], 0);
    }
    EXPECT_EQ(by_default.allocator(), nullptr);
    EXPECT_EQ(with_allocator.allocator(), &allocator);
    // The temporary holder is gone by now, so the single reference left is the one with_allocator
    // owns.
    EXPECT_EQ(allocator.references(), 1);
  }
  EXPECT_EQ(allocator.allocate_calls(), 0);
  EXPECT_EQ(allocator.frees(), 0);
  EXPECT_EQ(allocator.references(), 0);
  EXPECT_EQ(heap.Allocations(), 0);
}

TEST(BasicString, ConstructionFromTextFollowsTheGrowthRule) {
  struct Case {
    std::uint32_t length;
    std::uint32_t capacity;
    std::uint32_t bytes;  // 0: stays inside the object
  };
  // The capacity is the larger of 14 and the length once the text exceeds 7. For example, 8
  // characters give 14 and (14 + 1) * 2 = 30 bytes, while 15 give 15 and 32 bytes.
  const Case cases[] = {{1, 7, 0},    {7, 7, 0},    {8, 14, 30},    {14, 14, 30},
                        {15, 15, 32}, {20, 20, 42}, {200, 200, 402}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " characters");
    const Text text = Pattern(c.length);
    {
      sim::CountingAllocator allocator;
      {
        const wstring_t string(text.c_str(), Holder(allocator));
        EXPECT_EQ(Str(string), text);
        ExpectTerminated(string);
        EXPECT_EQ(string.capacity(), c.capacity);
        EXPECT_EQ(string.uses_inline_buffer(), c.bytes == 0);
        EXPECT_EQ(allocator.allocation_sizes(), c.bytes == 0 ? std::vector<std::uint32_t>{}
                                                             : std::vector<std::uint32_t>{c.bytes});
        EXPECT_EQ(allocator.add_refs(), 2);  // the holder's and the string's
      }
      // Read after the inner block, when both the string and the temporary holder have been
      // destroyed.
      EXPECT_EQ(allocator.frees(), c.bytes == 0 ? 0 : 1);
      EXPECT_EQ(allocator.references(), 0);
      EXPECT_EQ(allocator.Leaks(), "");
    }
    // The same case again with an empty holder: the block must now come from the process heap,
    // with the same capacity.
    HeapScope heap;
    {
      const wstring_t string(text.c_str(), Allocator());
      EXPECT_EQ(Str(string), text);
      EXPECT_EQ(string.capacity(), c.capacity);
      EXPECT_EQ(heap.Allocations(), c.bytes == 0 ? 0 : 1);
    }
    EXPECT_EQ(heap.Live(), 0);
  }
}

// Construction from a pointer has no length to go by, so it measures up to the first zero. Calls
// that take a count behave differently; see CopyKeepsZerosAmongTheCharacters.
TEST(BasicString, TextStopsAtTheFirstZero) {
  const ulk::wchar16 text[] = {'a', 'b', 0, 'c', 0};
  const wstring_t string(text, Allocator());
  EXPECT_EQ(Str(string), W("ab"));
}

TEST(BasicString, UpToSevenCharactersNeedNoAllocation) {
  sim::CountingAllocator allocator;
  HeapScope heap;
  const Text seven = Pattern(7, 'm');
  for (std::uint32_t length = 0; length <= 7; ++length) {
    const Text text = Pattern(length);
    for (const Allocator& holder : {Allocator(), Holder(allocator)}) {
      wstring_t string(text.c_str(), holder);
      const wstring_t copy(string, holder);
      // Copies to the other source: an empty holder is paired with the counting allocator and the
      // reverse, so neither direction may allocate for short text.
      const wstring_t cross_copy(string, holder ? Allocator() : Holder(allocator));
      wstring_t grown(nullptr, holder);
      grown.resize(length);
      grown.resize(0);
      grown.append(string);
      EXPECT_EQ(grown.assign(text.data(), text.data() + text.size()), ulk::ResultOk);
      // Tops the string up to exactly 7 characters, the last length that fits inside. A length of
      // 3 gets 4 more.
      string.append(7 - length, seven.data());
      EXPECT_TRUE(string.uses_inline_buffer() && copy.uses_inline_buffer() &&
                  cross_copy.uses_inline_buffer() && grown.uses_inline_buffer());
    }
  }
  EXPECT_EQ(allocator.allocate_calls(), 0);
  EXPECT_EQ(heap.Allocations(), 0);
}

// A copy is sized as if built from the text, so spare room in the source is not inherited: 10
// characters in a buffer of 100 copy into 14, and 3 in a buffer of 50 go back inside the object.
TEST(BasicString, CopyTakesCapacityFromTheLengthAlone) {
  struct Case {
    std::uint32_t length;
    std::uint32_t source_capacity;
    std::uint32_t capacity;
    std::uint32_t bytes;
  };
  const Case cases[] = {
      {20, 20, 20, 42}, {20, 40, 20, 42}, {10, 14, 14, 30}, {10, 100, 14, 30},
      {3, 7, 7, 0},     {3, 50, 7, 0},    {0, 30, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " of " << c.source_capacity);
    wstring_t source;
    Fill(source, c.length, c.source_capacity);
    sim::CountingAllocator allocator;
    {
      const wstring_t copy(source, Holder(allocator));
      EXPECT_EQ(Str(copy), Str(source));
      ExpectTerminated(copy);
      EXPECT_EQ(copy.capacity(), c.capacity);
      EXPECT_EQ(copy.allocator(), &allocator);
      EXPECT_EQ(allocator.allocation_sizes(),
                c.bytes == 0 ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{c.bytes});
    }
    EXPECT_EQ(allocator.Leaks(), "");
  }
}

TEST(BasicString, CopyUsesTheGivenAllocatorNeverTheSources) {
  sim::CountingAllocator source_allocator;
  sim::CountingAllocator copy_allocator;
  const Text text = Pattern(20);
  const wstring_t source(text.c_str(), Holder(source_allocator));
  // Drops the counts made while building the source, so the zeros expected at the end speak for
  // the copies alone.
  source_allocator.ResetCounts();
  HeapScope heap;
  {
    const wstring_t copy(source, Allocator());
    EXPECT_EQ(Str(copy), text);
    EXPECT_EQ(copy.allocator(), nullptr);
    EXPECT_NE(copy.data(), source.data());
    EXPECT_EQ(heap.Allocations(), 1);

    const wstring_t other(source, Holder(copy_allocator));
    EXPECT_EQ(other.allocator(), &copy_allocator);
    EXPECT_EQ(copy_allocator.allocation_sizes(), std::vector<std::uint32_t>{42});
  }
  EXPECT_EQ(source_allocator.add_refs(), 0);
  EXPECT_EQ(source_allocator.allocate_calls(), 0);
  EXPECT_EQ(heap.Live(), 0);
  EXPECT_EQ(copy_allocator.references(), 0);
}

TEST(BasicString, CopyKeepsZerosAmongTheCharacters) {
  wstring_t source;
  const ulk::wchar16 text[] = {'a', 0, 'b', 0, 0, 'c', 'd', 'e', 'f', 0};
  // The explicit count makes the zeros ordinary characters, including the one at index 9. A copy
  // that searched for a terminator would stop after 'a'.
  source.append(10, text);
  const wstring_t copy(source, Allocator());
  EXPECT_EQ(Str(copy), Text(text, 10));
  EXPECT_EQ(copy.capacity(), 14u);
}

// The buffer goes back through the allocator, so the string's reference has to last until the free
// is done. Length 5 covers the string that has nothing to free.
TEST(BasicString, DestructionFreesAnOutsideBufferOnceThenReleases) {
  for (std::uint32_t length : {5u, 30u}) {
    sim::CountingAllocator allocator;
    { const wstring_t string(Pattern(length).c_str(), Holder(allocator)); }
    EXPECT_EQ(allocator.frees(), length > 7 ? 1 : 0);
    // One release is the temporary holder's, the other the string's.
    EXPECT_EQ(allocator.releases(), 2);
    EXPECT_EQ(allocator.references(), 0);
    EXPECT_EQ(allocator.bad_frees(), 0);
  }
}

TEST(BasicString, ReserveExtraThatFitsChangesNothing) {
  struct Case {
    std::uint32_t length;
    std::uint32_t capacity;
    std::uint32_t extra;
  };
  // The extra room is counted from the length, not the capacity: 4 of 7 plus 3 is exactly 7 and
  // fits. Each case uses spare room up to the edge at most.
  const Case cases[] = {{0, 7, 0},   {0, 7, 7},   {4, 7, 3},  {7, 7, 0},
                        {14, 14, 0}, {10, 14, 4}, {0, 40, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << "/" << c.capacity << " + " << c.extra);
    sim::CountingAllocator allocator;
    wstring_t string(nullptr, Holder(allocator));
    Fill(string, c.length, c.capacity);
    // Fill may have allocated to reach the starting capacity, and that must not count against the
    // call under test.
    allocator.ResetCounts();
    const auto before = Snap(string);
    string.reserve_extra(c.extra);
    EXPECT_TRUE(Snap(string) == before);
    EXPECT_EQ(allocator.allocate_calls(), 0);
    EXPECT_EQ(allocator.frees(), 0);
  }
}

TEST(BasicString, ReserveExtraGrowsByTheLargerOfDoubleAndNeed) {
  struct Case {
    std::uint32_t length;
    std::uint32_t capacity;
    std::uint32_t extra;
    std::uint32_t grown;
  };
  // The new capacity is the larger of twice the old capacity and length + extra. For 10/20 + 11
  // the need is 21 and the double 40, so 40; for 10/20 + 40 the need is 50 and wins.
  const Case cases[] = {{0, 7, 8, 14},    {3, 7, 5, 14},   {3, 7, 11, 14},   {3, 7, 12, 15},
                        {7, 7, 1, 14},    {14, 14, 1, 28}, {14, 14, 30, 44}, {10, 20, 11, 40},
                        {10, 20, 40, 50}, {20, 20, 20, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << "/" << c.capacity << " + " << c.extra);
    sim::CountingAllocator allocator;
    wstring_t string(nullptr, Holder(allocator));
    Fill(string, c.length, c.capacity);
    allocator.ResetCounts();
    const bool was_outside = !string.uses_inline_buffer();
    string.reserve_extra(c.extra);
    EXPECT_EQ(string.capacity(), c.grown);
    EXPECT_EQ(string.length(), c.length);
    EXPECT_EQ(Str(string), Pattern(c.length));
    // One request for the final size, with one more character for the terminator and two bytes per
    // character.
    EXPECT_EQ(allocator.allocation_sizes(), std::vector<std::uint32_t>{(c.grown + 1) * 2});
    // Text that was inside the object leaves no block behind to free.
    EXPECT_EQ(allocator.frees(), was_outside ? 1 : 0);
  }
}

// With a guard, the replaced block outlives the call, so a pointer into the old text stays
// readable until the guard is destroyed. Here 10 + 20 exceeds 14, so the buffer has to move.
TEST(BasicString, ReserveExtraHandsTheOldBufferToTheGuard) {
  sim::CountingAllocator allocator;
  wstring_t string(Pattern(10).c_str(), Holder(allocator));
  const ulk::wchar16* old = string.data();
  {
    // The guard is given the string's own holder because it must free the block through the
    // allocator that supplied it.
    ulk::buffer_guard_t<ulk::wchar16> guard(string.allocator_holder());
    string.reserve_extra(20, &guard);
    EXPECT_EQ(guard.held(), old);
    EXPECT_EQ(allocator.frees(), 0);
    EXPECT_TRUE(allocator.Owns(old));
  }
  EXPECT_EQ(allocator.frees(), 1);
  EXPECT_FALSE(allocator.Owns(old));
}

TEST(BufferGuard, FreesWhatItHeldBeforeTakingAnother) {
  for (BlockSource source : kSources) {
    SCOPED_TRACE(rtl_test::Name(source));
    sim::CountingAllocator allocator;
    const Allocator holder = source == BlockSource::HostAllocator ? Holder(allocator) : Allocator();
    HeapScope heap;
    {
      ulk::buffer_guard_t<ulk::wchar16> guard(holder);
      auto* first = static_cast<ulk::wchar16*>(ulk::detail::AllocateBlock(holder.get(), 8));
      auto* second = static_cast<ulk::wchar16*>(ulk::detail::AllocateBlock(holder.get(), 8));
      guard.take(first);
      guard.take(second);
      EXPECT_EQ(guard.held(), second);
      // Only one of the two counters can move for a given source, so their sum is the number of
      // live blocks: the first was freed when the second was taken.
      EXPECT_EQ(heap.Live() + static_cast<std::int32_t>(allocator.live_blocks()), 1);
    }
    EXPECT_EQ(heap.Live(), 0);
    EXPECT_EQ(allocator.Leaks(), "");
  }
}

TEST(BasicString, AppendAddsAfterTheText) {
  struct Case {
    std::uint32_t length;
    std::uint32_t appended;
    std::uint32_t capacity;
  };
  // Growth follows the reserve_extra rule: 10 characters start in 14, so 4 more fit, 5 more need
  // 15 and double to 28, and 40 more need 50.
  const Case cases[] = {{0, 0, 7},   {3, 4, 7},   {3, 5, 14},  {7, 7, 14},
                        {10, 4, 14}, {10, 5, 28}, {10, 40, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " + " << c.appended);
    const Text head = Pattern(c.length);
    const Text tail = Pattern(c.appended, 'q');
    wstring_t string(head.c_str(), Allocator());
    string.append(c.appended, tail.data());
    EXPECT_EQ(Str(string), head + tail);
    ExpectTerminated(string);
    EXPECT_EQ(string.capacity(), c.capacity);

    wstring_t other(head.c_str(), Allocator());
    const wstring_t source(tail.c_str(), Allocator());
    other.append(source);
    EXPECT_EQ(Str(other), head + tail);
  }
}

TEST(BasicString, AppendingItselfDoublesTheTextEvenWhenTheBufferMoves) {
  for (BlockSource source : kSources) {
    // The lengths choose which of the two appends moves the buffer: with 1 neither does, with 3
    // only the second (9 > 7), with 8 only the first (16 > 14), and with 5, 7, 14 and 29 both. The
    // source lies in the buffer being replaced, so that text must stay readable until it has been
    // copied.
    for (std::uint32_t length : {1u, 3u, 5u, 7u, 8u, 14u, 29u}) {
      SCOPED_TRACE(testing::Message() << rtl_test::Name(source) << ", " << length);
      sim::CountingAllocator allocator;
      const Allocator holder =
          source == BlockSource::HostAllocator ? Holder(allocator) : Allocator();
      const Text text = Pattern(length);
      HeapScope heap;
      {
        wstring_t string(text.c_str(), holder);
        string.append(string);
        EXPECT_EQ(Str(string), text + text);
        ExpectTerminated(string);
        // A tail of its own text, read after the buffer moved.
        string.append(length, string.data() + length);
        EXPECT_EQ(Str(string), text + text + text);
      }
      EXPECT_EQ(heap.Live(), 0);
      EXPECT_EQ(allocator.Leaks(), "");
      EXPECT_EQ(allocator.bad_frees(), 0);
    }
  }
}

TEST(BasicString, ResizeShortensInPlaceAndPadsWithZeros) {
  struct Case {
    std::uint32_t length;
    std::uint32_t capacity;
    std::uint32_t new_length;
    std::uint32_t new_capacity;
  };
  // Shortening keeps the buffer and its capacity, even down to 0. Lengthening follows the growth
  // rule: 20 to 25 doubles to 40, while 0 to 100 takes 100.
  const Case cases[] = {{5, 7, 2, 7}, {5, 7, 0, 7},  {20, 20, 3, 20},  {20, 20, 20, 20},
                        {3, 7, 7, 7}, {3, 7, 9, 14}, {20, 20, 25, 40}, {0, 7, 100, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " -> " << c.new_length);
    wstring_t string;
    Fill(string, c.length, c.capacity);
    const ulk::wchar16* data = string.data();
    HeapScope heap;
    string.resize(c.new_length);
    Text expected = Pattern(c.length);
    expected.resize(c.new_length, 0);
    EXPECT_EQ(Str(string), expected);
    ExpectTerminated(string);
    EXPECT_EQ(string.capacity(), c.new_capacity);
    // An unchanged capacity must also mean the same buffer; equal numbers alone would not rule out
    // a needless move.
    if (c.new_capacity == c.capacity) {
      EXPECT_EQ(string.data(), data);
      EXPECT_EQ(heap.Allocations(), 0);
    }
  }
}

// Opens a gap of extra characters before index and counts it in the length at once. With 6
// characters, extra 3 and index 2, characters 2 to 5 move to 5 to 8 and the length becomes 9. In
// place those ranges overlap, so the move must not overwrite characters it has yet to read.
TEST(BasicString, ResizeExtraAtOpensRoomAndKeepsTheRestInOrder) {
  struct Case {
    std::uint32_t length;
    std::uint32_t capacity;
    std::uint32_t extra;
    std::uint32_t index;
    std::uint32_t new_capacity;
  };
  const Case cases[] = {
      // Room in place.
      {6, 14, 3, 6, 14},
      {6, 14, 3, 0, 14},
      {6, 14, 3, 2, 14},
      {6, 14, 8, 3, 14},
      {4, 7, 3, 4, 7},
      {4, 7, 0, 1, 7},
      // Growing out of the object and out of a buffer.
      {6, 7, 3, 6, 14},
      {6, 7, 3, 0, 14},
      {6, 7, 3, 4, 14},
      {6, 7, 20, 2, 26},
      {14, 14, 5, 7, 28},
      {14, 14, 5, 0, 28},
      {14, 14, 5, 14, 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.length << "/" << c.capacity << ": " << c.extra << " at " << c.index);
    sim::CountingAllocator allocator;
    wstring_t string(nullptr, Holder(allocator));
    Fill(string, c.length, c.capacity);
    allocator.ResetCounts();
    const bool grows = c.new_capacity != c.capacity;
    const bool was_outside = !string.uses_inline_buffer();
    string.resize_extra_at(c.extra, c.index);
    ASSERT_EQ(string.length(), c.length + c.extra);
    ExpectTerminated(string);
    // The gap's contents are the caller's to write, so it is filled before the whole text is
    // compared.
    for (std::uint32_t i = 0; i < c.extra; ++i) {
      string.data()[c.index + i] = 'X';
    }
    Text expected = Pattern(c.length);
    expected.insert(c.index, c.extra, 'X');
    EXPECT_EQ(Narrow(Str(string)), Narrow(expected));
    EXPECT_EQ(string.capacity(), c.new_capacity);
    EXPECT_EQ(allocator.allocate_calls(), grows ? 1 : 0);
    EXPECT_EQ(allocator.frees(), grows && was_outside ? 1 : 0);
  }
}

TEST(BasicString, AssignReplacesTheText) {
  struct Case {
    std::uint32_t length;
    std::uint32_t capacity;
    std::uint32_t assigned;
    std::uint32_t new_capacity;
  };
  // The old text does not count towards the need: 40 characters over 14 of 14 give 40, not 54.
  // Shorter text keeps the buffer, so 20 of 20 replaced by nothing still has capacity 20.
  const Case cases[] = {{5, 7, 0, 7}, {20, 20, 0, 20}, {20, 20, 3, 20},
                        {3, 7, 7, 7}, {3, 7, 12, 14},  {14, 14, 40, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " <- " << c.assigned);
    wstring_t string;
    Fill(string, c.length, c.capacity);
    const Text text = Pattern(c.assigned, 'k');
    EXPECT_EQ(string.assign(text.data(), text.data() + text.size()), ulk::ResultOk);
    EXPECT_EQ(Str(string), text);
    ExpectTerminated(string);
    EXPECT_EQ(string.capacity(), c.new_capacity);
  }
  wstring_t string(ULK_WIDE("abc"), Allocator());
  // Two null pointers are a valid empty range and clear the text.
  EXPECT_EQ(string.assign(nullptr, nullptr), ulk::ResultOk);
  EXPECT_EQ(string.length(), 0u);
  ExpectTerminated(string);
}

TEST(BasicString, AssignReportsExhaustionAndKeepsTheText) {
  for (BlockSource source : kSources) {
    SCOPED_TRACE(rtl_test::Name(source));
    sim::CountingAllocator allocator;
    const Allocator holder = source == BlockSource::HostAllocator ? Holder(allocator) : Allocator();
    wstring_t string(Pattern(10).c_str(), holder);
    const auto before = Snap(string);
    const Text text = Pattern(40);
    HeapScope heap;
    // Armed only after the string has its own buffer, so the refused request is the one assign
    // makes for 40 characters, which do not fit in 14. Unlike the other growing calls, assign
    // returns an error instead of throwing.
    SwitchOf(source, allocator).Arm(1);
    EXPECT_EQ(string.assign(text.data(), text.data() + text.size()), ulk::ResultOutOfMemory);
    EXPECT_TRUE(Snap(string) == before);
    ExpectTerminated(string);
  }
}

// With length L, a growth to 0x7FFFFFFE characters passes the limit (an allocation is
// asked for, and refused here) and one to 0x7FFFFFFF is refused before any.
TEST(BasicString, LengthLimitIsTestedOnlyWhenTheRequestDoesNotFit) {
  struct Operation {
    const char* name;
    const char* error;
    void (*run)(wstring_t& string, std::uint32_t extra);
  };
  // Static so that the lambdas can use it without capturing, which lets them convert to plain
  // function pointers.
  static const Text source = Pattern(40);
  // append and resize grow through reserve_extra, so its name appears in their errors;
  // resize_extra_at makes its own limit check and reports its own name.
  const Operation operations[] = {
      {"reserve_extra", "ulk::basic_string_t::reserve_extra()",
       [](wstring_t& s, std::uint32_t extra) { s.reserve_extra(extra); }},
      {"append", "ulk::basic_string_t::reserve_extra()",
       // Never read: the growth is refused first.
       [](wstring_t& s, std::uint32_t extra) { s.append(extra, source.data()); }},
      {"resize", "ulk::basic_string_t::reserve_extra()",
       [](wstring_t& s, std::uint32_t extra) { s.resize(s.length() + extra); }},
      {"resize_extra_at", "ulk::basic_string_t::resize_extra_at",
       [](wstring_t& s, std::uint32_t extra) { s.resize_extra_at(extra, 0); }},
  };
  for (const Operation& operation : operations) {
    for (std::uint32_t length : {0u, 5u, 7u, 20u}) {
      SCOPED_TRACE(testing::Message() << operation.name << " at length " << length);
      {
        ScratchAllocator allocator(length > 7 ? 1 : 0);  // a buffer for the text only
        wstring_t string(Pattern(length).c_str(), Holder(allocator));
        const auto before = Snap(string);
        const std::size_t requests = allocator.requests().size();
        // Whatever the starting length, the sum is exactly the limit: at length 20 the extra is
        // 0x7FFFFFEA. That passes the length test, so the error must come from the refused
        // allocation.
        EXPECT_THROW(operation.run(string, kLimit - length), std::bad_alloc);
        ASSERT_EQ(allocator.requests().size(), requests + 1);
        EXPECT_EQ(allocator.requests().back(), 0xFFFFFFFEu);
        EXPECT_TRUE(Snap(string) == before);

        // Caught by hand rather than with EXPECT_THROW because the message is compared too.
        try {
          operation.run(string, kLimit + 1 - length);
          ADD_FAILURE() << "no length_error";
        } catch (const std::length_error& error) {
          EXPECT_STREQ(error.what(), operation.error);
        }
        EXPECT_EQ(allocator.requests().size(), requests + 1) << "the limit is tested first";
        EXPECT_TRUE(Snap(string) == before);
      }
      {
        HeapScope heap;
        wstring_t string(Pattern(length).c_str(), Allocator());
        rtl_test::Seams().heap_failure.Arm(1);
        EXPECT_THROW(operation.run(string, kLimit - length), std::bad_alloc);
        EXPECT_THROW(operation.run(string, kLimit + 1 - length), std::length_error);
        // Only the first of the two calls reached the heap; the length error came before any
        // request.
        EXPECT_EQ(rtl_test::Seams().heap_failure.calls(), 1);
      }
    }
  }
  wstring_t string;
  EXPECT_THROW(string.resize(0xFFFFFFFFu), std::length_error);
}

// Capacity never passes the length limit, so twice a capacity above 0x3FFFFFFF asks for
// the limit, 0xFFFFFFFE bytes, rather than a byte count that wraps.
TEST(BasicString, CapacityStopsAtTheLengthLimit) {
  struct Operation {
    const char* name;
    void (*run)(wstring_t& string, std::uint32_t extra);
  };
  const Operation operations[] = {
      {"reserve_extra", [](wstring_t& s, std::uint32_t extra) { s.reserve_extra(extra); }},
      {"resize_extra_at", [](wstring_t& s, std::uint32_t extra) { s.resize_extra_at(extra, 0); }},
  };
  for (const Operation& operation : operations) {
    SCOPED_TRACE(operation.name);
    ScratchAllocator allocator(1);
    {
      wstring_t string(nullptr, Holder(allocator));
      // Asks for (0x40000000 + 1) * 2 = 0x80000002 bytes, the one request this allocator grants.
      string.reserve_extra(0x40000000u);
      EXPECT_EQ(string.capacity(), 0x40000000u);
      const auto before = Snap(string);
      // The need is 0x40000001, but doubling gives 0x80000000, past the limit, so the limit is
      // requested instead. Unclamped, (0x80000000 + 1) * 2 would wrap to 2 bytes in 32 bits.
      EXPECT_THROW(operation.run(string, 0x40000001u), std::bad_alloc);
      EXPECT_TRUE(Snap(string) == before);
      EXPECT_EQ(allocator.requests(), (std::vector<std::uint32_t>{0x80000002u, 0xFFFFFFFEu}));
    }
    EXPECT_EQ(allocator.frees(), 1);
    EXPECT_EQ(allocator.references(), 0);
  }

  ScratchAllocator allocator(1);
  wstring_t string(nullptr, Holder(allocator));
  string.reserve_extra(kLimit);
  EXPECT_EQ(string.capacity(), kLimit);
  string.reserve_extra(kLimit);  // fits: the limit is not tested
  EXPECT_THROW(string.reserve_extra(kLimit + 1), std::length_error);
  // A single request in total: the repeated reserve fits, and the one past the limit is refused
  // before asking.
  EXPECT_EQ(allocator.requests(), std::vector<std::uint32_t>{0xFFFFFFFEu});
}

TEST(BasicString, FailedAllocationsLeaveTheStringAsItWas) {
  for (BlockSource source : kSources) {
    FailEachAllocation(source, [](FailureRun& run) {
      const Text text = Pattern(20);
      run.Arm();
      const wstring_t from_text(text.c_str(), run.holder());
      const wstring_t copy(from_text, run.holder());
      wstring_t string(Pattern(8).c_str(), run.holder());
      // The sizes are chosen so that each step has to allocate: 18 characters outgrow 14 and give
      // 28, 36 give 56, 100 give 112, 250 give 250, and the final reserve needs 750. Changing one
      // size can make a later step fit and drop its failure case.
      Unchanged(string, [&] { string.append(10, text.data()); });
      Unchanged(string, [&] { string.append(string); });
      Unchanged(string, [&] { string.resize(100); });
      Unchanged(string, [&] { string.resize_extra_at(150, 3); });
      ExpectTerminated(string);
      // The room is the caller's to write; until then the snapshot would read undefined text.
      std::fill_n(string.data() + 3, 150, static_cast<ulk::wchar16>('r'));
      Unchanged(string, [&] { string.reserve_extra(500); });
    });
  }
}

TEST(BasicString, FailedAssignReportsOutOfMemory) {
  for (BlockSource source : kSources) {
    FailEachAllocation(source, [](FailureRun& run) {
      wstring_t string(Pattern(10).c_str(), run.holder());
      const auto before = Snap(string);
      const Text text = Pattern(30);
      // Armed after the string is built, so the one request that can be refused is the one assign
      // makes to fit 30 characters in place of a capacity of 14.
      run.Arm();
      const ulk::Result result = string.assign(text.data(), text.data() + text.size());
      if (run.fails()) {
        // assign turns the failure into a result and nothing is thrown, so the run has to be told
        // that the refusal was noticed.
        run.MarkHandled();
        EXPECT_EQ(result, ulk::ResultOutOfMemory);
        EXPECT_TRUE(Snap(string) == before);
      } else {
        EXPECT_EQ(result, ulk::ResultOk);
        EXPECT_EQ(Str(string), text);
      }
    });
  }
}

}  // namespace
