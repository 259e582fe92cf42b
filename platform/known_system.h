// The layer has the services of two systems: Windows's own, and its own versions for Linux.
// Any other system stops the build here instead of being taken for Linux.
#pragma once

#if !defined(_WIN32) && !defined(__linux__)
#error "platform/: no services for this operating system (only Windows and Linux are known)"
#endif
