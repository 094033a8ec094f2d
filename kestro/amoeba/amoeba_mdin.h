// The run options of the AMOEBA force field: the `amoeba` group of the option file and the
// soft-core atom ranges of "soft_atm.txt". Values at load are the defaults; a read assigns only
// what the group names.
#pragma once

#include <array>
#include <cstdint>

#include "kestro/core/amoeba_mdin.h"

namespace kestro::amoeba_mdin {

inline std::int32_t do_amoeba_valence = 1; // 1: the valence terms are evaluated
inline std::int32_t do_amoeba_nonbond = 1; // 1: the nonbonded pipeline is evaluated
inline std::int32_t amoeba_verbose = 0;    // > 0: diagnostic lines
inline double sor_coefficient = 0.75;
inline double dipole_scf_tol = 0.01;
inline std::int32_t dipole_scf_iter_max = 50;
inline std::int32_t dipole_scf_use_cg = 0;
inline std::int32_t dipole_scf_cg_niter = 4;
inline double ee_damped_cut = 4.5;
inline double thole_expon_coeff = 0.39;
inline double vdw_taper = 0.9;
inline std::int32_t do_vdw_taper = 1;
inline std::int32_t do_vdw_longrange = 1;
inline double compress = 4.6e-05;
inline double soft_lambda = 1.0;
inline double soft_alpha = 0.5;
inline double soft_expo = 4.0;
inline double vdw_longrange_lambda = 1.0;

// The per-term switches the group hands to the driver (1 on; see the driver for other values).
inline std::int32_t do_bond = 1, do_ureyb = 1, do_reg_angle = 1, do_trig_angle = 1, do_opbend = 1,
                    do_torsion = 1, do_str_torsion = 1, do_pi_torsion = 1, do_strbend = 1,
                    do_torsion_torsion = 1;
inline std::int32_t do_recip = 1, do_adjust = 1, do_direct = 1, do_self = 1, do_vdw = 1,
                    do_induced = 1;

constexpr int max_soft_ranges = 20;
inline std::array<std::int32_t, max_soft_ranges> soft_atom_range1{};
inline std::array<std::int32_t, max_soft_ranges> soft_atom_range2{};
inline std::int32_t soft_line = 0; // ranges read

// Reads the `amoeba` group from the current position of `unit`, then hands the switches to the
// driver. A malformed or missing group, a non-finite real or a bead count other than 1 ends the
// run (unit 6, status 1).
void amoeba_read_mdin(int unit);
// The cntrl options the &amoeba switches need: a periodic box for the multipoles' reciprocal
// sum, no implicit solvent with the multipoles. Called once both groups are read.
void amoeba_check_cntrl();

// Reads the soft-core ranges from "soft_atm.txt" in the working directory: one atom number or
// "first-last" per line. A missing file, a range that does not convert or more than 20 ranges end
// the run.
void amoeba_read_soft();
// With AMOEBA on, the pair list reaches max(cut, ee_dsum_cut): the real-space multipole sum takes
// its pairs from it, each kernel keeping its own cut-off.
void amoeba_list_setup();

} // namespace kestro::amoeba_mdin
