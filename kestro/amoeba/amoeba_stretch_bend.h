// The AMOEBA stretch-bend coupling (`amoeba_stretch_bend`): per entry A-B-C with parameter set p,
// E = (pi/180) k_p ((r_AB - r1_p) + (r_CB - r2_p)) (theta - theta0_p), theta in degrees.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestro/core/allocatable.h"

namespace kestro {

class Stretch_bend_term {
public:
    int readparm(int unit, std::int32_t natom);
    void set_user_bit(int value);
    void eval(const double* crd, double* frc, double& energy, double* vir);
    void deallocate();

    std::int32_t do_flag = 0;
    std::int32_t num_list = 0;
    std::int32_t num_params = 0;
    std::int32_t startlist = 1, endlist = 0;
    Allocatable<std::int32_t> list; // A, B (vertex), C, parameter index
    Allocatable<double> force_constant, angle_equil_value, bond1_equil_value, bond2_equil_value;
    Allocatable<double> arg1, darg1_dcrd, arg2, darg2_dcrd;
    double energy = 0;
    std::array<double, 9> virial{};

private:
    // 0-based position of the first entry with a zero-length bond, or -1.
    std::int64_t get_stretchargs(std::span<const std::int32_t> entries, const double* crd);
    std::int64_t get_bendargs(std::span<const std::int32_t> entries, const double* crd);
    void get_ene_frc(std::span<const std::int32_t> entries, const double* crd, double* frc);
};

namespace amoeba_stretch_bend {
inline Stretch_bend_term term;
int am_stretch_bend_readparm(int unit);
void am_stretch_bend_set_user_bit(int value);
void am_stretch_bend_eval(const double* crd, double* frc, double& energy, double* vir);
void am_stretch_bend_deallocate();
} // namespace amoeba_stretch_bend

} // namespace kestro
