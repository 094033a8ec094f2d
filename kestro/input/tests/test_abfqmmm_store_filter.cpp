// The adaptive QM/MM store against the QM/MM bonded-term filters themselves: after the filters
// dropped the QM-QM terms and appended a bond type, the set call gives back the topology as read.
#include <gtest/gtest.h>

#include <vector>

#include "kestro/core/charmm_mod.h"
#include "kestro/core/parms.h"
#include "kestro/input/bonded_lists.h"
#include "kestro/input/tests/qm_region.h"
#include "kestro/input/tests/topology_setup.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/qmmm/tests/abfqmmm_system.h"

namespace kestro {
namespace {

using abfqmmm_test::Ints;
namespace abf = abfqmmm_module;
namespace chm = charmm_mod;

// An atom's list entry is the offset of its first coordinate, so atom 1 is 0 and atom 5 is 12. The
// QM region and the Urey-Bradley terms below take plain atom numbers from 1 instead.
constexpr std::int32_t at(std::int32_t atom) {
    return 3 * (atom - 1);
}

// Bond types 1 to 3 get force constants 100, 200, 300 and lengths 1.1, 1.2, 1.3. The tables, the
// store and the QM records are global, so they are cleared at both ends of a test.
class Abfqmmm_store_filter : public ::testing::Test {
protected:
    void SetUp() override {
        testing::reset_topology_state();
        chm::release_tables();
        abf::abfqmmm_param = {};
        abf::abfqmmm_param.abfqmmm = 1;
        abf::abfqmmm_param.natom = 5;
        parms::numbnd = 3;
        ASSERT_TRUE(parms::rk.allocate(3) && parms::req.allocate(3));
        for (int t = 1; t <= 3; ++t) {
            parms::rk(t) = 100.0 * t;
            parms::req(t) = 1.0 + 0.1 * t;
        }
    }
    void TearDown() override {
        testing::release_topology();
        chm::release_tables();
        abf::abfqmmm_param = {};
        qmmm_module::qmmm_nml = {};
        qmmm_module::qmmm_struct = {};
    }
};

// Carbon 1, hydrogen 2 and carbon 3 quantum; carbon 4 and hydrogen 5 MM.
TEST_F(Abfqmmm_store_filter, SetGivesBackWhatTheFiltersTookOut) {
    // The counts run numbnd, nbonh, nbona, ntheth, ntheta, nphih, nphia. The filters shorten only
    // these counts; the vectors keep their length, which leaves the set call room to write dropped
    // entries back.
    struct Lists {
        abf::Topology_counts n{3, 2, 3, 2, 1, 1, 0};
        std::array<Ints, 3> bh{Ints{at(1), at(4)}, Ints{at(2), at(5)}, Ints{1, 1}};
        std::array<Ints, 3> ba{Ints{at(1), at(1), at(3)}, Ints{at(3), at(4), at(4)}, Ints{3, 2, 2}};
        std::array<Ints, 4> th{Ints{at(2), at(2)}, Ints{at(1), at(1)}, Ints{at(3), at(4)},
                               Ints{1, 2}};
        std::array<Ints, 4> ta{Ints{at(1)}, Ints{at(3)}, Ints{at(4)}, Ints{3}};
        std::array<Ints, 5> ph{Ints{at(2)}, Ints{at(1)}, Ints{at(3)}, Ints{at(4)}, Ints{1}};
        std::array<Ints, 5> pa{};
        std::vector<double> charge{-0.3, 0.1, 0.2, -0.1, 0.1};
    } l;
    const Lists read = l;
    chm::charmm_active = 1;
    chm::charmm_nub = 2;
    ASSERT_TRUE(chm::charmm_ang_ub.allocate(2));
    chm::charmm_ang_ub(1) = {2, 3, 1.8, 30.0};
    chm::charmm_ang_ub(2) = {2, 4, 2.1, 40.0};

    const auto terms = [&] {
        using abfqmmm_test::spans;
        // The spans are built anew on each call, because setbon grows rk and req from three
        // entries to four and a span taken earlier would still have the old length.
        return abf::Topology_terms_out{
            spans(l.bh),
            spans(l.ba),
            spans(l.th),
            spans(l.ta),
            spans(l.ph),
            spans(l.pa),
            l.charge,
            {parms::rk.data(), static_cast<std::size_t>(parms::rk.size())},
            {parms::req.data(), static_cast<std::size_t>(parms::req.size())}};
    };
    abf::abfqmmm_allocate_arrays_of_parameters(
        {parms::numbnd, l.n.nbonh, l.n.nbona, l.n.ntheth, l.n.ntheta, l.n.nphih, l.n.nphia});
    // The store has to be filled before the first filter runs, while the lists still hold the
    // terms about to be dropped.
    abf::abfqmmm_store_parameters(abfqmmm_test::as_input(terms()));

    // The second round filters what the first set call gave back, so the store must survive being
    // read and the restored counts must be a valid start for the filters.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        testing::set_qm({1, 2, 3}, {6, 1, 6}, 1);
        // No atom is frozen, so a term that goes is dropped by the QM test alone.
        const Ints belly(5, 1);
        setbon(l.n.nbonh, l.bh[0], l.bh[1], l.bh[2], belly);
        setbon(l.n.nbona, l.ba[0], l.ba[1], l.ba[2], belly);
        setang(l.n.ntheth, l.th[0], l.th[1], l.th[2], l.th[3], belly);
        setang(l.n.ntheta, l.ta[0], l.ta[1], l.ta[2], l.ta[3], belly);
        setdih(l.n.nphih, l.ph[0], l.ph[1], l.ph[2], l.ph[3], l.ph[4], belly);
        chm::charmm_filter_out_qm_atoms();
        std::fill(l.charge.begin(), l.charge.begin() + 3, 0.0);
        ASSERT_EQ(parms::numbnd, 4); // the kept QM C-H bond has a type of its own
        // Bond 1-3 joins two quantum carbons and goes; 1-4 and 3-4 reach MM atom 4 and stay.
        ASSERT_EQ(l.n.nbona, 2);
        ASSERT_EQ(l.n.ntheth, 1);
        ASSERT_EQ(chm::charmm_nub, 1);

        abf::Topology_counts n;
        abf::abfqmmm_set_parameters(n, terms());
        parms::numbnd = n.numbnd;
        l.n = {read.n.numbnd, n.nbonh, n.nbona, n.ntheth, n.ntheta, n.nphih, n.nphia};
        EXPECT_EQ(n.numbnd, 3);
        EXPECT_EQ(l.n.nbonh, 2);
        EXPECT_EQ(l.n.nbona, 3);
        EXPECT_EQ(l.n.ntheth, 2);
        EXPECT_EQ(l.n.nphia, 0);
        EXPECT_EQ(l.bh, read.bh);
        EXPECT_EQ(l.ba, read.ba);
        EXPECT_EQ(l.th, read.th);
        EXPECT_EQ(l.ta, read.ta);
        EXPECT_EQ(l.ph, read.ph);
        EXPECT_EQ(l.charge, read.charge);
        // The count is back at 3 while the tables keep their fourth entry, so numbnd, not the
        // table size, tells how many types are in use.
        ASSERT_EQ(parms::rk.size(), 4);
        for (int t = 1; t <= 3; ++t)
            EXPECT_EQ(parms::rk(t), 100.0 * t) << t;
        EXPECT_EQ(chm::charmm_nub, 2);
        ASSERT_EQ(chm::charmm_ang_ub.size(), 2);
        EXPECT_EQ(chm::charmm_ang_ub(1).atom_k, 3);
        EXPECT_EQ(chm::charmm_ang_ub(2).force_constant, 40.0);
    }
}

} // namespace
} // namespace kestro
