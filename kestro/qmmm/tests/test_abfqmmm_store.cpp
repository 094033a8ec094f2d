// The store of the topology terms: what a QM/MM set-up filters out or appends is undone by the
// set call, counts, lists, charges and bond parameters alike; CHARMM term lists come back at their
// stored lengths; without CHARMM nothing of CHARMM is touched.
#include "kestro/qmmm/abfqmmm_module.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "kestro/core/charmm_mod.h"
#include "kestro/qmmm/tests/abfqmmm_system.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using namespace abfqmmm_test;
namespace abf = abfqmmm_module;
namespace chm = charmm_mod;
using Reals = std::vector<double>;

// A topology held in vectors: the seven counts and the arrays behind them.
struct Topology {
    abf::Topology_counts n;
    std::array<Ints, 3> bh, ba;
    std::array<Ints, 4> th, ta;
    std::array<Ints, 5> ph, pa;
    Reals charge, rk, req;

    abf::Topology_terms_out out() {
        return {spans(bh), spans(ba), spans(th), spans(ta), spans(ph), spans(pa), charge, rk, req};
    }
    abf::Topology_terms_in in() { return as_input(out()); }
    // The count entries of every list, and the first numbnd bond parameters.
    bool operator==(const Topology& o) const {
        const auto same = [](const auto& a, const auto& b, std::int32_t count) {
            for (std::size_t k = 0; k < a.size(); ++k)
                if (!std::equal(a[k].begin(), a[k].begin() + count, b[k].begin()))
                    return false;
            return true;
        };
        const auto first = [](const Reals& a, const Reals& b, std::int32_t count) {
            return std::equal(a.begin(), a.begin() + count, b.begin());
        };
        const auto& m = n;
        return std::tie(m.numbnd, m.nbonh, m.nbona, m.ntheth, m.ntheta, m.nphih, m.nphia) ==
                   std::tie(o.n.numbnd, o.n.nbonh, o.n.nbona, o.n.ntheth, o.n.ntheta, o.n.nphih,
                            o.n.nphia) &&
               same(bh, o.bh, m.nbonh) && same(ba, o.ba, m.nbona) && same(th, o.th, m.ntheth) &&
               same(ta, o.ta, m.ntheta) && same(ph, o.ph, m.nphih) && same(pa, o.pa, m.nphia) &&
               charge == o.charge && first(rk, o.rk, m.numbnd) && first(req, o.req, m.numbnd);
    }
};

// Five atoms, three bond types, no dihedrals without hydrogen.
Topology small() {
    Topology t;
    t.n = {3, 2, 3, 2, 1, 1, 0};
    t.bh = {Ints{0, 9}, Ints{3, 12}, Ints{1, 1}};
    t.ba = {Ints{0, 3, 6}, Ints{3, 6, 9}, Ints{2, 3, 2}};
    t.th = {Ints{0, 3}, Ints{3, 6}, Ints{6, 9}, Ints{1, 2}};
    t.ta = {Ints{0}, Ints{3}, Ints{6}, Ints{3}};
    t.ph = {Ints{0}, Ints{3}, Ints{6}, Ints{9}, Ints{4}};
    t.charge = {0.1, -0.2, 0.3, -0.4, 0.2};
    t.rk = {300, 400, 500};
    t.req = {1.0, 1.5, 1.3};
    return t;
}

// What a QM/MM set-up with atoms 1 to 3 quantum does: QM-QM terms out, a link-bond type
// appended, the QM charges zeroed.
void filter(Topology& t) {
    t.n.nbona = 1;
    t.ba[0][0] = 6, t.ba[1][0] = 9, t.ba[2][0] = 2;
    t.n.nbonh = 1;
    t.bh[0][0] = 9, t.bh[1][0] = 12, t.bh[2][0] = 4;
    t.n.ntheth = 1;
    t.th[0][0] = 3, t.th[1][0] = 6, t.th[2][0] = 9, t.th[3][0] = 2;
    t.n.ntheta = 0;
    t.n.numbnd = 4;
    t.rk.push_back(0.0);
    t.req.push_back(1.09);
    t.rk[0] = -1;
    std::fill(t.charge.begin(), t.charge.begin() + 3, 0.0);
}

class Abfqmmm_store : public ::testing::Test {
protected:
    void SetUp() override {
        abf::abfqmmm_param = {};
        abf::abfqmmm_param.natom = 5;
        chm::release_tables();
    }
    void TearDown() override {
        abf::abfqmmm_param = {};
        chm::release_tables();
    }
};

TEST_F(Abfqmmm_store, SetUndoesTheQmmmFilter) {
    const Topology read = small();
    Topology t = read;
    abf::abfqmmm_allocate_arrays_of_parameters(t.n);
    abf::abfqmmm_store_parameters(t.in());
    filter(t);
    ASSERT_FALSE(t == read);
    abf::abfqmmm_set_parameters(t.n, t.out());
    EXPECT_TRUE(t == read);
    EXPECT_EQ(t.n.nphia, 0);
    // The bond tables keep their grown length; the appended type is not the store's business.
    ASSERT_EQ(t.rk.size(), 4u);
    EXPECT_EQ(t.rk[3], 0.0);
    EXPECT_EQ(t.req[3], 1.09);

    const Topology once = t;
    abf::abfqmmm_set_parameters(t.n, t.out());
    EXPECT_TRUE(t == once);
    EXPECT_EQ(t.rk, once.rk);
}

TEST_F(Abfqmmm_store, LargerLaterSystemIsStoredWhole) {
    Topology t = small();
    t.n = {1, 1, 1, 1, 1, 1, 0};
    abf::abfqmmm_allocate_arrays_of_parameters(t.n);
    abf::abfqmmm_store_parameters(t.in());

    abf::abfqmmm_param.natom = 5;
    const Topology read = small();
    t = read;
    abf::abfqmmm_allocate_arrays_of_parameters(t.n);
    abf::abfqmmm_store_parameters(t.in());
    filter(t);
    abf::abfqmmm_set_parameters(t.n, t.out());
    EXPECT_TRUE(t == read);
}

TEST_F(Abfqmmm_store, ShortArraysAreRefused) {
    Topology t = small();
    abf::abfqmmm_allocate_arrays_of_parameters(t.n);
    abf::abfqmmm_store_parameters(t.in());
    t.ba[1].resize(2);
    testing::Unit_capture log(6);
    EXPECT_EQ(testing::exit_status_of([&] { abf::abfqmmm_set_parameters(t.n, t.out()); }), 1);
    EXPECT_EQ(log.text(), "ERROR: adaptive QM/MM parameter store: bonds without hydrogen holds "
                          "fewer than 3 entries\n");
}

void charmm_terms() {
    chm::charmm_active = 1;
    chm::charmm_nub = 3;
    ASSERT_TRUE(chm::charmm_ang_ub.allocate(3));
    for (int k = 1; k <= 3; ++k)
        chm::charmm_ang_ub(k) = {k, k + 2, 1.5 + k, 10.0 * k};
    chm::charmm_nimphi = 2;
    ASSERT_TRUE(chm::charmm_imp.allocate(2));
    chm::charmm_imp(1) = {1, 2, 3, 4, 5.0, 0.1};
    chm::charmm_imp(2) = {2, 3, 4, 5, 6.0, 0.2};
    chm::cmap_term_count = 1;
    ASSERT_TRUE(chm::cmap_index.allocate(6));
    for (int k = 1; k <= 6; ++k)
        chm::cmap_index(k) = k;
}

bool same_ub(const chm::Chm_ang_ub_struct& a, const chm::Chm_ang_ub_struct& b) {
    return a.atom_i == b.atom_i && a.atom_k == b.atom_k && a.r0 == b.r0 &&
           a.force_constant == b.force_constant;
}

TEST_F(Abfqmmm_store, CharmmListsComeBackAtTheirStoredLength) {
    charmm_terms();
    const std::vector<chm::Chm_ang_ub_struct> ub(chm::charmm_ang_ub.begin(),
                                                 chm::charmm_ang_ub.end());
    Topology t = small();
    abf::abfqmmm_allocate_arrays_of_parameters(t.n);
    abf::abfqmmm_store_parameters(t.in());
    // The CHARMM filter keeps the terms with an MM atom packed to the front.
    chm::charmm_ang_ub(1) = chm::charmm_ang_ub(3);
    chm::charmm_nub = 1;
    chm::charmm_nimphi = 0;
    chm::cmap_term_count = 0;
    abf::abfqmmm_set_parameters(t.n, t.out());
    EXPECT_EQ(chm::charmm_nub, 3);
    ASSERT_EQ(chm::charmm_ang_ub.size(), 3);
    for (int k = 1; k <= 3; ++k)
        EXPECT_TRUE(same_ub(chm::charmm_ang_ub(k), ub[k - 1])) << k;
    EXPECT_EQ(chm::charmm_nimphi, 2);
    ASSERT_EQ(chm::charmm_imp.size(), 2);
    EXPECT_EQ(chm::charmm_imp(2).atom_l, 5);
    EXPECT_EQ(chm::cmap_term_count, 1);
    EXPECT_EQ(contents(chm::cmap_index), (Ints{1, 2, 3, 4, 5, 6}));
}

TEST_F(Abfqmmm_store, WithoutCharmmNothingOfCharmmIsTouched) {
    charmm_terms();
    chm::charmm_active = 0;
    chm::charmm_nub = 1; // counts that differ from the lists' lengths stay as they are
    Topology t = small();
    abf::abfqmmm_allocate_arrays_of_parameters(t.n);
    abf::abfqmmm_store_parameters(t.in());
    abf::abfqmmm_set_parameters(t.n, t.out());
    const auto& p = abf::abfqmmm_param;
    EXPECT_EQ(p.saved_nub, 0);
    EXPECT_EQ(p.saved_nimphi, 0);
    EXPECT_EQ(p.saved_ncmap, 0);
    EXPECT_FALSE(p.saved_ang_ub.allocated());
    EXPECT_FALSE(p.saved_imp.allocated());
    EXPECT_FALSE(p.saved_cmap_index.allocated());
    EXPECT_EQ(chm::charmm_nub, 1);
    EXPECT_EQ(chm::charmm_ang_ub.size(), 3);
    EXPECT_EQ(chm::charmm_ang_ub(2).atom_k, 4);
    EXPECT_EQ(chm::charmm_nimphi, 2);
    EXPECT_EQ(chm::cmap_term_count, 1);
}

} // namespace
} // namespace kestro
