// The AMOEBA angle bends: the regular angle A-B-C (`amoeba_reg_angles`), the in-plane angle A-P-C
// of a trigonal centre B projected to P on the plane A-C-D (`amoeba_trig_angles`) and the
// out-of-plane bend of B against the plane A-C-D (`amoeba_opbend_angles`). Angles in degrees; the
// energy of an entry is k_p factor f(x), f the term's polynomial table.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "kestro/core/allocatable.h"

namespace kestro {

// The angle at the vertex between arms a and c (degrees) and its derivatives with respect to
// the arms; the cosine is clamped to [-0.999999, 0.999999]. False, writing nothing, when an arm
// has zero or non-finite length.
bool am_val_angle_from_arms(const double* a, const double* c, double& theta, double* dtheta_da,
                            double* dtheta_dc);

enum class Angle_kind { regular, trigonal, opbend };

// One bend term's module state and its operations (the valence term contract).
class Angle_term {
public:
    struct Names {
        std::string_view prefix;    // "AMOEBA_REGULAR_ANGLE_"
        std::string_view eval_name; // "am_reg_angles_eval"
        Angle_kind kind;
    };
    explicit Angle_term(Names names) : names_(names) {}

    int readparm(int unit, std::int32_t natom);
    void set_user_bit(int value);
    void eval(const double* crd, double* frc, double& energy, double* vir);
    void deallocate();

    // Integers per entry (atoms, then the parameter index) and derivative reals per entry.
    int list_dim() const { return names_.kind == Angle_kind::regular ? 4 : 5; }
    int deriv_dim() const { return 3 * (list_dim() - 1); }
    double factor() const {
        return names_.kind == Angle_kind::opbend ? 0.02191418 : 0.00030461741978670857;
    }

    std::int32_t do_flag = 0;
    std::int32_t num_list = 0;
    std::int32_t num_params = 0;
    std::int32_t ftable_degree = 0;
    std::int32_t startlist = 1, endlist = 0;
    Allocatable<std::int32_t> list;
    Allocatable<double> force_constant, equil_value, ftable_coeff;
    Allocatable<double> arg, fn, dfn_darg, darg_dcrd;
    double energy = 0;
    std::array<double, 9> virial{};

private:
    // 0-based position of the first entry whose geometry is undefined, or -1.
    std::int64_t get_args(std::span<const std::int32_t> entries, const double* crd);
    void get_ene_frc(std::span<const std::int32_t> entries, const double* crd, double* frc);
    Names names_;
};

namespace amoeba_reg_angles {
inline Angle_term term({"AMOEBA_REGULAR_ANGLE_", "am_reg_angles_eval", Angle_kind::regular});
int am_reg_angles_readparm(int unit);
void am_reg_angles_set_user_bit(int value);
void am_reg_angles_eval(const double* crd, double* frc, double& energy, double* vir);
void am_reg_angles_deallocate();
} // namespace amoeba_reg_angles

namespace amoeba_trig_angles {
inline Angle_term term({"AMOEBA_TRIGONAL_ANGLE_", "am_trig_angles_eval", Angle_kind::trigonal});
// The arms A - P and C - P of the last entry evaluated, its angle and the angle's derivatives.
inline double xic = 0, yic = 0, zic = 0, xkc = 0, ykc = 0, zkc = 0, ang = 0;
inline double dang_dxic = 0, dang_dyic = 0, dang_dzic = 0, dang_dxkc = 0, dang_dykc = 0,
              dang_dzkc = 0;
// The angle between the two arms above into `ang` and its derivatives; false on a zero arm.
bool am_trig_angles_getang_cenproj();
int am_trig_angles_readparm(int unit);
void am_trig_angles_set_user_bit(int value);
void am_trig_angles_eval(const double* crd, double* frc, double& energy, double* vir);
void am_trig_angles_deallocate();
} // namespace amoeba_trig_angles

namespace amoeba_opbend_angles {
inline Angle_term term({"AMOEBA_OPBEND_ANGLE_", "am_opbend_angles_eval", Angle_kind::opbend});
int am_opbend_angles_readparm(int unit);
void am_opbend_angles_set_user_bit(int value);
void am_opbend_angles_eval(const double* crd, double* frc, double& energy, double* vir);
void am_opbend_angles_deallocate();
} // namespace amoeba_opbend_angles

} // namespace kestro
