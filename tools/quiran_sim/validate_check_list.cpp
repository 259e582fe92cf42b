// The checks of validate, in the order they run and `validate --list` shows them; their
// bodies are filed by subject in validate_checks_*.cpp.
#include "tools/quiran_sim/validate_check_list.h"

#include "tools/quiran_sim/validate_checks_creation_failures.h"
#include "tools/quiran_sim/validate_checks_host.h"
#include "tools/quiran_sim/validate_checks_host_over_run.h"
#include "tools/quiran_sim/validate_checks_kernel_calls.h"
#include "tools/quiran_sim/validate_checks_kernel_refusals.h"
#include "tools/quiran_sim/validate_checks_last_release.h"
#include "tools/quiran_sim/validate_checks_module.h"
#include "tools/quiran_sim/validate_checks_objects.h"
#include "tools/quiran_sim/validate_checks_process_effects.h"
#include "tools/quiran_sim/validate_checks_reentry.h"
#include "tools/quiran_sim/validate_checks_sink.h"
#include "tools/quiran_sim/validate_checks_text_functions.h"
#include "tools/quiran_sim/validate_checks_threads.h"
#include "tools/quiran_sim/validate_checks_view.h"
#include "tools/quiran_sim/validate_checks_view_addresses.h"
#include "tools/quiran_sim/validate_checks_view_memory.h"
#include "tools/quiran_sim/validate_checks_view_paths.h"
#include "tools/quiran_sim/validate_checks_view_slots.h"
#include "tools/quiran_sim/validate_checks_view_tables.h"
#include "tools/quiran_sim/validate_checks_view_values.h"
#include "tools/quiran_sim/validate_checks_view_variant.h"
#include "tools/quiran_sim/validate_session.h"

#include <vector>

namespace quiran_sim {

// The returned spelling is an interface and not just display text: Chosen compares it with the
// level option, Report and List print it, and the JSON lines carry it. Changing a word here
// changes which option value selects the level. The strings are literals, so callers may keep the
// pointer without owning it.
const char* LevelName(CheckLevel level) {
  // Whatever is not Contract reads as "hardening", which is exact while the enum has its two
  // values. A third level would silently take the hardening name here, and in Validate's tally
  // too, where hardening failures are worked out as failed minus contract. Both places have to
  // change together with the enum.
  return level == CheckLevel::Contract ? "contract" : "hardening";
}

// Validate walks this vector from front to back, so the order of the entries is the order of the
// run, of the listing and of the names in the "no check is named" message. Its first pass keeps
// the address of each chosen element and puts those addresses into the records that Report and the
// JUnit writer take. That works because the caller gets a reference to the one vector, which is
// not changed once it is built; returning it by value would leave the pointers dangling as soon as
// the caller's copy went away.
const std::vector<ValidateCheck>& ValidateChecks() {
  // Entries are aggregates, filled by position: name, level, rule ids, the listing's line, the
  // function to run. Names must be unique, because --only compares the whole name: of two entries
  // called "exports" both would be chosen, but a child with a report channel runs just the first.
  // Texts over several source lines are joined by the compiler without a separator, so each piece
  // but the last has to end in its own space. The rule ids are joined with spaces by List, so an
  // id with a space inside would read as two.
  static const std::vector<ValidateCheck> checks = {
      {"exports",
       CheckLevel::Contract,
       {"host-exports", "host-can-unload"},
       "both exports resolve and a freshly loaded module may be unloaded",
       &Guarded<Exports>},
      {"factory",
       CheckLevel::Contract,
       {"host-factory", "host-factory-static"},
       "one factory for the bridge's class, its interfaces, and a refusal for other classes",
       &Guarded<Factory>},
      {"create-for-each-interface",
       CheckLevel::Contract,
       {"host-create", "fail-nothing-survives"},
       "a bridge for IObject and for IQuiranService, a refusal for other interfaces, nothing left "
       "after the release",
       &Guarded<CreateForEachInterface>},
      {"create-without-host-services",
       CheckLevel::Contract,
       {"host-create", "fail-locator-code", "host-sink-later"},
       "creation without the allocator, the tracer or the root provider fails and leaves nothing "
       "behind, and one without a sink works",
       &Guarded<CreateWithoutHostServices>},
      {"reference-counts",
       CheckLevel::Contract,
       {"host-release", "host-release-calls"},
       "AddRef, QueryInterface and Release count, and the last Release removes the handlers, "
       "closes the receiver and frees the memory",
       &Guarded<ReferenceCounts>},
      {"init-kernel-calls",
       CheckLevel::Contract,
       {"host-init-calls"},
       "creation makes exactly the five kernel calls that connect a bridge, with their arguments",
       &Guarded<InitKernelCalls>},
      {"subscribe-kernel-calls",
       CheckLevel::Contract,
       {"host-subscribe", "host-subscribe-calls"},
       "Subscribe registers a subscribed class on the receiver, with the root, and calls the "
       "kernel not at all for no keys",
       &Guarded<SubscribeKernelCalls>},
      {"one-registration-per-class",
       CheckLevel::Hardening,
       {"fail-one-registration"},
       "each message class is registered once however many ids are subscribed, and every one is "
       "removed at the end",
       &Guarded<OneRegistrationPerClass>},
      {"delivery-of-every-type-code",
       CheckLevel::Contract,
       {"host-delivery", "view-table-first", "view-result-ok", "view-code-2", "view-code-3",
        "view-code-4", "view-code-6", "view-code-17", "view-code-5", "view-code-48", "view-code-56",
        "view-code-other", "view-last-not-value", "view-last-missing", "view-kernel-buffers"},
       "a subscribed message reaches the sink, which reads every basic type code and a nested "
       "field",
       &Guarded<DeliveryOfEveryTypeCode>},
      {"view-slots",
       CheckLevel::Contract,
       {"view-slots"},
       "the view's AddRef and Release count nothing, its QueryInterface refuses every id and "
       "writes nothing, and its twelve other operations return ResultNotImplemented",
       &Guarded<ViewSlots>},
      {"sink-exception-contained",
       CheckLevel::Contract,
       {"fail-sink-throws"},
       "an exception from the sink ends at the kernel callback: the lock is free again and no "
       "reference to the sink is left (not on Windows, where it cannot cross into the DLL)",
       &Guarded<SinkExceptionContained>},
      {"sink-gone-after-found",
       CheckLevel::Contract,
       {"host-sink-gone", "fail-sink-gone", "host-sink-later"},
       "a sink that disappears after it was found ends the message at the callback, with the "
       "lock free and no reference left, and one that comes back gets the next",
       &Guarded<SinkGoneAfterFound>},
      {"nested-through-declared-type",
       CheckLevel::Contract,
       {"view-table-declared", "view-offsets-add"},
       "after a field with DeclaredTypeFlag the next name is looked up in the table of the "
       "field's type code, not of what the object there reports",
       &Guarded<NestedThroughDeclaredType>},
      {"nested-through-own-type-id",
       CheckLevel::Contract,
       {"view-table-plain", "view-offsets-add"},
       "after a plain structure field the next name is looked up in the table of the type id "
       "that the nested object reports",
       &Guarded<NestedThroughOwnTypeId>},
      {"path-last-component",
       CheckLevel::Contract,
       {"view-path-depth", "view-last-missing", "view-last-not-value"},
       "a last component that names no field, or names a structure, fails and leaves the "
       "variant untouched; one inside a nested structure reads its field",
       &Guarded<PathLastComponent>},
      {"path-break-off",
       CheckLevel::Hardening,
       {"view-break-off"},
       "a path that breaks off before its last component (a missing field or an integer in "
       "the middle) fails and leaves the variant untouched",
       &Guarded<PathBreakOff>},
      {"path-trailing-dot",
       CheckLevel::Contract,
       {"view-trailing-dot"},
       "a trailing dot names the field with an empty name in the structure before it",
       &Guarded<PathTrailingDot>},
      {"path-empty-components",
       CheckLevel::Contract,
       {"view-empty-components"},
       "empty components are looked up like any name: neither skipped nor merged",
       &Guarded<PathEmptyComponents>},
      {"refused-text-conversion",
       CheckLevel::Hardening,
       {"fail-refused-conversion"},
       "a name or component that the kernel refuses to convert matches nothing, and is not "
       "taken for empty text",
       &Guarded<RefusedTextConversion>},
      {"unresolved-text-function",
       CheckLevel::Hardening,
       {"fail-unresolved-text"},
       "a text function the kernel leaves unresolved matches no name, and is resolved again "
       "on a later read",
       &Guarded<UnresolvedTextFunction>},
      {"allocator-per-request",
       CheckLevel::Contract,
       {"host-block-to-its-allocator", "host-no-reallocate", "host-references-returned"},
       "with a new allocator object per request, each block goes back to the allocator that "
       "gave it out, and no allocator is held after the last Release",
       &Guarded<AllocatorPerRequest>},
      {"null-path",
       CheckLevel::Contract,
       {"view-null-path"},
       "GetValue with a null path fails, calls the kernel not at all and leaves the variant "
       "untouched",
       &Guarded<NullPath>},
      {"null-arguments",
       CheckLevel::Hardening,
       {"fail-null-refused", "view-null-out"},
       "a null out argument, locator or key list, and a null out of GetValue, are refused with "
       "ResultFailed and nothing is written through them",
       &Guarded<NullArguments>},
      {"creation-failures-leave-nothing",
       CheckLevel::Contract,
       {"fail-nothing-survives", "fail-out-on-failure", "host-references-returned"},
       "a creation that fails in any kernel call, the allocator or the root provider leaves no "
       "object, no open receiver, no reference and no block behind, and the next one connects "
       "and delivers",
       &Guarded<CreationFailuresLeaveNothing>},
      {"concurrent-delivery",
       CheckLevel::Contract,
       {"thr-sink-under-lock", "thr-callback-concurrent"},
       "messages from eight kernel threads each reach the sink exactly once, never two sink calls "
       "at a time",
       &Guarded<ConcurrentDelivery>},
      // The host, the kernel calls, the failures and the threads, over a whole run.
      {"sink-requests-over-a-run",
       CheckLevel::Contract,
       {"host-sink-requests", "host-no-query"},
       "each subscribed message probes for the sink until it is found and then obtains it once, "
       "other messages ask nothing, and between messages the module holds no sink, no root "
       "provider and one allocator and tracer",
       &Guarded<SinkRequestsOverARun>},
      {"allocator-held-until-free",
       CheckLevel::Contract,
       {"host-allocator-until-free"},
       "every block comes back through Free while the module still holds its allocator, after "
       "a last Release and after a failed creation",
       &Guarded<AllocatorHeldUntilFree>},
      {"release-kernel-calls",
       CheckLevel::Contract,
       {"host-release-calls"},
       "the last Release removes each class's handler in ascending order, naming the receiver, "
       "and closes the receiver last, also when the kernel refuses a removal",
       &Guarded<ReleaseKernelCalls>},
      {"non-structure-payloads-dropped",
       CheckLevel::Contract,
       {"host-delivery-structures"},
       "a payload of any size but 0xFFFFFFFF, or a null one, is dropped at the callback with no "
       "kernel or host call",
       &Guarded<NonStructurePayloadsDropped>},
      {"finish-result-ignored",
       CheckLevel::Contract,
       {"host-init-calls"},
       "a FinishObjectCreation that reports failure still gives a bridge that subscribes and "
       "delivers",
       &Guarded<FinishResultIgnored>},
      {"refused-registration-retried",
       CheckLevel::Hardening,
       {"fail-refused-retried"},
       "a class whose registration the kernel refuses, first, middle or last, is registered by "
       "the next Subscribe and its messages arrive",
       &Guarded<RefusedRegistrationRetried>},
      {"concurrent-creation",
       CheckLevel::Contract,
       {"thr-factory-concurrent", "thr-create-concurrent", "thr-counts-interlocked"},
       "eight host threads at once get the one factory, create and release bridges, and count "
       "one shared bridge up and down without losing a count",
       &Guarded<ConcurrentCreation>},
      {"path-depth-and-offsets",
       CheckLevel::Contract,
       {"view-path-depth", "view-offsets-add", "view-table-plain", "view-table-declared"},
       "paths of depth 1 to 4 through plain and declared nested structures in every mix, with "
       "type ids 66 and beyond the signed range, read the field where the offsets add up to",
       &Guarded<PathDepthAndOffsets>},
      {"type-code-extremes",
       CheckLevel::Contract,
       {"view-code-2", "view-code-3", "view-code-4", "view-code-6", "view-code-17", "view-code-5",
        "view-code-48"},
       "every basic type code at the values where a sign, width or byte-order slip shows, "
       "between guard bytes, and byte fields of sizes 0 to 256",
       &Guarded<TypeCodeExtremes>},
      {"text-field-contents",
       CheckLevel::Contract,
       {"view-code-56"},
       "texts with zero units inside their length, beyond ASCII, empty, null with a length, "
       "and longer than a 16-bit count, read as exactly their units",
       &Guarded<TextFieldContents>},
      {"failed-read-leaves-variant",
       CheckLevel::Contract,
       {"view-untouched", "view-null-path", "view-last-missing", "view-last-not-value"},
       "every failing read into a variant that holds a value of each kind leaves it exactly as "
       "it was, buffer and references included",
       &Guarded<FailedReadLeavesVariant>},
      {"read-over-value",
       CheckLevel::Contract,
       {"view-read-over-value"},
       "a read of each kind into a variant that holds a value of each kind gives the field's "
       "value and gives back what the old value held",
       &Guarded<ReadOverValue>},
      {"field-tables",
       CheckLevel::Contract,
       {"view-no-fields", "view-first-match"},
       "a null or empty field table, or none from the kernel, reached as the message's own, "
       "a plain or a declared one, has no fields; of two entries of one name the first wins",
       &Guarded<FieldTables>},
      {"unaligned-fields",
       CheckLevel::Contract,
       {"view-any-alignment"},
       "fields of every basic type code, a plain and a declared nested object, and the "
       "message's own object, each at an odd address, read as their values",
       &Guarded<UnalignedFields>},
      {"unreadable-texts",
       CheckLevel::Hardening,
       {"view-text-unreadable"},
       "a text longer than a string holds, or running past the end of the address space, "
       "fails with ResultFailed before a unit is read and leaves the variant untouched",
       &Guarded<UnreadableTexts>},
      {"heap-buffers",
       CheckLevel::Contract,
       {"view-heap-buffers"},
       "a long text and bytes lie in blocks that the module took from the process heap, with "
       "no allocator recorded, which ulkVariantClear gives back; a short text lies inside "
       "the string",
       &Guarded<HeapBuffers>},
      {"path-without-memory",
       CheckLevel::Hardening,
       {"view-path-no-memory"},
       "an integer read by a path whose components before the last are shorter than 256 "
       "units, whatever the last one's length, makes no heap allocation; a longer one gives "
       "back what it took",
       &Guarded<PathWithoutMemory>},
      {"out-of-memory",
       CheckLevel::Hardening,
       {"view-out-of-memory", "view-no-exception", "fail-no-exception", "fail-kind-change-keeps"},
       "each heap allocation of creation, Subscribe and GetValue failing in turn: no exception "
       "leaves the module, GetValue gives ResultOutOfMemory (ResultFailed for a text's copy), "
       "the variant of every kind stays as it was and no block is kept",
       &Guarded<OutOfMemory>},
      {"subscribe-inside-on-message",
       CheckLevel::Contract,
       {"thr-subscribe-inside"},
       "a Subscribe from inside OnMessage that overlaps no other works: its class is registered "
       "and its messages arrive",
       &Guarded<SubscribeInsideOnMessage>},
      {"overlapping-subscribe-refused",
       CheckLevel::Hardening,
       {"thr-subscribe-overlap", "thr-subscribe-inside"},
       "a Subscribe that starts while another of the bridge is in the kernel, nested in it "
       "through OnMessage or on another thread, returns ResultFailed at once and records and "
       "registers nothing",
       &Guarded<OverlappingSubscribeRefused>},
      {"last-release-inside-on-message",
       CheckLevel::Hardening,
       {"thr-last-release-inside"},
       "the last Release inside OnMessage stops the process with its reason on standard error "
       "before a handler is removed or the receiver closed",
       &Guarded<LastReleaseInsideOnMessage>},
      {"no-threads-started",
       CheckLevel::Contract,
       {"thr-no-threads"},
       "the process has as many threads after each call of the module, and inside OnMessage, "
       "as before it",
       &Guarded<NoThreadsStarted>},
      {"nothing-logged",
       CheckLevel::Contract,
       {"fail-nothing-logged"},
       "creations, subscriptions, deliveries and reads that succeed and fail write nothing to "
       "standard output or standard error, nor on Windows to the debugger",
       &Guarded<NothingLogged>},
      {"release-and-unload",
       CheckLevel::Contract,
       {"host-unload", "host-can-unload"},
       "after the last Release the module unloads and leaves the process, and a second load works "
       "as the first",
       &Guarded<ReleaseAndUnload>},
  };
  // The static is initialised on the first call, and the language makes that initialisation happen
  // once even if several threads call at the same time. Later calls just return the same vector. A
  // pointer to an element stays valid until the statics are destroyed at the end of the process,
  // which is later than any record that Validate keeps on its stack.
  return checks;
}

}  // namespace quiran_sim
