// Planted: one simulated device takes another's header.
#pragma once

#include "../iocard/card.h"
