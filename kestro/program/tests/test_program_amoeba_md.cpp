// AMOEBA dynamics through the engine program: the Beeman integrator keeps the total energy of
// the 64 fixture waters and of the dipeptide's valence terms, whose forces stay the derivatives
// of their energies along a hot run; a run continued from its restart follows the uninterrupted
// run, and both loops scale the cell under pressure control. A system of several beads holds
// that many independent replicas, or, with path integrals, a ring polymer joined by springs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_interface.h"
#include "kestro/amoeba/tests/amoeba_term_checks.h"
#include "kestro/amoeba/tests/amoeba_water_model.h"
#include "kestro/api/inpcrd_reader.h"
#include "kestro/api/tests/cntrl_entries.h"
#include "kestro/api/tests/program_road.h"
#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/force.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/program/tests/program_process.h"
#include "kestro/sampling/pimd.h"
#include "lib/process_runner.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
using kestro::testing::Amoeba_system;

using kestro::testing::slurp;

// The value after `label` ("Etot   =") in `text` from position `at`.
double value_after(const std::string& text, const std::string& label, std::size_t at) {
    const std::size_t p = text.find(label, at);
    EXPECT_NE(p, std::string::npos) << label;
    return p == std::string::npos ? NAN : std::stod(text.substr(p + label.size(), 16));
}

struct Energy_block {
    double time, etot, temp, volume;
};

// The step blocks of a run log (the averages after them left out).
std::vector<Energy_block> step_blocks(const std::string& log) {
    const std::string steps = log.substr(0, log.find("A V E R A G E S"));
    std::vector<Energy_block> b;
    for (std::size_t at = steps.find(" NSTEP ="); at != std::string::npos;
         at = steps.find(" NSTEP =", at + 1)) {
        const std::size_t vol = steps.find("VOLUME", at), next = steps.find(" NSTEP =", at + 1);
        b.push_back({value_after(steps, "TIME(PS) =", at), value_after(steps, "Etot   =", at),
                     value_after(steps, "TEMP(K) =", at),
                     vol < next ? value_after(steps, "VOLUME     =", at) : 0.0});
    }
    return b;
}

// Least-squares slope of y over t, and the RMS of the residuals about the line.
void line_fit(const std::vector<Energy_block>& b, double& slope, double& rms) {
    const double n = static_cast<double>(b.size());
    double st = 0, se = 0;
    for (const auto& x : b) {
        st += x.time;
        se += x.etot;
    }
    const double tm = st / n, em = se / n;
    double stt = 0, ste = 0;
    for (const auto& x : b) {
        stt += (x.time - tm) * (x.time - tm);
        ste += (x.time - tm) * (x.etot - em);
    }
    slope = ste / stt;
    double r2 = 0;
    for (const auto& x : b) {
        const double r = x.etot - em - slope * (x.time - tm);
        r2 += r * r;
    }
    rms = std::sqrt(r2 / n);
}

std::string sci(double x) {
    std::ostringstream s;
    s << std::scientific << x;
    return s.str();
}

// The positions of a restart file (its ATOMIC_COORDS_LIST).
std::vector<double> restart_positions(const std::string& path) {
    const std::string text = slurp(path);
    std::size_t at = text.find("%FLAG ATOMIC_COORDS_LIST");
    at = text.find("%FORMAT", at);
    at = text.find('\n', at) + 1;
    std::istringstream in(text.substr(at, text.find("%FLAG", at) - at));
    std::vector<double> x;
    for (double v = 0; in >> v;)
        x.push_back(v);
    return x;
}

// The forces f at x of the set-up system against central differences of its total energy at
// every `stride`-th coordinate, but for one vector shared by each block of `block` coordinates
// (a replica of the system): the mean of the reciprocal-sum forces that its sum takes out, which
// is small. Returns the shared vectors, three per block.
std::vector<double> expect_differences_but_a_shared_force(const std::vector<double>& x,
                                                          const std::vector<double>& f,
                                                          std::size_t stride, std::size_t block) {
    const double h = 1e-5;
    std::vector<std::size_t> checked;
    std::vector<double> gap, shared(3 * (x.size() / block)), count(shared.size());
    const auto slot = [&](std::size_t k) { return 3 * (k / block) + k % 3; };
    for (std::size_t k = 0; k < x.size(); k += stride) {
        const double fd = kestro::testing::central_difference_force(x, k, h);
        checked.push_back(k);
        gap.push_back(f[k] - fd);
        shared[slot(k)] += gap.back();
        count[slot(k)] += 1;
    }
    for (std::size_t s = 0; s < shared.size(); ++s) {
        shared[s] /= count[s];
        EXPECT_LT(std::abs(shared[s]), 1e-3) << "block " << s / 3 + 1 << " direction " << s % 3;
    }
    for (std::size_t i = 0; i < checked.size(); ++i) {
        const std::size_t k = checked[i];
        EXPECT_NEAR(gap[i], shared[slot(k)], 2e-6 * std::max(1.0, std::abs(f[k])))
            << "block " << k / block + 1 << " atom " << k % block / 3 + 1 << " direction " << k % 3;
    }
    return shared;
}

class Amoeba_md : public ::testing::Test {
protected:
    void write_system(const Amoeba_system& s) {
        std::ofstream(dir_.path() + "/w.top")
            << kestro::testing::join_sections(kestro::testing::amoeba_sections(s));
        const std::string crd = kestro::testing::write_amoeba_coordinates(s, "amd");
        std::filesystem::copy_file(crd, dir_.path() + "/w.crd",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(crd);
    }
    // Runs the program on md.in with the given coordinates; the run log (standard output and
    // error of a run refused at set-up).
    std::string run(const std::string& mdin, const std::string& crd = "w.crd",
                    const std::string& restart = "md.rst", int* status = nullptr) {
        std::ofstream(dir_.path() + "/md.in") << mdin;
        // A run refused at set-up writes no log: its reason is on standard error.
        std::filesystem::remove(dir_.path() + "/md.out");
        const process_runner::Result r =
            process_runner::run({{KESTRO_PROGRAM, "-O", "-i", "md.in", "-p", "w.top", "-c", crd,
                                  "-o", "md.out", "-r", restart, "-inf", "md.info"},
                                 dir_.path(),
                                 "",
                                 "stdout",
                                 "stdout"});
        const std::string log = std::filesystem::exists(dir_.path() + "/md.out")
                                    ? slurp(dir_.path() + "/md.out")
                                    : slurp(dir_.path() + "/stdout");
        if (status != nullptr)
            *status = r.exit_status;
        else
            EXPECT_TRUE(r.succeeded())
                << r.error << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
        return log;
    }
    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

    // The 16 waters set up here with one bead: its positions and masses, the energy and forces at
    // the positions, and the sum of the one-bead energies at three geometries, the positions and
    // the positions moved by each (atoms, reach) of `moves` (see moved()); `same` and `apart`
    // lay the positions three times, and the three geometries, end to end as beads.
    struct Bead_reference {
        std::size_t n3 = 0;
        std::vector<double> x, mass, same, apart;
        kestro::testing::Evaluation one;
        double sum = 0;
    };
    Bead_reference bead_reference(std::pair<std::size_t, double> second,
                                  std::pair<std::size_t, double> third);
    // The program's set-up in this process on the option file `mdin` and the coordinates `crd`.
    bool set_up_here(const std::string& mdin, const std::string& crd) {
        kestro_api::release_system();
        set_up_ = true;
        std::ofstream(path("here.in")) << mdin;
        const std::vector<std::string> args = {"kestro",   "-O", "-i",    "here.in", "-o",
                                               "here.out", "-p", "w.top", "-c",      crd};
        process_env::install({[args] { return args; },
                              [] { return process_env::Local_time{2026, 3, 7, 9, 5, 1}; },
                              [] { return std::string("/work/run"); },
                              [](std::string_view) { return std::optional<std::string>(); }});
        bool returned = false;
        const int status =
            kestro::testing::exit_status_of([&] { returned = setup_program_system(); });
        process_env::reset();
        EXPECT_EQ(status, -1) << slurp(path("here.out"));
        return status == -1 && returned;
    }

    // A system set up in this process goes with the test.
    void TearDown() override {
        if (set_up_)
            kestro_api::release_system();
    }

    kestro::testing::Scratch_folder dir_{"amoeba_md"};
    bool set_up_ = false;
};

// The 64 waters in their 24 A cube with every term: cut-off 8 A, order 5, dipoles to 1e-7 D.
std::string water_input(double dt, int nstlim, int ntpr, const std::string& extra = "",
                        int beeman = 1, int ntb = 1, const std::string& amoeba = "") {
    std::ostringstream cntrl, s;
    cntrl << " imin=0, nstlim=" << nstlim << ", dt=" << dt << ", ntpr=" << ntpr
          << ", ntwr=" << nstlim << ",\n ntb=" << ntb
          << ", cut=8.0, iamoeba=1, ntf=2, ntc=1, tempi=300.0, ig=71277, ntt=0, nscm=0,\n "
          << extra;
    // The test's own settings take the place of the base's.
    s << "64 AMOEBA waters\n &cntrl\n"
      << kestro::testing::last_of_each(cntrl.str())
      << "\n /\n &ewald nfft1=24, nfft2=24, nfft3=24, order=5 /\n"
      << " &amoeba beeman_integrator=" << beeman << ", ee_dsum_cut=8.0, dipole_scf_tol=1e-7,\n"
      << " dipole_scf_iter_max=500, " << amoeba << " /\n";
    return s.str();
}

// The dipeptide's valence terms alone, no periodic box.
std::string dipeptide_input(double dt, int nstlim, int ntpr, const std::string& extra) {
    std::ostringstream in;
    in << "dipeptide\n &cntrl\n imin=0, nstlim=" << nstlim << ", dt=" << dt << ", ntpr=" << ntpr
       << ", ntwr=" << nstlim << ",\n ntb=0, cut=99.0, iamoeba=1, ntf=2, ntc=1, " << extra
       << "\n /\n &amoeba beeman_integrator=1, do_amoeba_nonbond=0 /\n";
    return in.str();
}

// The energy blocks of NVE runs of `ps` picoseconds at 1 fs and at 0.5 fs: the drift of each
// (kT per ns per degree of freedom, kT at 300 K) from a straight-line fit, and the fluctuation
// ratio.
struct Nve_figures {
    double drift_1fs = 0, drift_05fs = 0, ratio = 0;
};

template <class Input>
Nve_figures nve_pair(const Input& input, double ps, double ndf, std::size_t blocks) {
    const double kt = 0.0019872065 * 300.0;
    const double steps[2] = {0.001, 0.0005};
    double drift[2] = {0, 0}, rms[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const int n = static_cast<int>(std::lround(ps / steps[k]));
        const auto b = step_blocks(input(steps[k], n, static_cast<int>(n / blocks)));
        EXPECT_GE(b.size(), blocks) << steps[k];
        if (b.size() < 2)
            return {};
        double slope = 0;
        line_fit(b, slope, rms[k]);
        drift[k] = std::abs(slope) * 1000.0 / (kt * ndf);
    }
    return {drift[0], drift[1], rms[1] > 0 ? rms[0] / rms[1] : 0.0};
}

// NVE from 300 K: the 64 waters' valence and van der Waals terms over 10 ps drift by at most
// 0.01 kT per ns per degree of freedom at 0.5 fs, and halving the step shrinks the fluctuation at
// least about four-fold.
TEST_F(Amoeba_md, WaterValenceAndVanDerWaalsKeepTheirEnergy) {
    const Amoeba_system s = kestro::testing::water_model(64);
    write_system(s);
    const auto f = nve_pair(
        [&](double dt, int n, int ntpr) {
            return run(water_input(dt, n, ntpr, "", 1, 1,
                                   "do_recip=0, do_direct=0, do_self=0, do_adjust=0, "
                                   "do_induced=0,"));
        },
        10.0, 3.0 * s.natom() - 3.0, 400);
    RecordProperty("drift_1fs", sci(f.drift_1fs));
    RecordProperty("drift_05fs", sci(f.drift_05fs));
    RecordProperty("rms_ratio", sci(f.ratio));
    EXPECT_LE(f.drift_05fs, 0.01);
    EXPECT_GT(f.ratio, 3.0);
}

// do_induced = 0 leaves the permanent multipoles alone, on the engine's loop and on the Beeman
// loop: no polarization term; the engine loop's first block, the energy of the input positions,
// has the permanent-multipole energy of the run with dipoles.
TEST_F(Amoeba_md, PermanentMultipolesWithoutInducedDipoles) {
    write_system(kestro::testing::water_model(64));
    for (const int beeman : {0, 1}) {
        SCOPED_TRACE(beeman);
        const std::string with = run(water_input(0.0005, 2, 1, "", beeman));
        int status = -1;
        const std::string without = run(water_input(0.0005, 2, 1, "", beeman, 1, "do_induced=0,"),
                                        "w.crd", "md.rst", &status);
        ASSERT_EQ(status, 0) << without.substr(without.size() > 3000 ? without.size() - 3000 : 0);
        EXPECT_NE(with.find("EPOLZ  ="), std::string::npos);
        EXPECT_EQ(without.find("EPOLZ  ="), std::string::npos);
        if (beeman == 0)
            EXPECT_EQ(value_after(without, "EELEC  =", without.find(" NSTEP =")),
                      value_after(with, "EELEC  =", with.find(" NSTEP =")));
    }
}

// Every term (multipoles, particle-mesh sum, dipoles to 1e-7 D) over 0.5 ps: the fluctuation
// falls at least about four-fold from 1 fs to 0.5 fs, and so does the drift itself (0.54 and
// 0.084 kT per ns per degree of freedom here): the step's own error falls as its square, while
// a force at odds with its energy drifts at any step. 0.5 ps is too short to hold the drift to
// the 0.01 of the longer runs; 0.2 only guards against a gross fault.
TEST_F(Amoeba_md, WaterBoxWithEveryTermKeepsItsEnergy) {
    const Amoeba_system s = kestro::testing::water_model(64);
    write_system(s);
    const auto f =
        nve_pair([&](double dt, int n, int ntpr) { return run(water_input(dt, n, ntpr)); }, 0.5,
                 3.0 * s.natom() - 3.0, 100);
    RecordProperty("drift_1fs", sci(f.drift_1fs));
    RecordProperty("drift_05fs", sci(f.drift_05fs));
    RecordProperty("rms_ratio", sci(f.ratio));
    EXPECT_LE(f.drift_05fs, 0.2);
    EXPECT_GT(f.drift_1fs, 3.0 * f.drift_05fs);
    EXPECT_GT(f.ratio, 3.0);
}

// The dipeptide's valence terms alone (no nonbonded terms, no periodic box): 5 ps under the
// weak-coupling thermostat at 300 K, then NVE from that restart (irest 1) for 200 ps at 1 fs and
// 0.5 fs: the drift at 0.5 fs is at most 0.01 kT per ns per degree of freedom and the
// fluctuation falls at least about four-fold. A molecule of 63 degrees of freedom needs the long
// run: the slope of one 10 ps stretch follows the slow swings of the step's own energy error
// (at 0.5 fs its spread over 10 ps stretches is about 0.04 kT per ns per degree of freedom, and
// it falls as the square of the step), while over 200 ps the fit sees the drift.
TEST_F(Amoeba_md, DipeptideValenceKeepsItsEnergy) {
    const Amoeba_system s =
        kestro::testing::read_amoeba_params(kestro::testing::peer_file("ala2.params"));
    write_system(s);
    const auto warm =
        step_blocks(run(dipeptide_input(0.0005, 10000, 1000,
                                        "tempi=300.0, ig=4111, ntt=1, temp0=300.0, tautp=0.1,"),
                        "w.crd", "warm.rst"));
    ASSERT_FALSE(warm.empty());
    const auto f = nve_pair(
        [&](double dt, int n, int ntpr) {
            return run(dipeptide_input(dt, n, ntpr, "irest=1, ntx=5, ntt=0, nscm=0,"), "warm.rst");
        },
        200.0, 3.0 * s.natom() - 3.0, 2000);
    RecordProperty("drift_1fs", sci(f.drift_1fs));
    RecordProperty("drift_05fs", sci(f.drift_05fs));
    RecordProperty("rms_ratio", sci(f.ratio));
    EXPECT_LE(f.drift_05fs, 0.01);
    EXPECT_GT(f.ratio, 3.0);
}

// The dipeptide's valence forces are central differences of each term's energy at its start and
// along a run under weak coupling at 1000 K, where bends, torsions and the torsion-torsion map
// leave the neighbourhood of the start: the program's set-up in this process, one term switched
// on at a time.
TEST_F(Amoeba_md, DipeptideValenceForcesAreDerivativesAlongAHotRun) {
    const Amoeba_system s =
        kestro::testing::read_amoeba_params(kestro::testing::peer_file("ala2.params"));
    write_system(s);
    std::vector<std::vector<double>> geometries{s.xyz};
    std::string from = "w.crd";
    for (int k = 1; k <= 4; ++k) {
        const std::string to = "hot" + std::to_string(k) + ".rst";
        run(dipeptide_input(0.0005, 1000, 1000,
                            k == 1 ? "tempi=1000.0, ig=5113, ntt=1, temp0=1000.0, tautp=0.05,"
                                   : "irest=1, ntx=5, ntt=1, temp0=1000.0, tautp=0.05,"),
            from, to);
        geometries.push_back(restart_positions(path(to)));
        from = to;
    }
    ASSERT_TRUE(set_up_here(dipeptide_input(0.0005, 1, 1, ""), "w.crd"));
    // The switches in the option group's order; the dipeptide has no Urey-Bradley or
    // stretch-torsion entries.
    const std::pair<const char*, int> terms[] = {
        {"bond", 0},    {"angle", 2},      {"in-plane angle", 3}, {"out-of-plane bend", 4},
        {"torsion", 5}, {"pi-torsion", 7}, {"stretch-bend", 8},   {"torsion-torsion", 9}};
    for (std::size_t g = 0; g < geometries.size(); ++g) {
        ASSERT_EQ(geometries[g].size(), s.xyz.size());
        for (const auto& [name, bit] : terms) {
            SCOPED_TRACE(std::string(name) + " at geometry " + std::to_string(g));
            std::array<int, 10> on{};
            on[static_cast<std::size_t>(bit)] = 1;
            am_val_set_user_bit(on[0], on[1], on[2], on[3], on[4], on[5], on[6], on[7], on[8],
                                on[9]);
            const auto r = kestro::testing::evaluate_program_system(geometries[g], g == 0);
            EXPECT_GT(kestro::testing::largest_of(r.f), 1e-3);
            kestro::testing::expect_central_differences(geometries[g], r.f);
        }
    }
}

// The whole water box after 400 steps from its start, every term on (dipoles to 1e-11 D so that
// differences of the energy see converged dipoles): the forces are central differences of the
// total energy but for one vector shared by all atoms, the mean of the reciprocal-sum forces
// that the sum takes out, which is small. Every fifth coordinate is checked, all three
// directions among them.
TEST_F(Amoeba_md, WaterBoxForcesAreDerivativesAfterARun) {
    write_system(kestro::testing::water_model(64));
    run(water_input(0.0005, 400, 400), "w.crd", "run.rst");
    std::string in = water_input(0.0005, 1, 1);
    const std::size_t tol = in.find("dipole_scf_tol=1e-7");
    ASSERT_NE(tol, std::string::npos);
    in.replace(tol, 19, "dipole_scf_tol=1e-11");
    ASSERT_TRUE(set_up_here(in, "run.rst"));
    const std::vector<double> x = restart_positions(path("run.rst"));
    ASSERT_EQ(x.size(), 3u * 192u);
    const auto r = kestro::testing::evaluate_program_system(x, true);
    const auto shared = expect_differences_but_a_shared_force(x, r.f, 5, x.size());
    RecordProperty("shared_force_x", sci(shared[0]));
}

// 100 steps continued for 100 more from their restart (irest 1, the restart as input
// coordinates) end where 200 steps end; the engine's own loop continues it at its temperature; a
// Beeman restart from a plain coordinate file is refused.
TEST_F(Amoeba_md, RestartContinuesTheRun) {
    write_system(kestro::testing::water_model(64));
    run(water_input(0.0005, 200, 50), "w.crd", "straight.rst");
    const auto beeman = step_blocks(run(water_input(0.0005, 100, 50), "w.crd", "first.rst"));
    const std::string log =
        run(water_input(0.0005, 100, 50, "irest=1, ntx=5,"), "first.rst", "second.rst");
    EXPECT_NE(log.find("NEW EWALD BOX PARAMETERS from inpcrd file:"), std::string::npos);
    const auto straight = restart_positions(path("straight.rst")),
               continued = restart_positions(path("second.rst"));
    ASSERT_EQ(straight.size(), 3u * 192u);
    ASSERT_EQ(continued.size(), straight.size());
    double worst = 0;
    for (std::size_t k = 0; k < straight.size(); ++k)
        worst = std::max(worst, std::abs(straight[k] - continued[k]));
    RecordProperty("largest_position_gap", sci(worst));
    EXPECT_LE(worst, 1e-6);
    EXPECT_NE(slurp(path("second.rst")).find("  0.10000000E+00"), std::string::npos);

    // The engine's own loop continued from the Beeman restart starts at the temperature the
    // Beeman run ended at (its velocities back in the engine's unit, not 20.455 times larger).
    ASSERT_FALSE(beeman.empty());
    const auto leapfrog =
        step_blocks(run(water_input(0.0005, 1, 1, "irest=1, ntx=5,", 0), "first.rst", "lf.rst"));
    ASSERT_FALSE(leapfrog.empty());
    EXPECT_NEAR(leapfrog.front().temp, beeman.back().temp, 0.2 * beeman.back().temp);

    int status = 0;
    const std::string refused =
        run(water_input(0.0005, 1, 1, "irest=1, ntx=5,"), "w.crd", "x.rst", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(refused.find("Cannot do a beeman_integrator restart with old-style coordinates"),
              std::string::npos)
        << refused;
}

// The Beeman loop killed right after a restart is written: the frames and the log block of the
// restart's step are on disk before it, as in the engine's own loop.
TEST_F(Amoeba_md, AKillRightAfterARestartKeepsEveryFrameAndLogBlockUpToIt) {
    write_system(kestro::testing::water_model(64));
    std::ofstream(path("md.in")) << water_input(0.0005, 100000, 10,
                                                "ntwr = 10, ntwx = 5, ioutfm = 0, ntave = 0,");
    // Killed after its second restart, at step 20.
    const pid_t pid = kestro::testing::start_program(
        dir_.path(),
        {"-O", "-i", "md.in", "-p", "w.top", "-c", "w.crd", "-o", "md.out", "-r", "md.rst", "-x",
         "md.crd", "-inf", "md.info"},
        kestro::testing::kill_after_rename("md.rst", 2));
    ASSERT_GT(pid, 0);
    const kestro::testing::Ended end = kestro::testing::wait_for(pid);
    ASSERT_FALSE(end.exited) << "exit status " << end.status << "\n" << slurp(path("stderr"));
    ASSERT_EQ(end.status, SIGKILL);
    const std::string restart = slurp(path("md.rst"));
    const std::size_t at = restart.find("%FLAG ATOMIC_COORDS_SIMULATION_TIME");
    ASSERT_NE(at, std::string::npos) << restart.substr(0, 400);
    const std::size_t value = restart.find('\n', restart.find("%FORMAT", at)) + 1;
    EXPECT_NEAR(std::stod(restart.substr(value, 16)), 0.01, 1e-9);
    // A title line, then 576 values ten to a line and the box: 59 lines a frame.
    const std::string crd = slurp(path("md.crd"));
    EXPECT_EQ(std::count(crd.begin(), crd.end(), '\n'), 1 + 4 * 59);
    const auto blocks = step_blocks(slurp(path("md.out")));
    ASSERT_FALSE(blocks.empty());
    EXPECT_NEAR(blocks.back().time, 0.01, 1e-9);
}

// Pressure control on the box: the engine's loop (Berendsen barostat 1) and the Beeman loop both
// scale the cell, through the AMOEBA cell scaling.
TEST_F(Amoeba_md, PressureControlScalesTheCell) {
    write_system(kestro::testing::water_model(64));
    const double v0 = 24.0 * 24.0 * 24.0;
    for (const int beeman : {0, 1}) {
        SCOPED_TRACE(beeman);
        const std::string in =
            water_input(0.0005, 20, 5, "ntp=1, barostat=1, taup=0.1, pres0=1.0,", beeman, 2);
        const auto b = step_blocks(run(in));
        ASSERT_FALSE(b.empty());
        EXPECT_GT(b.back().volume, 0.0);
        EXPECT_GT(std::abs(b.back().volume - v0), 1e-3) << b.back().volume;
    }
}

} // namespace

namespace {

// The water input with the bead count, starting at rest: the beads of one geometry stay alike.
// The group's values outlive a read in this process, so the nonbonded switch is set here.
std::string bead_input(int beads, int nstlim, int ntpr, const std::string& extra = "",
                       int beeman = 1, double tolerance = 1e-7) {
    std::string in = water_input(0.0005, nstlim, ntpr, extra, beeman, 1,
                                 "do_amoeba_nonbond=1, am_nbead=" + std::to_string(beads) + ",");
    const std::size_t t = in.find("tempi=300.0");
    in.replace(t, 11, "tempi=0.0");
    const std::size_t d = in.find("dipole_scf_tol=1e-7");
    in.replace(d, 19, "dipole_scf_tol=" + sci(tolerance));
    return in;
}

// The atom count of a coordinate or restart file, -1 when it cannot be read.
std::int32_t restart_atoms(const std::string& file) {
    std::string field = file;
    field.resize(256, ' ');
    std::int32_t natom = -1;
    kestro_api::get_inpcrd_natom(field.c_str(), natom);
    return natom;
}

// x with every group of `atoms` consecutive atoms moved together by up to `reach` A along each
// axis, a pseudo-random amount of its own.
std::vector<double> moved(std::vector<double> x, std::size_t atoms, double reach) {
    std::uint32_t seed = 12345;
    for (std::size_t g = 0; g < x.size(); g += 3 * atoms)
        for (int c = 0; c < 3; ++c) {
            seed = seed * 1664525u + 1013904223u;
            const double d = reach * (2.0 * (seed >> 8) / double(1u << 24) - 1.0);
            for (std::size_t k = g + c; k < std::min(x.size(), g + 3 * atoms); k += 3)
                x[k] += d;
        }
    return x;
}

Amoeba_md::Bead_reference Amoeba_md::bead_reference(std::pair<std::size_t, double> second,
                                                    std::pair<std::size_t, double> third) {
    namespace mm = memory_module;
    write_system(kestro::testing::water_model(16));
    Bead_reference r;
    EXPECT_TRUE(set_up_here(bead_input(1, 1, 1, "", 1, 1e-11), "w.crd"));
    r.n3 = 3 * static_cast<std::size_t>(mm::memory.natom);
    r.x.assign(mm::coordinate.data(), mm::coordinate.data() + r.n3);
    r.mass.assign(mm::mass.data(), mm::mass.data() + r.n3 / 3);
    const std::vector<double> g[3] = {r.x, moved(r.x, second.first, second.second),
                                      moved(r.x, third.first, third.second)};
    r.one = kestro::testing::evaluate_program_system(r.x, true);
    for (const auto& geometry : g) {
        r.sum += kestro::testing::evaluate_program_system(geometry).total;
        r.same.insert(r.same.end(), r.x.begin(), r.x.end());
        r.apart.insert(r.apart.end(), geometry.begin(), geometry.end());
    }
    return r;
}

} // namespace

// The beads are replicas, each on its own block of positions. Three beads of one geometry hold
// three times one bead's energy and its forces in every block; at three geometries (the second's
// waters each moved by up to 1.5 A along each axis, which needs a pair list of its own, the
// third's atoms jittered by 0.05 A) the energy is the sum of the three one-bead energies and the
// forces are central differences of it, but for the mean reciprocal-sum force each bead's sum
// takes out. A bead count that is not the copy count stops the force routine; the next run of
// the process without a bead count has one.
TEST_F(Amoeba_md, BeadsAreReplicasOfTheSystem) {
    namespace mm = memory_module;
    const Bead_reference ref = bead_reference({3, 1.5}, {1, 0.05});
    ASSERT_FALSE(HasFailure());
    const std::size_t n3 = ref.n3;
    const auto &same = ref.same, &apart = ref.apart;
    const auto& one = ref.one;
    const double sum = ref.sum;

    ASSERT_TRUE(set_up_here(bead_input(3, 1, 1, "", 1, 1e-11), "w.crd"));
    ASSERT_EQ(mm::memory.natom, 3 * static_cast<std::int32_t>(n3 / 3));
    EXPECT_EQ(mm::memory.ncopy, 3);
    // The one-bead coordinate file fills every bead.
    EXPECT_TRUE(std::equal(same.begin(), same.end(), mm::coordinate.data()));
    const auto r = kestro::testing::evaluate_program_system(same, true);
    EXPECT_NEAR(r.total, 3 * one.total, 1e-11 * std::abs(one.total));
    for (std::size_t k = 0; k < same.size(); ++k)
        ASSERT_NEAR(r.f[k], one.f[k % n3], 1e-9) << "bead " << k / n3 + 1 << " entry " << k % n3;

    const auto ra = kestro::testing::evaluate_program_system(apart);
    EXPECT_NEAR(ra.total, sum, 1e-9 * std::abs(sum));
    expect_differences_but_a_shared_force(apart, ra.f, 7, n3);

    amoeba_mdin::am_nbead = 2;
    const int status =
        kestro::testing::exit_status_of([&] { kestro::testing::evaluate_program_system(same); });
    amoeba_mdin::am_nbead = 3;
    EXPECT_EQ(status, 1);
    units::flush_all();
    EXPECT_NE(slurp(path("here.out")).find("ASSERTion 'am_nbead .eq. ncopy' failed"),
              std::string::npos);

    // A later run without a bead count has one bead.
    ASSERT_TRUE(set_up_here(water_input(0.0005, 1, 1), "w.crd"));
    EXPECT_EQ(3 * static_cast<std::size_t>(mm::memory.natom), n3);
    EXPECT_EQ(amoeba_mdin::am_nbead, 1);
}

// Two beads of one geometry at rest move as one: every step's total energy is twice the one-bead
// run's. The bead run's restart holds both beads, and a run continued from it ends where the
// uninterrupted run ends. A minimisation moves every bead.
TEST_F(Amoeba_md, BeadRunMovesEveryBead) {
    write_system(kestro::testing::water_model(16));
    const auto one = step_blocks(run(bead_input(1, 20, 5)));
    const auto two = step_blocks(run(bead_input(2, 20, 5), "w.crd", "straight.rst"));
    ASSERT_EQ(one.size(), two.size());
    ASSERT_FALSE(one.empty());
    for (std::size_t k = 0; k < one.size(); ++k)
        EXPECT_NEAR(two[k].etot, 2 * one[k].etot, 2e-4) << "block " << k;

    run(bead_input(2, 10, 5), "w.crd", "first.rst");
    run(bead_input(2, 10, 5, "irest=1, ntx=5,"), "first.rst", "second.rst");
    const auto straight = restart_positions(path("straight.rst")),
               continued = restart_positions(path("second.rst"));
    ASSERT_EQ(straight.size(), 2u * 3u * 48u);
    ASSERT_EQ(continued.size(), straight.size());
    for (std::size_t k = 0; k < straight.size(); ++k)
        ASSERT_NEAR(continued[k], straight[k], 1e-6) << k;

    // Minimisation moves both beads: the first energy is twice the one bead's, the last lower.
    const auto energies = [&](int beads) {
        const std::string log =
            run(bead_input(beads, 1, 1, "imin=1, maxcyc=5, ncyc=5, ntmin=1, ntpr=1,"), "w.crd",
                "min.rst");
        std::vector<double> e;
        for (std::size_t at = log.find("   NSTEP       ENERGY"); at != std::string::npos;
             at = log.find("   NSTEP       ENERGY", at + 1)) {
            const std::size_t line = log.find('\n', at) + 1;
            e.push_back(std::stod(log.substr(line + 11, 13)));
        }
        return e;
    };
    const auto min_one = energies(1), min_two = energies(2);
    ASSERT_GE(min_one.size(), 2u);
    ASSERT_GE(min_two.size(), 2u);
    EXPECT_NEAR(min_two.front(), 2 * min_one.front(), 1e-4 * std::abs(min_one.front()));
    EXPECT_LT(min_two.back(), min_two.front());
    EXPECT_EQ(restart_atoms(path("min.rst")), 96);
}

// With beads, the methods that read atoms, groups or positions of one bead's length are refused
// by name, and so is the engine's own loop.
TEST_F(Amoeba_md, BeadsRefuseMethodsOfOneBead) {
    write_system(kestro::testing::water_model(16));
    struct Case {
        const char* options;
        int beeman;
        const char* method;
    };
    const Case cases[] = {
        {"", 0, "the engine's integrator (beeman_integrator = 0 with imin = 0)"},
        {"ipimd=2, ntt=4, temp0=300.0,", 1,
         "normal-mode path integrals or centroid MD (ipimd = 2 or 3)"},
        {"ibelly=1, bellymask=':1-8',", 1, "ibelly > 0"},
        {"ips=1,", 1, "isotropic periodic sums (ips)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        int status = 0;
        const std::string log =
            run(bead_input(2, 1, 1, c.options, c.beeman), "w.crd", "x.rst", &status);
        EXPECT_EQ(status, 1);
        EXPECT_NE(
            log.find(std::string(" AMOEBA beads (am_nbead = 2) are not run with ") + c.method),
            std::string::npos)
            << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    }
}

namespace {

// The ring-polymer spring energy of `beads` blocks of positions by the closed form: every bond
// from a bead to the next, 1/2 m P (kT/hbar)^2 d^2, once.
double hand_spring_energy(const std::vector<double>& x, const std::vector<double>& mass, int beads,
                          double temp0) {
    const double kt = 0.0019872158728366637 * temp0, hbar = 0.310480097797136;
    const double c = beads * (kt / hbar) * (kt / hbar);
    const std::size_t n3 = x.size() / beads;
    double e = 0;
    for (int b = 0; b < beads; ++b) {
        const std::size_t at = n3 * b, next = n3 * ((b + 1) % beads);
        for (std::size_t k = 0; k < n3; ++k) {
            const double d = x[at + k] - x[next + k];
            e += 0.5 * mass[k / 3] * c * d * d;
        }
    }
    return e;
}

} // namespace

// Path integrals over AMOEBA beads in one process. Three beads of one geometry: each bead's
// share is a third of its energy and forces, so the record holds one bead's energy and every
// block a third of its forces, with the springs at zero length (spring energy exactly 0). Beads
// apart: the physical energy is the mean of the three one-bead energies, the spring energy the
// closed form over the ring, and the forces beyond a third of the replicas' are the springs',
// against central differences of the closed form.
TEST_F(Amoeba_md, PathIntegralSpringsJoinTheBeads) {
    namespace mm = memory_module;
    const Bead_reference ref = bead_reference({1, 0.05}, {1, 0.08});
    ASSERT_FALSE(HasFailure());
    const std::size_t n3 = ref.n3;
    const auto &same = ref.same, &apart = ref.apart, &mass = ref.mass;
    const auto& one = ref.one;
    const double sum = ref.sum;

    const int beads = 3;
    ASSERT_TRUE(set_up_here(bead_input(beads, 1, 1, "ipimd=1, temp0=300.0,", 1, 1e-11), "w.crd"));
    pimd_init(mm::memory.natom, mm::mass.data(), mm::massinv.data(), mm::velocity.data(),
              pimd_vars::ipimd);
    EXPECT_EQ(pimd_vars::nbead, beads);
    EXPECT_EQ(pimd_vars::natomcl, static_cast<std::int32_t>(n3 / 3));
    // Primitive path integrals: bead masses are a third, the total that of one system.
    EXPECT_DOUBLE_EQ(mm::mass(1), mass[0] / beads);
    double total_mass = 0;
    for (const double m : mass)
        total_mass += m;
    EXPECT_NEAR(run_options::mdr.tmass, total_mass, 1e-9 * total_mass);

    const auto r = kestro::testing::evaluate_program_system(same, true);
    EXPECT_NEAR(r.total, one.total, 1e-11 * std::abs(one.total));
    EXPECT_EQ(pimd_vars::epot_spring, 0.0);
    for (std::size_t k = 0; k < same.size(); ++k)
        ASSERT_NEAR(r.f[k], one.f[k % n3] / beads, 1e-9)
            << "bead " << k / n3 + 1 << " entry " << k % n3;

    const auto ra = kestro::testing::evaluate_program_system(apart);
    EXPECT_NEAR(ra.total, sum / beads, 1e-9 * std::abs(sum));
    const double springs = hand_spring_energy(apart, mass, beads, 300.0);
    EXPECT_GT(springs, 1.0);
    EXPECT_NEAR(pimd_vars::epot_spring, springs, 1e-12 * springs);
    // The replicas' forces without the springs, divided among the beads.
    pimd_vars::ipimd = 0;
    const auto replicas = kestro::testing::evaluate_program_system(apart);
    pimd_vars::ipimd = 1;
    const double h = 1e-4;
    for (std::size_t k = 0; k < apart.size(); ++k) {
        std::vector<double> p = apart, m = apart;
        p[k] += h;
        m[k] -= h;
        const double fd = -(hand_spring_energy(p, mass, beads, 300.0) -
                            hand_spring_energy(m, mass, beads, 300.0)) /
                          (2 * h);
        ASSERT_NEAR(ra.f[k] - replicas.f[k] / beads, fd, 1e-7 * std::max(1.0, std::abs(fd)))
            << "bead " << k / n3 + 1 << " entry " << k % n3;
    }
    pimd_finalize(1);
    pimd_vars::ipimd = 0;
}

// Path-integral dynamics of the 16 waters' beads, without a thermostat: ring-polymer MD (bead
// masses the physical ones) and primitive path integrals (a P-th of them). The draws start every
// bead near temp0, in the loop's own velocity unit; the total with the springs' energy is kept,
// its spread a hundredth of the kinetic energy's (without the springs it would not be: they take
// up a third of the start's kinetic energy); every bead moves, each its own way. The set-up
// reports the beads and the atoms of one, and the path-integral file the run's blocks; a run
// continued from its restart ends where the whole run does.
TEST_F(Amoeba_md, PathIntegralRunKeepsTheRingEnergy) {
    const Amoeba_system system = kestro::testing::water_model(16);
    write_system(system);
    const std::vector<double>& start = system.xyz;
    ASSERT_EQ(start.size(), 3u * 48u);
    struct Case {
        int beads, ipimd;
        double dt;
        const char* method;
    };
    const Case cases[] = {{1, 4, 0.0005, "THIS IS A RING-POLYMER MD RUN"},
                          {2, 4, 0.0005, "THIS IS A RING-POLYMER MD RUN"},
                          {3, 4, 0.0005, "THIS IS A RING-POLYMER MD RUN"},
                          {4, 1, 0.00025, "THIS IS A PRIMITIVE PIMD RUN"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("beads " + std::to_string(c.beads) + ", ipimd " + std::to_string(c.ipimd));
        const auto input = [&](int nstlim, const std::string& extra) {
            std::string in = bead_input(
                c.beads, nstlim, 10, "ipimd=" + std::to_string(c.ipimd) + ", temp0=300.0," + extra);
            return in.replace(in.find("dt=0.0005"), 9, "dt=" + std::to_string(c.dt));
        };
        std::filesystem::remove(path("pimdout"));
        const std::string log = run(input(200, ""), "w.crd", "pi.rst");
        const auto b = step_blocks(log);
        ASSERT_GE(b.size(), 20u) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
        EXPECT_NE(log.find(c.method), std::string::npos);
        EXPECT_NE(log.find("number of beads           = " + std::string(5, ' ') +
                           std::to_string(c.beads)),
                  std::string::npos);
        EXPECT_NE(log.find("number of classical atoms =     48"), std::string::npos);
        EXPECT_NEAR(b.front().temp, 300.0, 75.0);
        double e_min = 1e300, e_max = -1e300, t_min = 1e300, t_max = -1e300;
        for (const auto& blk : b) {
            e_min = std::min(e_min, blk.etot);
            e_max = std::max(e_max, blk.etot);
            t_min = std::min(t_min, blk.temp);
            t_max = std::max(t_max, blk.temp);
        }
        const double ndf = 3.0 * 48 * c.beads - 3.0;
        const double kinetic_spread = 0.5 * 0.0019872065 * ndf * (t_max - t_min);
        EXPECT_GT(kinetic_spread, 10.0);
        EXPECT_LT(e_max - e_min, 0.01 * kinetic_spread) << e_min << " " << e_max;

        const std::vector<double> end = restart_positions(path("pi.rst"));
        ASSERT_EQ(end.size(), c.beads * start.size());
        for (int bead = 0; bead < c.beads; ++bead) {
            double moved = 0, apart = 0;
            for (std::size_t k = 0; k < start.size(); ++k) {
                const double xk = end[bead * start.size() + k];
                moved = std::max(moved, std::abs(xk - start[k]));
                apart =
                    std::max(apart, std::abs(xk - end[((bead + 1) % c.beads) * start.size() + k]));
            }
            EXPECT_GT(moved, 0.01) << "bead " << bead + 1;
            if (c.beads > 1) {
                EXPECT_GT(apart, 0.01) << "beads " << bead + 1 << " and the next";
            }
        }

        const std::string report = slurp(path("pimdout"));
        const auto pb = step_blocks(report);
        ASSERT_EQ(pb.size(), b.size());
        EXPECT_NEAR(pb.back().temp, b.back().temp, 0.011);

        // A run continued from its restart half way ends where the whole run ends.
        if (c.beads == 4) {
            run(input(100, ""), "w.crd", "half.rst");
            run(input(100, " irest=1, ntx=5,"), "half.rst", "rest.rst");
            const std::vector<double> continued = restart_positions(path("rest.rst"));
            ASSERT_EQ(continued.size(), end.size());
            for (std::size_t k = 0; k < end.size(); ++k)
                ASSERT_NEAR(continued[k], end[k], 1e-6) << k;
        }
    }
}

namespace {

// The Beeman loop's third evaluation with a bond energy and a force that are not finite: the run
// stops with status 1 naming the step, the term and the atom, and writes no restart of it.
int beeman_calls = 0;
void spoiled_third_call(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x,
                        double* f, state::State_rec& ener, double* vir, const double* screen,
                        const double* radii, double* reff, double* onereff, bool& qsetup,
                        bool& update, std::int32_t nstep) {
    force(xx, ix, ih, ipairs, x, f, ener, vir, screen, radii, reff, onereff, qsetup, update, nstep);
    if (++beeman_calls == 3) {
        ener.pot.bond = ener.pot.tot = NAN;
        f[3 * 4 + 1] = NAN;
    }
}

TEST_F(Amoeba_md, ANonFiniteEvaluationEndsTheBeemanRunWithoutARestart) {
    write_system(kestro::testing::read_amoeba_params(kestro::testing::peer_file("ala2.params")));
    std::ofstream(path("md.in")) << dipeptide_input(0.0005, 6, 1, "tempi=300.0, ig=4111,");
    const std::vector<std::string> args = {"kestro", "-O",    "-i", "md.in", "-o", "md.out",
                                           "-p",     "w.top", "-c", "w.crd", "-r", "md.rst"};
    process_env::install({[args] { return args; },
                          [] { return process_env::Local_time{2026, 3, 7, 9, 5, 1}; },
                          [] { return std::string("/work/run"); },
                          [](std::string_view) { return std::optional<std::string>(); }});
    beeman_calls = 0;
    force_routine = &spoiled_third_call;
    set_up_ = true;
    const int status = kestro::testing::exit_status_of([] { run_engine_program(); });
    force_routine = &force;
    process_env::reset();
    for (const int unit : {5, 6, 7, 8, 12, 13})
        if (units::is_open(unit))
            units::close(unit);
    const std::string log = slurp(path("md.out"));
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find(" Error: step 2 of the dynamics: the energy term BOND is nan; the first "
                       "non-finite force is on atom 5 ("),
              std::string::npos)
        << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    EXPECT_FALSE(std::filesystem::exists(path("md.rst")));
}

} // namespace
