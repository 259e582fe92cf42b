#include "platform/seams/seam_control.h"

namespace ulk::platform::seams {

namespace {
// Constant-initialised: the seams add no static constructor.
SeamControl control;
}  // namespace

SeamControl& Control() {
  return control;
}

}  // namespace ulk::platform::seams
