// The QM/MM road through the QM/MM Ewald library: the library holds the long-range electrostatics
// of the QM region with the periodic MM charges on its plane-wave grid, and the in-process QM
// engine sees only the near MM charges it hands back. Per energy evaluation the force routine
// calls lyd_prescf_wrapper, lyd_call_qmmm and lyd_postscf_wrapper, in this order.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/core/allocatable.h"

namespace kestro::lydmod {

// The road switch; nothing in the system sets it.
inline bool use_lyd = false;

// Near MM atoms of the current step (entries 1..lyd_nmm valid): charges (e), coordinates (Å) and
// the QM engine's gradient on them; the QM region's reference charges (e), its coordinates as the
// library placed them and its gradient.
inline std::int32_t lyd_nmm = 0;
inline Allocatable<double> lyd_mmcharges; // natom
inline Allocatable<double> lyd_mmcrd;     // (3, natom)
inline Allocatable<double> lyd_mmgrd;     // (3, natom)
inline Allocatable<double> lyd_qmcharges; // nquant + nlink
inline Allocatable<double> lyd_qmcrd;     // (3, nquant + nlink)
inline Allocatable<double> lyd_qmgrd;     // (3, nquant + nlink)

// The outside code the road calls, reached through this table so tests can record the calls.
// Arguments as the library's plain entry points and the QM bridge take them.
struct Lyd_calls {
    void (*init)(const int* natom, const int* nquant, const int* nquant_nlink, const int* qm_idxs,
                 const double* atom_charges, const double* qm_charges, const double* qm_nuc_charges,
                 const int* nfft1, const int* nfft2, const int* nfft3, const int* order,
                 const double* beta, const double* cutoff);
    void (*prescf)(const double* crd, const double* ucell, double* qmcrd, int* nmm,
                   double* mmcharges, double* mmcrd);
    void (*postscf)(const double* qmgrd, const double* mmgrd, double* energy, double* forces);
    void (*new_zarku_lyd)(double beta, int n, std::span<const double> charges);
    void (*qm_forces)(std::int32_t nqm, std::span<const double> qm_xyz,
                      std::span<const std::int32_t> atomic_numbers, std::int32_t ncharges,
                      std::span<const double> charge_coords, double& escf,
                      std::span<double> qm_gradient, std::span<double> mm_gradient, bool use_lyd);
};
Lyd_calls library_lyd_calls();
inline Lyd_calls calls = library_lyd_calls();

// On the engine's coordinate and force arrays.
void lyd_prescf_wrapper();
void lyd_call_qmmm(double& energy);
void lyd_postscf_wrapper(double& extra_energy);

// crd and forces: 3 natom (Å, kcal/(mol Å)); extra_energy (kcal/mol) is added to.
void lyd_prescf_worker(std::int32_t natom, double* crd);
void lyd_postscf_worker(std::int32_t natom, double* crd, double* forces, double& extra_energy);

// First call of the road: checks and shifts the QM region's charges, rewrites the engine's
// charges and builds the library's object.
void lyd_initialize(std::int32_t natom);

void lyd_free();

} // namespace kestro::lydmod
