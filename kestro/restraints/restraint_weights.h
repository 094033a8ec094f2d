// Time-dependent weights: the weight cards of the restraint tables applied at the current
// restraint step. Force-field parameter arrays, charges and restraint force constants are scaled
// in place, so they always hold the currently weighted values; a quantity whose card window has
// ended falls back to weight 1 or to the value it held before any card acted. Also the per-type
// radii of the Lennard-Jones tables, the improper dihedral type count and the short-range
// re-classification of the restraints by their distances.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestro/restraints/restraint_tables.h"

namespace kestro::nmr {

inline constexpr int n_weight_slots = 13;

// Type codes of the weight cards (their position in the TYPE-word table).
enum Weight_word : std::int32_t {
    w_bond = 1,
    w_angle,
    w_torsion,
    w_vdw,
    w_hb,
    w_elec,
    w_nb,
    w_attract,
    w_repulse,
    w_intern,
    w_all,
    w_rest,
    w_temp0,
    w_rstar,
    w_improp,
    w_softr,
    w_cut,
    w_short,
    w_rests,
    w_restl,
    w_noesy,
    w_shifts,
    w_tautp,
    w_disave,
    w_angave,
    w_torave,
    w_tgtrmsd,
    w_plptave,
    w_plnave,
    w_gdisave,
    // 31 is END; the LES bath's target comes after it.
    w_temp0les = 32
};

// What the cards act on. The parameter spans hold at least the counts given; the directly set
// quantities are pointers into the run options.
struct Weight_targets {
    std::span<double> rk, tk, pk, cn1, cn2, asol, bsol, charge;
    std::int32_t numbnd = 0, numang = 0;
    std::int32_t ntorsion = 0; // dihedral types that are not impropers (they come first)
    std::int32_t nimprp = 0, nphb = 0, natom = 0, ntypes = 0;
    std::span<double> radius, depth;    // per atom type (nmr::nmrrad)
    std::span<double> hb_req, hb_depth; // per hydrogen-bond type (decnvh)
    double* temp0 = nullptr;
    double* tautp = nullptr;
    double* cut2 = nullptr; // the squared cut-off
    double* softr = nullptr;
    double* tgtrmsd = nullptr;
    double* temp0les = nullptr; // the LES bath's target, when the build has one
};

// Weights and states of the thirteen slots (state 0 free, 1 driven by a card, 2 frozen) and the
// values the directly set quantities held at the first call.
struct Modwt_state {
    bool started = false;
    std::array<double, n_weight_slots> weight{};
    std::array<std::int32_t, n_weight_slots> state{};
    double temp0 = 0, tautp = 0, cut2 = 0, softr = 0, tgtrmsd = 0, temp0les = 0;
    std::array<double, n_kinds> tav_tau{};
    bool charges_changed = false; // the last call scaled the charges
};
inline Modwt_state modwt_state;

// Every card whose window holds step c.nstep acts; then the fall-backs, the published weights
// (wremar words 1 and 2, the short- and long-range weights of r) and the follow-ups (radii,
// hydrogen-bond tables, dihedral phase terms).
void modwt(const Restraint_tables& t, const Nmcloci_rec& c, Nmclocr_rec& r,
           const Weight_targets& w);

// The short-range re-classification by distance (mode 1), on steps that are multiples of the
// SHORT card's increment: a restraint moving between the classes has its force constants moved
// from one restraint weight to the other.
void nmrsht(std::span<const double> x, std::span<const double> massinv, const Restraint_tables& t,
            const Nmcloci_rec& c, const Nmclocr_rec& r);

// Per atom type the radius 0.5 (2 cn1/cn2)^(1/6) and well depth cn2^2 / (4 cn1) of the diagonal
// pair (0 and 0 where a coefficient is below 1e-7); with rescale != 0 every pair is first brought
// to the target depth. Types past the radius arrays are left out.
void nmrrad(std::span<double> radius, std::span<double> depth, std::span<double> cn1,
            std::span<double> cn2, std::int32_t ntypes, std::int32_t rescale, double target_depth);

// The number of improper dihedral types: nptra minus the lowest parameter type an improper
// (negative fourth atom) uses, plus one; 0 without impropers.
std::int32_t impnum(std::span<const std::int32_t> fourth_h, std::span<const std::int32_t> fourth_a,
                    std::span<const std::int32_t> type_h, std::span<const std::int32_t> type_a,
                    std::int32_t nptra);

} // namespace kestro::nmr
