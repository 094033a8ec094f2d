// Radial Slater-Condon integrals against their closed forms for 1s and 2p shells, and the
// one-centre integral list's symmetric entries.
#include "xjq/slater_overlap.h"

#include <gtest/gtest.h>

#include "xjq/mndo_charge_separation.h"

namespace kestro {
namespace {

using slateroverlap::getslatercondonparameter;

TEST(SlaterCondon, ClosedForms) {
    struct Case {
        const char* name;
        int k, n;
        double zeta, hartree_per_zeta;
    };
    // F0(1s, 1s) = 5/8 zeta; F0(2p, 2p) = 93/256 zeta; F2(2p, 2p) = 45/256 zeta (hartree).
    const Case cases[] = {{"F0 1s", 0, 1, 1.3, 5.0 / 8},
                          {"F0 2p", 0, 2, 2.1, 93.0 / 256},
                          {"F2 2p", 2, 2, 2.1, 45.0 / 256}};
    for (const auto& c : cases)
        EXPECT_NEAR(
            getslatercondonparameter(c.k, c.n, c.zeta, c.n, c.zeta, c.n, c.zeta, c.n, c.zeta),
            27.21 * c.hartree_per_zeta * c.zeta, 1e-11)
            << c.name;
    EXPECT_EQ(getslatercondonparameter(0, 1, 1.0, 1, 0.0, 1, 1.0, 1, 1.0), 0.0);
}

TEST(SlaterCondon, OneCentreListRelations) {
    mndochargeseparation::Slater_condon sc{1.1, 2.3, 3.7, 0.4, 0.9, 0.6,
                                           1.9, 2.8, 0.7, 1.3, 0.5, 1.7};
    const auto r = mndochargeseparation::onecenter_integrals(sc);
    auto rep = [&](int k) { return r[static_cast<std::size_t>(k - 1)]; };
    EXPECT_EQ(rep(1), 1.1);
    EXPECT_EQ(rep(15), -rep(3));
    EXPECT_EQ(rep(21), 0.5 * rep(20));
    EXPECT_NEAR(rep(52), 5.0 / 63 * 1.7, 1e-15);
    EXPECT_NEAR(rep(29), 3.7 + 4.0 / 49 * (2.8 + 1.7), 1e-15);
}

} // namespace
} // namespace kestro
