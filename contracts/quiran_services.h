// The Quiran-specific host services and the bridge's own interface.
#pragma once

#include "quiran_bridge/host_services.h"
#include "quiran_bridge/message_key.h"
#include "quiran_bridge/quiran_service.h"
#include "quiran_bridge/storage.h"
