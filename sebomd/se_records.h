// SEBOMD's process-wide working records: fixed capacities, the switches, the atoms, coordinates
// and charges, energies, residues and box of the current call, and the output units. They persist
// from load to process end and carry one energy call to the next.
#pragma once

#include <array>
#include <cstdint>

namespace kestro::sebomd {

// Storage sizes of the records.
inline constexpr std::int32_t maxatm = 1000;
inline constexpr std::int32_t MAXRES = 1000;
inline constexpr std::int32_t MXDIAG = 4599;
inline constexpr std::int32_t MXDIAT = 1210000;
inline constexpr std::int32_t mbpair = 250000;
inline constexpr std::int32_t mxpres = 10000;
inline constexpr std::int32_t mslist = 30000;
inline constexpr std::int32_t MSORB = 1500;
inline constexpr std::int32_t MSVAL = 50000;
inline constexpr std::int32_t MAXKPME = 32;
inline constexpr std::int32_t MAXSPLINE = 32;

// The limits the checks enforce; never above the storage sizes. Tests may lower them.
struct Se_limits {
    std::int32_t maxatm = sebomd::maxatm;
    std::int32_t maxres = sebomd::MAXRES;
};
inline Se_limits se_limits;

// Switches, 0 off and 1 on, in their declared order.
struct Se_logic {
    std::int32_t pbc = 0, screen2 = 0, stand = 0, prtsub = 0, fullscf = 0, clust = 0, resclust = 0,
                 sub = 0, am1 = 0, autores = 0, pm3 = 0, mndo = 0, gradient = 0, pmeqm = 0,
                 pmeqm_cm1 = 0, pmeqm_mul = 0, pmeqm_fix = 0, pme = 0, dipole = 0, master = 0,
                 debugmsg = 0, ipolyn = 0, rm1 = 0, am1dphot = 0, pm3pddg = 0, am1dcb1 = 0;
};
inline Se_logic se_logic;

struct Se_fulsys {
    std::array<std::int32_t, maxatm> atnum{}; // 0: an atom without orbitals
    std::int32_t natoms = 0;
};
inline Se_fulsys se_fulsys;

struct Se_xyzcrd {
    std::array<double, 3 * maxatm> xyz{};    // (3, maxatm), Å
    std::array<double, 3 * maxatm> chgs{};   // (maxatm, 3): Mulliken, CM1, CM2
    std::array<double, 3 * maxatm> dipole{}; // (3, maxatm), Debye
};
inline Se_xyzcrd se_xyzcrd;

struct Se_esave {
    std::array<double, maxatm> chgs{};      // the caller's charges
    std::array<double, 4> virial{};         // x, y, z and total, kcal/mol
    double epme = 0;                        // eV
    double eelect = 0, ecore = 0, etot = 0; // eV
    double eheat = 0;                       // kcal/mol
    double ecoul = 0, elr = 0;              // eV
    std::int32_t nscf = 0;
    std::int32_t netchg = 0;
};
inline Se_esave se_esave;

struct Se_resdef {
    std::int32_t res_count = 0;
    std::array<std::int32_t, MAXRES + 1> res_first{}; // the last entry is natoms + 1
};
inline Se_resdef se_resdef;

// The subsystem definition from the options: core size and the two buffer radii (Å).
struct Se_subpar {
    std::int32_t ncore = 0;
    double dbuff1 = 0, dbuff2 = 0;
};
inline Se_subpar se_subpar;

// The box of the current call: lengths, half lengths and volume (the rest of the box data is
// the driver's).
struct Se_pbcbox {
    std::array<double, 3> boxl{}, boxh{};
    double volume = 0;
};
inline Se_pbcbox se_pbcbox;

struct Se_opt_i {
    std::int32_t diag_routine = 0;
};
inline Se_opt_i se_opt_i;

struct Se_opt_d {
    double dpmax = 0;
};
inline Se_opt_d se_opt_d;

struct Se_parproc {
    std::int32_t myid = 0;   // the reporting process has rank 0
    std::int32_t iout = 0;   // SEBOMD's output unit
    std::int32_t iunit2 = 0; // the density-matrix unit
};
inline Se_parproc se_parproc;

struct Se_funit {
    std::array<std::int32_t, 2> units{27, 39};
};
inline Se_funit se_funit;

// Set when the driver has laid out the block pointers of the global matrices.
struct Se_glbmat2_state {
    std::int32_t pointers_built = 0;
};
inline Se_glbmat2_state se_glbmat2_state;

// Every record above back to its load-time value.
void reset_records();

} // namespace kestro::sebomd
