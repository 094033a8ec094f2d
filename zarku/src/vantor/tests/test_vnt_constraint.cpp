// Constraints of the delocalised coordinates on small molecules: each constraint tied to the
// primitive that measures it (checked against the geometry itself), held fixed through a step
// of the other coordinates and its back-transformation; the refusals; and residue creation.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/vnt_residues.h"
#include "zarku/src/vantor/vnt_hdlc_constraint.h"

namespace zarku {
namespace {

using namespace vnthdlc_hdlclib;
using namespace testing::molecules;
using testing::column;
using testing::contains;
using testing::flat_xyz;
using testing::make_residue;
using testing::primitives;
using testing::reset_hdlc;
using testing::run_guarded;
using testing::values;
using vnthdlc_matrixlib::Matrix;
using Spec = std::array<std::int32_t, 5>;
namespace ml = vnthdlc_matrixlib;

using Constraints = testing::Residue_test;

// The constraint matrix of a residue holding atoms at (global numbers).
Matrix assigned(const std::vector<Spec>& specs, const std::vector<std::int32_t>& at, bool dlc,
                std::int32_t& ncons) {
    // The constraints are handed over as one list of five integers each: the type followed by four
    // atom places, unused ones zero.
    std::vector<std::int32_t> flat;
    for (const Spec& s : specs)
        flat.insert(flat.end(), s.begin(), s.end());
    const std::vector<double> zeros(specs.size(), 0.0);
    Matrix cons;
    // ncons is an output: the number of constraints that belong to this residue, which can be
    // smaller than the number given. The reference values are all zero.
    vnthdlc_constraint::assign_cons(cons, flat, static_cast<std::int32_t>(specs.size()), zeros, 1,
                                    static_cast<std::int32_t>(at.size()), at, dlc, ncons);
    return cons;
}

// Numbers from 1, for a residue that covers the whole molecule.
std::vector<std::int32_t> first_atoms(std::int32_t n) {
    std::vector<std::int32_t> at;
    for (std::int32_t i = 1; i <= n; ++i)
        at.push_back(i);
    return at;
}

// Atoms are numbered from 1, as in the constraints; the same holds for the angle and the torsion.
double distance(const Molecule& m, std::int32_t a, std::int32_t b) {
    const Vec d = m.at(a) - m.at(b);
    return std::sqrt(dot(d, d));
}
// Angle at atom b, between 0 and pi.
double angle(const Molecule& m, std::int32_t a, std::int32_t b, std::int32_t c) {
    return std::acos(dot(unit(m.at(a) - m.at(b)), unit(m.at(c) - m.at(b))));
}
// Dihedral a-b-c-d from atan2 of the usual normals, with the sign of the primitive module.
double torsion(const Molecule& m, std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    const Vec b1 = m.at(b) - m.at(a), b2 = m.at(c) - m.at(b), b3 = m.at(d) - m.at(c);
    const Vec n1 = cross(b1, b2), n2 = cross(b2, b3);
    // The first argument is |n1||n2| times the sine and the second the same factor times the
    // cosine, so the normals need no scaling, but b2 must be a unit vector. Unlike an arc cosine
    // this keeps the sign.
    return std::atan2(dot(cross(n1, n2), unit(b2)), dot(n1, n2));
}

// Difference of two values, torsions compared modulo 2 pi.
double same_angle(double a, double b) {
    // The result lies between -pi and pi: 3.1 and -3.1 differ by 6.2, which becomes about -0.083.
    // Lengths can pass through as well, since the deviations tested are far below pi.
    return std::remainder(a - b, 2.0 * pi);
}

// CO2 bent to 177 degrees: linear for the primitive generator, yet a measurable angle.
Molecule nearly_straight_co2() {
    // The carbon sits at the origin and each oxygen is turned by 88.5 degrees from the z axis, to
    // either side, so the angle between them is 177 degrees.
    const double half = 0.5 * 177.0 * pi / 180.0;
    Molecule m;
    m.add(6, {0, 0, 0});
    m.add(8, {2.2 * std::sin(half), 0.0, 2.2 * std::cos(half)});
    m.add(8, {-2.2 * std::sin(half), 0.0, 2.2 * std::cos(half)});
    return m;
}

struct Held {
    std::function<double(const Molecule&)> value; // the constrained quantity, from geometry
};

// held follows the order of specs, one function per constraint, and check looks at the index
// tables of the finished residue.
struct Case {
    const char* name;
    Molecule m;
    bool dlc;
    std::vector<Spec> specs;
    std::vector<Held> held; // one per constraint
    std::function<void(const Residue_type&)> check;
};

TEST_F(Constraints, EachConstraintNamesItsPrimitiveAndStaysFixed) {
    const Molecule bu = butane(), by = butyne(), co = nearly_straight_co2();
    // Types used here: 1 bond, 2 angle, 3 torsion, 4 Cartesian, 5 bond difference. A Cartesian row
    // names its atom first and the component as a negative number in the third atom place, so {4,
    // 2, 0, -2, 0} is y of atom 2.
    const Case cases[] = {
        {"bond on unbonded atoms adds a stretch",
         bu,
         true,
         {{1, 1, 4, 0, 0}},
         {{[](const Molecule& m) { return distance(m, 1, 4); }}},
         [](const Residue_type& r) {
             // Butane has 13 bonds, so the added stretch is number 14. Row 6 of icons holds the
             // number of the primitive that measures the constraint.
             EXPECT_EQ(r.nconn, 14);
             EXPECT_EQ(r.icons(6, 1), 14);
             EXPECT_EQ(r.iconn(1, 14), 1);
             EXPECT_EQ(r.iconn(2, 14), 4);
         }},
        {"angle after two linear bends",
         by,
         false,
         {{2, 8, 4, 3, 0}},
         {{[](const Molecule& m) { return angle(m, 8, 4, 3); }}},
         [](const Residue_type& r) {
             // The count stays at 14, so the constraint must have found the angle 8-4-3 among the
             // existing bends, behind the linear ones.
             EXPECT_EQ(r.nbend, 3 * 2 + 2 + 3 * 2); // no bend appended
         }},
        {"reversed torsion",
         bu,
         true,
         {{3, 4, 3, 2, 1}},
         {{[](const Molecule& m) { return torsion(m, 1, 2, 3, 4); }}},
         [](const Residue_type& r) {
             // Primitives are numbered stretches first, then bends, then torsions, so taking off
             // the first two counts gives the column in irots.
             const std::int32_t k = r.icons(6, 1) - r.nconn - r.nbend;
             EXPECT_EQ(r.irots(1, k) + r.irots(4, k), 5); // the stored 1-2-3-4 or 4-3-2-1
         }},
        {"Cartesian y of atom 2",
         bu,
         false,
         {{4, 2, 0, -2, 0}},
         {{[](const Molecule& m) { return m.at(2)[1]; }}},
         [](const Residue_type& r) {
             // Cartesians follow the internal primitives, three per atom: y of atom 2 is 3 * (2 -
             // 1) + 2 = 5.
             EXPECT_EQ(r.icons(6, 1), r.nconn + r.nbend + r.nrots + 5); // no linear bends
         }},
        {"bond difference",
         bu,
         true,
         {{5, 1, 2, 3, 0}},
         {{[](const Molecule& m) {
             return std::sqrt(2.0) * (distance(m, 1, 2) - distance(m, 2, 3));
         }}},
         [](const Residue_type& r) {
             // The constraint occupies the last row of UT. Row 6 of icons names the stretch that
             // counts positively and row 4 the one that counts negatively; all other primitives
             // must have no share in it.
             const std::int32_t last = r.ut.nrow;
             for (std::int32_t j = 1; j <= r.np; ++j) {
                 const double expected = j == r.icons(6, 1)   ? std::sqrt(2.0)
                                         : j == r.icons(4, 1) ? -std::sqrt(2.0)
                                                              : 0.0;
                 EXPECT_EQ(r.ut(last, j), expected) << j;
             }
         }},
        {"appended bend moves an earlier Cartesian index",
         co,
         false,
         {{4, 2, 0, -1, 0}, {2, 2, 1, 3, 0}},
         {{[](const Molecule& m) { return m.at(2)[0]; }},
          {[](const Molecule& m) { return angle(m, 2, 1, 3); }}},
         [](const Residue_type& r) {
             EXPECT_EQ(r.nbend, 2); // the linear bend and the appended angle
             // Two stretches and two bends, plus one because the linear bend takes two primitives,
             // put the angle at 5 and x of atom 2 at 5 + 4 = 9. The Cartesian constraint comes
             // first in the list, so its index has to be raised when the angle is appended after
             // it; otherwise it would stay at 8.
             EXPECT_EQ(r.icons(6, 1), 2 + 2 + 1 + 0 + 4);
             EXPECT_EQ(r.icons(6, 2), 2 + 2 + 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The residue kind is global, so it is set again for each case.
        reset_hdlc(c.dlc);
        vnt_global::printl = 4;
        const auto o = run_guarded("cons", [&] {
            std::int32_t ncons = 0;
            const Matrix cns = assigned(c.specs, first_atoms(c.m.natom()), c.dlc, ncons);
            ASSERT_EQ(ncons, static_cast<std::int32_t>(c.specs.size()));
            // The columns of cns become rows of UT when the residue is created; the returned
            // reference is the one the later steps work on.
            Residue_type& r = make_residue(c.m, 1, false, cns);
            ASSERT_EQ(r.ncons, ncons);
            c.check(r);
            const std::vector<double> x0 = flat_xyz(c.m);
            for (std::int32_t k = 1; k <= ncons; ++k) {
                // The constrained coordinate is the quantity itself (last rows of UT).
                const std::vector<double> q0 = testing::hdlc_values(r, x0);
                // The constrained coordinates are the last ncons values. Butane with DLC has 36
                // rows, so with one constraint it is element 35, counted from 0.
                EXPECT_NEAR(same_angle(q0[static_cast<std::size_t>(r.ut.nrow - ncons + k - 1)],
                                       c.held[static_cast<std::size_t>(k - 1)].value(c.m)),
                            0.0, 1e-12);
            }
            // A step of the active coordinates only, and back to Cartesians.
            std::vector<double> q = testing::hdlc_values(r, x0);
            q.resize(static_cast<std::size_t>(r.ut.nrow));
            Matrix qm = column(q);
            // Takes the constrained values off the end of the coordinates, leaving the active ones
            // for the step. hdlc_rest_cons below is the counterpart and must follow before the
            // conversion, which needs the full length.
            hdlc_split_cons(r, qm, true);
            ASSERT_EQ(qm.nrow, r.ut.nrow - ncons);
            const std::vector<double> step =
                testing::random_vector(static_cast<std::size_t>(qm.nrow), 0.02, 5);
            for (std::int32_t i = 1; i <= qm.nrow; ++i)
                qm(i, 1) += step[static_cast<std::size_t>(i - 1)];
            hdlc_rest_cons(r, qm);
            ASSERT_EQ(qm.nrow, r.ut.nrow);
            // The back-transformation starts from the old geometry and replaces it by the new one.
            Matrix xyz = column(x0, "xyz");
            // Set beforehand so that the flag afterwards speaks for this conversion.
            r.valid = true;
            coord_hdlc_to_cart(r, xyz, qm);
            ASSERT_TRUE(r.valid);
            Molecule moved = c.m;
            double shift = 0.0;
            for (std::int32_t a = 1; a <= moved.natom(); ++a)
                for (std::int32_t d = 0; d < 3; ++d) {
                    // The column counts x, y, z atom by atom from 1, whereas moved.r counts atoms
                    // and components from 0.
                    const double v = xyz(3 * (a - 1) + d + 1, 1);
                    shift = std::max(shift, std::abs(v - moved.r[a - 1][d]));
                    moved.r[a - 1][d] = v;
                }
            // Makes sure the molecule moved at all; otherwise the constraints below would hold
            // trivially.
            EXPECT_GT(shift, 1e-3);
            for (std::int32_t k = 1; k <= ncons; ++k) {
                const Held& h = c.held[static_cast<std::size_t>(k - 1)];
                // Looser than the 1e-12 used before the step, as the back-transformation
                // contributes its own error.
                EXPECT_NEAR(same_angle(h.value(moved), h.value(c.m)), 0.0, 1e-10)
                    << "constraint " << k;
            }
        });
        EXPECT_EQ(o.status, 0) << o.report << o.log;
    }
}

TEST_F(Constraints, StretchesAddedForConstraints) {
    // Two constraints naming one missing bond add it twice; a bond difference reports both
    // of its parts.
    Matrix cons = ml::matrix_create(7, 3, "constraints");
    // One column per constraint: rows 1 to 4 the atoms, row 5 the type, row 7 the reference value.
    const double columns[3][7] = {
        {1, 4, 0, 0, 1, 0, 2.5}, {4, 1, 0, 0, 1, 0, 2.5}, {1, 2, 3, 0, 5, 0, 0.0}};
    for (std::int32_t c = 1; c <= 3; ++c)
        for (std::int32_t r = 1; r <= 7; ++r)
            cons(r, c) = columns[c - 1][r - 1];
    Int_list icons, iconn;
    Real_list vcons;
    icons.allocate(6, 3);
    vcons.allocate(3);
    iconn.allocate(2, 3);
    // A chain 1-2-3-4 with each pair stored in descending order, so the bond 1-2 must be found
    // whichever way round it is written.
    const std::int32_t pairs[3][2] = {{2, 1}, {3, 2}, {4, 3}};
    for (std::int32_t j = 1; j <= 3; ++j) {
        iconn(1, j) = pairs[j - 1][0];
        iconn(2, j) = pairs[j - 1][1];
    }
    // Both input and output: it enters with the three bonds and comes back with the added ones.
    std::int32_t nconn = 3;
    vnt_global::printl = 4;
    const auto o = run_guarded(
        "ci", [&] { vnthdlc_constraint::ci_cons(cons, 3, icons, vcons, nconn, iconn); });
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(nconn, 5);
    EXPECT_EQ(icons(6, 1), 4);
    EXPECT_EQ(icons(6, 2), 5);
    // For the difference, the bond 1-2 is stretch 1 and goes to row 6, the bond 2-3 is stretch 2
    // and goes to row 4.
    EXPECT_EQ(icons(6, 3), 1);
    EXPECT_EQ(icons(4, 3), 2);
    // The reference value is carried over from row 7 of the constraint matrix.
    EXPECT_EQ(vcons(1), 2.5);
    EXPECT_TRUE(contains(o.report, "         ... adding stretch    1 -    4 to constrain it as "
                                   "bond    4\n"))
        << o.report;
    EXPECT_TRUE(contains(o.report, "       ... positive part of diffbond:    1\n"));
    EXPECT_TRUE(contains(o.report, "       ... negative part of diffbond:    2\n"));
}

TEST_F(Constraints, Refusals) {
    struct Refusal {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    // Declared outside the table because the functions that write to them run later, in the loop.
    std::int32_t ncons = 0, ninner = 0, nouter = 0;
    // Atoms 1 to 3 are inner and 4 to 6 outer; a code of zero leaves an atom free.
    const std::vector<std::int32_t> spec_code(6, 0), region = {1, 1, 1, 0, 0, 0};
    const Refusal refusals[] = {
        {"atoms of two residues",
         [&] {
             // Atom 3 belongs to the residue and atom 4 does not. A constraint with no atom in the
             // residue is a different matter, see the end of this test.
             assigned({{1, 3, 4, 0, 0}}, {1, 2, 3}, false, ncons);
         },
         "Constraint     3 -     4 -     0 -     0 crosses residue boundary!"},
        {"Cartesian in a DLC residue",
         [&] {
             assigned({{4, 2, 0, -1, 0}}, {1, 2, 3}, true, ncons);
         },
         "Constraint     2: no Cartesian components can be constrained with DLC"},
        {"Cartesian component out of range",
         [&] {
             assigned({{4, 2, 0, 0, 0}}, {1, 2, 3}, false, ncons);
         },
         "Constraint     2: Cartesian component     0 is not 1, 2 or 3"},
        {"unknown type",
         [&] {
             assigned({{7, 1, 2, 0, 0}}, {1, 2, 3}, false, ncons);
         },
         "crosses residue boundary!"},
        {"inner and outer atoms",
         [&] {
             // The first constraint lies inside the inner region and passes; the second joins atom
             // 3 to atom 4 and is reported by its number, counted from 1.
             const std::vector<std::int32_t> specs = {1, 1, 2, 0, 0, 1, 3, 4, 0, 0};
             vnthdlc_constraint::get_cons_regions(2, specs, 6, spec_code, region, ninner, nouter);
         },
         "Constraint     2 crosses inner/outer boundary!\niconstr=    1    3    4    0    0"},
        {"frozen atom",
         [&] {
             const std::vector<std::int32_t> specs = {2, 4, 5, 6, 0};
             std::vector<std::int32_t> frozen = spec_code;
             // Element 4 is atom 5, the apex of the constrained angle; the shared codes stay
             // untouched because frozen is a copy.
             frozen[4] = -1;
             vnthdlc_constraint::get_cons_regions(1, specs, 6, frozen, region, ninner, nouter);
         },
         "Constraint     1 includes frozen atom     5"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const auto o = run_guarded("refuse", r.call);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(contains(o.report, r.message)) << o.report;
        EXPECT_TRUE(contains(o.report, "Constraints error"));
        // These refusals ask for a stop, whereas the test after this one expects an abort.
        EXPECT_TRUE(contains(o.log, "HDLC-errflag, action: stop"));
    }

    // Another residue's constraint is passed over; regions are counted.
    const auto o = run_guarded("quiet", [&] {
        // Atoms 4 and 5 are both outside the residue, so that constraint is left to another one;
        // 1-2 remains and gives one column.
        const Matrix cons = assigned({{1, 4, 5, 0, 0}, {1, 1, 2, 0, 0}}, {1, 2, 3}, false, ncons);
        EXPECT_EQ(cons.ncol, 1);
        // The bonds 1-2 and 2-3 count as inner and the angle 4-5-6 as outer, hence 2 and 1 below.
        const std::vector<std::int32_t> specs = {1, 1, 2, 0, 0, 2, 4, 5, 6, 0, 1, 2, 3, 0, 0};
        vnthdlc_constraint::get_cons_regions(3, specs, 6, spec_code, region, ninner, nouter);
    });
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(ncons, 1);
    EXPECT_EQ(ninner, 2);
    EXPECT_EQ(nouter, 1);
}

TEST_F(Constraints, ConstraintOutsideTheCoordinateSpaceAborts) {
    // The angle of straight CO2 has a zero derivative row: no delocalised coordinate carries
    // it, so one active vector too many is left.
    reset_hdlc(true);
    const auto o = run_guarded("outside", [&] {
        std::int32_t ncons = 0;
        const Matrix cns = assigned({{2, 2, 1, 3, 0}}, first_atoms(3), true, ncons);
        make_residue(co2(30.0), 1, false, cns);
    });
    EXPECT_EQ(o.status, 1);
    // Three atoms give 9 - 6 = 3 delocalised coordinates, and one constraint leaves 2 active ones.
    EXPECT_TRUE(contains(o.report, "Too many active vectors, required:     2")) << o.report;
    EXPECT_TRUE(contains(o.log, "HDLC-errflag, action: abort"));
}

TEST_F(Constraints, SplitAndRestoreWithoutConstraints) {
    Real_list vcons;
    vcons.allocate(1);
    // Nine values are the full set for three atoms when the residue is not DLC.
    Matrix q = column({1, 2, 3, 4, 5, 6, 7, 8, 9});
    vnthdlc_constraint::split_cons(q, true, false, 3, 0, vcons);
    // Without constraints nothing is taken off and only the name changes; its beginning is
    // compared, so text after it does not matter.
    EXPECT_EQ(q.name.substr(0, 11), "HDLC active");
    EXPECT_EQ(q.nrow, 9);
    vnthdlc_constraint::rest_cons(q, false, 3, 0, vcons);
    EXPECT_EQ(q.name.substr(0, 8), "HDLC all");
    EXPECT_EQ(values(q), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(Constraints, CopyCoordsCopiesTheFirstValuesOnly) {
    const std::vector<double> source = {1.5, -2.0, 3.25, 4.0};
    // Prefilled with 9.0 to show that the elements beyond the three copied ones are left alone.
    std::vector<double> destination(5, 9.0);
    vnthdlc_constraint::copy_coords(destination, source, 3);
    EXPECT_EQ(destination, (std::vector<double>{1.5, -2.0, 3.25, 9.0, 9.0}));
    // A negative count is refused, and so is 5, which would fit the destination but exceeds the
    // four values of the source.
    for (const std::int32_t n : {-1, 5}) {
        const auto o =
            run_guarded("copy", [&] { vnthdlc_constraint::copy_coords(destination, source, n); });
        EXPECT_EQ(o.status, 1) << n;
        EXPECT_TRUE(contains(o.report, "copy_coords: " + std::to_string(n) +
                                           " values asked of arrays of 4 and 5"))
            << o.report;
    }
}

TEST_F(Constraints, ResidueCreation) {
    // Links of two residues created in slot order.
    reset_hdlc(true, false, 2);
    auto o = run_guarded("links", [&] {
        make_residue(water(), 1);
        make_residue(water({8, 0, 0}), 2);
    });
    ASSERT_EQ(o.status, 0) << o.report;
    EXPECT_EQ(hdlc.ngroups, 2);
    // The residues form a list linked both ways by slot number, with -1 marking either end.
    EXPECT_EQ(slot(1).prev, -1);
    EXPECT_EQ(slot(1).next, 2);
    EXPECT_EQ(slot(2).prev, 1);
    EXPECT_EQ(slot(2).next, -1);

    // Without a connection matrix: every pair a stretch, and the constraints are not used.
    reset_hdlc(false);
    o = run_guarded("pairs", [&] {
        std::int32_t ncons = 0;
        const Matrix cns = assigned({{1, 1, 4, 0, 0}}, first_atoms(14), false, ncons);
        const Residue_type& r = make_residue(butane(), 1, true, cns);
        // Fourteen atoms make 14 * 13 / 2 = 91 pairs, and the 42 Cartesians complete the
        // primitives.
        EXPECT_EQ(r.nconn, 91);
        EXPECT_EQ(r.nbend, 0);
        EXPECT_EQ(r.nrots, 0);
        EXPECT_EQ(r.ncons, 0);
        EXPECT_EQ(r.np, 91 + 42);
    });
    EXPECT_EQ(o.status, 0) << o.report;

    // "i weight" rows, reference values and the old geometry.
    for (bool dlc : {true, false}) {
        SCOPED_TRACE(dlc ? "DLC" : "HDLC");
        reset_hdlc(dlc);
        o = run_guarded("create", [&] {
            std::int32_t ncons = 0;
            const Matrix cns =
                assigned({{1, 1, 4, 0, 0}, {2, 1, 2, 3, 0}}, first_atoms(14), dlc, ncons);
            const Molecule m = butane();
            Residue_type& r = make_residue(m, 1, false, cns);
            // Constrained coordinates get no weight: 42 - 6 - 2 = 34 rows remain with DLC and 42 -
            // 2 = 40 without.
            EXPECT_EQ(r.iweight.nrow, 42 - (dlc ? 6 : 0) - 2);
            EXPECT_EQ(r.iweight.name.substr(0, 8), "i weight");
            // Unit atom weights: every active coordinate a unit vector of weight 1.
            for (double w : r.iweight.data.flat())
                EXPECT_NEAR(w, 1.0, 1e-12);
            EXPECT_TRUE(r.lbias);
            EXPECT_TRUE(r.valid);
            EXPECT_EQ(r.gauge, 0);
            // The reference values start with the stretches, so the first nconn of them are
            // distances, the one added for the constraint 1-4 included.
            for (std::int32_t k = 1; k <= r.nconn; ++k)
                EXPECT_NEAR(r.bias(k), distance(m, r.iconn(1, k), r.iconn(2, k)), 1e-12);
            const std::vector<double> p = primitives(r, flat_xyz(m));
            // Compared for equality, because both sides come from the same primitives at the same
            // geometry.
            for (std::int32_t k = 1; k <= r.np; ++k)
                EXPECT_EQ(r.bias(k), p[static_cast<std::size_t>(k - 1)]) << k;
            EXPECT_EQ(values(r.oldxyz), flat_xyz(m));
            EXPECT_EQ(r.oldxyz.name.substr(0, 7), "old XYZ");
        });
        EXPECT_EQ(o.status, 0) << o.report;
    }
}

} // namespace
} // namespace zarku
