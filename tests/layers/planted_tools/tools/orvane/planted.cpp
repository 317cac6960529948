// Planted: a command that takes the library's internals and tests the system itself.
#include "interface/boundary.h"

int planted()
{
#ifdef _WIN32
    return 1;
#else
    return 0;
#endif
}
