// Self-guided Langevin and molecular dynamics: chosen atoms get a guiding force built from local
// time averages of their own motion (per atom, over each atom's bonded group, or from a coarse
// spatial map), and the module keeps the low- and high-frequency energy and temperature averages
// that the MD report prints.
//
// Units: positions in A, masses in amu, energies in kcal/mol; time steps and velocities in the
// engine's internal time unit (1 ps = 20.455). Atom numbers are 1-based; coordinate, velocity and
// force arrays hold 3 reals per atom, atom-major.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kestro/core/sgld_options.h"
#include "kestro/core/state.h"
#include "lib/fixed_text.h"

namespace kestro::sgld {

// Switches fixed at set-up.
inline bool tsgld = false;    // self-guiding on
inline bool tsggamma = false; // every guided atom uses the mean guiding friction
inline bool tsgbond = false;  // averages over bonded groups
inline bool tsgmap = false;   // averages from the spatial map
inline bool tsgldgle = false; // SGLD-GLE variant
inline bool trxsgld = false;  // replica exchange of self-guided runs

inline std::int32_t nsgatom = 0;

// Per-atom state (index atom - 1; the three-component arrays at 3 * (atom - 1) + k).
inline std::vector<std::int32_t> sgatoms;
inline std::vector<double> avgx0, avgx1, avgx2, avgr;
inline std::vector<double> sgfps, sgpps;
inline std::vector<double> sgmass;

// Where one atom's partners start in atm_sg_mask (entries before it) and how many it has.
struct Listdata_rec {
    std::int32_t offset = 0;
    std::int32_t count = 0;
};
inline std::vector<Listdata_rec> atm_sg_maskdata;
inline std::vector<std::int32_t> atm_sg_mask;

// Guiding-property map. Grid point (ix, iy, iz), each from 1, is element
// ix + ngridx * ((iy - 1) + ngridy * (iz - 1)) of every grid array (1-based).
inline double gxmin = 1e8, gymin = 1e8, gzmin = 1e8;
inline double gxmax = -1e8, gymax = -1e8, gzmax = -1e8;
inline std::int32_t ngridx = 0, ngridy = 0, ngridz = 0;
inline std::int32_t ngridxy = 0, ngridyz = 0, ngridzx = 0, ngridxyz = 0;
inline std::vector<double> rhom, rhovx, rhovy, rhovz, rhoax, rhoay, rhoaz;

// What the set-up reads of the topology: the atom-mask inputs (names, types, nres + 1 residue
// pointers, residue labels), the per-atom excluded-atom counts and their list, and the 1-4
// pairs of the extra-point set-up as (first atom, second atom, parameter index) triples.
struct Sgld_topology {
    std::int32_t nres = 0;
    std::span<const Word4> atom_names;
    std::span<const Word4> atom_types;
    std::span<const std::int32_t> residue_pointer;
    std::span<const Word4> residue_labels;
    std::span<const std::int32_t> numex;
    std::span<const std::int32_t> natex;
    std::span<const std::int32_t> pairs14;
};

// The system's topology as the work arrays hold it.
Sgld_topology topology_from_memory();

// Fixes the switches, the guided set and the derived factors for the run, allocates the per-atom
// arrays (a second call releases them first), seeds the local averages from crd and vel and
// writes the parameter block on unit 6. Reads dt, temp0 and gamma_ln of the run options.
void psgld(std::int32_t natom, const Sgld_topology& top, std::span<const double> mass,
           std::span<const double> crd, std::span<const double> vel, std::int32_t trx);

// Partner lists of the bonded modes from the excluded-atom list (nnb entries) and the 1-4 pairs
// (npairs14 triples); sgtype 2 leaves out 1-4 partners.
void make_sgavg_mask_list(std::int32_t natom, std::int32_t nnb, std::span<const std::int32_t> numex,
                          std::span<const std::int32_t> natex, std::int32_t npairs14,
                          std::span<const std::int32_t> pairs14);

// One SGLD step in place of the Langevin update: every atom's velocity advances one step and its
// force gets the random force (and, when guided, the guiding force). Draws 3 * natom deviates.
void sgldw(std::int32_t natom, std::int32_t istart, std::int32_t iend, double dt_int, double temp0,
           state::State_rec& ener, std::span<const double> mass, std::span<const double> winv,
           std::span<const double> crd, std::span<double> frc, std::span<double> vel);

// One SGMD step before the leap-frog update: only the guided atoms' forces change.
void sgmdw(std::int32_t natom, std::int32_t istart, std::int32_t iend, double dt_int,
           state::State_rec& ener, std::span<const double> mass, std::span<const double> winv,
           std::span<const double> crd, std::span<double> frc, std::span<const double> vel);

// Advances the potential-energy averages and fills the self-guided part of ener.
void sgenergy(state::State_rec& ener);

// Degrees of freedom of the guided range; the last two arguments are not used.
void sg_fix_degree_count(double ndf_before, double ndf_through, double ndfmin, double rndf);

// Guiding-property map (grid mode).
void mapinit(std::int32_t istart, std::int32_t iend, std::span<const double> crd);
void mapbuild(std::int32_t istart, std::int32_t iend, double dt_int, std::span<const double> mass,
              std::span<const double> crd, std::span<const double> vel, const double* a,
              const double* b);
void mapvalues(double m, const double* pos, double* vsg, double* fsg);

// The guiding parameter P(s) = y - 1, y the real root of y^3 - s*y - 1 = 0.
double guiding_parameter(double s);

} // namespace kestro::sgld
