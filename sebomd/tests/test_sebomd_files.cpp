// The per-step files: the finite-difference Hessian of a quadratic force against its matrix, the
// Hessian and gradient file layouts of a 30-atom system, the bond-order cut, and an atom without
// orbitals in the charges block.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/core/sebomd_module.h"
#include "lib/tests/temp_files.h"
#include "lib/units.h"
#include "sebomd/se_charges.h"
#include "sebomd/se_pairlist.h"
#include "sebomd/se_records.h"
#include "sebomd/sebomd_files.h"
#include "sebomd/tests/se_scf_run.h"

namespace {

using namespace kestro;
using namespace kestro::sebomd;
namespace so = kestro::sebomd_module;

class Sebomd_files : public kestro::testing::Temp_dir_test {
protected:
    void SetUp() override {
        Temp_dir_test::SetUp();
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        so::sebomd_reset_file_state();
        so::sebomd_obj = {};
    }
    void TearDown() override {
        units::flush_all();
        std::filesystem::current_path(old);
        so::sebomd_reset_file_state();
        so::sebomd_obj = {};
        reset_records();
        Temp_dir_test::TearDown();
    }
    std::filesystem::path old;
};

std::vector<std::string> lines_of(const std::string& name) {
    units::flush_all();
    std::ifstream in(name);
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

std::vector<double> numbers_of(const std::vector<std::string>& lines, std::size_t from) {
    std::vector<double> v;
    for (std::size_t k = from; k < lines.size(); ++k) {
        std::istringstream s(lines[k]);
        for (double x = 0; s >> x;)
            v.push_back(x);
    }
    return v;
}

// E = 1/2 (x - c)^T K (x - c) over 30 atoms, K symmetric with coupling between neighbours: the
// forces are -K (x - c) and the Hessian K. Two writes: each 2211 values in 369 lines.
TEST_F(Sebomd_files, HessianOfAQuadraticForceAndTheFileLayouts) {
    constexpr int natom = 30, n3 = 3 * natom, nh = 66;
    std::vector<double> K(static_cast<std::size_t>(n3 * n3));
    for (int i = 0; i < n3; ++i)
        for (int j = 0; j < n3; ++j)
            K[static_cast<std::size_t>(i * n3 + j)] =
                i == j ? 50.0 + i : (std::abs(i - j) <= 3 ? 1.0 + 0.1 * (i + j) : 0.0);
    std::vector<double> x(n3), c(n3);
    for (int i = 0; i < n3; ++i) {
        x[static_cast<std::size_t>(i)] = 0.37 * i - 3.1 + 0.013 * i * i;
        c[static_cast<std::size_t>(i)] = 0.5 * std::sin(i);
    }
    const std::vector<double> before = x;
    const auto force = [&](double* f) {
        for (int i = 0; i < n3; ++i) {
            double s = 0;
            for (int j = 0; j < n3; ++j)
                s += K[static_cast<std::size_t>(i * n3 + j)] *
                     (x[static_cast<std::size_t>(j)] - c[static_cast<std::size_t>(j)]);
            f[i] = -s;
        }
    };
    so::sebomd_obj.hessian_ncoord = nh;
    std::vector<double> f(n3);
    force(f.data());
    for (int write = 0; write < 2; ++write) {
        so::sebomd_gradient_write(f.data(), n3);
        so::sebomd_hessian_compute(x.data(), natom, force);
    }
    for (int i = 0; i < n3; ++i)
        ASSERT_EQ(x[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(i)]);

    const std::vector<std::string> hess = lines_of("divcon.hess");
    ASSERT_EQ(hess.size(), 1u + 2u * 369u);
    EXPECT_EQ(hess[0], " 2211");
    EXPECT_EQ(hess[369].size(), 3u * 14u); // the last line of a write holds three values
    const std::vector<double> h = numbers_of(hess, 1);
    ASSERT_EQ(h.size(), 2u * 2211u);
    for (int j = 1; j <= nh; ++j)
        for (int i = 1; i <= j; ++i)
            EXPECT_NEAR(h[static_cast<std::size_t>(i + j * (j - 1) / 2 - 1)],
                        K[static_cast<std::size_t>((i - 1) * n3 + j - 1)], 1e-6)
                << i << "," << j;

    const std::vector<std::string> grad = lines_of("divcon.grad");
    ASSERT_EQ(grad.size(), 1u + 2u * 15u);
    EXPECT_EQ(grad[0], "   90");
    const std::vector<double> g = numbers_of(grad, 1);
    for (int i = 0; i < n3; ++i)
        EXPECT_NEAR(g[static_cast<std::size_t>(i)], -f[static_cast<std::size_t>(i)], 1e-7);
}

// Each force call of the pass reports its own heat, as SEBOMD's energy call does; once the pass is
// over the heat of the geometry it started from is back.
TEST_F(Sebomd_files, HessianPassLeavesTheStartingHeat) {
    std::vector<double> x{0.3, -1.2, 2.5, 1.1, 0.4, -0.7};
    const auto energy = [&] {
        double e = 0;
        for (std::size_t i = 0; i < x.size(); ++i)
            e += 0.5 * (1.0 + static_cast<double>(i)) * x[i] * x[i];
        return e;
    };
    const auto force = [&](double* f) {
        for (std::size_t i = 0; i < x.size(); ++i)
            f[i] = -(1.0 + static_cast<double>(i)) * x[i];
        so::sebomd_obj.esebomd = energy();
    };
    so::sebomd_obj.hessian_ncoord = 6;
    const double start = energy();
    so::sebomd_obj.esebomd = start;
    so::sebomd_hessian_compute(x.data(), 2, force);
    EXPECT_EQ(so::sebomd_obj.esebomd, start);
}

// After a water dimer's SCF: a bond order equal to bocut is left out, a larger one written; the
// charges block keeps the line of an atom without orbitals.
TEST_F(Sebomd_files, BondOrderCutAndChargesBlock) {
    using kestro::sebomd::testing::molecule;
    kestro::sebomd::testing::Scf_options o;
    ASSERT_TRUE(kestro::sebomd::testing::scf_setup(
        molecule({8, 1, 1, 8, 1, 1}, {0, 0, 0, 0.9572, 0, 0, -0.24, 0.9266, 0, 2.9, 0.1, 0.2, 3.2,
                                      1.0, 0.2, 3.3, -0.4, 0.9}),
        o));
    kestro::sebomd::testing::scf_heat();
    se_atmchg();
    // The O-H bond order of the first water, as the file computes it.
    std::int32_t k = 0;
    se_ijfind(se_bpairs.pair_start(7) - 1, 2, 1, k);
    ASSERT_GT(k, 0);
    double bo = 0;
    for (int m = 0; m < 4; ++m) {
        const double p =
            se_glbmat1.pdiat[static_cast<std::size_t>(se_glbmat2.block_start(k) - 1 + m)];
        bo += p * p;
    }
    so::sebomd_obj.ntwb = 1;
    so::sebomd_obj.ntwc = 1;
    so::sebomd_obj.bond_order_out = "b.txt";
    so::sebomd_obj.charge_out = "c.txt";
    so::sebomd_open_files();
    so::sebomd_obj.bocut = bo;
    se_bond_order_wrapper();
    so::sebomd_obj.bocut = std::nextafter(bo, 0.0);
    se_bond_order_wrapper();
    std::vector<std::int32_t> z = {8, 0, 1};
    se_write_charges(3, -12.5, z.data(), se_xyzcrd.xyz.data(), se_xyzcrd.chgs.data(),
                     se_xyzcrd.chgs.data() + maxatm, se_xyzcrd.chgs.data() + 2 * maxatm,
                     se_xyzcrd.dipole.data());
    so::sebomd_close_files();
    const std::vector<std::string> b = lines_of("b.txt");
    std::vector<std::size_t> heads;
    bool first_has = false, second_has = false;
    for (std::size_t l = 0; l < b.size(); ++l) {
        if (b[l].rfind("BOND ORDER natoms =", 0) == 0) {
            heads.push_back(l);
            continue;
        }
        if (b[l].substr(0, 10) == "    1    2")
            (heads.size() == 1 ? first_has : second_has) = true;
        int i = 0, j = 0;
        std::istringstream(b[l]) >> i >> j;
        EXPECT_LT(i, j);
    }
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(
        b[0], "BOND ORDER natoms =     6 bocut = " + [&] {
            char s[16];
            std::snprintf(s, sizeof s, "%8.5f", bo);
            return std::string(s);
        }());
    EXPECT_FALSE(first_has);
    EXPECT_TRUE(second_has);
    const std::vector<std::string> c = lines_of("c.txt");
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(c[0], "     3");
    EXPECT_EQ(c[1], "ESEBOMD =       -12.50000000");
    EXPECT_EQ(c[3].substr(0, 4), "  0 ");
    // Nine values: position, Mulliken charge, dipole contribution, CM1 and CM2 charges.
    EXPECT_EQ(c[3].size(), 4u + 9u * 12u) << c[3];
}

} // namespace
