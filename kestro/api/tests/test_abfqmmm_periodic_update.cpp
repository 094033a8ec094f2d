// The adaptive QM/MM region update of the solvated dipeptide in its periodic box: the copy keeps
// the positions as given, the positions come back centred on the user's quantum atoms, and every
// water whose oxygen lies within the quantum radius of a dipeptide heavy atom is taken in whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/abfqmmm_update.h"
#include "kestro/qmmm/tests/abfqmmm_system.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

namespace mm = memory_module;
using namespace abfqmmm_test;

constexpr int dipeptide = 22; // ACE ALA NME, then the waters

class Abfqmmm_periodic_update : public testing::Api_test {
protected:
    void TearDown() override {
        abfqmmm_module::abfqmmm_param = {};
        Api_test::TearDown();
    }
};

TEST_F(Abfqmmm_periodic_update, CentresOnTheQuantumAtomsAndTakesWholeWaters) {
    std::vector<double> x;
    const auto r = testing::setup_ala2_water(x);
    ASSERT_EQ(r.ierr, 0) << r.out << r.err;
    ASSERT_GT(run_options::boxi.ntb, 0);
    const auto& m = mm::memory;
    System s;
    s.names.assign(mm::atom_name.begin(), mm::atom_name.begin() + m.natom);
    s.mass.assign(mm::mass.begin(), mm::mass.begin() + m.natom);
    for (int k = 1; k <= m.nbonh; ++k)
        s.hydrogen_bonds.push_back(
            {mm::bonds_inc_hydrogen_1(k) / 3 + 1, mm::bonds_inc_hydrogen_2(k) / 3 + 1});
    for (int k = 1; k <= m.nbona; ++k)
        s.heavy_bonds.push_back(
            {mm::bonds_without_hydrogen_1(k) / 3 + 1, mm::bonds_without_hydrogen_2(k) / 3 + 1});
    s.residue_pointer.assign(mm::residue_pointer.begin(), mm::residue_pointer.begin() + m.nres);
    s.residue_pointer.push_back(m.natom + 1);
    s.residue_names.assign(m.nres, "RES");
    load(s);
    Ints quantum(dipeptide);
    for (int a = 1; a <= dipeptide; ++a)
        quantum[a - 1] = a;
    label(quantum, 3);
    auto& p = abfqmmm_module::abfqmmm_param;
    p.r_qm_in = p.r_qm_out = 3.0;
    user_regions();

    const std::vector<double> given = x;
    {
        testing::Unit_capture log(6); // the wrapping reports the first molecule's move
        abfqmmm_module::abfqmmm_update_qmatoms(x);
    }
    EXPECT_EQ(std::vector<double>(p.coord.begin(), p.coord.end()), given);

    double total = 0;
    std::array<double, 3> c{};
    for (int a = 0; a < dipeptide; ++a) {
        total += s.mass[a];
        for (int k = 0; k < 3; ++k)
            c[k] += s.mass[a] * x[3 * a + k];
    }
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(c[k] / total, run_options::boxr.box[k] / 2, 1e-9) << k;

    int taken = 0;
    for (int w = dipeptide + 1; w + 2 <= m.natom; w += 3) {
        double d = 1e30;
        for (int a = 1; a <= dipeptide; ++a)
            if (s.mass[a - 1] >= 4.0)
                d = std::min(d, std::hypot(x[3 * (w - 1)] - x[3 * (a - 1)],
                                           x[3 * (w - 1) + 1] - x[3 * (a - 1) + 1],
                                           x[3 * (w - 1) + 2] - x[3 * (a - 1) + 2]));
        const int expected = d <= 3.0 ? 4 : 7;
        taken += expected == 4 ? 1 : 0;
        for (int a = w; a < w + 3; ++a)
            EXPECT_EQ(p.id(a), expected) << "water atom " << a << " at " << d;
    }
    EXPECT_GT(taken, 0);
    for (int a = 1; a <= dipeptide; ++a)
        EXPECT_EQ(p.id(a), 3) << a;
    EXPECT_EQ(p.nqm_ext, dipeptide + 3 * taken);
}

} // namespace
} // namespace kestro
