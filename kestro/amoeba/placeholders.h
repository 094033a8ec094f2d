// Switches and entry points of the AMOEBA force field that the force routine reads and calls before
// the subsystem is built. Each switch starts off; a call made with its switch on stops the run
// naming the missing method (not_implemented) and never returns zeros as if it had computed.
// Building the subsystem replaces these.
#pragma once

#include <cstdint>

namespace kestro::amoeba_interface {

void am_nonbond_eval(std::int32_t natom, const double* x, double* f, double* vir, double* xx,
                     std::int32_t* ipairs, double& e_vdw, double& e_elec, double& e_polar,
                     double& e_vdw_14, double& e_elec_14, double& diprms, std::int32_t& dipiter);
void am_val_eval(const double* x, double* f, double* vir, double& e_bond, double& e_angle,
                 double& e_torsion);

} // namespace kestro::amoeba_interface

namespace kestro::amoeba_runmd {

// Weak-coupling pressure control of an AMOEBA run: scales the cell and the positions from the
// mean pressure.
void am_runmd_scale_cell(std::int32_t natom, double pressure, double dt, double pres0, double taup,
                         double* x);

} // namespace kestro::amoeba_runmd
