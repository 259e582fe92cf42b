// Interface, class and service identifiers that the module answers for or asks for.
#pragma once

#include "quiran_bridge/identifiers.h"
