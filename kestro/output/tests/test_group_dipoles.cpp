// Group dipole report: the layout of a block, the group count rule, the centre of mass, and
// dipoles of small groups worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "kestro/output/group_dipoles.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/tests/unit_capture.h"

namespace {

using kestro::testing::Unit_capture;

// A pair of charges of plus and minus this size, 1 A apart, must print as 4.803 D, so expected
// dipoles follow from charge times distance in units of 4.803.
constexpr double e_internal = 18.2223; // one electron charge

// Parallel arrays in the layout printdip takes: x and induced hold three values for each atom, the
// others one. Atoms are filled in through add, which keeps the lengths in step; report takes the
// atom count from mass.
struct Atoms {
    std::vector<std::int32_t> group;
    std::vector<double> x, charge, induced, mass;
    void add(int g, double px, double py, double pz, double q, double m,
             std::array<double, 3> mu = {0, 0, 0}) {
        group.push_back(g);
        x.insert(x.end(), {px, py, pz});
        charge.push_back(q);
        induced.insert(induced.end(), mu.begin(), mu.end());
        mass.push_back(m);
    }
    // ngrp is passed by reference because printdip may change it, and the tests check the value it
    // leaves. The text must be read while the capture of unit 6 is still alive.
    std::string report(std::int32_t& ngrp) {
        Unit_capture log(6);
        kestro::printdip(ngrp, group, x, charge, induced, mass,
                         static_cast<std::int32_t>(mass.size()));
        return log.text();
    }
};

// Each letter stands over the decimal point of its column. The label takes 31 characters and a
// value 10 with three decimals, so the first point falls in column 38, which is 37 blanks and then
// x; y and z follow at 48 and 58.
const std::string header = std::string(37, ' ') + "x" + std::string(9, ' ') + "y" +
                           std::string(9, ' ') + "z" + std::string(7, ' ') + "Total\n";

TEST(GroupDipoles, TwoChargesOneAngstromApartGiveFourPointEightDebye) {
    Atoms a;
    a.add(1, -0.5, 0, 0, -e_internal, 12.0);
    a.add(1, 0.5, 0, 0, e_internal, 12.0);
    a.add(2, 9.0, 9.0, 9.0, 3.0, 1.0); // the rest of the system: not reported
    std::int32_t ngrp = 2;
    // Equal masses at -0.5 and 0.5 put the centre at the origin, and both charges add the same
    // sign: (-e)(-0.5) + e(0.5) = e times 1 A, or 4.803 D.
    EXPECT_EQ(a.report(ngrp), header +
                                  "DIPGRP -  1: centre  of  mass :     0.000     0.000     0.000\n"
                                  "DIPGRP -  1: permanent dipole :     4.803     0.000     0.000"
                                  "     4.803 D\n"
                                  "DIPGRP -  1: induced   dipole :     0.000     0.000     0.000"
                                  "     0.000 D\n"
                                  "DIPGRP -  1: total     dipole :     4.803     0.000     0.000"
                                  "     4.803 D\n");
    EXPECT_EQ(ngrp, 2);
}

TEST(GroupDipoles, GroupCountsAndCentres) {
    Atoms a;
    // Group 1: one atom, so no permanent dipole whatever its charge; an induced dipole of one
    // electron charge times A along z.
    a.add(1, 1.0, 2.0, 3.0, 5.0, 14.0, {0, 0, e_internal});
    // Group 2: masses 1 and 3 along y; the centre sits at y = 3, the charges give q (y - 3).
    a.add(2, 0, 0, 0, e_internal, 1.0);
    a.add(2, 0, 4, 0, -e_internal, 3.0);
    // The atom of the highest group stands for the rest of the system; with ngrp = 3 it gets no
    // block.
    a.add(3, 0, 0, 0, 1.0, 1.0);
    struct Case {
        const char* name;
        std::int32_t ngrp, after, blocks;
    };
    // A count n above 1 gives n - 1 blocks, since the last group is left out. A count of 1 is
    // raised to 2 so that group 1 is still reported, while zero and negative counts print nothing
    // and stay as they are.
    const Case cases[] = {
        {"three groups: two blocks", 3, 3, 2},
        {"one group becomes two", 1, 2, 1},
        {"no groups", 0, 0, 0},
        {"negative count", -2, -2, 0},
    };
    for (const Case& c : cases) {
        std::int32_t ngrp = c.ngrp;
        const std::string text = a.report(ngrp);
        EXPECT_EQ(ngrp, c.after) << c.name;
        // A block is five lines: the header, the centre and the three dipoles. The header is
        // repeated for each group.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5 * c.blocks) << c.name;
    }
    std::int32_t ngrp = 3;
    const std::string text = a.report(ngrp);
    EXPECT_NE(text.find("DIPGRP -  1: centre  of  mass :     1.000     2.000     3.000\n"),
              std::string::npos)
        << text;
    // A lone atom sits on its own centre of mass, so its charge of 5 has no lever arm.
    EXPECT_NE(
        text.find("DIPGRP -  1: permanent dipole :     0.000     0.000     0.000     0.000 D"),
        std::string::npos)
        << text;
    EXPECT_NE(
        text.find("DIPGRP -  1: induced   dipole :     0.000     0.000     4.803     4.803 D"),
        std::string::npos)
        << text;
    // Group 2: q (y - 3) = e (0 - 3) - e (4 - 3) = -4 e A.
    EXPECT_NE(text.find("DIPGRP -  2: centre  of  mass :     0.000     3.000     0.000\n"),
              std::string::npos)
        << text;
    // -4 times 4.80289 is -19.212; the last column is the length of the vector and so has no sign.
    EXPECT_NE(
        text.find("DIPGRP -  2: permanent dipole :     0.000   -19.212     0.000    19.212 D"),
        std::string::npos)
        << text;

    std::array<double, 3> c{};
    kestro::calc_grp_centre_of_mass(2, c, a.group, a.x, a.mass, 4);
    EXPECT_EQ(c, (std::array<double, 3>{0, 3, 0}));
}

// Groups 1 and 2 are both empty here, and ngrp = 2 reports group 1. Its total mass is zero, so a
// plain division by it would print NaN rather than the zeros expected.
TEST(GroupDipoles, GroupWithoutAtomsIsReportedAtTheOrigin) {
    Atoms a;
    a.add(3, 1, 1, 1, 1.0, 1.0);
    std::int32_t ngrp = 2;
    const std::string text = a.report(ngrp);
    EXPECT_NE(text.find("DIPGRP -  1: centre  of  mass :     0.000     0.000     0.000\n"),
              std::string::npos);
    EXPECT_NE(
        text.find("DIPGRP -  1: total     dipole :     0.000     0.000     0.000     0.000 D"),
        std::string::npos);
    // Starting from 9 shows that the call itself writes the zeros and does not just leave the
    // array untouched.
    std::array<double, 3> c{9, 9, 9};
    kestro::calc_grp_centre_of_mass(1, c, a.group, a.x, a.mass, 1);
    EXPECT_EQ(c, (std::array<double, 3>{0, 0, 0}));
}

TEST(GroupDipoles, TooWideValuesAndShortArrays) {
    Atoms a;
    // The charges are 1e7 A apart, about 48028898 D. With three decimals that needs 12 characters,
    // so the ten-column field is filled with stars.
    a.add(1, -5e6, 0, 0, -e_internal, 1.0);
    a.add(1, 5e6, 0, 0, e_internal, 1.0);
    std::int32_t ngrp = 2;
    EXPECT_NE(a.report(ngrp).find("**********"), std::string::npos);
    Unit_capture log(6);
    // Three atoms are claimed for arrays of two. The log holds the message alone, so the size
    // check comes before any header is printed.
    EXPECT_EQ(kestro::testing::exit_status_of(
                  [&] { kestro::printdip(ngrp, a.group, a.x, a.charge, a.induced, a.mass, 3); }),
              1);
    EXPECT_EQ(log.text(), " printdip: natom = 3 does not fit arrays of 2 atoms\n");
}

// Under QM/MM the QM list's atoms (here atom 2, then atom 1 as a link partner) carry the QM
// charges for the report and get their own back afterwards.
TEST(GroupDipoles, QmChargesStandInForTheReport) {
    namespace qm = kestro::qmmm_module;
    Atoms a;
    // The atoms' own charges, 7 and 0, would give about -0.922 D along x, so the expected 1.201
    // can come only from the QM charges.
    a.add(1, -0.5, 0, 0, 7.0, 12.0);
    a.add(1, 0.5, 0, 0, 0.0, 12.0);
    const std::vector<double> before = a.charge;
    auto& s = qm::qmmm_struct;
    auto& q = qm::qm2_struct.scf_mchg;
    qm::qmmm_nml.ifqnt = 1;
    s.nquant_plus_nlink = 2;
    ASSERT_TRUE(s.qm_atom_number_list.allocate(2) && q.allocate(2));
    // The list is in reverse order on purpose: q(1) belongs to atom 2 at +0.5 and q(2) to atom 1
    // at -0.5. Matching charges to atoms by position instead would turn the sign to -1.201.
    s.qm_atom_number_list(1) = 2;
    s.qm_atom_number_list(2) = 1;
    q(1) = 0.25;
    q(2) = -0.25;
    std::int32_t ngrp = 2;
    const std::string text = a.report(ngrp);
    // 0.25 e over 1 A: 0.25 * 4.802889778 D.
    EXPECT_NE(text.find("DIPGRP -  1: permanent dipole :     1.201     0.000     0.000"),
              std::string::npos)
        << text;
    EXPECT_EQ(a.charge, before);

    // Without the QM step's charges the report stops, naming them.
    q.release();
    Unit_capture log(6);
    EXPECT_EQ(kestro::testing::exit_status_of(
                  [&] { kestro::printdip(ngrp, a.group, a.x, a.charge, a.induced, a.mass, 2); }),
              1);
    EXPECT_EQ(log.text(), " printdip: the QM charges of the 2 QM and link atoms are not there (no "
                          "QM step has run)\n");
    // These module variables outlive the test, so they are put back or a later report in the same
    // process would still look for QM charges.
    qm::qmmm_nml.ifqnt = 0;
    s.nquant_plus_nlink = 0;
    s.qm_atom_number_list.release();
}

} // namespace
