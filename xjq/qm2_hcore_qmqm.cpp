/*
 * Builds the one-electron matrix of the QM region along with its rotated two-electron integrals
 * and core repulsion energy. The shorter qm2_hcore_qmqm gathers the region's lists and method
 * flags into a Qmqm_region, checks the sizes of h and w, and calls the kernel of the same name.
 * The kernel first assigns the one-centre diagonal, then walks the atom pairs, adding to h and
 * e_core and laying the integrals end to end in w. The allocation routine creates the integral
 * store and, when the option asks for it, the per-pair store that the wrapper hands on.
 */
#include "xjq/qm2_hcore_qmqm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/mexit.h"
#include "xjq/qm2_calc_rij_and_eqns.h"
#include "xjq/qm2_h1elec.h"
#include "xjq/qm2_repp.h"
#include "xjq/qm2_repp_d.h"
#include "xjq/rotation.h"

namespace kestro {
namespace {

constexpr double bohr2_per_angstrom2 = 3.5710643119105887;
constexpr double resonance_cut_bohr2 = 357.10643119105885; // (10 A)^2

} // namespace

void qm2_allocate_qmqm_e_repul(std::int32_t twoe_count) {
    auto& q = qmmm_module::qm2_struct;
    if (twoe_count < 0 || !q.two_electron_integrals.allocate(twoe_count))
        aass("ier == 0", "qm2_allocate_e_repul", 30);
    if (qmmm_module::qmmm_nml.qmqm_erep_incore != 0) {
        const std::int64_t n = qmmm_module::qmmm_struct.nquant_plus_nlink;
        // Each pair takes 22 values: 3 atoms make 3 pairs and 66 values. n is 64-bit so that the
        // product is formed without 32-bit overflow.
        if (n < 0 || !q.qmqm_erep_store.allocate(22 * (n * (n - 1) / 2)))
            aass("ier == 0", "qm2_allocate_e_repul", 46);
    }
}

void qm2_hcore_qmqm(const qm2_params_module::Qm2_params_type& p, const Qmqm_region& g,
                    std::span<double> h, std::span<double> w, double& e_core,
                    std::span<double> local) {
    std::fill(w.begin(), w.end(), 0.0);
    e_core = 0;
    const auto H = [&](std::int64_t k) -> double& { return h[static_cast<std::size_t>(k - 1)]; };
    // atom_orb_range holds a first and a last orbital for each atom, so the first orbital of atom
    // 2 is at index 3.
    const auto first_orb = [&](int a) { return p.atom_orb_range(2 * std::int64_t{a - 1} + 1); };
    // These are assignments, so the loop must finish before the pair loop adds its terms to h.
    // atom_uspd holds three values per atom, for s, p and d: atom 2 reads entries 4, 5 and 6.
    for (int a = g.first_atom; a <= g.last_atom; ++a) {
        const int n = p.atom_norbs(a);
        if (n <= 0)
            continue;
        const int f = first_orb(a);
        H(p.tri_diag(f)) = p.atom_uspd(3 * std::int64_t{a - 1} + 1);
        if (n >= 4)
            for (int k = f + 1; k <= f + 3; ++k)
                H(p.tri_diag(k)) = p.atom_uspd(3 * std::int64_t{a - 1} + 2);
        if (n > 8)
            for (int k = f + 4; k <= f + 8; ++k)
                H(p.tri_diag(k)) = p.atom_uspd(3 * std::int64_t{a - 1} + 3);
    }

    // pos is where the next pair's block starts in w and advances by the count each rotation
    // reports, since blocks differ in size. c numbers the pairs from 1.
    std::size_t pos = 0;
    std::int64_t c = 0;
    std::array<double, 81> block{};
    std::array<double, 22> ri{};
    std::array<double, 20> core{};
    std::array<double, 100> wp{};
    rotation::Rotation_table t{};
    const double* x = g.coords.data();
    const int norbs = g.natoms > 0 ? p.atom_orb_range(2 * std::int64_t{g.natoms}) : 0;
    for (int i = 2; i <= g.natoms; ++i) {
        const double* xi = x + 3 * (i - 1);
        const int fi = first_orb(i), ni = p.atom_norbs(i), ti = g.type_index[i - 1];
        for (int j = 1; j < i; ++j) {
            ++c;
            const double* xj = x + 3 * (j - 1);
            const int fj = first_orb(j), nj = p.atom_norbs(j), tj = g.type_index[j - 1];
            const double d[3] = {xj[0] - xi[0], xj[1] - xi[1], xj[2] - xi[2]};
            const double r2a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            const double r = std::sqrt(r2a);
            // r2 is in bohr squared for the resonance terms, while r stays in angstrom. Atoms 2 A
            // apart have r2a 4 and r2 about 14.28.
            const double r2 = r2a * bohr2_per_angstrom2;
            // Pair (3,1) is the second pair, so its 22 values start at offset 22. A null pointer
            // stands for no store.
            double* keep = local.empty() ? nullptr : local.data() + 22 * (c - 1);
            const Core_pair cp{i, j, ti, tj, g.atomic_number[i - 1], g.atomic_number[j - 1]};
            // One atom with more than 8 orbitals sends the whole pair down this path, which works
            // on h and w directly instead of going through block and wp.
            if (ni > 8 || nj > 8) {
                if (r2 < resonance_cut_bohr2)
                    qm2_h1elec_d(p, g.ntypes, r2, xi, xj, ni, nj, fi, fj, ti, tj, norbs, h);
                ri.fill(0.0);
                core.fill(0.0);
                rotation::getrotationmatrix(d, t, 1);
                const int count = qm2_rotate_qmqm_d(p, g.d_method, {i, j, ti, tj}, cp.za, cp.zb, xi,
                                                    xj, t, w.subspan(pos), ri, core, keep);
                rotation::rotatecore(fi, fj, ni, nj, p.tri_diag(fi), p.tri_diag(fj), core, t, h);
                e_core += qm2_core_core_repulsion(p, g.ntypes, g.method, cp, r, 1.0 / r, ri[0]);
                pos += static_cast<std::size_t>(count);
                continue;
            }
            if (r2 < resonance_cut_bohr2) {
                block.fill(0.0);
                qm2_h1elec(p, g.ntypes, r2, xi, xj, ni, nj, block, ti, tj);
                // Atom i comes after j, so its orbitals are the rows of the packed lower triangle.
                // block has a column stride of 9: the second orbital of i with the third of j is
                // block[1 + 9 * 2], element 19.
                for (int I = fi; I < fi + ni; ++I)
                    for (int J = fj; J < fj + nj && J <= I; ++J)
                        H(p.tri_offset(I) + J) += block[(I - fi) + 9 * (J - fj)];
            }
            ri.fill(0.0);
            core.fill(0.0);
            rotation::getrotationmatrix(d, t, 0);
            int count = 0;
            // This call has to come before the steps below: they use count, core and ri[0].
            qm2_rotate_qmqm(p, g.d_method, {i, j, ti, tj}, xi, xj, wp, count, ri, core, keep);
            std::copy_n(wp.begin(), count, w.begin() + static_cast<std::ptrdiff_t>(pos));
            rotation::rotatecore(fi, fj, ni, nj, p.tri_diag(fi), p.tri_diag(fj), core, t, h);
            e_core += qm2_core_core_repulsion(p, g.ntypes, g.method, cp, r, 1.0 / r, ri[0]);
            pos += static_cast<std::size_t>(count);
        }
    }
}

void qm2_hcore_qmqm(std::span<const double> coords, std::span<double> h, std::span<double> w,
                    double& e_core) {
    const auto& rs = qmmm_module::qmmm_struct;
    const auto& nml = qmmm_module::qmmm_nml;
    const auto& q = nml.qmtheory;
    auto& qm2 = qmmm_module::qm2_struct;
    const std::int32_t n = rs.nquant_plus_nlink;
    Qmqm_region g;
    g.natoms = n;
    g.ntypes = rs.qm_type_count;
    // coords must hold at least 3n values, because first() requires it.
    g.coords = coords.first(3 * static_cast<std::size_t>(n));
    g.type_index = {rs.qm_atom_type_index.data(), static_cast<std::size_t>(n)};
    g.atomic_number = {rs.qm_atomic_number_list.data(), static_cast<std::size_t>(n)};
    const Qm_atom_range range = qm_atom_range(n);
    g.first_atom = range.first;
    g.last_atom = range.last;
    g.method = core_core_method(q);
    g.d_method = (q.AM1_D | q.MNDO_D | q.PM6) != 0;
    // Larger spans are accepted. The check comes before the kernel, which writes by computed
    // positions without testing them.
    if (static_cast<std::int64_t>(w.size()) < qm2.two_electron_count ||
        static_cast<std::int64_t>(h.size()) < qm2.packed_size)
        fatal_line("QMMM: qm2_hcore_qmqm: the matrices are smaller than the region's counts.");
    std::span<double> local;
    if (nml.qmqm_erep_incore != 0 && qm2.qmqm_erep_store.allocated())
        local = {qm2.qmqm_erep_store.data(), static_cast<std::size_t>(qm2.qmqm_erep_store.size())};
    qm2_hcore_qmqm(qmmm_module::qm2_params, g, h, w, e_core, local);
}

} // namespace kestro
