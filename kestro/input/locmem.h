// The work-array layout: where every block of the real (x), integer (ix) and word (ih) work
// arrays starts, how long each array is, and the length of the nonbonded pair list.
#pragma once

#include <cstdint>

namespace kestro {

// Lays out every block from the topology counts and run options in the shared records, sets
// x_end, ix_end, ih_end and maxpr of memory, and runs the Ewald, debugging and extra-point
// layouts after its own blocks. Offsets are 1-based and restart at 1 on every call.
void locmem();

} // namespace kestro
