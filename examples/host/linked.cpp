// The library's functions as the linker bound them.
#include <string>

#include <orvane_loader.h>

bool bind_orvane(OrvaneLibrary& lib, std::string&)
{
#define BIND_LINKED(name, type) lib.name = &name;
    ORVANE_EXPORTS(BIND_LINKED)
#undef BIND_LINKED
    return true;
}
