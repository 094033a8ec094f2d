// Generalized Born kernels over flat arrays: effective Born radii (HCT igb 1, OBC igb 2 and 5,
// GBn igb 7 and 8) and the GB, Coulomb and Lennard-Jones energy with all forces, including the
// force that reaches every atom through the effective radii. igb 6 is plain vacuum Coulomb and
// Lennard-Jones over the same pairs.
//
// Pointers are 0-based C arrays of natom entries (coordinates and forces 3*natom, x y z per
// atom). Values stored inside the arrays keep the topology's 1-based meaning: atom numbers in
// the exclusion list (0 = placeholder), type indices and the nonbonded parameter index table.
#pragma once

#include <cstdint>
#include <vector>

#include "kestro/output/decomp.h"

namespace kestro::genborn {

// Hand-over of the GB, Coulomb and Lennard-Jones pair energies, the GB self terms and the surface
// pieces to the energy decomposition; off when `pair` is null. The codes are negated for the
// pairwise layout (idecomp 3, 4).
struct Gb_decomp {
    using Sasa_fn = void (*)(std::int32_t ntype, std::int32_t i, std::int32_t j, std::int32_t k,
                             double e);
    decomp::Pair_fn pair = nullptr;
    Sasa_fn sasa = nullptr; // LCPO pieces
    std::int32_t idecomp = 0;
    std::int32_t code(std::int32_t kind) const { return idecomp > 2 ? -kind : kind; }
};

struct Gb_options {
    int igb = 1;
    int alpb = 0;
    double intdiel = 1.0;
    double extdiel = 78.5;
    double arad = 15.0;
    double debye_kappa = 0.0;       // 1/Angstrom, 0 without salt
    double cut = 1.0e18;            // squared pair cut-off, Angstrom^2
    double cut_inner = 64.0;        // squared inner cut-off of the multiple-time-step scheme
    double rgbmax = 25.0;           // descreening cut-off, Angstrom
    double offset = 0.09;           // radius offset, Angstrom
    double max_screen_radius = 0.0; // largest screening radius, Angstrom
    double gbneckscale = 0.361825;
    int gbsa = 0;           // surface model: 0 none, 1 LCPO, 3 pwSASA
    double surften = 0.005; // surface tension, kcal/(mol Angstrom^2)
    int nrespa = 1;
    int nrespai = 1;
    int respa_step = 0;
    Gb_decomp decomp;
    // Relocated charges: dE/dq of every pair and self term for each of its atoms (1-based).
    void (*dcdr)(int atom, double dedq) = nullptr;
};

// The system as the kernels see it. gbalpha/gbbeta/gbgamma are needed for igb 2, 5, 7, 8 and
// neckidx (values 0..20) for igb 7 and 8; the Lennard-Jones and exclusion arrays by egb only.
struct Gb_system {
    std::int32_t natom = 0;
    std::int32_t natbel = 0; // > 0: only atoms 1..natbel move, outer loops stop there
    const double* crd = nullptr;
    const double* radii = nullptr;  // intrinsic radii rho
    const double* screen = nullptr; // s = fs*(rho - offset)
    const double* charge = nullptr; // charge unit 18.2223 included
    const double* gbalpha = nullptr;
    const double* gbbeta = nullptr;
    const double* gbgamma = nullptr;
    const int* neckidx = nullptr;
    std::int32_t ntypes = 0;
    const int* atom_type_index = nullptr;      // 1-based types
    const int* nonbonded_parm_index = nullptr; // ntypes*ntypes, entry (ti-1)*ntypes + tj
    const double* cn1 = nullptr;               // A coefficients (r^-12), 1-based index n
    const double* cn2 = nullptr;               // B coefficients (r^-6)
    const int* number_excluded_atoms = nullptr;
    const int* excluded_atoms_list = nullptr;
    // gbsa 1 and 2: surface radii and the caller's work list for the surface neighbour lists
    // (each list ended by a 0) with its capacity; gbsa 1 (LCPO) also the four parameters.
    const double* gb_vdw_radii = nullptr;
    const double *gb_p1 = nullptr, *gb_p2 = nullptr, *gb_p3 = nullptr, *gb_p4 = nullptr;
    int* egb_neighbor_list = nullptr;
    std::int32_t egb_neighbor_capacity = 0;
    // QM/MM: per atom 0 for an MM atom, 1 for a QM atom, 2 for the MM atom of a link bond (null
    // without QM/MM). Pairs with a link-bond MM atom get neither Coulomb nor Lennard-Jones, pairs
    // with a QM atom no Coulomb, and two QM atoms no Lennard-Jones either.
    const std::int8_t* qmmm_class = nullptr;
    // gbsa 3 (pwSASA): per-atom radius, width, well depth and maximal surface.
    const double *radiusnp = nullptr, *sigmanp = nullptr, *epsilonnp = nullptr,
                 *maxsasanp = nullptr;
};

// Per-call scratch, sized once for natom atoms so the kernels never allocate.
struct Gb_scratch {
    std::vector<double> r2x, rjx, vectmp1, vectmp2, vectmp3, vectmp4, vectmp5, sumdeijda, psi;
    std::vector<double> agsuminvrn; // pwSASA per-atom sums
    std::vector<double> rec_w;      // per pair of a row: energy per unit charge product
    std::vector<int> temp_jj, j_vals;
    std::vector<int> skipv; // indices 0..natom
    void resize(std::int32_t natom);
};

struct Gb_energies {
    double gb = 0;
    double elec = 0;
    double vdw = 0;
    double surf = 0;
};

// Running statistics of the effective radii (rbornstat 1); the set-up starts them at 0, 0,
// 0 and 999.
struct Rborn_stats {
    double* rborn_ave;
    double* rborn_fluct;
    double* rborn_max;
    double* rborn_min;
};

// Effective radii: reff = R_i, onereff = 1/R_i; psi (for igb 2, 5, 7, 8) is kept in scratch
// for egb. OBC and GBn radii are bounded at 30 Angstrom. With stats, every R_i is added to
// the running statistics.
void egb_calc_radii(const Gb_options& opt, const Gb_system& sys, double* reff, double* onereff,
                    Gb_scratch& scratch, const Rborn_stats* stats = nullptr);

// Energies (cleared first) and forces added into frc. Must follow egb_calc_radii with the
// same coordinates and scratch on every full step (it reads reff, onereff and psi).
void egb(const Gb_options& opt, const Gb_system& sys, const double* reff, const double* onereff,
         double* frc, Gb_energies& ene, Gb_scratch& scratch);

} // namespace kestro::genborn
