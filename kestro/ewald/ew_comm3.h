// Energies and 3x3 virial pieces of the last Ewald evaluation: written by the Ewald force and its
// parts, read by the force routine and the MD loop. All reals; virials column by column. Member
// order is fixed.
#pragma once

#include <array>

namespace kestro::ewald {

struct Ew_comm3_rec {
    double e_recip = 0;
    double e_direct = 0;
    double e_vdw = 0; // pair list; the dispersion correction is added at the end of a call
    double e_vdw_corr = 0;
    double e_hbond = 0;
    double ee_dir_vir_trace = 0;
    double e_adjust = 0;
    double e_self = 0;
    double epol_direct = 0;
    double epol_adjust = 0;
    double epol_self = 0;
    double e_dip_pot = 0;
    double e_dip_kin = 0;
    double dip_rms_residual = 0; // Debye
    double n_polarizable = 0;
    double e14_elec = 0;
    double e14_vdw = 0;
    double epol_14 = 0;
    std::array<double, 9> vir_14{};
    std::array<double, 9> vir_frame{};
    std::array<double, 9> vir_recip{};
    std::array<double, 9> vir_direct{};
    std::array<double, 9> vir_adjust{};
    std::array<double, 9> vir_disp{};
    std::array<double, 9> vir_self{};
    std::array<double, 9> vir_atomic{};
    std::array<double, 9> vir_molecular{};
};
static_assert(sizeof(Ew_comm3_rec) == (18 + 9 * 9) * 8);

inline Ew_comm3_rec ew_comm3;

} // namespace kestro::ewald
