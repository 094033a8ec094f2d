// Records that grow with the system: lattices of hydrogen molecules larger than the lists once
// held (1000 atoms and residues, 999 subsystems, 30000 subsystem entries, 50000 subsystem
// orbitals, 250000 pairs, 1500 orbitals in one subsystem, 1.21 M diatomic entries), by divide
// and conquer and as one system; those capacities, set as limits, still refuse by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "sebomd/se_records.h"
#include "sebomd/tests/se_scf_run.h"

namespace {

using namespace kestro;
using namespace kestro::sebomd;
using sebomd::testing::scf_heat;
using sebomd::testing::Scf_options;
using sebomd::testing::scf_setup;
using sebomd::testing::Se_system;

class Se_growth : public ::testing::Test {
protected:
    void TearDown() override {
        reset_records();
        se_limits = {};
    }
};

// n hydrogen molecules on a cubic grid of the given spacing (Å), one residue each.
Se_system hydrogen_lattice(int n, double spacing) {
    Se_system s;
    const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(n))));
    for (int m = 0; m < n; ++m) {
        const double o[3] = {spacing * (m % side), spacing * ((m / side) % side),
                             spacing * (m / (side * side))};
        s.res_first.push_back(2 * m + 1);
        for (const double dx : {0.0, 0.74}) {
            s.atnum.push_back(1);
            s.xyz.insert(s.xyz.end(), {o[0] + dx, o[1], o[2]});
        }
    }
    s.res_first.push_back(2 * n + 1);
    return s;
}

// Ten ångströms apart: far enough for the overlaps to vanish.
constexpr double spacing = 10.0;

Scf_options divide_and_conquer() {
    Scf_options o;
    o.method = 2;
    o.dbuff1 = 20.0; // every subsystem reaches two molecules out along each axis
    o.dpmax = 1e-7;
    return o;
}
Scf_options whole_system() {
    Scf_options o;
    o.dpmax = 1e-7;
    return o;
}

// What one SCF held: the heat and the sizes its lists reached.
struct Outcome {
    double heat = 0;
    std::int32_t ierror = -1;
    std::string log;
    std::int32_t subsystems = 0, entries = 0, orbitals = 0, largest = 0, pairs = 0, diatomic = 0;
};

Outcome run(const Se_system& s, const Scf_options& o) {
    Outcome r;
    if (!scf_setup(s, o, &r.log))
        return r;
    r.heat = scf_heat(&r.ierror, &r.log);
    if (r.ierror != 0)
        return r;
    const Se_subsys& ss = se_subsys;
    const std::int32_t n = se_fulsys.natoms;
    r.subsystems = ss.subsys_count;
    r.entries = ss.subsys_atom_start(ss.subsys_count + 1) - 1;
    r.orbitals = ss.subsys_orb_start(ss.subsys_count + 1) - 1;
    for (std::int32_t k = 1; k <= ss.subsys_count; ++k)
        r.largest = std::max(r.largest, ss.subsys_orb_start(k + 1) - ss.subsys_orb_start(k));
    r.pairs = se_bpairs.pair_start(n + 1) - 1;
    r.diatomic = se_glbmat2.block_start(r.pairs + 1) - 1;
    return r;
}

// Neutral hydrogen atoms interact only through overlap, which vanishes at this spacing: the
// heat of the lattice is n times that of one molecule, whatever the size of the lists.
TEST_F(Se_growth, HydrogenLatticesBeyondTheFormerCapacitiesAreExtensive) {
    struct Case {
        const char* name;
        int molecules;
        Scf_options options;
    };
    const Case cases[] = {{"divide and conquer", 1331, divide_and_conquer()},
                          {"whole system", 800, whole_system()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome one = run(hydrogen_lattice(1, spacing), c.options);
        ASSERT_EQ(one.ierror, 0) << one.log;
        const Outcome all = run(hydrogen_lattice(c.molecules, spacing), c.options);
        ASSERT_EQ(all.ierror, 0) << all.log;
        EXPECT_NEAR(all.heat, c.molecules * one.heat, 1e-6 * c.molecules);
        EXPECT_GT(se_fulsys.natoms, 1000);
        EXPECT_GT(all.pairs, 250000);
        if (c.options.method == 0) {
            EXPECT_GT(all.largest, 1500);
            EXPECT_GT(all.diatomic, 1210000);
        } else {
            EXPECT_GT(se_resdef.res_count, 1000);
            EXPECT_GT(all.subsystems, 999);
            EXPECT_GT(all.entries, 30000);
            EXPECT_GT(all.orbitals, 50000);
        }
    }
}

// The same lattices under one former capacity each: refused with the capacity's message.
TEST_F(Se_growth, FormerCapacitiesStillRefuseByName) {
    struct Case {
        std::int32_t Se_limits::*limit;
        std::int32_t value;
        bool divided;
        const char* message;
    };
    const Case cases[] = {
        {&Se_limits::mxsub, 1000, true, " -- increase mxsub parameter in sebomd.dim"},
        {&Se_limits::mslist, 30000, true, " -- increase mslist parameter in dicon.dim"},
        {&Se_limits::msval, 50000, true, " INCREASE MSVAL PARAMETER IN sebomd.dim"},
        {&Se_limits::mbpair, 250000, true, " increase mbpair parameter in sebomd.dim"},
        {&Se_limits::msorb, 1500, false, " INCREASE MSORB PARAMETER IN sebomd.dim"},
        {&Se_limits::mxdiat, 1210000, false, " -- INCREASE MXDIAT PARAMETER IN sebomd.dim"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        se_limits = {};
        se_limits.*c.limit = c.value;
        const Outcome r = c.divided ? run(hydrogen_lattice(1331, spacing), divide_and_conquer())
                                    : run(hydrogen_lattice(800, spacing), whole_system());
        EXPECT_EQ(r.ierror, 1);
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    }
}

// A call with more atoms than the records hold grows them; the three charge sets keep their
// values at the new stride.
TEST_F(Se_growth, ChargeSetsKeepTheirValuesWhenTheAtomRecordsGrow) {
    se_fit_atoms(3);
    ASSERT_EQ(maxatm, 3);
    const auto charge = [](int set, int atom) -> double& {
        return se_xyzcrd.chgs[static_cast<std::size_t>(set * maxatm + atom - 1)];
    };
    for (int set = 0; set < 3; ++set)
        for (int a = 1; a <= 3; ++a)
            charge(set, a) = 10 * set + a;
    se_fulsys.atnum[2] = 8;
    se_fit_atoms(2); // never shrinks
    EXPECT_EQ(maxatm, 3);
    se_fit_atoms(7);
    ASSERT_EQ(maxatm, 7);
    for (int set = 0; set < 3; ++set)
        for (int a = 1; a <= 7; ++a)
            EXPECT_EQ(charge(set, a), a <= 3 ? 10 * set + a : 0.0) << set << " " << a;
    EXPECT_EQ(se_fulsys.atnum[2], 8);
    EXPECT_EQ(se_xyzcrd.xyz.size(), 21U);
    EXPECT_EQ(se_pbcbox.atcentre.size(), 21U);
    EXPECT_EQ(se_esave.chgs.size(), 7U);
}

} // namespace
