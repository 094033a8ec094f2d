#include "fuzz/coordinates.h"
