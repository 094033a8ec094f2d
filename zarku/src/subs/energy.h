// One QM energy evaluation at the current geometry: the quadrature grid on DFT jobs, overlap
// and orthogonaliser, the classical repulsion of nuclei and point charges, the closed- or
// open-shell SCF, the dispersion correction, the total energy and the energy block of the job
// output. Every road that needs an energy (job steps, gradients, optimisers, Hessian) calls it.
#pragma once

#include "lib/export.h"

namespace zarku {

// Classical repulsion of the centres: QM nuclei (charges z, positions 3 x natom, bohr) and
// point charges (q, 3 x next). core = nucleus-nucleus plus nucleus-charge terms, point_charge =
// charge-charge terms (reported only). Pairs i < j over QM atoms first, then the charges.
struct Classical_repulsion {
    double core = 0.0;
    double point_charge = 0.0;
};
Classical_repulsion classical_repulsion(int natom, const double* xyz, const double* z, int next,
                                        const double* extxyz, const double* q);

// Fills electronic_energy (by the SCF), core_core_repulsion, ext_charge_repulsion,
// dispersion_correction and total_energy of the SCF record. `reuse` keeps the existing grid,
// writes the block only with WRSAD and runs no SCF on an unrestricted job. ierr carries the
// SCF's status; a failed dispersion step ends the job.
KESTRO_EXPORT void getenergy(bool reuse, int& ierr);

} // namespace zarku
