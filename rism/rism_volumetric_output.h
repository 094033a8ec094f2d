// Volumetric output of a 3D-RISM solution: on an output step, the solvent distributions g, h and
// c of every site (with the temperature derivatives of g and c when the solver has them), the
// solute-solvent potential, the long-range asymptotics, the thermodynamic density maps and the
// smeared electron density, each written when its output name is set, in the format chosen by
// `volfmt`. Nothing is written after a failed solve.
#pragma once

#include <cstdint>
#include <string_view>

#include "rism/rism3d.h"
#include "rism/rism3d_volumetric.h"

namespace kestro::kestro_rism_interface {

// Every requested file of step `step` from the solver's last solution.
void rism_writevolumetricdata(rism3d_c::Rism3d& solver, std::int32_t step);
// The same for the engine's solver object.
void rism_writevolumetricdatac(std::int32_t step);

// The writers of one quantity family, called by the driver with the format's writer and its
// 6-character extension field.
// g(r), h(r) and c(r) of every site; c(r) without its long-range asymptotic part.
void rism_writepdftcfdcf(rism3d_c::Rism3d& solver, rism3d_volumetric::Volumetric_writer writer,
                         std::int32_t step, std::string_view extension);
// The potential of every site, and the asymptotic h(r) and c(r) of a charged solute.
void rism_writepotentialasymptotics(rism3d_c::Rism3d& solver,
                                    rism3d_volumetric::Volumetric_writer writer, std::int32_t step,
                                    std::string_view extension);
// The smeared electron density of every site whose name does not begin with "H", from the
// site's electron radial distribution under $VELMOHOME/dat/rism3d/electron_rdf.
void rism_writesmearelectronmap(rism3d_c::Rism3d& solver,
                                rism3d_volumetric::Volumetric_writer writer, std::int32_t step,
                                std::string_view extension);

} // namespace kestro::kestro_rism_interface
