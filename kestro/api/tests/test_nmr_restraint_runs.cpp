// Distance, angle and torsion restraints on the gas-phase dipeptide through the engine program:
// the minimisation report against penalties computed here from the coordinates, the final
// restraint analysis, forces against central differences of the total energy, energy
// conservation in dynamics, and the restraint step of the dispatcher.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kestro/api/tests/md_run_harness.h"
#include "kestro/api/tests/program_road.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/tmd_records.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/input/multitmd.h"
#include "kestro/md/force.h"
#include "kestro/restraints/nmrcal.h"
#include "kestro/restraints/restraint_tables.h"
#include "kestro/restraints/tests/restraint_fixture.h"
#include "lib/mexit.h"
#include "lib/process_runner.h"
#include "lib/units.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace mm = memory_module;

// Degrees per radian. Restraint texts give angles in degrees while the helpers here work in
// radians, so bounds are divided by this.
constexpr double deg = 57.29577951308232;

using Vec = std::array<double, 3>;

// Atoms are numbered from 1 and coordinates lie flat as x, y, z: atom 5 is read from elements 12,
// 13 and 14.
Vec at(const std::vector<double>& x, int atom) {
    return {x[3 * (atom - 1)], x[3 * (atom - 1) + 1], x[3 * (atom - 1) + 2]};
}
Vec minus(Vec a, Vec b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot(Vec a, Vec b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec cross(Vec a, Vec b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double distance(const std::vector<double>& x, int i, int j) {
    const Vec d = minus(at(x, i), at(x, j));
    return std::sqrt(dot(d, d));
}
// Both arms start at j, which makes j the vertex. The result is in radians from 0 to pi, and
// neither arm may have zero length.
double angle(const std::vector<double>& x, int i, int j, int k) {
    const Vec a = minus(at(x, i), at(x, j)), b = minus(at(x, k), at(x, j));
    return std::acos(dot(a, b) / std::sqrt(dot(a, a) * dot(b, b)));
}
// Signed dihedral i-j-k-l in (-pi, pi].
double dihedral(const std::vector<double>& x, int i, int j, int k, int l) {
    const Vec b1 = minus(at(x, j), at(x, i)), b2 = minus(at(x, k), at(x, j)),
              b3 = minus(at(x, l), at(x, k));
    // The normals of the planes i-j-k and j-k-l. Their cross product lies along b2, so projecting
    // it on the unit vector of b2 gives the sine with its sign, times the lengths of both normals.
    const Vec n1 = cross(b1, b2), n2 = cross(b2, b3);
    const double y = dot(cross(n1, n2), b2) / std::sqrt(dot(b2, b2));
    // The cosine term carries the same two lengths as y. The common factor cancels in atan2, so
    // the normals need no normalising.
    return std::atan2(y, dot(n1, n2));
}

// The flat-bottomed penalty: harmonic from r1 to r2 and from r3 to r4, linear beyond.
double penalty(double v, double r1, double r2, double r3, double r4, double k2, double k3) {
    // The line takes over the parabola's value and slope at r1, so energy and force stay
    // continuous there. With r1=1, r2=2 and k2=10, v=0.5 gives 10 + 2*10*(-1)*(-0.5) = 20, where
    // the parabola would give 22.5.
    if (v < r1)
        return k2 * (r1 - r2) * (r1 - r2) + 2 * k2 * (r1 - r2) * (v - r1);
    if (v < r2)
        return k2 * (v - r2) * (v - r2);
    // The flat bottom includes both ends. When r2 equals r3, as in the torsion restraint, it
    // shrinks to a single point.
    if (v <= r3)
        return 0;
    if (v <= r4)
        return k3 * (v - r3) * (v - r3);
    // Mirror of the lower line, joined at r4. With r3=2.2, r4=4 and k3=10, v=5 gives 32.4 + 36 =
    // 68.4.
    return k3 * (r4 - r3) * (r4 - r3) + 2 * k3 * (r4 - r3) * (v - r4);
}

// C(ACE)..C(ALA), C-N-CA and phi of the dipeptide, each held away from its starting value.
const char* disang_text =
    "# dipeptide restraints\n"
    " &rst iat=5,15, r1=1.0, r2=2.0, r3=2.2, r4=4.0, rk2=10.0, rk3=10.0, /\n"
    " &rst iat=5,7,9, r1=60.0, r2=100.0, r3=105.0, r4=150.0, rk2=20.0, rk3=20.0, /\n"
    " &rst iat=5,7,9,15, r1=-180.0, r2=-100.0, r3=-100.0, r4=0.0, rk2=5.0, rk3=5.0, /\n";

// The three penalties at x, by hand.
std::array<double, 3> hand_penalties(const std::vector<double>& x) {
    const double d = distance(x, 5, 15);
    const double a = angle(x, 5, 7, 9);
    double phi = dihedral(x, 5, 7, 9, 15);
    const double mid = -100.0 / deg;
    // The dihedral comes back in (-pi, pi], so it is moved by full turns until it lies within half
    // a turn of the target. For example 170 degrees is 270 away from -100; it becomes -190, only
    // 90 away, and then falls on the linear branch below r1 = -180.
    while (phi - mid > M_PI)
        phi -= 2 * M_PI;
    while (mid - phi > M_PI)
        phi += 2 * M_PI;
    // Only the bounds are converted to radians. The force constants go in as written in the
    // restraint text, which makes them energies per square radian for the angle and the torsion.
    return {penalty(d, 1.0, 2.0, 2.2, 4.0, 10, 10),
            penalty(a, 60 / deg, 100 / deg, 105 / deg, 150 / deg, 20, 20),
            penalty(phi, -M_PI, mid, mid, 0.0, 5, 5)};
}

// Builds the text that follows the &cntrl group: extra weight cards go ahead of the END card, then
// come the lines naming the listing and the restraint file.
std::string restraint_input(const std::string& disang, const std::string& cards = "") {
    return cards + " &wt type='END' /\nLISTOUT=POUT\nDISANG=" + disang + "\n";
}

class Restraint_runs : public Engine_runs {};

TEST_F(Restraint_runs, MinimisationReportsThePenaltiesAndTheDeviationTable) {
    // The temporary stream closes at the end of the statement, so the restraint file is complete
    // before the run opens it.
    std::ofstream("dipeptide.rst") << disang_text;
    const Run r = run("ala2_gas", "imin=1, maxcyc=1, ntb=0, igb=6, cut=999.0, ntpr=1, nmropt=1",
                      "min", "", restraint_input("dipeptide.rst"));
    ASSERT_EQ(r.status, 0) << r.log;
    // The hand values rest on the fixture's coordinates, so these must be the ones the ala2_gas
    // run starts from.
    const std::vector<double> x = restraint_test::ala2().x;
    const std::array<double, 3> e = hand_penalties(x);
    for (const double v : e)
        EXPECT_GT(v, 0.1); // every restraint is violated at the start
    // The first report is of the input coordinates; RESTRAINT is their restraint energy alone.
    const std::vector<double> reported = values_after(r.log, "RESTRAINT  =");
    // Checked with ASSERT because the next line indexes the first element.
    ASSERT_FALSE(reported.empty()) << r.log;
    // An absolute tolerance, since the value is read back from printed text and not in full
    // precision.
    EXPECT_NEAR(reported[0], e[0] + e[1] + e[2], 5e-4);
    const std::vector<double> bond = values_after(r.log, "NMR restraints: Bond =");
    ASSERT_FALSE(bond.empty());
    EXPECT_NEAR(bond[0], e[0], 5e-4);
    EXPECT_NEAR(values_after(r.log, "Angle = ")[0], e[1], 5e-4);
    EXPECT_NEAR(values_after(r.log, "Torsion = ")[0], e[2], 5e-4);
    // The final analysis follows the final energies, one line per restraint with its kind.
    const std::size_t final_at = r.log.find("FINAL RESULTS");
    const std::size_t table = r.log.find(" Final Restraint Analysis for coords: ");
    ASSERT_NE(table, std::string::npos) << r.log;
    // This also fails when the FINAL RESULTS heading is absent: find then returns npos, the
    // largest size_t, and nothing is greater than that.
    EXPECT_GT(table, final_at);
    // Searching only from the table onward keeps earlier parts of the log from satisfying the
    // checks below.
    const std::string rest = r.log.substr(table);
    EXPECT_NE(rest.find("  C    ACE    1 --  C    ALA    2:"), std::string::npos) << rest;
    // The angle and torsion rows end in their kind letter, so the newline belongs to the pattern.
    EXPECT_NE(rest.find(" a\n"), std::string::npos);
    EXPECT_NE(rest.find(" t\n"), std::string::npos);
    EXPECT_EQ(count(rest, "Total distance penalty:"), 1);
    EXPECT_EQ(count(rest, "RMS deviation from ideal bonds :"), 1);
}

TEST_F(Restraint_runs, DynamicsConservesEnergyWithRestraints) {
    std::ofstream("dipeptide.rst") << disang_text;
    const Run r = run("ala2_gas",
                      "igb=6, cut=999.0, ntb=0, tempi=300.0, ig=71277, imin=0, ntc=1, dt=0.0005, "
                      "nstlim=20000, nscm=200, ntpr=2000, ntwe=2, nmropt=1",
                      "nve", "", restraint_input("dipeptide.rst"));
    ASSERT_EQ(r.status, 0) << r.log;
    // 20000 steps with a report every 2000 give ten multiples of the interval; more than 10 asks
    // for at least one report besides those.
    EXPECT_GT(count(r.log, "NMR restraints: Bond ="), 10);
    const Drift drift = energy_drift("nve.en", 200);
    // Energies are written every second step, so 20000 steps give about 10000 records. The check
    // on their number comes ahead of the drift because a slope from a short file would say little.
    ASSERT_GT(drift.records, 9000u);
    // The run covers 20000 * 0.0005 ps = 0.01 ns, so a drift of 2.0 per ns amounts to only 0.02
    // over the whole run. The sign does not matter.
    EXPECT_LT(std::abs(drift.per_ns), 2.0) << drift.per_ns;
    RecordProperty("drift_kcal_per_mol_ns", std::to_string(drift.per_ns));
}

// Runs the set-up and the force code inside the test process. The engine keeps its state in
// globals such as the memory and nmr records, so each test has to hand back a released system.
class Restraint_road : public ::testing::Test {
protected:
    // GoogleTest calls this even after a failed ASSERT has left the test body early, so a test may
    // stop at any point without its own clean-up. Units that are not open are skipped.
    void TearDown() override {
        for (const int unit : {5, 6, 7, 8})
            if (units::is_open(unit))
                units::close(unit);
        kestro_api::release_system();
        process_env::reset();
    }
    // Wraps the options in a &cntrl group and puts the further cards behind it. The tests take -1
    // as a set-up that went through; a positive status is a stop.
    int set_up(const std::string& cntrl, const std::string& after, std::string& log) {
        return set_up_program(" &cntrl\n  " + cntrl + "\n /\n" + after, log);
    }
    // As a member it outlives TearDown, so the units are closed before the folder object is
    // destroyed.
    Scratch_folder scratch_{"nmr_restraint_road"};
};

// Unlike set_up, this takes the whole option text, group header included, and lets the caller
// choose the system.
int set_up_system(const std::string& system, const std::string& options, std::string& log) {
    return set_up_program(options, log, {}, system);
}

// One force evaluation at the set-up coordinates: the energy terms. The first evaluation of a
// set-up builds the pair list and the tables of the periodic sums.
state::Potential_energy_rec terms_now(bool first = false) {
    // Coordinates and forces are local copies, so an evaluation neither works on the global
    // coordinate array nor leaves forces in the global one.
    std::vector<double> x(mm::coordinate.data(), mm::coordinate.data() + 3 * mm::memory.natom);
    std::vector<double> f(x.size() + 3);
    state::State_rec e;
    bool qsetup = first, update = true;
    // Each call counts as one evaluation for the step schedules. The tests below move weight cards
    // and targets forward simply by calling this again.
    force(mm::x.data(), mm::ix.data(), mm::ih.data(), kestro_api::ipairs.data(), x.data(), f.data(),
          e, e.virial(), mm::screen.data(), mm::radii.data(), mm::reff.data(), mm::onereff.data(),
          qsetup, update, 1);
    return e.pot;
}

TEST_F(Restraint_road, ChargeAndLennardJonesCardsActAtTheNextEvaluation) {
    using P = state::Potential_energy_rec;
    struct Case {
        const char* system;
        const char* cntrl;
        const char* card;
        // Pointers to members let one loop check different energy terms. A factor of 1.0 marks a
        // term that the card must leave alone.
        std::vector<std::pair<double P::*, double>> scaled; // term and its factor
    };
    const std::vector<Case> cases = {
        {"ala2_gas",
         "imin=1, maxcyc=1, ntb=0, igb=1, cut=999.0, nmropt=1",
         "ELEC",
         {{&P::elec, 0.25}, {&P::elec_14, 0.25}, {&P::gb, 0.25}, {&P::vdw, 1.0}}},
        {"ala2_gas",
         "imin=1, maxcyc=1, ntb=0, igb=1, cut=999.0, nmropt=1",
         "VDW",
         {{&P::vdw, 0.25}, {&P::vdw_14, 0.25}, {&P::elec, 1.0}, {&P::bond, 1.0}}},
        {"ala2_water",
         "imin=1, maxcyc=1, ntb=1, cut=8.0, nmropt=1",
         "ELEC",
         {{&P::elec, 0.25}, {&P::elec_14, 0.25}, {&P::vdw, 1.0}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.system) + " " + k.card);
        std::string log;
        // value1 equals value2, so the factor is 0.25 throughout the window from step 2 to step 5
        // instead of ramping.
        ASSERT_EQ(set_up_system(k.system,
                                std::string(" &cntrl\n  ") + k.cntrl + "\n /\n &wt type='" +
                                    k.card +
                                    "', istep1=2, istep2=5, value1=0.25, "
                                    "value2=0.25, /\n"
                                    " &wt type='END' /\n",
                                log),
                  -1)
            << log;
        const P first = terms_now(true); // steps 0 and 1: the card waits
        const P before = terms_now();
        // Equal energies at steps 0 and 1 show that nothing but the card can account for the
        // change at step 2.
        EXPECT_NEAR(before.elec, first.elec, 1e-8 * std::abs(first.elec));
        const P after = terms_now(); // step 2: it acts
        for (const auto& [term, factor] : k.scaled) {
            // A term close to zero would match its scaled value whatever the factor was, so the
            // term must first be of real size.
            EXPECT_GT(std::abs(before.*term), 1e-3);
            EXPECT_NEAR(after.*term, factor * (before.*term), 1e-8 * std::abs(before.*term));
        }
        // The next case sets up a new system in the same globals. TearDown would release only
        // after the whole loop.
        kestro_api::release_system();
    }
}

TEST_F(Restraint_road, APeriodicCutCardFollowsTheDirectSumAndCannotRaiseIt) {
    std::string log;
    EXPECT_EQ(set_up_system("ala2_water",
                            " &cntrl\n  imin=1, maxcyc=1, ntb=1, cut=8.0, nmropt=1\n /\n"
                            " &wt type='CUT', istep1=0, istep2=5, value1=10.0, /\n"
                            " &wt type='END' /\n",
                            log),
              1);
    // The card's 10 A exceeds the cut of 8 A, so set-up stops with status 1 and names both values.
    EXPECT_NE(log.find(" Error: Weight card CUT asks for a cut-off of    10.0000 A, above the "
                       "option file's cut =     8.0000 A;"),
              std::string::npos)
        << log;
    kestro_api::release_system();
    ASSERT_EQ(set_up_system("ala2_water",
                            " &cntrl\n  imin=1, maxcyc=1, ntb=1, cut=8.0, nmropt=1\n /\n"
                            " &wt type='CUT', istep1=1, istep2=1, value1=6.0, /\n"
                            " &wt type='END' /\n",
                            log),
              -1)
        << log;
    // The card covers step 1 alone, so three evaluations see steps 0, 1 and 2 with cut-offs of 8,
    // 6 and 8 A. The cut-off is read after each evaluation because the card takes effect during
    // it.
    const double e8 = terms_now(true).elec;
    EXPECT_DOUBLE_EQ(ewald::unitcell.cutoffnb, 8.0);
    const double e6 = terms_now().elec;
    EXPECT_DOUBLE_EQ(ewald::unitcell.cutoffnb, 6.0);
    EXPECT_GT(std::abs(e6 - e8), 1e-3); // the shorter direct sum changes the energy
    const double back = terms_now().elec;
    EXPECT_DOUBLE_EQ(ewald::unitcell.cutoffnb, 8.0);
    // Coming back to the first energy shows that the step with the shorter cut-off leaves nothing
    // behind in the direct sum.
    EXPECT_NEAR(back, e8, 1e-9 * std::abs(e8));
}

TEST_F(Restraint_road, ForcesEqualCentralDifferencesOfTheTotalEnergy) {
    // A centre-of-mass group given as a restraint text joins the three plain restraints.
    std::ofstream("dipeptide.rst")
        << disang_text
        << " &rst restraint=\"distance(com(:2@CB,:2@HB1,:2@HB2), :3@N)\", r1=0.5, r2=1.0, "
           "r3=1.5, r4=3.0, rk2=8.0, rk3=8.0, /\n";
    std::string log;
    ASSERT_EQ(set_up("imin=1, maxcyc=1, ntb=0, igb=6, cut=999.0, nmropt=1",
                     restraint_input("dipeptide.rst"), log),
              -1)
        << log;
    // Three plain restraints and the group one; a smaller number would mean that a restraint was
    // not taken in and would escape the force check.
    ASSERT_EQ(nmr::nmcloci.nmrnum, 4);
    const std::vector<double> x(mm::coordinate.data(),
                                mm::coordinate.data() + 3 * mm::memory.natom);
    const Evaluation e = evaluate_program_system(x);
    const std::array<double, 3> hand = hand_penalties(x);
    // The energies are kept by kind: 0 for distances, 1 for angles, 2 for torsions. They are
    // compared before the central differences evaluate the system again, and much more tightly
    // than in the log test because no printing lies between.
    EXPECT_NEAR(nmr::nmclc2.energy[1], hand[1], 1e-9);
    EXPECT_NEAR(nmr::nmclc2.energy[2], hand[2], 1e-9);
    // The margin also proves that the group restraint is violated. Inside its flat bottom it would
    // give no force, and the central differences would not test it.
    EXPECT_GT(nmr::nmclc2.energy[0], hand[0] + 0.1); // the group distance adds its penalty
    expect_central_differences(x, e.f);
}

TEST_F(Restraint_road, TheStepMultiplierAndTheStepTakenBack) {
    std::string log;
    ASSERT_EQ(set_up("imin=1, maxcyc=1, ntb=0, igb=6, cut=999.0, nmropt=1",
                     " &wt type='STPMLT', value1=0.5, /\n &wt type='END' /\n", log),
              -1)
        << log;
    const std::vector<double> x(mm::coordinate.data(),
                                mm::coordinate.data() + 3 * mm::memory.natom);
    // Holds the step number ahead of each evaluation. With a multiplier of 0.5, calls 0 to 5 give
    // 0, 0.5, 1, 1.5, 2 and 2.5, which round to 0, 1, 1, 2, 2 and 3.
    std::vector<int> seen;
    for (int call = 0; call < 6; ++call) {
        seen.push_back(nmr::nmcloci.nstep);
        evaluate_program_system(x);
        if (call == 2) {
            EXPECT_EQ(nmr::nmcloci.nstep, 2);
            // After three calls the step is 1.5 rounded to 2. Taking one call back leaves two, and
            // 2 * 0.5 gives step 1.
            nmrdcp();
            EXPECT_EQ(nmr::nmcloci.nstep, 1);
            nmr::nmcloci.call_count = 3; // back on the sequence
            nmr::nmcloci.nstep = 2;
        }
    }
    // Halves round away from zero.
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 1, 2, 2, 3}));
}

TEST_F(Restraint_road, AnUnknownOperationStopsNamingIt) {
    std::string log;
    ASSERT_EQ(
        set_up("imin=1, maxcyc=1, ntb=0, igb=6, cut=999.0, nmropt=1", " &wt type='END' /\n", log),
        -1)
        << log;
    std::array<double, 6> e{};
    // The call is expected to end the program, so it runs inside a helper that hands back the exit
    // status.
    const int status = exit_status_of([&] {
        nmrcal(mm::coordinate.data(), mm::frc.data(), mm::atom_name.data(),
               mm::residue_label.data(), mm::residue_pointer.data(), mm::massinv.data(), e,
               mm::charge.data(), mm::memory.natom, mm::memory.nres, "XXXX");
    });
    EXPECT_EQ(status, 1);
    // The message may still sit in the unit's buffer; without the flush, the separate stream
    // opened on qm.out could miss it.
    units::flush_all();
    std::ifstream in("qm.out");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(out.find(" Error: Unrecognized option passed to NMRCAL: CALTYP = XXXX"),
              std::string::npos)
        << out;
}

// Targeted MD with several targets.

// A reference coordinate file of the dipeptide: the input coordinates rotated about z by `turn`
// radians and shifted, then atom k moved by `bend` * (sin k, cos 2k, sin 3k).
std::vector<double> write_reference(const std::string& name, double turn, double bend) {
    // A best superposition removes the rotation and the shift, so only `bend` leaves an RMSD. In
    // the loop a counts from 0: the first atom is bent by bend * (sin 1, cos 0, sin 0).
    std::vector<double> x = restraint_test::ala2().x;
    const int natom = static_cast<int>(x.size() / 3);
    for (int a = 0; a < natom; ++a) {
        // The old x and y are saved first because the new y needs the x that the next line
        // overwrites.
        const double px = x[3 * a], py = x[3 * a + 1];
        x[3 * a] = std::cos(turn) * px - std::sin(turn) * py + 0.7 + bend * std::sin(a + 1.0);
        x[3 * a + 1] = std::sin(turn) * px + std::cos(turn) * py - 0.3 + bend * std::cos(2.0 * a);
        x[3 * a + 2] += 1.1 + bend * std::sin(3.0 * a);
    }
    std::FILE* f = std::fopen(name.c_str(), "w");
    std::fprintf(f, "reference\n%5d\n", natom);
    // Six values to a line, that is two atoms, with a line end after the last value even when its
    // line is not full.
    for (std::size_t k = 0; k < x.size(); ++k)
        std::fprintf(f, "%12.7f%s", x[k], (k % 6 == 5 || k + 1 == x.size()) ? "\n" : "");
    std::fclose(f);
    // What the reader sees: the values rounded to the file's seven decimals.
    for (double& v : x)
        v = std::round(v * 1e7) / 1e7;
    return x;
}

// The mass-weighted RMSD of the listed atoms (1-based) after the best superposition, by the
// Kabsch helper.
double kabsch_rmsd(const std::vector<double>& x, const std::vector<double>& ref,
                   const std::vector<int>& atoms) {
    // Each row holds the mass, the current position and the reference position. Seventeen
    // significant digits carry a double through text unchanged. The masses come from the global
    // arrays, so a system must be set up before this is called.
    std::FILE* f = std::fopen("kabsch.txt", "w");
    for (const int a : atoms) {
        const int i = a - 1;
        std::fprintf(f, "%.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", mm::mass(a), x[3 * i],
                     x[3 * i + 1], x[3 * i + 2], ref[3 * i], ref[3 * i + 1], ref[3 * i + 2]);
    }
    std::fclose(f);
    process_runner::Command c;
    c.argv = {"/usr/bin/python3",
              std::string(KESTRO_TEST_DATA) + "/../../kestro/api/tests/kabsch_rmsd.py",
              "kabsch.txt"};
    c.stdout_path = "kabsch.out";
    c.stderr_path = "kabsch.err";
    EXPECT_TRUE(process_runner::run(c).succeeded());
    std::ifstream in("kabsch.out");
    // Stays at -1 when the output file is missing or empty. No RMSD is negative, so the
    // comparisons in the callers then fail.
    double v = -1;
    in >> v;
    return v;
}

// What the target report shows: current and target RMSD of each target.
std::vector<std::pair<double, double>> target_report(std::string& log) {
    // `log` must hold the output file as last read. Whatever lies beyond its old length is new,
    // and `log` is then replaced by the full text, ready for the next call.
    const std::size_t before = log.size();
    double e = 0;
    mtmdcall(e, mm::coordinate.data(), mm::frc.data(), mm::atom_name.data(),
             mm::residue_label.data(), mm::residue_pointer.data(), mm::velmo_atom_type.data(),
             mm::mass.data(), mm::memory.natom, mm::memory.nres, "PRNT");
    units::flush_all();
    std::ifstream in("qm.out");
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const std::string part = log.substr(before);
    const std::vector<double> now = values_after(part, ":      ");
    // The shorter pattern also matches the current-RMSD entries, so this list alternates between
    // current and target. The targets sit at the odd places: element 1 for the first, element 3
    // for the second.
    const std::vector<double> target = values_after(part, ": ");
    std::vector<std::pair<double, double>> r;
    for (std::size_t k = 0; k < now.size(); ++k)
        r.emplace_back(now[k], target[2 * k + 1]);
    return r;
}

// Shared by the target tests. It names no target file; each test writes its &tgt groups to `mtmd`
// before the set-up.
const std::string tmd_cntrl =
    " &cntrl\n  imin=1, maxcyc=1, ntb=0, igb=6, cut=999.0, itgtmd=2\n /\n";

TEST_F(Restraint_road, TargetsFitLikeKabschAndTheirForcesPassCentralDifferences) {
    const std::vector<double> ref1 = write_reference("ref1.crd", 0.4, 0.15);
    const std::vector<double> ref2 = write_reference("ref2.crd", -1.0, 0.3);
    // The second group keeps the first one's mask; the third one, without refin, ends the list.
    std::ofstream("mtmd") << " &tgt refin='ref1.crd', mtmdmask=':2', mtmdforce=2.0, "
                             "mtmdrmsd=0.05, /\n"
                             " &tgt refin='ref2.crd', mtmdforce=1.5, mtmdrmsd=0.9, /\n"
                             " &tgt mtmdforce=9.0, /\n";
    std::string log;
    ASSERT_EQ(set_up_system("ala2_gas", tmd_cntrl, log), -1) << log;
    // Two reads and two mask lines for three groups: the third is not taken in, and the second has
    // inherited the mask ':2'.
    EXPECT_EQ(count(log, "     Read in coords from ref"), 2);
    EXPECT_EQ(count(log, "     Mask \":2\" matches    10 atoms"), 2) << log;
    const std::vector<double> x(mm::coordinate.data(),
                                mm::coordinate.data() + 3 * mm::memory.natom);
    const Evaluation e = evaluate_program_system(x);
    // Atoms 7 to 16 are the ten atoms that the mask ':2' selects.
    std::vector<int> ala;
    for (int a = 7; a <= 16; ++a)
        ala.push_back(a);
    const double r1 = kabsch_rmsd(x, ref1, ala), r2 = kabsch_rmsd(x, ref2, ala);
    const auto report = target_report(log);
    ASSERT_EQ(report.size(), 2u) << log;
    EXPECT_NEAR(report[0].first, r1, 5e-4);
    EXPECT_NEAR(report[1].first, r2, 5e-4);
    EXPECT_NEAR(report[0].second, 0.05, 1e-12);
    EXPECT_NEAR(report[1].second, 0.9, 1e-12);
    // Keeps the second target away from its minimum, where it would add neither energy nor force
    // and the checks below would not notice it.
    EXPECT_GT(std::abs(r2 - 0.9), 0.05);
    // The report rounds; the energy holds the fit's own RMSD.
    state::State_rec rec;
    {
        std::vector<double> f(x.size() + 3), xx = x;
        bool qsetup = false, update = true;
        force(mm::x.data(), mm::ix.data(), mm::ih.data(), kestro_api::ipairs.data(), xx.data(),
              f.data(), rec, rec.virial(), mm::screen.data(), mm::radii.data(), mm::reff.data(),
              mm::onereff.data(), qsetup, update, 1);
    }
    // Each target adds (n/2) k (rmsd - target)^2. With n = 10 fitted atoms the leading factor is
    // 5.0, and the force constants are 2.0 and 1.5.
    const double want = 5.0 * 2.0 * (r1 - 0.05) * (r1 - 0.05) + 5.0 * 1.5 * (r2 - 0.9) * (r2 - 0.9);
    EXPECT_NEAR(rec.pot.constraint, want, 1e-8 * want);
    expect_central_differences(x, e.f);
}

TEST_F(Restraint_road, TargetSchedulesStepByStep) {
    const std::vector<double> ref = write_reference("ref1.crd", 0.4, 0.15);
    const std::vector<double> x0 = restraint_test::ala2().x;
    struct Case {
        const char* what;
        const char* group;
        // Step, reported RMSD and target, energy, and the fit's RMSD.
        std::function<void(int, double, double, double, double)> check;
    };
    const std::vector<Case> cases = {
        {"the target RMSD from 4 to 0 in blocks of 10 steps, inactive after the window",
         " &tgt refin='ref1.crd', mtmdmask=':2', mtmdstep1=0, mtmdstep2=100, mtmdrmsd=4.0, "
         "mtmdrmsd2=0.0, mtmdforce=1.0, mtmdforce2=1.0, mtmdvari=1, mtmdninc=10, /\n",
         [](int n, double rmsd, double target, double energy, double) {
             // The window ends with step 100 itself; from step 101 on the report shows zeros and
             // the energy is gone.
             if (n > 100) {
                 EXPECT_EQ(rmsd, 0.0) << n;
                 EXPECT_EQ(target, 0.0) << n;
                 EXPECT_EQ(energy, 0.0) << n;
                 return;
             }
             // Integer division holds the target for ten steps at a time: step 37 gives 4.0 - 0.4
             // * 3 = 2.8, and step 100 reaches 0.
             EXPECT_NEAR(target, 4.0 - 0.4 * (n / 10), 5e-4) << n;
         }},
        {"the force constant doubling per block of 25 steps",
         " &tgt refin='ref1.crd', mtmdmask=':2', mtmdstep1=0, mtmdstep2=100, mtmdrmsd=0.0, "
         "mtmdrmsd2=0.0, mtmdforce=1.0, mtmdforce2=16.0, mtmdvari=1, mtmdmult=1, "
         "mtmdninc=25, /\n",
         [](int n, double, double, double energy, double fit) {
             if (n > 100)
                 return;
             // With a target of 0 the energy is (10/2) k fit^2, solved here for k.
             const double k = 2 * energy / (10 * fit * fit);
             // Again integer division: step 60 lies in block 2 and has k = 4, while step 100
             // reaches 2^4 = 16, the value of mtmdforce2.
             EXPECT_NEAR(k, std::pow(2.0, n / 25), 1e-6 * k) << n;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream("mtmd") << c.group;
        std::string log;
        ASSERT_EQ(set_up_system("ala2_gas", tmd_cntrl, log), -1) << log;
        // Computed after the set-up because the masses come from it. The coordinates never change
        // in the loop, so one fit serves every step.
        const double fit = kabsch_rmsd(x0, ref, {7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
        // Each pass makes exactly one evaluation, so n is the step it sees. The last two passes
        // lie beyond the window.
        for (int n = 0; n <= 102; ++n) {
            const double energy = terms_now().constraint;
            // The report is taken after the evaluation and so shows the step just computed, the
            // same one as `energy`.
            const auto report = target_report(log);
            ASSERT_EQ(report.size(), 1u);
            c.check(n, report[0].first, report[0].second, energy, fit);
        }
        kestro_api::release_system();
    }
}

TEST_F(Restraint_road, AStepTakenBackIsSeenAgain) {
    write_reference("ref1.crd", 0.4, 0.15);
    std::ofstream("mtmd") << " &tgt refin='ref1.crd', mtmdmask=':2', mtmdstep1=0, "
                             "mtmdstep2=100, mtmdrmsd=4.0, mtmdrmsd2=0.0, mtmdforce=1.0, "
                             "mtmdvari=1, mtmdninc=10, /\n";
    std::string log;
    ASSERT_EQ(set_up_system("ala2_gas", tmd_cntrl, log), -1) << log;
    for (int n = 0; n < 10; ++n)
        terms_now();
    // The next evaluation is step 9 again, still in the first block with target 4.0. Without this
    // call it would be step 10 and show 3.6 already.
    mtmdunstep(); // the tenth evaluation (step 9) was a trial
    terms_now();
    EXPECT_DOUBLE_EQ(target_report(log)[0].second, 4.0);
    terms_now();
    EXPECT_DOUBLE_EQ(target_report(log)[0].second, 3.6);
}

TEST_F(Restraint_road, AFitBelowAThousandthOfAnAngstromAddsEnergyButNoForce) {
    // The reference is the input structure itself.
    write_reference("ref1.crd", 0.0, 0.0);
    const std::vector<double> x = restraint_test::ala2().x;
    std::string log;
    std::ofstream("mtmd") << " &tgt refin='ref1.crd', mtmdmask=':2', mtmdforce=3.0, "
                             "mtmdrmsd=0.5, /\n";
    ASSERT_EQ(set_up_system("ala2_gas", tmd_cntrl, log), -1) << log;
    const Evaluation with = evaluate_program_system(x);
    const double e_tmd = terms_now().constraint;
    // The fit is not exactly zero because the file keeps seven decimals, hence the loose tolerance
    // around 3.75.
    EXPECT_NEAR(e_tmd, 5.0 * 3.0 * 0.25, 1e-4); // (n/2) k (0 - 0.5)^2, n = 10
    kestro_api::release_system();
    // The same options without the targets give the baseline for energy and forces.
    ASSERT_EQ(set_up_system("ala2_gas",
                            " &cntrl\n  imin=1, maxcyc=1, ntb=0, igb=6, cut=999.0\n /\n", log),
              -1)
        << log;
    const Evaluation without = evaluate_program_system(x);
    // The whole difference in energy is the target term. The forces below must agree all the same:
    // the gradient of an RMSD divides by the RMSD and has no defined direction at zero.
    EXPECT_NEAR(with.total - without.total, e_tmd, 1e-9);
    for (std::size_t k = 0; k < x.size(); ++k)
        EXPECT_NEAR(with.f[k], without.f[k], 1e-12) << k;
}

} // namespace
