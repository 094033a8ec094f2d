// The grid part of isotropic periodic sums: grid sizes, the grid box of a finite system, the
// spline order, the aIPS radius, and the finite system's kernel (1/r beyond the IPS radius).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "kestro/core/unitcell_rec.h"
#include "kestro/ewald/ips_grid.h"
#include "kestro/ewald/unitcell.h"

namespace kestro {
namespace {

void defaults() {
    nbips::tipsfin = 0;
    nbips::mipsx = nbips::mipsy = nbips::mipsz = -1;
    nbips::mipso = 4;
    nbips::gridips = 2;
    nbips::raips = -1;
    nbips::nfft1 = nbips::nfft2 = nbips::nfft3 = 0;
}

TEST(IpsGrid, SmallestEvenSizeWithFactorsTwoThreeFive) {
    const std::array<std::array<int, 2>, 7> cases{
        {{0, 2}, {1, 2}, {20, 20}, {23, 24}, {26, 30}, {42, 48}, {49, 50}}};
    for (const auto& c : cases) {
        std::int32_t m = -1;
        nbips::setndim(c[0], m);
        EXPECT_EQ(m, c[1]) << c[0];
    }
}

TEST(IpsGrid, PeriodicSizesFromTheBoxOrTheOptions) {
    defaults();
    ewald::fill_ucell(40, 45, 40, 90, 90, 90);
    nbips::mipsz = 25;
    nbips::aipscell(0, nullptr);
    EXPECT_EQ(nbips::nfft1, 20); // 40 A / 2 A
    EXPECT_EQ(nbips::nfft2, 24); // anint(22.5) = 23 -> 24
    EXPECT_EQ(nbips::nfft3, 30); // 25 -> 26; 26 and 28 fail, 30 is taken
    EXPECT_EQ(nbips::tipsmem, 1);
    nbips::aipscell(0, nullptr);
    EXPECT_EQ(nbips::tipsmem, 0); // nothing changed
    nbips::mipso = 2;
    nbips::aipscell(0, nullptr);
    EXPECT_EQ(nbips::forder, 4);
}

TEST(IpsGrid, FiniteSystemGetsABoxTwiceItsExtent) {
    defaults();
    nbips::tipsfin = 1;
    const std::vector<double> x{-10, 0, 0, 20, 1, 0.5};
    nbips::aipscell(2, x.data());
    EXPECT_EQ(nbips::nfft1, 48); // 2 int(15 + 2 + 4) = 42 -> 48
    EXPECT_EQ(nbips::nfft2, 12); // 2 int(0.5 + 2 + 4) = 12
    const auto& uc = ewald::unitcell;
    EXPECT_DOUBLE_EQ(uc.a, 96.0);
    EXPECT_DOUBLE_EQ(uc.ucell[0], 96.0);
    EXPECT_DOUBLE_EQ(uc.recip[0], 1.0 / 96.0);
    EXPECT_DOUBLE_EQ(uc.volume, uc.a * uc.b * uc.c);
}

TEST(IpsGrid, RadiusIsTheBoxOrTwentyBeyondTheCutoff) {
    defaults();
    ewald::fill_ucell(30, 30, 30, 90, 90, 90);
    nbips::rips = 8;
    EXPECT_DOUBLE_EQ(nbips::aips_radius(), 30.0);
    nbips::rips = 12;
    EXPECT_DOUBLE_EQ(nbips::aips_radius(), 32.0);
    nbips::raips = 25;
    EXPECT_DOUBLE_EQ(nbips::aips_radius(), 25.0);
}

} // namespace
} // namespace kestro
