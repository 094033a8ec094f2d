// Geometry-dependent charges: chosen atoms' charges follow distances and angles through spline
// curves read from the crin file. Set-up (reading, indexes, backup), per-step geometry, charge
// assembly with derivative rows, the chain-rule force and the charge printout. Tables hold 1-based
// atom numbers and row numbers as the file gives them; the vectors are indexed from 0.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kestro/methods/method_options.h"
#include "kestro/methods/method_switches.h"

namespace kestro::crg_reloc {

inline constexpr double cr_k = 18.2223;                // elementary charge to internal unit
inline constexpr double cr_kinv = 0.05487781454591352; // its reciprocal
inline constexpr int cr_max_npts = 500;

// Columns of a definition row (cr_info): at1, at2, at3, at4, type, first curve row, last curve
// row, geometry slot, next definition of the same target (0: last).
using Info_row = std::array<std::int32_t, 9>;
using Index_row = std::array<std::int32_t, 3>; // atom, first row, last row

inline std::vector<std::array<double, 5>> cr_cub; // abscissa, value, 1st, 2nd, 3rd derivative
inline std::vector<Info_row> cr_info;
inline std::vector<std::array<double, 2>> cr_cect;
inline std::vector<Index_row> cr_info_i, cr_info_j;
inline std::vector<std::int32_t> cr_info_ptr;
inline std::vector<Index_row> cr_info3_i, cr_info3_j, cr_info3_k;
inline std::vector<std::int32_t> cr_info3_ptr;
inline std::vector<std::array<std::int32_t, 2>> cr_order; // target atom, first definition
inline std::vector<std::int32_t> cr_dcdr_tbl;             // per atom: target slot or 0
inline std::vector<std::array<std::int32_t, 2>> cr_dcdr_i;
inline std::vector<std::int32_t> cr_dcdr_j;
inline std::vector<std::array<double, 3>> cr_dcdr;
inline std::vector<double> cr_charge; // backup of the topology charges
inline bool cr_charge_allocated = false;
inline std::int32_t cr_max_geom = 0, cr_max_geom3 = 0;

// Per-step state.
inline std::vector<double> cr_pair_distance;
inline std::vector<char> cr_pair_eval;
inline std::vector<std::array<std::int32_t, 3>> cr_tranunit;
inline std::vector<std::array<double, 3>> cr_tb_distance;
inline std::vector<char> cr_tb_eval;
inline std::vector<std::array<std::int32_t, 9>> cr_tb_tranunit;
inline std::vector<double> cr_dcdr_fac;
// Per derivative row (as cr_dcdr): the correction energies' force on the row's atom this step.
inline std::vector<std::array<double, 3>> cr_ct_force;
inline std::vector<char> cr_upcharge;
inline double crcut2 = 0, crcut_skin = 0, crcut_skin2 = 0, half_crskin = 0;
inline std::int32_t cr_update_pair = 1, cr_update_tb = 1;
// Positions at the last rebuild of each list: any atom moving more than half the skin since
// then forces a rebuild, so a pair left out cannot come within the cut-off unseen.
inline std::vector<double> cr_x_pair, cr_x_tb;

// Set-up, in the order the engine calls them.
void cr_read_input(std::int32_t natom);
void cr_check_input(std::int32_t ips);
void cr_backup_charge(const double* charge, std::int32_t natom);
void cr_allocate(bool master, std::int32_t natom);
void cr_print_info(int unit);
void cr_cleanup();

// Reading steps.
void cr_check_crset_cubspl(std::int32_t type, std::int32_t npts, std::int32_t pi1,
                           std::int32_t pi2);
void cr_check_crset_atom(std::int32_t curve_type, std::int32_t at1, std::int32_t at2,
                         std::int32_t at3, std::int32_t at4, std::int32_t natom);
void cr_reallocate_cub(std::int32_t npts, const double* r, const double* c, std::int32_t& first,
                       std::int32_t& last, std::int32_t pi1, std::int32_t pi2, double pr1,
                       double pr2);
void cr_calc_cub(std::int32_t first, std::int32_t last, std::int32_t pi1, std::int32_t pi2,
                 double pr1, double pr2);
void cr_reallocate_info(std::int32_t at1, std::int32_t at2, std::int32_t at3, std::int32_t at4,
                        std::int32_t type, std::int32_t first, std::int32_t last,
                        const std::array<double, 2>& cect);
void cr_prepare_info(std::int32_t natom);
void cr_prepare_info3(std::int32_t natom);
void cr_prepare_order(std::int32_t natom);
void cr_prepare_dcdr(std::int32_t natom, const std::vector<std::int32_t>& marks);

// Geometry and curves. A distance record: r, d (x(at2) - x(at1)); after evaluation f, g (the
// gradient of f at at2). An angle record: cos, r12, d12, r23, d23, r13, d13; after evaluation
// f, grad1, grad2, grad3, d13.
using Dist_rec = std::array<double, 4>;
using Angle_rec = std::array<double, 13>;
struct Spline_value {
    double f = 0, df = 0;
    int range = 0; // 0 inside, 1 below, 2 above
};
double cr_measure_min_distance(const double* xi, const double* xj, std::array<double, 3>& d,
                               std::int32_t* translation, double p);
void cr_fill_geom(const double* x, std::vector<Dist_rec>& rec, std::int32_t natom);
void cr_fill_geom3(const double* x, std::vector<Angle_rec>& rec, std::int32_t natom);
Spline_value cr_cspline(double x, std::int32_t first, std::int32_t last);
void cr_calc_charge(std::vector<Dist_rec>& rec, std::vector<std::int32_t>& flags);
void cr_calc_charge3(std::vector<Angle_rec>& rec, std::vector<std::int32_t>& flags);
double cr_calc_angle(double r12, double r23, double r13);
double cr_acos(double c);

// Charges, forces and output.
std::int32_t cr_get_dcdr_index_j(std::int32_t slot, std::int32_t atom);
void cr_reassign_charge(const double* x, double* f, double& ct, double* charge, std::int32_t natom);
void cr_add_dcdr_factor(int atom, double value);
void cr_calc_force(double* f);
// The virial of the correction and chain-rule forces, vir(a, b) -= D_a f_b at vir[a + 3 b]: per
// target, D is each row atom's place relative to the target as the geometry sees it (the
// nearest image), less the two atoms' places in their molecules (`relative`, positions less
// their molecule's centre; null: the atomic virial). Atoms of the target's molecule add nothing.
void cr_calc_virial(const double* x, const double* relative, double* vir);
void cr_print_charge(const double* charge, std::int32_t step);

} // namespace kestro::crg_reloc
