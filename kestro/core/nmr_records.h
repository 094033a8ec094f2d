// Process-wide records of the restraint code: the sizes and offsets of its work blocks, its option
// record, the NOESY real record and the density-map switches. Member order is fixed: the layout
// and the option readers address these records member by member.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestro::restraints {

// Restraint work blocks in the work arrays: lengths from the restraint scan, offsets (1-based)
// from the layout.
struct Nmrstf_rec {
    std::int32_t nmr_int_len = 0;  // integers of the restraint integer table
    std::int32_t nmr_real_len = 0; // reals of the restraint real table
    std::int32_t nmr_real_off = 0; // its start in x
    std::int32_t nmr_int_off = 0;  // its start in ix
};
static_assert(sizeof(Nmrstf_rec) == 4 * 4);
static_assert(offsetof(Nmrstf_rec, nmr_real_off) == 8);

// The same four members for the targeted-MD work blocks of the multiple-target mode.
using Mtmdstf_rec = Nmrstf_rec;

// Restraint controls; reals first, then integers.
struct Nmr1_rec {
    double scalm = 0;
    double pencut = 0;
    double spare = 0;
    double tausw = 0;
    double bond_deviation = 0;  // rms deviation of bond lengths, accumulated by the bond term
    double angle_deviation = 0; // the same for angles, degrees
    double drjar = 0;           // per-step change of the first restraint's target (pulling)
    std::int32_t nmropt = 0;
    std::int32_t step_report = 0; // 1 on the steps whose restraint details are printed
    std::int32_t noeskp = 0;
    std::int32_t iscale = 0;
    std::int32_t ipnlty = 0;
    std::int32_t listin_unit = 0;
    std::int32_t noesy_subspectra = 0;
    std::int32_t jar = 0;
};
static_assert(sizeof(Nmr1_rec) == 7 * 8 + 8 * 4);
static_assert(offsetof(Nmr1_rec, nmropt) == 56);
static_assert(offsetof(Nmr1_rec, jar) == 56 + 7 * 4);

// NOESY reals of one sub-spectrum; everything before invwt1 is saved per sub-spectrum
// (methylr_saved_len reals).
struct Methylr_rec {
    std::array<double, 100> correlation_time{};
    std::array<double, 100> proton_weight{};
    std::array<double, 100> group_weight{};
    std::array<double, 5> emix{};
    std::array<double, 5 * 100> aexp{};   // (mixing time, peak), mixing time fastest
    std::array<double, 5 * 100> awt{};    // same shape
    std::array<double, 5 * 100> arange{}; // same shape
    double oscale = 0;
    double omega = 0;
    double taumet = 0;
    double taurot = 0;
    double invwt1 = 0;
    double invwt2 = 0;
};
inline constexpr int methylr_saved_len = 1809;
static_assert(offsetof(Methylr_rec, invwt1) == methylr_saved_len * 8);
static_assert(sizeof(Methylr_rec) == (methylr_saved_len + 2) * 8);

inline Nmrstf_rec nmrstf;
inline Mtmdstf_rec mtmdstf;
inline Nmr1_rec nmr1;
inline Methylr_rec methylr;

inline constexpr std::int32_t max_labelled_atoms = 50000;

using Atom_label = std::array<char, 14>;

// Label of atom i at name[i - 1]: "(a4,1x,a4,i4)" of atom name, residue label and residue
// number, the 14th character a zero byte. Filled by the second option pass for the first
// max_labelled_atoms atoms.
struct Nmr2_rec {
    std::array<Atom_label, max_labelled_atoms> name{};
};
inline Nmr2_rec nmr2;

} // namespace kestro::restraints

namespace kestro::emap {

// Density-map restraints: on exactly when the option iemap > 0.
inline bool temap = false;
inline double gammamap = 0;
inline double scemap = 0; // score of the map fit at the last evaluation

} // namespace kestro::emap
