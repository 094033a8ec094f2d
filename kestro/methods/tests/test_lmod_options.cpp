// The lmod option group: defaults, reading, the method checks, the settings echo and the list
// splitters.
#include "kestro/methods/lmod_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro/core/run_options.h"
#include "lib/tests/case_name.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;
using kestro::testing::Unit_input;
namespace ld = kestro::lmod_driver;

class Lmod_group : public ::testing::Test {
protected:
    void SetUp() override { ld::lmod = ld::Lmod_settings{}; }
    void TearDown() override {
        ld::lmod = ld::Lmod_settings{};
        run_options::mdi.ntmin = 0;
    }
    // Reads `mdin` on unit 5 with the run log captured: the exit status (-1: returned).
    int read(const std::string& mdin) {
        Unit_input in(5, mdin);
        return exit_status_of([] { ld::read_lmod_namelist(); });
    }
    std::string echo(int ntmin) {
        run_options::mdi.ntmin = ntmin;
        const std::string before = log_.text();
        EXPECT_EQ(exit_status_of([] { ld::write_lmod_namelist(); }), -1);
        return log_.text().substr(before.size());
    }
    Unit_capture log_{6};
};

TEST_F(Lmod_group, NoGroupKeepsEveryDefault) {
    ASSERT_EQ(read(" &cntrl\n imin=1,\n /\n"), -1);
    const ld::Lmod_settings d;
    EXPECT_EQ(ld::lmod.xmin_method_code, 2);
    EXPECT_EQ(ld::lmod.mvpm_code, 1);
    EXPECT_EQ(ld::lmod.monte_carlo_method_code, 1);
    EXPECT_EQ(ld::lmod.lmod_minimize_grms, 0.10000000149011612);
    EXPECT_EQ(ld::lmod.random_seed, 314159);
    EXPECT_EQ(ld::lmod.xmin_method.view(), "LBFGS");
    EXPECT_EQ(ld::lmod.lmod_job_title.str(), "job_title_goes_here");
    EXPECT_EQ(log_.text(), "");
}

TEST_F(Lmod_group, ReadsIntoCurrentValuesClampsAndSetsCodes) {
    ld::lmod.conflib_size = 7; // not named by the group: stays
    ASSERT_EQ(read(" &cntrl\n /\n &lmod\n xmin_method='PRCG', matrix_vector_product_method="
                   "'central', monte_carlo_method='Quick_Quench',\n lmod_verbosity=9, "
                   "xmin_verbosity=-3, rtemperature=0.25, ligstart_list='[3, 4]'\n /\n"),
              -1);
    EXPECT_EQ(ld::lmod.conflib_size, 7);
    EXPECT_EQ(ld::lmod.xmin_method_code, 1);
    EXPECT_EQ(ld::lmod.lmod_verbosity, 5);
    EXPECT_EQ(ld::lmod.xmin_verbosity, 0);
    EXPECT_EQ(ld::lmod.rtemperature, 0.25);
    EXPECT_EQ(ld::lmod.mvpm_code, 2);
    EXPECT_EQ(ld::lmod.monte_carlo_method_code, 3);
    EXPECT_EQ(ld::lmod.ligstart_list.str(), "[3, 4]");
}

TEST_F(Lmod_group, SixCharacterMethodIsCutAndAccepted) {
    ASSERT_EQ(read(" &lmod\n xmin_method='LBFGSX', monte_carlo_method='Total_Quench' /\n"), -1);
    EXPECT_EQ(ld::lmod.xmin_method_code, 2);
    EXPECT_EQ(ld::lmod.monte_carlo_method_code, 2);
    ASSERT_EQ(read(" &lmod\n xmin_method='PRCG' /\n"), -1);
    EXPECT_EQ(ld::lmod.xmin_method_code, 1);
    ASSERT_EQ(read(" &lmod\n xmin_method='TNCG' /\n"), -1);
    EXPECT_EQ(ld::lmod.xmin_method_code, 3);
}

struct Stop_case {
    const char* name;
    std::string group;
    std::string message;
};

class Lmod_group_stops : public Lmod_group, public ::testing::WithParamInterface<Stop_case> {};

TEST_P(Lmod_group_stops, EndsWithStatusOne) {
    EXPECT_EQ(read(" &lmod\n " + GetParam().group + "\n /\n"), 1);
    EXPECT_NE(log_.text().find(GetParam().message), std::string::npos) << log_.text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Lmod_group_stops,
    ::testing::Values(
        Stop_case{"xmin method in small letters", "xmin_method='lbfgs'",
                  "\n  Error: Invalid XMIN_METHOD (lbfgs).\n"},
        Stop_case{"short xmin method shows its blanks", "xmin_method='CG'",
                  "  Error: Invalid XMIN_METHOD (CG   ).\n"},
        Stop_case{"matrix-vector method", "matrix_vector_product_method='back'",
                  "\n  Error: Invalid MATRIX_VECTOR_PRODUCT_METHOD (back   ).\n"},
        Stop_case{"blank matrix-vector method", "matrix_vector_product_method=''",
                  "  Error: Invalid MATRIX_VECTOR_PRODUCT_METHOD (       ).\n"},
        Stop_case{"monte carlo method", "monte_carlo_method='metropolis'",
                  "\n  Error: Invalid MONTE_CARLO_METHOD (metropolis  ).\n"},
        Stop_case{"read error", "conflib_size='many'",
                  " Error reading lmod namelist, iostat=     1\n\n"},
        Stop_case{"unknown key", "conflib_sizes=3", " Error reading lmod namelist, iostat="}),
    kestro::testing::Case_name{});

TEST_F(Lmod_group, EchoOfTheMinimiser) {
    EXPECT_EQ(echo(3), "\nLMOD:\n"
                       "     xmin_method                  = LBFGS\n"
                       "     lbfgs_memory_depth           =       3\n"
                       "     matrix_vector_product_method = forward finite difference\n"
                       "     xmin_verbosity               =       0\n");
    ld::lmod.xmin_method = "PRCG";
    EXPECT_EQ(echo(3), "\nLMOD:\n"
                       "     xmin_method                  = PRCG \n"
                       "     matrix_vector_product_method = forward finite difference\n"
                       "     xmin_verbosity               =       0\n");
    EXPECT_EQ(echo(0).find("\nLMOD:\n     Warning: lmod namelist is present but its "
                           "methods are not requested.\n     xmin_method"),
              0u);
    ld::lmod.xmin_method = "BFGS";
    run_options::mdi.ntmin = 3;
    EXPECT_NE(exit_status_of([] { ld::write_lmod_namelist(); }), -1);
}

TEST_F(Lmod_group, EchoOfTheSearch) {
    ld::lmod.energy_window = 1.5e-7;
    ld::lmod.random_seed = -42;
    const std::string e = echo(4);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < e.size();) {
        const std::size_t nl = e.find('\n', at);
        lines.push_back(e.substr(at, nl - at));
        at = nl + 1;
    }
    ASSERT_EQ(lines.size(), 6u + 33u);
    EXPECT_EQ(lines[6], "     arnoldi_dimension            =       0");
    EXPECT_EQ(lines[8], "     conf_separation_rms          =   2.0000    ");
    EXPECT_EQ(lines[9], "     energy_window                =  0.15000E-06");
    EXPECT_EQ(lines[13], "     lmod_minimize_grms           =  0.10000    ");
    EXPECT_EQ(lines[19], "     Monte_Carlo_method           = Metropolis  ");
    EXPECT_EQ(lines[25], "     random_seed                  =     -42");
    EXPECT_EQ(lines[25].size(), 5u + 31u + 7u);
    EXPECT_EQ(lines[29], "     conflib_filename             = conflib" + std::string(73, ' '));
    EXPECT_EQ(lines[38].substr(0, 36), "     trmax_list                   = ");
}

struct Split_case {
    const char* name;
    std::string text;
    bool real;
    std::vector<double> values;
};

class Lmod_split : public Lmod_group, public ::testing::WithParamInterface<Split_case> {};

TEST_P(Lmod_split, Values) {
    const Split_case& c = GetParam();
    std::vector<double> got(c.values.size());
    if (c.real) {
        ASSERT_EQ(exit_status_of([&] { ld::split_list_real(c.text, got); }), -1);
    } else {
        std::vector<std::int32_t> ints(c.values.size());
        ASSERT_EQ(exit_status_of([&] { ld::split_list_int(c.text, ints); }), -1);
        got.assign(ints.begin(), ints.end());
    }
    EXPECT_EQ(got, c.values);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Lmod_split,
    ::testing::Values(
        Split_case{"three integers", "[1, 25, 50]", false, {1, 25, 50}},
        Split_case{"sign dropped", "[-5]", false, {5}},
        Split_case{"decimal point dropped", "[1.5]", false, {15}},
        Split_case{"empty item repeats the one before", "[1,,3]", true, {1, 1, 3}},
        Split_case{"first item unreadable gives one", "[1..2, 4e1]", true, {1, 40}},
        Split_case{"values past n ignored", "[2.5, -1e-2, 7, 8]", true, {2.5, -0.01}},
        Split_case{"text after the bracket ignored", "[3] 4, 5", false, {3}},
        Split_case{"too large an integer repeats", "[7, 99999999999]", false, {7, 7}}),
    kestro::testing::Case_name{});

// mexit closes the run log: each stop gets a log of its own.
TEST(Lmod_split_stops, TooFewValues) {
    struct Case {
        std::string text;
        int n;
        std::string count;
    };
    for (const Case& c : {Case{std::string(80, ' '), 1, "           0"},
                          Case{"[1.0] no closing", 4, "           2"},
                          Case{"1.0, 2.0, 3.0, 4.0", 4, "           3"},
                          Case{"[7]", 3, "           1"}}) {
        Unit_capture log(6);
        std::vector<double> v(c.n);
        EXPECT_EQ(exit_status_of([&] { ld::split_list_real(c.text, v); }), 1) << c.text;
        EXPECT_EQ(log.text(), " Too few parameter at one of LMOD parameter array:" + c.count + "\n")
            << c.text;
    }
}

} // namespace
