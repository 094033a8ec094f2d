#include "rism/placeholders.h"
