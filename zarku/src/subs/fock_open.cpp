#include "zarku/src/subs/fock_open.h"

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/fock_quartets.h"
#include "zarku/src/modules/linear_algebra.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/qm_timers.h"
#include "zarku/src/subs/eri_quartet.h"

namespace zarku::zarku_oshell_eri_module {

namespace {

namespace bas = zarku_basis_module;

// The open-shell build's pair list and quartet work space.
Eri_pair_list oshell_pairs;
Eri_quartet_work oshell_work;

} // namespace

void get_oshell_eri(int II) {
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const auto& job = zarku_method_module::zarku_method;
    if (II == 1 || oshell_pairs.nshell != bas::nshell)
        build_eri_pair_list(oshell_pairs, -1.0);
    const int n = bas::nbasis;
    const Oshell_matrices mats{kestro::View2<const double>(q.dense.data(), n, n),
                               kestro::View2<const double>(q.denseb.data(), n, n), q.o.view(),
                               q.ob.view()};
    for_each_screened_quartet(II, job.integralcutoff, [&](int JJ, int KK, int LL, double dnmax) {
        // Contraction, then every canonical integral to both operators.
        for_each_canonical_integral(oshell_pairs, oshell_work, *oshell_pairs.find(II, JJ),
                                    *oshell_pairs.find(KK, LL), dnmax, job.primitivecutoff,
                                    job.nodirect, [&](int i, int j, int k, int l, double y) {
                                        add_oshell_integral(i, j, k, l, y, job.exxfraction, mats);
                                    });
    });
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
