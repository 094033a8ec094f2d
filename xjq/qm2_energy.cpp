/*
 * Computes the energy of the QM region for one geometry, working through the matrices and energy
 * terms shared in qmmm_module. A step sets up the external potentials, then either leaves the rest
 * to the DFTB code or builds the one-electron matrix, predicts a start from earlier steps, runs
 * the SCF and adds core and correction terms. Core energies are kept in eV and converted as they
 * enter escf, which is in kcal/mol. The report prints the terms the last step left behind, so it
 * belongs after the energy call.
 */
#include "xjq/qm2_energy.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/qmmm/qm2_params.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "xjq/dh_correction_module.h"
#include "xjq/qm2_dftb_scc.h"
#include "xjq/qm2_hcore_qmmm.h"
#include "xjq/qm2_hcore_qmqm.h"
#include "xjq/qm2_identify_peptide_links.h"
#include "xjq/qm2_mulliken.h"
#include "xjq/qm2_pm6_hof_module.h"
#include "xjq/qm2_scf.h"
#include "xjq/qm_ewald.h"
#include "xjq/qmmm_gb.h"

namespace kestro {
namespace {

constexpr double ev_to_kcal = 23.061;
constexpr double kcal_to_kj = 4.184;

// The spans made here and by view do not own the array. They are valid while it keeps its storage,
// so take them afresh for each call and do not hold them across a reallocation.
template <class T> std::span<T> whole(Allocatable<T>& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}

template <class T> std::span<const T> view(const Allocatable<T>& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}

// The MM Ewald potential of the step and, with qm_ewald 2, the image potential of the charges of
// the density the step starts from (kept fixed through the SCF).
void ewald_potentials(std::int32_t natom, std::span<double> scf_mchg,
                      std::span<const double> mm_charges) {
    const auto& nml = qmmm_module::qmmm_nml;
    const auto& rs = qmmm_module::qmmm_struct;
    auto& e = qmmm_module::qmewald;
    qm_ewald::qm_ewald_mm_pot(view(rs.pair_mm_xyzq), rs.qm_mm_pair_count, view(rs.qm_positions),
                              natom, nml.qmmmrij_incore != 0,
                              view(qmmm_module::qm2_rij_eqns.qmmmrijdata), mm_charges,
                              view(e.k_prefac));
    if (nml.qm_ewald != 2)
        return;
    // Outside DFTB the charges are recomputed from the density present on entry. With DFTB
    // scf_mchg is used as it comes in, so the caller must then pass real charges into the step,
    // not just room for the result.
    if (nml.qmtheory.DFTB == 0)
        for (std::int32_t i = 1; i <= rs.nquant_plus_nlink; ++i)
            qm2_calc_mulliken(i, scf_mchg[static_cast<std::size_t>(i - 1)]);
    qm_ewald::qm_ewald_qm_pot(rs.nquant, rs.nlink, scf_mchg, view(rs.qm_positions),
                              view(e.k_prefac));
}

} // namespace

// Linear extrapolation, element by element. With entry densities of 1.0 on call 2, 1.1 on call 3
// and 1.25 on call 4, call 2 stores 1.0, call 3 gives 2 * 1.1 - 1.0 = 1.2 and call 4 gives 2 *
// 1.25 - 1.1 = 1.4. history_1 receives the predicted value, so from call 5 on the subtracted term
// is an earlier prediction, not an entry density.
void qm2_density_predict(std::int32_t calls, std::int32_t n, std::span<double> density,
                         std::span<double> history_1, std::span<double> history_2) {
    const auto un = static_cast<std::size_t>(n);
    if (calls == 2) {
        std::copy(density.begin(), density.begin() + n, history_2.begin());
        return;
    }
    if (calls == 3)
        std::copy(density.begin(), density.begin() + n, history_1.begin());
    if (calls < 3 && calls != 1)
        return;
    // Call 1 extrapolates from the zeroed second history: with the halved first guess of the
    // set-up this starts the first SCF from the full guess.
    for (std::size_t k = 0; k < un; ++k) {
        // The order matters: history_2 has to be used before it is overwritten, and history_1 has
        // to move down before it takes the new value.
        density[k] = 2 * density[k] - history_2[k];
        history_2[k] = history_1[k];
        history_1[k] = density[k];
    }
}

// Only the two-electron part is extrapolated. The one-electron matrix is that of the new geometry
// and must be complete before the call. Up to call 4 fock stays unchanged, as it takes four
// earlier steps to fill the four histories; from then on its elements are overwritten, not added
// to.
void qm2_fock_predict(std::int32_t calls, std::span<const double> one_electron, std::int32_t n,
                      std::span<double> fock, std::span<const double> g1,
                      std::span<const double> g2, std::span<const double> g3,
                      std::span<const double> g4) {
    if (calls < 5)
        return;
    const auto& nml = qmmm_module::qmmm_nml;
    for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k)
        fock[k] = one_electron[k] + nml.fockp_d1 * g1[k] + nml.fockp_d2 * g2[k] +
                  nml.fockp_d3 * g3[k] + nml.fockp_d4 * g4[k];
}

void qm2_fock_store(std::int32_t n, std::span<const double> fock,
                    std::span<const double> one_electron) {
    auto& q = qmmm_module::qm2_struct;
    // All four arrays are checked, since each becomes the newest in turn and then takes n
    // elements.
    for (auto* a : {&q.fock_history_1, &q.fock_history_2, &q.fock_history_3, &q.fock_history_4})
        if (!a->allocated() || a->size() < n)
            aass("Fock histories hold the packed matrix", __FILE__, __LINE__);
    // With storage a, b, c, d in slots 1 to 4, the swaps give a, b, d, c, then a, d, b, c, then d,
    // a, b, c, so the oldest storage is overwritten below. In the opposite order they would give
    // b, c, d, a, and the overwrite would destroy b.
    std::swap(q.fock_history_4, q.fock_history_3);
    std::swap(q.fock_history_3, q.fock_history_2);
    std::swap(q.fock_history_2, q.fock_history_1);
    for (std::int64_t k = 1; k <= n; ++k)
        q.fock_history_1(k) =
            fock[static_cast<std::size_t>(k - 1)] - one_electron[static_cast<std::size_t>(k - 1)];
}

void qm2_energy(double& escf, std::span<double> scf_mchg, std::int32_t natom,
                std::span<const double> gb_radii, std::span<const double> gb_inverse_radii,
                std::span<const double> coords, std::span<const double> mm_charges) {
    const auto& nml = qmmm_module::qmmm_nml;
    auto& rs = qmmm_module::qmmm_struct;
    auto& q = qmmm_module::qm2_struct;
    const auto& th = nml.qmtheory;
    if (scf_mchg.size() < static_cast<std::size_t>(rs.nquant_plus_nlink))
        aass("scf_mchg holds every QM atom", __FILE__, __LINE__);
    std::fill(q.one_electron_matrix.begin(), q.one_electron_matrix.end(), 0.0);
    // With qmmm_int 0 or 5 the QM-MM routine below is skipped, and the Ewald term is added with
    // +=, so without this reset the previous step's value would stay in the sum.
    rs.core_energy_qmqm = 0;
    rs.core_energy_qmmm = 0;
    if (nml.qm_ewald > 0)
        ewald_potentials(natom, scf_mchg, mm_charges);
    if (nml.qmgb == 2)
        qmmm_module::qmgb_prepare_potentials(natom, gb_radii, gb_inverse_radii, coords,
                                             mm_charges);
    // On this route escf comes from the DFTB code alone: the predictions, the heat of formation
    // constant and the peptide term below are not applied.
    if (th.DFTB != 0) {
        qm2_dftb_scc::qm2_dftb_energy(escf, scf_mchg);
        return;
    }

    const std::span<const double> qm_xyz(rs.qm_positions.data(),
                                         static_cast<std::size_t>(rs.qm_positions.size()));
    qm2_hcore_qmqm(qm_xyz, whole(q.one_electron_matrix), whole(q.two_electron_integrals),
                   rs.core_energy_qmqm);
    if (nml.qmmm_int > 0 && nml.qmmm_int != 5) {
        const std::span<const double> mm(rs.pair_mm_xyzq.data(),
                                         static_cast<std::size_t>(rs.pair_mm_xyzq.size()));
        qm2_hcore_qmmm(whole(q.one_electron_matrix), rs.core_energy_qmmm, mm);
        if (nml.qmmm_switch != 0)
            qm2_hcore_add_switched(
                whole(q.one_electron_matrix),
                {rs.switch_factors.data(), static_cast<std::size_t>(rs.switch_factors.size())});
    }
    // Both predictions wait until the one-electron matrix is finished, because the Fock prediction
    // adds the histories to it.
    if (nml.density_predict == 1)
        qm2_density_predict(rs.num_qmmm_calls, q.packed_size, whole(q.density_matrix),
                            whole(q.density_history_1), whole(q.density_history_2));
    if (nml.fock_predict == 1)
        qm2_fock_predict(rs.num_qmmm_calls, whole(q.one_electron_matrix), q.packed_size,
                         whole(q.fock_matrix), whole(q.fock_history_1), whole(q.fock_history_2),
                         whole(q.fock_history_3), whole(q.fock_history_4));
    qm2_scf(whole(q.fock_matrix), whole(q.one_electron_matrix), whole(q.two_electron_integrals),
            escf, whole(q.density_matrix), scf_mchg, rs.num_qmmm_calls);

    // This runs after the SCF, which is also handed scf_mchg, and before the conversion below,
    // because the Ewald term joins the QM-MM core energy in eV.
    if (nml.qm_ewald > 0) {
        auto& e = qmmm_module::qmewald;
        qm_ewald::qm_ewald_core(e.core_energy, view(qmmm_module::qm2_params.atom_core_chg),
                                view(e.mm_potential), view(e.qm_potential), scf_mchg,
                                view(e.mm_coulomb_potential));
        rs.core_energy_qmmm += e.core_energy;
    }
    // For example, 2 eV of core energy add 2 * 23.061 = 46.122 kcal/mol.
    escf += (rs.core_energy_qmqm + rs.core_energy_qmmm) * ev_to_kcal;
    if (const auto& opnq = qmmm_module::qmmm_opnq; opnq.useopnq != 0)
        escf += (opnq.opnq_energy + opnq.opnq_vdw_correction) * ev_to_kcal;
    // On the other tasks escf goes without these terms, so a sum over the tasks counts them once.
    if (qmmm_module::qmmm_mpi.is_master != 0) {
        escf += qmmm_module::qm2_params.heat_of_form_const;
        if (th.PM6 != 0)
            escf += qm2_pm6_hof_module::hofcorrection();
        if (th.DISPERSION != 0 || th.DISPERSION_HYDROGENPLUS != 0) {
            const auto n = rs.nquant_plus_nlink;
            dh_correction_module::dh_correction(
                n, qm_xyz, {rs.qm_atomic_number_list.data(), static_cast<std::size_t>(n)}, th,
                rs.dispersion_correction, rs.hbond_energy);
            escf += rs.dispersion_correction + rs.hbond_energy;
        }
    }
    // This stands outside the master block because peptide_energy gets the task index and count. A
    // link takes four atom numbers, so 3 links pass 12 entries.
    if (nml.peptide_corr != 0 && q.peptide_link_count > 0) {
        const auto& mpi = qmmm_module::qmmm_mpi;
        escf += peptide_energy(
            qm_xyz,
            {q.peptide_link_atoms.data(), static_cast<std::size_t>(4 * q.peptide_link_count)},
            peptide_constant(th), mpi.task_index, mpi.task_count);
    }
}

void qm2_print_energy(std::int32_t verbosity, const qmmm_qmtheorymodule::Qmtheorytype& qmtheory,
                      double escf) {
    if (verbosity <= 0)
        return;
    const auto& rs = qmmm_module::qmmm_struct;
    units::write(6, "(\"QMMM:\")", {});
    units::write(6, "(a,f22.14,a,f22.14,a)",
                 {"QMMM: SCF Energy =", escf, " KCal/mol, ", escf * kcal_to_kj, " KJ/mol"});
    // Verbosity 1 ends with the SCF line; the breakdown starts at 2.
    if (verbosity <= 1)
        return;
    auto row = [](std::string_view label, double ev, double kcal) {
        units::write(6, "(a,f18.8,a,f18.8,a)", {label, ev, " eV (", kcal, " KCal/mol)"});
    };
    units::write(6, "(\"QMMM:\")", {});
    row("QMMM:        Electronic energy = ", rs.elec_energy, rs.elec_energy * ev_to_kcal);
    // The total covers electronic and core terms alone. It leaves out the heat of formation
    // constant and dispersion, so it need not match the SCF energy line.
    double total = rs.elec_energy + rs.core_energy_qmqm;
    if (qmtheory.DFTB != 0) {
        row("QMMM:         Repulsive energy = ", rs.core_energy_qmqm,
            rs.core_energy_qmqm * ev_to_kcal);
    } else {
        const double core = rs.core_energy_qmqm + rs.core_energy_qmmm;
        row("QMMM: QM core - QM core energy = ", rs.core_energy_qmqm,
            rs.core_energy_qmqm * ev_to_kcal);
        row("QMMM: QM core - MM atom energy = ", rs.core_energy_qmmm,
            rs.core_energy_qmmm * ev_to_kcal);
        row("QMMM: Total core - core energy = ", core, core * ev_to_kcal);
        total += rs.core_energy_qmmm;
    }
    row("QMMM:             Total energy = ", total, total * ev_to_kcal);
    if (qmtheory.DISPERSION != 0 || qmtheory.DISPERSION_HYDROGENPLUS != 0) {
        units::write(6, "(\"QMMM:\")", {});
        // The dispersion and H-bond energies are stored in kcal/mol, unlike the terms above, so
        // here the eV column is the derived one: -4.6122 kcal/mol prints as -0.2 eV.
        row("QMMM:        Dispersion energy = ", rs.dispersion_correction / ev_to_kcal,
            rs.dispersion_correction);
    }
    if (qmtheory.DISPERSION_HYDROGENPLUS != 0)
        row("QMMM:            H-bond energy = ", rs.hbond_energy / ev_to_kcal, rs.hbond_energy);
}

} // namespace kestro
