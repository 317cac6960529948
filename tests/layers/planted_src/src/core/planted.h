// Planted: a bottom-layer header that includes an export header.
#pragma once

#include "interface/boundary.h"
