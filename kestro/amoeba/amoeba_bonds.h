// The two AMOEBA valence terms of one interatomic distance: bond stretch (`amoeba_bonds`) and
// Urey-Bradley (`amoeba_ureyb`). E = sum over entries of k_p f(r - r0_p), f the term's polynomial
// table; both run one kernel on their own topology sections.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "kestro/core/allocatable.h"

namespace kestro {

// The kernel, in three passes over entries (i, j, p) of `list` (1-based atoms and parameter).
// Arguments x = r - r0_p and dx/dr_i = (r_i - r_j) / r; returns the 0-based position of the
// first entry with coincident atoms, or -1.
std::int64_t am_distance_get_args(std::span<const std::int32_t> list, const double* crd,
                                  std::span<const double> equil_value, std::span<double> arg,
                                  std::span<double> darg_dcrd);
// Adds k_p f to energy, subtracts k_p f' dx/dr from the forces of i (adds it to j) and adds
// g(l) (r_i - r_j)(m) to virial(l, m) (column-major 3 x 3).
void am_distance_get_ene_frc(std::span<const std::int32_t> list,
                             std::span<const double> force_constant, std::span<const double> fn,
                             std::span<const double> dfn_darg, std::span<const double> darg_dcrd,
                             const double* crd, double* frc, double& energy,
                             std::array<double, 9>& virial);

// One distance term's module state and its four operations (the valence term contract).
class Distance_term {
public:
    struct Names {
        std::string_view prefix;    // "AMOEBA_REGULAR_BOND_"
        std::string_view eval_name; // "am_bonds_eval"
        bool scratch_before_table;  // the Urey-Bradley term sizes its scratch first
    };
    explicit Distance_term(Names names) : names_(names) {}

    // 1 when entries and parameter sets were read (bit 1 set), 0 when the topology has none.
    int readparm(int unit, std::int32_t natom);
    void set_user_bit(int value);
    // With do_flag 3: energy, forces and virial; otherwise energy and vir are left as they are.
    void eval(const double* crd, double* frc, double& energy, double* vir);
    // Frees every array and clears bit 1: a new readparm may follow.
    void deallocate();

    std::int32_t do_flag = 0;
    std::int32_t num_list = 0;
    std::int32_t num_params = 0;
    std::int32_t ftable_degree = 0;
    std::int32_t startlist = 1, endlist = 0;
    Allocatable<std::int32_t> list; // 3 per entry: atom i, atom j, parameter index
    Allocatable<double> force_constant, equil_value, ftable_coeff;
    Allocatable<double> arg, fn, dfn_darg, darg_dcrd;
    double energy = 0;
    std::array<double, 9> virial{};

private:
    void allocate_scratch();
    void read_table(int unit);
    Names names_;
};

namespace amoeba_bonds {
inline Distance_term term({"AMOEBA_REGULAR_BOND_", "am_bonds_eval", false});
int am_bonds_readparm(int unit);
void am_bonds_set_user_bit(int value);
void am_bonds_eval(const double* crd, double* frc, double& energy, double* vir);
void am_bonds_deallocate();
} // namespace amoeba_bonds

namespace amoeba_ureyb {
inline Distance_term term({"AMOEBA_UREY_BRADLEY_BOND_", "am_ureyb_eval", true});
int am_ureyb_readparm(int unit);
void am_ureyb_set_user_bit(int value);
void am_ureyb_eval(const double* crd, double* frc, double& energy, double* vir);
void am_ureyb_deallocate();
} // namespace amoeba_ureyb

} // namespace kestro
