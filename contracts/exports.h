// The module's two exported functions, as the host declares and looks them up.
#pragma once

#include "quiran_bridge/exports.h"
