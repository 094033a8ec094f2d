// QM/MM with an outside QM program on the engine program's road: the capped dipeptide's ACE
// methyl as the QM region (a link atom on its cut bond) computed by the NWChem, ORCA, Gaussian,
// GAMESS, TeraChem, ADF and DFTB stand-ins. Forces equal central differences of the total energy;
// the program runs dynamics and minimisations and reports every step's QM energy as the program
// logged it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/lifecycle.h"
#include "kestro/api/tests/program_road.h"
#include "kestro/core/memory.h"
#include "kestro/external_qm/qm2_extern_module.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/process_env.h"
#include "lib/process_runner.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
namespace mm = memory_module;

using kestro::testing::ala2_gas;

std::string standin_path() {
    const char* own = std::getenv("PATH");
    return std::string(KESTRO_SOURCE_DIR) + "/platform/extqm:" + (own ? own : "/usr/bin:/bin");
}

const std::string qmmm_group =
    " &qmmm\n  qmmask = '@1-4', qm_theory = 'EXTERN', qmcut = 8.0,\n /\n";
const std::string qm_groups = qmmm_group + " &nw\n  method = 'hf', basis = 'STO-3G',\n /\n";

// The program groups that the stand-ins answer, other than NWChem's, each after its QM/MM group.
struct Program {
    const char* name;
    std::string group;
    std::string qmmm = qmmm_group;
    int igb = 6; // mechanical embedding runs without generalized Born
};
const Program orca{"ORCA", " &orc\n  debug = 0,\n /\n"};
const Program gaussian{"Gaussian", " &gau\n  method = 'B3LYP',\n /\n"};
const Program terachem{"TeraChem", " &tc\n  dipole = 1,\n /\n"};
// GAMESS and ADF get no point charges: mechanical embedding.
const std::string mechanical =
    " &qmmm\n  qmmask = '@1-4', qm_theory = 'EXTERN', qmcut = 8.0, qmmm_int = 5,\n /\n";
const Program gamess{"GAMESS", " &gms\n /\n", mechanical, 0};
const Program adf{"ADF", " &adf\n /\n", mechanical, 0};
const Program dftb{"DFTB", " &adf\n  use_dftb = 1,\n /\n", mechanical, 0};

// The QM energies (kcal/mol) a stand-in appended to its history file: ORCA's final energies,
// Gaussian's energies less the self energy of the charges that follows each.
std::vector<double> history_energies(const std::string& path) {
    std::vector<double> e;
    std::ifstream h(path);
    for (std::string l; std::getline(h, l);) {
        const double v =
            std::strtod(l.c_str() + (l.starts_with("FINAL") ? 28 : l.find('=') + 1), nullptr);
        if (l.starts_with(" Self energy of the charges"))
            e.back() -= v;
        else
            e.push_back(v);
    }
    for (double& v : e)
        v *= 627.509469433585;
    return e;
}

// Each reported energy is one logged energy at the report's four decimals, in step order.
void expect_reports_in_order(const std::vector<double>& reported,
                             const std::vector<double>& logged) {
    ASSERT_GE(logged.size(), reported.size());
    std::size_t next = 0;
    for (const double e : reported) {
        while (next < logged.size() && std::abs(std::round(logged[next] * 1e4) / 1e4 - e) > 5e-5)
            ++next;
        ASSERT_LT(next, logged.size()) << "reported " << e << " is not a logged energy";
        ++next;
    }
}

class Qmmm_extern : public ::testing::Test {
protected:
    void TearDown() override {
        for (const int unit : {5, 6, 7, 8})
            if (units::is_open(unit))
                units::close(unit);
        kestro_api::release_system();
        process_env::reset();
        qm2_extern_module::reset();
    }

    int set_up(const std::string& options, std::string& log) {
        const std::string path = standin_path();
        return kestro::testing::set_up_program(
            options, log, [path](std::string_view name) -> std::optional<std::string> {
                return name == "PATH" ? std::optional<std::string>(path) : std::nullopt;
            });
    }

    kestro::testing::Scratch_folder scratch_{"qmmm_extern"};
};

TEST_F(Qmmm_extern, ForcesEqualDifferencesOfTheTotalEnergy) {
    struct Case {
        const char* name;
        std::string group;
        std::vector<int> atoms;
        std::string qmmm = qmmm_group;
        int igb = 6;
    };
    // The QM atoms, the link atom's MM partner and MM atoms near and far.
    const Case cases[] = {
        {"NWChem",
         " &nw\n  method = 'hf', basis = 'STO-3G',\n /\n",
         {1, 2, 3, 4, 5, 6, 7, 9, 15, 19}},
        {orca.name, orca.group, {1, 2, 5, 7, 19}},
        {gaussian.name, gaussian.group, {1, 4, 5, 6, 19}},
        {gamess.name, gamess.group, {1, 3, 5, 6, 19}, gamess.qmmm, gamess.igb},
        {terachem.name, terachem.group, {1, 2, 5, 6, 19}},
        {adf.name, adf.group, {1, 2, 4, 5, 19}, adf.qmmm, adf.igb},
        {dftb.name, dftb.group, {1, 3, 4, 5, 19}, dftb.qmmm, dftb.igb},
    };
    for (const Case& c : cases) {
        TearDown();
        std::string log;
        ASSERT_EQ(
            set_up(" &cntrl\n  imin = 0, nstlim = 5, ntb = 0, igb = " + std::to_string(c.igb) +
                       ", cut = 999.0, ifqnt = 1,\n /\n" + c.qmmm + c.group,
                   log),
            -1)
            << c.name << "\n"
            << log;
        const auto& s = qmmm_module::qmmm_struct;
        ASSERT_EQ(s.nquant, 4);
        ASSERT_EQ(s.nlink, 1);
        const std::int32_t natom = mm::memory.natom;
        const std::vector<double> x(mm::coordinate.data(), mm::coordinate.data() + 3 * natom);
        // The first call of the run: without a cut-off the pair list is built on it only.
        const kestro::testing::Evaluation e = kestro::testing::evaluate_program_system(x, true);
        EXPECT_TRUE(std::isfinite(e.total)) << c.name;
        const double h = 1e-3;
        for (const int atom : c.atoms) {
            for (int d = 0; d < 3; ++d) {
                const std::size_t k = 3 * static_cast<std::size_t>(atom - 1) + d;
                const double fd = kestro::testing::central_difference_force(x, k, h);
                EXPECT_NEAR(e.f[k], fd, 2e-3) << c.name << ": atom " << atom << " direction " << d;
            }
        }
    }
}

// Runs the engine program on `input` with the stand-ins first on PATH, each run appending its
// energy lines to ./history; `log` receives the run log.
process_runner::Result run_program(const std::string& input, std::string& log) {
    std::ofstream("md.in") << input;
    std::filesystem::remove("history");
    const std::string history = std::filesystem::absolute("history").string();
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", standin_path().c_str(), 1);
    ::setenv("KESTRO_STANDIN_HISTORY", history.c_str(), 1);
    process_runner::Command run;
    run.argv = {KESTRO_PROGRAM, "-O",
                "-i",           "md.in",
                "-o",           "md.out",
                "-p",           ala2_gas("system.top"),
                "-c",           ala2_gas("system.crd")};
    run.stdout_path = "stdout";
    run.stderr_path = "stdout";
    const process_runner::Result r = process_runner::run(run);
    ::setenv("PATH", old_path.c_str(), 1);
    ::unsetenv("KESTRO_STANDIN_HISTORY");
    std::ifstream out("md.out");
    log.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
    return r;
}

// The EXTERNESCF values of the energy reports before `end` ("EXTERNESCF=" in dynamics,
// "EXTERNESCF =" in minimisations).
std::vector<double> reported_energies(const std::string& log, std::string_view end) {
    std::vector<double> reported;
    std::istringstream lines(log.substr(0, log.find(end)));
    for (std::string l; std::getline(lines, l);)
        if (const std::size_t p = l.find("EXTERNESCF"); p != std::string::npos)
            reported.push_back(std::strtod(l.c_str() + l.find('=', p) + 1, nullptr));
    return reported;
}

TEST_F(Qmmm_extern, ProgramReportsEveryLoggedEnergy) {
    std::string log;
    const process_runner::Result r =
        run_program("dynamics with an outside QM program\n"
                    " &cntrl\n  imin = 0, nstlim = 5, ntpr = 1, dt = 0.0005, ntb = 0,\n"
                    "  igb = 6, cut = 999.0, ifqnt = 1, ntt = 0, tempi = 0.0,\n /\n" +
                        qm_groups,
                    log);
    ASSERT_TRUE(r.succeeded()) << r.error << "\n" << log;
    const std::vector<double> reported = reported_energies(log, "A V E R A G E S");
    ASSERT_GE(reported.size(), 5u) << log;
    expect_reports_in_order(reported, history_energies("history"));
}

TEST_F(Qmmm_extern, MinimisationReportsTheLoggedEnergies) {
    for (const Program& p : {orca, gaussian, gamess, terachem, adf, dftb}) {
        std::string log;
        const process_runner::Result r = run_program(
            "minimisation with an outside QM program\n"
            " &cntrl\n  imin = 1, maxcyc = 5, ncyc = 2, ntpr = 1, ntb = 0,\n"
            "  igb = " +
                std::to_string(p.igb) + ", cut = 999.0, ifqnt = 1,\n /\n" + p.qmmm + p.group,
            log);
        ASSERT_TRUE(r.succeeded()) << p.name << ": " << r.error << "\n" << log;
        const std::vector<double> logged = history_energies("history");
        const std::vector<double> reported = reported_energies(log, "FINAL RESULTS");
        ASSERT_GE(reported.size(), 3u) << p.name << "\n" << log;
        ASSERT_GE(logged.size(), 5u) << p.name;
        expect_reports_in_order(reported, logged);
    }
}

// The real NWChem program, where it is installed: the first water of a 64-water cluster (no box)
// as an HF/STO-3G region among the point charges of the waters within 6 A. A single point on the
// program's road gives NWChem's own energy and gradient, read here from the log it leaves: the
// hydrogens of the region carry no other force (no Lennard-Jones, their bonds and angle inside
// the region). Five steps of dynamics through the engine program report that energy and keep
// the total energy.
TEST_F(Qmmm_extern, RealNwchemWaterSinglePointAndDynamics) {
    const std::optional<std::string> nwchem = process_runner::find_program("nwchem");
    if (!nwchem)
        GTEST_SKIP() << "nwchem is not on PATH: the run of the real program is skipped";
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const std::string groups = " &qmmm\n  qmmask = ':1', qm_theory = 'EXTERN', qmcut = 6.0,\n /\n"
                               " &nw\n  method = 'hf', basis = 'STO-3G', scf_conv = 9,\n /\n";
    constexpr double hartree = 627.509469433585; // kcal/mol
    constexpr double bohr = 0.529177210903;      // Angstrom
    std::string log;
    ASSERT_EQ(kestro::testing::set_up_program(
                  " &cntrl\n  imin = 0, nstlim = 1, ntb = 0, igb = 6, cut = 999.0, ifqnt = 1,\n"
                  " /\n" +
                      groups,
                  log,
                  [path](std::string_view name) -> std::optional<std::string> {
                      return name == "PATH" ? std::optional<std::string>(path) : std::nullopt;
                  },
                  "water64_box"),
              -1)
        << log;
    ASSERT_EQ(qmmm_module::qmmm_struct.nquant, 3);
    const std::int32_t natom = mm::memory.natom;
    const std::vector<double> x(mm::coordinate.data(), mm::coordinate.data() + 3 * natom);
    const kestro::testing::Evaluation e = kestro::testing::evaluate_program_system(x, true);

    // NWChem's energy line and gradient block, read as they stand.
    double e_scf = NAN;
    std::vector<std::array<double, 3>> grad;
    {
        std::ifstream in("old.nwchem.log");
        ASSERT_TRUE(in) << "NWChem's log is not kept";
        for (std::string l; std::getline(in, l);) {
            if (l.find("Total SCF energy =") != std::string::npos)
                e_scf = std::stod(l.substr(l.find('=') + 1));
            if (l.find("RHF ENERGY GRADIENTS") != std::string::npos) {
                for (int skip = 0; skip < 3; ++skip)
                    std::getline(in, l);
                for (int a = 0; a < 3 && std::getline(in, l); ++a) {
                    std::istringstream w(l);
                    int n;
                    std::string el;
                    double c[3], g[3];
                    w >> n >> el >> c[0] >> c[1] >> c[2] >> g[0] >> g[1] >> g[2];
                    grad.push_back({g[0], g[1], g[2]});
                }
            }
        }
    }
    ASSERT_TRUE(std::isfinite(e_scf));
    ASSERT_EQ(grad.size(), 3u);
    std::cout.precision(12);
    std::cout << "  NWChem SCF energy " << e_scf << " hartree = " << e_scf * hartree
              << " kcal/mol\n";
    for (int a = 1; a <= 2; ++a) // the two hydrogens, atoms 2 and 3
        for (int d = 0; d < 3; ++d) {
            EXPECT_NEAR(e.f[3 * a + d], -grad[a][d] * hartree / bohr, 1e-3)
                << "hydrogen " << a + 1 << " direction " << d;
            std::cout << "  atom " << a + 1 << " direction " << d << ": force " << e.f[3 * a + d]
                      << ", NWChem " << -grad[a][d] * hartree / bohr << " kcal/(mol A)\n";
        }
    TearDown();

    // Five steps through the engine program.
    std::ofstream("md.in") << "water HF/STO-3G with NWChem\n"
                              " &cntrl\n  imin = 0, nstlim = 5, ntpr = 1, dt = 0.0001, ntb = 0,\n"
                              "  igb = 6, cut = 999.0, ifqnt = 1, ntt = 0, tempi = 100.0,\n"
                              "  ig = 71277,\n /\n" +
                                  groups;
    process_runner::Command run;
    const std::string data = std::string(KESTRO_TEST_DATA) + "/water64_box/";
    run.argv = {
        KESTRO_PROGRAM,     "-O", "-i", "md.in", "-o", "md.out", "-p", data + "system.top", "-c",
        data + "system.crd"};
    run.stdout_path = "stdout";
    run.stderr_path = "stdout";
    const process_runner::Result r = process_runner::run(run);
    std::ifstream out("md.out");
    const std::string md(std::istreambuf_iterator<char>(out), {});
    ASSERT_TRUE(r.succeeded()) << r.error << "\n" << md;
    const std::vector<double> reported = reported_energies(md, "A V E R A G E S");
    ASSERT_EQ(reported.size(), 6u) << md; // steps 0 to 5
    // Step 0 is the single point; the last step's report is the last run's energy, as NWChem
    // logged it.
    EXPECT_NEAR(reported.front(), e_scf * hartree, 5e-5);
    std::cout << "  reported EXTERNESCF at step 0: " << reported.front() << " kcal/mol\n";
    std::ifstream last("old.nwchem.log");
    double logged = NAN;
    for (std::string l; std::getline(last, l);)
        if (l.find("Total SCF energy =") != std::string::npos)
            logged = std::stod(l.substr(l.find('=') + 1));
    EXPECT_NEAR(reported.back(), logged * hartree, 5e-5);
    std::vector<double> etot;
    std::istringstream lines(md.substr(0, md.find("A V E R A G E S")));
    for (std::string l; std::getline(lines, l);)
        if (const std::size_t p = l.find("Etot   ="); p != std::string::npos)
            etot.push_back(std::strtod(l.c_str() + p + 8, nullptr));
    ASSERT_EQ(etot.size(), 6u) << md;
    // Over 0.5 fs the total energy of the flexible waters moves by about 0.002 kcal/mol (the
    // integrator's own fluctuation, which grows as dt^2: 0.3 kcal/mol at 0.5 fs steps).
    for (const double v : etot)
        EXPECT_NEAR(v, etot.front(), 0.01) << md;
}

} // namespace
