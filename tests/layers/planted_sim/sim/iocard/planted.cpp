// Planted: a simulator takes the command-line host's header.
#include "../../tools/orvane/host.h"
