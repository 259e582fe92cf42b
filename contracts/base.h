// The calling convention, character and result types shared by every binary interface
// of the module.
#pragma once

#include "quiran_bridge/base.h"
