// Range checks of the periodic-electrostatics parameters made by the second option pass of both
// roads. A value outside its closed range writes the range report and ends the run (status 1).
#pragma once

namespace kestro {

// The pair-list skin.
void ewald_skin_check();
// Skin plus cut-off against the cell's inscribed sphere (a periodic run only).
void ewald_list_cut_check();
// Unit-cell lengths and angles, interpolation order, the Ewald switches and the induced-dipole
// controls.
void ewald_parameter_checks();
// The erfc table density, then the direct-space methods the kernels implement.
void ewald_table_checks();

} // namespace kestro
