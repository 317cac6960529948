/* orvane.h alone, as a host that links the library includes it: nothing
 * defined before it, in any mode. */
#include "orvane.h"

int orvane_h_alone(void);

int orvane_h_alone(void)
{
    OrvaneTextHandle text = NULL;
    orvane_release_text(&text);
    return (int)sizeof(OrvaneSensorConnectionData);
}
