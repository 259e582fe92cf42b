/*
 * Turns failed expectations into exceptions with readable text, and wraps the adapter's function
 * table so that its failures end a check the same way. The adapter's context goes back to it as
 * the first argument of every call. Root and Build treat null as failure, Publish a negative
 * result, and the text helpers put the offending number into the reason.
 */
#include "sim/kernel_check/check_support.h"

#include <cstdio>

namespace kernel_check {

void Require(bool condition, const std::string& reason) {
  if (!condition) {
    throw Unmet{reason};
  }
}

std::string Hex(std::uintptr_t value) {
  // Room for "0x", two digits per byte and the terminator: 19 characters for an 8-byte value.
  char text[2 + 2 * sizeof(value) + 1];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string ResultText(std::int32_t result) {
  char text[32];
  std::snprintf(text, sizeof(text), "%ld (0x%08lX)", static_cast<long>(result),
                static_cast<unsigned long>(static_cast<std::uint32_t>(result)));
  return text;
}

std::string Printable(const std::u16string& text) {
  std::string out = "\"";
  for (char16_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F && unit != u'"' && unit != u'\\') {
      out.push_back(static_cast<char>(unit));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04X", static_cast<unsigned>(unit));
      out += escaped;
    }
  }
  return out + "\"";
}

quiran::KernelObject* Adapter::Root() const {
  quiran::KernelObject* root = adapter_.root(adapter_.context);
  Require(root != nullptr, "the adapter gave no root object");
  return root;
}

void Adapter::Publish(std::uint32_t message_class, std::uint32_t message_id, void* payload,
                      std::uint32_t size) const {
  const std::int32_t result =
      adapter_.publish(adapter_.context, message_class, message_id, payload, size);
  Require(result >= 0, "the adapter refused to publish a message of class " + Hex(message_class) +
                           ": " + ResultText(result));
}

void* Adapter::Build(const quiran_kernel_check_structure& structure) const {
  void* object = adapter_.build_structure(adapter_.context, &structure);
  Require(object != nullptr,
          "the adapter built no structure object of type " + Hex(structure.type_id));
  return object;
}

// Checks nothing: BuiltStructure calls it from its destructor, where an escaping exception would
// end the process.
void Adapter::Destroy(void* object) const {
  adapter_.destroy_structure(adapter_.context, object);
}

}  // namespace kernel_check
