// The scaled 1-4 nonbonded pairs of runs on the periodic-electrostatics road: the bonded pair
// expander and sorter, the exclusion rebuild and the deduplicated 1-4 list made once at set-up,
// and the 1-4 energies, forces and virial of every energy call.
//
// Atom numbers are 1-based; a pair list holds 2 integers per pair, a 1-4 list 3 per entry
// (first atom, second atom, dihedral type). Coordinates and forces are 3 reals per atom, the
// virial 3x3 column by column.
#pragma once

#include <cstdint>
#include <vector>

namespace kestro {

// Extra points attached to atoms: epowner (per atom, the parent of an extra point, 0 for a real
// atom), numnghbr (3 per atom: heavy, hydrogen and extra-point neighbour counts) and enghbrs (5
// per atom: the extra points bonded to the atom).
struct Ep_attach {
    const std::int32_t* epowner = nullptr;
    const std::int32_t* numnghbr = nullptr;
    const std::int32_t* enghbrs = nullptr;
};
inline constexpr int max_nghbrs = 5;

// Appends (a, b) of every term whose atoms are both real, with the combinations of their extra
// points; sets `overflow` and stops when the list would pass `capacity` pairs.
void do_pairs(const std::int32_t* first, const std::int32_t* second, std::int32_t count,
              std::int32_t* pairs, std::int32_t& npairs, std::int32_t capacity, const Ep_attach& ep,
              bool& overflow);

// Orders each pair (first < second), sorts by first atom and drops repeated pairs.
void sort_pairs(std::int32_t* pairs, std::int32_t& npairs, std::int32_t natom);

// Rebuilds the exclusion counts and list from the 1-1, 1-2, 1-3 and 1-4 pairs; a partner listed
// twice for one atom becomes 0. More than 2 nnb entries ends the run.
void redo_masked(std::int32_t natom, std::int32_t* numex, std::int32_t* natex, std::int32_t nnb,
                 const std::int32_t* const lists[4], const std::int32_t counts[4]);

// Adds to the topology's exclusion counts and list every pair of the 1-1, 1-2, 1-3 and 1-4
// lists that has an extra point (epowner != 0) and is not excluded yet, either way round: each
// atom's block keeps the topology's partners first, so pairs of real atoms stay as the topology
// lists them. More than 2 nnb entries ends the run.
void add_extra_point_exclusions(std::int32_t natom, std::int32_t* numex, std::int32_t* natex,
                                std::int32_t nnb, const std::int32_t* const lists[4],
                                const std::int32_t counts[4], const std::int32_t* epowner);

// One dihedral list (first, third and fourth entries as coordinate offsets, types): appends the
// 1-4 entries of its dihedrals with 1-4 pairs; `overflow` when `capacity` would be passed.
// qm_flag (per atom, may be null) leaves out pairs of two QM atoms.
void do_14pairs(const std::int32_t* ip, const std::int32_t* kp, const std::int32_t* lp,
                const std::int32_t* type, std::int32_t count, std::int32_t* list,
                std::int32_t& nentries, std::int32_t capacity, const Ep_attach& ep, bool& overflow,
                std::int32_t frameon, const std::int32_t* qm_flag);

// As sort_pairs; each distinct pair keeps the type of its first entry in list order.
void sort_pairs_14_nb(std::int32_t* list, std::int32_t& nentries, std::int32_t natom);

// A dihedral list as build_14nb reads it.
struct Dihedral_ends {
    const std::int32_t* ip = nullptr;
    const std::int32_t* kp = nullptr;
    const std::int32_t* lp = nullptr;
    const std::int32_t* type = nullptr;
    std::int32_t count = 0;
};

// The 1-4 list of the dihedrals with hydrogen, then those without (perturbed ones included),
// sorted and deduplicated; the verbose switch of the Ewald options selects the reports.
std::vector<std::int32_t> build_14nb(const Dihedral_ends& with_h, const Dihedral_ends& without_h,
                                     const Ep_attach& ep, std::int32_t natom, std::int32_t frameon);

// What the 1-4 kernels evaluate with.
struct Nb14_params {
    const double* charge = nullptr;    // scaled charges
    const std::int32_t* iac = nullptr; // van der Waals type per atom
    const double* cn1 = nullptr;       // r^-12 and r^-6 coefficients by packed type pair
    const double* cn2 = nullptr;
    const double* one_scee = nullptr; // by dihedral type
    const double* one_scnb = nullptr;
};

struct Nb14_energy {
    double elec = 0;
    double vdw = 0;
    double dipole = 0;
};

// Point charges: entries first+1, first+1+stride, ... of the list. eedmeth 5 takes q q / r^2.
void do_14_cg(const std::int32_t* list, std::int32_t nentries, const Nb14_params& p,
              const double* crd, double* frc, Nb14_energy& e, double* vir_14, std::int32_t eedmeth,
              std::int32_t first, std::int32_t stride);

// The same over the 1-4 list of the work arrays, with the switches and charge relocation of the
// run; returns with zero energies and the virial untouched when the 1-4 switch is off.
void get_14_cg(const Nb14_params& p, const double* crd, double* frc, Nb14_energy& e, double* vir_14,
               const std::int32_t* ix, std::int32_t first, std::int32_t stride,
               std::int32_t eedmeth);

// Point charges with induced point dipoles; fields are added to.
struct Nb14_dipoles {
    const double* dipole = nullptr;         // 3 per atom
    double* field = nullptr;                // 3 per atom
    const double* polarizability = nullptr; // per atom
    const double* damping = nullptr;        // per atom
    std::int32_t induced = 1;
    std::int32_t scaldip = 0;
};
void do_14_dipole(const std::int32_t* list, std::int32_t nentries, const Nb14_params& p,
                  const Nb14_dipoles& d, const double* crd, double* frc, Nb14_energy& e,
                  double* vir_14, std::int32_t first, std::int32_t stride);
void get_14_dipole(const Nb14_params& p, const Nb14_dipoles& d, const double* crd, double* frc,
                   Nb14_energy& e, double* vir_14, const std::int32_t* ix, std::int32_t first,
                   std::int32_t stride);

} // namespace kestro
