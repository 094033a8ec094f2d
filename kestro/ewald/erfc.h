// The error-function kernels live with the core records so the QM code below this folder can use
// them; the Ewald code keeps including them from here.
#pragma once

#include "kestro/core/erfc.h"
