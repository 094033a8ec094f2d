// Titration in explicit solvent and the solvent relaxation through the engine program's road in
// this process: the dipeptide in water with its ALA and NME residues titrated in GB. The
// attempts' energy calls see the solute alone without a box and the run's own switches come back
// unchanged; every attempt's energy difference is checked against two separate GB energies of
// the solute; each sweep visits every residue once; a pH and a redox attempt on one step relax
// the solvent once. The relaxation run itself: only flagged atoms move, at least one step, the
// velocity limit's floor and the Langevin draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/lifecycle.h"
#include "kestro/api/md_access.h"
#include "kestro/api/tests/md_run_harness.h"
#include "kestro/api/tests/topology_files.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/nbips.h"
#include "kestro/core/run_options.h"
#include "kestro/md/force.h"
#include "kestro/md/relaxmd.h"
#include "kestro/methods/method_switches.h"
#include "kestro/sampling/constant_e.h"
#include "kestro/sampling/constant_ph.h"
#include "kestro/terms/term_links.h"
#include "lib/random.h"

namespace {

using namespace kestro;
namespace mm = memory_module;
namespace cph = constantph;
using kestro::testing::data;
using run_options::boxi;
using run_options::boxr;
using run_options::mdi;

// The dipeptide is atoms 1 to 22 and water starts at atom 23. A force call made with natom at this
// value is taken for an attempt's energy call, any other for a full-system one.
constexpr std::int32_t solute = 22;

// The titration input of two residues, ALA (atoms 7-16; HB1, atom 12, at 0 in state 1) and NME
// (atoms 17-22; H, atom 18, at 0 in state 1), both starting in state 0. `group` is cnstph or
// cnste; `trial_offset` the reference energy of state 1 over state 0 (kcal/mol).
void write_input(const std::string& path, const std::string& group, double trial_offset) {
    kestro::testing::Topology_text top(data("ala2_water", "system.top"));
    std::vector<double> q;
    // The topology stores charges multiplied by 18.2223; dividing gives electron charges, the unit
    // written to chrgdat.
    for (const std::string& t : kestro::testing::tokens(top.at("CHARGE")))
        q.push_back(std::stod(t) / 18.2223);
    std::ostringstream charges;
    // Seventeen digits bring a double back unchanged from text, so the zeroed atom is the only
    // difference between the two states.
    charges.precision(17);
    // Writes a residue's charges twice, for state 0 and then for state 1 with atom `zero` set to
    // 0. Atom numbers count from 1, hence q[a - 1].
    const auto states = [&](int first, int count, int zero) {
        for (int s = 0; s < 2; ++s)
            for (int a = first; a < first + count; ++a)
                charges << (s == 1 && a == zero ? 0.0 : q[a - 1]) << ",";
        charges << "\n";
    };
    // ALA takes 2 x 10 = 20 charges, entries 0 to 19, so NME's block has to come second and start
    // at first_charge=20. Its two states likewise follow ALA's two, at first_state=2.
    states(7, 10, 12);
    states(17, 6, 18);
    const bool ph = group == "cnstph";
    std::ofstream(path)
        << "&" << group << "\n"
        << " stateinf(0)%num_states=2, stateinf(0)%first_atom=7, stateinf(0)%num_atoms=10,\n"
        << " stateinf(0)%first_state=0, stateinf(0)%first_charge=0,\n"
        << " stateinf(1)%num_states=2, stateinf(1)%first_atom=17, stateinf(1)%num_atoms=6,\n"
        << " stateinf(1)%first_state=2, stateinf(1)%first_charge=20,\n"
        << " resstate=0,0,\n"
        << (ph ? " protcnt=1,0,1,0, pka_corr=0.0,0.0,0.0,0.0,\n"
               : " eleccnt=0,1,0,1, eo_corr=0.0,0.0,0.0,0.0,\n")
        << " chrgdat=" << charges.str() << " statene=0.0," << trial_offset << ",0.0,"
        << trial_offset
        << ",\n trescnt=2, resname='System: ala2','Residue: ALA 2','Residue: NME 3',\n"
        << (ph ? " cphfirst_sol=23, cph_igb=2, cph_intdiel=1.0\n/\n"
               : " cefirst_sol=23, ce_igb=2, ce_intdiel=1.0\n/\n");
}

// The engine's switches as one energy call sees them.
struct Switches {
    // The defaulted comparison covers every field, cut included, without tolerance. A field added
    // here must also be filled, in the same position, in switches_now().
    std::int32_t natom, ntb, igb, ntp, ips, iamd;
    double cut;
    bool operator==(const Switches&) const = default;
};
Switches switches_now() {
    return {mm::memory.natom, boxi.ntb, mdi.igb, mdi.ntp, nbips::ips, amd_mod::iamd, boxr.cut};
}

struct Call {
    std::int32_t md_step;
    Switches seen;
    // dvdl is the energy difference the attempt's own call reports; separate is the same
    // difference rebuilt from two calls with one charge set each.
    double dvdl = 0, separate = 0;
    double gb = 0;              // the GB term of the attempt's call
    bool solvent_blind = false; // its energy ignores a solvent atom moved by 5 A
    std::int32_t residue = -1;  // the attempt's residue
};
// Filled by recording_force, a free function with no test object to write to, and emptied in SetUp
// so that each test sees its own calls alone.
std::vector<Call> calls;

double electrostatics(const state::State_rec& e) {
    return e.pot.elec + e.pot.gb + e.pot.elec_14;
}

// Stands in for the engine's force routine. A full-system call is passed through once and noted. A
// solute call is evaluated four times: with the trial charges, with the current ones, with a
// solvent atom displaced, and last with the engine's own inputs, so that the engine goes on with
// the result it asked for.
void recording_force(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x,
                     double* f, state::State_rec& ener, double* vir, const double* screen,
                     const double* radii, double* reff, double* onereff, bool& qsetup, bool& update,
                     std::int32_t nstep) {
    const auto call = [&] {
        force(xx, ix, ih, ipairs, x, f, ener, vir, screen, radii, reff, onereff, qsetup, update,
              nstep);
    };
    // The switches are read before force runs, so they are what the caller had set.
    Call c{terms::links.md_step, switches_now()};
    if (mm::memory.natom != solute) {
        call();
        calls.push_back(c);
        return;
    }
    // iselres is read only once the pH tables exist; -1 marks a call without them.
    c.residue = cph::tables_allocated() ? cph::iselres[1] : -1;
    // The solute's GB electrostatics with each charge set alone.
    const std::vector<double> current(mm::charge.data(), mm::charge.data() + solute),
        trial(mm::cnstph_dcharge.data(), mm::cnstph_dcharge.data() + solute);
    // Both charge arrays get the same set, so the call yields the plain energy of that set and no
    // mixture of the two states.
    const auto energy_with = [&](const std::vector<double>& q) {
        std::copy(q.begin(), q.end(), mm::charge.data());
        std::copy(q.begin(), q.end(), mm::cnstph_dcharge.data());
        call();
        return electrostatics(ener);
    };
    // C++ leaves open which operand runs first. The blindness check below works either way: it
    // needs only that ener and the charge arrays both stem from the last call made.
    c.separate = energy_with(trial) - energy_with(current);
    const double before_elec = electrostatics(ener), before_vdw = ener.pot.vdw;
    // Index 3 * 99 is the x coordinate of atom 100, well past the 22 solute atoms. The comparison
    // is exact because an atom that is left out of the sum cannot alter even the last bit.
    x[3 * 99] += 5.0;
    call();
    x[3 * 99] -= 5.0;
    c.solvent_blind = electrostatics(ener) == before_elec && ener.pot.vdw == before_vdw;
    // The real charge sets must be back before the last call: dvdl and gb are read from it, and
    // the engine decides the attempt on the same ener.
    std::copy(current.begin(), current.end(), mm::charge.data());
    std::copy(trial.begin(), trial.end(), mm::cnstph_dcharge.data());
    call();
    c.dvdl = ener.pot.dvdl;
    c.gb = ener.pot.gb;
    calls.push_back(c);
}

class Explicit_titration : public kestro::testing::Engine_runs {
protected:
    void SetUp() override {
        calls.clear();
        force_routine = &recording_force;
    }
    // The engine runs inside this process, so the force pointer and the titration tables outlive a
    // run. They are reset here to keep the next test from inheriting them.
    void TearDown() override {
        force_routine = &force;
        cph::cnstph_finalize();
        constante::cnste_finalize();
        Engine_runs::TearDown();
    }
};

// The fixed seed makes runs repeatable. With nstlim=10, an attempt interval of 5 gives attempts at
// steps 5 and 10. The trailing comma lets each test append its own options.
const std::string water = "imin=0, ntb=1, cut=8.0, ntc=2, ntf=2, dt=0.002, ntt=3, "
                          "gamma_ln=5.0, temp0=300.0, tempi=300.0, ig=31337, ntpr=5, ntwx=0, "
                          "nstlim=10, ";

TEST_F(Explicit_titration, AttemptsSeeTheSoluteInGbAndPutTheSwitchesBack) {
    write_input("ala.cpin", "cnstph", 0.0);
    extra_args_ = {"-cpin", "ala.cpin", "-cpout", "ala.cpout", "-cph-data", "ala.dump"};
    const Run r =
        run("ala2_water", water + "icnstph=2, ntcnstph=5, mccycles=2, ntrelax=4, solvph=7.0", "ph");
    ASSERT_EQ(r.status, 0) << r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
    // The first call serves as the reference for all later full-system calls; the checks below
    // make sure that it is itself one, with the box on and GB off.
    const Switches run_switches = calls.front().seen;
    EXPECT_EQ(run_switches.natom, 2218);
    EXPECT_EQ(run_switches.ntb, 1);
    EXPECT_EQ(run_switches.igb, 0);
    std::map<std::int32_t, std::vector<std::int32_t>> visits; // per titration step
    int attempts = 0;
    for (const Call& c : calls) {
        if (c.seen.natom == solute) {
            ++attempts;
            EXPECT_EQ(c.seen.ntb, 0);
            EXPECT_EQ(c.seen.igb, 2);
            EXPECT_EQ(c.seen.cut, 9801.0);
            // The tolerance is relative for differences above 1 kcal/mol and absolute below: at
            // -50 it is 5e-7.
            EXPECT_NEAR(c.dvdl, c.separate, 1e-8 * std::max(1.0, std::abs(c.separate)))
                << "step " << c.md_step;
            // A zero difference would let the comparison above pass without testing anything, as
            // with two equal charge sets.
            EXPECT_NE(c.dvdl, 0.0);
            EXPECT_LT(c.gb, 0.0);
            EXPECT_TRUE(c.solvent_blind);
            visits[c.md_step].push_back(c.residue);
        } else {
            // Bit for bit the run's own.
            EXPECT_TRUE(c.seen == run_switches) << "step " << c.md_step;
        }
    }
    EXPECT_EQ(attempts, 2 * 2 * 2); // 2 steps, 2 sweeps, 2 residues
    ASSERT_EQ(visits.size(), 2u);
    for (auto& [step, residues] : visits) {
        // The order of visits within a sweep is left open; after sorting, two sweeps over two
        // residues must give 0, 0, 1, 1.
        std::sort(residues.begin(), residues.end());
        EXPECT_EQ(residues, (std::vector<std::int32_t>{0, 0, 1, 1})) << "step " << step;
    }
    const std::string out = kestro::testing::slurp("ala.cpout");
    EXPECT_EQ(kestro::testing::count(out, "Residue    0 State: "), 3) << out;
    EXPECT_EQ(kestro::testing::count(out, "Residue    1 State: "), 3) << out;
    // The fractions of the two sweeps of each attempt: 0, 1/2 or 1 in each state.
    const std::string dump = kestro::testing::slurp("ala.dump");
    EXPECT_EQ(dump.find("Residue Number      State  0  State  1  \n\n"
                        "============================= pH   7.000 =============================\n"
                        "Residue   0         "),
              0u)
        << dump;
    EXPECT_EQ(kestro::testing::count(dump, " pH   7.000 "), 2);
    std::istringstream lines(dump);
    int residue_lines = 0;
    for (std::string line; std::getline(lines, line);) {
        // Two spaces after the word select the data lines; the heading "Residue Number" has one
        // and is skipped.
        if (!line.starts_with("Residue  "))
            continue;
        ++residue_lines;
        // The label "Residue   0         " is 20 characters wide and the fractions follow it. If
        // the second number is missing, f1 stays at -1 and the sum check fails.
        std::istringstream v(line.substr(20));
        double f0 = -1, f1 = -1;
        v >> f0 >> f1;
        EXPECT_NEAR(f0 + f1, 1.0, 1e-12) << line;
        // Two sweeps allow only multiples of 1/2: 0.5 doubles to 1 and passes, while 0.25 doubles
        // to 0.5 and fails.
        EXPECT_NEAR(2 * f0, std::round(2 * f0), 1e-12) << line;
    }
    // Two attempts times two residues; this also keeps the loop from passing when no line matched.
    EXPECT_EQ(residue_lines, 4);
}

// A reference energy of 1000 kcal/mol more in state 1 accepts every pH move from state 0 and
// rejects the move back; the redox sites, 1000 kcal/mol less in state 1, hold state 0. The first
// step relaxes once, for max(ntrelax, ntrelaxe) steps, by the redox attempt.
TEST_F(Explicit_titration, PhAndRedoxAttemptsOfOneStepRelaxOnce) {
    write_input("ala.cpin", "cnstph", 1000.0);
    write_input("ala.cein", "cnste", -1000.0);
    extra_args_ = {"-cpin", "ala.cpin", "-cpout", "ala.cpout",
                   "-cein", "ala.cein", "-ceout", "ala.ceout"};
    const Run r = run("ala2_water",
                      water + "icnstph=2, ntcnstph=5, ntrelax=3, icnste=2, ntcnste=5, "
                              "ntrelaxe=6, solvph=7.0, solve=0.0",
                      "phe");
    ASSERT_EQ(r.status, 0) << r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
    // The pH attempt's accepted moves leave their relaxation to the redox attempt of the same
    // step, so only the redox counter rises.
    EXPECT_EQ(cph::tot_relax, 0);
    EXPECT_EQ(constante::tot_relax_e, 1);
    EXPECT_EQ(cph::resstate[0], 1);
    EXPECT_EQ(cph::resstate[1], 1);
    EXPECT_EQ(constante::resstate[0], 0);
    EXPECT_EQ(constante::resstate[1], 0);
    std::map<std::int32_t, int> full_calls;
    // Leaving out the solute calls keeps the dynamics and relaxation force calls, counted by the
    // step they belong to.
    for (const Call& c : calls)
        if (c.seen.natom != solute)
            ++full_calls[c.md_step];
    // One call for the dynamics step and max(3, 6) = 6 for the shared relaxation; two separate
    // relaxations would make 1 + 3 + 6 = 10.
    EXPECT_EQ(full_calls[5], 1 + 6);
    // At step 10 every proposed move is rejected, so no relaxation follows and the count equals
    // that of step 4, which has no attempt.
    EXPECT_EQ(full_calls[10], 1);
    EXPECT_EQ(full_calls[4], 1);
}

// The relaxation run on the system a run of no steps set up.
class Relaxation : public kestro::testing::Engine_runs {
protected:
    void SetUp() override {
        // The run allocates and fills the engine's arrays without making a step. constraints() is
        // virtual, so a derived fixture changes the bond options of this setup.
        const Run r = run("ala2_water",
                          "imin=0, nstlim=0, ntb=1, cut=8.0, " + constraints() +
                              ", dt=0.002, ntt=3, gamma_ln=5.0, temp0=300.0, "
                              "tempi=300.0, ig=4242, ntwx=0",
                          "setup");
        ASSERT_EQ(r.status, 0) << r.log;
        const auto& m = mm::memory;
        skip_.assign(2 * static_cast<std::size_t>(m.natom) + 2, 0);
        xr_.assign(3 * static_cast<std::size_t>(m.natom) + 3, 0.0);
        // Filled by position, so the order must match Md_run_arrays. Most pointers lead into the
        // engine's own memory, which is why tests can set velocities through a_.v. skip_ and xr_
        // must not be resized after this. The molecule mass offset counts from 1, hence the - 1.
        a_ = {mm::x.data(),
              mm::ix.data(),
              mm::ih.data(),
              kestro_api::ipairs.data(),
              mm::coordinate.data(),
              mm::massinv.data(),
              mm::mass.data(),
              mm::frc.data(),
              mm::velocity.data(),
              mm::velocity_old.data(),
              xr_.data(),
              mm::ref_coordinate.data(),
              mm::conp.data(),
              skip_.data(),
              mm::atoms_per_molecule.data(),
              mm::x.data() + (m.molecule_mass_off - 1),
              &erstop_,
              &qsetup_};
        erstop_ = 0;
        qsetup_ = 1;
        // Flag 1 lets an atom move and 0 holds it: the 22 solute atoms stay and the other 2196 are
        // free.
        mobile_.assign(2218, 1);
        std::fill_n(mobile_.begin(), solute, 0);
        forces_ = 0;
        // Installed after the setup run, so that forces_ counts only the calls made by relaxmd.
        force_routine = &counting_force;
    }
    void TearDown() override {
        force_routine = &force;
        Engine_runs::TearDown();
    }
    virtual std::string constraints() const { return "ntc=1, ntf=1"; }
    void relax(std::int32_t steps) { relaxmd(a_, steps, mobile_, 0); }
    static void counting_force(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs,
                               double* x, double* f, state::State_rec& ener, double* vir,
                               const double* screen, const double* radii, double* reff,
                               double* onereff, bool& qsetup, bool& update, std::int32_t nstep) {
        ++forces_;
        force(xx, ix, ih, ipairs, x, f, ener, vir, screen, radii, reff, onereff, qsetup, update,
              nstep);
    }
    // Returns a copy, so a snapshot taken before relax() keeps the old values.
    std::vector<double> positions() const { return {a_.x, a_.x + 3 * 2218}; }
    std::vector<double> velocities() const { return {a_.v, a_.v + 3 * 2218}; }

    Md_run_arrays a_{};
    std::int32_t erstop_ = 0, qsetup_ = 1;
    std::vector<std::int32_t> skip_;
    std::vector<double> xr_;
    std::vector<std::int32_t> mobile_;
    // Static because counting_force has no object to reach; the value carries over between tests
    // and has to be set to 0 before each count.
    static inline int forces_ = 0;
};

TEST_F(Relaxation, OnlyFlaggedAtomsMoveAndAtLeastOneStepIsMade) {
    for (const std::int32_t steps : {0, 1, 3}) {
        SCOPED_TRACE("steps " + std::to_string(steps));
        forces_ = 0;
        const std::vector<double> x = positions();
        relax(steps);
        EXPECT_EQ(erstop_, 0);
        // One force call per step; a request for 0 steps still makes 1.
        EXPECT_EQ(forces_, std::max(steps, 1));
        const std::vector<double> after = positions();
        for (int k = 0; k < 3 * solute; ++k)
            ASSERT_EQ(after[k], x[k]) << k;
        int moved = 0;
        for (std::size_t k = 3 * solute; k < after.size(); ++k)
            moved += after[k] != x[k];
        // The free atoms have 3 x 2196 = 6588 coordinates; asking for more than 6000 tolerates a
        // few that happen to keep their value.
        EXPECT_GT(moved, 3 * 2000);
    }
}

class Constrained_relaxation : public Relaxation {
protected:
    std::string constraints() const override { return "ntc=2, ntf=2"; }
};

// With bond constraints the atoms that stay get velocity 0: a first step brings the solute's
// bonds to their lengths, after which the constraints leave it where it is.
TEST_F(Constrained_relaxation, AtomsThatStayHaveNoVelocity) {
    relax(1);
    ASSERT_EQ(erstop_, 0);
    const std::vector<double> x = positions();
    // The solute also starts with a nonzero velocity, so the zeros found below must come from the
    // relaxation itself.
    std::fill_n(a_.v, 3 * 2218, 0.5);
    relax(1);
    EXPECT_EQ(erstop_, 0);
    const std::vector<double> v = velocities(), after = positions();
    for (int k = 0; k < 3 * solute; ++k) {
        ASSERT_EQ(after[k], x[k]) << k;
        ASSERT_EQ(v[k], 0.0) << k;
    }
    int moving = 0;
    for (std::size_t k = 3 * solute; k < v.size(); ++k)
        moving += v[k] != 0.0;
    EXPECT_GT(moving, 3 * 2000);
}

TEST_F(Relaxation, VelocityLimitIsOffAtOrBelowItsFloor) {
    // Without the thermostat no random kicks enter, and the final velocities show the limit's
    // effect alone.
    mdi.ntt = 0;
    run_options::mdr.gamma_ln = 0.0;
    struct Case {
        double vlimit;
        bool clipped;
    };
    // 1e-7 itself still counts as off, 2e-7 already clips. The start velocity of 0.01 lies far
    // above both, so the two outcomes cannot be confused.
    for (const Case c : {Case{1e-7, false}, Case{0.0, false}, Case{2e-7, true}}) {
        SCOPED_TRACE("vlimit " + std::to_string(c.vlimit));
        run_options::mdr.vlimit = c.vlimit;
        std::fill_n(a_.v, 3 * 2218, 0.01);
        // The capture has to exist before relax() to catch the message, and a new one for each
        // case keeps an earlier message out of the check for silence.
        kestro::testing::Unit_capture log(6);
        relax(1);
        double largest = 0;
        for (const double v : velocities())
            largest = std::max(largest, std::abs(v));
        if (c.clipped) {
            EXPECT_LE(largest, 2e-7);
            EXPECT_NE(log.text().find("vlimit exceeded for step      0; vmax = "),
                      std::string::npos)
                << log.text();
        } else {
            EXPECT_GT(largest, 1e-3);
            EXPECT_EQ(log.text(), "");
        }
    }
    run_options::mdr.vlimit = 0.0;
}

TEST_F(Relaxation, LangevinDrawsThreeNormalDeviatesPerAtomAndStep) {
    ASSERT_EQ(mdi.ntt, 3);
    // A copy taken before the run is advanced by the expected number of draws, 3 x 2218 x 2 =
    // 13308, and then compared with the generator the run used. Held atoms count too: drawing for
    // the 2196 free atoms only would leave the two states apart.
    random::Rand_gen_state expected = random::default_rand_gen;
    const int steps = 2;
    for (int k = 0; k < 3 * 2218 * steps; ++k)
        random::gauss_gen(expected, 0.0, 1.0);
    relax(steps);
    const random::Rand_gen_state& got = random::default_rand_gen;
    EXPECT_EQ(got.table, expected.table);
    EXPECT_EQ(got.lag_first, expected.lag_first);
    EXPECT_EQ(got.lag_second, expected.lag_second);
    EXPECT_EQ(got.borrow, expected.borrow);
}

} // namespace
