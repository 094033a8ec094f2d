// Rigid three-point waters: set-up (which residues are rigid waters, their bonds taken from
// SHAKE, one set of geometric and mass parameters for all of them) and the analytic position
// and velocity constraints applied after each update.
#pragma once

#include <array>
#include <cstdint>

#include "lib/fixed_text.h"

namespace kestro::fastwt {

// The one field of the global record: how many residues are rigid waters.
struct Fastw_rec {
    std::int32_t nwater = 0;
};
inline Fastw_rec fastw;

// Canonical frame of a water and its masses, as stored in the real run options.
struct Settle_parameters {
    double ra = 0; // centre of mass to oxygen
    double rb = 0; // centre of mass to the hydrogens' midpoint
    double rc = 0; // half the H-H distance
    double r_hh = 0;
    double r_hh_sq = 0;
    double mass_o = 0;
    double mass_h = 0;
    double inv_total_mass = 0;
    double inv_ra = 0;
};
static_assert(sizeof(Settle_parameters) == 9 * sizeof(double));

// The rigid-water results kept in the run-option records (nine reals of mdr, five integers of
// mdi).
Settle_parameters load_settle_parameters();
void store_settle_parameters(const Settle_parameters& par);
std::int32_t& first_water_residue();
std::int32_t& last_water_residue();
std::int32_t& water_oxygen_position();
std::int32_t& first_ion_residue();
std::int32_t& last_ion_residue();

using Word4 = kestro::Word4;

// Finds the rigid waters. Arrays are 0-based: atom_name (natom), residue_pointer (nres + 1,
// 1-based atom numbers), residue_label (nres), bond lists (nbonh + nbona coordinate offsets),
// belly_group (natom), rigid_water_bond (nbonh + nbona, out), rigid_water_residue (nres, out).
// qm_atom (natom, may be null) flags the atoms of a QM region, which never join a rigid water.
// The angle lists (ntheth + ntheta entries, coordinate offsets, apex in jt) let a water written
// with its two O-H bonds and an H1-O-H2 angle, but no H-H bond, count as closed. A rigid water
// closed neither way is reported on `unit` and ends the run.
void fastwat(const Word4* atom_name, std::int32_t nres, const std::int32_t* residue_pointer,
             const Word4* residue_label, std::int32_t nbonh, std::int32_t nbona,
             const std::int32_t* ib, const std::int32_t* jb, std::int32_t ibelly,
             const std::int32_t* belly_group, const Word4& watnam, const Word4& owtnm,
             const std::array<Word4, 2>& hwtnm, std::int32_t jfastw, std::int32_t* rigid_water_bond,
             std::int32_t* rigid_water_residue, std::int32_t& first_water, std::int32_t& last_water,
             std::int32_t& first_ion, std::int32_t& last_ion, std::int32_t& oxygen_position,
             std::int32_t unit, std::int32_t natom, const std::int32_t* qm_atom,
             std::int32_t ntheth, std::int32_t ntheta, const std::int32_t* it,
             const std::int32_t* jt, const std::int32_t* kt);

// Masses and bond lengths of the first qualifying water; bond and angle types are 1-based into
// req and teq (radians). Without an H-H bond the H-H distance follows from the O-H lengths and
// the water's H1-O-H2 angle. Missing or inconsistent water geometry ends the run through
// mexit(unit, 1).
void getwds(const Word4* atom_name, std::int32_t nres, const std::int32_t* residue_pointer,
            const Word4* residue_label, std::int32_t nbonh, std::int32_t nbona, std::int32_t nbper,
            const std::int32_t* ib, const std::int32_t* jb, const Word4& watnam, const Word4& owtnm,
            const std::array<Word4, 2>& hwtnm, std::int32_t jfastw, const std::int32_t* bond_type,
            const double* req, const double* winv, Settle_parameters& par, std::int32_t ibelly,
            const std::int32_t* belly_group, std::int32_t unit, std::int32_t imin,
            std::int32_t ntmin, std::int32_t ntheth, std::int32_t ntheta, const std::int32_t* it,
            const std::int32_t* jt, const std::int32_t* kt, const std::int32_t* angle_type,
            const double* teq);

// Position step on all rigid waters (x corrected in place, xref read only). A water it cannot
// place (a reference far from the rigid shape, a placement that is not finite) ends the run
// naming the water and `step` (left out when negative), as a SHAKE failure does.
void quick3(const double* xref, double* x, const std::int32_t* rigid_water_residue,
            std::int32_t natom, std::int32_t nres, const std::int32_t* residue_pointer,
            std::int64_t step = -1);

// Velocity step: removes the velocity components along each water's three bonds; velocities
// that come out not finite end the run as quick3 does.
void quick3v(const double* x, double* v, const std::int32_t* rigid_water_residue,
             std::int32_t natom, std::int32_t nres, const std::int32_t* residue_pointer,
             std::int64_t step = -1);

// Kernels over the waters that start at atoms first, first + 3, ... up to the water ending at
// atom last (1-based); oxygen_position (1..3) places the oxygen within each water. Each returns
// the first atom of the first water it could not place, 0 when all were.
std::int32_t setlep(std::int32_t first, std::int32_t last, const double* xref, double* x,
                    std::int32_t natom, std::int32_t oxygen_position, const Settle_parameters& par);
std::int32_t setlev(std::int32_t first, std::int32_t last, const double* x, double* v,
                    std::int32_t natom, std::int32_t oxygen_position, const Settle_parameters& par);

// New bond lengths for the stored masses.
void b4setl(double r_hh, double r_oh, Settle_parameters& par);

} // namespace kestro::fastwt

namespace kestro {
void dummy_parallel();
}
