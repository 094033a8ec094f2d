// 3D-RISM in the engine, set up on the program's road in this process over the gas-phase
// dipeptide: the solvation energy of a force call against a solver built and solved directly,
// forces against central differences of the total energy, the impulse schedule, failed solves,
// the stops of what is not built, and the tear-down. The library road only makes the timers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/md_run_harness.h"
#include "kestro/api/tests/program_road.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/md/force_check.h"
#include "kestro/program/tests/rism_program_test.h"
#include "lib/process_runner.h"
#include "rism/rism_report.h"
#include "rism/velmo_rism_interface.h"

namespace {

using namespace kestro;
namespace vri = velmo_rism_interface;
namespace ri = kestro_rism_interface;
namespace mm = memory_module;
namespace rc = rism3d_c;
namespace kt = kestro::testing;
using kt::exit_status_of;

constexpr double kb = 0.0019872158728366637;

std::string xvv(const std::string& name) {
    return kt::rism_solvent_file(name);
}

template <class V> auto all(const V& v, std::size_t n) {
    return std::span<const std::remove_cvref_t<decltype(*v.data())>>(v.data(), n);
}

class Rism_engine : public ::testing::Test {
protected:
    void TearDown() override { kt::release_rism_system(); }

    int set_up(const std::string& cntrl, const std::string& rism, const std::string& solvent) {
        return kt::set_up_program(" &cntrl imin=0, nstlim=0, ntb=0, cut=999.0, irism=1, " + cntrl +
                                      " /\n &rism " + rism + " /\n",
                                  log_, {}, "ala2_gas", {"-xvv", xvv(solvent)});
    }

    static std::size_t natom() { return static_cast<std::size_t>(mm::memory.natom); }

    // The set-up coordinates, moved so that their centre sits at `centre`.
    static std::vector<double> coordinates(std::array<double, 3> centre = {0, 0, 0}) {
        std::vector<double> x(mm::coordinate.data(), mm::coordinate.data() + 3 * natom());
        for (int c = 0; c < 3; ++c) {
            double mean = 0;
            for (std::size_t i = 0; i < natom(); ++i)
                mean += x[3 * i + c] / static_cast<double>(natom());
            for (std::size_t i = 0; i < natom(); ++i)
                x[3 * i + c] += centre[static_cast<std::size_t>(c)] - mean;
        }
        return x;
    }

    // The excess chemical potential (kcal/mol) of a solver built here from the engine's arrays.
    static double direct_solution(const std::vector<double>& x, const std::string& solvent,
                                  rc::Rism3d_options o, double tolerance) {
        rism3d_solvent_c::Rism3d_solvent sv;
        rism3d_solvent_c::rism3d_solvent_new_readxvv(sv, xvv(solvent));
        rism3d_solute_c::Rism3d_solute su;
        const std::size_t n = natom();
        const std::size_t nt = static_cast<std::size_t>(mm::memory.ntypes);
        rism3d_solute_c::rism3d_solute_new_kestro(
            su, mm::memory.natom, mm::memory.ntypes, all(mm::atom_type_index, n),
            all(mm::nonbonded_parm_index, nt * nt), all(mm::charge, n),
            all(parms::cn1, static_cast<std::size_t>(parms::cn1.size())),
            all(parms::cn2, static_cast<std::size_t>(parms::cn2.size())), all(mm::mass, n),
            sv.temperature);
        rc::Rism3d r;
        rc::rism3d_new(r, su, sv, o);
        rc::rism3d_setcoord(r, x);
        const std::vector<double> tol{tolerance};
        EXPECT_TRUE(rc::rism3d_calculatesolution(r, 0, 0, 10000, true, tol));
        const double mu =
            rc::rism3d_excesschemicalpotential_tot(r, true) * kb * r.solvent.temperature;
        rc::rism3d_destroy(r);
        rism3d_solute_c::rism3d_solute_destroy(su);
        rism3d_solvent_c::rism3d_solvent_destroy(sv);
        return mu;
    }

    static rc::Rism3d_options group_defaults(double buffer) {
        rc::Rism3d_options o;
        o.centering = 1;
        o.npropagate = 5;
        o.closurelist = {"KH"};
        o.solvcut = buffer;
        o.ljTolerance = -1.0;
        o.asympKSpaceTolerance = -1.0;
        o.buffer = buffer;
        o.grdspc = std::array<double, 3>{0.5, 0.5, 0.5};
        return o;
    }

    std::string log_;
    kt::Scratch_folder folder_{"rism_engine"};
};

TEST_F(Rism_engine, SolvationEnergyIsTheDirectSolutionsChemicalPotential) {
    struct Case {
        const char* solvent;
        const char* options;
        double buffer;
    };
    for (const Case& c : {Case{"lj_kh.xvv", "buffer=10, tolerance=1e-8, write_thermo=0", 10.0},
                          Case{"water_kh.xvv", "buffer=8, tolerance=1e-8, write_thermo=0", 8.0}}) {
        ASSERT_EQ(set_up("ntpr=1", c.options, c.solvent), -1) << log_;
        EXPECT_NE(log_.find("|non-periodic 3D-RISM Forcing igb=6"), std::string::npos);
        EXPECT_NE(log_.find("3D-RISM:\n     closure   =  KH      \n"), std::string::npos) << log_;
        const std::vector<double> x = coordinates();
        const kt::Evaluation e = kt::evaluate_program_system(x, true);
        const double direct = direct_solution(x, c.solvent, group_defaults(c.buffer), 1e-8);
        // The call's own term, solved once more at the same positions.
        double e_rism = 0;
        std::vector<double> f(x.size(), 0.0);
        ri::rism_force(x.data(), f.data(), e_rism, 0, 0);
        EXPECT_NEAR(e_rism, direct, 1e-9 * std::abs(direct)) << c.solvent;
        EXPECT_NE(direct, 0.0);
        EXPECT_TRUE(std::isfinite(e.total));
        // Net force removed (zerofrc 1).
        for (int k = 0; k < 3; ++k) {
            double s = 0;
            for (std::size_t i = 0; i < natom(); ++i)
                s += f[3 * i + static_cast<std::size_t>(k)];
            EXPECT_NEAR(s, 0.0, 1e-10) << c.solvent;
        }
        ri::rism_finalize();
        vri::rismprm = {};
        kestro_api::release_system();
        process_env::reset();
    }
}

TEST_F(Rism_engine, ForcesMatchDifferencesOfTheTotalEnergy) {
    ASSERT_EQ(set_up("ntpr=1",
                     "buffer=-1, solvbox=32,32,32, ng3=64,64,64, "
                     "tolerance=1e-10, zerofrc=0, centering=0, write_thermo=0, progress=0",
                     "lj_kh.xvv"),
              -1)
        << log_;
    std::vector<double> x = coordinates({16, 16, 16});
    std::vector<double> f(x.size(), 0.0);
    bool setup = true;
    const force_check::Work_arrays w{mm::x.data(), mm::ix.data(), mm::ih.data(),
                                     kestro_api::ipairs.data(), &setup};
    state::State_rec ener;
    force_check::get_analfrc(w, x.data(), f.data(), ener);
    ASSERT_NE(ener.pot.rism, 0.0);
    std::mt19937 random(7);
    std::vector<std::int32_t> atoms(natom());
    std::iota(atoms.begin(), atoms.end(), 1);
    std::shuffle(atoms.begin(), atoms.end(), random);
    for (int a = 0; a < 5; ++a) {
        std::array<double, 3> numeric{};
        std::vector<double> scratch(x.size());
        force_check::get_numfrc(w, x.data(), scratch.data(), ener,
                                atoms[static_cast<std::size_t>(a)], 1e-3, numeric.data());
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(numeric[static_cast<std::size_t>(k)],
                        f[3 * static_cast<std::size_t>(atoms[static_cast<std::size_t>(a)] - 1) +
                          static_cast<std::size_t>(k)],
                        2e-3)
                << "atom " << atoms[static_cast<std::size_t>(a)] << " direction " << k;
    }
}

TEST_F(Rism_engine, ImpulseScheduleSolvesEveryThirdCall) {
    ASSERT_EQ(set_up("ntpr=1",
                     "buffer=8, grdspc=0.6,0.6,0.6, tolerance=1e-10, rismnrespa=3, "
                     "verbose=2, write_thermo=0, progress=0",
                     "lj_kh.xvv"),
              -1)
        << log_;
    const std::vector<double> x = coordinates();
    kt::Unit_capture out(6);
    std::vector<double> solved;
    for (std::int32_t step = 1; step <= 6; ++step) {
        std::vector<double> f(x.size(), 1.0);
        double e = -1;
        ri::rism_force(x.data(), f.data(), e, step, 0);
        if (step % 3 != 0) {
            EXPECT_EQ(e, 0.0) << step;
            EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](double v) { return v == 1.0; })) << step;
            continue;
        }
        EXPECT_NE(e, 0.0) << step;
        solved.assign(f.begin(), f.end());
        for (double& v : solved)
            v -= 1.0;
    }
    const std::string text = out.text();
    EXPECT_NE(text.find("|FULL RISM!!!\n"), std::string::npos);
    EXPECT_NE(text.find("|IMPULSE FORCE!!!\n"), std::string::npos);
    // The applied force is three times one solution's.
    vri::rismprm.rismnrespa = 1;
    std::vector<double> f(x.size(), 0.0);
    double e = 0;
    ri::rism_force(x.data(), f.data(), e, 0, 0); // step 0 always solves
    EXPECT_NE(e, 0.0);
    double largest = 0;
    for (std::size_t k = 0; k < f.size(); ++k) {
        largest = std::max(largest, std::abs(f[k]));
        EXPECT_NEAR(solved[k], 3 * f[k], 1e-6 * std::max(1.0, std::abs(f[k]))) << k;
    }
    EXPECT_GT(largest, 1e-3);

    // Which steps get a solution.
    struct Calc_case {
        std::int32_t nrespa;
        std::int32_t step;
        std::int32_t type;
    };
    for (const Calc_case& c : {Calc_case{2, 1, 0},
                               {2, 2, 1},
                               {2, 3, 0},
                               {2, 4, 1},
                               {3, 3, 1},
                               {3, 4, 0},
                               {1, 7, 1},
                               {3, 0, 1}}) {
        vri::rismprm.rismnrespa = c.nrespa;
        EXPECT_EQ(ri::rism_calc_type(c.step), c.type) << c.nrespa << " " << c.step;
    }
    vri::rismprm.rismnrespa = 0;
    kt::Unit_capture err(6);
    rism_report_c::rism_report_seteunit(6);
    EXPECT_EQ(exit_status_of([] { ri::rism_calc_type(2); }), 1);
    EXPECT_NE(err.text().find("ERROR> Programmer error; rismprm%rismnrespa is 0 !"),
              std::string::npos);
    vri::rismprm.rismnrespa = 1;
}

TEST_F(Rism_engine, FailedSolveAddsNothingAndIsReported) {
    ASSERT_EQ(set_up("ntpr=1",
                     "buffer=8, grdspc=0.6,0.6,0.6, maxstep=1, stoponfail=.false., "
                     "write_thermo=0, progress=0",
                     "lj_kh.xvv"),
              -1)
        << log_;
    const std::vector<double> x = coordinates();
    std::vector<double> f(x.size(), 2.0);
    double e = -1;
    {
        kt::Unit_capture out(6);
        ri::rism_force(x.data(), f.data(), e, 1, 0);
        EXPECT_NE(out.text().find(
                      "WARNING> 3D-RISM solution failed at step 1: no solvation energy or force "
                      "applied"),
                  std::string::npos)
            << out.text();
    }
    EXPECT_EQ(e, 0.0);
    EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](double v) { return v == 2.0; }));
    EXPECT_TRUE(vri::solve_status.last_failed);
    EXPECT_EQ(vri::solve_status.failures, 1);
    vri::rismprm.maxstep = 10000;
    ri::rism_force(x.data(), f.data(), e, 2, 0);
    EXPECT_NE(e, 0.0);
    EXPECT_FALSE(vri::solve_status.last_failed);
    EXPECT_EQ(vri::solve_status.failures, 1);

    // Stopping on a failure ends the run.
    vri::rismprm.maxstep = 1;
    vri::rismprm.stoponfail = true;
    std::vector<double> x2 = x;
    x2[0] += 0.3;
    kt::Unit_capture out(6);
    rism_report_c::rism_report_seteunit(6);
    EXPECT_EQ(exit_status_of([&] { ri::rism_force(x2.data(), f.data(), e, 3, 0); }), 1);
}

TEST_F(Rism_engine, WhatIsNotBuiltStopsWithItsLine) {
    struct Case {
        const char* cntrl;
        const char* rism;
        const char* line;
    };
    const Case cases[] = {
        {"ntpr=1", "fcestride=5, write_thermo=0",
         " rism_init: not implemented yet: force-coordinate extrapolation (fcestride > 0)"},
        {"ntpr=1", "fcewrite=5, write_thermo=0",
         " rism_init: not implemented yet: force-coordinate extrapolation (fcewrite > 0)"},
        {"ntpr=1", "fceread=1, write_thermo=0",
         " rism_init: not implemented yet: force-coordinate extrapolation (fceread 1)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set_up(c.cntrl, c.rism, "lj_kh.xvv"), 1) << c.rism;
        EXPECT_NE(log_.find(c.line), std::string::npos) << log_;
        kt::release_rism_system();
    }
}

TEST_F(Rism_engine, TearDownReleasesEveryTrackedArray) {
    const std::int64_t before = safemem::memstatus_global()[4];
    ASSERT_EQ(set_up("ntpr=1",
                     "buffer=8, grdspc=0.6,0.6,0.6, polardecomp=1, write_thermo=0, "
                     "progress=0",
                     "lj_kh.xvv"),
              -1)
        << log_;
    const std::vector<double> x = coordinates();
    std::vector<double> f(x.size(), 0.0);
    double e = 0;
    ri::rism_force(x.data(), f.data(), e, 0, 0);
    EXPECT_GT(safemem::memstatus_global()[4], before);
    EXPECT_TRUE(vri::rismthermo_pol.created());
    kt::Unit_capture out(6);
    ri::rism_finalize();
    EXPECT_EQ(safemem::memstatus_global()[4], before);
    EXPECT_NE(out.text().find("|3D-RISM memory allocation summary\n"
                              "|Type          Maximum        Current   \n"),
              std::string::npos);
    EXPECT_NE(out.text().find("|Total    "), std::string::npos);
    vri::rismprm = {};
}

// The engine program: the echo, the energy report's ERISM and the force frame of a zero-step run,
// against the same system set up here. Thermodynamics and extrapolation stop with their lines.
TEST_F(Rism_engine, ProgramReportsTheSolvationEnergyAndForces) {
    namespace pr = process_runner;
    const std::string dir = std::filesystem::current_path().string();
    const auto run = [&](const std::string& cntrl, const std::string& rism,
                         const std::string& solvent) {
        std::ofstream(dir + "/md.in") << "3D-RISM run\n &cntrl imin=0, nstlim=0, ntb=0, "
                                         "cut=999.0, irism=1, ntpr=1, ntwf=1, ioutfm=1, "
                                      << cntrl << " /\n &rism " << rism << " /\n";
        pr::Command c;
        c.argv = {KESTRO_PROGRAM, "-O",
                  "-i",           "md.in",
                  "-o",           "md.out",
                  "-p",           kt::topology_of("ala2_gas"),
                  "-c",           kt::system_dir("ala2_gas") + "/system.crd",
                  "-frc",         "md.frc",
                  "-xvv",         xvv(solvent)};
        c.working_directory = dir;
        c.stdout_path = "stdout";
        c.stderr_path = "stderr";
        const pr::Result r = pr::run(c);
        EXPECT_TRUE(r.started) << r.error;
        std::ifstream in(dir + "/md.out");
        return std::pair{r.exit_status, std::string(std::istreambuf_iterator<char>(in), {})};
    };
    struct Case {
        const char* solvent;
        const char* rism;
        double buffer;
    };
    for (const Case& c : {Case{"lj_kh.xvv", "buffer=10, tolerance=1e-8, write_thermo=0", 10.0},
                          Case{"water_kh.xvv", "buffer=8, tolerance=1e-8, write_thermo=0", 8.0}}) {
        const auto [status, out] = run("", c.rism, c.solvent);
        ASSERT_EQ(status, 0) << out;
        EXPECT_NE(out.find("|non-periodic 3D-RISM Forcing igb=6"), std::string::npos);
        EXPECT_NE(out.find("3D-RISM:\n     closure   =  KH      \n"), std::string::npos);
        EXPECT_NE(out.find("|3D-RISM memory allocation summary"), std::string::npos);
        const std::size_t at = out.find("ERISM   = ");
        ASSERT_NE(at, std::string::npos) << out;
        const double reported = std::stod(out.substr(at + 10, 15));

        ASSERT_EQ(set_up("ntpr=1", c.rism, c.solvent), -1) << log_;
        const std::vector<double> x(mm::coordinate.data(), mm::coordinate.data() + 3 * natom());
        const kt::Evaluation e = kt::evaluate_program_system(x, true);
        const double direct = direct_solution(x, c.solvent, group_defaults(c.buffer), 1e-8);
        EXPECT_NEAR(reported, direct, 6e-5) << c.solvent;
        const auto frames = kt::netcdf_frames(dir + "/md.frc", "forces", static_cast<int>(natom()));
        ASSERT_EQ(frames.size(), 1u) << c.solvent;
        for (std::size_t k = 0; k < x.size(); ++k)
            EXPECT_NEAR(frames[0][k], e.f[k], 1e-5 * std::max(1.0, std::abs(e.f[k]))) << k;
        ri::rism_finalize();
        kestro_api::release_system();
        vri::rismprm = {};
    }
    for (const auto& [cntrl, rism, line] : std::vector<std::array<std::string, 3>>{
             {"", "buffer=8, grdspc=0.6,0.6,0.6, ntwrism=2",
              " rism_writevolumetricdata: not implemented yet: 3D-RISM volumetric output"},
             {"", "fcestride=2",
              " rism_init: not implemented yet: force-coordinate extrapolation (fcestride > 0)"},
             {"", "fcenbasis=10, fcenbase=20", "\nnbasis must be equal or larger than nbase\n"}}) {
        const auto [status, out] = run(cntrl, rism, "lj_kh.xvv");
        EXPECT_EQ(status, 1) << rism;
        EXPECT_NE(out.find(line), std::string::npos) << rism << "\n" << out;
    }
}

// The library's set-up never switches 3D-RISM on: it only makes the timers and points the reports
// at unit 6.
class Rism_library_road : public kt::Api_test {};

TEST_F(Rism_library_road, MakesTheTimersOnly) {
    rism_report_c::rism_report_seteunit(0);
    vri::rismprm = {};
    const kt::Setup_result r =
        kt::setup_captured(kt::name_field(kt::topology_of("ala2_gas")),
                           kt::restart_coordinates("ala2_gas"), kt::gas_input());
    ASSERT_EQ(r.ierr, 0) << r.out << r.err;
    EXPECT_EQ(vri::rismprm.irism, 0);
    EXPECT_EQ(vri::timer.name.trimmed(), "3D-RISM Total");
    EXPECT_EQ(vri::timer_init.name.trimmed(), "3D-RISM initialization");
    EXPECT_EQ(vri::timer_write.name.trimmed(), "3D-RISM Output");
    EXPECT_EQ(rism_report_c::rism_report_getmunit(), 6);
    EXPECT_EQ(rism_report_c::rism_report_getwunit(), 6);
    EXPECT_EQ(rism_report_c::rism_report_geteunit(), 6);
    EXPECT_FALSE(units::is_open(55));
    EXPECT_FALSE(vri::rism_3d.solute.mass.associated());
    EXPECT_FALSE(vri::ff.associated());
    rism_report_c::rism_report_seteunit(0);
}

} // namespace
