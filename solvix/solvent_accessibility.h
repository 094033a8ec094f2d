// The solvent-accessible surface module: options (set by pb_read), per-atom radii and counters
// (allocated by the PB set-up), the unit-sphere template, the results of the latest surface
// construction, and the routines that prepare and release them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kestro/core/allocatable.h"
#include "lib/fixed_text.h"

namespace kestro::solvent_accessibility {

inline double dprob = 0, iprob = 0, mprob = 0, sprob = 0, vprob = 0, radiscale = 0, protscale = 0,
              radinc = 0, expthresh = 0, arcres = 0;
inline std::int32_t radiopt = 0, maxsph = 0, maxarc = 0, maxarcdot = 0, maxtri = 0, triopt = 0;
inline Fixed_text<8> radires;

// Per-atom radii (A) and counters. radi and radip3 hold one entry (the cap sphere) on the
// water-cap road.
inline Allocatable<double> radi, radip, radip2, radip3, mdsig, rmin, nmax, nexp, sumnmax, sumnexp,
    avnmax, avnexp;
inline Allocatable<std::int32_t> nzratm;
// Unit-sphere points, 3 x maxsph (x, y, z of each point).
inline Allocatable<double> scrd;

// Results of the latest surface construction, released by sa_free.
inline Allocatable<std::int32_t> fstsdot, lstsdot, fstadot, lstadot, fstarc, lstarc, marc, m2narc,
    arcatm, dotarc, triatm, triarc;
inline Allocatable<double> srfcrd, savarc, savactr, arccrd;
inline std::int32_t nsrfdot = 0, narc = 0, narcdot = 0, ntri = 0, done_sa_driver = 0;
inline double prtsas = 0, prtsav = 0;

// Writes about n unit-sphere points on latitude rings into `points` (3 per point) and sets n to
// the number made; `points` must hold 3 x sa_sphere_count(n) values.
void sa_sphere(std::int32_t& n, std::span<double> points);
// The number of points sa_sphere makes for a request of n.
std::int32_t sa_sphere_count(std::int32_t n);

// Working radii of one surface construction: radp = radius + probe and radp2 = radp^2 for the
// atoms with a radius (outer atoms skipped when cap_flag is 5), 0 elsewhere.
void sa_init(bool verbose, bool print_now, std::int32_t n_clear, std::int32_t n_atoms,
             std::int32_t cap_flag, double probe, std::span<const double> radius,
             std::span<double> radp, std::span<double> radp2, std::span<const std::int32_t> outer);

// One surface construction after sa_init: the exposed sphere points, the arcs with their exposed
// points and trimer points (sasopt 0 and arcs asked for), the volume (inp 2), and the buried-atom
// radii radip3 with the total area prtsas. The excluded partners are those of
// poisson_boltzmann::nex and iex; the pair list (iar1pb, 4 x (0:natom), and iprshrt) gives the
// distance sections. The surface is rebuilt when sas_counter equals ndosas (it is then set to 1)
// or when sa_free released it since it was built.
struct Sa_driver_input {
    bool verbose = false, print = false;
    std::int32_t pqr = 0, sasopt = 0, inp = 0, natom = 0, natom_processed = 0, ndosas = 1;
    std::int32_t ligand = 0, no_arcs = 0;
    std::span<const double> acrd; // 3 per atom
    std::span<const std::int32_t> iar1pb, iprshrt;
};
void sa_driver(const Sa_driver_input& in, std::int32_t& sas_counter);

// The solvent-accessible volume prtsav (A^3) of the atoms' spheres of radius radip - sprob + vprob
// (atoms 1..natom, coordinates x with 3 per atom), counted on a 0.5 A grid.
void sa_vol(bool verbose, bool print, std::int32_t natom, std::span<const double> x);

// Releases the results of the latest construction (whatever of them is allocated).
void sa_free();
// When a == b: releases the arc data; any of them not allocated ends the run after the statuses.
void sa_free_mb(std::int32_t a, std::int32_t b);

} // namespace kestro::solvent_accessibility
