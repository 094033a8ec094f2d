// The engine hooks and the proxy: the force hook without set-up, the real-step flag over two
// calls in one step, the restart hook, the energy report, the atom-name memory and its checks,
// the replica memory before set-up, and the set-up with no method asked for.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "kestro/core/build_info.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/output/restart_writers.h"
#include "kestro/sampling/nfe_abmd_hooks.h"
#include "kestro/sampling/nfe_kestro_hooks.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/tests/nfe_test_system.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
namespace proxy = nfe_kestro_proxy;
namespace hooks = nfe_kestro_hooks;
using kestro::testing::exit_status_of;
using kestro::testing::Nfe_atoms;
using kestro::testing::Unit_capture;

// Switches the layer on for one scope. The destructor also runs when an assertion leaves the test
// early, so no later test starts with infe set. It stores 0 and not the earlier value, so the end
// of a nested guard would switch the layer off for the outer one too.
struct Infe_on {
    Infe_on() { proxy::infe = 1; }
    ~Infe_on() { proxy::infe = 0; }
};

TEST(NfeHooks, TheForceHookWithoutSetUpAddsNothingAndClearsTheFlag) {
    Infe_on on;
    std::vector<double> x = {0, 0, 0, 1, 2, 3}, f = {1, -2, 3, -4, 5, -6};
    const std::vector<double> f0 = f;
    // The record, the flag and e start with non-zero values, so the zeros checked below can only
    // come from the hook having written them.
    proxy::nfe_pot_ene = {1, 2, 3, 4, 5, 15};
    proxy::nfe_real_mdstep = true;
    double e = 99;
    hooks::on_force(x.data(), f.data(), e);
    EXPECT_EQ(e, 0.0);
    EXPECT_EQ(f, f0);
    EXPECT_FALSE(proxy::nfe_real_mdstep);
    const proxy::Nfe_pot_ene_rec& r = proxy::nfe_pot_ene;
    for (const double v : {r.smd, r.pmd, r.abmd, r.bbmd, r.stsm, r.total})
        EXPECT_EQ(v, 0.0);

    // A second evaluation within the same step (the flag not set again) is not a step.
    proxy::nfe_real_mdstep = true;
    // This call finds the flag set and clears it. The next one enters with it already false and
    // must leave it so.
    hooks::on_force(x.data(), f.data(), e);
    EXPECT_FALSE(proxy::nfe_real_mdstep);
    hooks::on_force(x.data(), f.data(), e);
    EXPECT_FALSE(proxy::nfe_real_mdstep);
}

// A dynamics restart calls the restart hook first in the standard build (a flooding bias is
// saved with it); the LES build never does, and the restart is the same either way.
TEST(NfeHooks, RestartWriterCallsTheHookOnlyInTheStandardBuild) {
    namespace fio = file_io_dat;
    namespace abmd = nfe_abmd_hooks;
    const std::string dir = kestro::testing::temp_path("nfe_restart");
    std::filesystem::create_directories(dir);
    fio::restrt = dir + "/md.rst";
    fio::title = "restart title";
    fio::owrite = "R";
    fio::ntwr = 100;
    mdwrit_reset();
    const std::vector<double> x = {1.5, -2.25, 3.125, 0.5, 2, 3}, v = {0.1, 0.2, 0.3, 0, 0, 1};
    // Both writes use the same arguments, so a difference between the two files could only come
    // from the hook.
    const auto write = [&] { mdwrit(10, 2, 1, 0, x, v, 12.5, 300.0, 7.0, 0.0); };
    write();
    // Read before the second write, which goes to the same path and replaces this text.
    const std::string plain = kestro::testing::slurp(dir + "/md.rst");
    const std::array<std::int32_t, 1> e{5};
    const std::array<double, 1> origin{0}, spacing{1};
    const std::array<bool, 1> periodic{false};
    // The flooding bias needs a grid to save: one dimension, 5 points, origin 0, spacing 1, not
    // periodic.
    nfe_umbrella::umbrella_init(abmd::umbrella, 1, e, origin, spacing, periodic);
    abmd::imode = abmd::mode_flooding;
    abmd::umbrella_file = dir + "/bias.nc";
    {
        Infe_on on;
        write();
    }
    // The mode and the grid are globals of the process and are put back here, as later tests read
    // them.
    abmd::imode = 0;
    nfe_umbrella::umbrella_fini(abmd::umbrella);
    EXPECT_EQ(kestro::testing::slurp(dir + "/md.rst"), plain);
    // The bias file exists exactly when the build is not LES, so one check serves both builds.
    EXPECT_EQ(std::filesystem::exists(dir + "/bias.nc"), kestro_build_is_les() == 0);
    std::filesystem::remove_all(dir);
}

TEST(NfeHooks, TheReportIsThreeLinesWhileTheLayerIsOn) {
    // The fields are nine wide with three decimals. 12345.678 fills its field exactly, while
    // 1234567.000 needs eleven places and is printed as nine asterisks.
    proxy::nfe_pot_ene = {1.5, -2.25, 12345.678, 0, 1234567.0, 0};
    {
        // With infe at 0 the report prints nothing. The block ends this capture before unit 6 is
        // captured again.
        Unit_capture log(6);
        proxy::nfe_prt(6);
        EXPECT_EQ(log.text(), "");
    }
    Infe_on on;
    Unit_capture log(6);
    proxy::nfe_prt(6);
    EXPECT_EQ(log.text(),
              " NFE restraints:    SMD  :    1.500    PMD  :    -2.250    ABMD : 12345.678\n"
              "                    BBMD :    0.000    STSM : *********\n" +
                  std::string(79, '=') + "\n");
    proxy::nfe_pot_ene = proxy::null_nfe_pot_ene_rec;
}

TEST(NfeHooks, AtomNamesAreRememberedAndCheckedOnEveryLookUp) {
    // Holds only while no replica number is stored. The set-up test below stores one and puts
    // rem_unset back at its end.
    EXPECT_EQ(proxy::multikestro_rem(), -3212341);
    EXPECT_EQ(proxy::kestro_mdin_unit(), 5);
    {
        Nfe_atoms atoms(3);
        EXPECT_EQ(proxy::kestro_natoms(), 3);
        EXPECT_EQ(proxy::kestro_atom_name(3).trimmed(), "A3");
        // Element 2 of ih_ holds the name of atom 1. After the names are remembered again, the
        // look-up returns the new text.
        atoms.ih_[2] = Fixed_text<4>("CA");
        proxy::remember_atom_names(atoms.ih_);
        EXPECT_EQ(proxy::kestro_atom_name(1).trimmed(), "CA");

        // Look-ups count from 1, so with three atoms 0 and 4 are the nearest numbers outside the
        // range.
        for (const std::int32_t n : {0, 4}) {
            SCOPED_TRACE(n);
            Unit_capture log(6);
            EXPECT_EQ(exit_status_of([n] { proxy::kestro_atom_name(n); }), 1);
            const std::string text = log.text();
            // Only the two ends of the message are compared, which leaves what follows the file
            // name free to change.
            EXPECT_TRUE(text.starts_with("\n ** NFE-Error ** : nfe_kestro_proxy.cpp:")) << text;
            EXPECT_TRUE(text.ends_with(": nfe_assert() failed\n\n")) << text;
        }
        // Atom 1 was valid a moment ago. Once the proxy has dropped its names, the same look-up
        // must stop the run.
        proxy::proxy_finalize();
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([] { proxy::kestro_atom_name(1); }), 1);
        EXPECT_NE(log.text().find("nfe_assert() failed"), std::string::npos);
    }
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([] { proxy::remember_atom_names({}); }), 1);
    EXPECT_NE(log.text().find("nfe_assert() failed"), std::string::npos);
}

TEST(NfeHooks, SetUpRemembersTheRunAndLeavesMethodsOffWithoutTheirGroups) {
    Nfe_atoms atoms(2);
    const std::vector<double> mass = {12, 1}, x(6, 0.0);
    // An absent &abmd group and a group with mode 'NONE' must end alike: imode stays 0 and nothing
    // is logged. The second pass sets up again with no exit hook in between, so set-up has to bear
    // being repeated.
    for (const char* groups : {"", " &abmd\n mode = 'NONE' /\n"}) {
        SCOPED_TRACE(groups);
        kestro::testing::Unit_input mdin(5, "run\n &cntrl\n infe=1,\n /\n" + std::string(groups));
        Unit_capture log(6);
        hooks::on_kestro_init(atoms.ih_, mass, x, 7);
        EXPECT_EQ(proxy::multikestro_rem(), 7);
        EXPECT_EQ(proxy::kestro_atom_name(2).trimmed(), "A2");
        EXPECT_EQ(nfe_abmd_hooks::imode, 0);
        EXPECT_EQ(log.text(), "");
    }
    hooks::on_multikestro_exit();
    EXPECT_FALSE(proxy::atom_names.has_value());
    // Put back by hand, so that the check of the unset replica number holds whichever test runs
    // first.
    proxy::remember_rem(proxy::rem_unset);
}

} // namespace
