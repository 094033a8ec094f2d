// Pseudocontact shifts: the dipolar shifts that paramagnetic centres of fixed susceptibility
// tensors induce on protons, held within a tolerance of the observed shifts; the residual summary
// on the run log and the shift table on scratch unit 53.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kestro::restraints {

inline constexpr int max_pcs_protons = 12000;
inline constexpr int max_centres = 5;

struct Simplex_rec {
    std::array<double, max_pcs_protons> px{}, py{}, pz{};
    std::array<double, max_centres> cx{}, cy{}, cz{};
    std::array<double, max_pcs_protons> tolpro{}, wt{}, shift{}, obs{};
    std::array<std::int32_t, max_pcs_protons> mltpro{}, iprot{};
    std::array<double, max_pcs_protons> pair_obs{}, pair_calc{};
    std::array<double, max_centres> optphi{}, opttet{}, optomg{}, opta1{}, opta2{};
    double residual = 0;
    double optkon = 0;
    std::array<std::int32_t, max_centres> centre_atom{};
    std::int32_t violations = 0;
    std::int32_t nfe = 0;
    std::int32_t nprot = 0;
    std::int32_t npairs = 0;
    std::int32_t calls_since_residual = 0, calls_since_table = 0;
};
inline Simplex_rec simplex;

inline constexpr int pcshift_report_unit = 53;

// The shift of one centre at offset d (proton - centre) and its gradient with respect to d.
struct Pcs_tensor {
    std::array<std::array<double, 3>, 3> rows; // x', y', z' axes
    double a1 = 0, a2 = 0;
};
Pcs_tensor pcs_tensor(double phi, double theta, double omega, double a1, double a2);
double pcs_shift(const Pcs_tensor& t, const std::array<double, 3>& d, std::array<double, 3>* grad);

} // namespace kestro::restraints

namespace kestro {

// natom > 0: the penalty into the fifth energy of wremar and the forces into f; natom < 0: the
// final shift table on unit 53 only. Reads the PCSHIFT input on the first call after start or
// after pcshift_reset.
void pcshift(std::int32_t natom, const double* x, double* f);

// The next call reads the input again.
void pcshift_reset();

} // namespace kestro
