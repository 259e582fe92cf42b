// The class factory interface that the module hands out.
#pragma once

#include "quiran_bridge/object_factory.h"
