/*
 * Adds the gradient of the QM-QM energy to the caller's array: first a derivative for each atom
 * pair at a fixed density, then correction terms chosen by the options. The entry point at the end
 * checks the arrays in the global records, wraps them in a Qmqm_gradient_region and hands that to
 * the pair loop. For each pair the loop gathers a small density block and passes it either to the
 * analytic kernel or to energy evaluations at shifted coordinates. The analytic path fills a
 * per-pair store on threads and sums it serially, while the difference path is serial and adds
 * directly.
 */
#include "xjq/qm2_get_qm_forces.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "kestro/core/fatal.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/threads.h"
#include "xjq/dh_correction_module.h"
#include "xjq/qm2_dhc.h"
#include "xjq/qm2_identify_peptide_links.h"
#include "xjq/qm2_pm6_hof_module.h"

namespace kestro {
namespace {

// Tied to the literal 500000 = 1/(2 x 1e-6) that turns the energy difference into a slope further
// down; changing one without the other scales the gradient wrongly.
constexpr double delta = 1.0e-6; // A
constexpr double ev_to_kcal = 23.061;

} // namespace

// The result is itself a packed lower triangle over nj + ni orbitals, because each orbital of i
// appends nj cross elements and then its own a + 1 elements. With m = ni + nj the size is m(m +
// 1)/2: two sp atoms give 8 x 9 / 2 = 36, two 9-orbital atoms 18 x 19 / 2 = 171, the length of the
// buffers used below. The size of block is not checked here.
int gather_pair_density(const qm2_params_module::Qm2_params_type& p,
                        std::span<const double> density, int i, int j, double* block) {
    const int fi = p.atom_orb_range(2 * std::int64_t{i - 1} + 1), ni = p.atom_norbs(i);
    const int fj = p.atom_orb_range(2 * std::int64_t{j - 1} + 1), nj = p.atom_norbs(j);
    // The density holds just the elements with row >= column, so the indices are swapped when an
    // orbital of j comes after one of i.
    const auto D = [&](int r, int c) {
        if (r < c)
            std::swap(r, c);
        return density[static_cast<std::size_t>(p.tri_offset(r) + c - 1)];
    };
    int k = 0;
    for (int a = 0; a < nj; ++a)
        for (int b = 0; b <= a; ++b)
            block[k++] = D(fj + a, fj + b);
    for (int a = 0; a < ni; ++a) {
        for (int b = 0; b < nj; ++b)
            block[k++] = D(fi + a, fj + b);
        for (int b = 0; b <= a; ++b)
            block[k++] = D(fi + a, fi + b);
    }
    return k;
}

void qm2_qmqm_pair_gradients(const qm2_params_module::Qm2_params_type& p,
                             const Qmqm_gradient_region& g, bool analytic,
                             std::span<double> gradient) {
    const int n = g.natoms;
    if (n <= 1)
        return;
    // One atom with more than 8 orbitals moves the whole region to central differences, not just
    // the pairs it belongs to.
    bool any_d = false;
    for (int i = 1; i <= n; ++i)
        any_d = any_d || p.atom_norbs(i) > 8;
    // The analytic kernel knows the s and p integrals of the sp methods only.
    analytic = analytic && !any_d && !g.method.d_method;
    std::array<double, 171> block;
    const auto G = [&](int k, int atom) -> double& {
        return gradient[static_cast<std::size_t>(3 * (atom - 1) + k)];
    };
    if (analytic) {
        // Every pair's derivative on the threads, atom rows split among them, into a store of
        // three per pair (kept between calls); then added in pair order on one thread, so that
        // any thread count gives the same bits.
        const std::int64_t pairs = std::int64_t{n} * (n - 1) / 2;
        // The store only grows, so a later call with fewer atoms uses its front part and leaves
        // old values behind it. Being static, it is shared by all calls, which therefore must not
        // overlap.
        static std::vector<double> pair_gradient;
        if (pair_gradient.size() < static_cast<std::size_t>(3 * pairs))
            pair_gradient.resize(static_cast<std::size_t>(3 * pairs));
        const bool stored = !g.local_integrals.empty();
        // Small regions stay on one thread: 200 atoms make 19900 pairs and run serially, 201 atoms
        // make 20100 and may use a team.
        const int team = pairs < 20000 ? 1 : threads::for_items(n, 8);
#pragma omp parallel for num_threads(team) schedule(dynamic, 4)
        for (int i = 2; i <= n; ++i) {
            std::array<double, 171> density_block;
            std::array<double, 22> scratch{};
            // Number of pairs in the rows before i, so that each row finds its own slots without a
            // shared counter: i = 2 starts at 0, i = 3 at 1, i = 4 at 3. The stored integrals are
            // laid out in the same order.
            std::int64_t pair = std::int64_t{i - 1} * (i - 2) / 2;
            for (int j = 1; j < i; ++j, ++pair) {
                gather_pair_density(p, g.density, i, j, density_block.data());
                const auto in = qmqm_pair_gradient_input(p, g.method.ntypes, g.coords, g.type_index,
                                                         g.atomic_number, i, j);
                if (stored)
                    std::copy_n(g.local_integrals.begin() + 22 * pair, 22, scratch.begin());
                qm2_deriv_qm_analyt(p, g.method, in, scratch, stored, density_block,
                                    pair_gradient.data() + 3 * pair);
            }
        }
        // The walk through v must follow the i, j order of the fill loop, as v is advanced by
        // three per pair and never recomputed.
        const double* v = pair_gradient.data();
        for (int i = 2; i <= n; ++i) {
            double sum[3] = {0, 0, 0};
            for (int j = 1; j < i; ++j, v += 3)
                for (int k = 0; k < 3; ++k) {
                    // The kernel's vector is added to the earlier atom j and subtracted from i, so
                    // each pair's contributions cancel over the region. Atom i's share is
                    // collected in sum and applied once after its row.
                    G(k, j) += v[k];
                    sum[k] += v[k];
                }
            for (int k = 0; k < 3; ++k)
                G(k, i) -= sum[k];
        }
        return;
    }
    for (int i = 2; i <= n; ++i) {
        double xi[3];
        // A private copy is shifted, so the region's coordinates stay untouched. The pair record
        // is built once, before the shifts, and so has to refer to xi for them to reach the
        // energy.
        for (int k = 0; k < 3; ++k)
            xi[k] = g.coords[static_cast<std::size_t>(3 * (i - 1) + k)];
        for (int j = 1; j < i; ++j) {
            const int size = gather_pair_density(p, g.density, i, j, block.data());
            const Two_atom_pair pair{i,
                                     j,
                                     g.type_index[static_cast<std::size_t>(i - 1)],
                                     g.type_index[static_cast<std::size_t>(j - 1)],
                                     g.atomic_number[static_cast<std::size_t>(i - 1)],
                                     g.atomic_number[static_cast<std::size_t>(j - 1)],
                                     xi,
                                     g.coords.data() + 3 * (j - 1),
                                     p.atom_norbs(i),
                                     p.atom_norbs(j)};
            const std::span<const double> pb(block.data(), static_cast<std::size_t>(size));
            for (int k = 0; k < 3; ++k) {
                xi[k] += delta;
                const double ep = qm2_dhc(p, g.method, pb, pair);
                xi[k] -= 2 * delta;
                const double em = qm2_dhc(p, g.method, pb, pair);
                xi[k] += delta;
                // Taken as minus over plus, d is the negative derivative with respect to atom i,
                // which is why it is subtracted from i and added to j. If the energy rises by 2e-6
                // eV over the 2e-6 A span, d is -23.061 and i gains +23.061 kcal/(mol A).
                const double d = (em - ep) * ev_to_kcal * 500000.0;
                G(k, i) -= d;
                G(k, j) += d;
            }
        }
    }
}

void qm2_get_qm_forces(std::span<double> gradient) {
    auto& rs = qmmm_module::qmmm_struct;
    const auto& nml = qmmm_module::qmmm_nml;
    const auto& q = nml.qmtheory;
    const auto& qm2 = qmmm_module::qm2_struct;
    const auto& p = qmmm_module::qm2_params;
    const int n = rs.nquant_plus_nlink;
    if (n < 0 || static_cast<std::int64_t>(gradient.size()) < 3 * std::int64_t{n})
        fatal_line("QMMM: qm2_get_qm_forces: the gradient array does not hold " +
                   std::to_string(n) + " QM atoms.");
    // A single atom has no pairs, so neither a density matrix nor stored integrals are demanded
    // for it; the corrections below are still considered.
    if (n > 1) {
        const std::int64_t norbs = qm2.norbs;
        if (!qm2.density_matrix.allocated() || qm2.density_matrix.size() < norbs * (norbs + 1) / 2)
            fatal_line("QMMM: qm2_get_qm_forces: no density matrix for the QM region.");
        Qmqm_gradient_region g;
        g.natoms = n;
        g.coords = {rs.qm_positions.data(), 3 * static_cast<std::size_t>(n)};
        g.type_index = {rs.qm_atom_type_index.data(), static_cast<std::size_t>(n)};
        g.atomic_number = {rs.qm_atomic_number_list.data(), static_cast<std::size_t>(n)};
        g.density = {qm2.density_matrix.data(),
                     static_cast<std::size_t>(qm2.density_matrix.size())};
        const std::int64_t pairs = std::int64_t{n} * (n - 1) / 2;
        // Stored integrals are required just when both options are on, at 22 values per pair (3
        // atoms: 3 pairs, 66 values). Otherwise the span stays empty, which the pair loop reads as
        // not stored.
        if (nml.qmqm_analyt != 0 && nml.qmqm_erep_incore != 0) {
            if (!qm2.qmqm_erep_store.allocated() || qm2.qmqm_erep_store.size() < 22 * pairs)
                fatal_line("QMMM: qm2_get_qm_forces: the stored pair integrals do not cover the "
                           "QM region.");
            g.local_integrals = {qm2.qmqm_erep_store.data(), static_cast<std::size_t>(22 * pairs)};
        }
        g.method.ntypes = rs.qm_type_count;
        g.method.core = core_core_method(q);
        g.method.d_method = (q.AM1_D | q.MNDO_D | q.PM6) != 0;
        qm2_qmqm_pair_gradients(p, g, nml.qmqm_analyt != 0, gradient);
    }
    // These two corrections are computed for the whole region at once, so they run on the master
    // process alone; running them on several would count them repeatedly if the gradients are
    // summed.
    if (qmmm_module::qmmm_mpi.is_master != 0) {
        if (q.PM6 != 0)
            qm2_pm6_hof_module::hofcorrectiongradient(n, gradient);
        if ((q.DISPERSION | q.DISPERSION_HYDROGENPLUS) != 0)
            dh_correction_module::dh_correction_grad(
                n, {rs.qm_positions.data(), 3 * static_cast<std::size_t>(n)},
                {rs.qm_atomic_number_list.data(), static_cast<std::size_t>(n)}, q, gradient);
    }
    // Kept outside the master branch because this term receives the task index and count. The list
    // holds four atoms per linkage.
    if (nml.peptide_corr != 0 && qm2.peptide_link_count > 0) {
        const std::int64_t count = qm2.peptide_link_count;
        if (!qm2.peptide_link_atoms.allocated() || qm2.peptide_link_atoms.size() < 4 * count)
            fatal_line("QMMM: qm2_get_qm_forces: the peptide linkage list is missing.");
        const auto& mpi = qmmm_module::qmmm_mpi;
        peptide_gradient({rs.qm_positions.data(), 3 * static_cast<std::size_t>(n)},
                         {qm2.peptide_link_atoms.data(), static_cast<std::size_t>(4 * count)},
                         peptide_constant(q), mpi.task_index, mpi.task_count,
                         gradient.first(3 * static_cast<std::size_t>(n)));
    }
}

} // namespace kestro
