// The module's exported entry points: their declarations, and the names and types under
// which a host looks them up.
#pragma once

#include "quiran_bridge/exports.h"
