// Plain entry points of the QM/MM Ewald library and its process-wide object.
//
// MD side (angstrom, kcal/mol, kcal/(mol*angstrom), e): lyd_init_ once, then per QM/MM step
// lyd_prescf_, the QM calculation, lyd_postscf_. QM side (bohr, hartree/e, e), between the two
// steps: lyd_getpotatpt_, lyd_getgrdatpt_ and lyd_accdensatpt_. Every argument is passed by
// address; coordinates and gradients are atom-major (x, y, z per atom). Failures write one line
// on standard error and abort.
#pragma once

#include "lib/export.h"
#include "lyd/ewald.h"

#include <memory>

// The one Ewald object of the process; empty until the first lyd_init_.
extern KESTRO_EXPORT std::shared_ptr<lyd::Ewald> pLYD;

extern "C" {

// Builds a new object (replacing any previous one once the new one is complete).
KESTRO_EXPORT void lyd_init_(const int* natom, const int* nquant, const int* nquant_nlink,
                             const int* qm_idxs, const double* atom_charges,
                             const double* qm_charges, const double* qm_nuc_charges,
                             const int* nfft1, const int* nfft2, const int* nfft3, const int* order,
                             const double* beta, const double* cutoff);
// mmcharges and mmcrd are sized by the caller for N atoms; nmm receives their count.
KESTRO_EXPORT void lyd_prescf_(const double* crd, const double* ucell, double* qmcrd, int* nmm,
                               double* mmcharges, double* mmcrd);
// Adds the correction energy to *energy and subtracts the total gradient from forces.
KESTRO_EXPORT void lyd_postscf_(const double* qmgrd, const double* mmgrd, double* energy,
                                double* forces);
KESTRO_EXPORT void lyd_getpotatpt_(const double* pt, double* pot);
KESTRO_EXPORT void lyd_getgrdatpt_(const double* pt, double* grd);
// Deposits q at pt; grd receives q times the potential gradient at pt.
KESTRO_EXPORT void lyd_accdensatpt_(const double* pt, const double* q, double* grd);
}
