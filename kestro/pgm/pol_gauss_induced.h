// The induced dipoles of the pGM model: the polarizabilities read once from the topology, the
// per-call driver (right-hand side, initial guess, solver, history) and the five iterative
// solvers of (diag(1/alpha) + D) mu = E_perm, D mu being the dip-dip field sum of mu.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestro::pol_gauss_induced {

inline std::vector<double> polarizability; // A^3, per atom
// Per atom: polarizability above 1e-6 (1) or not (0).
inline std::vector<std::int32_t> is_polarizable;
// Set by the reader; cleared by the first call that reaches a solver.
inline bool initial = false;

// The published induced dipoles, 3 per atom (e A).
inline std::vector<double> ind_dip;

// Work state of the solve, 3N vectors: alpha, 1/alpha (0 where not polarizable), the right-hand
// side, the solution (kept between calls), the solvers' and the preconditioner's scratch.
inline std::vector<double> ap, ip, bv, xv, zv, rv, pv, zu, ru, pu;
// Histories of the extrapolation, 3N x (s + 1) by columns, and the current predictions 3N x 2.
inline std::vector<double> record1, record2, record3, record4, oldrec;
inline std::int32_t record_columns = 0;
// Components of the atoms that are not polarizable: kept at zero in every vector of the solve.
inline std::vector<std::int32_t> frozen;

// Reads POL_GAUSS_POLARIZABILITY_LIST for natom atoms and sets the flags; returns 1, or 0 after a
// line on unit 6 naming an atom whose value is not finite.
std::int32_t pgm_induced_readparm(int unit, std::int32_t natom);

// Releases the work state (the next call sets it up again).
void pgm_induced_deallocate();

// Sizes and zeroes the work state for natom atoms.
void scf_solv_init(std::int32_t natom);

// One force call: solves the induced dipoles into ind_dip; conv and iters are those of the
// solver, untouched when the permanent field is zero.
void pgm_induced_eval(std::int32_t natom, std::span<const double> crd, std::span<const double> x,
                      std::span<const std::uint32_t> ipairs, double& conv, double& iters);

// The least-squares extrapolation of the guess into xv from the histories.
void interp_ind_dipole(std::int32_t natom, std::int32_t order, std::int32_t step,
                       std::span<const double> ap, std::span<const double> bv,
                       std::span<double> xv);
// Shifts the columns of one history array by one, freeing column 1.
void update_record(std::int32_t natom, std::int32_t step, std::vector<double>& record);

// The solvers: b the right-hand side, y the guess on entry and the solution on return.
void pgm_cg(std::int32_t natom, std::span<const double> x, double& conv, double& iters,
            std::span<const double> b, std::span<double> y);
void pgm_pcg(std::int32_t natom, std::span<const double> x, double& conv, double& iters,
             std::span<const double> b, std::span<double> y);
void pgm_pkcg(std::int32_t natom, std::span<const double> x, double& conv, double& iters,
              std::span<const double> b, std::span<double> y);
void pgm_sor(std::int32_t natom, std::span<const double> x, double& conv, double& iters,
             std::span<const double> b, std::span<double> y);
void pgm_esor(std::int32_t natom, std::span<const double> x, double& conv, double& iters,
              std::span<const double> b, std::span<double> y);
// n inner Jacobi-preconditioned CG steps on A_short z = r from the z given.
void local_precondition(std::int32_t natom, std::span<const double> x, std::span<const double> r,
                        std::span<double> z, std::int32_t n);

} // namespace kestro::pol_gauss_induced
