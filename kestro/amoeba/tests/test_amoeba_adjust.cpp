// The masked-pair list and its five weight tables: read in the sections' order, checked against
// the system and the topology's exclusions, the term's switch, and an empty list.
#include "kestro/amoeba/amoeba_adjust.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/amoeba/amoeba_vdw.h"
#include "kestro/amoeba/tests/amoeba_term_fixture.h"

namespace {

using namespace kestro;
namespace adj = amoeba_adjust;
using kestro::testing::int_lines;
using kestro::testing::real_lines;
using kestro::testing::stop_of;
constexpr int unit = kestro::testing::amoeba_topology_unit;

// The term keeps its list, weights and flag in globals. Resetting before each test removes what
// others left, and resetting afterwards keeps this test's values from leaking out.
class Adjust : public ::testing::Test {
protected:
    void SetUp() override { kestro::testing::reset_amoeba(); }
    void TearDown() override { kestro::testing::reset_amoeba(); }
};

// The exclusions are not part of this system: each test passes them to the reader as separate
// arrays, and can vary them without touching the topology.
kestro::testing::Amoeba_system three_atoms(std::vector<kestro::testing::Topology_section> extra) {
    kestro::testing::Amoeba_system s;
    s.names = {"O", "H1", "H2"};
    s.residues = {"HOH", "HOH", "HOH"};
    s.masses = {16, 1, 1};
    s.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    s.extra = std::move(extra);
    return s;
}

// Weights k + 0.1 c for table k (1 van der Waals .. 5 mutual) and class c.
std::vector<double> weights(int table) {
    // The 45 values, 1.1 to 5.9, all differ, so a swapped table or a shifted class shows up in the
    // comparison.
    std::vector<double> w;
    for (int c = 1; c <= 9; ++c)
        w.push_back(table + 0.1 * c);
    return w;
}

std::vector<kestro::testing::Topology_section> adjust_sections(std::vector<long long> list,
                                                               double bad_weight = 0.0) {
    // The list is flat, three numbers per masked pair (atom, atom, class), so six numbers make a
    // count of 2.
    const long long n = static_cast<long long>(list.size() / 3);
    std::vector<kestro::testing::Topology_section> t = {
        {"AMOEBA_ADJUST_NUM_LIST", "(10I8)", int_lines({n})},
        {"AMOEBA_ADJUST_LIST", "(10I8)", int_lines(list)}};
    const char* names[] = {"VDW", "MPOLE", "DIRECT", "POLAR", "MUTUAL"};
    for (int k = 0; k < 5; ++k) {
        std::vector<double> w = weights(k + 1);
        // The bad value replaces class 5 of the POLAR table. 0.0 means no replacement, and NaN
        // passes this test because it compares unequal to everything.
        if (k == 3 && bad_weight != 0.0)
            w[4] = bad_weight;
        t.push_back({"AMOEBA_ADJUST_" + std::string(names[k]) + "_WEIGHTS_LIST", "(5E16.8)",
                     real_lines(w)});
    }
    return t;
}

// Atom 1 excludes 2 and 3, atom 2 excludes 3 (the topology's lists, 0 as the placeholder).
const std::vector<std::int32_t> numex{2, 1, 1}, natex{2, 3, 3, 0};

TEST_F(Adjust, ListAndWeightsReadInOrder) {
    // The second pair is given as 3, 2 although the exclusion stands under atom 2, so either order
    // must be accepted. Its class 9 is the top of the allowed range.
    const auto s = three_atoms(adjust_sections({1, 2, 1, 3, 2, 9}));
    kestro::testing::Open_amoeba_topology top(s);
    // Starts at a value that is neither of the results 0 and 1 checked in these tests, so the
    // check below shows that the reader returned.
    int result = -1;
    const auto [status, log] =
        stop_of([&] { result = adj::am_adjust_readparm(unit, 3, numex, natex); });
    ASSERT_EQ(status, -1) << log;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(adj::num_adjust_list, 2);
    EXPECT_EQ(std::vector<std::int32_t>(adj::adjust_list.begin(), adj::adjust_list.end()),
              (std::vector<std::int32_t>{1, 2, 1, 3, 2, 9}));
    const std::array<double, 9>* tables[] = {&adj::vdw_weight, &adj::mpole_weight,
                                             &adj::direct_weight, &adj::polar_weight,
                                             &adj::mutual_weight};
    for (int k = 0; k < 5; ++k) {
        const std::vector<double> want = weights(k + 1);
        for (int c = 0; c < 9; ++c)
            EXPECT_DOUBLE_EQ((*tables[k])[c], want[c]) << "table " << k + 1 << " class " << c + 1;
    }
    // Six values for each of the two masked pairs, zero until something computes them.
    EXPECT_EQ(adj::dipole_dipole_tensor.size(), 12);
    for (const double t : adj::dipole_dipole_tensor)
        EXPECT_EQ(t, 0.0);
    EXPECT_EQ(adj::do_flag & 1, 1);
    // Deallocation must clear the ready bit together with the list, or the term would count as
    // loaded without data.
    adj::am_adjust_deallocate();
    EXPECT_EQ(adj::do_flag & 1, 0);
    EXPECT_FALSE(adj::adjust_list.allocated());
}

TEST_F(Adjust, UserSwitchValues) {
    struct Case {
        int value, flag;
    };
    // The expected flags are written for a loaded term, ready bit included: 13 is 1 + 4 + 8. With
    // ready at 0 the same case expects 13 - 1 + 0 = 12, so the switch must leave the ready bit as
    // it found it.
    for (const int ready : {1, 0}) {
        for (const Case& c : {Case{1, 13}, Case{2, 5}, Case{3, 9}, Case{0, 1}}) {
            // Bit 4 is set beforehand, so values 3 and 0 pass only if the call clears old user
            // bits as well as setting new ones.
            adj::do_flag = ready | 4;
            adj::am_adjust_set_user_bit(c.value);
            EXPECT_EQ(adj::do_flag, c.flag - 1 + ready) << c.value;
        }
        adj::do_flag = ready;
        const auto [status, log] = stop_of([] { adj::am_adjust_set_user_bit(4); });
        EXPECT_EQ(status, 1);
        EXPECT_NE(log.find("AM_ADJUST_set_user_bit: bad value of user do_this"), std::string::npos)
            << log;
    }
}

// No count section: nothing read or allocated, the term inert, its corrections zero.
TEST_F(Adjust, EmptyListLeavesEveryCorrectionZero) {
    const auto s = three_atoms({});
    kestro::testing::Open_amoeba_topology top(s);
    // All three bits are set at the start: reading no list must drop the ready bit and keep both
    // user bits.
    adj::do_flag = 1 | 4 | 8;
    EXPECT_EQ(adj::am_adjust_readparm(unit, 3, numex, natex), 0);
    EXPECT_EQ(adj::do_flag, 4 | 8);
    EXPECT_EQ(adj::num_adjust_list, 0);
    EXPECT_FALSE(adj::adjust_list.allocated());
    EXPECT_FALSE(adj::dipole_dipole_tensor.allocated());
    // The van der Waals flag is set here so that the zeros below are checked with that term's own
    // flag on.
    amoeba_vdw::do_flag = 3;
    std::vector<double> frc(9, 0.0);
    std::array<double, 9> vir{};
    // Starts at 1, so the zero expected below proves that the call writes the energy even for an
    // empty list.
    double e = 1;
    amoeba_vdw::am_vdw_adjust_ene_frc(s.xyz, all(adj::adjust_list), adj::vdw_weight, e, frc, vir);
    EXPECT_EQ(e, 0.0);
    EXPECT_EQ(frc, std::vector<double>(9, 0.0));
    EXPECT_EQ(vir, (std::array<double, 9>{}));
}

TEST_F(Adjust, BadEntriesStopNamingThem) {
    struct Case {
        std::vector<long long> list;
        double bad_weight;
        const char* message;
    };
    // Entry numbers in the messages count from 1. An empty message marks the case with its own
    // checks in the loop. The NaN case uses a valid pair, so reading gets past the list and stops
    // at the weights.
    const Case cases[] = {
        {{1, 2, 1, 0, 3, 2}, 0.0, "entry 2: atom 0 is outside 1..3"},
        {{1, 4, 1}, 0.0, "entry 1: atom 4 is outside 1..3"},
        {{1, 2, 10}, 0.0, "entry 1: parameter index 10 is outside 1..9"},
        {{1, 2, 0}, 0.0, "entry 1: parameter index 0 is outside 1..9"},
        {{1, 2, 1, 3, 1, 2}, 0.0, ""},
        {{2, 2, 1}, 0.0, "AMOEBA_ADJUST_LIST entry 1: atoms 2 and 2 are not an excluded pair"},
        {{1, 2, 1}, std::nan(""), "AMOEBA_ADJUST_POLAR_WEIGHTS_LIST: entry 5"},
    };
    // Atom 1 excludes 2 only.
    const std::vector<std::int32_t> ex{1, 0, 0}, list{2};
    // Atoms 2 and 3 have a count of 0 here and no placeholder entry, unlike the lists at the top.
    // The records are reset for each case, since a stopped read may leave some of them filled.
    for (const Case& c : cases) {
        kestro::testing::reset_amoeba();
        const auto s = three_atoms(adjust_sections(c.list, c.bad_weight));
        kestro::testing::Open_amoeba_topology top(s);
        const auto [status, log] = stop_of([&] { adj::am_adjust_readparm(unit, 3, ex, list); });
        if (*c.message == '\0') {
            // The pair 3-1, listed under atom 1 as 1-3 would be, is not excluded here either.
            EXPECT_EQ(status, 1);
            // Entry 1 is the excluded pair 1-2 and passes, so the stop must name entry 2, with its
            // atoms in the order they were listed.
            EXPECT_NE(log.find("entry 2: atoms 3 and 1 are not an excluded pair of the topology"),
                      std::string::npos)
                << log;
            continue;
        }
        EXPECT_EQ(status, 1) << c.message;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
}

} // namespace
