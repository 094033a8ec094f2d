// The MM charges of the QM atoms and of the MM atoms of link bonds: zeroed in the engine's charge
// array and in the scaled array the QM code reads, kept so that they can be put back, and the
// optional one-off shift of MM charges that keeps the system's total charge once the QM region
// carries its own net charge. Charges are in internal units (e x 18.2223) unless named scaled.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::qmmm_module {

void qm_zero_charges(double* charge, double* scaled, bool save);
void qm_zero_mm_link_pair_main_chg(std::int32_t nlink, std::span<const std::int32_t> pairs,
                                   double* charge, double* scaled, bool save);
struct Adjust_q_region {
    std::int32_t nquant, nquant_plus_nlink, nlink;
    std::span<const std::int32_t> qm_atom_number_list;
    std::span<const std::int32_t> qm_atom_mask, link_partner_mask; // natom flags
};
void qmmm_adjust_q(std::int32_t adjust_q, std::int32_t natom, const Adjust_q_region& region,
                   double* charge, std::int32_t qmcharge, bool master, const double* x,
                   std::int32_t vsolv);
void qmmm_restore_mm_charges(std::int32_t n, std::span<const double> saved, double* charge,
                             double* scaled, std::span<const std::int32_t> list, double chg_lambda,
                             std::int32_t nlink, std::span<const std::int32_t> pairs,
                             std::span<const double> saved_link, bool restore_links);

} // namespace kestro::qmmm_module
