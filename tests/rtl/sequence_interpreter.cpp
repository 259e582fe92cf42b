/*
 * Turns a string of bytes into a sequence of operations on two strings, two byte vectors and one
 * variant, and compares the objects with plain models after each step. Run reads an operation
 * byte, Step performs it on the real object and then on its model, and CheckAll compares contents,
 * capacities, allocators, block counts and references. A step may also ask for an allocation
 * failure, which stays pending until a later operation arms it. The first failed check is thrown
 * as a Mismatch and comes back from RunSequence as text; an empty result means that no difference
 * was found.
 */
#include "sequence_interpreter.h"

#include "platform/seams/seam_control.h"
#include "quiran_bridge/result_codes.h"
#include "sim/host/counting_allocator.h"
#include "sim/host/host_variant.h"
#include "tests/support/counting_object.h"
#include "ulk/rtl/basic_string.h"
#include "ulk/rtl/ref_ptr.h"
#include "ulk/rtl/variant.h"
#include "ulk/rtl/vector.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace rtl_test {

namespace {

using Text = std::basic_string<ulk::wchar16>;
using Bytes = std::vector<std::uint8_t>;
using Allocator = ulk::RefPtr<ulk::IAllocator>;

// Bounds the run however long the input is; bytes left over after this many steps are not read.
constexpr std::size_t kMaxSteps = 4000;
// Beyond these sizes a picked container is cut down first, so a run stays small and quick.
constexpr std::uint32_t kLargeText = 3000;
// PickVector cuts a vector above this to 6000 / 4 = 1500 bytes, and PickString cuts a string above
// 3000 to 750 characters. Capacities are not reduced by the cut.
constexpr std::uint32_t kLargeBytes = 6000;

/// The input, read a little at a time; zeros once it is used up.
class Reader {
 public:
  // Keeps only the pointer, so the input must outlive the reader.
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return position_ >= size_; }
  // At the end it returns 0 without moving on, so a step that starts on the last byte can still
  // read all its arguments.
  std::uint8_t Byte() { return done() ? 0 : data_[position_++]; }
  /// A value in [0, bound).
  std::uint32_t Below(std::uint32_t bound) {
    // With a single possible value no byte is used up.
    if (bound <= 1) {
      return 0;
    }
    std::uint32_t value = Byte();
    // Bounds above 256 take a second byte, the first being the high one. For bound 1000 the bytes
    // 1 and 2 give 0x0102 = 258, and 0xFF 0xFF gives 65535 % 1000 = 535.
    if (bound > 256) {
      value = value << 8 | Byte();
    }
    return value % bound;
  }
  bool Flag() { return (Byte() & 1) != 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

/// The capacity the growth rule gives for `needed` characters beyond `length`.
std::uint32_t StringGrowth(std::uint32_t capacity, std::uint32_t length, std::uint32_t extra) {
  // Comparing with the free room avoids a sum that could overflow. It relies on length never
  // exceeding capacity.
  if (extra <= capacity - length) {
    return capacity;
  }
  // With capacity 7 and length 5, 4 more characters exceed the 2 free ones and give max(14, 9) =
  // 14, while 20 more give max(14, 25) = 25.
  return std::max(capacity * 2, length + extra);
}

// Differs from the string rule in doubling the size, not the capacity. With capacity 10 and size
// 4, 7 more bytes give max(8, 11) = 11; with size 8, 3 more give max(16, 11) = 16.
std::uint32_t VectorGrowth(std::uint32_t capacity, std::uint32_t size, std::uint32_t needed) {
  if (needed <= capacity - size) {
    return capacity;
  }
  return std::max(size * 2, size + needed);
}

// A string under test beside what it is expected to be. The optional is empty after a failed
// construction, and the other fields then count for nothing until the slot is filled again.
struct StringSlot {
  std::optional<ulk::wstring_t> string;
  Text model;
  // Seven characters is the inline buffer: CheckAll expects uses_inline_buffer() exactly when the
  // capacity is 7.
  std::uint32_t capacity = 7;
  ulk::IAllocator* allocator = nullptr;
  // False after reserve_extra has moved the text, since that leaves no terminator. CheckAll skips
  // the terminator test until another operation writes one.
  bool terminated = true;
};

// Here capacity 0 stands for a vector without a buffer, whose data() must be null.
struct VectorSlot {
  std::optional<ulk::vector_t> vector;
  Bytes model;
  std::uint32_t capacity = 0;
  ulk::IAllocator* allocator = nullptr;
};

// Only the fields that belong to the current kind carry meaning. A change of kind starts from a
// fresh model, so nothing is left over from the previous one.
struct VariantModel {
  std::uint32_t kind = ulk::EmptyKind;
  std::int64_t number = 0;
  Text text;
  std::uint32_t text_capacity = 0;
  ulk::IAllocator* text_allocator = nullptr;
  Bytes bytes;
  ulk::IAllocator* bytes_allocator = nullptr;
};

// The order is part of the input format, because Run takes a byte modulo OperationCount: with 24
// operations, byte 50 selects number 2, AppendOwnTail. Adding or moving an entry changes what an
// existing input does.
enum Operation : std::uint8_t {
  AppendText,
  AppendSelf,
  AppendOwnTail,
  ResizeString,
  ResizeExtraAt,
  ReserveExtra,
  AssignRange,
  CopyString,
  BuildString,
  RefuseHugeString,
  AppendBytes,
  AppendOwnBytes,
  InsertBytes,
  ResizeVector,
  ReserveVector,
  ExchangeVectors,
  BuildVector,
  VariantInt32,
  VariantInt64,
  VariantText,
  VariantBytes,
  HostStoresText,
  HostStoresObject,
  FailNextAllocation,
  OperationCount
};

// Indexed by Operation, so it must follow the order of the enum; the assertion below compares only
// the number of entries.
const char* const kOperationNames[] = {
    "append text",     "append self",      "append own tail",    "resize string",
    "resize_extra_at", "reserve_extra",    "assign range",       "copy string",
    "build string",    "refuse huge",      "append bytes",       "append own bytes",
    "insert bytes",    "resize vector",    "reserve vector",     "exchange vectors",
    "build vector",    "variant int32",    "variant int64",      "variant text",
    "variant bytes",   "host stores text", "host stores object", "fail next allocation"};
static_assert(sizeof(kOperationNames) / sizeof(kOperationNames[0]) == OperationCount,
              "a name for every operation");

/// Thrown by a check that fails: ends the run with its message.
struct Mismatch {
  std::string what;
};

// Owns the real objects, their models and the failure switches for one run. A model changes only
// once the real operation has succeeded, so after a failure it still describes the state that must
// have been kept.
class Interpreter {
 public:
  Interpreter(const std::uint8_t* input, std::size_t size)
      : reader_(input, size), heap_base_(Seams().heap.Live()) {}

  // The process-heap switch lives outside this object, so a failure left armed would reach code
  // that runs later.
  ~Interpreter() {
    Seams().heap_failure.Disarm();
    allocator_.failure().Disarm();
  }

  std::string Run() {
    try {
      // Checking after each step ties a difference to the step that caused it instead of one found
      // much later.
      for (std::size_t step = 0; step < kMaxSteps && !reader_.done(); ++step) {
        const auto operation = static_cast<Operation>(reader_.Byte() % OperationCount);
        // Set before the step runs, so that a Mismatch from Step or CheckAll is reported with the
        // right prefix, such as "step 3 (append self): ".
        context_ = "step " + std::to_string(step) + " (" + kOperationNames[operation] + ")";
        Step(operation);
        CheckAll();
      }
      context_ = "teardown";
      // Inside the try block, so leaks found at the end are reported in the same way as
      // differences.
      Teardown();
    } catch (const Mismatch& mismatch) {
      Seams().heap_failure.Disarm();
      return context_ + ": " + mismatch.what;
    }
    return std::string();
  }

 private:
  static ulk::platform::seams::SeamControl& Seams() { return ulk::platform::seams::Control(); }

  // Mismatch does not derive from std::exception, so handlers for library exceptions let it pass
  // up to Run.
  void Check(bool condition, const std::string& what) {
    if (!condition) {
      throw Mismatch{what};
    }
  }

  // A null holder means the process heap. The holder a step keeps is a local and is gone before
  // CheckAll counts references.
  Allocator PickHolder() { return reader_.Flag() ? Allocator(&allocator_) : Allocator(); }

  // With zeros set, byte 0xFF becomes an embedded zero character, which suits operations given a
  // length or a range. Callers that pass the text as a C string must leave it off, or the string
  // would end early. Other bytes map to letters: 27 gives 'a' + 1 = 'b'.
  Text ReadText(std::uint32_t count, bool zeros) {
    Text text;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t byte = reader_.Byte();
      text.push_back(zeros && byte == 0xFF ? ulk::wchar16{0}
                                           : static_cast<ulk::wchar16>('a' + byte % 26));
    }
    return text;
  }

  Bytes ReadBytes(std::uint32_t count) {
    Bytes bytes;
    for (std::uint32_t i = 0; i < count; ++i) {
      bytes.push_back(reader_.Byte());
    }
    return bytes;
  }

  // Returns a slot that holds a string and is not too long, so the cases in Step can use it
  // without checking.
  StringSlot& PickString() {
    StringSlot& slot = strings_[reader_.Flag() ? 1 : 0];
    if (!slot.string) {  // emptied by a failed construction
      slot.string.emplace();
      StringSlotFor(slot, nullptr);
    }
    if (Length(slot) > kLargeText) {
      slot.string->resize(kLargeText / 4);  // shortening never allocates
      slot.model.resize(kLargeText / 4);
      slot.terminated = true;
    }
    return slot;
  }

  // Sets the model to a new, empty string with the given allocator. It does not touch the string
  // itself, so callers build or drop that separately.
  static StringSlot& StringSlotFor(StringSlot& slot, ulk::IAllocator* allocator) {
    slot.model.clear();
    slot.capacity = 7;
    slot.allocator = allocator;
    slot.terminated = true;
    return slot;
  }

  VectorSlot& PickVector() {
    VectorSlot& slot = EnsureVector(vectors_[reader_.Flag() ? 1 : 0]);
    if (Size(slot) > kLargeBytes) {
      // Shortening keeps the buffer, so the expected capacity stays as it is.
      slot.vector->resize(kLargeBytes / 4);
      slot.model.resize(kLargeBytes / 4);
    }
    return slot;
  }

  /// A slot emptied by a failed construction gets an empty vector again.
  static VectorSlot& EnsureVector(VectorSlot& slot) {
    // Also used directly by ExchangeVectors, which needs both vectors to exist but does not cut
    // them down.
    if (!slot.vector) {
      slot.vector.emplace();
      slot.model.clear();
      slot.capacity = 0;
      slot.allocator = nullptr;
    }
    return slot;
  }

  /// Arms the failure that the previous operation asked for, if any.
  void ArmPendingFailure() {
    // The request is used up here, so it affects one operation only, while armed_ keeps the answer
    // for the checks that follow. Steps that never call this, such as VariantInt32 or
    // ExchangeVectors, leave the request pending.
    armed_ = pending_failure_;
    pending_failure_ = false;
    if (!armed_) {
      return;
    }
    // The chosen source may not be the one the operation allocates from. The failure then does not
    // strike, and the operation has to succeed as usual.
    ulk::platform::FailureSwitch& failure =
        pending_on_heap_ ? Seams().heap_failure : allocator_.failure();
    failure.Arm(pending_nth_, pending_persistent_);
  }

  // Leaves armed_ alone, because Attempt and AssignRange read it after disarming.
  void Disarm() {
    Seams().heap_failure.Disarm();
    allocator_.failure().Disarm();
  }

  /// Runs `action`; a `std::bad_alloc` is accepted only with a failure armed, and then
  /// `on_failure` checks what is left. Returns whether the action completed.
  template <class Action, class OnFailure>
  bool Attempt(Action action, OnFailure on_failure) {
    // Armed right before the action, so that preparing the step cannot use up the failure.
    ArmPendingFailure();
    try {
      action();
    } catch (const std::bad_alloc&) {
      // Disarmed before on_failure runs, so that its checks work without injected failures.
      Disarm();
      Check(armed_, "std::bad_alloc without an injected failure");
      on_failure();
      return false;
    } catch (const std::exception& error) {
      // Any other library exception becomes a Mismatch, whether or not a failure was armed.
      Disarm();
      Check(false, std::string("unexpected exception: ") + error.what());
    }
    Disarm();
    return true;
  }

  /// Runs a string operation that must leave the string as it was when it fails; the
  /// model is updated by `apply` only on success.
  template <class Action, class Apply>
  void StringStep(StringSlot& slot, Action action, Apply apply) {
    // Taken before the action for comparison after a failure: not only the text but also the
    // buffer address and the capacity must be unchanged, so a failed growth may not have swapped
    // the buffer.
    const Text before = Str(*slot.string);
    const ulk::wchar16* data = slot.string->data();
    const std::uint32_t capacity = slot.string->capacity();
    if (Attempt(action, [&] {
          Check(Str(*slot.string) == before && slot.string->data() == data &&
                    slot.string->capacity() == capacity,
                "a failed string operation changed the string");
        })) {
      apply();
    }
  }

  template <class Action, class Apply>
  void VectorStep(VectorSlot& slot, Action action, Apply apply) {
    // The same rule as in StringStep, for bytes.
    const Bytes before(slot.vector->begin(), slot.vector->end());
    const std::uint8_t* data = slot.vector->data();
    const std::uint32_t capacity = slot.vector->capacity();
    if (Attempt(action, [&] {
          Check(Bytes(slot.vector->begin(), slot.vector->end()) == before &&
                    slot.vector->data() == data && slot.vector->capacity() == capacity,
                "a failed vector operation changed the vector");
        })) {
      apply();
    }
  }

  // Goes by length, so embedded zeros are kept and a missing terminator does no harm.
  static Text Str(const ulk::wstring_t& string) { return Text(string.data(), string.length()); }
  static bool Same(const ulk::wstring_t& string, const Text& model) {
    return string.length() == model.size() && std::equal(model.begin(), model.end(), string.data());
  }
  static bool Same(const ulk::vector_t& vector, const Bytes& model) {
    return vector.size() == model.size() && std::equal(model.begin(), model.end(), vector.begin());
  }

  // Each case reads its arguments from the input first, then runs the real operation, then updates
  // the model. The order of the reads decides what a given input means, so changing it changes
  // existing inputs.
  void Step(Operation operation) {
    switch (operation) {
      case AppendText: {
        StringSlot& slot = PickString();
        const Text text = ReadText(reader_.Below(40), true);
        const auto count = static_cast<std::uint32_t>(text.size());
        StringStep(
            slot, [&] { slot.string->append(count, text.data()); },
            [&] {
              // Worked out before the model grows, because Length reads the model: 4 characters
              // added to 5 in capacity 7 give 14. The other cases keep the same order.
              slot.capacity = StringGrowth(slot.capacity, Length(slot), count);
              slot.model += text;
              slot.terminated = true;
            });
        break;
      }
      case AppendSelf: {
        StringSlot& slot = PickString();
        // The source is the string's own buffer, which growth may replace while the text is still
        // needed. Five characters in capacity 7 need 5 more, so the buffer moves to max(14, 10) =
        // 14.
        StringStep(
            slot, [&] { slot.string->append(*slot.string); },
            [&] {
              slot.capacity = StringGrowth(slot.capacity, Length(slot), Length(slot));
              slot.model += Text(slot.model);
              slot.terminated = true;
            });
        break;
      }
      case AppendOwnTail: {
        StringSlot& slot = PickString();
        // Any start up to and including the end is possible, and the count is limited to what
        // follows it. For length 10 and from 4 the count is 0 to 6, so the range stays inside the
        // text.
        const std::uint32_t from = reader_.Below(Length(slot) + 1);
        const std::uint32_t count = reader_.Below(Length(slot) - from + 1);
        StringStep(
            slot, [&] { slot.string->append(count, slot.string->data() + from); },
            [&] {
              slot.capacity = StringGrowth(slot.capacity, Length(slot), count);
              slot.model += slot.model.substr(from, count);
              slot.terminated = true;
            });
        break;
      }
      case ResizeString: {
        StringSlot& slot = PickString();
        // Covers both directions: shortening, and growing by at most 63 characters.
        const std::uint32_t length = reader_.Below(Length(slot) + 64);
        StringStep(
            slot, [&] { slot.string->resize(length); },
            [&] {
              // Only growth can change the capacity. The guard also keeps the unsigned difference
              // from wrapping when the string gets shorter.
              if (length > Length(slot)) {
                slot.capacity = StringGrowth(slot.capacity, Length(slot), length - Length(slot));
              }
              slot.model.resize(length, 0);
              slot.terminated = true;
            });
        break;
      }
      case ResizeExtraAt: {
        StringSlot& slot = PickString();
        const std::uint32_t extra = reader_.Below(40);
        const std::uint32_t index = reader_.Below(Length(slot) + 1);
        const Text room = ReadText(extra, false);
        StringStep(
            slot,
            [&] {
              // Opens a gap of extra characters at index; what the gap holds is not checked, so it
              // is filled from room before the comparison. With "abcd", index 1 and room "xy" the
              // result is "axybcd".
              slot.string->resize_extra_at(extra, index);
              std::copy(room.begin(), room.end(), slot.string->data() + index);
            },
            [&] {
              slot.capacity = StringGrowth(slot.capacity, Length(slot), extra);
              slot.model.insert(index, room);
              slot.terminated = true;
            });
        break;
      }
      case ReserveExtra: {
        StringSlot& slot = PickString();
        const std::uint32_t extra = reader_.Below(80);
        StringStep(
            slot, [&] { slot.string->reserve_extra(extra); },
            [&] {
              const std::uint32_t grown = StringGrowth(slot.capacity, Length(slot), extra);
              // Only a move leaves the text without a terminator.
              slot.terminated = slot.terminated && grown == slot.capacity;
              // Set last, because the comparison above needs the old capacity.
              slot.capacity = grown;
            });
        break;
      }
      case AssignRange: {
        StringSlot& slot = PickString();
        const Text text = ReadText(reader_.Below(60), true);
        // assign reports failure through its result instead of an exception, so this case arms and
        // disarms by itself and does not use Attempt.
        ArmPendingFailure();
        const ulk::Result result = slot.string->assign(text.data(), text.data() + text.size());
        Disarm();
        if (result == ulk::ResultOk) {
          const auto count = static_cast<std::uint32_t>(text.size());
          if (count > Length(slot)) {
            slot.capacity = StringGrowth(slot.capacity, Length(slot), count - Length(slot));
          }
          slot.model = text;
          slot.terminated = true;
        } else {
          // A failure is accepted only with an injected one armed, and only as out of memory.
          Check(armed_ && result == ulk::ResultOutOfMemory, "assign failed without a cause");
          Check(Str(*slot.string) == slot.model, "a failed assign changed the text");
        }
        break;
      }
      case CopyString: {
        StringSlot& from = PickString();
        StringSlot& to = strings_[&from == &strings_[0] ? 1 : 0];
        const Text text = from.model;
        const Allocator holder = PickHolder();
        // The old string goes first, so after a failure the slot is empty. CheckAll then skips it,
        // and PickString fills it again when it is next chosen.
        to.string.reset();
        StringSlotFor(to, nullptr);
        // A copy of itself is not possible here: the slots differ.
        if (Attempt([&] { to.string.emplace(*from.string, holder); },
                    [&] { Check(!to.string, "a failed copy left a string behind"); })) {
          StringSlotFor(to, holder.get());
          to.model = text;
          // The copy's capacity follows from the text length, not from the source's capacity: 5
          // characters give 7, 9 give 14 and 20 give 20.
          to.capacity = StringGrowth(7, 0, static_cast<std::uint32_t>(text.size()));
        }
        break;
      }
      case BuildString: {
        // Taken without PickString, since the old string is thrown away in any case.
        StringSlot& slot = strings_[reader_.Flag() ? 1 : 0];
        const Text text = ReadText(reader_.Below(50), false);
        const Allocator holder = PickHolder();
        slot.string.reset();
        StringSlotFor(slot, nullptr);
        if (Attempt([&] { slot.string.emplace(text.c_str(), holder); },
                    [&] { Check(!slot.string, "a failed construction left a string behind"); })) {
          StringSlotFor(slot, holder.get());
          slot.model = text;
          slot.capacity = StringGrowth(7, 0, static_cast<std::uint32_t>(text.size()));
        }
        break;
      }
      case RefuseHugeString: {
        StringSlot& slot = PickString();
        const bool at_index = reader_.Flag();
        // Length plus extra comes to 0x7FFFFFFF up to 0x80000002, and each of these totals must be
        // refused. For length 5, extra starts at 0x7FFFFFFA.
        const std::uint32_t extra = 0x7FFFFFFFu - Length(slot) + reader_.Below(4);
        const Text before = Str(*slot.string);
        // The refusal must come before any request to the host allocator, so the number of calls
        // may not change.
        const std::int32_t calls = allocator_.allocate_calls();
        try {
          if (at_index) {
            slot.string->resize_extra_at(extra, 0);
          } else {
            slot.string->reserve_extra(extra);
          }
          Check(false, "a request beyond the length limit passed");
        } catch (const std::length_error&) {
        }
        Check(Str(*slot.string) == before && allocator_.allocate_calls() == calls,
              "a refused request changed something");
        break;
      }
      case AppendBytes: {
        VectorSlot& slot = PickVector();
        const Bytes bytes = ReadBytes(reader_.Below(80));
        VectorStep(
            slot, [&] { slot.vector->append(bytes.data(), bytes.data() + bytes.size()); },
            [&] {
              slot.capacity =
                  VectorGrowth(slot.capacity, Size(slot), static_cast<std::uint32_t>(bytes.size()));
              slot.model.insert(slot.model.end(), bytes.begin(), bytes.end());
            });
        break;
      }
      case AppendOwnBytes: {
        VectorSlot& slot = PickVector();
        // Picks a range inside the vector, possibly empty. The source lies in the buffer that
        // append may have to replace.
        const std::uint32_t from = reader_.Below(Size(slot) + 1);
        const std::uint32_t count = reader_.Below(Size(slot) - from + 1);
        VectorStep(
            slot,
            [&] {
              slot.vector->append(slot.vector->begin() + from, slot.vector->begin() + from + count);
            },
            [&] {
              slot.capacity = VectorGrowth(slot.capacity, Size(slot), count);
              // Copied out first, because std::vector::insert does not accept a range of the
              // vector itself.
              const Bytes part(slot.model.begin() + from, slot.model.begin() + from + count);
              slot.model.insert(slot.model.end(), part.begin(), part.end());
            });
        break;
      }
      case InsertBytes: {
        VectorSlot& slot = PickVector();
        const std::uint32_t position = reader_.Below(Size(slot) + 1);
        const std::uint32_t count = reader_.Below(48);
        const std::uint8_t value = reader_.Byte();
        // Filled in by the action and checked only on success. It must point at the first inserted
        // byte in the current buffer, which may be a new one.
        std::uint8_t* at = nullptr;
        VectorStep(
            slot, [&] { at = slot.vector->insert(slot.vector->begin() + position, count, value); },
            [&] {
              slot.capacity = VectorGrowth(slot.capacity, Size(slot), count);
              slot.model.insert(slot.model.begin() + position, count, value);
              Check(at == slot.vector->begin() + position, "insert returned the wrong address");
            });
        break;
      }
      case ResizeVector: {
        VectorSlot& slot = PickVector();
        const std::uint32_t size = reader_.Below(Size(slot) + 96);
        VectorStep(
            slot, [&] { slot.vector->resize(size); },
            [&] {
              // As with strings, a smaller size keeps the capacity, and the model expects new
              // bytes to be zero.
              if (size > Size(slot)) {
                slot.capacity = VectorGrowth(slot.capacity, Size(slot), size - Size(slot));
              }
              slot.model.resize(size, 0);
            });
        break;
      }
      case ReserveVector: {
        VectorSlot& slot = PickVector();
        const std::uint32_t request = reader_.Below(slot.capacity + 128);
        // A reservation is exact, without doubling: capacity 10 becomes 25 for a request of 25 and
        // stays 10 for a request of 6.
        VectorStep(
            slot, [&] { slot.vector->reserve(request); },
            [&] { slot.capacity = std::max(slot.capacity, request); });
        break;
      }
      case ExchangeVectors: {
        VectorSlot& first = EnsureVector(vectors_[0]);
        VectorSlot& second = EnsureVector(vectors_[reader_.Flag() ? 1 : 0]);  // or itself
        // Exchanging a vector with itself is allowed and must change nothing, so the models are
        // swapped only for two different slots.
        first.vector->exchange(*second.vector);
        if (&first != &second) {
          std::swap(first.model, second.model);
          std::swap(first.capacity, second.capacity);
          // Allocators travel with the buffers, so each block still goes back to where it came
          // from.
          std::swap(first.allocator, second.allocator);
        }
        break;
      }
      case BuildVector: {
        VectorSlot& slot = vectors_[reader_.Flag() ? 1 : 0];
        const std::uint32_t capacity = reader_.Below(64);
        const Allocator holder = PickHolder();
        slot.vector.reset();
        // After a failure the capacity and allocator fields keep old values. That does no harm,
        // since CheckAll skips an empty slot and EnsureVector resets them.
        slot.model.clear();
        if (Attempt([&] { slot.vector.emplace(capacity, holder); },
                    [&] { Check(!slot.vector, "a failed construction left a vector behind"); })) {
          slot.capacity = capacity;
          slot.allocator = holder.get();
        }
        break;
      }
      case VariantInt32:
      case VariantInt64: {
        // The signed byte is spread beyond 32 bits, so the two kinds differ: byte 1 gives
        // 0x123456789, of which the int32 case keeps 0x23456789. Bytes from 0x80 up give negative
        // values.
        const std::int64_t value =
            std::int64_t{static_cast<std::int8_t>(reader_.Byte())} * 0x123456789;
        ReleaseModelPayload();
        if (operation == VariantInt32) {
          variant_->assign(static_cast<std::int32_t>(value));
          variant_model_.kind = ulk::Int32Kind;
        } else {
          variant_->assign(value);
          variant_model_.kind = ulk::Int64Kind;
        }
        variant_model_.number = value;
        break;
      }
      case VariantText: {
        StringSlot& slot = PickString();
        // Read before the assignment, because a variant that already holds text keeps its string,
        // with allocator and capacity, while any other kind gets a new string.
        const bool keeps = variant_model_.kind == ulk::WideStringKind;
        const Text text = slot.model;
        const auto count = static_cast<std::uint32_t>(text.size());
        if (!Attempt([&] { variant_->assign(*slot.string); },
                     [&] { ExpectVariantAfterFailure(); })) {
          break;
        }
        if (keeps) {
          // The held string grows in place by the string's rule, or keeps its buffer.
          const auto held = static_cast<std::uint32_t>(variant_model_.text.size());
          // Ten characters held in capacity 14 and replaced by 16 need 6 more than the 4 free ones
          // allow, so the capacity becomes max(28, 16) = 28. A new string would have 16.
          if (count > held) {
            variant_model_.text_capacity =
                StringGrowth(variant_model_.text_capacity, held, count - held);
          }
        } else {
          ReleaseModelPayload();
          variant_model_.kind = ulk::WideStringKind;
          variant_model_.text_capacity = StringGrowth(7, 0, count);
          // A newly made string uses the process heap even when the source string has an
          // allocator.
          variant_model_.text_allocator = nullptr;
        }
        variant_model_.text = text;
        break;
      }
      case VariantBytes: {
        VectorSlot& slot = PickVector();
        if (Attempt([&] { variant_->assign(*slot.vector); },
                    [&] { ExpectVariantAfterFailure(); })) {
          ReleaseModelPayload();
          variant_model_.kind = ulk::ByteVectorKind;
          variant_model_.bytes = slot.model;
          // Unlike text, bytes take over the allocator of the source vector.
          variant_model_.bytes_allocator = slot.allocator;
        }
        break;
      }
      case HostStoresText: {
        const Text text = ReadText(reader_.Below(30), false);
        const Allocator holder = PickHolder();
        // Disposed of before the attempt, so a failure leaves an empty variant. The model is reset
        // at the same point, and CheckAll then expects the empty kind, which is why the failure
        // action has nothing to do.
        sim::DisposeVariant(variant_.get());
        ReleaseModelPayload();
        if (Attempt(
                [&] { sim::SetString(variant_.get(), ulk::WideStringKind, text.c_str(), holder); },
                [&] {})) {
          variant_model_.kind = ulk::WideStringKind;
          variant_model_.text = text;
          variant_model_.text_capacity =
              StringGrowth(7, 0, static_cast<std::uint32_t>(text.size()));
          variant_model_.text_allocator = holder.get();
        }
        break;
      }
      case HostStoresObject:
        // Releases what the variant held, possibly this same object, so the object never has more
        // than one reference.
        sim::DisposeVariant(variant_.get());
        ReleaseModelPayload();
        sim::SetObject(variant_.get(), &object_);
        variant_model_.kind = ulk::ObjectKind;
        break;
      case FailNextAllocation:
        // Nothing is armed yet. A second request before the first is used simply replaces its
        // settings.
        pending_failure_ = true;
        pending_on_heap_ = reader_.Flag();
        pending_persistent_ = reader_.Flag();
        // The failure falls on the first or the second allocation.
        pending_nth_ = 1 + static_cast<std::int32_t>(reader_.Below(2));
        break;
      // Not reachable, since Run takes the byte modulo this value.
      case OperationCount:
        break;
    }
  }

  /// A failed assignment, whether it keeps the kind or not, leaves the variant as it was.
  void ExpectVariantAfterFailure() { CheckVariant(); }

  void ReleaseModelPayload() { variant_model_ = VariantModel(); }

  // Lengths come from the model, so expected values do not depend on the string being tested.
  static std::uint32_t Length(const StringSlot& slot) {
    return static_cast<std::uint32_t>(slot.model.size());
  }
  static std::uint32_t Size(const VectorSlot& slot) {
    return static_cast<std::uint32_t>(slot.model.size());
  }

  // Adds up from the models how many blocks and references should exist, then compares the totals
  // with the allocator and the process heap. This finds leaks and double releases that leave the
  // contents intact.
  void CheckAll() {
    std::int32_t allocator_blocks = 0;
    std::int32_t heap_blocks = 0;
    std::int32_t references = 0;
    // References and blocks are counted apart: a 3-character string with an allocator holds one
    // reference but no block.
    auto count = [&](ulk::IAllocator* allocator, bool has_block) {
      references += allocator != nullptr ? 1 : 0;
      if (has_block) {
        ++(allocator != nullptr ? allocator_blocks : heap_blocks);
      }
    };
    for (std::size_t i = 0; i < 2; ++i) {
      const StringSlot& slot = strings_[i];
      if (!slot.string) {
        continue;
      }
      const std::string name = "string " + std::to_string(i);
      const ulk::wstring_t& string = *slot.string;
      Check(Same(string, slot.model), name + ": text differs from the model");
      Check(string.capacity() == slot.capacity, name + ": capacity " +
                                                    std::to_string(string.capacity()) +
                                                    ", expected " + std::to_string(slot.capacity));
      Check(string.uses_inline_buffer() == (slot.capacity == 7), name + ": wrong buffer");
      Check(string.allocator() == slot.allocator, name + ": wrong allocator");
      Check(!slot.terminated || string.data()[string.length()] == 0, name + ": no terminator");
      count(slot.allocator, !string.uses_inline_buffer());
    }
    for (std::size_t i = 0; i < 2; ++i) {
      const VectorSlot& slot = vectors_[i];
      if (!slot.vector) {
        continue;
      }
      const std::string name = "vector " + std::to_string(i);
      const ulk::vector_t& vector = *slot.vector;
      Check(Same(vector, slot.model), name + ": bytes differ");
      Check(vector.capacity() == slot.capacity, name + ": capacity " +
                                                    std::to_string(vector.capacity()) +
                                                    ", expected " + std::to_string(slot.capacity));
      Check((vector.data() == nullptr) == (slot.capacity == 0), name + ": wrong buffer");
      Check(vector.allocator() == slot.allocator, name + ": wrong allocator");
      // A vector with capacity owns a block even while it has no bytes.
      count(slot.allocator, slot.capacity != 0);
    }
    CheckVariant();
    switch (variant_model_.kind) {
      case ulk::WideStringKind:
        count(variant_model_.text_allocator, variant_model_.text_capacity != 7);
        break;
      case ulk::ByteVectorKind:
        // The variant's vector has a capacity equal to its size, so it owns a block exactly when
        // it is not empty.
        count(variant_model_.bytes_allocator, !variant_model_.bytes.empty());
        break;
      default:
        break;
    }
    Check(object_.references() == (variant_model_.kind == ulk::ObjectKind ? 1 : 0),
          "object references: " + std::to_string(object_.references()));
    Check(allocator_.bad_frees() == 0, "a block went back to the wrong place or twice");
    Check(static_cast<std::int32_t>(allocator_.live_blocks()) == allocator_blocks,
          "host allocator: " + std::to_string(allocator_.live_blocks()) + " blocks live, " +
              std::to_string(allocator_blocks) + " expected");
    // Blocks that were live before the run are subtracted. The comparison holds only if nothing
    // else uses the process heap in the meantime.
    Check(Seams().heap.Live() - heap_base_ == heap_blocks,
          "process heap: " + std::to_string(Seams().heap.Live() - heap_base_) + " blocks live, " +
              std::to_string(heap_blocks) + " expected");
    Check(allocator_.references() == references,
          "host allocator: " + std::to_string(allocator_.references()) + " references, " +
              std::to_string(references) + " expected");
  }

  void CheckVariant() {
    const VariantModel& model = variant_model_;
    // The kind is checked first, because the accessors below are chosen by the model's kind and a
    // mismatch must stop before they are used.
    Check(variant_->kind() == model.kind, "variant kind " + std::to_string(variant_->kind()) +
                                              ", expected " + std::to_string(model.kind));
    switch (model.kind) {
      case ulk::Int32Kind:
        Check(variant_->int32_value() == static_cast<std::int32_t>(model.number), "variant int32");
        break;
      case ulk::Int64Kind:
        Check(variant_->int64_value() == model.number, "variant int64");
        break;
      case ulk::WideStringKind: {
        const ulk::wstring_t& text = variant_->string_value();
        Check(Same(text, model.text), "variant text");
        // Required even when the source string had lost its terminator after reserve_extra, so the
        // variant must write its own.
        Check(text.data()[text.length()] == 0, "variant text without terminator");
        Check(text.capacity() == model.text_capacity,
              "variant text capacity " + std::to_string(text.capacity()) + ", expected " +
                  std::to_string(model.text_capacity));
        Check(text.allocator() == model.text_allocator, "variant text allocator");
        break;
      }
      case ulk::ByteVectorKind: {
        const ulk::vector_t& bytes = variant_->bytes_value();
        Check(Same(bytes, model.bytes), "variant bytes");
        Check(bytes.capacity() == bytes.size(), "variant bytes capacity");
        Check(bytes.allocator() == model.bytes_allocator, "variant bytes allocator");
        break;
      }
      default:
        break;
    }
  }

  void Teardown() {
    // A request that is still pending is dropped, so destruction runs without injected failures.
    Disarm();
    for (StringSlot& slot : strings_) {
      slot.string.reset();
    }
    for (VectorSlot& slot : vectors_) {
      slot.vector.reset();
    }
    // With the slots and the variant emptied, every block and reference of the run must be gone,
    // and the checks below expect zero without any exceptions.
    sim::DisposeVariant(variant_.get());
    Check(object_.references() == 0, "the object is still referenced");
    Check(allocator_.Leaks().empty(), "host allocator leaks: " + allocator_.Leaks());
    Check(allocator_.references() == 0, "host allocator still referenced");
    Check(allocator_.bad_frees() == 0, "bad frees");
    Check(Seams().heap.Live() == heap_base_, "process-heap blocks leaked");
  }

  Reader reader_;
  // Declared before the objects, so it is read before any of them exists and could own a block.
  std::int32_t heap_base_;
  std::string context_;
  // Declared first among the objects, so destroyed after everything that uses it.
  sim::CountingAllocator allocator_;
  test_support::CountingObject object_;
  StringSlot strings_[2];
  VectorSlot vectors_[2];
  sim::HostVariant variant_;
  VariantModel variant_model_;
  // The pending fields hold the request made by FailNextAllocation; armed_ tells whether the
  // latest operation that took up requests had one.
  bool pending_failure_ = false;
  bool pending_on_heap_ = false;
  bool pending_persistent_ = false;
  std::int32_t pending_nth_ = 1;
  bool armed_ = false;
};

}  // namespace

// Each call starts with new objects and models, so the result depends on this input alone and a
// reported sequence can be replayed.
std::string RunSequence(const std::uint8_t* input, std::size_t size) {
  Interpreter interpreter(input, size);
  return interpreter.Run();
}

}  // namespace rtl_test
