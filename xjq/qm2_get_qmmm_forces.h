// The QM-MM part of the gradient: the derivative of every (QM atom, MM charge) pair energy of the
// QM-MM core Hamiltonian at the fixed SCF density, added to the QM atom and subtracted from the
// charge, with the switch-off towards the Mulliken point charge.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/qmmm/qm2_params.h"
#include "xjq/qm2_hcore_qmmm.h"

namespace kestro {

// The pair gradient (kcal/(mol A)) with respect to the QM atom of a 1-orbital atom with density
// element p_ss; q_mull is the atom's Mulliken charge (read only when switching).
void qm2_deriv_qmmm_light(const qm2_params_module::Qm2_params_type& params,
                          const Qmmm_interaction& how, const Qmmm_pair_input& pair, double p_ss,
                          double q_mull, double* pair_grad);

// The same for a 4-orbital atom with its packed 4 x 4 density block (10 values).
void qm2_deriv_qmmm_heavy(const qm2_params_module::Qm2_params_type& params,
                          const Qmmm_interaction& how, const Qmmm_pair_input& pair,
                          const double* p_block, double q_mull, double* pair_grad);

// Adds the pair gradients of QM atoms first..last to qm_grad (3 x n) and subtracts them from
// mm_grad (3 x npairs). density: packed over all orbitals; q_mull: per QM atom (switching).
void qm2_qmmm_pair_gradients(const qm2_params_module::Qm2_params_type& params,
                             const Qmmm_interaction& how, std::span<const double> coords,
                             std::span<const std::int32_t> type_index, int first, int last,
                             const Qmmm_pair_list& pairs, std::span<const double> density,
                             std::span<const double> q_mull, std::span<double> qm_grad,
                             std::span<double> mm_grad);

// The same from the records: the QM region, its pair list and store, the SCF density and the
// options; qm_charges are the Mulliken charges (read when qmmm_switch is on).
void qm2_get_qmmm_forces(std::span<double> qm_grad, std::span<const double> mm_xyzq,
                         std::span<double> mm_grad, std::span<const double> qm_charges);

} // namespace kestro
