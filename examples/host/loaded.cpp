// The library's functions as orvane_loader.h finds them at run time.
#include <string>

#include <orvane_loader.h>

bool bind_orvane(OrvaneLibrary& lib, std::string& why)
{
    char reason[512] = "";
    if (orvane_load(&lib, nullptr, reason, sizeof reason) == 0) return true;
    why = reason;
    return false;
}
