// One restraint at a time: the restrained quantity from the coordinates, its optional running
// time average, the flat-bottomed penalty and the forces. Coordinates and forces are 3 doubles
// per atom; a slot is addressed by its offset 3*(atom - 1). Forces are added (force = -gradient).
// Distances in Å, angles in radians, J-couplings in Hz, energies in kcal/mol.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kestro/restraints/restraint_tables.h"

namespace kestro::nmr {

// Targets r1 <= r2 <= r3 <= r4 and the force constants below r2 and above r3.
struct Targets {
    double r1 = 0, r2 = 0, r3 = 0, r4 = 0, rk2 = 0, rk3 = 0;
};

struct Penalty {
    double energy = 0;
    double slope = 0; // dE/dvalue
};

// Flat-bottomed penalty: harmonic between r1 and r2 and between r3 and r4, linear outside.
Penalty penalty(double v, const Targets& t);
// The alternative distance form: quartic below r2, harmonic then asymptotically flat above r3.
Penalty penalty_alt(double v, const Targets& t);

enum class Term_mode {
    normal,           // penalty, derivative block and forces on the atoms
    value_only,       // the (averaged) value only; the average is not updated
    derivatives_only, // penalty and derivative block; the caller spreads the forces
    slope_only,       // distance given by the caller: penalty and dE/dv in deriv[0]
};

// Process-wide counts of the averaged quantities (distance, angle, torsion cosine and J, torsion
// sine, plane-point, plane-plane, generalised distance).
struct Tav_counters {
    std::array<std::int64_t, n_averaged> points{};
    std::array<std::int64_t, n_averaged> calls{};
};
inline Tav_counters tav_counters;

// One restraint's accumulators of one quantity: (decayed integral, value**-n at the last update)
// and the undecayed integral.
struct Tav_slot {
    double* pair = nullptr;
    double* single = nullptr;
};

// The averaging that applies to one restraint: the restraint's mode a (0: none) and its kind's
// controls. `advance` is the kind's marker: 1 lets this restraint advance the counters.
struct Averaging {
    std::int32_t mode = 0;
    std::int32_t pow = 0;
    double tau = 1.0e7;
    double shift = 0;
    double dt = 0;
    std::int32_t every = 1;
    std::int32_t advance = 1;
    bool first_call = false; // shift the value fed in (first evaluation of the process)
    Tav_counters* counters = &tav_counters;
    std::array<Tav_slot, 2> acc{}; // the torsion averages its cosine and sine
};

struct Aveint_out {
    double average = 0;
    double norm = 1;
};

// Feeds v into the running integrals of quantity q (1 to 7) and returns the average and its
// normalisation; update 2 leaves the integrals as they are.
Aveint_out aveint(const Tav_slot& acc, double v, double tau, double dt, std::int32_t every,
                  std::int32_t pow, int q, std::int32_t advance, int update,
                  Tav_counters& counters);

// Results of one term: penalty, value (averaged when averaging applies) and the gradient of the
// penalty with respect to each of the 8 slots (x, y, z per slot).
struct Term_out {
    double energy = 0;
    double value = 0;
    std::array<double, 3 * n_slots> deriv{};
};

using Slot_offsets = std::array<std::int32_t, n_slots>;

// Distance between slots 1 and 2, possibly restricted to components (fxyz row: switches x, y, z,
// the single signed component 0-3, its recorded sign). xyz_last receives slot 1 minus slot 2.
// In slope-only mode out.value is the distance given.
void disnrg(std::span<const double> x, std::span<double> f, const Slot_offsets& s, const Targets& t,
            Averaging& av, Term_mode mode, std::int32_t ialtd, std::span<std::int32_t> fxyz,
            std::span<double> xyz_last, Term_out& out);
// Angle 1-2-3, vertex at slot 2.
void angnrg(std::span<const double> x, std::span<double> f, const Slot_offsets& s, const Targets& t,
            Averaging& av, Term_mode mode, Term_out& out);
// Torsion 1-2-3-4 in [0, 2pi), brought next to the middle of the flat bottom.
void tornrg(std::span<const double> x, std::span<double> f, const Slot_offsets& s, const Targets& t,
            Averaging& av, Term_mode mode, Term_out& out);
// J-coupling A cos^2(phi) + B cos(phi) + C of the torsion 1-2-3-4 (rjcoef = A, B, C).
// In the LES build a run of J-couplings whose entries before the last have rk2 < 0 is restrained
// on its mean J (see Jgroup_state); the report pass (derivatives_only) then writes each counted
// entry's J and torsion to report_unit.
void jnrg(std::span<const double> x, std::span<double> f, const Slot_offsets& s, const Targets& t,
          Averaging& av, Term_mode mode, std::span<const double> rjcoef, Term_out& out,
          int report_unit = 6);

// The open J-coupling group of the LES build, kept from call to call: the sum and count of the
// instantaneous J of its counted entries and their accumulated -dJ/dx, one value per coordinate.
struct Jgroup_state {
    double ajave = 0;
    std::int32_t nj = 0;
    std::vector<double> drv;
};
inline Jgroup_state jgroup;
// An empty group over ncoord coordinates (3 natom); the restraint reader calls it.
void jgroup_reset(std::size_t ncoord);
// Angle between the normal of the plane (1-2)x(3-4) and the vector from its centre to slot 5.
void plptnrg(std::span<const double> x, std::span<double> f, const Slot_offsets& s,
             const Targets& t, Averaging& av, Term_mode mode,
             const std::array<double, 4>& plane_inv_mass, Term_out& out);
// Angle between the normals (1-2)x(3-4) and (5-6)x(7-8).
void plnnrg(std::span<const double> x, std::span<double> f, const Slot_offsets& s, const Targets& t,
            Averaging& av, Term_mode mode, Term_out& out);
// Sum of rstwt(j) * |slot 2j-1 - slot 2j| over the pairs with a coefficient above 1e-7 in count.
void gendisnrg(std::span<const double> x, std::span<double> f, const Slot_offsets& s,
               const Targets& t, Averaging& av, Term_mode mode, std::span<const double> rstwt,
               Term_out& out);

// Inverse mass of the atom at a coordinate offset; an offset outside the atoms stops the run.
double atom_inverse_mass(std::span<const double> massinv, std::int64_t offset);

// Centres of the 8 slots: a plain slot its atom (group mass 0), a group slot the mass-weighted
// centre of its ranges with its total mass and inverse mass. Unused slots give zeros.
struct Slot_centres {
    std::array<double, 3 * n_slots> x{};
    std::array<double, n_slots> mass{};
    std::array<double, n_slots> inv_mass{};
};
void nmrcms(std::span<const double> x, Slot_centres& c, std::span<const std::int32_t> atoms_row,
            const Rows<std::int32_t>& grp_ranges, std::span<const double> massinv);

// Hands a derivative block computed on the centres to the atoms: a plain slot's atom receives
// minus its triple, each atom of a group minus the triple times m_atom / M.
void nmrcmf(std::span<double> f, const std::array<double, 3 * n_slots>& deriv,
            std::span<const std::int32_t> atoms_row, const Rows<std::int32_t>& grp_ranges,
            const std::array<double, n_slots>& group_mass, std::span<const double> massinv);

// Inverse masses of the plane slots 1 to 4 (a group: 1 / its total mass).
std::array<double, 4> commass(std::span<const std::int32_t> atoms_row,
                              const Rows<std::int32_t>& grp_ranges,
                              std::span<const double> massinv);

// The pairs of an r**-6 averaged distance between slots 1 and 2.
inline constexpr int max_r6_pairs = 5000;
struct R6_pair {
    std::array<double, 3> d{}; // first atom minus second
    double r_m8 = 0;
    std::int32_t off1 = 0, off2 = 0;
};
struct R6_record {
    std::array<R6_pair, max_r6_pairs> pairs;
    std::int32_t n = 0;
    double mean_r_m6 = 0; // S
    double rbar = 0;
    bool coincident = false; // two atoms of a pair at one place: no direction, no force
};
inline R6_record r6avec;
// Fills `r` and returns the averaged distance (0 when two atoms of a pair coincide). In the LES
// build, when both slots are groups, a pair of two copies of one LES subspace is left out; r.n
// counts the kept pairs, and 0 kept pairs return 0.
double r6ave(std::span<const double> x, std::span<const std::int32_t> atoms_row,
             const Rows<std::int32_t>& grp_ranges, R6_record& r);
// Forces of the averaged distance for dE/d(rbar) = slope.
void r6_forces(std::span<double> f, const R6_record& r, double slope);

// Direction-constraint force holding the vector from slot 1 to slot 2 along the unit vector e.
// Atoms: applied to f at off1 and off2. Groups (x the centres): added to the derivative block,
// for nmrcmf to spread. w1 and w2 are the inverse (group) masses.
void vec_constr(std::span<const double> x, std::span<double> f,
                std::array<double, 3 * n_slots>& deriv, double w1, double w2, std::int32_t off1,
                std::int32_t off2, double dt, double v, std::span<const double> e, bool group);

} // namespace kestro::nmr
