#include "solvix/pb_read.h"

#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::poisson_boltzmann {

// The Poisson-Boltzmann solver is not part of this build yet: a run that asks for it stops here
// instead of going on without its options.
void pb_read() {
    units::write_line(6,
                      " Poisson-Boltzmann (ipb /= 0 or igb = 10) is not available in this build.");
    mexit(6, 1);
}

} // namespace kestro::poisson_boltzmann
