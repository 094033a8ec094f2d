/*
 * Offers one shared lyd::Ewald object through C-linkage functions that take every argument by
 * pointer. lyd_init_ has to run first; the other entries get the object through object() and
 * forward their arguments to it.
 */
#include "lyd/lyd.h"

#include "lyd/fail.h"

#include <exception>
#include <new>
#include <string>

std::shared_ptr<lyd::Ewald> pLYD;

namespace {

// The dereference relies on lyd::fail not returning when no object exists.
lyd::Ewald& object(const char* entry) {
    if (!pLYD)
        lyd::fail(std::string(entry) + " called without initializing lyd");
    return *pLYD;
}

// Nothing may leave an entry point by exception; running out of memory ends the process.
template <class F> void guarded(const char* entry, F&& body) {
    // std::bad_alloc derives from std::exception, so its handler has to stand first to give its
    // own message.
    try {
        body();
    } catch (const std::bad_alloc&) {
        lyd::fail(std::string(entry) + ": out of memory");
    } catch (const std::exception& e) {
        lyd::fail(std::string(entry) + ": " + e.what());
    }
}

} // namespace

extern "C" {

void lyd_init_(const int* natom, const int* nquant, const int* nquant_nlink, const int* qm_idxs,
               const double* atom_charges, const double* qm_charges, const double* qm_nuc_charges,
               const int* nfft1, const int* nfft2, const int* nfft3, const int* order,
               const double* beta, const double* cutoff) {
    guarded("lyd_init_", [&] {
        auto fresh = std::make_shared<lyd::Ewald>(*natom, *nquant, *nquant_nlink, qm_idxs,
                                                  atom_charges, qm_charges, qm_nuc_charges, *nfft1,
                                                  *nfft2, *nfft3, *order, *beta, *cutoff);
        // Assigned only once construction has succeeded; a repeated call replaces the object with
        // one built from the new arguments.
        pLYD = std::move(fresh);
    });
}

void lyd_prescf_(const double* crd, const double* ucell, double* qmcrd, int* nmm, double* mmcharges,
                 double* mmcrd) {
    lyd::Ewald& e = object("lyd_prescf_");
    // The order changes here: the entry takes mmcharges before mmcrd, while prescf takes mmcrd
    // first. Both are double pointers, so the compiler would not notice a swap.
    guarded("lyd_prescf_", [&] { e.prescf(crd, ucell, qmcrd, nmm, mmcrd, mmcharges); });
}

void lyd_postscf_(const double* qmgrd, const double* mmgrd, double* energy, double* forces) {
    object("lyd_postscf_").postscf(qmgrd, mmgrd, energy, forces);
}

void lyd_getpotatpt_(const double* pt, double* pot) {
    *pot = object("lyd_getpotatpt_").CptPlaneWavePot(pt);
}

void lyd_getgrdatpt_(const double* pt, double* grd) {
    object("lyd_getgrdatpt_").CptPlaneWaveGrd(pt, grd);
}

void lyd_accdensatpt_(const double* pt, const double* q, double* grd) {
    object("lyd_accdensatpt_").AccTmpDensityControlPts(pt, *q, grd);
}
}
