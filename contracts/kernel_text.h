// Text as the kernel stores it in structures and as its text functions return it.
#pragma once

#include "quiran_bridge/kernel.h"
