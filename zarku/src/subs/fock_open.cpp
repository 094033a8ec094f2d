#include "zarku/src/subs/fock_open.h"

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/linear_algebra.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/qm_timers.h"
#include "zarku/src/subs/eri_hrr.h"
#include "zarku/src/subs/eri_quartet.h"
#include "zarku/src/subs/eri_screen.h"

namespace zarku::zarku_oshell_eri_module {

namespace {

namespace bas = zarku_basis_module;

std::size_t sidx(int s) {
    return static_cast<std::size_t>(s - 1);
}

// The open-shell build's pair list and quartet work space.
Eri_pair_list oshell_pairs;
Eri_quartet_work oshell_work;

struct Range {
    int first = 0;
    int last = 0;
};

// The canonical function quartets of one part combination: i <= j, k <= l, i <= k, and j <= l
// when i = k. `distinct` shells (II < JJ, II < KK, KK < LL) make every combination canonical.
template <class Visit>
void canonical_quartets(Range ri, Range rj, Range rk, Range rl, bool distinct, Visit&& visit) {
    if (distinct) {
        for (int i = ri.first; i <= ri.last; ++i)
            for (int j = rj.first; j <= rj.last; ++j)
                for (int k = rk.first; k <= rk.last; ++k)
                    for (int l = rl.first; l <= rl.last; ++l)
                        visit(i, j, k, l);
        return;
    }
    for (int i = ri.first; i <= ri.last; ++i)
        for (int j = i > rj.first ? i : rj.first; j <= rj.last; ++j)
            for (int k = i > rk.first ? i : rk.first; k <= rk.last; ++k)
                for (int l = k > rl.first ? k : rl.first; l <= rl.last; ++l)
                    if (i < k || j <= l)
                        visit(i, j, k, l);
}

// One shell quartet: contraction, then every canonical integral to both operators.
void oshell(const Eri_shell_pair& bra, const Eri_shell_pair& ket, double dnmax, double c,
            double prim_cutoff, bool nodirect, const Oshell_matrices& mats) {
    Eri_quartet_work& w = oshell_work;
    contract_quartet(oshell_pairs, bra, ket, dnmax, prim_cutoff, true, false, w);
    if (nodirect)
        return;
    auto& rec = bas::zarku_basis;
    const int shells[4] = {bra.s, bra.t, ket.s, ket.t};
    const bool distinct = bra.s < bra.t && bra.s < ket.s && ket.s < ket.t;
    Hrr_quartet q = hrr_quartet(rec.ksumtype[sidx(bra.s)], rec.ksumtype[sidx(bra.t)],
                                rec.ksumtype[sidx(ket.s)], rec.ksumtype[sidx(ket.t)], bra, ket);
    auto klmn = rec.klmn_view();
    auto set_function = [&](int n, int f) {
        const auto un = static_cast<std::size_t>(n);
        for (int d = 0; d < 3; ++d)
            q.klmn[un][static_cast<std::size_t>(d)] = klmn(d + 1, f);
        q.cons[un] = rec.cons[static_cast<std::size_t>(f - 1)];
    };
    auto range = [&](int n, int l) {
        const int s = shells[n];
        const int base = rec.ksumtype[sidx(s)];
        return Range{base + rec.qsbasis(s, l), base + rec.qfbasis(s, l)};
    };
    for (int lI = bra.qstart_s; lI <= bra.qfinal_s; ++lI)
        for (int lJ = bra.qstart_t; lJ <= bra.qfinal_t; ++lJ)
            for (int lK = ket.qstart_s; lK <= ket.qfinal_s; ++lK)
                for (int lL = ket.qstart_t; lL <= ket.qfinal_t; ++lL) {
                    const Hrr_store S = w.part_store(lI, lJ, lK, lL);
                    q.ijtype = 10 * lI + lJ;
                    q.kltype = 10 * lK + lL;
                    q.ijkltype = ijkl_type_code(lI, lJ, lK, lL);
                    canonical_quartets(range(0, lI), range(1, lJ), range(2, lK), range(3, lL),
                                       distinct, [&](int i, int j, int k, int l) {
                                           set_function(0, i);
                                           set_function(1, j);
                                           set_function(2, k);
                                           set_function(3, l);
                                           double y = 0.0;
                                           hrrwhole(q, S, y);
                                           add_oshell_integral(i, j, k, l, y, c, mats);
                                       });
                }
}

} // namespace

void get_oshell_eri(int II) {
    namespace cut = zarku_cutoff_module;
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const auto& job = zarku_method_module::zarku_method;
    if (II == 1 || oshell_pairs.nshell != bas::nshell)
        build_eri_pair_list(oshell_pairs, -1.0);
    const int n = bas::nbasis;
    const Oshell_matrices mats{kestro::View2<const double>(q.dense.data(), n, n),
                               kestro::View2<const double>(q.denseb.data(), n, n), q.o.view(),
                               q.ob.view()};
    const double cutoff = job.integralcutoff;
    const int ns = bas::jshell;
    for (int JJ = II; JJ <= ns; ++JJ)
        for (int KK = II; KK <= ns; ++KK)
            for (int LL = KK; LL <= ns; ++LL) {
                const double S = cut::schwarz_product(II, JJ, KK, LL);
                if (!cut::schwarz_passes(S, cutoff))
                    continue;
                const double dnmax = cut::quartet_dnmax(II, JJ, KK, LL);
                if (!cut::quartet_passes(S, dnmax, cutoff))
                    continue;
                oshell(*oshell_pairs.find(II, JJ), *oshell_pairs.find(KK, LL), dnmax,
                       job.exxfraction, job.primitivecutoff, job.nodirect, mats);
            }
}

void get_oshell_eri_energy() {
    using zarku_timer_module::Timer_phases;
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const int n = bas::nbasis;
    zarku_timer_module::begin_phase(&Timer_phases::t_energy);
    q.electronic_energy =
        (q.electronic_energy + linear_algebra::sum2mat(q.dense.data(), q.o.data(), n) +
         linear_algebra::sum2mat(q.denseb.data(), q.ob.data(), n)) /
        2.0;
    zarku_timer_module::end_phase(&Timer_phases::t_energy);
}

} // namespace zarku::zarku_oshell_eri_module
