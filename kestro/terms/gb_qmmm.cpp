/*
 * Wraps the generalized Born kernel for runs with a QM region, with one step before it and one
 * after. The first sets the charges of the QM atoms, moves the MM atoms of link bonds, builds the
 * class table and saves the forces those MM atoms already carry. The second undoes the charges and
 * positions, splits what the kernel put on the moved atoms between the two ends of each link bond,
 * and adds the Lennard-Jones pairs that were left out. Both work on the same coordinates, charges
 * and forces and share one state object, so they belong in a pair around the kernel.
 */
#include "kestro/terms/gb_qmmm.h"

#include <cmath>

#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "xjq/qm_boundary_charges.h"
#include "xjq/qm_link_atoms.h"

namespace kestro::genborn {
namespace {

using qmmm_module::qmmm_nml;
using qmmm_module::qmmm_struct;

// The span is a view that owns nothing, so it is usable only while the array keeps its storage.
std::span<const std::int32_t> ints(const Allocatable<std::int32_t>& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}

std::span<const double> reals(const Allocatable<double>& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}

} // namespace

void gb_qmmm_prepare(std::int32_t natom, double* x, double* charge, const double* frc,
                     Gb_qmmm_state& st) {
    auto& s = qmmm_struct;
    // With qmgb above 1 the SCF charges are scaled by 18.2223 to the unit of the charge array: 0.5
    // becomes 9.11115. With qmgb 0 neither branch runs and the charges stay as they came in.
    if (qmmm_nml.qmgb == 1)
        qmmm_module::qmmm_restore_mm_charges(
            s.nquant, reals(s.qm_topology_charges), charge, s.mm_charges_scaled.data(),
            ints(s.qm_atom_number_list), qmmm_nml.chg_lambda, s.nlink, ints(s.link_atom_pairs),
            reals(s.link_partner_charges), false);
    else if (qmmm_nml.qmgb > 1)
        for (std::int32_t k = 1; k <= s.nquant_plus_nlink; ++k)
            charge[s.qm_atom_number_list(k) - 1] = qmmm_module::qm2_struct.scf_mchg(k) * 18.2223;
    qmmm_module::adj_mm_link_pair_crd(x);
    st.atom_class.assign(static_cast<std::size_t>(natom), 0);
    for (std::int32_t i = 1; i <= s.nquant; ++i)
        st.atom_class[static_cast<std::size_t>(s.qm_atom_number_list(i) - 1)] = 1;
    // frc may already hold other terms, so this copy is what lets the finish step tell the
    // kernel's part from the rest.
    st.link_force.assign(3 * static_cast<std::size_t>(s.nlink), 0.0);
    for (std::int32_t k = 1; k <= s.nlink; ++k) {
        const std::int32_t m = s.link_atom_pairs(2 * k - 1);
        // Set after the QM loop, so class 2 has the last word. Odd entries of link_atom_pairs are
        // MM atom numbers.
        st.atom_class[static_cast<std::size_t>(m - 1)] = 2;
        for (int c = 0; c < 3; ++c)
            st.link_force[3 * (k - 1) + c] = frc[3 * (m - 1) + c];
    }
}

void gb_qmmm_finish(const Gb_options& opt, const Gb_system& sys, double* x, double* charge,
                    double* frc, const Gb_qmmm_state& st, double& e_vdw) {
    auto& s = qmmm_struct;
    if (qmmm_nml.qmgb != 0) {
        qmmm_module::qm_zero_charges(charge, s.mm_charges_scaled.data(), false);
        if (s.nlink > 0)
            qmmm_module::qm_zero_mm_link_pair_main_chg(s.nlink, ints(s.link_atom_pairs), charge,
                                                       s.mm_charges_scaled.data(), false);
    }
    // Has to come before the force split and the Lennard-Jones loop, which both read x at the
    // atoms' own positions.
    qmmm_module::rst_mm_link_pair_crd(x);
    // What the kernel put on a link-bond MM atom acted on its link atom: the accumulator holds
    // minus that force (the link atom's gradient).
    for (std::int32_t k = 1; k <= s.nlink; ++k) {
        const std::int32_t m = s.link_atom_pairs(2 * k - 1);
        // The even entry is a position in the QM list, not an atom number, hence the second
        // lookup.
        const std::int32_t q = s.qm_atom_number_list(s.link_atom_pairs(2 * k));
        double acc[3], share[3];
        for (int c = 0; c < 3; ++c) {
            // If the saved force is 5 and the kernel left 7, acc is -2. With a share of -0.5 the
            // MM atom ends at 5.5 and the QM atom gains 1.5, so the kernel's 2 is split without
            // loss.
            acc[c] = st.link_force[3 * (k - 1) + c] - frc[3 * (m - 1) + c];
            frc[3 * (m - 1) + c] = st.link_force[3 * (k - 1) + c];
        }
        qmmm_module::distribute_lnk_f(share, acc, x + 3 * (m - 1), x + 3 * (q - 1),
                                      qmmm_nml.lnk_dis);
        for (int c = 0; c < 3; ++c) {
            frc[3 * (m - 1) + c] -= share[c];
            frc[3 * (q - 1) + c] -= acc[c] - share[c];
        }
    }
    if (s.nlink == 0)
        return;
    // Lennard-Jones of the link-bond MM atoms at their own positions.
    const int natom = sys.natom;
    const int max_i = sys.natbel > 0 ? sys.natbel : natom;
    // Running sums of the exclusion counts: the list of atom a fills entries first[a-1] up to, but
    // not including, first[a].
    std::vector<std::int64_t> first(static_cast<std::size_t>(natom) + 1, 0);
    for (int a = 0; a < natom; ++a)
        first[a + 1] = first[a] + sys.number_excluded_atoms[a];
    std::vector<char> mark(static_cast<std::size_t>(natom) + 1, 0);
    const double scale = static_cast<double>(opt.nrespai);
    for (std::int32_t k = 1; k <= s.nlink; ++k) {
        const std::int32_t m = s.link_atom_pairs(2 * k - 1);
        std::fill(mark.begin(), mark.end(), 0);
        // An excluded pair may be stored in the list of its lower-numbered atom, so earlier atoms'
        // lists are searched for m as well. A placeholder 0 in m's own list only sets the unused
        // mark[0].
        for (int a = 1; a < m; ++a)
            for (std::int64_t e = first[a - 1]; e < first[a]; ++e)
                if (sys.excluded_atoms_list[e] == m)
                    mark[a] = 1;
        for (std::int64_t e = first[m - 1]; e < first[m]; ++e)
            mark[sys.excluded_atoms_list[e]] = 1;
        // Marks m itself and the link-bond MM atoms already handled, so a pair of two such atoms
        // counts once: with two links, the first pass takes the pair and the second skips it.
        for (std::int32_t l = 1; l <= k; ++l)
            mark[s.link_atom_pairs(2 * l - 1)] = 1;
        const double* xm = x + 3 * (m - 1);
        const int* row = sys.nonbonded_parm_index + (sys.atom_type_index[m - 1] - 1) * sys.ntypes;
        for (int j = 1; j <= max_i; ++j) {
            if (mark[j] != 0)
                continue;
            const double* xj = x + 3 * (j - 1);
            const double d[3] = {xm[0] - xj[0], xm[1] - xj[1], xm[2] - xj[2]};
            const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            if (r2 > opt.cut)
                continue;
            const int n = row[sys.atom_type_index[j - 1] - 1];
            // Such an index points at no coefficient, since cn1 and cn2 are read at n - 1.
            if (n <= 0)
                continue;
            const double r2inv = 1.0 / r2, r6 = r2inv * r2inv * r2inv;
            const double a = sys.cn1[n - 1] * r6 * r6, b = sys.cn2[n - 1] * r6;
            e_vdw += a - b;
            // This is -(dE/dr)/r, positive for repulsion: with both coefficients and r equal to 1
            // it is 6, pushing m away from j. Only the force carries the nrespai factor; the
            // energy does not.
            const double de = (12.0 * a - 6.0 * b) * r2inv * scale;
            for (int c = 0; c < 3; ++c) {
                frc[3 * (j - 1) + c] -= de * d[c];
                frc[3 * (m - 1) + c] += de * d[c];
            }
        }
    }
}

} // namespace kestro::genborn
