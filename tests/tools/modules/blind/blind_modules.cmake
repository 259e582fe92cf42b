# Broken modules written without looking at how the tools check a module: each is the
# real module with one slip that a host can see through the two exports and the objects
# they hand out. They measure what `quiran-sim validate` and `quiran-sim run` miss
# (RESULTS.md beside this file); nothing here runs them. blind_probe shows each fault.
#
# Each call is preceded by: the fault; the rule it breaks (page and section, or the
# sentence); its level, `contract` (what any module speaking this contract must do) or
# `hardening` (what this project's module promises beyond it, docs/failures.md).

# --- View paths -------------------------------------------------------------------------

# Each component after the first is placed from the message's structure again instead of
# from the structure reached so far: `a.b.c` reads `c` at structure + off(b) + off(c).
# Rule: docs/view.md, Paths: "Field offsets add up: the field of `a.b` lies at the
# structure + offset of `a` + offset of `b`." Level: contract.
ulk_add_broken_module(blind_path_offset_restarts FILE bridge/quiran_param.cpp
  EDIT [=[    object += entry->offset;
    previous = entry;]=] [=[    object = static_cast<unsigned char*>(structure_) + entry->offset;
    previous = entry;]=])

# A declared nested structure is taken to need no address, so its offset is not added:
# `decl.d` reads `d` at the message's structure + off(d).
# Rule: docs/view.md, Paths, 2. (declared nested structure) with "Field offsets add up".
# Level: contract.
ulk_add_broken_module(blind_declared_offset_dropped FILE bridge/quiran_param.cpp
  EDIT [=[    object += entry->offset;
    previous = entry;]=] [=[    if ((entry->flags & quiran::DeclaredTypeFlag) == 0) {
      object += entry->offset;  // a declared type is found by its id, not at an address
    }
    previous = entry;]=])

# Runs of dots are read as one: `x..y` reads `x.y` instead of looking up an empty name.
# Rule: docs/view.md, Paths: "empty components count and are looked up like any name:
# `""`, `.x`, `x.`, `x..y`." Level: contract.
ulk_add_broken_module(blind_empty_components_skipped FILE bridge/quiran_param.cpp
  EDIT [=[    start = stop + 1;
  }]=] [=[    start = stop + 1;
    while (*start == ULK_WIDE('.')) {
      ++start;
    }
  }]=])

# A path that breaks off before its last component (`m.x` with no `m`, `n.x` with `n` an
# integer) reports success with nothing read, the older behaviour.
# Rule: docs/failures.md, "A path that breaks off before its last component fails with
# `ResultFailed`". Level: hardening.
ulk_add_broken_module(blind_breakoff_succeeds FILE bridge/quiran_param.cpp
  EDIT [=[    if (entry == nullptr || entry->type_code < quiran::FirstStructureTypeCode) {
      return ulk::ResultFailed;
    }]=] [=[    if (entry == nullptr || entry->type_code < quiran::FirstStructureTypeCode) {
      return ulk::ResultOk;
    }]=])

# Off by one at the first structure type code: a nested structure of type 66 is taken for
# a basic field, so `s.k` through it fails.
# Rule: docs/view.md, Field types: "Type codes from 66 (`QUIRAN_FIRST_STRUCTURE_TYPE_CODE`)
# up are structure type ids; they lead further along a path". Level: contract.
ulk_add_broken_module(blind_structure_code_66_refused FILE bridge/quiran_param.cpp
  EDIT [=[entry->type_code < quiran::FirstStructureTypeCode]=]
       [=[entry->type_code <= quiran::FirstStructureTypeCode]=])

# --- Conversions by type code -----------------------------------------------------------

# Code 2 read as a signed byte: 200 comes back as -56.
# Rule: docs/view.md, Field types: "2 `QUIRAN_FIELD_UINT8` | 1 byte, unsigned | 9 |
# zero-extended". Level: contract.
ulk_add_broken_module(blind_uint8_sign_extended FILE bridge/quiran_param.cpp
  EDIT [=[ReadField<std::uint8_t>(field)]=] [=[ReadField<std::int8_t>(field)]=])

# Code 5 read through a 32-bit `long` (as on 64-bit Windows): the high word is lost and
# the low word's sign spreads into it; the kind stays 10.
# Rule: docs/view.md, Field types: "5 `QUIRAN_FIELD_INT64` | 8 bytes | 10 | the 64 bits as
# they are". Level: contract.
ulk_add_broken_module(blind_int64_high_word_lost FILE bridge/quiran_param.cpp
  EDIT [=[out.assign(ReadField<std::int64_t>(field));]=]
       [=[out.assign(static_cast<std::int64_t>(ReadField<std::int32_t>(field)));]=])

# Code 6 read in the other byte order (a patch written for a big-endian kernel):
# 0x01020304 comes back as 0x04030201. Code 4 stays right.
# Rule: docs/view.md, Field types: "6 `QUIRAN_FIELD_UINT32` | 4 bytes | 9 | the 32 bits as
# they are" (the kernel's words are in the process's own byte order). Level: contract.
ulk_add_broken_module(blind_uint32_byte_order FILE bridge/quiran_param.cpp
  EDIT [=[  if (entry.type_code == quiran::FieldType::Int32 || entry.type_code == quiran::FieldType::UInt32) {
    out.assign(ReadField<std::int32_t>(field));
    return true;
  }]=] [=[  if (entry.type_code == quiran::FieldType::Int32) {
    out.assign(ReadField<std::int32_t>(field));
    return true;
  }
  if (entry.type_code == quiran::FieldType::UInt32) {
    out.assign(static_cast<std::int32_t>(__builtin_bswap32(ReadField<std::uint32_t>(field))));
    return true;
  }]=])

# A byte field of size 0 is refused (ResultFailed) instead of giving an empty vector.
# Rule: docs/view.md, Field types: "48 `QUIRAN_FIELD_BYTES` | ... | exactly those bytes;
# `size` 0 gives an empty vector". Level: contract.
ulk_add_broken_module(blind_empty_bytes_refused FILE bridge/quiran_param.cpp
  EDIT [=[      bytes.resize(entry.size);]=] [=[      if (entry.size == 0) {
        return false;
      }
      bytes.resize(entry.size);]=])

# --- Code-56 texts ----------------------------------------------------------------------

# The text is cut at its first zero unit, as if it were zero-terminated.
# Rule: docs/view.md, Field types: "56 `QUIRAN_FIELD_TEXT` | a `KernelText` record (text
# pointer, length in UTF-16 units) | 15 | a copy of `length` units". Level: contract.
ulk_add_broken_module(blind_text_cut_at_zero FILE bridge/quiran_param.cpp
  EDIT [=[#include <cstring>]=] [=[#include <algorithm>
#include <cstring>]=]
  EDIT [=[const ulk::wchar16* end = begin != nullptr ? begin + text.length : nullptr;]=]
       [=[const ulk::wchar16* end =
          begin != nullptr ? std::find(begin, begin + text.length, ulk::wchar16{0}) : nullptr;]=])

# Each unit of the text is cut to its low byte (the text taken for Latin-1): U+03A9 comes
# back as U+00A9; ASCII is unchanged.
# Rule: docs/view.md, Field types: "56 ... | 15 | a copy of `length` units". Level:
# contract.
ulk_add_broken_module(blind_text_units_narrowed FILE bridge/quiran_param.cpp
  EDIT [=[      if (ulk::Failed(copy.assign(begin, end))) {
        throw std::bad_cast();
      }]=] [=[      if (ulk::Failed(copy.assign(begin, end))) {
        throw std::bad_cast();
      }
      for (ulk::wstring_t::size_type i = 0; i < copy.length(); ++i) {
        copy.data()[i] = static_cast<ulk::wchar16>(copy.data()[i] & 0xFF);
      }]=])

# The text's length is taken as a 16-bit count: a text of 65539 units comes back as 3.
# Rule: docs/view.md, Field types: "a `KernelText` record (text pointer, length in UTF-16
# units) | 15 | a copy of `length` units"; the length is a 32-bit word (docs/abi.md,
# `quiran_KernelText`, 8 bytes). Level: contract.
ulk_add_broken_module(blind_text_length_16_bits FILE bridge/quiran_param.cpp
  EDIT [=[begin + text.length : nullptr]=]
       [=[begin + static_cast<std::uint16_t>(text.length) : nullptr]=])

# --- What a failed read leaves in the variant -------------------------------------------

# A missing last component empties the caller's variant before failing (its old payload
# is released and the kind set to 0).
# Rule: docs/view.md, Results of `GetValue`: "\"Untouched\" is exact: a variant that held a
# value before a failed call holds the same value, buffer included." Level: contract.
ulk_add_broken_module(blind_failed_read_empties_variant FILE bridge/quiran_param.cpp
  EDIT [=[      if (entry == nullptr) {
        return ulk::ResultFailed;
      }]=] [=[      if (entry == nullptr) {
        out.clear();
        out.set_kind(ulk::EmptyKind);
        return ulk::ResultFailed;
      }]=])

# A text read into a variant that holds a longer text keeps the old length: "xy" over
# "abcdefghij" gives "xycdefghij".
# Rule: docs/view.md, Who frees what: reading into a variant that holds a value is
# allowed, and a kind 15 string is "reused with its buffer and allocator"; the value is
# still the field's text. Level: contract.
ulk_add_broken_module(blind_shorter_text_keeps_tail FILE include/ulk/rtl/variant.h
  EDIT [=[        held.resize(count);  // shorter: keeps the buffer, writes the terminator]=]
       [=[        // shorter: the buffer and its terminator are there already]=])

# --- Slots beyond GetValue --------------------------------------------------------------

# The view's QueryInterface writes null into `out`, as a counted object's does.
# Rule: docs/view.md: "`QueryInterface` returns `ResultNotFound` for every id and leaves
# `out` as it is". Level: contract.
ulk_add_broken_module(blind_view_query_writes_out FILE bridge/quiran_param.cpp
  EDIT [=[ulk::Result ULK_CALL CQuiranParam::QueryInterface(ulk::InterfaceId, void**) {
  return ulk::ResultNotFound;
}]=] [=[ulk::Result ULK_CALL CQuiranParam::QueryInterface(ulk::InterfaceId, void** out) {
  if (out != nullptr) {
    *out = nullptr;
  }
  return ulk::ResultNotFound;
}]=])

# The view's last slot, Close, reports success: there is nothing to close.
# Rule: docs/view.md: "the other twelve operations return `ResultNotImplemented`"; abi.md,
# IStorage slot 15 `Close`. Level: contract.
ulk_add_broken_module(blind_view_close_succeeds FILE bridge/quiran_param.cpp
  EDIT [=[ulk::Result ULK_CALL CQuiranParam::Close() {
  return ulk::ResultNotImplemented;]=] [=[ulk::Result ULK_CALL CQuiranParam::Close() {
  return ulk::ResultOk;]=])

# The factory's QueryInterface also answers for the bridge's id 0xA4EE2BE2 (the class id
# taken for an interface id) and hands out the factory for it.
# Rule: docs/failures.md, `ResultNoInterface`: "`QueryInterface` of the factory or of a
# bridge ... with an interface id the object does not have (out: null)"; the factory is
# an `IObjectFactory` (docs/integrating.md), not an `IQuiranService`. Level: contract.
ulk_add_broken_module(blind_factory_answers_bridge_id FILE include/ulk/rtl/objbase/generic_object_factory.h
  EDIT [=[if (iid != IObjectInterfaceId && iid != IObjectFactoryInterfaceId) {]=]
       [=[if (iid != IObjectInterfaceId && iid != IObjectFactoryInterfaceId &&
        iid != T::PrimaryInterfaceId) {]=])

# --- Reference counts -------------------------------------------------------------------

# The object root adopts the locator it is given instead of taking a reference of its
# own: the locator is released once more than it was taken.
# Rule: docs/integrating.md, end of "A complete minimal host": "the module's references
# to the locator, allocator, tracer and sink are all given back by the time the bridge's
# last `Release` returns" (and none is given back more often). Level: contract.
ulk_add_broken_module(blind_root_adopts_locator FILE include/ulk/rtl/objbase/object_root.h
  EDIT [=[: locator_(locator), allocator_]=] [=[: locator_(RefPtr<IServiceLocator>::Adopt(locator)), allocator_]=])

# The tracer is wrapped again after being detached: two references taken, one released.
# Rule: docs/integrating.md, end of "A complete minimal host": "the module's references
# to the locator, allocator, tracer and sink are all given back by the time the bridge's
# last `Release` returns". Level: contract.
ulk_add_broken_module(blind_tracer_kept FILE include/ulk/rtl/objbase/object_root.h
  EDIT [=[tracer_(GetTracer())]=] [=[tracer_(RefPtr<ITracer>(GetTracer().Detach()))]=])

# The sink obtained for each message is never released: one reference lost per message.
# Rule: docs/integrating.md: "each message obtains the sink afresh with one `GetService`
# ... and releases it after `OnMessage`". Level: contract.
ulk_add_broken_module(blind_sink_not_released FILE bridge/quiran_plugin.cpp
  EDIT [=[  const ulk::RefPtr<IQuiranMessageSink> sink = sink_.Get<IQuiranMessageSink>();]=]
       [=[  IQuiranMessageSink* const sink = sink_.Get<IQuiranMessageSink>().Detach();]=])

# The sink's availability is never remembered: every message probes the locator and then
# asks it again, two requests per message instead of one.
# Rule: docs/integrating.md: "Until a probe first finds the sink, each subscribed message
# probes the locator for it again (one `GetService`); from then on no probe runs, and each
# message obtains the sink afresh with one `GetService`". Level: contract.
ulk_add_broken_module(blind_sink_probed_every_message FILE bridge/quiran_plugin.cpp
  EDIT [=[    sink_available_ = sink_.IsAvailable();
    if (!sink_available_) {
      return;
    }]=] [=[    if (!sink_.IsAvailable()) {
      return;
    }]=])

# The last Release frees the block through the allocator without the extra reference, so
# Free comes after the module's own allocator reference has gone.
# Rule: include/ulk/rtl/objbase/counted_object.h, FinalRelease: "The object's own
# allocator reference goes away with the object; an extra one keeps the allocator alive
# until the block is back." A host may drop an allocator whose last reference has gone.
# Level: contract.
ulk_add_broken_module(blind_free_without_allocator_ref FILE include/ulk/rtl/objbase/counted_object.h
  EDIT [=[    const RefPtr<IAllocator> keep_alive =
        block_allocator_ ? std::move(block_allocator_) : RefPtr<IAllocator>(this->allocator());]=]
       [=[    IAllocator* const keep_alive =
        block_allocator_ ? block_allocator_.get() : this->allocator();]=])

# --- Kernel calls -----------------------------------------------------------------------

# The module name's length counts its terminating zero: LoadModule gets 11 bytes.
# Rule: docs/kernel-contract.md, `CreateInstance`: "`LoadModule(root, &module,
# "params.qmx", 10, -12)`: 8-bit name, length in bytes without a terminator". Level:
# contract.
ulk_add_broken_module(blind_module_name_length FILE bridge/quiran_plugin.cpp
  EDIT [=[quiran::ParamsModuleNameLength]=]
       [=[static_cast<std::uint32_t>(sizeof(quiran::ParamsModuleName))]=])

# A kernel that reports failure from FinishObjectCreation makes creation fail.
# Rule: docs/kernel-contract.md, `CreateInstance`: "`FinishObjectCreation(receiver)`: the
# result is ignored." Level: contract.
ulk_add_broken_module(blind_finish_result_checked FILE bridge/quiran_plugin.cpp
  EDIT [=[  receiver_->FinishObjectCreation();  // whatever it reports, the receiver is usable]=]
       [=[  if (ulk::Failed(receiver_->FinishObjectCreation())) {
    return ulk::ResultFailed;
  }]=])

# Handlers are registered for the key's message id instead of its class: subscribing
# (7, 1) registers class 1, and messages of class 7 never arrive.
# Rule: docs/kernel-contract.md, `Subscribe`: "`AddMessageHandler(receiver, class, 0, root,
# 0, 0, 0, 0)`: from now on messages of `class` reach the receiver's callback". Level:
# contract.
ulk_add_broken_module(blind_handler_for_message_id FILE bridge/quiran_plugin.cpp
  EDIT [=[subscribed_classes_.try_emplace(key.message_class, false);]=]
       [=[subscribed_classes_.try_emplace(key.message_id, false);]=])

# A class whose registration the kernel refused is marked registered anyway: the next
# Subscribe does not try it again, its messages never arrive, and the release removes a
# handler that was never added.
# Rule: docs/failures.md, "Each message class is registered once per bridge and removed
# once": "A refused registration is tried again by the next `Subscribe`." Level:
# hardening.
ulk_add_broken_module(blind_refused_class_not_retried FILE bridge/quiran_plugin.cpp
  EDIT [=[    if (ulk::Failed(receiver_->AddMessageHandler(message_class, root_))) {
      return ulk::ResultFailed;
    }
    registered = true;]=] [=[    registered = true;
    if (ulk::Failed(receiver_->AddMessageHandler(message_class, root_))) {
      return ulk::ResultFailed;
    }]=])

# The handlers are removed with the root as the object instead of the receiver.
# Rule: docs/kernel-contract.md, the bridge's last `Release`: "`RemoveMessageHandler(
# receiver, class, receiver)` once for each class registered". Level: contract.
ulk_add_broken_module(blind_remove_handler_names_root FILE bridge/quiran_plugin.cpp
  EDIT [=[receiver_->RemoveMessageHandler(message_class, receiver_);]=]
       [=[receiver_->RemoveMessageHandler(message_class, root_);]=])

# The receiver is kept only once its properties are set, so a kernel that refuses a
# property leaves a receiver that nobody closes.
# Rule: docs/kernel-contract.md, `CreateInstance`: "`SetPointerProperty` ... Negative
# fails the creation; the receiver is then closed again." Level: contract.
ulk_add_broken_module(blind_unclosed_receiver_after_failed_init FILE bridge/quiran_plugin.cpp
  EDIT [=[  receiver_ = receiver;
]=] ""
  EDIT [=[receiver_->SetPointerProperty(quiran::BridgePointerProperty]=]
       [=[receiver->SetPointerProperty(quiran::BridgePointerProperty]=]
  EDIT [=[receiver_->SetPointerProperty(quiran::ReceiveCallbackProperty]=]
       [=[receiver->SetPointerProperty(quiran::ReceiveCallbackProperty]=]
  EDIT [=[  receiver_->FinishObjectCreation();]=] [=[  receiver_ = receiver;
  receiver_->FinishObjectCreation();]=])

# The callback takes any non-zero size as a structure payload, so raw payloads reach
# the sink with a view over bytes that are no structure.
# Rule: docs/kernel-contract.md, each delivered message: "Only `size` 0xFFFFFFFF with a
# non-null `payload` (a structure object) is forwarded; anything else is dropped without
# a call back." Level: contract.
ulk_add_broken_module(blind_any_size_is_structure FILE bridge/kernel_message_callback.cpp
  EDIT [=[size != quiran::StructurePayloadMarker || payload == nullptr]=]
       [=[size == 0 || payload == nullptr]=])

# --- Threading --------------------------------------------------------------------------

# The lock is left after the lookup and the probe, before OnMessage: two kernel threads
# run the sink of one bridge at once.
# Rule: docs/threading.md: "sink `OnMessage` | a kernel thread | **under the bridge's lock:
# one call at a time per bridge**". Level: contract.
ulk_add_broken_module(blind_sink_called_outside_lock FILE bridge/quiran_plugin.cpp
  EDIT [=[  ulk::platform::CriticalSectionGuard guard(lock_);
  if (!subscription_index_.Contains(key)) {
    return;
  }
  if (!sink_available_) {
    sink_available_ = sink_.IsAvailable();
    if (!sink_available_) {
      return;
    }
  }]=] [=[  {
    ulk::platform::CriticalSectionGuard guard(lock_);
    if (!subscription_index_.Contains(key)) {
      return;
    }
    if (!sink_available_) {
      sink_available_ = sink_.IsAvailable();
      if (!sink_available_) {
        return;
      }
    }
  }]=])

# --- Text buffers given back to the kernel ----------------------------------------------

# A conversion buffer is given back only when its text is not empty: the buffer the
# kernel hands out for an empty name or component is never freed.
# Rule: docs/kernel-contract.md: "`FreeKernelMemory(root, data)` frees each non-null
# buffer that `KernelStringConvert` filled; the module calls it for both buffers of every
# comparison, on every path." Level: contract.
ulk_add_broken_module(blind_empty_text_buffer_kept FILE bridge/field_name_match.cpp
  EDIT [=[    if (buffer.data != nullptr) {]=] [=[    if (buffer.length != 0) {]=])

# --- ulkCanUnloadModule -----------------------------------------------------------------

# Handing out the factory takes the module lock (and nothing gives it back), so
# ulkCanUnloadModule answers 1 while only the factory is held.
# Rule: docs/integrating.md: "The factory is statically held: its `AddRef` and `Release`
# count nothing and return 0, and holding it does not keep the module loaded." Level:
# contract.
ulk_add_broken_module(blind_factory_locks_module FILE module/exports.cpp
  EDIT [=[  (*out)->AddRef();
  return ulk::ResultOk;]=] [=[  (*out)->AddRef();
  ulk::platform::AtomicIncrement(&ulk::detail::module_lock_count);  // the factory keeps us in
  return ulk::ResultOk;]=])

# The host that shows each fault (RESULTS.md says which probe). It runs every probe in a
# child process of its own (fork), so it is built where fork exists.
if(UNIX)
  add_executable(blind_probe ${CMAKE_CURRENT_LIST_DIR}/blind_probe.cpp)
  target_link_libraries(blind_probe PRIVATE ulk_sim quiran_system_heap ulk_warnings)
endif()
