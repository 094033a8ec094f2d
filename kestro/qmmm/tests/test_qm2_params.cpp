// The run's semi-empirical parameter record: which arrays each method and option creates, their
// shapes and starting values, and the release.
#include "kestro/qmmm/qm2_params.h"

#include <gtest/gtest.h>

#include "kestro/qmmm/tests/method_flags.h"
#include <string>
#include <vector>

namespace kestro {
namespace {

using namespace qm2_params_module;
using qmmm_qmtheorymodule::Qmtheorytype;

using qmmm_test::method;

// Counts through the record's own visitor, so a result of 0 covers each array that the visitor
// reaches, without naming them here.
int allocated(Qm2_params_type& p) {
    int n = 0;
    for_each_array(p, [&](auto& a) { n += a.allocated() ? 1 : 0; });
    return n;
}

// Gaussian arrays belong to every method in the table except MNDO and PDDG-MNDO. The
// modified-interface and opnq arrays follow their own arguments instead of the method, as the PM3,
// AM1/D and RM1 rows show.
TEST(Qm2Params, ArraysFollowTheMethodAndOptions) {
    struct Case {
        const char* method;
        int modified_interface, opnq;
        bool gaussians, pddg, pm6, mais;
    };
    const Case cases[] = {
        {"MNDO", 0, 0, false, false, false, false},
        {"AM1", 0, 0, true, false, false, false},
        {"AM1/D", 0, 1, true, false, false, false},
        {"PM3", 1, 0, true, false, false, false},
        {"PDDG-PM3", 0, 0, true, true, false, false},
        {"PDDG-MNDO", 0, 0, false, true, false, false},
        {"PM6", 0, 0, true, false, true, false},
        {"PM3-MAIS", 0, 0, true, false, false, true},
        {"RM1", 1, 1, true, false, false, false},
        {"PM3/ZNB", 0, 0, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Qm2_params_type p;
        const Qmtheorytype q = method(c.method);
        // Two atom types and three atoms give sizes that can be told apart: beta_sp has one entry
        // per pair of types, 2 * 2 = 4; type_po has nine per type, 18; atom_onec_2e has five per
        // atom, 15.
        allocate_qm2_params_type(p, 2, 3, q, c.modified_interface, c.opnq);
        EXPECT_EQ(p.beta_sp.size(), 4);
        EXPECT_EQ(p.type_dd.size(), 12);
        EXPECT_EQ(p.type_po.size(), 18);
        EXPECT_EQ(p.atom_uspd.size(), 9);
        EXPECT_EQ(p.atom_onec_2e.size(), 15);
        EXPECT_EQ(p.atom_orb_range.size(), 6);
        EXPECT_EQ(p.gauss_k.allocated(), c.gaussians);
        EXPECT_EQ(p.gauss_count.allocated(), c.gaussians);
        EXPECT_EQ(p.pddg_c12.allocated(), c.pddg);
        EXPECT_EQ(p.atom_pddg_e1.allocated(), c.pddg);
        EXPECT_EQ(p.pm6_x_ab.allocated(), c.pm6);
        EXPECT_EQ(p.mais_gamma_ab.allocated(), c.mais);
        if (c.mais)
            EXPECT_EQ(p.mais_gamma_ab.size(), 12);
        EXPECT_EQ(p.mmx_rho.allocated(), c.modified_interface != 0);
        EXPECT_EQ(p.opnq_neff.allocated(), c.opnq != 0);
        EXPECT_EQ(p.opnq_supported.allocated(), c.opnq != 0);
        // Allocation leaves these two alone; they belong to later steps.
        EXPECT_FALSE(p.gexp_ss.allocated());
        EXPECT_FALSE(p.tri_offset.allocated());
        // Starts at one, unlike the arrays checked next, which start at zero.
        for (const double g : p.type_gnn)
            EXPECT_EQ(g, 1.0);
        for (const auto* a : {&p.type_f0sd, &p.type_g2sd, &p.atom_alpha, &p.s_exp, &p.d_exp_tail})
            for (const double v : *a)
                EXPECT_EQ(v, 0.0);
        // Arrays made by later steps go with the rest.
        ASSERT_TRUE(p.gexp_ss.allocate(36 * 4));
        ASSERT_TRUE(p.tri_diag.allocate(8));
        // The release is not told about opnq, yet it must free those arrays too, as the rows with
        // opnq set to 1 verify.
        deallocate_qm2_params_type(p, q, c.modified_interface);
        EXPECT_EQ(allocated(p), 0);
    }
}

// The flags are set by hand because no single method name in the table above turns on both. With
// no atoms, an array is still allocated but has size 0, so allocated() and size() have to be
// checked separately.
TEST(Qm2Params, Pm6WinsOverPm3MaisAndEmptyCountsGiveEmptyArrays) {
    Qmtheorytype q{};
    q.PM6 = 1;
    q.PM3_MAIS = 1;
    Qm2_params_type p;
    allocate_qm2_params_type(p, 1, 0, q, 0, 0);
    EXPECT_TRUE(p.pm6_alpha_ab.allocated());
    EXPECT_FALSE(p.mais_alpha_ab.allocated());
    EXPECT_EQ(p.beta_ss.size(), 1);
    EXPECT_TRUE(p.atom_core_chg.allocated());
    EXPECT_EQ(p.atom_core_chg.size(), 0);
    deallocate_qm2_params_type(p, q, 0);
    EXPECT_EQ(allocated(p), 0);
}

} // namespace
} // namespace kestro
