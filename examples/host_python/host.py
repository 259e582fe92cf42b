#!/usr/bin/env python3
"""A host written in Python with ctypes alone: it loads the module and the kit's shared
C library, creates one bridge with services of its own, subscribes two messages, lets
the simulated kernel deliver messages from its threads, reads an integer, a text and a
nested field of each forwarded message through the view, releases the bridge and checks
that the module may be unloaded and that every reference, block and kernel buffer came
back. It does what examples/host_c/main.c does.

Usage: host.py [--module PATH] [--kit PATH]; by default both are found in the installed
tree through pkg-config (variables "module" of quiran_bridge and "library" of
quiran_bridge_sim_c_shared). Exits with 0 when every check holds.

Two rules a ctypes host keeps: the module and the kit are loaded with CDLL (or WinDLL),
never PyDLL, so that each call releases the interpreter lock while it runs, since the
kernel's threads take that lock to run OnMessage while the bridge holds its own; and
every callback object stays referenced for as long as the module or the kernel can call
it.
"""
import argparse
import ctypes
import subprocess
import sys
import threading
from ctypes import (CFUNCTYPE, POINTER, Structure, Union, c_char_p, c_int, c_int32, c_int64,
                    c_size_t, c_uint, c_uint16, c_uint32, c_uint8, c_void_p, sizeof)

# ---- The binary interface (quiran_bridge/*.h). Every interface operation uses ULK_CALL:
# stdcall on 32-bit Windows, the platform's C convention elsewhere. The kit's own C
# functions and its callbacks use the C convention everywhere.
STDCALL = sys.platform == "win32" and sizeof(c_void_p) == 4
ULK_CALL = ctypes.WINFUNCTYPE if STDCALL else CFUNCTYPE
ModuleLibrary = ctypes.WinDLL if STDCALL else ctypes.CDLL

RESULT_OK = 0
RESULT_NO_INTERFACE = -0x7FFFFFFF  # 0x80000001
RESULT_NOT_FOUND = -0x7FFFFFBD  # 0x80000043
IID_IALLOCATOR = 0x9CCA5603
IID_ITRACER = 0x6EF3329B
IID_IQUIRAN_ROOT_PROVIDER = 0xEF9425BB
IID_IQUIRAN_MESSAGE_SINK = 0xBEB7D4F7
IID_IQUIRAN_SERVICE = 0xA4EE2BE2
CLSID_BRIDGE = IID_IQUIRAN_SERVICE
SERVICE_ID_DEFAULT = 0
SERVICE_ID_MESSAGE_SINK = 0x918D58C5
FIELD_INT32 = 4
FIELD_TEXT = 56


class MessageKey(Structure):
    _fields_ = [("message_class", c_uint32), ("message_id", c_uint32)]


class WideString(Structure):
    # Text in 16-bit UTF-16 units (not the platform's wchar_t).
    _fields_ = [("data", POINTER(c_uint16)), ("length", c_uint32), ("capacity", c_uint32),
                ("allocator", c_void_p), ("inline_buffer", c_uint16 * 8)]


class ByteVector(Structure):
    _fields_ = [("first", POINTER(c_uint8)), ("last", POINTER(c_uint8)),
                ("end_of_storage", POINTER(c_uint8)), ("allocator", c_void_p)]


class Payload(Union):
    _fields_ = [("int32_value", c_int32), ("int64_value", c_int64), ("object", c_void_p),
                ("string", WideString), ("bytes", ByteVector)]


class Variant(Structure):
    # The payload lies at 8 on every target: the explicit pad word stands for C's
    # alignas(8), which ctypes cannot say (i386 Linux aligns a 64-bit integer to 4).
    _fields_ = [("kind", c_uint32), ("pad", c_uint32), ("payload", Payload)]


# ---- The kit's C interface (sim/c_api/quiran_sim_c.h).
class SimField(Structure):
    _fields_ = [("name", c_char_p), ("type_code", c_uint32), ("offset", c_uint32),
                ("size", c_uint32), ("flags", c_uint32)]


class SimMessage(Structure):
    _fields_ = [("message_class", c_uint32), ("message_id", c_uint32), ("payload", c_void_p)]


class SimCounts(Structure):
    _fields_ = [(name, c_uint32) for name in (
        "receivers", "open_receivers", "handlers", "deliveries", "live_text_buffers",
        "bad_frees", "recorded_calls", "recorded_text_calls")]


WriteMessage = CFUNCTYPE(None, c_void_p, c_uint, c_uint, POINTER(SimMessage))


def declare(library, name, restype, *argtypes):
    function = getattr(library, name)
    function.restype = restype
    function.argtypes = list(argtypes)
    return function


class Kit:
    """The functions of the shared kit that this host calls."""

    def __init__(self, path):
        library = ctypes.CDLL(path)
        self.version = declare(library, "quiran_sim_version", c_char_p)
        self.variant_size = declare(library, "quiran_sim_variant_size", c_uint32)
        self.kernel_create = declare(library, "quiran_sim_kernel_create", c_void_p)
        self.kernel_destroy = declare(library, "quiran_sim_kernel_destroy", None, c_void_p)
        self.kernel_root = declare(library, "quiran_sim_kernel_root", c_void_p, c_void_p)
        self.last_receiver = declare(library, "quiran_sim_kernel_last_receiver", c_void_p,
                                     c_void_p)
        self.register_structure = declare(library, "quiran_sim_kernel_register_structure",
                                          c_int, c_void_p, c_uint32, POINTER(SimField),
                                          c_uint32)
        self.structure_create = declare(library, "quiran_sim_structure_create", c_void_p,
                                        c_uint32, c_uint32)
        self.structure_destroy = declare(library, "quiran_sim_structure_destroy", None,
                                         c_void_p)
        self.set_int32 = declare(library, "quiran_sim_structure_set_int32", c_int, c_void_p,
                                 c_uint32, c_int32)
        self.set_text = declare(library, "quiran_sim_structure_set_text", c_int, c_void_p,
                                c_uint32, c_char_p)
        self.set_structure = declare(library, "quiran_sim_structure_set_structure", c_int,
                                     c_void_p, c_uint32, c_void_p)
        self.payload = declare(library, "quiran_sim_structure_payload", c_void_p, c_void_p)
        self.deliver = declare(library, "quiran_sim_kernel_deliver_written_from_threads", c_int,
                               c_void_p, c_void_p, c_uint, c_uint, WriteMessage, c_void_p,
                               POINTER(c_uint32))
        self.counts = declare(library, "quiran_sim_kernel_counts", c_int, c_void_p,
                              POINTER(SimCounts))
        self.variant_init = declare(library, "quiran_sim_variant_init", None, POINTER(Variant))
        self.variant_clear = declare(library, "quiran_sim_variant_clear", None,
                                     POINTER(Variant))
        self.get_int32 = declare(library, "quiran_sim_variant_get_int32", c_int,
                                 POINTER(Variant), POINTER(c_int32))
        self.get_text = declare(library, "quiran_sim_variant_get_text", c_int, POINTER(Variant),
                                POINTER(POINTER(c_uint16)), POINTER(c_uint32))


# ---- Calling the module's objects: the first word of an object points to its table of
# function pointers; every operation takes the object first.
def slot(instance, index, prototype):
    table = ctypes.cast(instance, POINTER(POINTER(c_void_p)))[0]
    return prototype(table[index])


ReleaseFunction = ULK_CALL(c_int32, c_void_p)
CreateInstanceFunction = ULK_CALL(c_int32, c_void_p, c_void_p, c_uint32, POINTER(c_void_p))
SubscribeFunction = ULK_CALL(c_int32, c_void_p, c_uint32, POINTER(MessageKey))
GetValueFunction = ULK_CALL(c_int32, c_void_p, POINTER(c_uint16), POINTER(Variant))
GetObjectFactoryFunction = ULK_CALL(c_int32, c_void_p, c_uint32, POINTER(c_void_p))
CanUnloadModuleFunction = ULK_CALL(c_int32)
SLOT_RELEASE, SLOT_CREATE_INSTANCE, SLOT_SUBSCRIBE, SLOT_GET_VALUE = 1, 3, 3, 14


def wide(text):
    """A zero-terminated UTF-16 path, as GetValue takes it."""
    units = text.encode("utf-16-le")
    return (c_uint16 * (len(units) // 2 + 1)).from_buffer_copy(units + b"\0\0")


# ---- The host's objects: a first word that points to a table of ULK_CALL functions,
# the three IObject slots first. They count references; the module must give back every
# one it takes.
AddRefSlot = ULK_CALL(c_int32, c_void_p)
ReleaseSlot = ULK_CALL(c_int32, c_void_p)
QueryInterfaceSlot = ULK_CALL(c_int32, c_void_p, c_uint32, POINTER(c_void_p))


class HostObject:
    def __init__(self, *slots):
        self.references = 0
        self._lock = threading.Lock()
        # Kept referenced: the module calls them as long as it holds the object.
        self._callbacks = [AddRefSlot(self._add_ref), ReleaseSlot(self._release),
                           QueryInterfaceSlot(self._query_interface), *slots]
        self._table = (c_void_p * len(self._callbacks))(
            *[ctypes.cast(callback, c_void_p) for callback in self._callbacks])
        self._object = (c_void_p * 1)(ctypes.addressof(self._table))
        self.address = ctypes.addressof(self._object)

    def _add_ref(self, _self):
        with self._lock:
            self.references += 1
            return self.references

    def _release(self, _self):
        with self._lock:
            self.references -= 1
            return self.references

    @staticmethod
    def _query_interface(_self, _iid, out):
        out[0] = None  # the module asks the host's objects for no further interface
        return RESULT_NO_INTERFACE


def c_library():
    if sys.platform == "win32":
        library = ctypes.cdll.msvcrt
    else:
        library = ctypes.CDLL(None)
    return (declare(library, "malloc", c_void_p, c_size_t),
            declare(library, "free", None, c_void_p))


class Host:
    """The allocator, tracer, root provider, sink and locator of examples/host_c."""

    MESSAGE_CLASS = 7

    def __init__(self, kit, kernel):
        self.kit = kit
        self.kernel = kernel
        self.live_blocks = 0
        self.forwarded = [0, 0, 0]  # by message id 1, 2 and 3
        self.fields_as_sent = 0
        self._lock = threading.Lock()
        self._malloc, self._free = c_library()
        self.allocator = HostObject(
            ULK_CALL(c_void_p, c_void_p, c_uint32)(self._allocate),
            ULK_CALL(c_void_p, c_void_p, c_void_p, c_uint32)(lambda _s, _b, _n: None),
            ULK_CALL(None, c_void_p, c_void_p)(self._free_block))
        self.tracer = HostObject()
        self.root_provider = HostObject(
            ULK_CALL(c_int32, c_void_p, POINTER(c_void_p))(self._get_root))
        self.sink = HostObject(
            ULK_CALL(c_int32, c_void_p, POINTER(MessageKey), c_void_p)(self._on_message))
        self.locator = HostObject(
            ULK_CALL(c_int32, c_void_p, c_uint32, c_uint32, POINTER(c_void_p))(
                self._get_service))
        self.services = {
            (IID_IALLOCATOR, SERVICE_ID_DEFAULT): self.allocator,
            (IID_ITRACER, SERVICE_ID_DEFAULT): self.tracer,
            (IID_IQUIRAN_ROOT_PROVIDER, SERVICE_ID_DEFAULT): self.root_provider,
            (IID_IQUIRAN_MESSAGE_SINK, SERVICE_ID_MESSAGE_SINK): self.sink,
        }

    def objects(self):
        return (self.allocator, self.tracer, self.root_provider, self.sink, self.locator)

    # Blocks of the C heap: aligned as malloc aligns, for any object the module puts there.
    def _allocate(self, _self, size):
        block = self._malloc(size if size != 0 else 1)
        if block:
            with self._lock:
                self.live_blocks += 1
        return block

    def _free_block(self, _self, block):
        if block:
            with self._lock:
                self.live_blocks -= 1
            self._free(block)

    def _get_root(self, _self, out):
        out[0] = self.kit.kernel_root(self.kernel)  # not counted
        return RESULT_OK

    def _get_service(self, _self, iid, service_id, out):
        service = self.services.get((iid, service_id))
        if service is None:
            out[0] = None
            return RESULT_NOT_FOUND
        service._add_ref(None)  # one counted reference for the caller
        out[0] = service.address
        return RESULT_OK

    # On a kernel thread, under the bridge's lock, one call at a time per bridge; the view
    # is valid during the call only.
    def _on_message(self, _self, key, view):
        message_id = key[0].message_id
        get_value = slot(view, SLOT_GET_VALUE, GetValueFunction)
        values = [Variant(), Variant(), Variant()]
        for value in values:
            self.kit.variant_init(value)
        count, x = c_int32(), c_int32()
        text, length = POINTER(c_uint16)(), c_uint32()
        read = (get_value(view, wide("count"), values[0]) == RESULT_OK and
                get_value(view, wide("label"), values[1]) == RESULT_OK and
                get_value(view, wide("position.x"), values[2]) == RESULT_OK and
                self.kit.get_int32(values[0], count) and
                self.kit.get_text(values[1], text, length) and
                self.kit.get_int32(values[2], x))
        # The text: length UTF-16 units, read before the variant is cleared.
        label = ctypes.string_at(text, 2 * length.value).decode("utf-16-le") if read else None
        for value in values:
            self.kit.variant_clear(value)  # gives the text's buffer back to the C heap
        with self._lock:
            if 1 <= message_id <= 3:
                self.forwarded[message_id - 1] += 1
            if read and count.value == 42 and label == "ready" and x.value == -7:
                self.fields_as_sent += 1
        return RESULT_OK  # ignored by the module


def pkg_config_variable(variable, package):
    try:
        output = subprocess.run(["pkg-config", "--variable=" + variable, package],
                                check=True, capture_output=True, text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        output = ""
    if not output:
        sys.exit("host.py: cannot find %s through pkg-config (%s); name it with an option"
                 % (package, variable))
    return output


class Checks:
    def __init__(self):
        self.failures = 0

    def __call__(self, condition, what):
        if not condition:
            print("check failed: " + what, file=sys.stderr)
            self.failures += 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--module", help="the module's file")
    parser.add_argument("--kit", help="the kit's shared C library")
    arguments = parser.parse_args()
    module_path = arguments.module or pkg_config_variable("module", "quiran_bridge")
    kit_path = arguments.kit or pkg_config_variable("library", "quiran_bridge_sim_c_shared")
    check = Checks()

    kit = Kit(kit_path)
    check(kit.variant_size() == sizeof(Variant), "the variant's declaration has its size")
    kernel = kit.kernel_create()
    if not kernel:
        sys.exit("host.py: no simulated kernel")
    host = Host(kit, kernel)

    # The kernel's structure types: a reading of type 1000 holds a count, a label and a
    # nested position of type 1001. Offsets leave the first word for the object's table.
    word = sizeof(c_void_p)
    reading_type, position_type = 1000, 1001
    count_offset, label_offset, position_offset = word, 2 * word, 4 * word
    position_size = word + 8
    position_fields = (SimField * 2)(SimField(b"x", FIELD_INT32, word, 0, 0),
                                     SimField(b"y", FIELD_INT32, word + 4, 0, 0))
    reading_fields = (SimField * 3)(SimField(b"count", FIELD_INT32, count_offset, 0, 0),
                                    SimField(b"label", FIELD_TEXT, label_offset, 0, 0),
                                    SimField(b"position", position_type, position_offset, 0, 0))
    check(kit.register_structure(kernel, position_type, position_fields, 2) == 0, "types")
    check(kit.register_structure(kernel, reading_type, reading_fields, 3) == 0, "types")
    reading = kit.structure_create(reading_type, position_offset + position_size)
    position = kit.structure_create(position_type, position_size)
    check(bool(reading) and bool(position), "structures")
    check(kit.set_int32(position, word, -7) == 0 and kit.set_int32(position, word + 4, 3) == 0,
          "position")
    check(kit.set_int32(reading, count_offset, 42) == 0, "count")
    check(kit.set_text(reading, label_offset, b"ready") == 0, "label")
    check(kit.set_structure(reading, position_offset, position) == 0, "nested position")

    # 1. Load the module and find its two exports.
    module = ModuleLibrary(module_path)
    get_object_factory = GetObjectFactoryFunction(("ulkGetObjectFactory", module))
    can_unload_module = CanUnloadModuleFunction(("ulkCanUnloadModule", module))

    # 2. The factory creates a bridge that takes its services from our locator.
    factory, bridge = c_void_p(), c_void_p()
    check(get_object_factory(None, CLSID_BRIDGE, factory) == RESULT_OK, "factory")
    check(slot(factory, SLOT_CREATE_INSTANCE, CreateInstanceFunction)(
        factory, host.locator.address, IID_IQUIRAN_SERVICE, bridge) == RESULT_OK, "bridge")
    slot(factory, SLOT_RELEASE, ReleaseFunction)(factory)
    if not bridge:
        sys.exit("host.py: no bridge")

    # 3. Subscribe ids 1 and 2 of class 7; the bridge registers a kernel handler.
    keys = (MessageKey * 2)(MessageKey(Host.MESSAGE_CLASS, 1), MessageKey(Host.MESSAGE_CLASS, 2))
    check(slot(bridge, SLOT_SUBSCRIBE, SubscribeFunction)(bridge, 2, keys) == RESULT_OK,
          "subscribe")

    # 4. Four kernel threads deliver ids 1, 2 and 3 in turn; the bridge forwards 1 and 2.
    threads, per_thread = 4, 30
    payload = kit.payload(reading)

    def write_message(_context, thread, index, message):
        message[0].message_class = Host.MESSAGE_CLASS
        message[0].message_id = (thread + index) % 3 + 1
        message[0].payload = payload

    writer = WriteMessage(write_message)
    delivered = c_uint32()
    check(kit.deliver(kernel, kit.last_receiver(kernel), threads, per_thread, writer, None,
                      delivered) == 0, "delivery")
    total = threads * per_thread
    check(delivered.value == total, "every message delivered")
    check(host.forwarded == [total // 3, total // 3, 0], "ids 1 and 2 forwarded, 3 dropped")
    check(host.fields_as_sent == host.forwarded[0] + host.forwarded[1], "fields read as sent")

    # 5. Release the bridge: handlers, receiver, every service reference and block come
    # back. Then the module may be unloaded.
    check(slot(bridge, SLOT_RELEASE, ReleaseFunction)(bridge) == 0, "last release")
    check(can_unload_module() == 0, "the module may be unloaded")
    counts = SimCounts()
    check(kit.counts(kernel, counts) == 0, "counts")
    check(counts.receivers == 1 and counts.open_receivers == 0 and counts.handlers == 0,
          "receiver closed, handlers removed")
    check(counts.live_text_buffers == 0 and counts.bad_frees == 0, "kernel buffers back")
    for name, service in zip(("allocator", "tracer", "root provider", "sink", "locator"),
                             host.objects()):
        check(service.references == 0, name + " references back")
    check(host.live_blocks == 0, "every block back")

    kit.structure_destroy(reading)
    kit.kernel_destroy(kernel)
    print("host_python (kit %s): forwarded %d and %d messages of %d delivered; %d read as sent; %s"
          % (kit.version().decode(), host.forwarded[0], host.forwarded[1], delivered.value,
             host.fields_as_sent, "ok" if check.failures == 0 else "FAILED"))
    return 0 if check.failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
