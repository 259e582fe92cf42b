#include "tools/quiran_sim/run_report.h"

namespace quiran_sim {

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
  return "?";
}

std::string KeyText(const Key& key) {
  return "(" + std::to_string(key.message_class) + "," + std::to_string(key.message_id) + ")";
}

}  // namespace quiran_sim
