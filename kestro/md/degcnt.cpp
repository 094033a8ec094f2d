/*
 * Counts the degrees of freedom of two groups of atoms, three for each counted atom less one for
 * each held bond. The atoms are tallied first, then one lambda walks the bond lists that ntc
 * selects, and the differences go out through rndfp and rndfs. The same test, first(), sorts atoms
 * and bond ends, so both tallies use one split.
 */
#include "kestro/md/degcnt.h"

#include "kestro/core/input_checks.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro_build_config.h"

namespace kestro {

void degcnt(std::int32_t ibelly, std::int32_t natom, const std::int32_t* belly_group,
            std::int32_t boundary, std::int32_t nbonh, std::int32_t nbona, std::int32_t nbper,
            const std::int32_t* ibh, const std::int32_t* jbh, const std::int32_t* iba,
            const std::int32_t* jba, const std::int32_t* ibp, const std::int32_t* jbp,
            std::int32_t ntc, const std::int32_t*, std::int32_t, std::int32_t, std::int32_t,
            const std::int32_t*, double& rndfp, double& rndfs, const std::int32_t* les_cnum,
            double temp0les) {
    const bool belly = ibelly > 0;
    // The regions: atoms 1..boundary and the rest, or with a separate LES bath the plain atoms
    // and the copies.
    const bool les_bath = build::les && les_cnum != nullptr && temp0les >= 0.0;
    const auto first = [&](std::int32_t a) {
        return les_bath ? les_cnum[a - 1] == 0 : a <= boundary;
    };
    double n1 = 0.0, n2 = 0.0;
    if (belly || les_bath) {
        for (std::int32_t a = 1; a <= natom; ++a)
            if (!belly || belly_group[a - 1] > 0)
                (first(a) ? n1 : n2) += 1.0;
    } else {
        n1 = boundary;
        n2 = natom - boundary;
    }

    double c1 = 0.0;
    double c2 = 0.0;
    const auto count = [&](std::int32_t nb, const std::int32_t* ib, const std::int32_t* jb) {
        for (std::int32_t b = 0; b < nb; ++b) {
            const std::int32_t i = ib[b] / 3 + 1;
            const std::int32_t j = jb[b] / 3 + 1;
            // A bond is skipped only when both ends are frozen; with one moving end it still
            // removes a degree of freedom.
            if (belly && belly_group[i - 1] <= 0 && belly_group[j - 1] <= 0)
                continue;
            if (first(i) && first(j)) {
                c1 += 1.0;
            } else if (!first(i) && !first(j)) {
                c2 += 1.0;
            } else {
                // With boundary 3 of 6 atoms, no belly, two bonds inside 1..3 and one bond 3-4, c1
                // is 2.5 and c2 is 0.5, so rndfp = 6.5 and rndfs = 8.5.
                c1 += 0.5;
                c2 += 0.5;
            }
        }
    };
    if (ntc >= 2)
        count(nbonh, ibh, jbh);
    if (ntc == 3) {
        if (qmmm_module::qmmm_nml.ifqnt > 0)
            kestro_bomb("degcnt", "NTC=3 Invalid with ifqnt>0",
                        "Only NTC=1 or NTC=2 is available with QMMM runs.");
        count(nbona, iba, jba);
        count(nbper, ibp, jbp);
    }
    rndfp = 3.0 * n1 - c1;
    rndfs = 3.0 * n2 - c2;
}

} // namespace kestro
