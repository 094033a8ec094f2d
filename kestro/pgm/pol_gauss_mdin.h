// The run options of the polarizable Gaussian multipole model: the cntrl switch `ipgm` and the
// `pol_gauss` option group, held in two records every part of the model reads. Values at load
// are the defaults; a read assigns only what the group names, so a second read in one process
// starts from what the first left.
#pragma once

#include <cstdint>

namespace kestro::pol_gauss_mdin {

// 1: the model computes the nonbonded terms; any other value leaves it off.
inline std::int32_t ipgm = 0;

// Reads the `pol_gauss` group from `unit` (searched from its start) into the records, then
// raises scf_cg_niter to at least 2. A missing or malformed group, or a real that is not finite
// or a cut-off below zero, ends the run (unit 6, status 1).
void pol_gauss_read_mdin(int unit);

// After the options are read: the pair list's pGM switches (excluded partners listed in their
// own class, the short-pair count within scf_local_cut) follow ipgm and the group, and with the
// model on the list reaches max(cut, ee_dsum_cut).
void pgm_list_setup();

} // namespace kestro::pol_gauss_mdin

namespace kestro {

// Member order is fixed.
struct Pgm_ctrl_int_rec {
    std::int32_t pol_gauss_verbose = 0;
    std::int32_t use_average = 0;
    std::int32_t dipole_print = 0;
    std::int32_t pgm_step = 0; // energy calls since the process started; not an option
    std::int32_t dipole_scf_init = 3;
    std::int32_t dipole_scf_init_order = 3;
    std::int32_t dipole_scf_init_step = 2;
    std::int32_t scf_solv_opt = 3;
    std::int32_t scf_sor_niter = 100;
    std::int32_t scf_cg_niter = 50;
    std::int32_t scf_local_niter = 3;
};
static_assert(sizeof(Pgm_ctrl_int_rec) == 11 * 4);

struct Pgm_ctrl_dbl_rec {
    double dipole_scf_tol = 0.01;
    double scf_sor_coefficient = 0.65;
    double scf_local_cut = 4.0;    // A
    double ee_dsum_cut = 9.0;      // A
    double ee_damped_cut = 4.5;    // stored; no computation reads it
    double erfc_tol = 1.0e-5;      // stored; no computation reads it
    double ee_gauss_cut = 3.12342; // stored; no computation reads it
};
static_assert(sizeof(Pgm_ctrl_dbl_rec) == 7 * 8);

inline Pgm_ctrl_int_rec pgm_ctrl_int;
inline Pgm_ctrl_dbl_rec pgm_ctrl_dbl;

} // namespace kestro
