/* Everything a host or a kernel needs of the module, in one include. */
#ifndef QUIRAN_BRIDGE_QUIRAN_BRIDGE_H
#define QUIRAN_BRIDGE_QUIRAN_BRIDGE_H

#include "quiran_bridge/base.h"
#include "quiran_bridge/exports.h"
#include "quiran_bridge/host_services.h"
#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/iobject.h"
#include "quiran_bridge/kernel.h"
#include "quiran_bridge/message_key.h"
#include "quiran_bridge/object_factory.h"
#include "quiran_bridge/quiran_service.h"
#include "quiran_bridge/result_codes.h"
#include "quiran_bridge/storage.h"
#include "quiran_bridge/variant.h"
#include "quiran_bridge/version.h"
#include "quiran_bridge/wide_string.h"

#endif /* QUIRAN_BRIDGE_QUIRAN_BRIDGE_H */
