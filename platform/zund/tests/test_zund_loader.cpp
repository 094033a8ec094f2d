// The loader: a missing library or path is refused with its reason and leaves no entry points;
// the tests' library opens, its force call adds the lambda-scaled restraint with dV/dlambda as
// the energy at lambda 1, and it reaches the switches the engine shares.
#include "zund_loader/zund_loader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(ZundLoader, RefusesWhatItCannotOpenAndCallsTheTestLibrary) {
    EXPECT_EQ(zund_loader_open(""), 1);
    EXPECT_EQ(std::string(zund_loader_error()), "no library file named");
    EXPECT_EQ(zund_loader_open("/nonexistent/libnothing.so"), 1);
    EXPECT_NE(std::string(zund_loader_error()).find("libnothing.so"), std::string::npos);
    EXPECT_EQ(zund_loader_entry_points(), nullptr);

    ASSERT_EQ(zund_loader_open(ZUND_TEST_LIBRARY), 0) << zund_loader_error();
    const Zund_entry_points* lib = zund_loader_entry_points();
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(zund_loader_open(ZUND_TEST_LIBRARY), 0); // the same path again

    const std::string dir = ::testing::TempDir();
    const std::string param = dir + "zund_loader_test.param", log = dir + "zund_loader_test.log";
    std::ofstream(param) << "lambda 0.25\nrestraint 2 4.0 1.0 0.0 0.0\nsave_pme 3 1\n";
    std::int32_t save_pme = 0, save_gb = 0;
    zund_loader_share_switches(&save_pme, &save_gb);

    // Two atoms; only what the library reads matters.
    std::int32_t natom = 2, nres = 1, nmol = 1, ntypes = 1, zero = 0, one = 1, nstlim = 5;
    std::vector<std::int32_t> ipres{1, 3}, nsp{2}, iac{1, 1}, ico{1}, numex{1, 1}, natex{2, 0};
    std::vector<double> mass{12.0, 16.0}, charge{0.1, -0.1}, cn1{1.0}, cn2{2.0};
    std::vector<double> x{0, 0, 0, 3, 1, -2}, f(6, 0.5), v(6, 0.0), box{0, 0, 0};
    char names[] = "C1  O2  ", residues[] = "MOL ", empty[] = "";
    std::vector<char> p(param.begin(), param.end()), l(log.begin(), log.end());
    p.push_back('\0');
    l.push_back('\0');
    double cut = 8, lambdamol = 0, lambdarest = 0, softcore = 0, beta = 1.5;
    lib->init(&natom, &nres, &nmol, ipres.data(), nsp.data(), mass.data(), names, residues, &ntypes,
              &cut, iac.data(), ico.data(), charge.data(), x.data(), f.data(), v.data(), box.data(),
              cn1.data(), cn2.data(), &lambdamol, &lambdarest, &softcore, &beta, &zero, &one,
              &nstlim, numex.data(), natex.data(), p.data(), l.data(), empty, empty, &zero, 4, 4,
              p.size(), l.size(), 1, 1);
    EXPECT_EQ(lambdamol, 0.25);

    double dvdl = 0, epot = -3, zero_r = 0;
    std::int32_t step = 3, flag = 0;
    lib->forces(x.data(), f.data(), box.data(), &dvdl, &epot, &zero_r, &beta, &step, &zero, &natom,
                &flag);
    // V = lambda k/2 |r - r0|^2 with r - r0 = (2, 1, -2): dV/dlambda = 18.
    EXPECT_DOUBLE_EQ(dvdl, 18.0);
    const double expected[6] = {0.5, 0.5, 0.5, 0.5 - 2.0, 0.5 - 1.0, 0.5 + 2.0};
    for (int k = 0; k < 6; ++k)
        EXPECT_DOUBLE_EQ(f[k], expected[k]) << k;
    EXPECT_EQ(save_pme, 1);
    EXPECT_EQ(save_gb, 0);
    std::remove(param.c_str());
    std::remove(log.c_str());
    zund_loader_share_switches(nullptr, nullptr);
}

} // namespace
