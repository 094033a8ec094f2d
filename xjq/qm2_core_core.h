// The core-core repulsion of one pair of QM atoms and its gradient, for every NDDO method: the
// MNDO form with the N-H/O-H rule, the Gaussian core terms, the d-method gamma, the PM6 pair form,
// the PM3-MAIS pair Gaussians and the PDDG terms.
#pragma once

#include "kestro/qmmm/qm2_params.h"
#include "kestro/qmmm/qmtheory.h"

namespace kestro {

// Which terms the method has.
struct Core_core_method {
    bool d_gamma = false; // AM1/D, MNDO/D, PM6: gamma from the core additive terms
    bool pm6 = false;
    bool am1d = false;          // Gaussian terms scaled by GNN
    bool mais = false;          // PM3-MAIS pair Gaussians
    bool gaussian_core = false; // AM1, AM1/D, PM3, PDDG/PM3, PM3/CARB1, RM1, PDDG/PM3(08), PM3/ZNB
    bool pddg = false;          // PDDG/PM3, PDDG/MNDO, PDDG/PM3(08)
};
Core_core_method core_core_method(const qmmm_qmtheorymodule::Qmtheorytype& qmtheory);

// Atom A (first) and B (second): QM atom and type indices, atomic numbers.
struct Core_pair {
    int iqm, jqm;
    int ta, tb;
    int za, zb;
};

// The d-method gamma (eV) of the pair at R (A) and its derivative along vec.
double d_method_gamma(const qm2_params_module::Qm2_params_type& params, int ntypes,
                      const Core_pair& pair, double r);

// Energy (eV) at distance R (A); ri1 is (ss|ss) of the pair (the gamma of the sp methods).
double qm2_core_core_repulsion(const qm2_params_module::Qm2_params_type& params, int ntypes,
                               const Core_core_method& method, const Core_pair& pair, double r,
                               double one_over_r, double ri1);

// Gradient (eV/A) with respect to vec (the pair's coordinate difference, length R); gamma and
// dgamma are the gamma the energy used and its derivative with respect to vec.
void qm2_core_core_repulsion_dxyz(const qm2_params_module::Qm2_params_type& params, int ntypes,
                                  const Core_core_method& method, const Core_pair& pair, double r,
                                  double one_over_r, const double* vec, double gamma,
                                  const double* dgamma, double* g);

} // namespace kestro
