// Proton chemical shifts: the ring current of a proton on the axis of a regular benzene ring
// against its closed form, the peptide-group and electrostatic parts against sums taken here,
// forces against central differences of the penalty for every penalty kind, the shared mean
// of a proton group, window edges, and the reader's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/nmr_records.h"
#include "kestro/restraints/chemical_shifts.h"
#include "kestro/restraints/restraint_tables.h"
#include "kestro/restraints/tests/small_peptide.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
using restraints::wremar;

struct Atom {
    std::string name, residue;
    int number;
    double x, y, z;
};

// Labels as the second option pass writes them; positions into x.
std::vector<double> load(const std::vector<Atom>& atoms) {
    std::vector<double> x;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        const Atom& a = atoms[i];
        restraint_test::set_label(static_cast<int>(i + 1), a.name, a.residue, a.number);
        x.insert(x.end(), {a.x, a.y, a.z});
    }
    return x;
}

struct Outcome {
    int status;
    std::string log;
    double energy;
};

Outcome call(const std::string& group, int ipnlty, const std::vector<double>& x,
             std::vector<double>& f, bool reread = true) {
    std::ofstream("shifts.in") << group;
    file_io_dat::redir[4] = "shifts.in";
    file_io_dat::iredir[4] = 9;
    restraints::nmr1.ipnlty = ipnlty;
    if (reread)
        cshf_reset();
    f.assign(x.size(), 0.0);
    kestro::testing::Unit_capture out(6);
    const int status = kestro::testing::exit_status_of(
        [&] { cshf(static_cast<std::int32_t>(x.size() / 3), x.data(), f.data()); });
    return {status, out.text(), wremar.shift};
}

class Shifts : public ::testing::Test {
protected:
    void SetUp() override {
        wremar = {};
        restraints::nmr1 = {};
    }
    void TearDown() override {
        cshf_reset();
        file_io_dat::iredir.fill(0);
        restraints::nmr2 = {};
        if (units::is_open(restraints::shift_report_unit))
            units::close(restraints::shift_report_unit);
    }
    kestro::testing::Scratch_folder dir_{"shifts"};
};

// A regular hexagon of radius a in the z = 0 plane, counter-clockwise seen from +z, and a
// proton at height h on its axis, bonded to an N of its own residue.
std::vector<Atom> benzene(double a, double h) {
    std::vector<Atom> atoms;
    const char* names[] = {"CG", "CD1", "CE1", "CZ", "CE2", "CD2"};
    for (int k = 0; k < 6; ++k)
        atoms.push_back(
            {names[k], "PHE", 1, a * std::cos(k * M_PI / 3), a * std::sin(k * M_PI / 3), 0.0});
    atoms.push_back({"N", "ALA", 2, 0.3, 0.2, h + 0.95});
    atoms.push_back({"H", "ALA", 2, 0.0, 0.0, h});
    return atoms;
}

const std::string ring_group =
    " &shf nring=1, natr=6, iatr(1,1)=1,2,3,4,5,6, str=1.3, namr='PHE  1',\n"
    "  nprot=1, iprot=8, obs=-50.0, wt=1.0, prottype='DRNA', nter=1, cter=1 /\n";

TEST_F(Shifts, AProtonOnABenzeneAxisHasTheRingCurrentOfTheClosedForm) {
    const double a = 1.39;
    for (const double h : {1.2, 2.5, -3.0}) {
        const std::vector<double> x = load(benzene(a, h));
        std::vector<double> f;
        const Outcome r = call(ring_group, 2, x, f);
        ASSERT_EQ(r.status, -1) << r.log;
        // Counter-clockwise ring: normal +z, sign -1 (shielded above and below the ring).
        const double closed =
            -5.4548 * 1.3 * 6 * a * a * std::sin(M_PI / 3) / std::pow(a * a + h * h, 1.5);
        EXPECT_NEAR(std::sqrt(r.energy) - 50.0, closed, 1e-11) << h;
    }
}

// The electrostatic part by its definition: -5.99 sum q (u . v) / (|u|^3 |v|).
double elec(const std::vector<double>& x, int h, int heavy,
            const std::vector<std::pair<int, double>>& q) {
    auto p = [&x](int a, int c) { return x[3 * (a - 1) + c]; };
    double v[3], lv = 0, s = 0;
    for (int c = 0; c < 3; ++c) {
        v[c] = p(h, c) - p(heavy, c);
        lv += v[c] * v[c];
    }
    lv = std::sqrt(lv);
    for (auto [a, charge] : q) {
        double u[3], lu = 0, uv = 0;
        for (int c = 0; c < 3; ++c) {
            u[c] = p(a, c) - p(h, c);
            lu += u[c] * u[c];
            uv += u[c] * v[c];
        }
        lu = std::sqrt(lu);
        s += charge * uv / (lu * lu * lu * lv);
    }
    return -5.99 * s;
}

TEST_F(Shifts, ThePeptideAndElectrostaticPartsFollowTheirDefinitions) {
    // Residues 1 and 2 make one peptide group (C, O of 1, N of 2); the proton HA of residue 3
    // sees it, the charges of the chain ends and no ring (the only ring is far away).
    const std::vector<Atom> atoms = {
        {"CA", "ALA", 1, 0.0, 0.0, 0.0},  {"C", "ALA", 1, 1.5, 0.1, 0.0},
        {"O", "ALA", 1, 2.1, 1.1, 0.1},   {"N", "GLY", 2, 2.2, -1.1, -0.1},
        {"H", "GLY", 2, 1.8, -2.0, -0.2}, {"CA", "GLY", 2, 3.6, -1.2, 0.0},
        {"CA", "SER", 3, 2.5, 1.0, 3.1},  {"HA", "SER", 3, 2.9, 1.6, 3.8},
        {"CG", "PHE", 4, 200, 0, 0},      {"CD1", "PHE", 4, 201.4, 0, 0},
        {"CE1", "PHE", 4, 202.1, 1.2, 0}, {"CZ", "PHE", 4, 201.4, 2.4, 0},
        {"CE2", "PHE", 4, 200.0, 2.4, 0}, {"CD2", "PHE", 4, 199.3, 1.2, 0}};
    const std::vector<double> x = load(atoms);
    const std::string group =
        " &shf nring=1, natr=6, iatr(1,1)=9,10,11,12,13,14, str=1.0, namr='PHE  4',\n"
        "  nprot=1, iprot=8, obs=-50.0, wt=1.0, nter=1, cter=2 /\n";
    std::vector<double> f;
    const Outcome r = call(group, 2, x, f);
    ASSERT_EQ(r.status, -1) << r.log;
    // Peptide group: centre P = 0.5586 N + 0.5955 O - 0.1542 C, z from the C, O, N plane.
    auto p = [&x](int a, int c) { return x[3 * (a - 1) + c]; };
    double centre[3], e1[3], e2[3], hq[3];
    for (int c = 0; c < 3; ++c) {
        centre[c] = 0.5586 * p(4, c) + 0.5955 * p(3, c) - 0.1542 * p(2, c);
        e1[c] = p(3, c) - p(2, c);
        e2[c] = p(4, c) - p(2, c);
        hq[c] = p(8, c) - centre[c];
    }
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                         e1[0] * e2[1] - e1[1] * e2[0]};
    const double ln = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const double z =
        ((p(8, 0) - p(2, 0)) * n[0] + (p(8, 1) - p(2, 1)) * n[1] + (p(8, 2) - p(2, 2)) * n[2]) / ln;
    const double rr = std::sqrt(hq[0] * hq[0] + hq[1] * hq[1] + hq[2] * hq[2]);
    const double pep = 13.09 * (1 / (3 * rr * rr * rr) - z * z / std::pow(rr, 5));
    // The list of residue 3: CA, C, O of residue 1 (nter) and N, H of residue 2 (cter).
    const double el = elec(x, 8, 7, {{1, 0.1}, {2, 0.55}, {3, -0.55}, {4, -0.35}, {5, 0.25}});
    // HA on a CA outside GLY and PRO: constant -0.754.
    EXPECT_NEAR(std::sqrt(r.energy) - 50.0, pep + el - 0.754, 1e-11);
}

// The dipeptide's labels and positions, and a shift input over its protons: a three-proton
// methyl group (wt 0, 0, 1), a two-proton group, single protons, the PHE ring.
struct Peptide_fixture {
    restraint_test::Small_peptide pep;
    std::vector<double> x;
    Peptide_fixture() {
        pep.label_atoms();
        x = pep.positions();
    }
};

std::string peptide_group(const std::string& windows) {
    return " &shf nring=1, natr=6, iatr(1,1)=25,26,28,30,32,34, str=1.0, namr='PHE  3',\n"
           "  nprot=9, iprot=2,4,6,7,8,12,14,15,19,\n" +
           windows + "  nter=1, cter=3 /\n";
}

TEST_F(Shifts, ForcesAreCentralDifferencesForEveryPenaltyKind) {
    Peptide_fixture fx;
    const std::string group =
        peptide_group("  obs=8.0,4.0,0.0,0.0,-3.0,8.0,0.0,9.0,2.0, wt=1.0,2.0,0.0,0.0,1.5,1.0,0.0,"
                      "1.0,0.5,\n  shrang=0.1,0.2,0.0,0.0,0.3,0.0,0.0,0.1,0.05,\n");
    for (const int ipnlty : {1, 2, 3}) {
        std::vector<double> f, g;
        const Outcome r = call(group, ipnlty, fx.x, f);
        ASSERT_EQ(r.status, -1) << r.log;
        ASSERT_GT(r.energy, 0.1);
        double worst = 0, scale = 0;
        for (std::size_t k = 0; k < fx.x.size(); ++k) {
            const double h = 1e-6;
            std::vector<double> p = fx.x, m = fx.x;
            p[k] += h;
            m[k] -= h;
            const double fd = -(call(group, ipnlty, p, g, false).energy -
                                call(group, ipnlty, m, g, false).energy) /
                              (2 * h);
            worst = std::max(worst, std::abs(fd - f[k]));
            scale = std::max(scale, std::abs(f[k]));
        }
        EXPECT_LT(worst, 1e-6 * scale) << "ipnlty " << ipnlty;
    }
}

TEST_F(Shifts, AGroupComparesTheMeanOfItsShiftsWithItsLastObservation) {
    Peptide_fixture fx;
    std::vector<double> f;
    // Each methyl proton alone (w = 1), far below its observation: E = (t - obs)**2.
    double single[3];
    for (int k = 0; k < 3; ++k) {
        const std::string group =
            " &shf nring=1, natr=6, iatr(1,1)=25,26,28,30,32,34, str=1.0, namr='PHE  3',\n"
            "  nprot=1, iprot=" +
            std::to_string(6 + k) + ", obs=50.0, wt=1.0, nter=1, cter=3 /\n";
        single[k] = 50.0 - std::sqrt(call(group, 2, fx.x, f).energy);
    }
    const std::string group =
        " &shf nring=1, natr=6, iatr(1,1)=25,26,28,30,32,34, str=1.0, namr='PHE  3',\n"
        "  nprot=3, iprot=6,7,8, obs=0.0,0.0,50.0, wt=0.0,0.0,1.0, nter=1, cter=3 /\n";
    const Outcome r = call(group, 2, fx.x, f);
    const double mean = (single[0] + single[1] + single[2]) / 3;
    EXPECT_NEAR(50.0 - std::sqrt(r.energy), mean, 1e-10);
}

TEST_F(Shifts, AShiftOnAWindowEdgeHasNoEnergyAndNoForce) {
    // A sugar-kind proton far from its ring has the shift 0 exactly.
    const std::vector<double> x = load(benzene(1.39, 200.0));
    for (const char* window :
         {"obs=0.0, shrang=0.0", "obs=0.5, shrang=0.5", "obs=-0.5, shrang=0.5"}) {
        const std::string group =
            " &shf nring=1, natr=6, iatr(1,1)=1,2,3,4,5,6, str=1.3, namr='PHE  1',\n"
            "  nprot=1, iprot=8, " +
            std::string(window) + ", wt=1.0, prottype='DRNA', nter=1, cter=1 /\n";
        for (const int ipnlty : {1, 2}) {
            std::vector<double> f;
            const Outcome r = call(group, ipnlty, x, f);
            ASSERT_EQ(r.status, -1) << r.log;
            EXPECT_EQ(r.energy, 0.0) << window;
            for (double v : f)
                EXPECT_EQ(v, 0.0) << window;
        }
    }
}

TEST_F(Shifts, BadInputIsRefusedNamingIt) {
    Peptide_fixture fx;
    struct Case {
        std::string group, message;
        int ipnlty = 1;
    };
    const std::string ring = " &shf nring=1, natr=6, iatr(1,1)=25,26,28,30,32,34, namr='PHE  3',";
    const std::vector<Case> cases = {
        {ring + " nprot=1, iprot=19, wt=1.0 /\n", "nter,cter error:            1           0"},
        {ring + " nprot=0, nter=1, cter=3 /\n", "Errors in nring or nprot"},
        {" &shf nring=0, nprot=1, iprot=19, nter=1, cter=3 /\n", "Errors in nring or nprot"},
        {ring + " nprot=1, iprot=99, wt=1.0, nter=1, cter=3 /\n", "iprot(1) = 99 is not an atom"},
        {" &shf nring=1, natr=4, iatr(1,1)=25,26,28,30, nprot=1, iprot=19, nter=1, cter=3 /\n",
         "natr(1) = 4 is not 5 to 16 ring atoms"},
        {ring + " nprot=1, iprot=19, wt=1.0, nter=1, cter=3 /\n", " bad values for ipnlty:", 5},
        {ring + " nprot=1, iprot=19, wt=1.0, nter=1, cter=4 /\n",
         "peptide group 3 lacks its C, its O or the N of the next residue"},
        {"# no group here\n", "namelist reports error reading &shf"},
        {ring + " nprot=1, iprot=19, obs=1.0,, wt=1.0, str=1e400, nter=1, cter=3 /\n", "str"},
    };
    for (const Case& c : cases) {
        std::vector<double> f;
        const Outcome r = call(c.group, c.ipnlty, fx.x, f);
        EXPECT_EQ(r.status, 1) << c.group;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << c.group << "\n" << r.log;
    }
}

} // namespace
