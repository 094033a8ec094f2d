// The solvent files the 1D-RISM script wrote, read back: every value equals what the script
// wrote to the written digits (listed beside each file in its .values file).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "rism/rism3d_solvent.h"

namespace sv = kestro::rism3d_solvent_c;

namespace {

// Section name -> values; XVV_SAMPLE holds flat-index:value pairs.
std::map<std::string, std::vector<double>> values_of(const std::string& path,
                                                     std::map<long, double>& xvv_sample) {
    // Every other line holds a flag, a count and that many numbers. A flag that occurs again adds
    // to the same list, and one without a count gets an empty list.
    std::map<std::string, std::vector<double>> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string flag;
        words >> flag;
        if (flag == "XVV_SAMPLE") {
            std::string pair;
            while (words >> pair) {
                // A pair such as "17:0.5" stores 0.5 under the flat index 17; these lines carry no
                // count, so pairs are read until the line ends.
                const auto colon = pair.find(':');
                xvv_sample[std::stol(pair.substr(0, colon))] = std::stod(pair.substr(colon + 1));
            }
            continue;
        }
        std::size_t n = 0;
        words >> n;
        std::vector<double>& v = out[flag];
        for (std::size_t i = 0; i < n; ++i) {
            double x = 0;
            words >> x;
            v.push_back(x);
        }
    }
    return out;
}

// The name is the common stem of the .xvv and .values files; derivatives says whether the file
// must offer temperature derivatives.
struct Fixture_case {
    const char* name;
    bool derivatives;
};

class Xvv_fixtures : public ::testing::TestWithParam<Fixture_case> {};

TEST_P(Xvv_fixtures, ReadBackAsWritten) {
    const std::string base = std::string(RISM_XVV_DIR) + "/" + GetParam().name;
    std::map<long, double> xvv;
    const auto want = values_of(base + ".values", xvv);
    // A file that cannot be opened gives an empty map, so the test stops here with its path
    // instead of throwing at the first lookup.
    ASSERT_FALSE(want.empty()) << "no values beside " << base;
    sv::Rism3d_solvent s;
    // The capture must begin before the file is read, or warnings from the reader would be missed.
    kestro::testing::Unit_capture out(6);
    sv::rism3d_solvent_new_readxvv(s, base + ".xvv");
    EXPECT_EQ(out.text(), "") << "a current file gives no warnings";

    const auto& thermo = want.at("THERMO");
    EXPECT_DOUBLE_EQ(s.temperature, thermo[0]);
    EXPECT_DOUBLE_EQ(s.dielectric, thermo[1]);
    EXPECT_DOUBLE_EQ(s.inverseDebyeLength, thermo[2]);
    EXPECT_DOUBLE_EQ(s.compressibility, thermo[3]);
    EXPECT_DOUBLE_EQ(s.dr, thermo[4]);
    const std::map<std::string, const kestro::safemem::Tracked1<double>*> per_site = {
        {"RHOV", &s.rhov},     {"QSPV", &s.qspv},     {"EPSV", &s.epsv},
        {"RMIN2V", &s.rmin2v}, {"DELHV0", &s.delhv0}, {"RHOSP", &s.rhosp},
    };
    for (const auto& [flag, array] : per_site) {
        const auto& v = want.at(flag);
        // The sizes must agree before the loop, which runs over the expected values and reads the
        // 1-based array at i + 1.
        ASSERT_EQ(array->size(), static_cast<std::int64_t>(v.size())) << flag;
        for (std::size_t i = 0; i < v.size(); ++i)
            EXPECT_DOUBLE_EQ((*array)(static_cast<std::int64_t>(i + 1)), v[i]) << flag << i;
    }
    ASSERT_FALSE(xvv.empty());
    for (const auto& [flat, value] : xvv) {
        // The flat index counts from 0 with the k point running fastest, then the first site, then
        // the second. With nr = 100 and natom = 2, index 350 gives k = 50, i = 1, j = 1, which is
        // xvv(51, 2, 2).
        const long k = flat % s.nr, i = (flat / s.nr) % s.natom, j = flat / (s.nr * s.natom);
        EXPECT_DOUBLE_EQ(s.xvv(k + 1, i + 1, j + 1), value) << flat;
    }
    EXPECT_EQ(sv::rism3d_solvent_cancalc_dt(s), GetParam().derivatives);
    if (GetParam().derivatives) {
        const auto& d = want.at("DELHV0_DT");
        for (std::size_t i = 0; i < d.size(); ++i)
            EXPECT_DOUBLE_EQ(s.delhv0_dT(static_cast<std::int64_t>(i + 1)), d[i]);
    }
    // Checked for files without derivatives too, so every .values file needs a THERMO_DT line.
    EXPECT_DOUBLE_EQ(s.compressibility_dT, want.at("THERMO_DT")[0]);
    // The grid starts at k = 0 with spacing pi / (nr dr), so the last of nr points is nr - 1
    // spacings out.
    EXPECT_DOUBLE_EQ(s.kgrid(s.nr), (s.nr - 1) * M_PI / (s.nr * s.dr));
    // Beyond the written values: a one-site fluid's k = 0 susceptibility is rho kT chi_T, and an
    // ideal gas's is the intramolecular count of each site type.
    if (s.natom == 1)
        EXPECT_NEAR(s.xvv(1, 1, 1) / s.rhov(1), s.compressibility, 1e-7 * s.compressibility);
    // The second site type occurs twice in the molecule, hence 2 wherever it is the first site
    // index, and 1 for the first type with itself.
    if (std::string(GetParam().name) == "ideal_gas") {
        EXPECT_NEAR(s.xvv(1, 1, 1), 1.0, 1e-8);
        EXPECT_NEAR(s.xvv(1, 2, 1), 2.0, 1e-8);
        EXPECT_NEAR(s.xvv(1, 2, 2), 2.0, 1e-8);
    }
    // Water and two ions: three species, the ions make the solvent ionic, and the fitted
    // screening is near Debye-Hueckel's in the fitted dielectric, kappa^2 = 4 pi sum rho q^2 / eps.
    if (std::string(GetParam().name) == "ionic_kh") {
        EXPECT_EQ(s.nspecies, 3);
        EXPECT_TRUE(s.charged);
        double sum = 0.0;
        // Sites 3 and 4 are the ions. The water sites are left out of the sum because they act
        // through the dielectric constant; kT is absent because the stored charges already contain
        // it.
        for (std::int64_t v = 3; v <= 4; ++v)
            sum += s.rhov(v) * s.qv(v) * s.qv(v);
        const double debye = std::sqrt(4.0 * M_PI * sum / s.dielectric);
        EXPECT_NEAR(s.inverseDebyeLength, debye, 0.2 * debye);
    }
}

// Each name needs its pair of files in RISM_XVV_DIR. The names also become test names, so they may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Solvents, Xvv_fixtures,
    ::testing::Values(Fixture_case{"lj_hnc", false}, Fixture_case{"lj_kh", false},
                      Fixture_case{"lj_kh_dt", true}, Fixture_case{"lj_kh_m2", false},
                      Fixture_case{"lj_kh_p2", false}, Fixture_case{"water_kh", true},
                      Fixture_case{"water_kh_m2", false}, Fixture_case{"water_kh_p2", false},
                      Fixture_case{"ideal_gas", true}, Fixture_case{"ionic_kh", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
