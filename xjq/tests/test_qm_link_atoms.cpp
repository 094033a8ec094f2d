// Link atoms and the MM charges at the QM boundary on small hand-built regions: the boundary
// bonds, the element types, the placement and the gradient split against the chain rule of the
// placement, the coordinate substitution and its refusals, and the charge shifts.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "kestro/qmmm/qmmm_module.h"
#include "lib/tests/unit_capture.h"
#include "xjq/qm_boundary_charges.h"
#include "xjq/qm_link_atoms.h"
#include "xjq/tests/qm_boundary_region.h"

namespace kestro {
namespace {

using qmmm_module::qmmm_nml;
using qmmm_module::qmmm_struct;
using testing::exit_status_of;
using testing::Unit_capture;

using qmmm_test::link;
using qmmm_test::region;

// Exercises the boundary routines on tiny regions whose answers can be worked out by hand. A test
// first calls region to fill the shared qmmm_struct and qmmm_nml, then link to turn a bond list
// into link atoms, then sets options such as lnk_dis, and last calls the routine under test. The
// routines pass results to one another through qmmm_struct, whose arrays are indexed from 1 with
// parentheses, while the plain coordinate and charge vectors count from 0. Stops are observed
// through exit_status_of together with the text captured on unit 6.
class Link_atoms : public qmmm_test::Region_test {};

TEST_F(Link_atoms, BoundaryBondsComeOutSortedWithTheirPartnersAndTypes) {
    // QM atoms 3 (C) and 5 (H); bonds given out of order, one inside the region, one all MM.
    region(7, {3, 5}, {6, 1});
    // Bonds 5-6 and 2-3 cross the boundary and give one link atom each. Bond 3-5 lies inside the
    // region, and 1-2 and 7-1 join MM atoms, so they must be dropped. The crossing bonds are
    // listed with MM atom 6 before MM atom 2, so the result is right only if it is sorted by MM
    // atom.
    link({{5, 6}, {3, 5}, {1, 2}, {2, 3}, {7, 1}});
    const auto& s = qmmm_struct;
    ASSERT_EQ(s.nlink, 2);
    EXPECT_EQ(s.nquant_plus_nlink, 4);
    EXPECT_EQ(s.link_atom_pairs(1), 2); // MM atom 2, partner in QM position 1 (atom 3)
    EXPECT_EQ(s.link_atom_pairs(2), 1);
    EXPECT_EQ(s.link_atom_pairs(3), 6); // MM atom 6, partner atom 5 (position 2)
    EXPECT_EQ(s.link_atom_pairs(4), 2);
    // Link atoms follow the nquant real QM atoms, here in entries 3 and 4. The number list names
    // the MM partner each one stands in for, while the atomic number list holds the link atom's
    // own element, 1 for hydrogen, not the partner's.
    EXPECT_EQ(s.qm_atom_number_list(3), 2);
    EXPECT_EQ(s.qm_atom_number_list(4), 6);
    EXPECT_EQ(s.qm_atomic_number_list(3), 1);
    for (int a = 1; a <= 7; ++a)
        EXPECT_EQ(s.link_partner_mask(a), a == 2 || a == 6 ? 1 : 0) << a;
    // Types are numbered by first appearance: carbon of atom 3 becomes type 1, hydrogen of atom 5
    // type 2. The two link atoms are hydrogens as well and share type 2, so four entries need two
    // types and the third slot of the type table stays 0. The call must come after link, or the
    // link atoms would not be in the lists yet.
    qmmm_module::qm_assign_atom_types();
    EXPECT_EQ(s.qm_type_count, 2);
    EXPECT_EQ(s.qm_type_atomic_numbers[0], 6);
    EXPECT_EQ(s.qm_type_atomic_numbers[1], 1);
    EXPECT_EQ(s.qm_type_atomic_numbers[2], 0);
    for (int k = 1; k <= 4; ++k)
        EXPECT_EQ(s.qm_atom_type_index(k), k == 1 ? 1 : 2);
}

TEST_F(Link_atoms, NoBoundaryBondLeavesTheRegionAlone) {
    region(4, {1, 2}, {6, 6});
    // One bond lies within the QM pair and the other within the MM pair, so nothing crosses. The
    // number list must then keep its length of 2, with no empty link entries added.
    link({{1, 2}, {3, 4}});
    EXPECT_EQ(qmmm_struct.nlink, 0);
    EXPECT_EQ(qmmm_struct.nquant_plus_nlink, 2);
    EXPECT_EQ(qmmm_struct.qm_atom_number_list.size(), 2);
    std::vector<double> x(12, 1.0);
    // With no link atom the substitution only toggles its state.
    qmmm_module::adj_mm_link_pair_crd(x.data());
    EXPECT_EQ(qmmm_struct.link_coords_adjusted, 1);
    qmmm_module::rst_mm_link_pair_crd(x.data());
    EXPECT_EQ(qmmm_struct.link_coords_adjusted, 0);
}

TEST_F(Link_atoms, StopsWithTheirLines) {
    struct Case {
        const char* name;
        std::function<void()> run;
        std::string log;
    };
    // The cases that substitute coordinates capture this array by reference, so it has to outlive
    // the table of cases.
    std::vector<double> x = {0, 0, 0, 1.5, 0, 0, 3, 0.2, 0, 4.5, 0, 0.3};
    const Case cases[] = {
        {"an MM atom bonded to two QM atoms",
         [] {
             // MM atom 2 is bonded to QM atoms 1 and 3, and bond 3-4 adds MM atom 4, so the sorted
             // partners run 2, 2, 4. The stop comes from two neighbours being equal, which is why
             // the report gives link atom 1 with id 2 and a next id of 2.
             region(4, {1, 3}, {6, 6});
             link({{1, 2}, {2, 3}, {3, 4}});
         },
         " QMMM: ERROR with link atom            1\n QMMM: MM id is:            2\n"
         " QMMM: id of next MM atom is:            2\n KESTRO BOMB in subroutine "
         "identify_link_atoms\n"
         " Illegal Link Atom Specification.\n either a MM atom has been substituted by more than "
         "one link atom or the list of MM link pairs is not in numerical order. Cannot "
         "continue.\n"},
        {"two substitutions in a row",
         [&] {
             region(4, {1}, {6});
             link({{1, 2}});
             qmmm_module::adj_mm_link_pair_crd(x.data());
             // The first call has already put the link atom's position into the MM atom's slot. A
             // second one would take that position for the MM atom's own, so the state flag makes
             // it stop.
             qmmm_module::adj_mm_link_pair_crd(x.data());
         },
         " KESTRO BOMB in subroutine adj_mm_link_pair_crd\n"
         " Call to set the mm link pair atom coordinates to be link atom coords\n"
         " when the main velmo coordinate array already contains the link atom coordinates.\n"},
        {"a restoration without a substitution",
         [&] {
             region(4, {1}, {6});
             link({{1, 2}});
             qmmm_module::rst_mm_link_pair_crd(x.data());
         },
         " KESTRO BOMB in subroutine rst_mm_link_pair_crd\n"
         " Call to restore the mm link pair atom coordinates with the mm coords\n"
         " when the main velmo coordinate array does not contain link atom coordinates.\n"},
        {"link atoms with qmgb 1",
         [] {
             region(4, {1}, {6});
             // This has to be set between region and link, since the check on qmgb sits in the
             // identification of link atoms and not in a later step.
             qmmm_nml.qmgb = 1;
             link({{1, 2}});
         },
         " KESTRO BOMB in subroutine identify_link_atoms\n"
         " Link atoms are not currently available for qm_gb=1\n"
         " No resp charges for link atoms - abort\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps the text of one stop out of the comparison for the
        // next.
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of(c.run), 1);
        EXPECT_EQ(log.text(), c.log);
    }
    // Neither check applies with the link atom on the MM atom.
    region(4, {1}, {6});
    link({{1, 2}});
    qmmm_nml.lnk_dis = -1;
    // A restoration with nothing to restore and two substitutions in a row are the sequences
    // refused above for a positive lnk_dis. Here both must come back normally, which
    // exit_status_of reports as -1.
    EXPECT_EQ(exit_status_of([&] {
                  qmmm_module::rst_mm_link_pair_crd(x.data());
                  qmmm_module::adj_mm_link_pair_crd(x.data());
                  qmmm_module::adj_mm_link_pair_crd(x.data());
              }),
              -1);
}

// Link position from the MM and QM atom positions, as placed in the main array.
std::array<double, 3> link_position(const double* m, const double* q, double lnk_dis) {
    // Lays the two atoms out as a main coordinate array, MM atom first. The region is rebuilt on
    // each call because a substitution is left in place at the end, and a second one on the same
    // state would stop. After the substitution the first three numbers hold the link atom instead
    // of the MM atom.
    std::vector<double> x(m, m + 3);
    x.insert(x.end(), q, q + 3);
    // Atom 1 is the MM partner of QM atom 2.
    region(2, {2}, {6});
    link({{1, 2}});
    qmmm_nml.lnk_dis = lnk_dis;
    qmmm_module::adj_mm_link_pair_crd(x.data());
    return {x[0], x[1], x[2]};
}

TEST_F(Link_atoms, GradientSplitIsTheChainRuleOfThePlacement) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (int trial = 0; trial < 20; ++trial) {
        double m[3], q[3], g[3];
        for (int c = 0; c < 3; ++c) {
            q[c] = u(gen);
            m[c] = q[c] + u(gen);
            g[c] = 10 * u(gen);
        }
        const double lnk_dis = 1.09;
        double share[3];
        qmmm_module::distribute_lnk_f(share, g, m, q, lnk_dis);
        // The closed form and its conservation.
        const double d[3] = {m[0] - q[0], m[1] - q[1], m[2] - q[2]};
        const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // This is the component of the gradient along the bond. It is taken out of the MM share
        // because moving the MM atom along the bond changes r but leaves the link atom where it
        // is.
        const double gu = (g[0] * d[0] + g[1] * d[1] + g[2] * d[2]) / r;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(share[c], lnk_dis / r * (g[c] - gu * d[c] / r), 1e-12);
        // d(G.L)/dm and d(G.L)/dq by central differences of the placement.
        const std::array<double, 3> l0 = link_position(m, q, lnk_dis);
        EXPECT_NEAR(std::hypot(l0[0] - q[0], l0[1] - q[1], l0[2] - q[2]), lnk_dis, 1e-12);
        constexpr double h = 1e-6;
        for (int c = 0; c < 3; ++c) {
            double dm = 0, dq = 0;
            // The signs add up to (f(+h) - f(-h)) / 2h for both atoms. Rounding in the difference
            // is magnified by 1 / h, so the comparison below allows 1e-7 where the closed form is
            // held to 1e-12.
            for (int sign : {1, -1}) {
                double mp[3] = {m[0], m[1], m[2]}, qp[3] = {q[0], q[1], q[2]};
                mp[c] += sign * h;
                qp[c] += sign * h;
                const auto lm = link_position(mp, q, lnk_dis);
                const auto lq = link_position(m, qp, lnk_dis);
                dm += sign * (g[0] * lm[0] + g[1] * lm[1] + g[2] * lm[2]) / (2 * h);
                dq += sign * (g[0] * lq[0] + g[1] * lq[1] + g[2] * lq[2]) / (2 * h);
            }
            EXPECT_NEAR(share[c], dm, 1e-7) << trial;
            // The two derivatives must sum to the link atom's gradient, because shifting both
            // atoms together shifts the link atom by the same amount. No force is lost in the
            // split.
            EXPECT_NEAR(g[c] - share[c], dq, 1e-7) << trial;
        }
    }
    // Parallel to the bond: nothing for the MM atom; perpendicular: lnk_dis / |d| of it.
    const double m[3] = {2, 0, 0}, q[3] = {0, 0, 0};
    double share[3];
    const double along[3] = {3, 0, 0}, across[3] = {0, 3, 0};
    qmmm_module::distribute_lnk_f(share, along, m, q, 1.09);
    EXPECT_EQ(share[0], 0.0);
    // With r = 2 and a gradient of 3 across the bond, the MM atom gets 3 * 1.09 / 2 = 1.635 and
    // the QM atom would keep the remaining 1.365.
    qmmm_module::distribute_lnk_f(share, across, m, q, 1.09);
    EXPECT_NEAR(share[1], 3 * 1.09 / 2, 1e-15);
    // Negative lnk_dis: the whole gradient goes to the MM atom.
    qmmm_module::distribute_lnk_f(share, across, m, q, -1);
    EXPECT_EQ(share[1], 3.0);
}

TEST_F(Link_atoms, PlacementFollowsTheQmAtomsImage) {
    // MM atom 1 bonded to QM atom 2; the QM code sees atom 2 shifted by a box vector.
    const std::vector<double> x = {3.0, 1.0, 0.5, 1.0, 1.0, 0.5};
    // The QM atom at (1, 1, 0.5) is seen by the QM code at (21, -19, 0.5), while the main array
    // stays unshifted. The bond vector must come from the main array and the origin from the
    // image: lnk_dis 1.09 then gives x = 22.09, and -1 puts the link atom on the MM atom's image
    // at x = 23. Mixing the two frames would make the bond some 20 A too long.
    for (const double lnk_dis : {1.09, -1.0}) {
        region(2, {2}, {6});
        link({{1, 2}});
        qmmm_nml.lnk_dis = lnk_dis;
        qmmm_struct.qm_positions.allocate(6);
        const double shift[3] = {20, -20, 0};
        for (int c = 0; c < 3; ++c)
            qmmm_struct.qm_positions(1 + c) = x[3 + c] + shift[c];
        qmmm_module::position_link_atoms(x.data());
        const double expect[3] = {lnk_dis > 0 ? 1.0 + 1.09 : 3.0, 1.0, 0.5};
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(qmmm_struct.qm_positions(4 + c), expect[c] + shift[c], 1e-12) << lnk_dis;
    }
}

TEST_F(Link_atoms, LinkAtomTable) {
    region(3, {2}, {6});
    link({{1, 2}, {2, 3}});
    auto& s = qmmm_struct;
    s.qm_positions.allocate(9);
    for (int k = 1; k <= 9; ++k)
        s.qm_positions(k) = 0.5 * k;
    s.link_partner_charges.allocate(2);
    // Charges are stored in the engine's units, 18.2223 per electron charge, and the table prints
    // electrons, so these come out as 0.250, -0.500 and 0.125. MM atoms 1 and 3 are both bonded to
    // QM atom 2, which is why its charge appears in both rows. Positions 4 to 6 belong to the
    // first link atom and 7 to 9 to the second.
    s.link_partner_charges(1) = 18.2223 * 0.25;
    s.link_partner_charges(2) = -18.2223 * 0.5;
    s.qm_topology_charges(1) = 18.2223 * 0.125;
    const std::vector<Word4> labels = {"CT", "C", "N"};
    const std::string dashes = "QMMM: " + std::string(72, '-') + "\n";
    {
        Unit_capture log(6);
        qmmm_module::print_link_atom_info({s.qm_positions.data(), 9}, labels.data());
        EXPECT_EQ(log.text(),
                  "\nQMMM: Link Atom Information\n" + dashes +
                      "QMMM:  nlink =     2                   Link Coords              Resp "
                      "Charges\n"
                      "QMMM:    MM(typ)  -  QM(typ)      X         Y         Z         MM        "
                      "QM\n"
                      "QMMM:     1 CT        2 C        2.000     2.500     3.000     0.250     "
                      "0.125\n"
                      "QMMM:     3 N         2 C        3.500     4.000     4.500    -0.500     "
                      "0.125\n" +
                      dashes);
    }
    // Silent in the later passes of adaptive QM/MM.
    s.qm_report_switch = 1;
    Unit_capture log(6);
    qmmm_module::print_link_atom_info({s.qm_positions.data(), 9}, labels.data());
    EXPECT_EQ(log.text(), "");
}

// Total charge of the engine array in electrons.
double total_e(const std::vector<double>& q) {
    // The 0.0 start value makes the sum run in double; with an integer 0 the partial sums would be
    // truncated.
    return std::accumulate(q.begin(), q.end(), 0.0) / 18.2223;
}

// Gathers the description of the region that qmmm_adjust_q takes. The spans point into the arrays
// of qmmm_struct and do not own them, so the result must be built after region and link and not be
// kept across another region, which may reallocate them.
qmmm_module::Adjust_q_region adjust_region() {
    const auto& s = qmmm_struct;
    const auto ints = [](const Allocatable<std::int32_t>& a) {
        return std::span<const std::int32_t>(a.data(), static_cast<std::size_t>(a.size()));
    };
    return {s.nquant,
            s.nquant_plus_nlink,
            s.nlink,
            ints(s.qm_atom_number_list),
            ints(s.qm_atom_mask),
            ints(s.link_partner_mask)};
}

TEST_F(Link_atoms, ChargeShiftsKeepTheTotalWithTheirReports) {
    // Eight atoms on a line; QM atoms 3, 4; link bonds 2-3 and 4-5. Atoms 1 and 6 are the
    // nearest free atoms of the two link partners; atom 7 and 1 tie for partner 2 when moved.
    std::vector<double> x;
    for (int a = 0; a < 8; ++a)
        x.insert(x.end(), {1.5 * a, 0.0, 0.0});
    const std::vector<double> q0 = {0.1, -0.25, 0.3, 0.45, -0.2, 0.15, -0.1, 0.05};
    std::vector<double> q;
    for (double v : q0)
        q.push_back(v * 18.2223);
    region(8, {3, 4}, {6, 6});
    link({{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}});
    ASSERT_EQ(qmmm_struct.nlink, 2);
    const double before = total_e(q);
    for (const int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        // The adjustment works in place, so each mode starts from its own copy of the charges.
        std::vector<double> c = q;
        Unit_capture log(6);
        // The charges sum to 0.5. QM atoms 3 and 4 and partners 2 and 5 take 0.3 of that away, and
        // the region is given a charge of 1, so the free atoms must absorb 0.3 - 1 = -0.7. Mode 1
        // splits it over the nearest free atom of each partner, -0.35 on atoms 1 and 6; mode 2
        // over the four free atoms, -0.175 each.
        qmmm_module::qmmm_adjust_q(mode, 8, adjust_region(), c.data(), 1, true, x.data(), 0);
        // The QM region now carries 1 e; the MM atoms the rest of the old total.
        double free = 0;
        for (int a : {1, 6, 7, 8})
            free += c[a - 1] / 18.2223;
        EXPECT_NEAR(free + 1.0, before, 1e-12);
        const double removed = 0.3 + 0.45 - 0.25 - 0.2;
        if (mode == 1) {
            EXPECT_NEAR(c[0] / 18.2223, 0.1 + (removed - 1) / 2, 1e-12);
            EXPECT_NEAR(c[5] / 18.2223, 0.15 + (removed - 1) / 2, 1e-12);
            EXPECT_EQ(log.text(),
                      "QMMM: ADJUSTING CHARGES\n"
                      "QMMM: " +
                          std::string(70, '-') +
                          "\n"
                          "QMMM: adjust_q = 1\n"
                          "QMMM: Adjusting the charge of closest nlink MM atoms to MM link pairs\n"
                          "QMMM: to conserve total charge.\n"
                          "QMMM: Atoms being adjusted =      1     6\n"
                          "QMMM:                                  qm_charge =    1\n"
                          "QMMM:      QM atom RESP charge sum (inc MM link) =    0.300\n"
                          "QMMM: Adjusting selected MM atom resp charges by =   -0.350\n"
                          "QMMM:               Sum of MM + QM region is now =    0.500\n"
                          "QMMM: " +
                          std::string(70, '-') + "\n");
        } else {
            for (int a : {1, 6, 7, 8})
                EXPECT_NEAR(c[a - 1] / 18.2223, q0[a - 1] + (removed - 1) / 4, 1e-12) << a;
            EXPECT_NE(log.text().find("QMMM: Adjusting each MM atom resp charge by =   -0.175"),
                      std::string::npos)
                << log.text();
        }
    }
    // A tie: atom 1 and atom 7 at the same distance from partner 2 when atom 7 moves there;
    // the higher atom number wins.
    std::vector<double> y = x;
    // Elements 18 and 19 are x and y of atom 7. It moves to (1.5, 1.5, 0), which is 1.5 from
    // partner 2 at (1.5, 0, 0), just as atom 1 at the origin is.
    y[18] = 1.5;
    y[19] = 1.5;
    std::vector<double> c = q;
    {
        Unit_capture log(6);
        qmmm_module::qmmm_adjust_q(1, 8, adjust_region(), c.data(), 0, true, y.data(), 0);
        EXPECT_NE(log.text().find("Atoms being adjusted =      7     6"), std::string::npos)
            << log.text();
    }
    // qmmm_int 5 keeps the charges in the engine's arrays and saves zeros.
    qmmm_nml.qmmm_int = 5;
    std::vector<double> scaled(8, 0.5), d = q;
    qmmm_module::qm_zero_charges(d.data(), scaled.data(), true);
    qmmm_module::qm_zero_mm_link_pair_main_chg(2, {qmmm_struct.link_atom_pairs.data(), 4}, d.data(),
                                               scaled.data(), true);
    EXPECT_EQ(d, q);
    EXPECT_EQ(qmmm_struct.qm_topology_charges(1), 0.0);
    qmmm_nml.qmmm_int = 1;
    qmmm_struct.link_charge_first_call = 1;
    // With qmmm_int back at 1 and the first-call flag set again, the same two calls now clear QM
    // atoms 3 and 4 and partners 2 and 5. The old charges must be saved on the way, since the
    // restoration below has no other source for them.
    qmmm_module::qm_zero_charges(d.data(), scaled.data(), true);
    qmmm_module::qm_zero_mm_link_pair_main_chg(2, {qmmm_struct.link_atom_pairs.data(), 4}, d.data(),
                                               scaled.data(), true);
    for (int a : {2, 3, 4, 5})
        EXPECT_EQ(d[a - 1], 0.0) << a;
    EXPECT_EQ(qmmm_struct.link_partner_charges(2), q[4]);
    // Restoring with chg_lambda 0.5 halves only the scaled copy.
    qmmm_module::qmmm_restore_mm_charges(2, {qmmm_struct.qm_topology_charges.data(), 2}, d.data(),
                                         scaled.data(), {qmmm_struct.qm_atom_number_list.data(), 2},
                                         0.5, 2, {qmmm_struct.link_atom_pairs.data(), 4},
                                         {qmmm_struct.link_partner_charges.data(), 2}, true);
    EXPECT_EQ(d, q);
    // The scaled copy holds electrons times chg_lambda, 0.225 for QM atom 4 and -0.1 for link
    // partner 5. The engine array gets its saved values back unscaled, hence the exact comparison
    // above.
    EXPECT_NEAR(scaled[3], 0.5 * 0.45, 1e-15);
    EXPECT_NEAR(scaled[4], 0.5 * -0.2, 1e-15);
}

TEST_F(Link_atoms, ChargeShiftRefusals) {
    std::vector<double> x(12, 0.0), q(4, 1.0);
    struct Case {
        const char* name;
        int mode;
        int vsolv;
        std::string log;
    };
    const Case cases[] = {
        {"adjust_q 1 without link atoms", 1, 0,
         " KESTRO BOMB in subroutine qmmm_adjust_q\n"
         " QMMM: Error adjust_q=1 requires natom-(nquant+nlink)>=nlink\n and nlink>0 abort\n"},
        {"adjust_q 2 with vsolv", 2, 1,
         " KESTRO BOMB in subroutine qmmm_adjust_q\n"
         " QMMM: Error adjust_q=2 not currently available with the vsolv method.\n"
         " set either vsolv=0 or adjust_q /= 2.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        region(4, {1, 2}, {6, 6});
        // Neither bond crosses the boundary, so nlink is 0. That is what stops adjust_q 1,
        // although two free atoms are there to take charge. Mode 2 does not need link atoms and so
        // reaches its own refusal of vsolv.
        link({{1, 2}, {3, 4}});
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] {
                      qmmm_module::qmmm_adjust_q(c.mode, 4, adjust_region(), q.data(), 0, true,
                                                 x.data(), c.vsolv);
                  }),
                  1);
        EXPECT_EQ(log.text(), c.log);
    }
    // A region of every atom returns at once.
    region(2, {1, 2}, {6, 6});
    std::vector<double> two = {1.0, 2.0};
    // There is no link atom here either, which stopped adjust_q 1 above, so the return for a
    // region without MM atoms has to come before that check.
    qmmm_module::qmmm_adjust_q(1, 2, adjust_region(), two.data(), 0, true, x.data(), 0);
    EXPECT_EQ(two[1], 2.0);
}

} // namespace
} // namespace kestro
