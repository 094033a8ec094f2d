#include "zarku/src/modules/fock_closed.h"

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/linear_algebra.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/qm_timers.h"
#include "zarku/src/subs/eri_hrr.h"
#include "zarku/src/subs/eri_screen.h"

namespace zarku::zarku_cshell_eri_module {

namespace {

namespace bas = zarku_basis_module;

std::size_t sidx(int s) {
    return static_cast<std::size_t>(s - 1);
}

// The process's pair list and quartet work space.
Eri_pair_list scf_pairs;
Eri_quartet_work scf_work;

} // namespace

void cshell(const Eri_shell_pair& bra, const Eri_shell_pair& ket, double dnmax,
            const Cshell_build& b) {
    Eri_quartet_work& w = *b.work;
    contract_quartet(*b.pairs, bra, ket, dnmax, b.prim_cutoff, true, false, w);
    if (b.nodirect)
        return;
    auto& rec = bas::zarku_basis;
    const int shells[4] = {bra.s, bra.t, ket.s, ket.t};
    const bool distinct = bra.s < bra.t && bra.s < ket.s && ket.s < ket.t;
    // One quartet description per part combination; the functions change inside.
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
        return Function_range{base + rec.qsbasis(s, l), base + rec.qfbasis(s, l)};
    };
    for (int lI = bra.qstart_s; lI <= bra.qfinal_s; ++lI)
        for (int lJ = bra.qstart_t; lJ <= bra.qfinal_t; ++lJ)
            for (int lK = ket.qstart_s; lK <= ket.qfinal_s; ++lK)
                for (int lL = ket.qstart_t; lL <= ket.qfinal_t; ++lL) {
                    const Hrr_store S = w.part_store(lI, lJ, lK, lL);
                    q.ijtype = 10 * lI + lJ;
                    q.kltype = 10 * lK + lL;
                    q.ijkltype = ijkl_type_code(lI, lJ, lK, lL);
                    auto integral = [&](int i, int j, int k, int l) {
                        set_function(0, i);
                        set_function(1, j);
                        set_function(2, k);
                        set_function(3, l);
                        double y = 0.0;
                        hrrwhole(q, S, y);
                        return y;
                    };
                    cshell_function_quartets(range(0, lI), range(1, lJ), range(2, lK), range(3, lL),
                                             distinct, integral, b.c, b.D, b.O);
                }
}

void cshell_first_shell(int II, const Cshell_build& b) {
    namespace cut = zarku_cutoff_module;
    const int ns = bas::jshell;
    for (int JJ = II; JJ <= ns; ++JJ)
        for (int KK = II; KK <= ns; ++KK)
            for (int LL = KK; LL <= ns; ++LL) {
                const double S = cut::schwarz_product(II, JJ, KK, LL);
                if (!cut::schwarz_passes(S, b.int_cutoff))
                    continue;
                const double dnmax = cut::quartet_dnmax(II, JJ, KK, LL);
                if (!cut::quartet_passes(S, dnmax, b.int_cutoff))
                    continue;
                cshell(*b.pairs->find(II, JJ), *b.pairs->find(KK, LL), dnmax, b);
            }
}

void get_cshell_eri(int II) {
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const auto& m = zarku_method_module::zarku_method;
    if (II == 1 || scf_pairs.nshell != bas::nshell)
        build_eri_pair_list(scf_pairs, -1.0);
    const int n = bas::nbasis;
    Cshell_build b;
    b.pairs = &scf_pairs;
    b.work = &scf_work;
    b.D = kestro::View2<const double>(q.dense.data(), n, n);
    b.O = q.o.view();
    b.c = m.exxfraction;
    b.int_cutoff = m.integralcutoff;
    b.prim_cutoff = m.primitivecutoff;
    b.nodirect = m.nodirect;
    cshell_first_shell(II, b);
}

void get_cshell_eri_energy() {
    using zarku_timer_module::Timer_phases;
    auto& q = zarku_calculated_module::zarku_qm_struct;
    zarku_timer_module::begin_phase(&Timer_phases::t_energy);
    q.electronic_energy =
        (q.electronic_energy +
         linear_algebra::sum2mat(q.dense.data(), q.o.data(), zarku_basis_module::nbasis)) /
        2.0;
    zarku_timer_module::end_phase(&Timer_phases::t_energy);
}

} // namespace zarku::zarku_cshell_eri_module
