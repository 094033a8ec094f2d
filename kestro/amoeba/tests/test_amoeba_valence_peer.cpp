// Every AMOEBA valence term on the alanine dipeptide against the peer program's force of that
// term: our topology written from the parameters the peer assigned (tests/data/amoeba_peer), the
// energy to 1e-8 relative and the forces within 1e-7 of the largest component.
#include "kestro/amoeba/amoeba_interface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_angles.h"
#include "kestro/amoeba/amoeba_bonds.h"
#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/amoeba/amoeba_stretch_bend.h"
#include "kestro/amoeba/amoeba_torsion_torsion.h"
#include "kestro/amoeba/amoeba_torsions.h"
#include "kestro/amoeba/tests/amoeba_term_checks.h"
#include "kestro/amoeba/tests/amoeba_term_fixture.h"

namespace {

using namespace kestro;
using kestro::testing::Term_eval;
// The topology is opened on this unit and the readers are given only the number, so both must use
// the same one.
constexpr int unit = kestro::testing::amoeba_topology_unit;

// One row of the table below: the key of a term in the peer's file and the three calls that read,
// enable and evaluate our counterpart. A new term needs only a new row.
struct Peer_case {
    // Looked up with at() in both the energy and the force map, so a spelling that differs from
    // the peer file's throws instead of passing unnoticed.
    const char* peer_name;
    std::function<int(int)> readparm;
    std::function<void(int)> switch_on;
    Term_eval eval;
};

TEST(Amoeba_valence_peer, EachTermAgreesOnTheDipeptide) {
    // The terms keep their parameters and switches in namespace-level state. A failed ASSERT
    // leaves the test before the reset at its end, so each test also starts with one.
    kestro::testing::reset_amoeba();
    // Both programs work from the same parameters, so a difference in the results points to the
    // reading or the formulas, not to the assignment of parameters.
    const auto s = kestro::testing::read_amoeba_params(kestro::testing::peer_file("ala2.params"));
    const auto peer = kestro::testing::read_peer(kestro::testing::peer_file("ala2.peer"));
    // Must outlive the last read, which is the Urey-Bradley one after the loop.
    kestro::testing::Open_amoeba_topology top(s);
    const Peer_case cases[] = {
        {"AmoebaBond", amoeba_bonds::am_bonds_readparm, amoeba_bonds::am_bonds_set_user_bit,
         amoeba_bonds::am_bonds_eval},
        {"AmoebaAngle", amoeba_reg_angles::am_reg_angles_readparm,
         amoeba_reg_angles::am_reg_angles_set_user_bit, amoeba_reg_angles::am_reg_angles_eval},
        {"AmoebaInPlaneAngle", amoeba_trig_angles::am_trig_angles_readparm,
         amoeba_trig_angles::am_trig_angles_set_user_bit, amoeba_trig_angles::am_trig_angles_eval},
        {"AmoebaOutOfPlaneBend", amoeba_opbend_angles::am_opbend_angles_readparm,
         amoeba_opbend_angles::am_opbend_angles_set_user_bit,
         amoeba_opbend_angles::am_opbend_angles_eval},
        {"AmoebaStretchBend", amoeba_stretch_bend::am_stretch_bend_readparm,
         amoeba_stretch_bend::am_stretch_bend_set_user_bit,
         amoeba_stretch_bend::am_stretch_bend_eval},
        {"PeriodicTorsionForce", amoeba_torsions::am_torsions_readparm,
         amoeba_torsions::am_torsions_set_user_bit, amoeba_torsions::am_torsions_eval},
        {"AmoebaPiTorsion", amoeba_pitorsions::am_pitorsions_readparm,
         amoeba_pitorsions::am_pitorsions_set_user_bit, amoeba_pitorsions::am_pitorsions_eval},
        {"AmoebaTorsionTorsionForce", amoeba_torsion_torsion::am_tor_tor_readparm,
         amoeba_torsion_torsion::am_tor_tor_set_user_bit, amoeba_torsion_torsion::am_tor_tor_eval},
    };
    for (const Peer_case& c : cases) {
        // A result of 1 means the term's section was found; the Urey-Bradley reader below returns
        // 0 for a system without entries.
        ASSERT_EQ(c.readparm(unit), 1) << c.peer_name;
        c.switch_on(1);
        // Earlier rows stay loaded, but only this row's function is called, so the result holds
        // one term.
        const auto r = kestro::testing::evaluate(c.eval, s.xyz);
        const double e = peer.energy.at(c.peer_name);
        EXPECT_NEAR(r.energy, e, 1e-8 * std::abs(e)) << c.peer_name;
        const std::vector<double>& f = peer.force.at(c.peer_name);
        // Fatal, because the loop below indexes both arrays with the same k.
        ASSERT_EQ(f.size(), r.f.size());
        // One absolute tolerance serves all components of a term: with a largest component of 50
        // it is 5e-6. A tolerance relative to each component would fail on those that nearly
        // cancel to zero.
        const double largest = kestro::testing::largest_of(f);
        for (std::size_t k = 0; k < f.size(); ++k)
            EXPECT_NEAR(r.f[k], f[k], 1e-7 * largest) << c.peer_name << " coordinate " << k;
    }
    // The dipeptide has no Urey-Bradley entries, and the peer's harmonic term none either.
    EXPECT_EQ(amoeba_ureyb::am_ureyb_readparm(unit), 0);
    EXPECT_EQ(peer.energy.at("HarmonicBondForce"), 0.0);
    kestro::testing::reset_amoeba();
}

} // namespace

namespace {

// The driver with every term on: the bond energy as bond; Urey-Bradley, the bends and the
// stretch-bend as angle; the four torsion terms as dihedral; the total's central differences are
// the summed forces.
TEST(Amoeba_valence_peer, DriverFilesEveryTermAndItsForcesAreTheTotalsGradient) {
    kestro::testing::reset_amoeba();
    // The first test calls the terms directly and leaves this alone; here the driver runs them.
    amoeba_mdin::iamoeba = 1;
    const auto s = kestro::testing::read_amoeba_params(kestro::testing::peer_file("ala2.params"));
    const auto peer = kestro::testing::read_peer(kestro::testing::peer_file("ala2.peer"));
    kestro::testing::Open_amoeba_topology top(s);
    std::int32_t ntf = 2, ntc = 2;
    amoeba_interface::am_val_readparm(unit, ntf, ntc);
    // All ten switches are on, since the sums below expect every term to contribute.
    am_val_set_user_bit(1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
    // Filled by the call but not compared with the peer; the forces are checked through the
    // central differences at the end.
    std::vector<double> f(s.xyz.size(), 0.0);
    double vir[4] = {}, ebond = 0, eangle = 0, edihed = 0;
    amoeba_interface::am_val_eval(s.xyz.data(), f.data(), vir, ebond, eangle, edihed);
    const auto& e = peer.energy;
    // Urey-Bradley would be filed here too, but it adds nothing for this molecule, as the test
    // above checks.
    const double angle = e.at("AmoebaAngle") + e.at("AmoebaInPlaneAngle") +
                         e.at("AmoebaOutOfPlaneBend") + e.at("AmoebaStretchBend");
    const double dihedral =
        e.at("PeriodicTorsionForce") + e.at("AmoebaPiTorsion") + e.at("AmoebaTorsionTorsionForce");
    EXPECT_NEAR(ebond, e.at("AmoebaBond"), 1e-8 * std::abs(ebond));
    EXPECT_NEAR(eangle, angle, 1e-8 * std::abs(angle));
    EXPECT_NEAR(edihed, dihedral, 1e-8 * std::abs(dihedral));
    // Fits the driver to the signature of a single term. The three energies start from zero on
    // every call and their sum is assigned, so repeated evaluations at shifted coordinates do not
    // add up. The virial is dropped.
    const Term_eval total = [](const double* x, double* frc, double& energy, double*) {
        double v[4] = {}, b = 0, a = 0, d = 0;
        amoeba_interface::am_val_eval(x, frc, v, b, a, d);
        energy = b + a + d;
    };
    // Catches a term whose energy is filed but whose force is missing or counted twice, which the
    // three energy comparisons above cannot see.
    kestro::testing::expect_central_differences(total, s.xyz, "valence total");
    kestro::testing::reset_amoeba();
}

} // namespace
