// What the force routine does around SEBOMD: the force bookkeeping that keeps restraint and bias
// forces apart from the classical ones, the energy call with its status and single restart, the
// optional finite-difference check of the SEBOMD forces, and the mixing of the SEBOMD and
// classical results with the fraction lambda.
//
// The SEBOMD arrays live in the work array x: G the SEBOMD forces (sebomd_work1_off), S the
// snapshot (sebomd_work2_off), A the accumulated restraint forces (sebomd_work3_off) and the
// charges handed to SEBOMD (sebomd_charge_off).
#pragma once

#include <cstdint>
#include <functional>

#include "kestro/core/state.h"
#include "lib/fixed_text.h"

namespace kestro::sebomd_module {

// The bookkeeping on 3 * natom values: mode 0 a = 0, 1 s = f, 2 a = a + f - s, 3 t = t + a;
// any other mode does nothing.
void sebomd_save_forces(std::int32_t mode, std::int32_t natom, const double* f, double* t,
                        double* s, double* a);

// The same on the work-array blocks G, S and A.
void sebomd_save_forces(std::int32_t mode, std::int32_t natom, const double* f);

// The SEBOMD energy call: status iflag (0 set-up, 1 energy call, set to -1 on failure), the
// output switches, the box switch, natom, the virial (4), the energy, the box lengths, the
// positions, the gradient (out), residues, charges in electron units, atom types, molecules and
// the density-matrix switch.
using Sebomd_energy_fn = std::function<void(
    std::int32_t& iflag, std::int32_t& write_charges, std::int32_t& write_bond_orders,
    std::int32_t& ntb, std::int32_t& natom, double* vir, double& esebomd, double* box,
    const double* x, double* grad, std::int32_t& nres, const std::int32_t* ipres,
    const double* charge, const Word4* atype, std::int32_t& nmol, const std::int32_t* molsize,
    std::int32_t& write_dmx)>;

// The one door to SEBOMD's energy: SEBOMD's own entry unless set_sebomd_energy installed a
// stand-in; an empty function restores the entry.
void sebomd_energy(std::int32_t& iflag, std::int32_t& write_charges,
                   std::int32_t& write_bond_orders, std::int32_t& ntb, std::int32_t& natom,
                   double* vir, double& esebomd, double* box, const double* x, double* grad,
                   std::int32_t& nres, const std::int32_t* ipres, const double* charge,
                   const Word4* atype, std::int32_t& nmol, const std::int32_t* molsize,
                   std::int32_t& write_dmx);
void set_sebomd_energy(Sebomd_energy_fn fn);

} // namespace kestro::sebomd_module

namespace kestro {

// The SEBOMD energy block of one force call: G holds the SEBOMD forces afterwards and the
// record of sebomd_obj the energy. Positions x are displaced and restored by the check.
void sebomd_force_energy(double* xx, std::int32_t* ix, double* x, double* f, state::State_rec& ener,
                         double* vir);

// The final mixing: G += A already done by the caller's mode-3 mark; total energy and forces
// become lambda * (SEBOMD + restraints) + (1 - lambda) * classical.
void sebomd_force_mix(state::Potential_energy_rec& pe, std::int32_t natom, double* f);

} // namespace kestro
