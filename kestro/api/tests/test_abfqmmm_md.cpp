// Adaptive buffered-force QM/MM dynamics through the engine program: the solvated dipeptide in
// vacuum electrostatics (all pairs), MNDO. Each step evaluates the extended system and then the
// core system and moves the atoms with the combined forces.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kestro/api/tests/md_run_harness.h"
#include "kestro/core/memory.h"
#include "kestro/md/force.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"

namespace kestro {
namespace {

using namespace kestro::testing;
namespace mm = memory_module;
namespace abf = abfqmmm_module;

class Abfqmmm_md : public Engine_runs {
protected:
    void TearDown() override {
        force_routine = &force;
        Engine_runs::TearDown();
        abf::abfqmmm_param = {};
    }
};

const std::string md = "imin = 0, ntb = 0, igb = 0, cut = 99.0, dt = 0.001, "
                       "tempi = 300.0, ig = 2718, nscm = 0, ifqnt = 1, ";

std::string qmmm_group(const std::string& keys) {
    return " &qmmm\n  qm_theory = 'MNDO', scfconv = 1.0e-10, tight_p_conv = 1, qm_ewald = 0,\n  " +
           keys + "\n /\n";
}

std::vector<double> positions() {
    return {mm::coordinate.data(), mm::coordinate.data() + 3 * mm::memory.natom};
}

// Without quantum and buffer radii the combined force is the extended system's: the run follows
// plain QM/MM dynamics whose QM region is the extended one (the alanine core with the two caps
// as user quantum atoms), although every step also evaluates the core system alone. The chain
// thermostats, linked to the velocities and forces the adaptive record keeps between the
// evaluations, act as in the plain run.
TEST_F(Abfqmmm_md, WithoutRadiiTheRunIsThatOfTheExtendedRegion) {
    const struct {
        const char *name, *options;
        int nstlim;
    } cases[] = {
        {"constant energy", "ntt = 0", 20},
        {"Nose-Hoover chains", "ntt = 4, gamma_ln = 5.0, temp0 = 300.0", 10},
        {"adaptive chains", "ntt = 7, gamma_ln = 5.0, temp0 = 300.0", 10},
        // Each evaluation filters the bond lists as read: the constraint data follows them.
        {"SHAKE", "ntt = 0, ntc = 2, ntf = 2", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(c.nstlim);
        const std::string options = md + c.options + ", nstlim = " + n + ", ntpr = " + n;
        const Run plain = run("ala2_water", options, "plain", "", qmmm_group("qmmask = ':1-3'"));
        ASSERT_EQ(plain.status, 0) << plain.log;
        const std::vector<double> expected = positions();
        const Run adaptive =
            run("ala2_water", options, "adaptive", "",
                qmmm_group("abfqmmm = 1, fix_atom_list = 1, coremask = ':2', qmmask = ':1,3'"));
        ASSERT_EQ(adaptive.status, 0) << adaptive.log;
        EXPECT_EQ(abf::abfqmmm_param.ncore, 10);
        EXPECT_EQ(abf::abfqmmm_param.nqm, 22);
        EXPECT_EQ(abf::abfqmmm_param.qmstep, c.nstlim + 1);
        const std::vector<double> x = positions();
        ASSERT_EQ(x.size(), expected.size());
        double worst = 0;
        for (std::size_t k = 0; k < x.size(); ++k)
            worst = std::max(worst, std::abs(x[k] - expected[k]));
        RecordProperty(std::string("largest_position_difference_") + std::to_string(&c - cases),
                       std::to_string(worst));
        EXPECT_LT(worst, 1e-6);
        // The reports of the first and last steps (an adaptive run prints no averages over its
        // calls).
        EXPECT_EQ(count(adaptive.log, " NSTEP ="), 2) << adaptive.log;
        abf::abfqmmm_param = {};
    }
}

// Calls of the force routine in the adaptive run: the system and step of each, the labels the
// region update gave each step, and the net combined force of each step's core evaluation.
struct Evaluations {
    std::map<int, std::array<int, 2>> per_step; // qmstep -> calls for systems 1 and 2
    std::map<int, std::array<int, 2>> nquant;   // qmstep -> QM atoms of systems 1 and 2
    std::map<int, std::vector<std::int32_t>> labels;
    std::vector<double> net_force;
    bool core_pending = false;
};
Evaluations evaluations;

void net_combined_force() {
    const auto& p = abf::abfqmmm_param;
    std::array<double, 3> net{};
    for (int i = 0; i < p.natom; ++i)
        for (int c = 0; c < 3; ++c)
            net[c] += p.frc_combined(3 * i + c + 1);
    evaluations.net_force.push_back(std::hypot(net[0], net[1], net[2]));
    evaluations.core_pending = false;
}

void counting_force(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x,
                    double* f, state::State_rec& ener, double* vir, const double* screen,
                    const double* radii, double* reff, double* onereff, bool& qsetup,
                    bool& do_list_update, std::int32_t nstep) {
    const auto& p = abf::abfqmmm_param;
    // The previous core evaluation's forces were combined after it returned.
    if (evaluations.core_pending)
        net_combined_force();
    if (p.abfqmmm == 1) {
        ++evaluations.per_step[p.qmstep][p.system - 1];
        evaluations.nquant[p.qmstep][p.system - 1] = qmmm_module::qmmm_struct.nquant;
        if (p.system == 1)
            evaluations.labels[p.qmstep].assign(p.id.begin(), p.id.end());
        evaluations.core_pending = p.system == 2;
    }
    force(xx, ix, ih, ipairs, x, f, ener, vir, screen, radii, reff, onereff, qsetup, do_list_update,
          nstep);
}

// The region ids of each frame of the region PDB file (columns 61-65 of the ATOM records).
std::vector<std::vector<std::int32_t>> pdb_labels(const std::string& path) {
    std::vector<std::vector<std::int32_t>> frames(1);
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("ATOM "))
            frames.back().push_back(std::stoi(line.substr(60, 5)));
        else if (line.starts_with("END"))
            frames.emplace_back();
    }
    frames.pop_back();
    return frames;
}

// The dipeptide as core with the waters near it as buffer, relabelled each step; the combined
// force corrected to equal forces over all atoms. Continued from a restart, so that no step
// needs the start-up evaluation of the leap-frog velocities.
TEST_F(Abfqmmm_md, TwoEvaluationsPerStepAndTheCombinedForceHasNoNetForce) {
    const Run prep = run("ala2_water", md + "nstlim = 1, ntpr = 1, ntxo = 1", "prep", "",
                         qmmm_group("qmmask = ':1-3'"));
    ASSERT_EQ(prep.status, 0) << prep.log;

    evaluations = {};
    force_routine = &counting_force;
    const Run r = run("ala2_water", md + "irest = 1, ntx = 5, nstlim = 6, ntpr = 2, ntwr = 100",
                      "abf", "prep.rst",
                      qmmm_group("abfqmmm = 1, coremask = ':1-3', r_buffer_in = 3.0,\n"
                                 "  r_buffer_out = 3.5, mom_cons_type = 2, mom_cons_region = 3,\n"
                                 "  ntwpdb = 1, pdb_file = 'regions.pdb'"));
    if (evaluations.core_pending)
        net_combined_force();
    force_routine = &force;
    ASSERT_EQ(r.status, 0) << r.log;

    const auto& p = abf::abfqmmm_param;
    EXPECT_EQ(p.ncore, 22);
    ASSERT_EQ(evaluations.per_step.size(), 6u);
    bool buffered = true;
    for (const auto& [step, calls] : evaluations.per_step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(calls[0], 1);
        EXPECT_EQ(calls[1], 1);
        const auto& ids = evaluations.labels[step];
        const auto buffer = std::count_if(ids.begin(), ids.end(),
                                          [](std::int32_t id) { return id == 5 || id == 6; });
        buffered = buffered && buffer > 0;
        // The extended evaluation's QM region holds the buffer waters, the core's the dipeptide.
        EXPECT_EQ(evaluations.nquant[step][0], 22 + buffer);
        EXPECT_EQ(evaluations.nquant[step][1], 22);
    }
    EXPECT_TRUE(buffered) << "no buffer waters";
    ASSERT_EQ(evaluations.net_force.size(), 6u);
    for (const double net : evaluations.net_force)
        EXPECT_LT(net, 1e-10);

    // One report each second step, with its step number and time (the restart starts at 0.001).
    EXPECT_EQ(values_after(r.log, " NSTEP ="), (std::vector<double>{2, 4, 6}));
    const std::vector<double> t = values_after(r.log, "TIME(PS) =");
    ASSERT_EQ(t.size(), 3u);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(t[k], 0.001 + 0.002 * (k + 1), 1e-9) << k;

    const auto frames = pdb_labels("regions.pdb");
    ASSERT_EQ(frames.size(), 6u);
    for (int step = 1; step <= 6; ++step)
        EXPECT_EQ(frames[step - 1], evaluations.labels[step]) << step;
}

TEST_F(Abfqmmm_md, RunModesAndThermostatsWithoutAnAdaptiveRoadAreRefused) {
    const struct {
        const char *name, *options, *message;
    } cases[] = {
        {"minimisation", "imin = 1, maxcyc = 5, ntb = 0, igb = 0, cut = 99.0, ifqnt = 1",
         " kestro: adaptive QM/MM (abfqmmm = 1) runs dynamics only; imin = 1 asks for another "
         "run mode"},
        {"per-atom isokinetic thermostat",
         "imin = 0, ntb = 0, igb = 0, cut = 99.0, ifqnt = 1, nstlim = 2, ntt = 9, gamma_ln = 5.0, "
         "tempi = 0.0",
         "adaptive QM/MM dynamics with ntt = 9 or 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        static int* counter = nullptr;
        counter = &calls;
        force_routine = [](double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x,
                           double* f, state::State_rec& ener, double* vir, const double* screen,
                           const double* radii, double* reff, double* onereff, bool& qsetup,
                           bool& update, std::int32_t nstep) {
            ++*counter;
            force(xx, ix, ih, ipairs, x, f, ener, vir, screen, radii, reff, onereff, qsetup, update,
                  nstep);
        };
        const Run r = run("ala2_water", c.options, "refused", "",
                          qmmm_group("abfqmmm = 1, coremask = ':1-3'"));
        force_routine = &force;
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
        EXPECT_EQ(calls, 0);
        abf::abfqmmm_param = {};
    }
}

} // namespace
} // namespace kestro
