// Dynamics of the solvated dipeptide with induced point dipoles through the engine program's
// option-file road: constant-energy runs with dipoles converged at every step and with
// extended-Lagrangian dipoles, the dipole restart beside the coordinate restart, and the refusal
// of a method whose arrays the layout did not reserve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/lifecycle.h"
#include "kestro/api/tests/md_run_harness.h"
#include "kestro/api/tests/polarizable_topology.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/ew_comm3.h"
#include "kestro/ewald/ewald_mem.h"
#include "kestro/md/runmd.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace mm = memory_module;

// Rigid waters, no centre-of-mass removal: after the first steps, in which the constraints
// take hold of the unconstrained start, nothing but the integrator changes the total energy.
const std::string nve = "imin=0, ntc=2, ntf=2, cut=8.0, dt=0.001, tempi=300.0, ig=5, nscm=0, "
                        "ntpr=10, ntwe=1, ";
constexpr int settled = 10; // steps before the energy is measured

std::string ewald_group(const std::string& keys) {
    return " &ewald\n  " + keys + ",\n /\n";
}

// One column of the energy file's records once the run has settled.
std::vector<double> settled_values(const std::vector<Eng>& e, double Eng::*column) {
    std::vector<double> y;
    for (const Eng& r : e)
        if (r.nstep >= settled)
            y.push_back(r.*column);
    return y;
}

std::vector<double> view_of(std::int32_t off) {
    const double* p = mm::x.data() + off - 1;
    return {p, p + 3 * static_cast<std::size_t>(mm::memory.natom)};
}

std::vector<double> positions() {
    return {mm::coordinate.data(), mm::coordinate.data() + 3 * mm::memory.natom};
}

double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
        d = std::max(d, std::abs(a[k] - b[k]));
    return d;
}

class Polarizable_md : public Engine_runs {
protected:
    // Half the polarizabilities of the converged-call tests: with 0.4 A^3 on every hydrogen and
    // no damping, moving dipoles drive the waters into a polarization catastrophe within 20 fs.
    void SetUp() override { topology_ = polarizable_topology(0.5, "md_pol"); }
    void TearDown() override {
        Engine_runs::TearDown();
        std::remove(topology_.c_str());
    }
    // The fluctuation of the total energy over that of the kinetic energy of one run.
    double drift_ratio(const std::string& tag) {
        const std::vector<Eng> e = energy_file(tag + ".en");
        EXPECT_GT(e.size(), 10u);
        return rms_about_mean(settled_values(e, &Eng::etot)) /
               rms_about_mean(settled_values(e, &Eng::ekin));
    }
};

TEST_F(Polarizable_md, DipolesConvergedAtEveryStepConserveTheEnergy) {
    // The fixed-charge system's own figure, for scale.
    const std::string polarizable = topology_;
    topology_.clear();
    ASSERT_EQ(run("ala2_water", nve + "nstlim=30", "plain").status, 0);
    const double plain = drift_ratio("plain");
    RecordProperty("ratio_fixed_charges", std::to_string(plain));
    topology_ = polarizable;
    for (const int method : {0, 1, 2}) {
        SCOPED_TRACE(method);
        const std::string tag = "conv" + std::to_string(method);
        const Run r =
            run("ala2_water", nve + "nstlim=30", tag, "",
                ewald_group("indmeth=" + std::to_string(method) + ", diptol=1e-6, maxiter=50"));
        ASSERT_EQ(r.status, 0) << r.log;
        ASSERT_EQ(ewald::ewcntrl.induced, 1);
        EXPECT_NE(r.log.find("Dipole convergence: rms ="), std::string::npos);
        const double ratio = drift_ratio(tag);
        RecordProperty("ratio_indmeth_" + std::to_string(method), std::to_string(ratio));
        EXPECT_LT(ratio, 2 * plain) << plain;
    }
}

TEST_F(Polarizable_md, ExtendedLagrangianDipolesConserveTheEnergyWithTheirKineticEnergy) {
    const Run r = run("ala2_water", nve + "nstlim=100", "cp", "", ewald_group("indmeth=3"));
    ASSERT_EQ(r.status, 0) << r.log;
    // The dipoles move: velocities appear after the converged start, and they follow the field.
    const std::vector<double> vel = view_of(ewald::multpole.dipvel_off);
    EXPECT_GT(largest_difference(vel, std::vector<double>(vel.size(), 0.0)), 0.0);
    EXPECT_NE(r.log.find(" temperature ="), std::string::npos);
    EXPECT_LT(ewald::ew_comm3.dip_rms_residual, 0.05);
    // The total holds the dipoles' kinetic energy, taken at the evaluation half a step behind the
    // positions: a looser bound than for the atoms' leap-frog average.
    const double ratio = drift_ratio("cp");
    RecordProperty("ratio_indmeth_3", std::to_string(ratio));
    EXPECT_LT(ratio, 0.03);
}

TEST_F(Polarizable_md, TwoHalvesFromTheCoordinateAndDipoleRestartsEqualOneRun) {
    const std::string opts = nve + "ntxo=2, ";
    const std::string group = ewald_group("indmeth=3");
    ASSERT_EQ(run("ala2_water", opts + "nstlim=30", "whole", "", group).status, 0);
    const std::vector<double> x = positions(), mu = view_of(ewald::multpole.dipole_off);
    extra_args_ = {"-rdip", "first.dip"};
    ASSERT_EQ(run("ala2_water", opts + "nstlim=15", "first", "", group).status, 0);
    // The restart's dipole block reads back into the views.
    extra_args_ = {"-idip", "first.dip", "-rdip", "second.dip"};
    const Run second = run("ala2_water", opts + "nstlim=15, irest=1, ntx=5", "second",
                           scratch_.path() + "/first.rst", ewald_group("indmeth=3, irstdip=1"));
    ASSERT_EQ(second.status, 0) << second.log;
    EXPECT_NE(second.log.find("induced dipoles and velocities"), std::string::npos);
    EXPECT_LT(largest_difference(positions(), x), 1e-5);
    EXPECT_LT(largest_difference(view_of(ewald::multpole.dipole_off), mu), 1e-5);
}

TEST_F(Polarizable_md, ConvergedDipolesAreWrittenWithZeroVelocities) {
    const Run r = run("ala2_water", nve + "nstlim=4", "zero", "", ewald_group("indmeth=1"));
    ASSERT_EQ(r.status, 0) << r.log;
    const std::vector<double> mu = view_of(ewald::multpole.dipole_off);
    // Title, count and time, then the dipoles and as many velocities.
    std::istringstream in(slurp("rstdip"));
    std::string title;
    int natom = 0;
    double t = 0;
    std::getline(in, title);
    in >> natom >> t;
    EXPECT_EQ(natom, mm::memory.natom);
    EXPECT_NEAR(t, run_options::mdr.t, 1e-6);
    std::vector<double> values;
    for (double v; in >> v;)
        values.push_back(v);
    ASSERT_EQ(values.size(), 2 * mu.size());
    for (std::size_t k = 0; k < mu.size(); ++k) {
        ASSERT_NEAR(values[k], mu[k], 5.1e-8) << k;
        ASSERT_EQ(values[mu.size() + k], 0.0) << k;
    }
}

TEST_F(Polarizable_md, AMethodWhoseArraysWereNotLaidOutIsRefused) {
    ASSERT_EQ(run("ala2_water", nve + "nstlim=2", "laid", "", ewald_group("indmeth=1")).status, 0);
    EXPECT_TRUE(ewald::induced_views_reserved(1));
    // Methods 2 and 3 need arrays the layout of method 1 did not reserve.
    for (const int method : {2, 3}) {
        SCOPED_TRACE(method);
        ewald::inddipi.indmeth = method;
        EXPECT_FALSE(ewald::induced_views_reserved(method));
        Unit_capture log(6);
        std::vector<std::int32_t> skip(2 * static_cast<std::size_t>(mm::memory.natom) + 2);
        std::int32_t erstop = 0, qsetup = 1;
        const int status = exit_status_of([&] {
            runmd(mm::x.data(), mm::ix.data(), mm::ih.data(), kestro_api::ipairs.data(),
                  mm::coordinate.data(), mm::massinv.data(), mm::mass.data(), mm::frc.data(),
                  mm::velocity.data(), mm::velocity_old.data(), nullptr, nullptr, mm::conp.data(),
                  skip.data(), nullptr, nullptr, erstop, qsetup);
        });
        EXPECT_EQ(status, 1);
        EXPECT_NE(log.text().find("the induced-dipole arrays of indmeth = " +
                                  std::to_string(method) + " are not in the work arrays"),
                  std::string::npos)
            << log.text();
    }
}

} // namespace
