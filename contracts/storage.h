// The host's storage interface, implemented by the module's read-only view.
#pragma once

#include "quiran_bridge/storage.h"
