// The built-in NDDO parameter rows as the generator writes them from the shipped tables
// (gen_nddo_tables.py); qm2_parameters stores them into the element tables.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::qm2_parameters::data {

enum class Set : std::uint8_t {
    mndo,
    mndod,
    am1,
    am1d,
    pm3,
    pm3carb1,
    pm3znb,
    pddgpm3,
    pddgpm3_08,
    pddgmndo,
    rm1,
    pm6
};

enum class Field : std::uint8_t {
    uss,
    upp,
    udd,
    betas,
    betap,
    betad,
    gss,
    gsp,
    gpp,
    gp2,
    hsp,
    gdd,
    s_orb_exp,
    p_orb_exp,
    d_orb_exp,
    s_orb_exp_tail,
    p_orb_exp_tail,
    d_orb_exp_tail,
    rho_core,
    alp,
    gnn,
    num_fn,
    fn1,
    fn2,
    fn3,
    pddgc1,
    pddgc2,
    pddge1,
    pddge2,
    elec_eng,
    eisol,
    f0sd,
    g2sd
};

struct Entry {
    Set set;
    Field field;
    std::int16_t z;
    std::int16_t term; // Gaussian term 1..4 of fn1/fn2/fn3, else 0
    double value;
};

struct Support {
    Set set;
    std::int16_t z;
    bool supported;
};

struct Pair {
    std::int16_t a, b; // larger, smaller atomic number
    double alpha, x;
};

// Every stored value of every set, in table order.
extern const std::span<const Entry> entries;
// The support of each element a table lists (unsupported where a needed value is missing).
extern const std::span<const Support> support;
// PM6 elements without a core-core exponent ALP.
extern const std::span<const std::int16_t> pm6_without_alp;
// Heat of formation of the gaseous atom (kcal/mol), Z 1..86.
extern const std::span<const double, 86> heat_of_form;
// PM6 pair parameters at (larger, smaller) atomic number.
extern const std::span<const Pair> pm6_pairs;

} // namespace kestro::qm2_parameters::data
