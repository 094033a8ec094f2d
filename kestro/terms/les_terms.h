// Term weights of the LES build: the pair factor of a 1-4 pair (row of its first atom's LES
// type, column of its fourth's) and, in path-integral runs over the copies, each term's energy
// added to the bead of the first of its atoms that is a copy (all beads alike, 1/nbead each,
// when none is).
#pragma once

#include <cstdint>

#include "kestro/core/fatal.h"
#include "kestro/core/lesi.h"
#include "kestro/core/lesr.h"
#include "kestro/methods/method_switches.h"

namespace kestro::bonded {

struct Les_terms {
    static constexpr bool weighted = false;
    static constexpr bool les = true;
    double weight(int, const std::int32_t*) const { return 1.0; }
    // Without LES records (no LES system set up) every factor is 1 and no atom is a copy.
    double pair14_factor(std::int32_t i3, std::int32_t l3) const {
        const auto& t = les::lesi.les_type;
        const auto ai = static_cast<std::size_t>(i3 / 3), al = static_cast<std::size_t>(l3 / 3);
        if (les::lesi.les_ntyp <= 0 || ai >= t.size() || al >= t.size())
            return 1.0;
        const std::int32_t row = (t[ai] - 1) * les::lesi.les_ntyp;
        return les::lesr.les_fac[static_cast<std::size_t>(row + t[al] - 1)];
    }
    bool beads() const { return pimd_vars::ipimd > 0; }
    // Offsets of the term's atoms in its own order (first atom first).
    void bead(int n, const std::int32_t* offsets, double e) const {
        auto& nrg = pimd_vars::nrg_all;
        const std::int32_t nbead = pimd_vars::nbead;
        for (int a = 0; a < n; ++a) {
            const auto atom = static_cast<std::size_t>(offsets[a] / 3);
            const auto& cnum = les::lesi.les_cnum;
            const std::int32_t c = atom < cnum.size() ? cnum[atom] : 0;
            if (c == 0)
                continue;
            if (c > nbead || static_cast<std::size_t>(c) > nrg.size())
                fatal_line(" LES: a copy number is past the bead count of the path integral");
            nrg[static_cast<std::size_t>(c - 1)] += e;
            return;
        }
        if (static_cast<std::size_t>(nbead) > nrg.size())
            fatal_line(" LES: the per-bead energies are not laid out for the bead count");
        for (std::int32_t b = 0; b < nbead; ++b)
            nrg[static_cast<std::size_t>(b)] += e * pimd_vars::nbead_inv;
    }
};

} // namespace kestro::bonded
