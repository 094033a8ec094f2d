// Initial conditions of linearized semiclassical (LSC-IVR) runs: momenta drawn from the Wigner
// distribution of the local harmonic approximation at the starting coordinates, the sample and
// the chosen time-zero operator written to the LSC files, and the trajectory count of a series
// kept in "LSC_rhoa.dat". The switches ilscivr and icorf_lsc are in kestro/core/md_options.h.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kestro/core/md_options.h"

namespace kestro::lscivr_vars {

inline std::int32_t natom_lsc = 0, ndof_lsc = 0, ilsc = 0;
inline double beta_lsc = 0, dx_lsc = 0, omega_lsc = 0, sigma_lsc = 0;
// Per degree of freedom (n = ndof_lsc); v2_lsc is (n, n), column-major.
inline std::vector<double> mass_lsc, x_lsc, f_lsc, v2_lsc, v2_freq, alpha_lsc, p_lsc, work_lsc;
inline std::vector<double> rho_a;

inline constexpr double hbar = 0.310480097797136;
inline constexpr std::int32_t max_trajectories = 10001;
inline constexpr std::array<const char*, 5> file_names = {
    "LSC_position.dat", "LSC_velocity.dat", "LSC_rhoa.dat", "LSC_beta_A.dat", "LSC_Tmat.dat"};
// The units the five files are open on, in the order of file_names (0 when closed).
inline std::array<int, 5> file_units{};

} // namespace kestro::lscivr_vars

namespace kestro {

// Opens the five files and allocates the arrays; natom_lsc and ndof_lsc are set by the caller.
void lsc_init();
// x (n, in) the starting coordinates, v (n, out) the sampled velocities; mass_lsc and the
// Cartesian Hessian v2_lsc are filled by the caller.
void lsc_xp(const double* x, double* v);
void lsc_final();
// The trajectory count that starts the text of "LSC_rhoa.dat": 0 for a blank text; false when
// the first word is not an integer of 0 or more.
bool lsc_read_count(std::string_view text, std::int32_t& count);

} // namespace kestro
