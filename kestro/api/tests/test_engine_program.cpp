// The engine program's road run in this process: minimisations of the shipped systems through an
// option file, with every energy of the search recorded from the force routine, the gradient at
// the end checked by central differences, SHAKE keeping the bonds to hydrogen, and the run modes
// that stop.
#include "kestro/api/engine_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_interface.h"
#include "kestro/amoeba/amoeba_nonbond_modules.h"
#include "kestro/amoeba/tests/amoeba_topology.h"
#include "kestro/api/lifecycle.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/md/force.h"
#include "lib/process_env.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
namespace mm = memory_module;

std::vector<double> energies; // every evaluation of the run, in order

void recording_force(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x,
                     double* f, state::State_rec& ener, double* vir, const double* screen,
                     const double* radii, double* reff, double* onereff, bool& qsetup, bool& update,
                     std::int32_t nstep) {
    force(xx, ix, ih, ipairs, x, f, ener, vir, screen, radii, reff, onereff, qsetup, update, nstep);
    energies.push_back(ener.pot.tot);
}

std::string data(const std::string& system, const std::string& file) {
    return std::string(KESTRO_TEST_DATA) + "/" + system + "/" + file;
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        energies.clear();
        force_routine = &recording_force;
    }
    void TearDown() override {
        force_routine = &force;
        kestro_api::release_system();
        process_env::reset();
    }

    struct Run {
        int status;
        std::string log;
    };
    Run run(const std::string& system, const std::string& options) {
        return run_files(data(system, "system.top"), data(system, "system.crd"),
                         "minimisation\n &cntrl\n  " + options + ",\n /\n");
    }
    Run run_files(const std::string& top, const std::string& crd, const std::string& mdin) {
        std::ofstream("min.in") << mdin;
        const std::vector<std::string> args = {"kestro", "-O", "-i", "min.in", "-o", "min.out",
                                               "-p",     top,  "-c", crd,      "-r", "min.rst"};
        process_env::install({[args] { return args; },
                              [] { return process_env::Local_time{2026, 3, 7, 9, 5, 1}; },
                              [] { return std::string("/work/run"); },
                              [](std::string_view) { return std::optional<std::string>(); }});
        int returned = -2;
        const int status =
            kestro::testing::exit_status_of([&] { returned = run_engine_program(); });
        for (const int unit : {5, 6, 7, 8, 12})
            if (units::is_open(unit))
                units::close(unit);
        std::ifstream in("min.out");
        std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return {status == -1 ? returned : status, log};
    }

    // The energy at the coordinates the run left, with one coordinate moved by h.
    double energy_at(std::vector<double> x) {
        std::vector<double> f(x.size() + 3);
        state::State_rec e;
        bool qsetup = false, update = true;
        force(mm::x.data(), mm::ix.data(), mm::ih.data(), kestro_api::ipairs.data(), x.data(),
              f.data(), e, e.virial(), mm::screen.data(), mm::radii.data(), mm::reff.data(),
              mm::onereff.data(), qsetup, update, 1);
        return e.pot.tot;
    }

    kestro::testing::Scratch_folder scratch_{"program"};
};

// The step grows by 1.2 after every decrease and halves after a rise, so a grown step can
// overshoot: on this system cycle 6 lies 7e-5 kcal/mol above cycle 5; the search goes on down.
TEST_F(Program, SteepestDescentEnergiesFall) {
    const Run r =
        run("ala2_gas", "imin=1, maxcyc=10, ntmin=2, dx0=0.001, igb=6, cut=999.0, ntpr=1");
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_EQ(energies.size(), 11u); // ten cycles and the final evaluation
    int rises = 0;
    for (std::size_t k = 1; k < 10; ++k) {
        if (energies[k] < energies[k - 1])
            continue;
        ++rises;
        EXPECT_LT(energies[k] - energies[k - 1], 1e-3) << "cycle " << k + 1;
        ASSERT_LT(k + 1, 10u);
        EXPECT_LT(energies[k + 1], energies[k - 1]) << "cycle " << k + 2; // the halved step
    }
    EXPECT_LE(rises, 1);
    EXPECT_LT(energies[9], energies[0] - 0.01);
    EXPECT_NE(r.log.find("  Maximum number of minimization cycles reached."), std::string::npos);
}

TEST_F(Program, ConjugateGradientsConvergeToAStationaryPoint) {
    const Run r = run("ala2_gas", "imin=1, maxcyc=10000, ntmin=1, drms=1e-4, igb=6, cut=999.0, "
                                  "ntpr=1000");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.log.find("Maximum number"), std::string::npos);
    EXPECT_EQ(r.log.find("LINMIN FAILURE"), std::string::npos);
    EXPECT_LT(energies.back(), energies.front());
    // The final report's rms.
    const std::size_t at = r.log.find("FINAL RESULTS");
    ASSERT_NE(at, std::string::npos);
    const std::size_t line = r.log.find('\n', r.log.find("NSTEP", at)) + 1;
    std::istringstream fields(r.log.substr(line, 80));
    int nstep = 0;
    double e = 0, rms = 1, gmax = 0;
    fields >> nstep >> e >> rms >> gmax;
    EXPECT_LE(rms, 1e-4);

    // Central differences of the energy at the final coordinates.
    const int natom = mm::memory.natom;
    std::vector<double> x(mm::coordinate.data(), mm::coordinate.data() + 3 * natom);
    const double h = 1e-4;
    double sum = 0;
    for (int i = 0; i < 3 * natom; ++i) {
        std::vector<double> up = x, down = x;
        up[i] += h;
        down[i] -= h;
        const double g = (energy_at(up) - energy_at(down)) / (2 * h);
        sum += g * g;
    }
    const double fd_rms = std::sqrt(sum / (3 * natom));
    EXPECT_LE(fd_rms, 1e-4 + 1e-5) << "rms " << rms;
    RecordProperty("cycles", nstep);
}

TEST_F(Program, ShakeKeepsTheBondsToHydrogen) {
    const Run r =
        run("ala2_water", "imin=1, maxcyc=100, ntmin=1, ntc=2, ntf=2, cut=8.0, ntpr=50, jfastw=4");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_LT(energies[energies.size() - 2], energies.front());
    const double tol = run_options::mdr.tol;
    const auto& m = mm::memory;
    for (int b = 1; b <= m.nbonh; ++b) {
        const int i = mm::bonds_inc_hydrogen_1(b), j = mm::bonds_inc_hydrogen_2(b);
        double r2 = 0;
        for (int c = 0; c < 3; ++c)
            r2 += std::pow(mm::coordinate.data()[i + c] - mm::coordinate.data()[j + c], 2);
        const double req = parms::req(mm::bonds_inc_hydrogen_type(b));
        EXPECT_NEAR(std::sqrt(r2), req, 2 * tol * req) << "bond " << b;
    }
}

TEST_F(Program, RunModesThatStop) {
    const Run other = run("ala2_gas", "imin=3, igb=6, cut=999.0");
    EXPECT_EQ(other.status, 1);
    // The option reader refuses it before the run log is written (its words: the tests of the
    // range table).
    EXPECT_EQ(other.log.find(" NSTEP"), std::string::npos) << other.log;
}

// After an AMOEBA run's set-up, the nonbonded pass with a reciprocal sum whose forces have a
// non-zero mean: forces already in the array stay, the mean of the added ones goes.
TEST_F(Program, AmoebaNonbondedPassRemovesOnlyTheReciprocalMean) {
    const auto s = kestro::testing::read_amoeba_params(kestro::testing::peer_file("water.params"));
    const std::string top = kestro::testing::write_amoeba_topology(s, "nb");
    const std::string crd = kestro::testing::write_amoeba_coordinates(s, "nb");
    const Run r = run_files(top, crd,
                            "amoeba\n &cntrl\n imin=1, maxcyc=1, ntb=1, cut=7.0, iamoeba=1,\n /\n"
                            " &amoeba\n /\n");
    std::remove(top.c_str());
    std::remove(crd.c_str());
    ASSERT_EQ(r.status, 0) << r.log;
    auto& modules = amoeba_interface::nonbond_modules;
    modules.recip_ene_frc = [](std::int32_t natom, const double*, double*, double& e_perm,
                               double& e_ind, double* frc, double*) {
        e_perm = 2.0;
        e_ind = 0.0;
        for (int i = 0; i < natom; ++i)
            for (int c = 0; c < 3; ++c)
                frc[3 * i + c] += (i + 1) * (c + 1);
    };
    const std::int32_t natom = mm::memory.natom;
    std::vector<double> f(3 * natom, 0.25);
    double vir[4] = {0, 0, 0, 0};
    double evdw = 0, eelt = 0, epolar = 0, evdw14 = 0, eelt14 = 0, rms = 0;
    std::int32_t iterations = 0;
    amoeba_interface::am_nonbond_eval(natom, mm::coordinate.data(), f.data(), vir, mm::x.data(),
                                      kestro_api::ipairs.data(), evdw, eelt, epolar, evdw14, eelt14,
                                      rms, iterations);
    modules = amoeba_interface::no_nonbond_data();
    EXPECT_EQ(eelt, 2.0);
    for (int i = 0; i < natom; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_DOUBLE_EQ(f[3 * i + c], 0.25 + (i + 1 - 2.0) * (c + 1)) << i << " " << c;
}

} // namespace
