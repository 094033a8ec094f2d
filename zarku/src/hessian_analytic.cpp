// The analytic Hartree-Fock Hessian driver: explicit terms into the lower triangle, the
// coupled-perturbed response once, then per coordinate the density-derivative terms, and the
// mirror of the lower triangle.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zarku/src/hessian_analytic.h"
#include "zarku/src/hessian_basis.h"
#include "zarku/src/hessian_cphf.h"
#include "zarku/src/hessian_cphf_detail.h"
#include "zarku/src/hessian_eri_second.h"
#include "zarku/src/hessian_terms.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/memory_need.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/scratch.h"
#include "zarku/src/modules/zarku_threads.h"

namespace zarku {

namespace calc = zarku_calculated_module;
namespace mol = zarku_molspec_module;

namespace {

// Adds the point-charge second derivatives of the nuclear repulsion to the lower triangle.
void nuclear_repulsion(const kestro::View2<double>& h) {
    const auto& Z = mol::zarku_molspec.nuccharge;
    for (int I = 1; I < mol::natom; ++I)
        for (int J = I + 1; J <= mol::natom; ++J) {
            double R[3];
            for (int c = 0; c < 3; ++c)
                R[c] = mol::xyz[static_cast<std::size_t>(3 * (I - 1) + c)] -
                       mol::xyz[static_cast<std::size_t>(3 * (J - 1) + c)];
            const double r2 = R[0] * R[0] + R[1] * R[1] + R[2] * R[2];
            const double q =
                Z[static_cast<std::size_t>(I - 1)] * Z[static_cast<std::size_t>(J - 1)];
            const double t3 = std::pow(r2, -1.5), t5 = 3.0 * std::pow(r2, -2.5);
            for (int a = 1; a <= 3; ++a)
                for (int b = 1; b <= 3; ++b) {
                    const double v = q * (t5 * R[a - 1] * R[b - 1] - (a == b ? t3 : 0.0));
                    if (b <= a) {
                        h(3 * (I - 1) + a, 3 * (I - 1) + b) += v;
                        h(3 * (J - 1) + a, 3 * (J - 1) + b) += v;
                    }
                    h(3 * (J - 1) + a, 3 * (I - 1) + b) -= v;
                }
        }
}

// The weight of one quartet class in an unrestricted SCF, which has the exchange of each spin
// on its own: summed over its distinct orders (pq|rs) as 1/2 P_T(p,q) P_T(r,s) -
// 1/2 [P_a(p,r) P_a(q,s) + P_b(p,r) P_b(q,s)], the closed-shell weight when both spin densities
// are half the total.
double open_shell_weight(const kestro::View2<const double>& Pa,
                         const kestro::View2<const double>& Pb, int I, int J, int K, int L) {
    double w = 0.0;
    for (const auto& o : quartet_orders(I, J, K, L)) {
        if (o[0] == 0)
            continue;
        const int p = o[0], r = o[2];
        const int qq = o[1], s = o[3];
        w += 0.5 * (Pa(p, qq) + Pb(p, qq)) * (Pa(r, s) + Pb(r, s)) -
             0.5 * (Pa(p, r) * Pa(qq, s) + Pb(p, r) * Pb(qq, s));
    }
    return w;
}

} // namespace

namespace hessian_detail {

// The quartet walk with the second-derivative integrals, each class weighted by its share of
// the two-electron energy. The first indices are split into fixed blocks (longest first), each
// block adding into a Hessian of its own; the blocks' Hessians are summed in block order, so
// the result has the same bits on any count of threads.
void eri_hessian_reference(const kestro::View2<double>& h) {
    namespace threads = zarku_threads_module;
    const auto& q = calc::zarku_qm_struct;
    const int n = zarku_basis_module::nbasis;
    const bool open = zarku_method_module::zarku_method.unrst;
    const auto D = std::as_const(q.dense).view();
    const auto Pb = open ? std::as_const(q.denseb).view() : D;
    const int ncoord = 3 * mol::natom;
    const auto size = static_cast<std::size_t>(ncoord) * static_cast<std::size_t>(ncoord);
    std::vector<double> cost(static_cast<std::size_t>(std::max(n, 0)));
    for (int I = 1; I <= n; ++I) {
        const double rest = n - I + 1;
        cost[static_cast<std::size_t>(I - 1)] = rest * rest * rest;
    }
    const int blocks = std::min(threads::work_blocks(size), std::max(n, 1));
    const auto owned = threads::longest_first(cost, blocks);
    std::vector<std::vector<double>> part(owned.size(), std::vector<double>(size, 0.0));
    zarku_memory_module::refuse_blas_callers_beyond_memory(threads::job_threads());
    const threads::Serial_blas serial;
    threads::run_blocks(static_cast<int>(owned.size()), threads::job_threads(), [&](int b) {
        auto& mine = part[static_cast<std::size_t>(b)];
        const kestro::View2<double> hb(mine.data(), ncoord, ncoord);
        for (const int task : owned[static_cast<std::size_t>(b)]) {
            const int I = task + 1;
            if (!open) {
                hessian_detail::for_each_weighted_quartet_of(
                    I, n, D, [&](int i, int j, int k, int l, double w) {
                        hess2elec_into(i, j, k, l, w, hb);
                    });
                continue;
            }
            hessian_detail::for_each_quartet_class_of(I, n, [&](int i, int j, int k, int l) {
                if (i == j && j == k && k == l)
                    return;
                hess2elec_into(i, j, k, l, open_shell_weight(D, Pb, i, j, k, l), hb);
            });
        }
    });
    std::vector<const double*> parts;
    for (const auto& p : part)
        parts.push_back(p.data());
    threads::sum_in_order(h.data(), parts, size, threads::job_threads());
}

} // namespace hessian_detail

void hfhessian() {
    auto& q = calc::zarku_qm_struct;
    const auto h = hessian_detail::checked_hessian("hfhessian");
    const int ncoord = 3 * mol::natom;
    q.hessian.zero();

    nuclear_repulsion(h);
    hess1elec();
    hessnucattr();
    eri_hessian(h);

    Closed_shell_beta beta;
    const Cphf_spaces s = cphf_spaces();
    // The power work matrix and the solutions of every coordinate, one column each.
    calc::Qm_array<double> P, U;
    P.allocate(s.d, s.d);
    U.allocate(s.d, ncoord);
    build_cphfa();
    scalecphfa();
    q.cphfb.zero();
    formcphfb();

    const Hessian_integrals d = hessian_integrals();
    zarku_scratch_module::allocate_zarku_scratch(zarku_scratch_module::zarku_scratch, s.n);
    cphf_solve_all({U.data(), static_cast<std::size_t>(U.size())},
                   {P.data(), static_cast<std::size_t>(P.size())});
    const auto dd = static_cast<std::size_t>(s.d);
    for (int c = 1; c <= ncoord; ++c) {
        const std::span<double> u(U.data() + dd * static_cast<std::size_t>(c - 1), dd);
        dmxderiv(c, u);
        hfdmxderuse(c, d);
        ewtdmxder(c, d);
    }
    for (int c = 1; c < ncoord; ++c)
        for (int k = c + 1; k <= ncoord; ++k)
            h(c, k) = h(k, c);
}

} // namespace zarku
