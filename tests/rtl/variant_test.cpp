#include "ulk/rtl/variant.h"

#include "sim/host/host_variant.h"
#include "tests/support/allocation_sweep.h"
#include "tests/support/counting_object.h"
#include "tests/support/rtl_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>

namespace {

using rtl_test::BlockSource;
using rtl_test::Bytes;
using rtl_test::Contents;
using rtl_test::FailEachAllocation;
using rtl_test::FailureRun;
using rtl_test::HeapScope;
using rtl_test::Holder;
using rtl_test::Pattern;
using rtl_test::Str;
using rtl_test::SwitchOf;
using rtl_test::Text;
using rtl_test::W;
using sim::HostVariant;
using test_support::CountingObject;
using ulk::variant_t;
using ulk::vector_t;
using ulk::wstring_t;
using Allocator = ulk::RefPtr<ulk::IAllocator>;

// An empty `bytes` yields two equal pointers, which may both be null. The `NoBytes` form below
// depends on `append` taking such a range and leaving the vector without a buffer.
void Append(vector_t& vector, const Bytes& bytes) {
  vector.append(bytes.data(), bytes.data() + bytes.size());
}

/// The kinds a variant can hold before an assignment, each with a payload whose release
/// the test can see.
enum class Held {
  Empty,
  Int32,
  Int64,
  Object,
  // The object kind with a null pointer in it: releasing it must not make a call through that
  // pointer.
  NullObject,
  // Despite the name, `Put` gives this kind the same 16-bit text as `WideString`. Only the kind
  // number differs, so `string_value()` can read both.
  NarrowString,
  WideString,
  Vector,
  Unknown
};

// Lists all the enumerators by hand. A new `Held` value has to be added here as well as in `Name`
// and `Put`, or the loops pass over it without notice.
const Held kHeld[] = {Held::Empty,      Held::Int32,      Held::Int64,
                      Held::Object,     Held::NullObject, Held::NarrowString,
                      Held::WideString, Held::Vector,     Held::Unknown};

const char* Name(Held held) {
  switch (held) {
    case Held::Empty:
      return "empty";
    case Held::Int32:
      return "int32";
    case Held::Int64:
      return "int64";
    case Held::Object:
      return "object";
    case Held::NullObject:
      return "null object";
    case Held::NarrowString:
      return "kind 14 string";
    case Held::WideString:
      return "wide string";
    case Held::Vector:
      return "byte vector";
    case Held::Unknown:
      return "unknown kind";
  }
  // The switch covers each enumerator, so only a value outside the enum gets here; running off the
  // end without a return would be undefined.
  return "?";
}

/// A host-side payload: its blocks and references come from `allocator` and `object`.
struct Payload {
  // Both members must outlive the variant that `Put` fills, because disposing of that variant
  // still calls into them. Tests therefore declare the `Payload` first.
  sim::CountingAllocator allocator;
  CountingObject object;

  // Expects a variant that holds nothing yet. Only the string, vector and object cases leave
  // something to give back; for the others the counters stay at zero, so `ExpectReleased` holds
  // from the start.
  void Put(variant_t* variant, Held held) {
    switch (held) {
      case Held::Empty:
        break;
      case Held::Int32:
        variant->assign(std::int32_t{-5});
        break;
      case Held::Int64:
        variant->assign(std::int64_t{-6});
        break;
      case Held::Object:
        sim::SetObject(variant, &object);
        break;
      case Held::NullObject:
        sim::SetObject(variant, nullptr);
        break;
      case Held::NarrowString:
        sim::SetString(variant, ulk::StringKind, Pattern(30).c_str(), Holder(allocator));
        break;
      case Held::WideString:
        sim::SetString(variant, ulk::WideStringKind, Pattern(30).c_str(), Holder(allocator));
        break;
      case Held::Vector: {
        // The assignment copies, so the local vector and its buffer go at the closing brace, and
        // from then on only the variant holds a block and a reference of `allocator`.
        vector_t bytes(100, Holder(allocator));
        bytes.resize(100);
        variant->assign(bytes);
        break;
      }
      case Held::Unknown:
        // The payload is filled with a nonzero pattern, so code that took it for a string, vector
        // or object would follow a wild pointer. Kind 3 has to be treated as owning nothing.
        std::memset(variant->payload(), 0xA5, sizeof(wstring_t));
        variant->set_kind(3);
        break;
    }
  }

  /// Nothing of the payload is still held.
  void ExpectReleased() const {
    EXPECT_EQ(allocator.Leaks(), "");
    EXPECT_EQ(allocator.references(), 0);
    EXPECT_EQ(allocator.bad_frees(), 0);
    // Compares the two counts instead of asking for one release, so the check also fits payloads
    // that never used the object, where both are 0.
    EXPECT_EQ(object.add_refs(), object.releases());
  }
};

// The storage is filled with 0xCD first, so the empty kind can only come from the initialization
// and not from memory that happened to be zero.
TEST(Variant, AHostConstructsAnEmptyVariant) {
  alignas(variant_t) unsigned char storage[sizeof(variant_t)];
  std::memset(storage, 0xCD, sizeof(storage));
  variant_t* variant = sim::InitVariant(storage);
  EXPECT_EQ(variant->kind(), ulk::EmptyKind);
  sim::DisposeVariant(variant);
  const variant_t value{};
  EXPECT_EQ(value.kind(), ulk::EmptyKind);
}

TEST(Variant, Int32OntoInt32OverwritesOnly) {
  HostVariant variant;
  variant->assign(std::int32_t{1});
  // The bytes after the value are left alone.
  std::memset(static_cast<unsigned char*>(variant->payload()) + 4, 0x77, 4);
  EXPECT_EQ(&variant->assign(std::int32_t{7}), variant.get());
  EXPECT_EQ(variant->kind(), ulk::Int32Kind);
  EXPECT_EQ(variant->int32_value(), 7);
  // The value takes payload bytes 0 to 3. Byte 4 keeping its 0x77 shows that a same-kind
  // assignment writes four bytes and does not clear the rest.
  EXPECT_EQ(static_cast<const unsigned char*>(variant->payload())[4], 0x77);
}

TEST(Variant, Int32OntoAnObjectReleasesItOnce) {
  CountingObject object;
  {
    HostVariant variant;
    sim::SetObject(variant.get(), &object);
    EXPECT_EQ(variant->object_value(), &object);
    variant->assign(std::int32_t{7});
    EXPECT_EQ(object.releases(), 1);
    EXPECT_EQ(variant->kind(), ulk::Int32Kind);
    EXPECT_EQ(variant->int32_value(), 7);
  }
  // Checked again after disposal: the variant is an int32 by then, so its end must not release the
  // object a second time.
  EXPECT_EQ(object.add_refs(), 1);
  EXPECT_EQ(object.releases(), 1);
}

TEST(Variant, Int64OntoAStringFreesItsBufferAndKeepsAllBits) {
  HeapScope heap;
  {
    HostVariant variant;
    // The temporary source has its own heap block, but that is gone at the end of the statement,
    // so the live count of 1 is the variant's copy alone.
    variant->assign(wstring_t(Pattern(20).c_str(), Allocator()));
    EXPECT_EQ(heap.Live(), 1);
    // The upper and lower halves differ, so a value cut to 32 bits or with its halves exchanged
    // would fail the comparison.
    variant->assign(std::int64_t{0x0123456789ABCDEF});
    EXPECT_EQ(heap.Live(), 0);
    EXPECT_EQ(variant->kind(), ulk::Int64Kind);
    EXPECT_EQ(variant->int64_value(), 0x0123456789ABCDEF);
  }
  EXPECT_EQ(heap.Live(), 0);
}

// Every form the module stores, onto every kind a host may hand over: the old payload is
// released exactly once (here, or at disposal when the kind stays), the new one holds the
// value.
TEST(Variant, EachAssignmentOntoEachKind) {
  enum class Form { Int32, Int64, ShortText, LongText, Bytes, NoBytes };
  const Form forms[] = {Form::Int32,    Form::Int64, Form::ShortText,
                        Form::LongText, Form::Bytes, Form::NoBytes};
  for (Form form : forms) {
    for (Held held : kHeld) {
      SCOPED_TRACE(testing::Message()
                   << "form " << static_cast<int>(form) << " onto " << Name(held));
      Payload payload;
      sim::CountingAllocator source_allocator;
      HeapScope heap;
      {
        HostVariant variant;
        payload.Put(variant.get(), held);
        switch (form) {
          case Form::Int32:
            variant->assign(std::int32_t{-123456});
            EXPECT_EQ(variant->kind(), ulk::Int32Kind);
            EXPECT_EQ(variant->int32_value(), -123456);
            break;
          case Form::Int64:
            variant->assign(std::int64_t{-0x123456789A});
            EXPECT_EQ(variant->kind(), ulk::Int64Kind);
            EXPECT_EQ(variant->int64_value(), -0x123456789A);
            break;
          case Form::ShortText:
          case Form::LongText: {
            // The held wide string has 30 characters, so 5 fit into its buffer while 45 force it
            // to grow. The fill differs from the payload's default pattern, so leftover old text
            // cannot pass for new.
            const Text text = Pattern(form == Form::ShortText ? 5 : 45, 'f');
            const wstring_t source(text.c_str(), Holder(source_allocator));
            variant->assign(source);
            EXPECT_EQ(variant->kind(), ulk::WideStringKind);
            EXPECT_EQ(Str(variant->string_value()), text);
            EXPECT_EQ(variant->string_value().data()[text.size()], 0);
            // A held wide string keeps its allocator; anything else gets none.
            EXPECT_EQ(variant->string_value().allocator(),
                      held == Held::WideString ? &payload.allocator : nullptr);
            break;
          }
          case Form::Bytes:
          case Form::NoBytes: {
            vector_t source(Holder(source_allocator));
            Append(source, form == Form::Bytes ? Bytes{1, 2, 3, 4, 5} : Bytes{});
            variant->assign(source);
            EXPECT_EQ(variant->kind(), ulk::ByteVectorKind);
            EXPECT_EQ(Contents(variant->bytes_value()), Contents(source));
            // The copy is sized to the contents, not to the source's capacity. With no bytes that
            // means no buffer at all, hence the null pointers checked below.
            EXPECT_EQ(variant->bytes_value().capacity(), source.size());
            EXPECT_EQ(variant->bytes_value().allocator(), &source_allocator);
            if (form == Form::NoBytes) {
              EXPECT_EQ(variant->bytes_value().data(), nullptr);
              EXPECT_EQ(variant->bytes_value().end(), nullptr);
            }
            break;
          }
        }
        // In these cases the old payload may rightly still be held, so its release is checked only
        // after disposal. A vector onto a vector is absent on purpose: the kind stays, but the old
        // buffer and allocator are given up at once.
        const bool keeps_kind =
            (held == Held::Int32 && form == Form::Int32) ||
            (held == Held::Int64 && form == Form::Int64) ||
            (held == Held::WideString && (form == Form::ShortText || form == Form::LongText));
        if (!keeps_kind) {
          payload.ExpectReleased();
        }
        // Holds in the kept-kind cases too, since none of them involves an object. A null object
        // must leave the count at 0.
        EXPECT_EQ(payload.object.releases(), held == Held::Object ? 1 : 0);
      }
      payload.ExpectReleased();
      EXPECT_EQ(source_allocator.Leaks(), "");
      EXPECT_EQ(source_allocator.references(), 0);
      EXPECT_EQ(heap.Live(), 0);
    }
  }
}

TEST(Variant, LongerTextGrowsTheHeldStringThroughItsAllocator) {
  sim::CountingAllocator allocator;
  {
    HostVariant variant;
    sim::SetString(variant.get(), ulk::WideStringKind, ULK_WIDE("abc"), Holder(allocator));
    const Text text = Pattern(20);
    variant->assign(wstring_t(text.c_str(), Allocator()));
    EXPECT_EQ(Str(variant->string_value()), text);
    EXPECT_EQ(variant->string_value().allocator(), &allocator);
    EXPECT_EQ(variant->string_value().capacity(), 20u);
    // One block of (20 + 1) * 2 = 42 bytes, the terminator included. The three characters of "abc"
    // needed no block, so they add no entry.
    EXPECT_EQ(allocator.allocation_sizes(), std::vector<std::uint32_t>{42});
  }
  EXPECT_EQ(allocator.Leaks(), "");
  EXPECT_EQ(allocator.references(), 0);

  // The opposite case: an int32 has no allocator to keep, and the source's allocator is not taken
  // over, so the 20 characters land in one process-heap block.
  HostVariant variant;
  variant->assign(std::int32_t{1});
  HeapScope heap;
  variant->assign(wstring_t(Pattern(20).c_str(), Holder(allocator)));
  EXPECT_EQ(variant->string_value().allocator(), nullptr);
  EXPECT_EQ(heap.Live(), 1);
}

TEST(Variant, ShorterTextKeepsTheHeldBuffer) {
  HostVariant variant;
  variant->assign(wstring_t(Pattern(20).c_str(), Allocator()));
  const ulk::wchar16* data = variant->string_value().data();
  HeapScope heap;
  variant->assign(wstring_t(ULK_WIDE("xy"), Allocator()));
  EXPECT_EQ(Str(variant->string_value()), W("xy"));
  EXPECT_EQ(variant->string_value().data()[2], 0);
  EXPECT_EQ(variant->string_value().capacity(), 20u);
  EXPECT_EQ(variant->string_value().data(), data);
  // The scope opens after the first assignment, so the old buffer is not counted. Zero also covers
  // the temporary source, whose two characters need no block.
  EXPECT_EQ(heap.Allocations(), 0);
}

// A host moves a variant by copying its bytes: a short text's data pointer then still
// names the inline buffer of the variant it came from. Whatever is assigned, the moved
// variant reuses or frees only its own text, through its own allocator.
TEST(Variant, AVariantMovedByItsBytesTouchesOnlyItsOwnString) {
  enum class Next { ShortText, LongText, Int32, Bytes };
  struct Case {
    const char* name;
    std::uint32_t kind;
    Next next;
  };
  const Case cases[] = {
      {"wide string, short text", ulk::WideStringKind, Next::ShortText},
      {"wide string, long text", ulk::WideStringKind, Next::LongText},
      {"wide string, int32", ulk::WideStringKind, Next::Int32},
      {"wide string, bytes", ulk::WideStringKind, Next::Bytes},
      {"kind 14 string, short text", ulk::StringKind, Next::ShortText},
      {"kind 14 string, int32", ulk::StringKind, Next::Int32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::CountingAllocator allocator;
    {
      HostVariant source;
      sim::SetString(source.get(), c.kind, ULK_WIDE("abc"), Holder(allocator));
      alignas(variant_t) unsigned char moved_bytes[sizeof(variant_t)];
      std::memcpy(moved_bytes, source.get(), sizeof(variant_t));
      auto* moved = reinterpret_cast<variant_t*>(moved_bytes);
      unsigned char before[sizeof(variant_t)];
      std::memcpy(before, source.get(), sizeof(before));

      const Text long_text = Pattern(20);
      switch (c.next) {
        case Next::ShortText:
          moved->assign(wstring_t(ULK_WIDE("xy"), Allocator()));
          EXPECT_EQ(Str(moved->string_value()), W("xy"));
          break;
        case Next::LongText:
          moved->assign(wstring_t(long_text.c_str(), Allocator()));
          EXPECT_EQ(Str(moved->string_value()), long_text);
          EXPECT_EQ(allocator.allocation_sizes(), std::vector<std::uint32_t>{42});
          break;
        case Next::Int32:
          moved->assign(std::int32_t{8});
          EXPECT_EQ(moved->int32_value(), 8);
          break;
        case Next::Bytes: {
          vector_t bytes;
          Append(bytes, Bytes{1, 2, 3});
          moved->assign(bytes);
          EXPECT_EQ(Contents(moved->bytes_value()), (Bytes{1, 2, 3}));
          break;
        }
      }
      if (moved->kind() == c.kind && moved->string_value().capacity() == 7) {
        // Short text lies in the moved variant's own bytes.
        const auto* data = reinterpret_cast<const unsigned char*>(moved->string_value().data());
        EXPECT_TRUE(data >= moved_bytes && data < moved_bytes + sizeof(moved_bytes));
        EXPECT_TRUE(moved->string_value().uses_inline_buffer());
      }
      EXPECT_EQ(std::memcmp(source.get(), before, sizeof(before)), 0)
          << "the variant moved from was written";
      EXPECT_EQ(allocator.bad_frees(), 0);
      sim::DisposeVariant(moved);
      // The source was moved from: the host disposes of only one of the two.
      source->set_kind(ulk::EmptyKind);
    }
    EXPECT_EQ(allocator.Leaks(), "");
    EXPECT_EQ(allocator.references(), 0);
  }
}

TEST(Variant, AVectorOntoAVectorTakesAFreshExactBuffer) {
  sim::CountingAllocator old_allocator;
  sim::CountingAllocator new_allocator;
  {
    HostVariant variant;
    {
      // `hundred` dies before the next assignment, leaving the variant as the only holder of
      // `old_allocator`; its counts can then reach zero only if the assignment lets go of the old
      // vector.
      vector_t hundred(Holder(old_allocator));
      hundred.resize(100);
      variant->assign(hundred);
    }
    vector_t five(Holder(new_allocator));
    Append(five, Bytes{9, 8, 7, 6, 5});
    // Makes the source's capacity larger than its five bytes, so that the expected capacity of 5
    // tells an exact copy from one that takes over the capacity.
    five.reserve(64);
    variant->assign(five);
    EXPECT_EQ(Contents(variant->bytes_value()), (Bytes{9, 8, 7, 6, 5}));
    EXPECT_EQ(variant->bytes_value().capacity(), 5u);
    EXPECT_EQ(variant->bytes_value().allocator(), &new_allocator);
    EXPECT_EQ(old_allocator.Leaks(), "");
    EXPECT_EQ(old_allocator.references(), 0);
  }
  EXPECT_EQ(new_allocator.Leaks(), "");
  EXPECT_EQ(new_allocator.references(), 0);
}

TEST(Variant, AssigningItsOwnValueKeepsIt) {
  HostVariant variant;
  variant->assign(wstring_t(Pattern(12).c_str(), Allocator()));
  // Source and destination are the same string here, so the text must survive being written onto
  // itself.
  variant->assign(variant->string_value());
  EXPECT_EQ(Str(variant->string_value()), Pattern(12));

  vector_t bytes;
  Append(bytes, Bytes{4, 5, 6});
  variant->assign(bytes);
  // A vector assignment takes a fresh buffer, so the source bytes must be copied before the old
  // buffer, which is that same source, is freed.
  variant->assign(variant->bytes_value());
  EXPECT_EQ(Contents(variant->bytes_value()), (Bytes{4, 5, 6}));
}

TEST(Variant, ClearReleasesByKindAndKeepsTheKind) {
  for (Held held : kHeld) {
    SCOPED_TRACE(Name(held));
    Payload payload;
    alignas(variant_t) unsigned char storage[sizeof(variant_t)];
    // Built in raw storage instead of a `HostVariant`, so nothing disposes of it afterwards.
    // `clear` leaves the kind in place, and a later disposal by kind would meet a payload that has
    // already been released.
    variant_t* variant = sim::InitVariant(storage);
    payload.Put(variant, held);
    const std::uint32_t kind = variant->kind();
    variant->clear();
    EXPECT_EQ(variant->kind(), kind);
    payload.ExpectReleased();
    EXPECT_EQ(payload.object.releases(), held == Held::Object ? 1 : 0);
  }
}

// A kind-changing assignment builds the new payload before it releases the old one, so
// when building fails the variant still holds its old payload, released once at disposal.
TEST(Variant, FailedKindChangeLeavesTheVariantAsItWas) {
  const Held targets[] = {Held::Empty,        Held::Int32,  Held::Int64,  Held::Object,
                          Held::NarrowString, Held::Vector, Held::Unknown};
  for (BlockSource source : {BlockSource::HostAllocator, BlockSource::ProcessHeap}) {
    for (bool text : {true, false}) {
      for (Held held : targets) {
        SCOPED_TRACE(testing::Message() << rtl_test::Name(source) << (text ? ", text" : ", bytes")
                                        << " onto " << Name(held));
        if (text && source == BlockSource::HostAllocator) {
          continue;  // a copied text never takes an allocator
        }
        if (!text && held == Held::Vector) {
          continue;  // keeps the kind: see the next test
        }
        Payload payload;
        sim::CountingAllocator failing;
        const Allocator holder =
            source == BlockSource::HostAllocator ? Holder(failing) : Allocator();
        // Both sources are built before the switch is armed and before the heap scope opens, so
        // the injected failure hits the assignment's own allocation and the sources' blocks stay
        // out of the live count.
        const wstring_t string(Pattern(20).c_str(), holder);
        vector_t bytes(holder);
        Append(bytes, Bytes(10, 1));
        HeapScope heap;
        {
          HostVariant variant;
          payload.Put(variant.get(), held);
          unsigned char before[sizeof(wstring_t)];
          // A byte snapshot works for all the kinds, the unknown one included, and would reveal a
          // half-written payload that the typed accessors might hide.
          std::memcpy(before, variant->payload(), sizeof(before));
          const std::uint32_t kind = variant->kind();
          ulk::platform::FailureSwitch& failure = SwitchOf(source, failing);
          failure.Arm(1);
          if (text) {
            EXPECT_THROW(variant->assign(string), std::bad_alloc);
          } else {
            EXPECT_THROW(variant->assign(bytes), std::bad_alloc);
          }
          // Had the assignment allocated nothing, the switch would still be armed and would strike
          // some later, unrelated allocation.
          failure.Disarm();
          EXPECT_EQ(variant->kind(), kind);
          EXPECT_EQ(std::memcmp(before, variant->payload(), sizeof(before)), 0);
          EXPECT_EQ(payload.object.releases(), 0);
          // Equal payload bytes only prove that the pointer is unchanged; reading the text shows
          // that the block behind it was not freed or overwritten.
          if (held == Held::NarrowString) {
            EXPECT_EQ(Str(variant->string_value()), Pattern(30));
          }
        }
        payload.ExpectReleased();
        EXPECT_EQ(payload.object.releases(), held == Held::Object ? 1 : 0);
        EXPECT_EQ(heap.Live(), 0);
      }
    }
  }
}

/// A host object that owns a text and some bytes and gives them up on its last `Release`.
/// Their storage stays with the fixture and is zeroed once they are destroyed, so a read
/// after that release finds empty values on every build, besides what ASan reports.
class OwningObject final : public ulk::IObject {
 public:
  OwningObject(const Text& text, const Bytes& bytes) {
    ::new (static_cast<void*>(text_)) wstring_t(text.c_str(), Allocator());
    vector_t* owned = ::new (static_cast<void*>(bytes_)) vector_t(Allocator());
    Append(*owned, bytes);
  }
  ~OwningObject() {
    // After the last `Release` the members are already destroyed, so dropping them again would run
    // their destructors on zeroed storage. This branch serves an object that still has references
    // when it goes out of scope.
    if (references_ > 0) {
      Drop();
    }
  }
  OwningObject(const OwningObject&) = delete;
  OwningObject& operator=(const OwningObject&) = delete;

  std::int32_t ULK_CALL AddRef() override { return ++references_; }
  std::int32_t ULK_CALL Release() override {
    if (--references_ == 0) {
      Drop();
    }
    return references_;
  }
  ulk::Result ULK_CALL QueryInterface(ulk::InterfaceId, void** out) override {
    *out = nullptr;
    return ulk::ResultNoInterface;
  }

  // The string was created by placement new in a byte array, so `std::launder` is needed to reach
  // it through the array's address. The reference is good only until the count reaches zero.
  const wstring_t& text() const { return *std::launder(reinterpret_cast<const wstring_t*>(text_)); }
  const vector_t& bytes() const { return *std::launder(reinterpret_cast<const vector_t*>(bytes_)); }
  std::int32_t references() const { return references_; }

 private:
  // Destroys first and zeroes second: the other order would wipe the pointers the destructors need
  // and leak the buffers.
  void Drop() {
    std::launder(reinterpret_cast<wstring_t*>(text_))->~wstring_t();
    std::launder(reinterpret_cast<vector_t*>(bytes_))->~vector_t();
    std::memset(text_, 0, sizeof(text_));
    std::memset(bytes_, 0, sizeof(bytes_));
  }

  // Starts with the creator's own reference, which the test hands back once the variant has taken
  // another.
  std::int32_t references_ = 1;
  alignas(wstring_t) unsigned char text_[sizeof(wstring_t)];
  alignas(vector_t) unsigned char bytes_[sizeof(vector_t)];
};

// The source may belong to the payload that the assignment replaces: the variant's own
// kind 14 string, or an object of kind 13 whose last reference the variant holds.
TEST(Variant, TextOrBytesOwnedByTheOldPayloadAreCopiedBeforeItsRelease) {
  // Three characters lie inside the string object itself and are lost when the payload is
  // overwritten; twenty lie in a separate block and are lost when it is freed. A copy made too
  // late fails differently in each case.
  for (std::size_t length : {std::size_t{3}, std::size_t{20}}) {
    SCOPED_TRACE(testing::Message() << length << " characters");
    sim::CountingAllocator allocator;
    HeapScope heap;
    {
      HostVariant variant;
      sim::SetString(variant.get(), ulk::StringKind, Pattern(length).c_str(), Holder(allocator));
      // Changes the kind from 14 to the wide string kind, so the result takes no allocator
      // although it has the same text, and the old one must be fully let go.
      variant->assign(variant->string_value());
      EXPECT_EQ(variant->kind(), ulk::WideStringKind);
      EXPECT_EQ(Str(variant->string_value()), Pattern(length));
      EXPECT_EQ(variant->string_value().data()[length], 0);
      EXPECT_EQ(variant->string_value().allocator(), nullptr);
      EXPECT_EQ(allocator.Leaks(), "");
      EXPECT_EQ(allocator.references(), 0);
    }
    EXPECT_EQ(heap.Live(), 0);

    for (bool text : {true, false}) {
      SCOPED_TRACE(text ? "text of a held object" : "bytes of a held object");
      // Holds 20 bytes, the longest `length` in the loop; a larger length would need more here.
      // Length 3 uses {7, 6, 5}.
      const Bytes bytes = {7, 6, 5, 4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8};
      OwningObject owner(Pattern(length, 'q'), Bytes(bytes.begin(), bytes.begin() + length));
      {
        HostVariant variant;
        sim::SetObject(variant.get(), &owner);
        // The count goes from 1 to 2 when the variant takes the object and back to 1 here. The
        // assignment then brings it to 0, which destroys the very text or bytes it was given as
        // its source.
        owner.Release();  // the variant holds the last reference
        if (text) {
          variant->assign(owner.text());
          EXPECT_EQ(variant->kind(), ulk::WideStringKind);
          EXPECT_EQ(Str(variant->string_value()), Pattern(length, 'q'));
        } else {
          variant->assign(owner.bytes());
          EXPECT_EQ(variant->kind(), ulk::ByteVectorKind);
          EXPECT_EQ(Contents(variant->bytes_value()), Bytes(bytes.begin(), bytes.begin() + length));
        }
        EXPECT_EQ(owner.references(), 0);
      }
      EXPECT_EQ(heap.Live(), 0);
    }
  }
}

TEST(Variant, FailedKindKeepingAssignmentChangesNothing) {
  for (BlockSource source : {BlockSource::HostAllocator, BlockSource::ProcessHeap}) {
    SCOPED_TRACE(rtl_test::Name(source));
    sim::CountingAllocator allocator;
    const Allocator holder = source == BlockSource::HostAllocator ? Holder(allocator) : Allocator();
    // The switch fires once, so the code after each expected throw can allocate again without
    // disarming it.
    auto fail_next = [&] { SwitchOf(source, allocator).Arm(1); };
    HeapScope heap;
    {
      HostVariant variant;
      sim::SetString(variant.get(), ulk::WideStringKind, Pattern(10).c_str(), holder);
      const ulk::wchar16* data = variant->string_value().data();
      // Needs more than the held capacity of 14, so the string has to grow. Growth goes through
      // the held string's allocator, not this source's, which is why the switch for `source` is
      // the one that fires.
      const wstring_t longer(Pattern(40, 'k').c_str(), Allocator());
      fail_next();
      EXPECT_THROW(variant->assign(longer), std::bad_alloc);
      EXPECT_EQ(variant->kind(), ulk::WideStringKind);
      EXPECT_EQ(Str(variant->string_value()), Pattern(10));
      EXPECT_EQ(variant->string_value().data(), data);
      EXPECT_EQ(variant->string_value().capacity(), 14u);

      vector_t old_bytes(holder);
      Append(old_bytes, Bytes{1, 2, 3});
      // Changes the kind from string to vector without a failure, to set up the vector-onto-vector
      // case below.
      variant->assign(old_bytes);
      const std::uint8_t* bytes_data = variant->bytes_value().data();
      vector_t new_bytes(holder);
      // The new buffer comes from the source's allocator, so `new_bytes` needs the same `holder`
      // for the armed failure to reach the copy.
      Append(new_bytes, Bytes(30, 4));
      fail_next();
      EXPECT_THROW(variant->assign(new_bytes), std::bad_alloc);
      EXPECT_EQ(variant->kind(), ulk::ByteVectorKind);
      EXPECT_EQ(Contents(variant->bytes_value()), (Bytes{1, 2, 3}));
      EXPECT_EQ(variant->bytes_value().data(), bytes_data);
      EXPECT_EQ(variant->bytes_value().allocator(), holder.get());
    }
    EXPECT_EQ(heap.Live(), 0);
    EXPECT_EQ(allocator.Leaks(), "");
  }
}

TEST(Variant, FailedAllocationsReleaseEveryPayloadOnce) {
  for (BlockSource source : {BlockSource::HostAllocator, BlockSource::ProcessHeap}) {
    FailEachAllocation(source, [](FailureRun& run) {
      CountingObject object;
      // The sources are made before `run.Arm()`, so the injected failures fall on the assignments
      // and not on this setup.
      const wstring_t short_text(Pattern(9).c_str(), run.holder());
      const wstring_t long_text(Pattern(33).c_str(), run.holder());
      vector_t bytes(run.holder());
      Append(bytes, Bytes(12, 3));
      try {
        // Declared inside the `try`, so unwinding disposes of the variant before the handler
        // compares the object's counts.
        HostVariant variant;
        sim::SetString(variant.get(), ulk::WideStringKind, ULK_WIDE("ab"), run.holder());
        run.Arm();
        variant->assign(short_text);
        variant->assign(long_text);
        variant->assign(bytes);
        // The first of these two changes the kind and the second replaces a vector by a vector;
        // both allocate, so each is a separate point of failure.
        variant->assign(bytes);
        variant->assign(short_text);
        variant->assign(std::int32_t{1});
        sim::SetObject(variant.get(), &object);
        variant->assign(bytes);
      } catch (const std::bad_alloc&) {
        // The counts are 0 and 0 if the throw came before the object was set, and 1 and 1 if the
        // last assignment failed while the variant held it.
        EXPECT_EQ(object.add_refs(), object.releases());
        // Passes the failure on, so the sweep that called this function sees it too.
        throw;
      }
      EXPECT_EQ(object.add_refs(), 1);
      EXPECT_EQ(object.releases(), 1);
    });
  }
}

}  // namespace
