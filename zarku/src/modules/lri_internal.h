// Pieces shared by the Gaussian-charge integrals and their gradient.
#pragma once

#include <array>
#include <cstddef>

#include "zarku/src/modules/lri.h"

namespace zarku::lri_detail {

// Functions first .. last of one momentum part of a shell.
struct Functions {
    int first = 0;
    int last = -1;
};
Functions shell_part(int s, int l);
std::array<int, 3> powers(int f);
double cons(int f);

// The contracted classes (e | g_C) of one shell pair, e = 1 .. ne, per part combination and
// slice (0 plain, 1 and 2 with the weights 2 alpha and 2 beta of the bra primitives).
struct Pair_stores {
    const double* base = nullptr;
    int ne = 0;
    int qs_s = 0, qs_t = 0;
    int nparts_s = 1, nparts_t = 1;
    int nslice = 1;
    const double* at(int lI, int lJ, int slice) const {
        const int c = (lI - qs_s) + nparts_s * (lJ - qs_t);
        return base + static_cast<std::size_t>(ne) *
                          static_cast<std::size_t>(c + nparts_s * nparts_t * slice);
    }
};
// Contracts the shell pair against the charge into w.store, the bra raised by one momentum
// level when `derivatives` is set.
Pair_stores contract_pair(const Eri_pair_list& list, const Eri_shell_pair& p,
                          const Gaussian_charge& g, bool derivatives, Lri_work& w);

// (ti tj | g_C) from one contracted store by the horizontal recurrence (without cons).
double pair_value(const double* A, const double* B, const std::array<int, 3>& ti,
                  const std::array<int, 3>& tj, const double* S);

} // namespace zarku::lri_detail
