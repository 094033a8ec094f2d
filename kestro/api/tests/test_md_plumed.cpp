// Dynamics with the enhanced-sampling kernel through the engine program's option-file road, over
// the tests' recording kernel: the start-up commands of each interface version, the commands of
// every force evaluation with the state they hand over, the cell of a periodic run, the kernel's
// stop request, a constant bias force moving the centre of mass, and a missing kernel.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/tests/md_run_harness.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "platform/plumed/tests/recording_kernel_client.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
using plumed_testing::Kernel_record;
using plumed_testing::Recording_kernel;
namespace mm = memory_module;

const std::string gas = "igb=6, cut=999.0, ntb=0, ig=71277, imin=0, ntc=1, dt=0.001, plumed=1, "
                        "plumedfile='  bias.dat', ";

class Plumed_md : public Engine_runs {
protected:
    void SetUp() override { environment_["PLUMED_KERNEL"] = PLUMED_TEST_KERNEL; }
    // The kernel's input files are inputs of the run: they must be there to be read.
    void before_run() override {
        for (const char* name : {"bias.dat", "plumed.dat"})
            std::ofstream(name) << "# read by the test kernel only by name\n";
    }
    Recording_kernel kernel{PLUMED_TEST_KERNEL};
};

std::vector<std::string> keys_of(const std::vector<Kernel_record>& r) {
    std::vector<std::string> k;
    for (const auto& x : r)
        k.push_back(x.key);
    return k;
}

// The records from the first "setStep" on, cut into one list per evaluation.
std::vector<std::vector<Kernel_record>> evaluations(const std::vector<Kernel_record>& r) {
    std::vector<std::vector<Kernel_record>> e;
    for (const auto& x : r) {
        if (x.key == "setStep")
            e.emplace_back();
        if (!e.empty() && x.key != "finalize")
            e.back().push_back(x);
    }
    return e;
}

const std::vector<std::string> step_keys = {
    "setStep",   "setPositions", "setMasses", "setCharges", "setEnergy",
    "setForces", "setStopFlag",  "setVirial", "setBox",     "calc"};

TEST_F(Plumed_md, StartUpCommandsFollowTheKernelsVersion) {
    struct Case {
        int version;
        bool kbt, charge_units;
    } cases[] = {{1, false, false}, {2, true, false}, {4, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        kernel.configure(c.version);
        const Run r = run("ala2_gas", gas + "nstlim=2, temp0=310.0, tempi=300.0", "start");
        ASSERT_EQ(r.status, 0) << r.log;
        const auto rec = kernel.records();
        std::vector<std::string> want = {"create", "setRealPrecision", "getApiVersion"};
        if (c.kbt)
            want.push_back("setKbT");
        want.insert(want.end(), {"setMDEnergyUnits", "setMDLengthUnits", "setMDTimeUnits"});
        if (c.charge_units)
            want.push_back("setMDChargeUnits");
        want.insert(want.end(),
                    {"setPlumedDat", "setNatoms", "setMDEngine", "setTimestep", "init"});
        const std::size_t n = want.size();
        // The start-up evaluation and two steps, then the end of the instance.
        for (int e = 0; e < 3; ++e)
            want.insert(want.end(), step_keys.begin(), step_keys.end());
        want.push_back("finalize");
        EXPECT_EQ(keys_of(rec), want);
        ASSERT_GE(rec.size(), n);
        const auto value = [&](const std::string& key) {
            for (const auto& x : rec)
                if (x.key == key)
                    return x.values.at(0);
            return double(NAN);
        };
        EXPECT_EQ(value("setRealPrecision"), 8.0);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(value("setMDEnergyUnits")),
                  std::bit_cast<std::uint64_t>(4.184000015258789));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(value("setMDLengthUnits")),
                  std::bit_cast<std::uint64_t>(0.10000000149011612));
        EXPECT_EQ(value("setMDTimeUnits"), 1.0);
        if (c.kbt)
            EXPECT_DOUBLE_EQ(value("setKbT"), 2 * 0.000993595841300191 * 310.0);
        if (c.charge_units)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(value("setMDChargeUnits")),
                      std::bit_cast<std::uint64_t>(0.05487781763076782));
        EXPECT_EQ(value("setNatoms"), double(mm::memory.natom));
        EXPECT_EQ(value("setTimestep"), 0.001);
        for (const auto& x : rec) {
            if (x.key == "setPlumedDat")
                EXPECT_EQ(x.text, "bias.dat");
            if (x.key == "setMDEngine")
                EXPECT_EQ(x.text, "velmo");
        }
    }
}

TEST_F(Plumed_md, EachEvaluationHandsOverTheStateOfTheStep) {
    kernel.configure(4);
    extra_args_ = {"-frc", "state.frc"};
    const Run r =
        run("ala2_gas", gas + "nstlim=3, tempi=300.0, ntwe=1, ntpr=1, ntwf=1, ioutfm=0", "state");
    ASSERT_EQ(r.status, 0) << r.log;
    const auto ev = evaluations(kernel.records());
    ASSERT_EQ(ev.size(), 4u);
    const int natom = mm::memory.natom;
    const std::vector<double> mass(mm::mass.data(), mm::mass.data() + natom);
    const std::vector<double> charge(mm::charge.data(), mm::charge.data() + natom);
    const std::vector<Eng> energies = energy_file("state.en");
    ASSERT_EQ(energies.size(), 3u);
    for (std::size_t e = 0; e < ev.size(); ++e) {
        SCOPED_TRACE(e);
        ASSERT_EQ(keys_of(ev[e]), step_keys);
        // The start-up evaluation and the first step both come before any step is done.
        EXPECT_EQ(ev[e][0].values.at(0), e == 0 ? 0.0 : double(e - 1));
        EXPECT_EQ(ev[e][1].values.size(), 3u * natom);
        EXPECT_EQ(ev[e][2].values, mass);
        EXPECT_EQ(ev[e][3].values, charge);
        EXPECT_EQ(ev[e][8].values, std::vector<double>(9, 0.0)); // no box
        // The step's report holds the potential energy of its evaluation.
        if (e >= 1) {
            const Eng& rep = energies[e - 1];
            // The energy file holds 11 digits.
            EXPECT_NEAR(ev[e][4].values.at(0), rep.etot - rep.ekin, 1e-7);
        }
    }
    // The last evaluation's positions are those before the last drift, which the loop leaves in
    // the force array.
    EXPECT_EQ(ev.back()[1].values, std::vector<double>(mm::frc.data(), mm::frc.data() + 3 * natom));
    // The force frames hold the forces handed to the kernel (before its bias).
    // Fields of eight columns, ten to a line, after the title.
    std::istringstream frames(slurp("state.frc"));
    std::string line;
    std::getline(frames, line);
    std::vector<double> written;
    while (std::getline(frames, line))
        for (std::size_t c = 0; c + 8 <= line.size(); c += 8)
            written.push_back(std::stod(line.substr(c, 8)));
    ASSERT_EQ(written.size(), 3u * natom * (ev.size() - 1));
    for (std::size_t e = 1; e < ev.size(); ++e)
        for (int k = 0; k < 3 * natom; ++k)
            ASSERT_NEAR(written[(e - 1) * 3 * natom + k], ev[e][5].values[k], 5.1e-4)
                << e << " " << k;
}

TEST_F(Plumed_md, APeriodicRunHandsOverItsCell) {
    kernel.configure(4);
    const Run r = run("ala2_water",
                      "imin=0, ntc=2, ntf=2, cut=8.0, dt=0.002, nstlim=1, "
                      "tempi=300.0, ig=5, plumed=1",
                      "cell");
    ASSERT_EQ(r.status, 0) << r.log;
    const auto ev = evaluations(kernel.records());
    ASSERT_EQ(ev.size(), 2u);
    const auto& box = run_options::boxr.box;
    EXPECT_EQ(ev[1][8].values, (std::vector<double>{box[0], 0, 0, 0, box[1], 0, 0, 0, box[2]}));
}

TEST_F(Plumed_md, TheKernelsStopRequestEndsTheLoopAfterThatStep) {
    kernel.configure(4, {}, 0, 3);
    const Run r = run("ala2_gas", gas + "nstlim=10, tempi=300.0, ntwe=1, ntpr=1", "stop");
    ASSERT_EQ(r.status, 0) << r.log;
    const auto rec = kernel.records();
    const auto ev = evaluations(rec);
    ASSERT_EQ(ev.size(), 5u); // start-up, then the steps handed 0 to 3
    EXPECT_EQ(ev.back()[0].values.at(0), 3.0);
    EXPECT_EQ(rec.back().key, "finalize");
    const std::vector<Eng> e = energy_file("stop.en");
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.back().nstep, 4);
    EXPECT_NE(r.log.find("A V E R A G E S   O V E R       4 S T E P S"), std::string::npos)
        << r.log;
}

TEST_F(Plumed_md, AConstantBiasForceMovesTheCentreOfMass) {
    const std::array<double, 3> bias = {0.2, -0.1, 0.05}; // kcal/mol/A on every atom
    kernel.configure(4, bias);
    const int nstlim = 50;
    const Run r =
        run("ala2_gas", gas + "nstlim=" + std::to_string(nstlim) + ", tempi=0.0, nscm=0, ntpr=50",
            "push");
    ASSERT_EQ(r.status, 0) << r.log;
    const int natom = mm::memory.natom;
    double total_mass = 0;
    std::array<double, 3> momentum{};
    for (int i = 0; i < natom; ++i) {
        total_mass += mm::mass.data()[i];
        for (int c = 0; c < 3; ++c)
            momentum[c] += mm::mass.data()[i] * mm::velocity.data()[3 * i + c];
    }
    // From rest, the stored velocities are half a step behind the positions: the bias has acted
    // for nstlim - 1/2 steps of 20.455 dt internal time units.
    const double t_int = (nstlim - 0.5) * 20.455 * 0.001;
    for (int c = 0; c < 3; ++c) {
        const double want = natom * bias[c] * t_int / total_mass;
        EXPECT_NEAR(momentum[c] / total_mass, want, 1e-8 * std::abs(want)) << c;
    }
}

TEST_F(Plumed_md, AMissingKernelStopsBeforeTheFirstStep) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        std::string message;
    } cases[] = {
        {"unset", std::nullopt, "PLUMED_KERNEL, which is not set"},
        {"not loadable", std::string("/nonexistent/kernel.so"),
         "the kernel PLUMED_KERNEL = /nonexistent/kernel.so cannot be loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment_.clear();
        if (c.value)
            environment_["PLUMED_KERNEL"] = *c.value;
        kernel.configure(4);
        const Run r = run("ala2_gas", gas + "nstlim=5, tempi=300.0", "missing");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
        EXPECT_TRUE(kernel.records().empty());
    }
}

} // namespace
