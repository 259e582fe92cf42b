// The module's own result codes.
#pragma once

#include "quiran_bridge/result_codes.h"
