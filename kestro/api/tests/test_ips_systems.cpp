// Isotropic periodic sums on the solvated dipeptide: forces against central differences of the
// total energy for each method, no net force, and the electrostatic energy approaching the PME
// value as the cut-off grows. The library record has no IPS option, so the tests set the option
// and its derived switches after the set-up, as the option-file reader would before it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "kestro/api/setup.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/nbips.h"
#include "kestro/ewald/ips.h"
#include "kestro/input/option_pass.h"

namespace kestro {
namespace {

using testing::Api_test;
using testing::energy;
using testing::Energy;

// The solvated dipeptide with the PME defaults at `cut`, then switched to `ips` (0: PME).
int set_up(std::vector<double>& x, int ips, double cut = 8.0) {
    const char* name = "ala2_water";
    x = testing::restart_coordinates(name);
    const auto box = testing::restart_box(name);
    kestro_api::Kestro_input in;
    ext_pme_kestro_input_(&in);
    in.cut = cut;
    const auto r =
        testing::setup_captured(testing::name_field(testing::topology_of(name)), x, in, box.data());
    EXPECT_EQ(r.ierr, 0) << r.out << r.err;
    if (ips > 0) {
        nbips::ips = ips;
        option_pass::ips_switches();
        ::testing::internal::CaptureStdout();
        kestro_api::setup_ips();
        ::testing::internal::GetCapturedStdout();
    }
    std::int32_t natom = 0;
    ext_kestro_natom_(&natom);
    return natom;
}

class Ips_methods : public Api_test, public ::testing::WithParamInterface<int> {
protected:
    void TearDown() override {
        Api_test::TearDown();
        nbips::ips = 0;
        option_pass::ips_switches();
    }
};

TEST_P(Ips_methods, ForcesAreTheEnergyGradientAndSumToZero) {
    std::vector<double> x;
    const int natom = set_up(x, GetParam());
    const Energy e = energy(natom);
    ASSERT_TRUE(std::isfinite(e.pot.tot));
    std::array<double, 3> net{};
    double fmax = 0;
    for (int i = 0; i < natom; ++i)
        for (int a = 0; a < 3; ++a) {
            net[a] += e.f[3 * i + a];
            fmax = std::max(fmax, std::abs(e.f[3 * i + a]));
        }
    for (double v : net)
        EXPECT_LT(std::abs(v), 1e-9 * fmax * natom);

    const double h = 1e-4;
    const int atoms[] = {1, 5, 9, 15, 22, 100, 1000, natom};
    double worst = 0, scale = 0;
    for (int atom : atoms)
        for (int a = 0; a < 3; ++a) {
            const int c = 3 * (atom - 1) + a;
            std::vector<double> p = x, m = x;
            p[c] += h;
            m[c] -= h;
            ext_set_positions_(p.data());
            const double ep = energy(natom).pot.tot;
            ext_set_positions_(m.data());
            const double em = energy(natom).pot.tot;
            worst = std::max(worst, std::abs(-(ep - em) / (2 * h) - e.f[c]));
            scale = std::max(scale, std::abs(e.f[c]));
        }
    EXPECT_LT(worst / scale, 1e-5) << "largest force " << scale;
}

INSTANTIATE_TEST_SUITE_P(PairMethods, Ips_methods, ::testing::Values(1, 2, 3));

TEST_F(Api_test, IpsElectrostaticsApproachPmeAsTheCutoffGrows) {
    std::vector<double> x;
    int natom = set_up(x, 0, 12.0);
    const double pme = energy(natom).pot.elec;
    ext_kestro_cleanup_();
    double last = 1.0;
    for (double cut : {8.0, 10.0, 12.0}) {
        natom = set_up(x, 2, cut);
        const double ips = energy(natom).pot.elec;
        ext_kestro_cleanup_();
        const double rel = std::abs(ips - pme) / std::abs(pme);
        EXPECT_LT(rel, last) << "cut " << cut;
        if (cut == 8.0)
            EXPECT_LT(rel, 2e-3);
        std::printf("cut %.0f: IPS %.4f, PME %.4f, relative difference %.2e\n", cut, ips, pme, rel);
        last = rel;
    }
    nbips::ips = 0;
    option_pass::ips_switches();
}

} // namespace
} // namespace kestro
