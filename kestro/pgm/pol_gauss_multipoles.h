// The permanent multipoles of the polarizable Gaussian multipole model: per atom a Gaussian
// monopole, a Gaussian radius and signed moments along its covalent bonds, read once from the
// topology; at every force call the moments become lab-frame dipoles. Charges in e, lengths in
// A, dipoles in e A. Process-wide state, from the reading to the release.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestro::pol_gauss_multipoles {

inline std::int32_t num_multipoles = 0;
inline std::int32_t ncovalent = 0;
// The atom range of every per-atom loop of the model; empty before the first conversion.
inline std::int32_t start_multipoles = 0, end_multipoles = 0;
// Atom i's moments are positions covalent_ptr[i-1] + 1 .. covalent_ptr[i] (1-based) of
// covalent_atm (the partner atom) and covalent_dip (the moment along the bond from i to it).
inline std::vector<std::int32_t> covalent_ptr; // natom + 1 entries, covalent_ptr[0] = 0
inline std::vector<std::int32_t> covalent_atm;
inline std::vector<double> covalent_dip;
inline std::vector<double> covalent_monop; // e
// 10 per atom: monopole, dipole x y z, then six second-moment slots (xx yy zz xy xz yz) that
// stay zero.
inline std::vector<double> global_multipole;
inline std::vector<double> b_polar; // Gaussian radius, A
inline std::vector<double> r_gauss; // 2 b_polar^2, A^2

inline constexpr double debye_per_eA = 4.803239377;
inline constexpr double eA_per_debye = 0.20819283019464638;

// Reads the five multipole sections of the topology on `unit` for natom atoms and returns 1.
// Returns 0, after a line on unit 6 naming the section and the atom and with nothing kept, for a
// negative moment count, a partner outside 1..natom or the atom itself, a moment without exactly
// one reverse moment on its partner, or a value that is not finite. Reading twice without a
// release is an assertion failure.
std::int32_t pgm_mpole_readparm(int unit, std::int32_t natom);

// global_multipole components 1 to 4 from the coordinates (3 x natom, no imaging); sets the atom
// range. An atom at the position of one of its partners ends the run naming both.
void pgm_mpole_local_to_global(std::span<const double> crd);

// The inverse fit: each atom's moments become the minimum-norm least-squares solution that
// reproduces its current global dipole along its bond directions. More than four moments on
// one atom end the run.
void pgm_mpole_global_to_local(std::span<const double> crd);

// Dipoles given in Debye become e A.
void pgm_mpole_rescale_multipoles();

// Releases everything; harmless when nothing was read.
void pgm_mpole_deallocate();

// The unit vectors from atom i (1-based) to each of its partners, 3 per moment, and the
// distances; an atom on a partner's position ends the run naming both.
void bond_directions(std::span<const double> crd, std::int32_t i, std::vector<double>& unit,
                     std::vector<double>& length);

} // namespace kestro::pol_gauss_multipoles
