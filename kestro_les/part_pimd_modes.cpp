// Normal-mode transforms of path integrals whose beads are the LES copies of each atom, all held
// in this process: copy k of an atom takes row k of the matrix applied to that atom's copies.
#include <cstdint>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/core/lesi.h"
#include "kestro/core/memory.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/sampling/pimd.h"

namespace kestro {

void part_check_copy_layout() {
    const std::int32_t natom = memory_module::memory.natom;
    const std::int32_t p = pimd_vars::nbead;
    const auto& cnum = les::lesi.les_cnum;
    if (cnum.size() < static_cast<std::size_t>(natom > 0 ? natom : 0))
        fatal_line(" part_pimd: the copy numbers do not cover the " + std::to_string(natom) +
                   " atoms");
    const auto bad = [&](std::int32_t i, const std::string& why) {
        fatal_line(" part_pimd: atom " + std::to_string(i) + " breaks the copy layout: " + why);
    };
    // Walk family by family: a copy 1 opens one, and its nbead copies follow in order.
    std::int32_t i = 1;
    while (i <= natom) {
        const std::int32_t k = cnum[static_cast<std::size_t>(i - 1)];
        if (k == 0) {
            ++i;
            continue;
        }
        if (k != 1)
            bad(i, "copy " + std::to_string(k) + " does not follow copy " + std::to_string(k - 1));
        if (p < 1 || i + p - 1 > natom)
            bad(i, "its " + std::to_string(p) + " copies run past the last atom " +
                       std::to_string(natom));
        for (std::int32_t j = 1; j < p; ++j)
            if (cnum[static_cast<std::size_t>(i + j - 1)] != j + 1)
                bad(i + j, "copy number " +
                               std::to_string(cnum[static_cast<std::size_t>(i + j - 1)]) +
                               " where copy " + std::to_string(j + 1) + " belongs");
        i += p;
    }
}

void trans_part(const double* in, double* out, const double* m) {
    if (in == out)
        fatal_line(" trans_part: the output array is the input array");
    part_check_copy_layout();
    const std::int32_t natom = memory_module::memory.natom;
    const std::int64_t p = pimd_vars::nbead;
    const auto& cnum = les::lesi.les_cnum;
    for (std::int32_t i = 1; i <= natom; ++i) {
        const std::int32_t k = cnum[static_cast<std::size_t>(i - 1)];
        double* w = out + 3 * std::int64_t{i - 1};
        if (k == 0) {
            for (int c = 0; c < 3; ++c)
                w[c] = in[3 * std::int64_t{i - 1} + c];
            continue;
        }
        const double* u = in + 3 * std::int64_t{i - k}; // the family's first copy
        for (int c = 0; c < 3; ++c) {
            double s = 0;
            for (std::int64_t j = 0; j < p; ++j) // m is column-major (P, P): M(k, j)
                s += m[j * p + (k - 1)] * u[3 * j + c];
            w[c] = s;
        }
    }
}

} // namespace kestro
