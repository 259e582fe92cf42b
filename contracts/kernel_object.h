// Kernel objects as the module calls them: a first word pointing to one table.
#pragma once

#include "quiran_bridge/kernel.h"
