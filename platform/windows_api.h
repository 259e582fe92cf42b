// The one place that includes the Windows headers, trimmed to what the layer needs.
#pragma once

#if !defined(_WIN32)
#error "windows_api.h is for the Windows build only"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
