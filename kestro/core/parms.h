// Force-field parameter tables of the one system: bond, angle and dihedral constants by type, the
// nonbonded tables by type pair, the 10-12 hydrogen-bond tables and the SOLTY values. Sized from
// the type counts the topology reader sets, allocated once per set-up.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/core/allocatable.h"

namespace kestro::parms {

using Real_table = Allocatable<double>;
using Int_table = Allocatable<std::int32_t>;

inline std::int32_t numbnd = 0;      // bond types; grows by the kept QM-QM bonds to hydrogen
inline std::int32_t numang = 0;      // angle types
inline std::int32_t nptra = 0;       // dihedral types
inline std::int32_t nphb = 0;        // 10-12 hydrogen-bond types
inline std::int32_t nttyp = 0;       // Lennard-Jones type pairs, ntypes * (ntypes + 1) / 2
inline std::int32_t c4pairwise = 0;  // pairwise C4 terms
inline std::int32_t orig_numbnd = 0; // bond types before the latest appending
inline std::int32_t nimprp = 0;      // improper dihedral types

inline Real_table rk, req;                                       // numbnd
inline Real_table tk, teq;                                       // numang
inline Real_table pk, pn, phase, one_scnb, one_scee, gams, gamc; // nptra
inline Real_table cn1, cn2, cn3, cn4, cn5, cn6;                  // nttyp
inline Int_table cn7;                                            // 3 * c4pairwise
inline Real_table cn8;                                           // c4pairwise
inline Real_table solty;                                         // nsolty of memory
inline Real_table asol, bsol, hbcut;                             // nphb
inline Int_table ipn;                                            // nptra

// Allocates every table from the current counts (a negative count gives an empty table). A table
// that is already allocated, or memory running out, ends the run.
void allocate_parms();
// Releases every allocated table; afterwards all are unallocated.
void clean_parms();
// After numbnd was raised above orig_numbnd: keeps the first orig_numbnd entries of rk and req
// and appends new_rk(i), new_req(i) for i = 1 .. numbnd - orig_numbnd.
void add_qmmm_bonds(std::span<const double> new_rk, std::span<const double> new_req);

// gamc = pk cos(phase), gams = pk sin(phase) of one dihedral type, with a phase within 0.001 of
// pi taken as pi and cosines and sines below 1e-6 as 0.
void dihedral_constants(double pk, double phase, double& gamc, double& gams);

} // namespace kestro::parms

namespace kestro {

// Recomputes gamc and gams of the parameter tables for types 1..ntypes after pk changed.
void setgms(std::int32_t ntypes);

// 10-12 hydrogen-bond coefficients to equilibrium distance and well depth, per type; 0 and 0
// where a coefficient is negligible. `req` and `depth` must hold n entries (checked).
void decnvh(std::span<const double> asol, std::span<const double> bsol, std::int32_t n,
            std::span<double> req, std::span<double> depth);

} // namespace kestro
