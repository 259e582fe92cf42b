// Identifiers, property numbers and code pages of the Quiran kernel that the module uses.
#pragma once

#include "quiran_bridge/kernel.h"
