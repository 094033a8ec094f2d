// Path-integral dynamics over LES copies through the engine program: the dipeptide with its
// methyl hydrogens as four beads. The energy of kinetic, potential and spring terms is conserved
// with an error that falls with the square of the step (primitive, no thermostat); with chains
// the conserved energy of NHC.dat holds in primitive and normal-mode runs; the spring energy is
// the ring's by hand at every force call; centroid MD switches the chains of the other modes and
// writes the centroid set; at constant pressure only the centroid set feels the cell. Each bead's
// potential energy is a quarter of the shared system's (the standard engine library, loaded into
// the process) with the bead's hydrogens in place.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/kestro_input.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/md_run_harness.h"
#include "kestro/core/build_info.h"
#include "kestro/core/lesi.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/core/tests/topology_text.h"
#include "kestro/md/force.h"
#include "kestro/md/nose_hoover.h"
#include "kestro/methods/method_options.h"
#include "kestro/methods/pimd_vars.h"
#include "lib/units.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace mm = memory_module;
namespace nh = nose_hoover_module;
namespace pv = pimd_vars;

constexpr double kb = 0.0019872158728366637, hbar = 0.310480097797136;

// Per force call (keyed by its step number): the spring energy the force routine reported and
// the ring's spring energy of the positions it was given, by hand.
struct Springs {
    double reported = 0, by_hand = 0;
};
std::map<int, Springs> springs;

double ring_energy(const double* x) {
    const auto& cnum = les::lesi.les_cnum;
    const std::int32_t p = mm::memory.ncopy, natom = mm::memory.natom;
    const double kt = kb * run_options::mdr.temp0;
    double e = 0;
    for (std::int32_t i = 0; i < natom; ++i) {
        if (cnum[i] == 0)
            continue;
        const std::int32_t next = cnum[i] == p ? i - p + 1 : i + 1;
        for (int d = 0; d < 3; ++d) {
            const double dx = x[3 * i + d] - x[3 * next + d];
            e += 0.5 * pv::real_mass[i] * p * (kt / hbar) * (kt / hbar) * dx * dx;
        }
    }
    return e;
}

void recording_force(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x,
                     double* f, state::State_rec& ener, double* vir, const double* screen,
                     const double* radii, double* reff, double* onereff, bool& qsetup, bool& update,
                     std::int32_t nstep) {
    force(xx, ix, ih, ipairs, x, f, ener, vir, screen, radii, reff, onereff, qsetup, update, nstep);
    springs[nstep] = {pv::epot_spring, ring_energy(x)};
}

// The NHC.dat lines: step and conserved energy.
std::vector<std::pair<int, double>> nhc_lines() {
    std::vector<std::pair<int, double>> r;
    std::istringstream in(slurp("NHC.dat"));
    int step = 0;
    double e = 0;
    while (in >> step >> e)
        r.emplace_back(step, e);
    return r;
}

const std::string gas = "imin=0, igb=1, cut=999.0, ntb=0, ntc=1, ntf=1, temp0=300.0, nscm=0, ";

class LesPimdRuns : public Engine_runs {
protected:
    void SetUp() override {
        // The beads are LES copies: the standard build refuses these topologies.
        if (kestro_build_is_les() == 0)
            GTEST_SKIP() << "path integrals over LES copies run in the LES build";
        springs.clear();
        force_routine = &recording_force;
        topology_ = data("les/ala2_gas_pimd4", "system.top");
    }
    void TearDown() override {
        force_routine = &force;
        Engine_runs::TearDown();
    }
    Run pimd_run(const std::string& options, const std::string& tag) {
        return run("les/ala2_gas_pimd4", gas + options, tag);
    }
    // Kinetic, potential and spring energy of each step of the energy file: the record of step
    // k holds the kinetic and potential energy of the positions the force call k - 1 was given.
    std::vector<double> conserved(const std::string& energies) {
        std::vector<double> e;
        for (const Energy_record& r : energy_records(energies)) {
            const int step = static_cast<int>(r.at(0)[0]);
            const auto s = springs.find(step - 1);
            if (s == springs.end())
                continue;
            e.push_back(r.at(0)[3] + r.at(6)[1] + s->second.reported);
        }
        return e;
    }
};

TEST_F(LesPimdRuns, PrimitiveEnergyIsConservedToSecondOrderInTheStep) {
    const Run coarse =
        pimd_run("ipimd=1, ntt=0, ig=5, dt=0.0004, nstlim=1000, ntpr=500, ntwe=1", "coarse");
    ASSERT_EQ(coarse.status, 0) << coarse.log;
    const std::vector<double> e1 = conserved("coarse.en");
    // The spring energy is the ring's, undivided by the bead count, at every call.
    ASSERT_EQ(springs.size(), 1000u);
    for (const auto& [step, s] : springs)
        EXPECT_NEAR(s.reported, s.by_hand, 1e-10 * std::abs(s.by_hand)) << "step " << step;
    springs.clear();
    const Run fine =
        pimd_run("ipimd=1, ntt=0, ig=5, dt=0.0002, nstlim=2000, ntpr=1000, ntwe=2", "fine");
    ASSERT_EQ(fine.status, 0) << fine.log;
    const std::vector<double> e2 = conserved("fine.en");
    ASSERT_EQ(e1.size(), 1000u);
    ASSERT_EQ(e2.size(), e1.size());
    const double ratio = rms_about_mean(e1) / rms_about_mean(e2);
    EXPECT_NEAR(ratio, 4.0, 1.0);
    std::vector<double> t(e2.size());
    for (std::size_t k = 0; k < t.size(); ++k)
        t[k] = 0.0004 * (k + 1);
    EXPECT_LT(std::abs(slope(t, e2) * 1000.0), 2.0); // kcal/mol/ns
    // The report shows the kinetic estimator and no path-integral report of its own.
    EXPECT_NE(fine.log.find("THIS IS A PRIMITIVE PIMD RUN"), std::string::npos);
    EXPECT_NE(fine.log.find("number of classical atoms =     22"), std::string::npos);
}

// The chains' conserved energy (kinetic, potential, chain and spring energy) against the
// kinetic energy it trades with: its wander is a small fraction of the kinetic energy's and falls
// with the step. The leap-frog chain step pairs the step's kinetic energy with the chain state
// half a step apart, so the wander falls about linearly with dt (the same without path
// integrals); a missing or wrong term (the springs, the chains of the copies) would wander as
// much as the kinetic energy does.
TEST_F(LesPimdRuns, ChainsConserveTheirEnergyInPrimitiveAndNormalModeRuns) {
    for (const std::string mode : {"ipimd=1", "ipimd=2"}) {
        SCOPED_TRACE(mode);
        std::vector<double> rms, rms_ke;
        for (const auto& [dt, n] : {std::pair{"0.0004", 1000}, std::pair{"0.0001", 4000}}) {
            const std::string every = std::to_string(n / 1000);
            const Run r = pimd_run(mode + ", ntt=4, nchain=4, ig=9, dt=" + dt + ", ntpr=" + every +
                                       ", ntwe=" + every + ", nstlim=" + std::to_string(n),
                                   "nhc");
            ASSERT_EQ(r.status, 0) << r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
            const auto lines = nhc_lines();
            ASSERT_EQ(lines.size(), 1000u);
            std::vector<double> e, ke;
            for (const auto& [step, value] : lines)
                e.push_back(value);
            for (const Eng& x : energy_file("nhc.en"))
                ke.push_back(x.ekin);
            rms.push_back(rms_about_mean(e));
            rms_ke.push_back(rms_about_mean(ke));
        }
        EXPECT_LT(rms[1], 0.1 * rms_ke[1]) << rms[1] << " " << rms_ke[1];
        EXPECT_GT(rms[0] / rms[1], 2.5) << rms[0] << " " << rms[1];
    }
}

// The (10f8.3) records of a file after its heading: `per` values, then `extra` more (the box).
std::vector<std::vector<double>> records_of(const std::string& path, std::size_t per,
                                            std::size_t extra) {
    std::istringstream in(slurp(path));
    std::string line;
    std::getline(in, line);
    std::vector<double> all;
    while (std::getline(in, line))
        for (std::size_t c = 0; c + 8 <= line.size(); c += 8)
            all.push_back(std::stod(line.substr(c, 8)));
    EXPECT_EQ(all.size() % (per + extra), 0u) << path << " ends inside a record";
    std::vector<std::vector<double>> r;
    for (std::size_t k = 0; k + per + extra <= all.size(); k += per + extra)
        r.emplace_back(all.begin() + k, all.begin() + k + per);
    return r;
}

TEST_F(LesPimdRuns, CentroidDynamicsSwitchesTheOtherModesAndWritesTheCentroidSet) {
    const Run r = pimd_run("ipimd=3, ntt=4, nchain=4, ig=3, adiab_param=0.5, dt=0.0002, "
                           "nstlim=20, ntpr=10, ntwx=10",
                           "cmd");
    ASSERT_EQ(r.status, 0) << r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
    const auto& cnum = les::lesi.les_cnum;
    const int natom = mm::memory.natom;
    ASSERT_EQ(natom, 31);
    ASSERT_EQ(nh::thermo.size(), 93u);
    for (int j = 0; j < natom; ++j)
        for (int m = 0; m < 3; ++m)
            EXPECT_EQ(nh::thermo[3 * j + m].active != 0, cnum[j] > 1) << "atom " << j + 1;
    // Each record: the 22 atoms of copy number 0 or 1 in atom order, then the box.
    const auto positions = records_of("CMD_position.dat", 66, 3);
    const auto velocities = records_of("CMD_velocity.dat", 66, 0);
    ASSERT_EQ(velocities.size(), 2u);
    ASSERT_EQ(positions.size(), 2u); // the box is three more values after each
    const auto frames = netcdf_frames("cmd.crd", "coordinates", natom);
    ASSERT_EQ(frames.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        int n = 0;
        for (int i = 0; i < natom; ++i) {
            if (cnum[i] > 1)
                continue;
            for (int d = 0; d < 3; ++d) {
                // A classical atom as it stands, copy 1 the centroid of its four copies.
                double want = frames[k][3 * i + d];
                if (cnum[i] == 1)
                    want = 0.25 * (frames[k][3 * i + d] + frames[k][3 * (i + 1) + d] +
                                   frames[k][3 * (i + 2) + d] + frames[k][3 * (i + 3) + d]);
                EXPECT_NEAR(positions[k][3 * n + d], want, 6e-4) << "atom " << i + 1;
            }
            ++n;
        }
        EXPECT_EQ(n, 22);
    }
}

// Runs in one process each start from the option defaults: a centroid run's adiabaticity,
// equilibration and restart switches do not reach the runs after it.
TEST_F(LesPimdRuns, ALaterRunTakesNoCentroidOptionsOfAnEarlierOne) {
    const Run cmd = pimd_run("ipimd=3, ntt=4, nchain=4, ig=3, adiab_param=0.5, eq_cmd=.true., "
                             "restart_cmd=.true., dt=0.0002, nstlim=2, ntpr=1",
                             "cmd");
    ASSERT_EQ(cmd.status, 0) << cmd.log;
    const Run nm = pimd_run("ipimd=2, ntt=4, nchain=4, ig=3, dt=0.0002, nstlim=2, ntpr=1", "nm");
    EXPECT_EQ(nm.status, 0);
    EXPECT_EQ(nm.log.find("adiab_param"), std::string::npos) << nm.log;
    EXPECT_NE(nm.log.find(" NSTEP ="), std::string::npos) << nm.log;
    // Without eq_cmd the centroid run switches off the chains of the centroid mode again, and
    // without restart_cmd its step count starts from 0.
    const Run again = pimd_run("ipimd=3, ntt=4, nchain=4, ig=3, adiab_param=0.5, dt=0.0002, "
                               "nstlim=2, ntpr=1",
                               "again");
    ASSERT_EQ(again.status, 0) << again.log;
    const auto& cnum = les::lesi.les_cnum;
    for (int j = 0; j < mm::memory.natom; ++j)
        EXPECT_EQ(nh::thermo[3 * j].active != 0, cnum[j] > 1) << "atom " << j + 1;
    EXPECT_EQ(cmd_vars::nstep_cmd, 2);
}

TEST_F(LesPimdRuns, CentroidRestartCountsItsStepsFromTheRestartTime) {
    const Run first =
        pimd_run("ipimd=3, ntt=4, nchain=4, ig=3, dt=0.001, nstlim=2, ntpr=1, ntxo=1", "first");
    ASSERT_EQ(first.status, 0) << first.log;
    // The restart's time set to 10 ps, a time that is no exact multiple of 0.001 in binary.
    std::istringstream in(slurp("first.rst"));
    std::ostringstream out;
    std::string line;
    std::getline(in, line);
    out << line << "\n";
    std::getline(in, line);
    char count[64];
    std::snprintf(count, sizeof count, "%6d%15.7E", mm::memory.natom, 10.0);
    out << count << "\n" << in.rdbuf();
    std::ofstream("ten.rst") << out.str();
    const Run again = run("les/ala2_gas_pimd4",
                          gas + "ipimd=3, ntt=4, nchain=4, ig=3, dt=0.001, nstlim=3, ntpr=1, "
                                "irest=1, ntx=5, restart_cmd=.true.",
                          "again", "ten.rst");
    ASSERT_EQ(again.status, 0) << again.log;
    EXPECT_EQ(cmd_vars::nstep_cmd, 10003);
    EXPECT_NEAR(cmd_vars::t_cmd, 10.003, 1e-9);
}

// The first force call of a run: the positions it was given, the beads' energies and the total.
struct First_call {
    bool taken = false;
    std::vector<double> x, beads;
    double total = 0;
};
First_call first_call;

void bead_recording_force(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x,
                          double* f, state::State_rec& ener, double* vir, const double* screen,
                          const double* radii, double* reff, double* onereff, bool& qsetup,
                          bool& update, std::int32_t nstep) {
    force(xx, ix, ih, ipairs, x, f, ener, vir, screen, radii, reff, onereff, qsetup, update, nstep);
    if (first_call.taken)
        return;
    first_call.taken = true;
    first_call.x.assign(x, x + 3 * mm::memory.natom);
    first_call.beads = pv::nrg_all;
    first_call.total = ener.pot.tot;
}

// The standard engine library through its exported calls; it keeps its own state beside the LES
// build's.
struct Standard_engine {
    void (*gas_input)(kestro_api::Kestro_input*, const std::int32_t*) = nullptr;
    void (*pme_input)(kestro_api::Kestro_input*) = nullptr;
    void (*setup)(const char*, const double*, const double*, const kestro_api::Kestro_input*,
                  const qmmm_module::Qmmm_input_options*, std::int32_t*) = nullptr;
    void (*energy_forces)(state::Potential_energy_rec*, double*) = nullptr;
    void (*cleanup)() = nullptr;

    bool load() {
        void* h = dlopen(KESTRO_STANDARD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(h, nullptr) << dlerror();
        return h && bind(h, "ext_gas_kestro_input_", gas_input) &&
               bind(h, "ext_pme_kestro_input_", pme_input) && bind(h, "ext_kestro_setup_", setup) &&
               bind(h, "ext_energy_forces_", energy_forces) &&
               bind(h, "ext_kestro_cleanup_", cleanup);
    }
    template <class F> static bool bind(void* h, const char* name, F& f) {
        f = reinterpret_cast<F>(dlsym(h, name));
        EXPECT_NE(f, nullptr) << name;
        return f != nullptr;
    }
    // The potential energy of topology `top` at x: GB 1 in the gas phase, else PME with the
    // library's defaults (which keep the long-range correction) in `box`.
    state::Potential_energy_rec energy(const std::string& top, const std::vector<double>& x,
                                       const std::array<double, 6>* box) {
        kestro_api::Kestro_input in;
        const std::int32_t model = 1;
        if (box)
            pme_input(&in);
        else
            gas_input(&in, &model);
        const std::array<double, 6> none = {0, 0, 0, 90, 90, 90};
        std::int32_t ierr = -1;
        state::Potential_energy_rec e;
        ::testing::internal::CaptureStdout();
        setup(name_field(top).c_str(), x.data(), box ? box->data() : none.data(), &in, nullptr,
              &ierr);
        if (ierr == 0) {
            std::vector<double> f(x.size());
            energy_forces(&e, f.data());
            cleanup();
        }
        units::flush_all();
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(ierr, 0) << top;
        return e;
    }
};

// A copy of a topology with the charges of the given atoms (0-based) set to 0.
std::string without_charges(const std::string& top, const std::vector<int>& atoms,
                            const std::string& path) {
    std::vector<Topology_section> t = split_sections(slurp(top));
    Topology_section& q = section(t, "CHARGE");
    std::vector<double> values;
    for (const std::string& v : tokens(q))
        values.push_back(std::stod(v));
    for (const int a : atoms)
        values[a] = 0.0;
    q.lines = real_lines(values);
    std::ofstream(path) << join_sections(t);
    return path;
}

// Each bead's potential energy is a quarter of the shared system's with the bead's hydrogens in
// place (copies carry a quarter of the charge and of the bonded constants, 1/4 and 1/16 of the
// Lennard-Jones coefficients, and factor 4 between copies of one bead), and the record's total is
// the mean over the beads. Under GB two things differ: the Lennard-Jones energy enters no bead,
// and the GB terms among unmultiplied atoms, which use each bead's Born radii in turn, are shared
// evenly by the beads; that part is the GB energy of the shared system with the beads' charges
// taken off.
TEST_F(LesPimdRuns, EachBeadHoldsAQuarterOfTheSharedSystemsEnergy) {
    Standard_engine standard;
    ASSERT_TRUE(standard.load());
    force_routine = &bead_recording_force;
    struct Case {
        const char *les, *shared;
        std::string options;
        bool gb;
    };
    const std::string one_step = "ipimd=1, ntt=0, ig=5, dt=0.0002, nstlim=1, ntpr=1";
    const Case cases[] = {{"les/ala2_gas_pimd4", "ala2_gas", gas + one_step, true},
                          {"les/ala2_water_pimd4", "ala2_water",
                           "imin=0, ntb=1, cut=8.0, ntc=1, ntf=1, temp0=300.0, nscm=0, " + one_step,
                           false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.les);
        first_call = {};
        topology_ = data(c.les, "system.top");
        const Run r = run(c.les, c.options, "beads");
        ASSERT_EQ(r.status, 0) << r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
        ASSERT_TRUE(first_call.taken);
        ASSERT_EQ(first_call.beads.size(), 4u);
        const auto& cnum = les::lesi.les_cnum;
        // The shared system's atoms that are beads here.
        std::vector<int> quantum;
        int shared_atom = -1;
        for (int k = 0; k < mm::memory.natom; ++k) {
            shared_atom += cnum[k] <= 1;
            if (cnum[k] == 1)
                quantum.push_back(shared_atom);
        }
        const std::string top = data(c.shared, "system.top");
        const std::string uncharged = without_charges(top, quantum, "uncharged.top");
        const std::array<double, 6> box = restart_box(c.shared);
        std::array<double, 4> share{}, classical_gb{};
        double mean = 0, mean_classical_gb = 0;
        for (int s = 1; s <= 4; ++s) {
            std::vector<double> xs;
            for (int k = 0; k < mm::memory.natom; ++k)
                if (cnum[k] == 0 || cnum[k] == s)
                    xs.insert(xs.end(), first_call.x.begin() + 3 * k,
                              first_call.x.begin() + 3 * k + 3);
            const state::Potential_energy_rec v = standard.energy(top, xs, c.gb ? nullptr : &box);
            share[s - 1] = (c.gb ? v.tot - v.vdw : v.tot) / 4;
            mean += v.tot / 4;
            if (c.gb) {
                classical_gb[s - 1] = standard.energy(uncharged, xs, nullptr).gb / 4;
                mean_classical_gb += classical_gb[s - 1] / 4;
            }
        }
        for (int s = 0; s < 4; ++s) {
            const double want = share[s] - classical_gb[s] + mean_classical_gb;
            EXPECT_NEAR(first_call.beads[s], want, 1e-9 * std::abs(mean)) << "bead " << s + 1;
        }
        EXPECT_NEAR(first_call.total, mean, 1e-9 * std::abs(mean));
    }
}

// The positions after one step (the force call of step 1), as normal modes by hand.
std::vector<double> modes_after_one_step;
void mode_recording_force(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x,
                          double* f, state::State_rec& ener, double* vir, const double* screen,
                          const double* radii, double* reff, double* onereff, bool& qsetup,
                          bool& update, std::int32_t nstep) {
    force(xx, ix, ih, ipairs, x, f, ener, vir, screen, radii, reff, onereff, qsetup, update, nstep);
    if (nstep != 1)
        return;
    const auto& cnum = les::lesi.les_cnum;
    const int natom = mm::memory.natom, p = mm::memory.ncopy;
    const double* c = cmd_vars::nmode_to_cart.data(); // C(j, k) at (j - 1) + (k - 1) p
    modes_after_one_step.assign(x, x + 3 * natom);
    for (int i = 0; i < natom; ++i) {
        if (cnum[i] == 0)
            continue;
        const int first = i - cnum[i] + 1, k = cnum[i];
        for (int d = 0; d < 3; ++d) {
            double u = 0;
            for (int j = 1; j <= p; ++j)
                u += c[(j - 1) + (k - 1) * p] * x[3 * (first + j - 1) + d] / p;
            modes_after_one_step[3 * i + d] = u;
        }
    }
}

TEST_F(LesPimdRuns, OnlyTheCentroidSetFeelsTheCell) {
    force_routine = &mode_recording_force;
    topology_ = data("les/ala2_water_pimd4", "system.top");
    const std::string water = "imin=0, ntb=2, ntp=1, barostat=1, cut=8.0, ntc=1, ntf=1, "
                              "temp0=300.0, nscm=0, ipimd=2, ntt=4, nchain=4, ig=21, "
                              "dt=0.0002, nstlim=2, ntpr=1, pres0=2000.0, gamma_ln=5.0";
    const Run npt = run("les/ala2_water_pimd4", water, "npt");
    ASSERT_EQ(npt.status, 0) << npt.log.substr(npt.log.size() > 3000 ? npt.log.size() - 3000 : 0);
    const std::vector<double> with_cell = modes_after_one_step;
    // The same start at constant volume: the cell's set-up draws nine deviates after the
    // chains', so the atoms start alike.
    const Run nvt =
        run("les/ala2_water_pimd4",
            std::string(water).replace(water.find("ntb=2, ntp=1"), 12, "ntb=1, ntp=0"), "nvt");
    ASSERT_EQ(nvt.status, 0) << nvt.log;
    const std::vector<double>& without = modes_after_one_step;
    ASSERT_EQ(with_cell.size(), 3 * les::lesi.les_cnum.size());
    ASSERT_EQ(without.size(), with_cell.size());
    const auto& cnum = les::lesi.les_cnum;
    double centroid_moved = 0;
    for (std::size_t i = 0; i < cnum.size(); ++i)
        for (int d = 0; d < 3; ++d) {
            const double diff = std::abs(with_cell[3 * i + d] - without[3 * i + d]);
            if (cnum[i] >= 2)
                EXPECT_LT(diff, 1e-12) << "mode " << cnum[i] << " of atom " << i + 1;
            else
                centroid_moved = std::max(centroid_moved, diff);
        }
    EXPECT_GT(centroid_moved, 1e-9);
}

} // namespace
