// The (message class, message id) pair that names a subscribed kernel message.
#pragma once

#include "quiran_bridge/message_key.h"
