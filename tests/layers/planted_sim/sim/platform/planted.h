// Planted: the platform layer takes what the simulator programs share.
#pragma once

#include "sim_program.h"
