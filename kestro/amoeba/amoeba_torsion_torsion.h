// The AMOEBA torsion-torsion term (`amoeba_torsion_torsion`): over five atoms A-B-C-D-E the
// angles phi1 of A-B-C-D and phi2 of B-C-D-E (degrees, in (-180, 180]) enter a table of the
// energy with its first and cross derivatives on a grid, interpolated bicubically per cell.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "kestro/core/allocatable.h"

namespace kestro {

namespace amoeba_torsion_torsion {
// One table: grids along the two angles (degrees, strictly increasing, at least two points) and
// the energy with its derivatives at the grid points, the angle-1 index running fastest.
struct Angle_angle_functable {
    std::array<std::int32_t, 2> dims{};
    Allocatable<double> angle1, angle2;
    Allocatable<double> func, dfunc_dangle1, dfunc_dangle2, d2func_dangle1_dangle2;
};
} // namespace amoeba_torsion_torsion

class Torsion_torsion_term {
public:
    using Table = amoeba_torsion_torsion::Angle_angle_functable;

    int readparm(int unit, std::int32_t natom);
    // The table whose sections start with `prefix` ("AMOEBA_TORSION_TORSION_TORTOR_TABLE_01_").
    void read_tortor_ftable(std::string_view prefix, int unit, Table& table);
    void set_user_bit(int value);
    void eval(const double* crd, double* frc, double& energy, double* vir);
    void deallocate();

    std::int32_t do_flag = 0;
    std::int32_t num_list = 0;
    std::int32_t num_params = 0;
    std::int32_t startlist = 1, endlist = 0;
    Allocatable<std::int32_t> list; // A, B, C, D, E, table number
    Allocatable<Table> torsion_torsion_table;
    Allocatable<double> arg1, arg2, darg1_dcrd, darg2_dcrd; // degrees, degrees per A
    Allocatable<double> func, dfunc_darg1, dfunc_darg2;
    double energy = 0;
    std::array<double, 9> virial{};

private:
    // 0-based position of the first entry with an undefined angle, or -1.
    std::int64_t get_args(std::span<const std::int32_t> entries, const double* crd);
    void interpolate(std::span<const std::int32_t> entries);
    void get_ene_frc(std::span<const std::int32_t> entries, const double* crd, double* frc);
};

namespace amoeba_torsion_torsion {
inline Torsion_torsion_term term;
int am_tor_tor_readparm(int unit);
void am_tor_tor_read_tortor_ftable(std::string_view prefix, int unit, Angle_angle_functable& t);
void am_tor_tor_set_user_bit(int value);
void am_tor_tor_eval(const double* crd, double* frc, double& energy, double* vir);
void am_tor_tor_deallocate();
} // namespace amoeba_torsion_torsion

} // namespace kestro
