/*
 * Checks the classical repulsion sums and the energy driver on small geometries whose values can
 * be worked out by hand. One test calls classical_repulsion directly; the rest fill the global job
 * through prepare_job, change the global molecule or method settings, call run() and then read
 * zarku_qm_struct and the captured text. Because that state is global, a setting changed midway
 * through a test still holds for its later calls to run().
 */
#include "zarku/src/subs/energy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/subs/tests/scf_test_support.h"

namespace zarku {
namespace {

using zarku_calculated_module::zarku_qm_struct;
using zarku_method_module::zarku_method;

// Coordinates are flat x, y, z triples, so xyz holds three numbers for each entry of z, and extxyz
// three for each entry of q. The expected core value covers nucleus-nucleus and nucleus-charge
// pairs; point_charge covers pairs of external charges alone.
struct Repulsion_case {
    const char* name;
    std::vector<double> xyz, z, extxyz, q;
    double core, point_charge;
};

TEST(ClassicalRepulsion, PairsOfNucleiAndPointCharges) {
    const double r3 = std::sqrt(3.0);
    // In the third case the charges lie sqrt(3) and 2 from the nucleus, so core is 4 / 1.732 - 1 =
    // 1.309. The charges are sqrt(11) apart, which gives the small negative point_charge.
    const std::vector<Repulsion_case> cases = {
        {"H2 at 1.4 bohr", {0, 0, 0, 0, 0, 1.4}, {1, 1}, {}, {}, 1.0 / 1.4, 0.0},
        {"one atom alone", {0.3, 0.2, 0.1}, {8}, {}, {}, 0.0, 0.0},
        {"one atom with charges: sum Z q / r",
         {0, 0, 0},
         {8},
         {1, 1, 1, 0, 0, -2},
         {0.5, -0.25},
         8 * 0.5 / r3 - 8 * 0.25 / 2,
         0.5 * -0.25 / std::sqrt(1 + 1 + 9)},
        {"two +1 charges at 2 bohr count apart", {}, {}, {0, 0, 0, 2, 0, 0}, {1, 1}, 0.0, 0.5},
    };
    for (const Repulsion_case& c : cases) {
        SCOPED_TRACE(c.name);
        const Classical_repulsion r =
            classical_repulsion(static_cast<int>(c.z.size()), c.xyz.data(), c.z.data(),
                                static_cast<int>(c.q.size()), c.extxyz.data(), c.q.data());
        EXPECT_NEAR(r.core, c.core, 1e-14);
        EXPECT_NEAR(r.point_charge, c.point_charge, 1e-14);
    }
}

const std::vector<testing::Atom> h2 = {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 1.4}};

// The capture has to exist before getenergy writes, and its text is read before it goes out of
// scope.
std::string run(bool reuse, int& ierr) {
    testing::Captured_unit out(zarku_files_module::ioutfile);
    getenergy(reuse, ierr);
    return out.text();
}

TEST(GetEnergy, PointChargesEnterTheCoreTermAndTheirOwnLineOnly) {
    testing::prepare_job("STO-3G.BAS", h2, 2);
    auto& mol = zarku_molspec_module::zarku_molspec;
    mol.nextatom = 2;
    mol.extxyz = {0.0, 0.0, 10.0, 0.0, 0.0, 12.0};
    mol.extchg = {0.5, 0.25};
    zarku_method.extcharges = true;
    int ierr = 0;
    const std::string text = run(false, ierr);
    EXPECT_EQ(ierr, 0);
    const auto& q = zarku_qm_struct;
    // The nuclei sit at z = 0 and 1.4 and the charges at z = 10 and 12, hence the distances 10,
    // 8.6, 12 and 10.6.
    EXPECT_NEAR(q.core_core_repulsion, 1 / 1.4 + 0.5 / 10 + 0.5 / 8.6 + 0.25 / 12 + 0.25 / 10.6,
                1e-13);
    EXPECT_NEAR(q.ext_charge_repulsion, 0.125 / 2, 1e-14);
    // The charge-charge term of 0.0625 is reported separately and must stay out of the total.
    EXPECT_DOUBLE_EQ(q.total_energy, q.electronic_energy + q.core_core_repulsion);
    EXPECT_NE(text.find(" EXT CHARGE REPULSION =      0.062500000\n"), std::string::npos);
    EXPECT_NE(text.find("\n @ Begin Energy Calculation\n"), std::string::npos);
    EXPECT_NE(text.find("\n @ End Energy calculation\n"), std::string::npos);
    EXPECT_EQ(text.find("XC Quadrature"), std::string::npos);
}

TEST(GetEnergy, ReuseWritesNoBlockWithoutWrsad) {
    testing::prepare_job("STO-3G.BAS", h2, 2);
    int ierr = 0;
    std::string text = run(true, ierr);
    EXPECT_NEAR(zarku_qm_struct.total_energy, -1.11671, 1e-5);
    EXPECT_EQ(text.find("Energy Calculation"), std::string::npos);
    EXPECT_EQ(text.find("TOTAL ENERGY"), std::string::npos);
    zarku_method.wrsad = true;
    text = run(true, ierr);
    EXPECT_NE(text.find("TOTAL ENERGY"), std::string::npos);
    // An unrestricted job on the reuse road runs no SCF at all.
    zarku_method.unrst = true;
    // The value 3.0 is a marker: it reaches the total only if nothing in the run recomputes the
    // electronic energy.
    zarku_qm_struct.electronic_energy = 3.0;
    run(true, ierr);
    EXPECT_DOUBLE_EQ(zarku_qm_struct.total_energy, 3.0 + zarku_qm_struct.core_core_repulsion);
}

} // namespace
} // namespace zarku
