// The host's service interfaces that the module calls.
#pragma once

#include "quiran_bridge/host_services.h"
