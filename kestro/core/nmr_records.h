// Process-wide records of the restraint code: the sizes and offsets of its work blocks, its option
// record, the NOESY real record and the density-map switches. Member order is fixed: the layout
// and the option readers address these records member by member.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestro::restraints {

// Per sub-spectrum blocks of the NOESY save areas in the work arrays: reals and integers.
inline constexpr int noesy_real_block = 1809;
inline constexpr int noesy_int_block = 101413;

inline constexpr std::int32_t max_labelled_atoms = 50000;

// NOESY limits of one sub-spectrum.
inline constexpr int noesy_max_mix = 5;      // mixing times
inline constexpr int noesy_max_peaks = 100;  // peaks per mixing time
inline constexpr int noesy_max_protons = 100; // matrix protons (and spin groups)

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
inline constexpr int methylr_saved_len = noesy_real_block;
static_assert(offsetof(Methylr_rec, invwt1) == methylr_saved_len * 8);
static_assert(sizeof(Methylr_rec) == (methylr_saved_len + 2) * 8);

// NOESY integers of one sub-spectrum, saved whole per sub-spectrum. Proton classes: 1 first or
// second proton of a methyl-like group, 2 single proton, 3 third proton of a methyl-like group
// (standing for it), 4 first proton of an aromatic ring pair, 5 second one (standing for it).
struct Methyli_rec {
    std::int32_t nath = 0;    // matrix protons
    std::int32_t ngroups = 0; // spin groups (relaxation-matrix rows)
    std::int32_t nmix = 0;    // mixing times
    std::int32_t id2o = 0;
    std::int32_t iroesy = 0;
    std::int32_t hetero = 0;
    std::array<std::int32_t, noesy_max_protons> proton_class{};
    std::array<std::int32_t, noesy_max_protons> matrix_row{};
    std::array<std::int32_t, noesy_max_protons> proton_atom{};
    std::array<std::int32_t, max_labelled_atoms> selected{};      // per atom
    std::array<std::int32_t, max_labelled_atoms> group_of_atom{}; // per atom
    std::array<std::int32_t, noesy_max_mix> npeak{};
    std::array<std::int32_t, noesy_max_mix * noesy_max_peaks> ihp{}; // (mixing time, peak)
    std::array<std::int32_t, noesy_max_mix * noesy_max_peaks> jhp{};
    std::array<std::int32_t, noesy_max_peaks> peakid{};
};
inline constexpr int methyli_saved_len = 101411;
static_assert(sizeof(Methyli_rec) == methyli_saved_len * 4);
static_assert(methyli_saved_len <= noesy_int_block);

// Peaks of the NOESY correlation statistics of one evaluation: the full list (computed volume,
// scaled measured volume, mixing-time index), the intra-residue list and a subset list (the
// inter-residue peaks, refilled for each band of the report).
inline constexpr int max_correl_peaks = 500;
struct Correl_rec {
    std::int32_t nfull = 0, nintra = 0, nsubset = 0;
    std::array<double, max_correl_peaks> full_calc{}, full_exp{};
    std::array<std::int32_t, max_correl_peaks> full_mix{};
    std::array<double, max_correl_peaks> intra_calc{}, intra_exp{};
    std::array<double, max_correl_peaks> subset_calc{}, subset_exp{};
};

inline Nmrstf_rec nmrstf;
inline Mtmdstf_rec mtmdstf;
inline Nmr1_rec nmr1;
inline Methylr_rec methylr;
inline Methyli_rec methyli;
inline Correl_rec correl;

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
