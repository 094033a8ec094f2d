// SEBOMD's process-wide working records: their limits, the switches, the atoms, coordinates
// and charges, energies, residues and box of the current call, and the output units. They persist
// from load to process end and carry one energy call to the next.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <vector>

#include "lib/fixed_text.h"
#include "sebomd/se_eigen.h"

namespace kestro::sebomd {

// The records grow with the system: the per-atom and per-residue ones when an energy call brings
// more atoms or residues than they hold, the partition's and pair lists' as they are filled.
// maxatm is the atom capacity of the per-atom records; the charge sets of se_xyzcrd lie
// maxatm apart.
inline std::int32_t maxatm = 0;
inline constexpr std::int32_t MAXKPME = 32;
inline constexpr std::int32_t MAXSPLINE = 32;

// The limits the checks enforce. By default only 32-bit integers bound them: pair codes
// (i-1)(i-2)/2 + j name at most 65536 atoms, and the eigensolvers' workspace of a subsystem of n
// orbitals (1 + 6n + 2n^2 for dsyevd) is counted in LAPACK's integers. A caller (or a test) may
// lower any of them.
inline constexpr std::int32_t se_no_limit = 2147483646;
struct Se_limits {
    std::int32_t maxatm = 65536;
    std::int32_t maxres = se_no_limit;
    std::int32_t mxdiag = se_no_limit;
    std::int32_t mxdiat = se_no_limit;
    std::int32_t mbpair = se_no_limit;
    std::int32_t mxpres = se_no_limit;
    std::int32_t mslist = se_no_limit;
    std::int32_t msorb = 32766;
    std::int32_t msval = se_no_limit;
    std::int32_t mxcore = se_no_limit;
    std::int32_t mxbuff = se_no_limit;
    std::int32_t mxsub = se_no_limit;
};
inline Se_limits se_limits;

// A record list indexed from 1. Written past its end it grows, zero-filled (the builders fill
// their lists in order, so the lists follow the system); read through const it holds only what
// was written. Code that hands out a pointer to a run of entries sizes the list first (fit).
template <class T> struct List1 {
    std::vector<T> v;
    T& operator()(std::int64_t i) {
        assert(i >= 1);
        if (static_cast<std::size_t>(i) > v.size()) [[unlikely]]
            grow(i);
        return v[static_cast<std::size_t>(i - 1)];
    }
    const T& operator()(std::int64_t i) const {
        assert(i >= 1 && static_cast<std::size_t>(i) <= v.size());
        return v[static_cast<std::size_t>(i - 1)];
    }
    // Entries 1..n exist; growth at least doubles, so filling in order stays linear.
    void fit(std::int64_t n) {
        const auto need = static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
        if (need > v.size())
            v.resize(std::max(need, 2 * v.size()));
    }
    std::int64_t size() const { return static_cast<std::int64_t>(v.size()); }

private:
    [[gnu::noinline, gnu::cold]] void grow(std::int64_t i) { fit(i); }
};

// Switches, 0 off and 1 on, in their declared order.
struct Se_logic {
    std::int32_t pbc = 0, screen2 = 0, stand = 0, prtsub = 0, fullscf = 0, clust = 0, resclust = 0,
                 sub = 0, am1 = 0, autores = 0, pm3 = 0, mndo = 0, gradient = 0, pmeqm = 0,
                 pmeqm_cm1 = 0, pmeqm_mul = 0, pmeqm_fix = 0, pme = 0, dipole = 0, master = 0,
                 debugmsg = 0, ipolyn = 0, rm1 = 0, am1dphot = 0, pm3pddg = 0, am1dcb1 = 0;
};
inline Se_logic se_logic;

struct Se_fulsys {
    std::vector<std::int32_t> atnum; // 0: an atom without orbitals
    std::int32_t natoms = 0;
};
inline Se_fulsys se_fulsys;

struct Se_xyzcrd {
    std::vector<double> xyz;    // (3, maxatm), Å
    std::vector<double> chgs;   // (maxatm, 3): Mulliken, CM1, CM2
    std::vector<double> dipole; // (3, maxatm), Debye
};
inline Se_xyzcrd se_xyzcrd;

struct Se_esave {
    std::vector<double> chgs;               // the caller's charges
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
    std::vector<std::int32_t> res_first; // res_count + 1 entries, the last natoms + 1
};
inline Se_resdef se_resdef;
// The first atom of residue r (from 1); r = res_count + 1 gives natoms + 1.
inline std::int32_t residue_first(std::int32_t r) {
    return se_resdef.res_first[static_cast<std::size_t>(r - 1)];
}

// The subsystem definitions: core size and the two buffer radii (Å) from the options, and the
// residue lists of the definitions (def_start closes each with an extra entry).
struct Se_subpar {
    std::int32_t ncore = 0;
    double dbuff1 = 0, dbuff2 = 0;
    std::int32_t def_count = 0;
    List1<std::int32_t> def_core_size;
    List1<std::int32_t> def_start;
    List1<std::int32_t> def_residue;
};
inline Se_subpar se_subpar;

// The box and residue centres of the current call.
struct Se_pbcbox {
    std::vector<double> rescentre; // (3, res_count) mass-weighted residue centres
    std::vector<double> atcentre;  // (3, maxatm) the centre of each atom's residue
    std::array<double, 3> boxl{}, boxh{};
    std::array<double, 3> winhi{}, winlo{}; // the centring window
    std::array<double, 3> xmin{}, xmax{}, extent{};
    std::array<double, 3> cmin{}, cmax{}; // residue centre extremes
    double volume = 0;
};
inline Se_pbcbox se_pbcbox;

// Subsystems: the atom lists with their layers (0 core, 1 inner, 2 outer buffer), the orbital
// numbering and the per-atom core counts and per-pair subsystem counts.
struct Se_subsys {
    std::int32_t subsys_count = 0;
    List1<std::int32_t> subsys_atom_start;
    List1<std::int32_t> subsys_atom;
    List1<std::int32_t> subsys_layer;
    List1<std::int32_t> subsys_orb_start;
    List1<std::int32_t> entry_orb_offset;
    List1<std::int32_t> core_count_start;
    List1<std::int32_t> pair_sub_count_v; // (2, pairs)
    std::int32_t& pair_sub_count(int which, std::int32_t k) {
        assert(which >= 1 && which <= 2 && k >= 1);
        return pair_sub_count_v(2 * static_cast<std::int64_t>(k - 1) + which);
    }
};
inline Se_subsys se_subsys;

// The residue neighbour list of the cluster builders.
struct Se_clst {
    List1<double> res_nbr_dist2;
    List1<std::int32_t> res_nbr;
};
inline Se_clst se_clst;

// Per atom, the subsystems that hold it (ascending).
struct Se_sublst {
    List1<std::int32_t> atom_sub_start;
    List1<std::int32_t> atom_sub;
};
inline Se_sublst se_sublst;

// The atom-pair list: the partners j < i of atom i from pair_start(i) on (entries 2..natoms+1).
struct Se_bpairs {
    List1<std::int32_t> pair_start;
    List1<std::int32_t> pair_partner;
    std::int32_t built = 0; // a list exists, so the next build snapshots it first
};
inline Se_bpairs se_bpairs;

// The previous pair list (for re-mapping the density) and the bucket index of the current one,
// kept apart so that the snapshot stays readable after the index is built.
struct Se_pairij {
    List1<std::int32_t> old_pair_start;
    List1<std::int32_t> old_pair_partner;
    List1<std::int32_t> old_block_start;
    List1<std::int32_t> bucket_start;
    List1<std::int32_t> bucket_code;
    List1<std::int32_t> bucket_pair;
};
inline Se_pairij se_pairij;

// Block pointers of the global matrices: diagonal blocks per atom, diatomic blocks per pair.
struct Se_glbmat2 {
    List1<std::int32_t> diag_start;
    List1<std::int32_t> block_start;
};
inline Se_glbmat2 se_glbmat2;

// Electron count and electronic temperature (K) of the Fermi occupation, and the built-in
// eigensolver's degeneracy list.
struct Se_electr1 {
    double tempk = 0;
    List1<std::int32_t> ideg;
    std::int32_t nelec = 0;
};
inline Se_electr1 se_electr1;

// The eigenvalues of every subsystem one after the other (eV, ascending within a subsystem),
// their core weights and occupations, and the Fermi energy (eV) of the last SCF.
struct Se_electr {
    List1<double> eigval;
    List1<double> weight;
    List1<double> occ;
    double efermi = 0;
};
inline Se_electr se_electr;

// Bohr radius (Å) of the SEBOMD integrals. One named value so that a test can compare with a
// program that uses an older one.
inline double se_bohr = 0.529177249;

// The global one-electron, density and Fock matrices: per-atom diagonal blocks (packed lower
// triangles from diag_start) and per-pair diatomic blocks (from block_start), 0-based here.
// Sized to the layout in use, within the limits mxdiag and mxdiat.
// With the Ewald term of the atomic charges inside the SCF, xdiag and xdiat hold that term of
// the Fock matrix (kept apart from F), a1 and a2 the CM1 charges' pair coefficients (diatomic
// layout) and bond_order the bond order of each listed pair by its position in the pair list.
struct Se_glbmat1 {
    std::vector<double> hdiat, pdiat, fdiat;
    std::vector<double> hdiag, pdiag, fdiag;
    std::vector<double> xdiag, xdiat, a1, a2;
    std::vector<double> bond_order; // index 0 unused
};
inline Se_glbmat1 se_glbmat1;

// The pair matrices of the Ewald term inside the SCF, natoms x natoms each, entry (row j,
// column i) at (i - 1) natoms + j - 1: the potential between unit charges at two atoms, its x, y
// and z gradients with respect to the column atom (stored +g at (j, i), -g at (i, j)), the
// nearest-image Coulomb term and its three gradients.
struct Se_pmeqm {
    std::int32_t n = 0;
    std::vector<double> m; // 8 matrices one after the other
    // The charges of the last Ewald Fock term (the mode's set), and with fixed charges also the
    // Mulliken charges of that density, which the energy couples to them.
    std::vector<double> q, mulliken;
    double* matrix(int which) {
        return m.data() + static_cast<std::size_t>(which - 1) * static_cast<std::size_t>(n) *
                              static_cast<std::size_t>(n);
    }
    double& at(int which, std::int32_t row, std::int32_t col) {
        return matrix(which)[static_cast<std::size_t>(col - 1) * static_cast<std::size_t>(n) +
                             static_cast<std::size_t>(row - 1)];
    }
};
inline Se_pmeqm se_pmeqm;

// The previous iteration's density, for the change test and the damping; the re-mapping of the
// density onto a new pair list parks the old diatomic entries here too.
struct Se_convrg {
    std::vector<double> pdiat, pdiag;
};
inline Se_convrg se_convrg;

// One level of the density history: the density and the pair list it belongs to (1-based
// copies of pair_start, pair_partner and block_start; index 0 unused).
struct Se_history_level {
    std::vector<double> pdiag, pdiat;
    std::vector<std::int32_t> pair_start, pair_partner, block_start;
};
// Three levels, oldest first.
struct Se_glbmat4 {
    Se_history_level level[3];
    std::int32_t filled = 0; // levels holding a step, at most 3
};
inline Se_glbmat4 se_glbmat4;

// The dense matrices of one subsystem: its Fock matrix, eigenvectors and solver scratch,
// grown to the largest subsystem met; for the whole system, the eigenvector columns of v whose
// last solver step waits until a pseudo-diagonalisation needs them.
struct Se_work {
    std::vector<double> fs, v, scratch;
    std::vector<std::int32_t> iscratch;
    Se_pending_vectors pending;
};
inline Se_work se_work;

// True while the first of the diagonalisation passes runs.
struct Se_pass1 {
    std::int32_t first = 0;
};
inline Se_pass1 se_pass1;

struct Se_scfstuff {
    std::int32_t maxit = 1000;
};
inline Se_scfstuff se_scfstuff;

// What the SCF keeps from one call to the next: the level shift (on once a divergence reset
// happened, and its size in eV), the previous iteration's energies, the first-call states,
// the energy calls so far and the atoms' heat-of-formation offset (kcal/mol).
struct Se_scfstate {
    std::int32_t doshft = 0;
    double ashift = 0;
    double eeold = 0, etold = 0;
    double eelec = 0, etot = 0; // of the previous SCF
    std::int32_t scf_started = 0;
    std::int32_t nstepd = 0;
    std::int32_t energy_started = 0;
    double hfatms = 0;
    double previous_shift = 0; // se_fshift
    std::int32_t mosub_started = 0;
    std::int32_t density_built = 0; // a starting density exists to re-map
    std::int32_t from_guess = 0;    // the density is the atomic guess, no SCF's yet
};
inline Se_scfstate se_scfstate;

// Fully diagonalised and frozen subsystems of the last SCF.
struct Se_frozen {
    std::int32_t nfull = 0, nfrozen = 0;
};
inline Se_frozen se_frozen;

// Diagonalisation passes of the last SCF.
struct Se_timings {
    std::int32_t ndiag = 0;
};
inline Se_timings se_timings;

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

// Density-matrix file names and open statuses of units 27 and 39.
struct Se_fopen {
    std::array<Fixed_text<20>, 2> names{Fixed_text<20>("sebomd.dmx"), Fixed_text<20>("guess.dmx")};
    std::array<Fixed_text<7>, 2> statuses{Fixed_text<7>("unknown"), Fixed_text<7>("old")};
};
inline Se_fopen se_fopen;

// Set when the driver has laid out the block pointers of the global matrices.
struct Se_glbmat2_state {
    std::int32_t pointers_built = 0;
};
inline Se_glbmat2_state se_glbmat2_state;

// The per-atom records hold at least n atoms (maxatm grows to n, the charge sets move to the new
// stride), the per-residue ones at least n residues; what they hold is kept.
void se_fit_atoms(std::int32_t n);
void se_fit_residues(std::int32_t n);

// Every record above back to its load-time value.
void reset_records();

} // namespace kestro::sebomd
