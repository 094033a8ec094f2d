// The group dipole report and centred wrapping on the solvated dipeptide set up through the
// library: the dipeptide's dipole against a sum formed here from the engine's charges, masses and
// positions; wrapping centred on the dipeptide keeps the PME energy of the shifted system (the
// shift itself moves the atoms against the PME mesh, which changes the energy by the mesh error).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/ew_box.h"
#include "kestro/output/group_dipoles.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

namespace mm = memory_module;

constexpr int dipeptide = 22; // ACE ALA NME, then the waters

class Dipeptide_in_water : public testing::Api_test {
protected:
    void SetUp() override {
        const auto r = testing::setup_ala2_water(x);
        ASSERT_EQ(r.ierr, 0) << r.out << r.err;
        natom = mm::memory.natom;
        mass.assign(mm::mass.begin(), mm::mass.begin() + natom);
        charge.assign(mm::charge.begin(), mm::charge.begin() + natom);
    }
    std::vector<double> x, mass, charge;
    int natom = 0;
};

// The numbers of the report line that starts with `label` (after the group number).
std::vector<double> numbers_after(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    std::vector<double> v;
    if (at == std::string::npos)
        return v;
    std::istringstream in(text.substr(at + label.size(), text.find('\n', at) - at - label.size()));
    double d;
    while (in >> d)
        v.push_back(d);
    return v;
}

TEST_F(Dipeptide_in_water, DipoleOfTheDipeptide) {
    std::vector<std::int32_t> group(natom, 2);
    std::fill(group.begin(), group.begin() + dipeptide, 1);
    double m = 0;
    std::array<double, 3> c{}, p{};
    for (int i = 0; i < dipeptide; ++i) {
        m += mass[i];
        for (int k = 0; k < 3; ++k)
            c[k] += mass[i] * x[3 * i + k];
    }
    for (double& ck : c)
        ck /= m;
    for (int i = 0; i < dipeptide; ++i)
        for (int k = 0; k < 3; ++k)
            p[k] += charge[i] * (x[3 * i + k] - c[k]) * 4.802889778 / 18.2223;

    std::vector<double> induced(3 * natom, 0.0);
    std::int32_t ngrp = 2;
    std::string text;
    {
        kestro::testing::Unit_capture log(6);
        printdip(ngrp, group, x, charge, induced, mass, natom);
        text = log.text();
    }
    const auto centre = numbers_after(text, "DIPGRP -  1: centre  of  mass :");
    const auto dipole = numbers_after(text, "DIPGRP -  1: permanent dipole :");
    ASSERT_EQ(centre.size(), 3u) << text;
    ASSERT_EQ(dipole.size(), 4u) << text; // x, y, z, magnitude
    std::array<double, 3> engine_centre{};
    calc_grp_centre_of_mass(1, engine_centre, group, x, mass, natom);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(centre[k], c[k], 5e-4) << k;
        EXPECT_NEAR(engine_centre[k], c[k], 1e-12) << k;
        EXPECT_NEAR(dipole[k], p[k], 5e-4) << k;
    }
    EXPECT_NEAR(dipole[3], std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 5e-4);
    EXPECT_GT(dipole[3], 1.0); // the dipeptide is polar
}

// Centre of mass of the dipeptide.
std::array<double, 3> dipeptide_centre(const std::vector<double>& x,
                                       const std::vector<double>& mass) {
    double m = 0;
    std::array<double, 3> c{};
    for (int i = 0; i < dipeptide; ++i) {
        m += mass[i];
        for (int k = 0; k < 3; ++k)
            c[k] += mass[i] * x[3 * i + k];
    }
    for (double& ck : c)
        ck /= m;
    return c;
}

TEST_F(Dipeptide_in_water, CentredWrappingKeepsThePmeEnergy) {
    const double e0 = testing::energy(natom).pot.tot;
    std::vector<int> atoms(dipeptide);
    for (int i = 0; i < dipeptide; ++i)
        atoms[i] = i + 1;
    // The same shift without the folds.
    std::vector<double> shifted = x;
    const auto c0 = dipeptide_centre(x, mass);
    for (int i = 0; i < natom; ++i)
        for (int k = 0; k < 3; ++k)
            shifted[3 * i + k] -= c0[k] - run_options::boxr.box[k] / 2;
    ewald::Vec3 centre{};
    {
        kestro::testing::Unit_capture log(6); // the first molecule's move is reported
        ewald::iwrap2(dipeptide, atoms, x, centre);
    }
    const auto& box = run_options::boxr.box;
    for (int k = 0; k < 3; ++k)
        EXPECT_DOUBLE_EQ(centre[k], box[k] / 2);
    const auto c = dipeptide_centre(x, mass);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(c[k], centre[k], 1e-9) << k;
    // Every molecule's geometric centre inside the cubic cell.
    int first = 0;
    for (int mol = 1; mol <= run_options::mdi.nspm; ++mol) {
        const int n = mm::atoms_per_molecule(mol);
        for (int k = 0; k < 3; ++k) {
            double s = 0;
            for (int i = first; i < first + n; ++i)
                s += x[3 * i + k];
            EXPECT_GE(s / n, 0.0) << "molecule " << mol;
            EXPECT_LE(s / n, box[k]) << "molecule " << mol;
        }
        first += n;
    }
    EXPECT_EQ(first, natom);
    EXPECT_NE(x, shifted); // some molecules were folded back
    ext_set_positions_(x.data());
    const double wrapped = testing::energy(natom).pot.tot;
    ext_set_positions_(shifted.data());
    const double shifted_only = testing::energy(natom).pot.tot;
    EXPECT_NEAR(wrapped, shifted_only, 1e-9 * std::abs(e0));
    EXPECT_NEAR(wrapped, e0, 1e-5 * std::abs(e0)); // the mesh error of the shift
}

TEST_F(Dipeptide_in_water, WrappingWithoutAtomsOrMassIsRefused) {
    const std::vector<double> x0 = x;
    ewald::Vec3 centre{};
    struct Case {
        const char* name;
        std::vector<int> atoms;
        int n;
        std::string text;
    };
    const Case cases[] = {
        {"no atom", {}, 0, " iwrap2: iwrap_mask selects no atom to centre on\n"},
        {"atom outside",
         {natom + 1},
         1,
         " iwrap2: an atom of iwrap_mask lies outside the system\n"},
    };
    for (const Case& c : cases) {
        kestro::testing::Unit_capture log(6);
        EXPECT_EQ(kestro::testing::exit_status_of([&] { ewald::iwrap2(c.n, c.atoms, x, centre); }),
                  1)
            << c.name;
        EXPECT_EQ(log.text(), c.text) << c.name;
        EXPECT_EQ(x, x0) << c.name;
    }
    const double keep = mm::mass(1);
    mm::mass(1) = 0;
    kestro::testing::Unit_capture log(6);
    const std::vector<int> first{1};
    EXPECT_EQ(kestro::testing::exit_status_of([&] { ewald::iwrap2(1, first, x, centre); }), 1);
    mm::mass(1) = keep;
    EXPECT_EQ(log.text(), " iwrap2: the atoms of iwrap_mask have no mass to centre on\n");
    EXPECT_EQ(x, x0);
}

} // namespace
} // namespace kestro
