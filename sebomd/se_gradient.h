// The analytic gradient of the SEBOMD energy at the converged density: per atom pair, the
// derivative integrals contracted with the density blocks of both atoms and of the pair, plus
// the core-core derivative, and the three components of the pair virial.
#pragma once

namespace kestro::sebomd {

// grad (3 * natoms values, atom after atom) in kcal/(mol·Å), overwritten; the x, y, z virial
// sums of se_esave refilled (kcal/mol), its fourth value set to 0.
void se_gcart(double* grad);

} // namespace kestro::sebomd
