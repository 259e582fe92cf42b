/*
 * Turns drop reasons, keys, result codes and read values into the short texts from which the run's
 * problem messages are built. The functions share no state and need no order of calls; ValueText
 * starts from KindName and appends the contents for integers, strings and byte vectors.
 */
#include "tools/quiran_sim/run_report.h"

#include "quiran_bridge/result_codes.h"
#include "sim/utf8.h"
#include "tools/quiran_sim/quoted_text.h"
#include "ulk/rtl/variant.h"

#include <cstdio>

namespace quiran_sim {

// The runner also puts these words after "reached the sink although", so each has to read on from
// there.
const char* DropReasonText(DropReason reason) {
  switch (reason) {
    case DropReason::NoBridge:
      return "no bridge";
    case DropReason::ClassNotRegistered:
      return "class not registered";
    case DropReason::NotAStructure:
      return "not a structure";
    case DropReason::NotSubscribed:
      return "not subscribed";
    case DropReason::NoSinkYet:
      return "no sink yet";
    case DropReason::SinkGone:
      return "sink gone";
    case DropReason::Lost:
      return "lost";
  }
  // Reached only by a value outside the enumerators above; with no default case, a compiler can
  // warn when a new reason lacks its text.
  return "?";
}

std::string KeyText(const Key& key) {
  return "(" + std::to_string(key.message_class) + "," + std::to_string(key.message_id) + ")";
}

std::string ResultName(ulk::Result result) {
  if (const char* name = ulkResultName(result)) {
    return name;
  }
  char text[16];
  // The unsigned cast keeps a negative code's bits: -1 prints as 0xFFFFFFFF, ten characters plus
  // the terminator, within the 16.
  std::snprintf(text, sizeof(text), "0x%08X",
                static_cast<unsigned>(static_cast<std::uint32_t>(result)));
  return text;
}

std::string KindName(std::uint32_t kind) {
  switch (kind) {
    case ulk::EmptyKind:
      return "empty";
    case ulk::Int32Kind:
      return "int32";
    case ulk::Int64Kind:
      return "int64";
    case ulk::ObjectKind:
      return "object";
    case ulk::StringKind:
      return "string";
    case ulk::WideStringKind:
      return "wide-string";
    case ulk::ByteVectorKind:
      return "bytes";
    default:
      return "kind " + std::to_string(kind);
  }
}

std::string ValueText(const sim::ValueRecord& value) {
  std::string text = KindName(value.kind);
  switch (value.kind) {
    case ulk::Int32Kind:
    case ulk::Int64Kind:
      text += " " + std::to_string(value.integer);
      break;
    case ulk::StringKind:
    case ulk::WideStringKind:
      text += " " + Quoted(sim::EncodeUtf8(value.text));
      break;
    case ulk::ByteVectorKind: {
      static const char digits[] = "0123456789abcdef";
      text += " {";
      for (std::size_t i = 0; i < value.bytes.size(); ++i) {
        if (i != 0) {
          text += ' ';
        }
        // High half first: 0x2f gives "2f". An empty vector skips the loop and leaves "bytes {}".
        text += digits[value.bytes[i] >> 4];
        text += digits[value.bytes[i] & 0xF];
      }
      text += "}";
      break;
    }
    // Empty, object and unknown kinds show their name alone.
    default:
      break;
  }
  return text;
}

}  // namespace quiran_sim
