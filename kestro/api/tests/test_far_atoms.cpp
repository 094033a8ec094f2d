// One atom thrown thousands of A from its bonded partners (what a run that blows up produces),
// through one energy call of the periodic and the implicit-solvent roads: the call returns finite
// terms and forces. In the periodic box the move is a whole number of box edges, so the direct
// and reciprocal sums see the same images and the electrostatic energy changes only by the
// excluded pairs' correction at the new distances, computed here from the closed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/api/exports_python.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/memory.h"
#include "kestro/ewald/ewald_info.h"

namespace kestro {
namespace {

using testing::Api_test;
using testing::Energy;
using testing::name_field;
using testing::restart_box;
using testing::restart_coordinates;
using testing::setup_captured;
using testing::topology_of;
namespace mm = memory_module;

double distance(const std::vector<double>& x, int i, int j) {
    double s = 0;
    for (int a = 0; a < 3; ++a) {
        const double d = x[3 * (j - 1) + a] - x[3 * (i - 1) + a];
        s += d * d;
    }
    return std::sqrt(s);
}

void expect_finite(const Energy& e, const std::string& what) {
    for (int k = 1; k <= state::Potential_energy_rec::count; ++k)
        EXPECT_TRUE(std::isfinite(e.pot(k))) << what << ": term " << k;
    for (double v : e.f)
        ASSERT_TRUE(std::isfinite(v)) << what << ": a force";
}

struct Move {
    const char* name;
    int axis;
    double edges; // whole box edges in the box; A in vacuum
};

class Far_atoms : public Api_test {};

TEST_F(Far_atoms, PeriodicBoxKeepsTheImagesAndCorrectsTheExcludedPairsExactly) {
    // The first water's H1 (atom 24), excluded with its O (23) and H2 (25).
    const int h = 24, partners[] = {23, 25};
    const Move moves[] = {{"209 edges (6000 A) along x", 0, 209},
                          {"279 edges (8000 A) along y", 1, 279},
                          {"2091 edges (60000 A) along z", 2, 2091},
                          {"-3485 edges along x", 0, -3485},
                          {"34850 edges (1e6 A) along y", 1, 34850}};
    const std::vector<double> x0 = restart_coordinates("ala2_water");
    const auto box = restart_box("ala2_water");
    kestro_api::Kestro_input in;
    ext_pme_kestro_input_(&in);
    const auto r = setup_captured(name_field(topology_of("ala2_water")), x0, in, box.data());
    ASSERT_EQ(r.ierr, 0) << r.out << r.err;
    ext_set_positions_(x0.data());
    const Energy e0 = testing::energy_call(x0.size());
    const double beta = ewald::pme_pars_real.ew_coeff;
    const auto correction = [&](const std::vector<double>& x) {
        double e = 0;
        for (const int p : partners) {
            const double d = distance(x, h, p);
            e += mm::charge(h) * mm::charge(p) * (std::erfc(beta * d) - 1.0) / d;
        }
        return e;
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(m.name);
        std::vector<double> x = x0;
        x[3 * (h - 1) + m.axis] += m.edges * box[m.axis];
        ext_set_positions_(x.data());
        const Energy e = testing::energy_call(x.size());
        expect_finite(e, m.name);
        const double want = e0.pot.elec + correction(x) - correction(x0);
        EXPECT_NEAR(e.pot.elec, want, 1e-9 * std::abs(e0.pot.elec));
        EXPECT_GT(e.pot.bond, 1e6);
        ext_set_positions_(x0.data());
    }
}

// A cut-off set after the erfc table was sized (as a restraint file's CUT card does) would
// carry the direct sum past the table: the call stops naming both.
TEST_F(Far_atoms, DirectSumCutOffBeyondItsTableIsRefused) {
    std::vector<double> x;
    const auto r = testing::setup_ala2_water(x);
    ASSERT_EQ(r.ierr, 0) << r.out << r.err;
    const std::int32_t quiet = 0;
    ext_guarded_message_on_streams_(&quiet);
    struct Case {
        double cut;
        bool refused;
    };
    // The table of the 8 A cut-off reaches 12 A.
    for (const Case c : {Case{11.9, false}, Case{12.5, true}}) {
        SCOPED_TRACE(c.cut);
        ewald::set_direct_cutoff(c.cut);
        state::Potential_energy_rec pot;
        std::vector<double> f(x.size());
        std::int32_t ierr = -1;
        ext_energy_forces_guarded_(&pot, f.data(), &ierr);
        EXPECT_EQ(ierr, c.refused ? 1 : 0);
        if (c.refused) {
            std::string message(400, ' ');
            const std::int64_t capacity = 400;
            std::int64_t length = 0;
            ext_last_engine_message_(message.data(), &capacity, &length);
            message.resize(static_cast<std::size_t>(std::min<std::int64_t>(length, capacity)));
            EXPECT_NE(message.find("pair cut-off of 12.5000 A lies beyond the erfc table"),
                      std::string::npos)
                << message;
        }
    }
    const std::int32_t loud = 1;
    ext_guarded_message_on_streams_(&loud);
}

TEST_F(Far_atoms, ImplicitSolventAndVacuumReturnFiniteTerms) {
    // A methyl H of the N-terminal cap (atom 2), bonded to atom 1 and in 1-4 pairs.
    const Move moves[] = {
        {"6000 A along x", 0, 6000}, {"8000 A along y", 1, 8000}, {"-1e6 A along z", 2, -1e6}};
    const std::vector<double> x0 = restart_coordinates("ala2_gas");
    for (const std::int32_t igb : {1, 5, 6, 8}) {
        SCOPED_TRACE("igb " + std::to_string(igb));
        const auto r =
            setup_captured(name_field(topology_of("ala2_gas")), x0, testing::gas_input(&igb));
        ASSERT_EQ(r.ierr, 0) << r.out << r.err;
        for (const Move& m : moves) {
            std::vector<double> x = x0;
            x[3 + m.axis] += m.edges;
            ext_set_positions_(x.data());
            const Energy e = testing::energy_call(x.size());
            expect_finite(e, m.name);
            EXPECT_GT(e.pot.bond, 1e6) << m.name;
        }
        ext_kestro_cleanup_();
    }
}

} // namespace
} // namespace kestro
