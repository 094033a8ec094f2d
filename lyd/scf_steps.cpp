// The before- and after-SCF steps of a QM/MM step, and both steps' grid work in one call.
#include "lyd/ewald.h"

#include "lyd/fail.h"

#include <algorithm>
#include <string>

namespace lyd {

// Solves the grid twice: first for the model charges alone, to get the correction, then for all
// charges, whose potential stays in real_grid for the point queries. It subtracts from corr_grd,
// so the caller clears that first.
double Ewald::model_charge_term() {
    work_charges = qm_charges;
    CptPlaneWavePotControlPts(nquant_nlink, qm_crd.data(), work_charges.data());
    // E = -1/2 sum q_i phi_i: minus the model charges' energy in their own plane-wave potential.
    double e = 0.0;
    // The gradient carries no factor 1/2, because moving a charge also changes the potential at
    // the others. A charge of 0.5 at potential 0.2 adds -0.05 to e. The loop must end before the
    // second solve replaces this potential.
    for (int i = 0; i < nquant_nlink; ++i) {
        double g[3];
        const double phi = CptPlaneWavePotAndGrd(&qm_crd[3 * i], g);
        double* cg = &corr_grd[3 * static_cast<std::size_t>(qm_idxs[i])];
        for (int k = 0; k < 3; ++k)
            cg[k] -= work_charges[i] * g[k];
        e -= 0.5 * phi * work_charges[i];
    }
    // QM-region atoms take their model charges here and keep them until density_gradients() sets
    // them to zero.
    for (int i = 0; i < nquant_nlink; ++i)
        atom_charges[qm_idxs[i]] = qm_charges[i];
    CptPlaneWavePotControlPts(natom, img_crd.data(), atom_charges.data());
    return e;
}

// Replaces the potential in real_grid with that of the collected density plus the nuclear charges,
// so queries for the earlier potential must be finished. It adds into grd, which the callers clear
// beforehand.
void Ewald::density_gradients() {
    std::copy(tmp_density.begin(), tmp_density.end(), real_grid);
    work_charges = qm_nuc_charges;
    AccDensityControlPts(nquant_nlink, qm_crd.data(), work_charges.data());
    CptPlaneWavePotControlPts();
    for (int j = 0; j < natom; ++j) {
        double g[3];
        CptPlaneWaveGrd(&img_crd[3 * static_cast<std::size_t>(j)], g);
        for (int k = 0; k < 3; ++k)
            grd[3 * static_cast<std::size_t>(j) + k] += atom_charges[j] * g[k];
    }
    // By now corr_grd holds the model-charge term and the gradients handed in by the caller.
    for (std::size_t n = 0; n < grd.size(); ++n)
        grd[n] += corr_grd[n];
    // The loop over atoms above needs the model charges, so they are cleared only now.
    // model_charge_term() must run again before the next call.
    for (int i = 0; i < nquant_nlink; ++i)
        atom_charges[qm_idxs[i]] = 0.0;
}

// SetCrd() comes first because the copies handed out and both grid solves use its imaged
// coordinates and near-atom list.
void Ewald::prescf(const double* coords, const double* cell, double* qmcrd, int* nmm, double* mmcrd,
                   double* mmcharges) {
    std::fill_n(real_grid, nfft_total, 0.0);
    std::fill_n(&complex_grid[0][0], 2 * static_cast<std::size_t>(nfft_complex), 0.0);
    corr_energy = 0.0;
    SetCrd(coords, cell);

    for (std::size_t n = 0; n < qm_crd.size(); ++n)
        qmcrd[n] = qm_crd[n] / bohr_per_angstrom;
    std::copy(near_mm_charges.begin(), near_mm_charges.end(), mmcharges);
    for (std::size_t n = 0; n < near_mm_crd.size(); ++n)
        mmcrd[n] = near_mm_crd[n] / bohr_per_angstrom;
    *nmm = static_cast<int>(near_mm_idxs.size());

    std::fill(grd.begin(), grd.end(), 0.0);
    std::fill(corr_grd.begin(), corr_grd.end(), 0.0);
    const double e = model_charge_term();
    // Starts the density empty for the deposits of the coming SCF.
    std::fill(tmp_density.begin(), tmp_density.end(), 0.0);
    corr_energy = e;
}

// The gradients must follow the order of the QM entries and near atoms that the last prescf() gave
// out, as near_mm_idxs maps them back to atoms.
void Ewald::postscf(const double* qmgrd, const double* mmgrd, double* energy, double* forces) {
    for (int i = 0; i < nquant_nlink; ++i)
        for (int k = 0; k < 3; ++k)
            corr_grd[3 * static_cast<std::size_t>(qm_idxs[i]) + k] +=
                qmgrd[3 * i + k] * grad_au_per_kcal_angstrom;
    for (std::size_t i = 0; i < near_mm_idxs.size(); ++i)
        for (int k = 0; k < 3; ++k)
            corr_grd[3 * static_cast<std::size_t>(near_mm_idxs[i]) + k] +=
                mmgrd[3 * i + k] * grad_au_per_kcal_angstrom;
    density_gradients();
    *energy += corr_energy / hartree_per_kcal;
    // Forces are minus the gradient: 0.001 hartree/bohr lowers a component by about 1.19
    // kcal/(mol*angstrom).
    for (std::size_t n = 0; n < grd.size(); ++n)
        forces[n] -= grd[n] / grad_au_per_kcal_angstrom;
}

// Works on the coordinates and tmp_density already stored and leaves both unchanged. Unlike
// postscf(), it repeats the model-charge step and keeps atomic units.
double Ewald::EnergyAndGradients(std::span<const double> packed_grd) {
    const std::size_t m = near_mm_idxs.size();
    // Three QM entries and 10 near atoms make 39 values.
    const std::size_t want = 3 * (static_cast<std::size_t>(nquant_nlink) + m);
    if (packed_grd.size() != want)
        fail("lyd: EnergyAndGradients takes " + std::to_string(want) + " gradient values (" +
             std::to_string(nquant_nlink) + " QM entries and " + std::to_string(m) +
             " near MM atoms), not " + std::to_string(packed_grd.size()));
    std::fill(grd.begin(), grd.end(), 0.0);
    std::fill(corr_grd.begin(), corr_grd.end(), 0.0);
    const double e = model_charge_term();
    std::size_t p = 0;
    for (int i = 0; i < nquant_nlink; ++i)
        for (int k = 0; k < 3; ++k)
            corr_grd[3 * static_cast<std::size_t>(qm_idxs[i]) + k] += packed_grd[p++];
    for (std::size_t i = 0; i < m; ++i)
        for (int k = 0; k < 3; ++k)
            corr_grd[3 * static_cast<std::size_t>(near_mm_idxs[i]) + k] += packed_grd[p++];
    density_gradients();
    return e;
}

} // namespace lyd
