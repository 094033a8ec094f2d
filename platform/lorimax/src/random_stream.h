// The library's default random stream, drawn from the generator EXT_SetDefaultRng selects.
#pragma once

namespace lorimax {

// Restarts both generators from `seed`. Return 0, or 1 with one error line.
int SeedDefaultRng(int seed);
// A uniform deviate in [0, 1) from the selected generator (seeded with 1 before the first draw).
// Return 0, or 1 with one error line (value then 0).
int DrawUniform(double& value);

} // namespace lorimax
