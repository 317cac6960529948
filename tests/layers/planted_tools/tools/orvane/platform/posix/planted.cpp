// Planted: platform code that takes a command's header, and the other system's.
#include "host.h"
#include "platform/win32/other.h"
