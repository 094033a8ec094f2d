// The force routine with SEBOMD on: the status machine of the energy call, the bookkeeping that
// keeps the restraint forces apart, the mixing with lambda, the charges handed over and the
// finite-difference check. SEBOMD itself stands in as a harmonic energy of the whole system.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sebomd_module.h"
#include "kestro/input/tests/topology_setup.h"
#include "kestro/md/force.h"
#include "kestro/output/debug_options.h"
#include "kestro/terms/gb_setup.h"
#include "kestro/terms/term_links.h"
#include "lib/tests/unit_capture.h"
#include "sebomd/se_entry.h"
#include "sebomd/sebomd_coupling.h"
#include "sebomd/sebomd_namelist.h"

namespace {

namespace mm = kestro::memory_module;
namespace so = kestro::sebomd_module;
using kestro::run_options::mdi;
using kestro::run_options::mdr;
using kestro::state::State_rec;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

const std::string data_dir = KESTRO_TEST_DATA;

// E = k/2 |x - centre|^2 over the whole system. A call whose number is in `failing` returns
// status -1; a set-up call (status 0) adds `setup_offset` to its energy so that using its result
// would show.
struct Harmonic_sebomd {
    double k = 3.0;
    double setup_offset = 1000.0;
    std::vector<double> centre;
    std::set<int> failing;
    int calls = 0;
    std::vector<int> status_in;
    std::vector<double> charges_seen;

    void operator()(std::int32_t& iflag, std::int32_t&, std::int32_t&, std::int32_t&,
                    std::int32_t& natom, double*, double& e, double*, const double* x, double* grad,
                    std::int32_t&, const std::int32_t*, const double* charge, const kestro::Word4*,
                    std::int32_t&, const std::int32_t*, std::int32_t&) {
        ++calls;
        status_in.push_back(iflag);
        charges_seen.assign(charge, charge + natom);
        if (failing.count(calls)) {
            iflag = -1;
            return;
        }
        e = iflag == 0 ? setup_offset : 0.0;
        for (int i = 0; i < 3 * natom; ++i) {
            const double d = x[i] - centre[i];
            e += 0.5 * k * d * d;
            grad[i] = k * d;
        }
    }
};

class Sebomd_coupling : public ::testing::Test {
protected:
    void SetUp() override {
        kestro::testing::reset_topology_state();
        kestro::load_debug();
        so::sebomd_obj = {};
        kestro::terms::links = {};
        mdi.igb = 6;
        mdi.ntf = 1;
        mdi.ntr = 1;
        mdi.nrespa = mdi.nrespai = mdi.respa_step = 1;
        mdr.intdiel = 1.0;
        mdr.cut_inner = 64.0;
        kestro::run_options::boxr.cut = 9999.0 * 9999.0;
        {
            Unit_capture log(6);
            ASSERT_EQ(kestro::testing::load_topology(data_dir + "/ala2_gas/system.top"), 0);
        }
        natom = mm::memory.natom;
        int ier = 0;
        kestro::genborn::allocate_gb(natom, ier);
        ASSERT_EQ(ier, 0);
        x = read_coordinates();
        // Positional restraints on three atoms, their reference shifted from the positions.
        const int atoms[3] = {1, 9, 17};
        const double weights[3] = {2.0, 5.0, 1.5};
        mm::memory.natrest = 3;
        for (int n = 0; n < 3; ++n) {
            mm::restraint_group(n + 1) = atoms[n];
            mm::group_weight(n + 1) = weights[n];
        }
        restraint.assign(3 * natom, 0.0);
        const double shift[3] = {0.1, -0.2, 0.3};
        for (int i = 1; i <= natom; ++i)
            for (int k = 1; k <= 3; ++k)
                mm::ref_coordinate(k, i) = x[3 * (i - 1) + k - 1] + shift[k - 1];
        for (int n = 0; n < 3; ++n)
            for (int k = 0; k < 3; ++k)
                restraint[3 * (atoms[n] - 1) + k] = 2.0 * weights[n] * shift[k];
        stand_in.centre = x;
        for (int i = 0; i < 3 * natom; ++i)
            stand_in.centre[i] += 0.05 * std::sin(1.0 + i);
        so::set_sebomd_energy(std::ref(stand_in));
    }
    void TearDown() override {
        so::set_sebomd_energy({});
        so::sebomd_obj = {};
        if (kestro::genborn::gb_arrays.allocated)
            kestro::genborn::deallocate_gb();
        kestro::testing::release_topology();
        mdi.ntr = 0;
    }

    std::vector<double> read_coordinates() {
        std::vector<double> c;
        std::FILE* fp = std::fopen((data_dir + "/ala2_gas/system.crd").c_str(), "r");
        EXPECT_NE(fp, nullptr);
        char line[256];
        std::fgets(line, sizeof line, fp); // title
        std::fgets(line, sizeof line, fp); // atom count
        double v;
        while (static_cast<int>(c.size()) < 3 * natom && std::fscanf(fp, "%lf", &v) == 1)
            c.push_back(v);
        std::fclose(fp);
        return c;
    }

    // One force call at the test positions.
    const State_rec& run() {
        pos = x;
        f.assign(3 * natom, 0.0);
        std::vector<std::int32_t> pairs(8, 0);
        std::vector<double> reff(natom), onereff(natom);
        bool qsetup = true, update = true;
        kestro::force_routine(mm::x.data(), mm::ix.data(), mm::ih.data(), pairs.data(), pos.data(),
                              f.data(), ener, ener.virial(), mm::screen.data(), mm::radii.data(),
                              reff.data(), onereff.data(), qsetup, update, 1);
        return ener;
    }
    const double* block(std::int32_t off) const { return mm::x.data() + (off - 1); }

    int natom = 0;
    std::vector<double> x, pos, f, restraint;
    State_rec ener;
    Harmonic_sebomd stand_in;
};

// What a SEBOMD energy that cannot be computed leaves in the run log before the run ends.
const std::string sebomd_failure =
    " Error during SEBOMD calculation\n -- the SCF found no energy for the atoms' positions of "
    "this step: check the coordinates, or try another hamiltonian\n";
// The same by divide and conquer, which can fail where the whole system converges.
const std::string sebomd_dc_failure =
    " Error during SEBOMD calculation\n -- divide and conquer found no energy for the atoms' "
    "positions of this step: try method = 0 (the whole system) or a larger dbuff1; if the whole "
    "system fails too, check the coordinates\n";

TEST_F(Sebomd_coupling, StatusMachineOfTheEnergyCall) {
    struct Case {
        const char* name;
        int status;
        std::set<int> failing;
        std::vector<int> statuses; // status handed to each call
        int exit;                  // -1 the force call returns
        std::string log;
    };
    const std::string restart =
        " Error during SEBOMD calculation, restarting with a new initial density matrix\n";
    const std::string failed = sebomd_failure;
    const Case cases[] = {
        {"set-up then energy call", 0, {}, {0, 1}, -1, ""},
        {"energy call only", 1, {}, {1}, -1, ""},
        {"a failure is retried once", 1, {1}, {1, 0, 1}, -1, restart},
        {"the retry fails in its set-up", 1, {1, 2}, {1, 0}, 1, restart + failed},
        {"the retry fails again", 1, {1, 3}, {1, 0, 1}, 1, restart + failed},
        {"a failed set-up call", 0, {1}, {0}, 1, failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stand_in.calls = 0;
        stand_in.status_in.clear();
        stand_in.failing = c.failing;
        so::sebomd_obj.do_sebomd = 1;
        so::sebomd_obj.iflag = c.status;
        so::sebomd_obj.lambda = 1.0;
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { run(); }), c.exit);
        EXPECT_EQ(stand_in.status_in, c.statuses);
        EXPECT_EQ(log.text(), c.log);
        if (c.exit == -1) {
            EXPECT_EQ(so::sebomd_obj.iflag, 1);
            // The energy is the energy call's, never the set-up call's.
            EXPECT_LT(so::sebomd_obj.esebomd, stand_in.setup_offset);
        }
    }
    // By divide and conquer the stop sends the user to the whole system first.
    stand_in.calls = 0;
    stand_in.status_in.clear();
    stand_in.failing = {1};
    so::sebomd_obj.iflag = 0;
    so::sebomd_obj.method = 2;
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { run(); }), 1);
    so::sebomd_obj.method = 0;
    EXPECT_EQ(log.text(), sebomd_dc_failure);
}

// Lambda mixes SEBOMD plus the restraint forces with the classical result, the restraint forces
// counted once whatever lambda is.
TEST_F(Sebomd_coupling, RestraintForcesAreKeptApartAndMixed) {
    const State_rec classical = run();
    const std::vector<double> f_classical = f;
    const double e_constraint = classical.pot.constraint;
    ASSERT_GT(e_constraint, 0.0);

    for (double lambda : {0.0, 0.5, 1.0}) {
        SCOPED_TRACE(lambda);
        so::sebomd_obj.do_sebomd = 1;
        so::sebomd_obj.iflag = 1;
        so::sebomd_obj.lambda = lambda;
        run();
        // A holds exactly the restraint forces.
        const double* a = block(mm::memory.sebomd_work3_off);
        for (int i = 0; i < 3 * natom; ++i)
            ASSERT_NEAR(a[i], restraint[i], 1e-12) << i;
        double e_se = 0;
        for (int i = 0; i < 3 * natom; ++i) {
            const double d = x[i] - stand_in.centre[i];
            e_se += 0.5 * stand_in.k * d * d;
            const double f_se = -stand_in.k * d;
            const double expected = lambda * (f_se + restraint[i]) + (1 - lambda) * f_classical[i];
            ASSERT_NEAR(f[i], expected, 1e-10) << i;
        }
        EXPECT_NEAR(ener.pot.tot, lambda * (e_constraint + e_se) + (1 - lambda) * classical.pot.tot,
                    1e-10);
        if (lambda == 0.0) {
            EXPECT_EQ(f, f_classical);
            EXPECT_EQ(ener.pot.tot, classical.pot.tot);
        }
    }
}

TEST_F(Sebomd_coupling, ChargesInElectronUnitsOnlyBelowChtypeOne) {
    double* q = mm::x.data() + (mm::memory.sebomd_charge_off - 1);
    for (int chtype : {0, 1}) {
        SCOPED_TRACE(chtype);
        std::fill(q, q + natom, 7.0);
        so::sebomd_obj.do_sebomd = 1;
        so::sebomd_obj.iflag = 0;
        so::sebomd_obj.chtype = chtype;
        run();
        for (int i = 1; i <= natom; ++i) {
            const double expected = chtype < 1 ? mm::charge(i) / 18.2223 : 7.0;
            EXPECT_EQ(q[i - 1], expected);
            EXPECT_EQ(stand_in.charges_seen[i - 1], expected);
        }
    }
}

TEST_F(Sebomd_coupling, FiniteDifferenceCheckOfTheForces) {
    so::sebomd_obj.do_sebomd = 1;
    so::sebomd_obj.iflag = 1;
    so::sebomd_obj.lambda = 1.0;
    so::sebomd_obj.debugforces = 1;
    stand_in.calls = 0;
    Unit_capture err(0);
    run();
    // One energy call, five per coordinate, one more at the restored positions.
    EXPECT_EQ(stand_in.calls, 1 + 5 * 3 * natom + 1);
    EXPECT_EQ(std::memcmp(pos.data(), x.data(), x.size() * sizeof(double)), 0);

    std::istringstream lines(err.text());
    std::string grad_line, delta_line;
    int checked = 0;
    while (std::getline(lines, grad_line) && std::getline(lines, delta_line)) {
        const int i = checked;
        const double analytic = -stand_in.k * (x[i] - stand_in.centre[i]);
        char expected_head[32];
        std::snprintf(expected_head, sizeof expected_head, "gradients %4d%4d", i / 3 + 1, i + 1);
        ASSERT_EQ(grad_line.substr(0, 18), expected_head);
        ASSERT_EQ(grad_line.size(), 18u + 75u);
        const double fa = std::stod(grad_line.substr(18, 25));
        const double f4 = std::stod(grad_line.substr(43, 25));
        const double f2 = std::stod(grad_line.substr(68, 25));
        EXPECT_NEAR(fa, analytic, 1e-14);
        EXPECT_NEAR(f4, analytic, 1e-6);
        EXPECT_NEAR(f2, analytic, 1e-6);
        std::snprintf(expected_head, sizeof expected_head, "delta grad%4d%4d", i / 3 + 1, i + 1);
        ASSERT_EQ(delta_line.substr(0, 18), expected_head);
        ASSERT_EQ(delta_line.size(), 18u + 50u);
        ++checked;
    }
    EXPECT_EQ(checked, 3 * natom);
    // The mixing used the forces at the restored positions.
    for (int i = 0; i < 3 * natom; ++i)
        ASSERT_NEAR(f[i], -stand_in.k * (x[i] - stand_in.centre[i]) + restraint[i], 1e-10);

    // A failure inside the check ends the run.
    stand_in.calls = 0;
    stand_in.failing = {4};
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { run(); }), 1);
    EXPECT_EQ(log.text(), sebomd_failure);
}

// SEBOMD's own entry: the total is its heat plus the restraint energy, and the forces are minus
// the derivatives of that total (central differences of whole force calls).
TEST_F(Sebomd_coupling, WithoutAStandInTheForcesFollowTheHeat) {
    so::set_sebomd_energy({});
    so::sebomd_namelist_default();
    so::sebomd_obj.do_sebomd = 1;
    so::sebomd_obj.iflag = 0;
    so::sebomd_obj.dpmax = 1e-10;
    Unit_capture log(6);
    run();
    const std::vector<double> f0 = f;
    EXPECT_EQ(so::sebomd_obj.iflag, 1);
    EXPECT_LT(so::sebomd_obj.esebomd, -80.0); // a heat of formation, not the classical total
    EXPECT_NEAR(ener.pot.tot, so::sebomd_obj.esebomd + ener.pot.constraint, 1e-9);
    const double h = 1e-4;
    for (const int c : {0, 13, 26, 40, 65}) {
        x[static_cast<std::size_t>(c)] += h;
        const double ep = run().pot.tot;
        x[static_cast<std::size_t>(c)] -= 2 * h;
        const double em = run().pot.tot;
        x[static_cast<std::size_t>(c)] += h;
        EXPECT_NEAR(f0[static_cast<std::size_t>(c)], -(ep - em) / (2 * h), 2e-4) << c;
    }
    EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();
}

// SEBOMD's own entry with one failure injected into the first energy call: the force routine
// writes the restart line, sets up again from a fresh density and gets the same heat.
TEST_F(Sebomd_coupling, AFailedEntryCallIsRetriedOnceFromAFreshDensity) {
    so::sebomd_namelist_default();
    so::sebomd_obj.do_sebomd = 1;
    so::sebomd_obj.iflag = 0;
    so::sebomd_obj.dpmax = 1e-10;
    int calls = 0;
    std::vector<int> statuses;
    so::set_sebomd_energy([&](std::int32_t& iflag, std::int32_t& wc, std::int32_t& wb,
                              std::int32_t& ntb, std::int32_t& n, double* vir, double& e,
                              double* box, const double* xx, double* grad, std::int32_t& nres,
                              const std::int32_t* ipres, const double* charge,
                              const kestro::Word4* atype, std::int32_t& nmol,
                              const std::int32_t* molsize, std::int32_t& dmx) {
        statuses.push_back(iflag);
        if (++calls == 2) {
            iflag = -1;
            return;
        }
        kestro::sebomd::se_sebomd_energy(iflag, wc, wb, ntb, n, vir, e, box, xx, grad, nres, ipres,
                                         charge, atype, nmol, molsize, dmx);
    });
    Unit_capture log(6);
    run();
    const double retried = so::sebomd_obj.esebomd;
    EXPECT_EQ(statuses, (std::vector<int>{0, 1, 0, 1}));
    EXPECT_NE(log.text().find(" Error during SEBOMD calculation, restarting with a new initial "
                              "density matrix\n"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(so::sebomd_obj.restarted, 1);
    so::set_sebomd_energy({});
    so::sebomd_obj.iflag = 0;
    run();
    EXPECT_NEAR(retried, so::sebomd_obj.esebomd, 1e-8);
}

TEST(Sebomd_save_forces, FourModes) {
    const std::vector<double> f = {1, 2, 3, 4, 5, 6};
    std::vector<double> t(6, 10.0), s(6, -1.0), a(6, 0.5);
    so::sebomd_save_forces(0, 2, f.data(), t.data(), s.data(), a.data());
    EXPECT_EQ(a, std::vector<double>(6, 0.0));
    so::sebomd_save_forces(1, 2, f.data(), t.data(), s.data(), a.data());
    EXPECT_EQ(s, f);
    const std::vector<double> later = {2, 2, 5, 4, 9, 6};
    so::sebomd_save_forces(2, 2, later.data(), t.data(), s.data(), a.data());
    EXPECT_EQ(a, (std::vector<double>{1, 0, 2, 0, 4, 0}));
    so::sebomd_save_forces(3, 2, f.data(), t.data(), s.data(), a.data());
    EXPECT_EQ(t, (std::vector<double>{11, 10, 12, 10, 14, 10}));
    const auto before = std::vector{t, s, a};
    so::sebomd_save_forces(4, 2, f.data(), t.data(), s.data(), a.data());
    EXPECT_EQ((std::vector{t, s, a}), before);
}

} // namespace
