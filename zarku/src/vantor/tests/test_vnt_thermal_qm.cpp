// The harmonic analysis of a whole QM job: water at its HF/STO-3G minimum, the Hessian from
// finite differences of the engine's gradients, against an independent program's wavenumbers
// with the same masses; the reactant records it leaves read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/tests/job_folder.h"
#include "zarku/src/modules/zarku_constants.h"
#include "zarku/src/vantor/tests/model_engine.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_qts_files.h"

namespace zarku {
namespace {

using Vec = std::vector<double>;
using zarku_method_module::zarku_method;

// Both SetUp and TearDown put the three method fields back, so values left in the global record by
// an earlier test do not reach this one, and values left by this one do not reach the next. The
// base class opens its folder first and closes it last.
class Thermal_job : public testing::Job_folder {
protected:
    void SetUp() override {
        Job_folder::SetUp();
        load_time_choices();
    }
    void TearDown() override {
        load_time_choices();
        Job_folder::TearDown();
    }
    static void load_time_choices() {
        // A default-constructed record supplies the values, so the defaults stay written in one
        // place, the type itself. The other fields of the global record keep what they hold.
        const zarku_method_module::Zarku_method_type load;
        zarku_method.vantor = load.vantor;
        zarku_method.vantoriopt = load.vantoriopt;
        zarku_method.vantoricoord = load.vantoricoord;
    }
};

// The optimised geometry (bohr) and the wavenumbers of tests/data/qm_reference.
void reference(std::vector<Vec>& atoms, Vec& wavenumbers) {
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/qm_reference/water_sto3g_freq_psi4.txt");
    std::string line;
    // Counts the '#' lines. Rows after the first are atoms, and rows after a second are
    // wavenumbers, so a heading split over two '#' lines would send the atoms to the wrong list.
    int block = 0;
    while (std::getline(in, line)) {
        // A blank row would otherwise be stored as an atom at the origin or as a zero wavenumber.
        if (line.empty())
            continue;
        if (line[0] == '#') {
            ++block;
            continue;
        }
        std::istringstream f(line);
        if (block == 1) {
            std::string symbol;
            Vec x(3);
            f >> symbol >> x[0] >> x[1] >> x[2];
            atoms.push_back(x);
        } else {
            double w = 0.0;
            f >> w;
            wavenumbers.push_back(w);
        }
    }
}

TEST_F(Thermal_job, WaterWavenumbersFromFiniteDifferencesOfGradients) {
    std::vector<Vec> atoms;
    Vec want;
    reference(atoms, want);
    // A reference file that cannot be opened leaves both lists empty, and the test stops here
    // before atoms[i] is indexed.
    ASSERT_EQ(atoms.size(), 3u);
    ASSERT_EQ(want.size(), 3u);
    std::string text;
    const char* symbol[3] = {"O", "H", "H"};
    for (std::size_t i = 0; i < 3; ++i) {
        char line[160];
        // The inverse of the module's own factor turns bohr into angstrom, and 17 significant
        // digits carry a double through text unchanged. The 1e-12 comparison of the coordinates
        // read back depends on both.
        const double s = 1.0 / zarku_molspec_module::angstrom_to_bohr;
        std::snprintf(line, sizeof line, "%s %.17g %.17g %.17g\n", symbol[i], atoms[i][0] * s,
                      atoms[i][1] * s, atoms[i][2] * s);
        text += line;
    }
    const Result r = run("HF BASIS=STO-3G OPT VANTOR=11 ICOORD=0", text);
    ASSERT_EQ(r.status, 0) << r.output;
    const auto at = r.output.find(" Mode     Eigenvalue Frequency");
    ASSERT_NE(at, std::string::npos) << r.output;
    std::istringstream table(r.output.substr(at));
    std::string line;
    std::getline(table, line);
    Vec got;
    while (std::getline(table, line)) {
        std::istringstream f(line);
        int mode = 0;
        double e = 0.0, w = 0.0;
        // The table has no end mark: the first row that does not start with three numbers ends it.
        if (!(f >> mode >> e >> w))
            break;
        got.push_back(w);
    }
    // Three atoms not in line have 3 * 3 - 6 = 3 vibrations, so a printed translation or rotation
    // would fail here.
    ASSERT_EQ(got.size(), 3u) << r.output;
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(got[k], want[k], 2.0) << k;

    // The reactant records, with the engine's masses (the report stream has closed with the job).
    testing::reset_optimiser();
    vnt_global::printl = 0;
    vnt_allocate::allocate_r1(vnt_global::glob.mass, 3);
    const double masses[3] = {zarku_constants_module::emass[8], zarku_constants_module::emass[1],
                              zarku_constants_module::emass[1]};
    // The optimiser's array counts from 1 and the list from 0: mass(1) takes the oxygen mass from
    // masses[0].
    for (int i = 0; i < 3; ++i)
        vnt_global::glob.mass(i + 1) = masses[i];
    // Three atoms give 9 coordinates and a Hessian of 9 * 9 = 81 elements.
    Vec coords(9), eig(9), mass(3), hess(81), xcoords(9), dtau(2);
    double energy = 0.0, incoming = 0.0, rs_energy = 0.0, etunnel = 0.0;
    std::int32_t nvib = 0, nimage = 1;
    bool tok = false, tok_rs = false;
    // The two readers fill separate energies, coordinates and flags, so the records can be checked
    // against one another as well as against the input.
    read_qts_reactant(3, 9, energy, nvib, coords, eig, incoming, "", mass, tok);
    read_qts_hessian(3, nimage, 9, -1.0, std::span<double>(&rs_energy, 1), xcoords, hess, etunnel,
                     dtau, mass, "rs", tok_rs);
    // Reset before the assertions, because a failing ASSERT leaves the function and would skip it.
    testing::reset_optimiser();
    ASSERT_TRUE(tok);
    ASSERT_TRUE(tok_rs);
    // The record counts all nine modes, not just the three vibrations.
    EXPECT_EQ(nvib, 9);
    EXPECT_EQ(nimage, 1);
    EXPECT_DOUBLE_EQ(energy, rs_energy);
    EXPECT_LT(energy, -74.9);
    EXPECT_GT(energy, -75.0);
    // Coordinate k belongs to atom k / 3 and axis k % 3: k = 5 is the z of the second atom,
    // atoms[1][2].
    for (std::size_t k = 0; k < 9; ++k) {
        EXPECT_NEAR(coords[k], atoms[k / 3][k % 3], 1e-12) << k;
        EXPECT_DOUBLE_EQ(xcoords[k], coords[k]) << k;
    }
    EXPECT_DOUBLE_EQ(etunnel, 0.0);
    EXPECT_DOUBLE_EQ(dtau[0], -1.0);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(mass[static_cast<std::size_t>(i)], masses[i] * 1822.888484264545, 1e-9);
    // The three vibrations lead the written eigenvalues (electron masses) from the top.
    const double cm = std::sqrt(4.3597439428956295e-18 / 1.660538782e-27) /
                      (2.0 * std::acos(-1.0) * 5.2917720810086394e-11 * 299792458.0) / 100.0;
    // Entries 6 to 8 are the last three of nine. The factor 1822.888 takes an eigenvalue from
    // electron masses to atomic mass units before the root, which is what cm expects.
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(std::sqrt(eig[6 + k] * 1822.888484264545) * cm, want[k], 2.0) << k;
}

} // namespace
} // namespace zarku
