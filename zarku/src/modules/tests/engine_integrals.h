// Test support: every (ij|kl) of the current basis from the engine's unscreened quartet
// contraction, over every ordered shell quartet, for brute-force references.
#pragma once

#include <vector>

#include "zarku/src/modules/basis.h"
#include "zarku/src/subs/eri_quartet.h"

namespace zarku::testing {

// store(i, j, k, l, value) for every function quartet of the basis.
template <class Store> void for_each_engine_integral(Store&& store) {
    Eri_pair_list list;
    build_eri_pair_list(list, -1.0);
    Eri_quartet_work w;
    std::vector<double> out;
    const int ns = zarku_basis_module::nshell;
    for (int s1 = 1; s1 <= ns; ++s1)
        for (int s2 = 1; s2 <= ns; ++s2)
            for (int s3 = 1; s3 <= ns; ++s3)
                for (int s4 = 1; s4 <= ns; ++s4) {
                    const Eri_shell_pair& bra = *list.find(s1, s2);
                    const Eri_shell_pair& ket = *list.find(s3, s4);
                    contract_quartet(list, bra, ket, 1.0, 0.0, false, false, w);
                    const Shell_block b[4] = {shell_block(s1), shell_block(s2), shell_block(s3),
                                              shell_block(s4)};
                    out.resize(static_cast<std::size_t>(b[0].count * b[1].count * b[2].count *
                                                        b[3].count));
                    quartet_integrals(list, bra, ket, w, out.data());
                    std::size_t k = 0;
                    for (int d = 0; d < b[3].count; ++d)
                        for (int c = 0; c < b[2].count; ++c)
                            for (int e = 0; e < b[1].count; ++e)
                                for (int a = 0; a < b[0].count; ++a)
                                    store(b[0].first + a, b[1].first + e, b[2].first + c,
                                          b[3].first + d, out[k++]);
                }
}

} // namespace zarku::testing
