// Range checks of the periodic-electrostatics parameters made by the second option pass of both
// roads. A value outside its closed range writes the range report and ends the run (status 1).
#pragma once

namespace kestro {

// The pair-list skin, and skin plus cut-off against the cell's inscribed sphere when the run is
// periodic.
void ewald_skin_checks();
// Unit-cell lengths and angles, interpolation order, the Ewald and erfc-table switches, the
// induced-dipole controls and the erfc table density.
void ewald_parameter_checks();

} // namespace kestro
