// The extra export of the test build of the module, through which tests reach the seams.
#include "module/exports.h"
#include "platform/seams/seam_control.h"

extern "C" ULK_EXPORT ulk::platform::seams::SeamControl* ULK_CALL ulkTestSeams() {
  return &ulk::platform::seams::Control();
}
