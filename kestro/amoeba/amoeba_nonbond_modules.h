// The switches of the AMOEBA nonbonded modules (multipoles, reciprocal, direct, adjusted-pair and
// self sums, buffered van der Waals, induced dipoles) and the table through which the driver calls
// their evaluations. Tests replace entries.
#pragma once

#include <cstdint>

#include "kestro/amoeba/amoeba_adjust.h"
#include "kestro/amoeba/amoeba_direct.h"
#include "kestro/amoeba/amoeba_induced.h"
#include "kestro/amoeba/amoeba_recip.h"
#include "kestro/amoeba/amoeba_self.h"
#include "kestro/amoeba/amoeba_vdw.h"

namespace kestro {

namespace amoeba_interface {

// The nonbonded evaluations in the order the driver runs them; 3 x 3 virials column-major.
struct Nonbond_modules {
    void (*local_to_global)(const double* crd);
    void (*induced_eval)(std::int32_t natom, const double* crd, double* x, std::int32_t* pairs,
                         double& diprms, std::int32_t& dipiter);
    // The reciprocal parts of the solver's fields: the permanent one into the shared field, each
    // dipole set's into its own array.
    void (*recip_perm_field)(std::int32_t natom, const double* crd, const double* x, double* field);
    void (*recip_dipole_field)(std::int32_t natom, const double* x, const double* dip_d,
                               const double* dip_p, double* field_d, double* field_p);
    void (*recip_ene_frc)(std::int32_t natom, const double* crd, double* x, double& e_perm,
                          double& e_ind, double* frc, double* vir);
    void (*direct_ene_frc)(std::int32_t* pairs, const double* crd, double* x, double& e_perm,
                           double& e_ind, double& e_vdw, double* frc, double* vir);
    void (*adjust_ene_frc)(const double* crd, double* x, double& e_perm, double& e_ind,
                           double& e_vdw, double* frc, double* vir);
    void (*self_ene_torque)(std::int32_t natom, double& e_perm, double& e_ind);
    void (*self_ips_ene_torque)(std::int32_t natom, double& e_perm, double& e_ind);
    void (*vdw_longrange_ene)(double& e_vdw, double* vir);
    void (*torque_to_force)(std::int32_t natom, const double* crd, double* frc, double* vir);
};

// Entries for a system without multipole, van der Waals or polarizability data: energies 0,
// nothing added.
Nonbond_modules no_nonbond_data();
// Those entries with the multipole rotation and torque transfer of amoeba_multipoles, the
// induced-dipole solve, the reciprocal and real-space sums, the masked pairs, the van der Waals
// term and the self terms (which do nothing without their data).
Nonbond_modules built_nonbond_modules();
inline Nonbond_modules nonbond_modules = built_nonbond_modules();

} // namespace amoeba_interface

} // namespace kestro
