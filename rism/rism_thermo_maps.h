// Thermodynamic density maps of an output step: the solvent charge density and charge per cell,
// and the densities of the excess chemical potential, the solvation energy, -TS and the
// solute-solvent potential energy (plain, GF, PC+ and UC forms), in kcal/(mol Å³), each written
// through the volumetric writer the output driver chose. For water the hydrogen densities can be
// folded onto the oxygen positions as molecular densities.
//
// Names: a total map goes under stem + "." + step + extension, a site map under stem + "." +
// site + "." + step + extension, a molecular map under stem + ".mol." + step + extension.
#pragma once

#include <cstdint>
#include <string_view>

#include "rism/rism3d.h"
#include "rism/rism3d_volumetric.h"

namespace kestro::kestro_rism_interface {

// Every requested thermodynamic map of step `step`; `extension` is the 6-character file-name
// extension field of the format (".dx   ", ".mrc  ", ...). Returns at once when none is asked
// for. The output timer must be running: it is paused around the solver's map computations.
void rism_writethermodynamicsdistributions(rism3d_c::Rism3d& solver,
                                           rism3d_volumetric::Volumetric_writer writer,
                                           std::int32_t step, std::string_view extension);

// The molecular densities (hydrogen mapped onto site 1) of the requested excess chemical
// potential, solvation energy, potential energy and -TS maps; `suffix` is the total suffix
// ("." + step + extension).
void rism_writemolreconstruct(rism3d_c::Rism3d& solver, rism3d_volumetric::Volumetric_writer writer,
                              std::string_view suffix);

} // namespace kestro::kestro_rism_interface
