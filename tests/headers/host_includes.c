/* A host's view of the public headers: both included, one after the other,
 * and every helper used, compiled in each mode a host may build in. */
#include "orvane_loader.h"
#include "orvane.h"

int main(void)
{
    OrvaneErrorRecord error;
    OrvaneTextArrayHandle header = NULL;
    OrvaneLibrary lib;
    memset(&error, 0, sizeof error);
    memset(&lib, 0, sizeof lib);
    if (orvane_load(&lib, "no-such-library", NULL, 0) == 0) orvane_unload(&lib);
    orvane_release_text_array(&header);
    orvane_release_error(&error);
    return (int)orvane_text_length(NULL) + (orvane_text_bytes(NULL) != NULL) + (int)orvane_text_array_length(header) +
           (orvane_text_array_at(header, 0) != NULL);
}
