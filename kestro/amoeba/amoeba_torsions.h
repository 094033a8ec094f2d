// The AMOEBA cosine terms of a dihedral angle: the torsion A-B-C-D (`amoeba_torsions`), the
// stretch-torsion, the torsion factor times the stretch of the central bond B-C
// (`amoeba_stretch_torsions`), and the pi-torsion, the dihedral between the plane normals erected
// at the two ends of the bond C-D over six atoms (`amoeba_pitorsions`). Per entry with parameter
// set t: fn = K (1 + cos(n phi - delta)), K half the force constant for torsions and the force
// constant itself for the other two, n the periodicity (1 to 10).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "kestro/core/allocatable.h"

namespace kestro {

enum class Torsion_kind { torsion, stretch_torsion, pi_torsion };

class Torsion_term {
public:
    struct Names {
        std::string_view prefix;    // "AMOEBA_TORSION_"
        std::string_view eval_name; // "am_torsions_eval"
        std::string_view func_name; // "AM_TORSIONS_func" (its periodicity stop)
        Torsion_kind kind;
    };
    explicit Torsion_term(Names names) : names_(names) {}

    int readparm(int unit, std::int32_t natom);
    void set_user_bit(int value);
    void eval(const double* crd, double* frc, double& energy, double* vir);
    void deallocate();

    // Atoms per entry (4 or 6); the list holds them and then the parameter index.
    int atoms() const { return names_.kind == Torsion_kind::pi_torsion ? 6 : 4; }

    std::int32_t do_flag = 0;
    std::int32_t num_list = 0;
    std::int32_t num_params = 0;
    std::int32_t startlist = 1, endlist = 0;
    Allocatable<std::int32_t> list;
    Allocatable<double> force_constant, periodicity, cosphase, sinphase;
    Allocatable<double> bond_equil_value; // stretch-torsions only
    Allocatable<double> cosarg, sinarg, fn, dfn_darg;
    Allocatable<double> darg_dcrd;        // d(phi)/d(crd): 3 per atom of the entry
    Allocatable<double> arg2, darg2_dcrd; // stretch-torsions: r - r0 and its gradient on B, C
    double energy = 0;
    std::array<double, 9> virial{};

private:
    // 0-based position of the first entry whose angle is undefined, or -1.
    std::int64_t get_args(std::span<const std::int32_t> entries, const double* crd);
    void bond_arg(std::span<const std::int32_t> entries, const double* crd);
    void func(std::span<const std::int32_t> entries);
    void get_ene_frc(std::span<const std::int32_t> entries, const double* crd, double* frc);
    Names names_;
};

namespace amoeba_torsions {
inline Torsion_term term({"AMOEBA_TORSION_", "am_torsions_eval", "AM_TORSIONS_func",
                          Torsion_kind::torsion});
int am_torsions_readparm(int unit);
void am_torsions_set_user_bit(int value);
void am_torsions_eval(const double* crd, double* frc, double& energy, double* vir);
void am_torsions_deallocate();
} // namespace amoeba_torsions

namespace amoeba_stretch_torsions {
inline Torsion_term term({"AMOEBA_STRETCH_TORSION_", "am_stretch_torsions_eval", "AM_TORSIONS_func",
                          Torsion_kind::stretch_torsion});
int am_stretch_torsions_readparm(int unit);
void am_stretch_torsions_suser_bit(int value);
void am_stretch_torsions_eval(const double* crd, double* frc, double& energy, double* vir);
void am_stretch_torsions_deallocate();
} // namespace amoeba_stretch_torsions

namespace amoeba_pitorsions {
inline Torsion_term term({"AMOEBA_PI_TORSION_", "am_pitorsions_eval", "AM_PITORSIONS_func",
                          Torsion_kind::pi_torsion});
int am_pitorsions_readparm(int unit);
void am_pitorsions_set_user_bit(int value);
void am_pitorsions_eval(const double* crd, double* frc, double& energy, double* vir);
void am_pitorsions_deallocate();
} // namespace amoeba_pitorsions

} // namespace kestro
