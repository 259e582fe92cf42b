// The extra export of the test build of the module, through which tests reach the seams.
#include "platform/seams/seam_control.h"
#include "quiran_bridge/exports.h"

#include <type_traits>

extern "C" ULK_EXPORT ulk::platform::seams::SeamControl* ULK_CALL ulkTestSeams() {
  return &ulk::platform::seams::Control();
}

// Tests call it through this pointer type.
static_assert(std::is_same_v<decltype(&ulkTestSeams), ulk::platform::seams::TestSeamsFunction>);
