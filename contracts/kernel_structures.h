// The kernel's in-memory formats of structure objects and their field tables.
#pragma once

#include "quiran_bridge/kernel.h"
