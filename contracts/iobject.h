// The base of every interface.
#pragma once

#include "quiran_bridge/iobject.h"
