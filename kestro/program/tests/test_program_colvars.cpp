// Pinned MD of the gas-phase dipeptide through the engine program, with one harmonic window on
// each variable of atom groups, dihedral lists, atom pairs and chains, and a window on the
// fitted deviation from the starting structure: the restraint energy of every printed step
// against the windows' energy worked out here from the written coordinates.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/md_run_harness.h"
#include "kestro/sampling/tests/fit_reference.h"
#include "kestro/sampling/tests/gradient_check.h"
#include "lib/process_runner.h"
#include "lib/tests/temp_files.h"

namespace {

namespace pr = kestro::process_runner;
using kestro::testing::slurp;
using V = std::array<double, 3>;
constexpr double pi = std::numbers::pi;

V sub(const V& a, const V& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot(const V& a, const V& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
V cross(const V& a, const V& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const V& a) {
    return std::sqrt(dot(a, a));
}

// The variables evaluated from their definitions, on coordinates x and masses m (atoms from 1).
struct Geometry {
    // References, not copies: the coordinate and mass vectors must outlive the Geometry.
    const std::vector<double>& x;
    const std::vector<double>& m;

    // Atom 1 reads x[0] to x[2], atom 2 reads x[3] to x[5].
    V at(int a) const { return {x[3 * a - 3], x[3 * a - 2], x[3 * a - 1]}; }
    // Centre of mass, not the plain mean. A group of one atom gives that atom's position, which
    // DF_COM_DISTANCE uses for atom 9. The group must not be empty, since the sum is divided by
    // its mass.
    V centre(const std::vector<int>& g) const {
        V c{};
        double total = 0;
        for (const int a : g) {
            for (int k = 0; k < 3; ++k)
                c[k] += m[a - 1] * x[3 * a - 3 + k];
            total += m[a - 1];
        }
        return {c[0] / total, c[1] / total, c[2] / total};
    }
    // Angle at b, from 0 to pi. atan2 of the cross and dot products stays accurate near 0 and pi,
    // where an arccosine loses digits.
    static double angle(const V& a, const V& b, const V& c) {
        const V u = sub(a, b), v = sub(c, b);
        return std::atan2(norm(cross(u, v)), dot(u, v));
    }
    // Signed angle from -pi to pi, 0 for cis. The factor norm(b2) gives the first argument the
    // same scale as the second: both are the product of the two plane normals' lengths, times the
    // sine and the cosine.
    static double dihedral(const V& a, const V& b, const V& c, const V& d) {
        const V b1 = sub(b, a), b2 = sub(c, b), b3 = sub(d, c);
        return std::atan2(norm(b2) * dot(b1, cross(b2, b3)), dot(cross(b1, b2), cross(b2, b3)));
    }
    double dihedral(const std::array<int, 4>& q) const {
        return dihedral(at(q[0]), at(q[1]), at(q[2]), at(q[3]));
    }
};

// The three groups split the 22 atoms without overlap: 6 + 10 + 6.
const std::vector<int> ace = {1, 2, 3, 4, 5, 6}, ala = {7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                       nme = {17, 18, 19, 20, 21, 22};
// Neighbouring dihedrals share three atoms. The same numbers are typed out again in the cv_i
// strings of the dihedral windows, so both places must change together.
const std::array<int, 4> phi = {5, 7, 9, 15}, psi = {7, 9, 15, 17}, omega = {9, 15, 17, 19};
const std::vector<int> heavy = {1, 5, 6, 7, 9, 11, 15, 16, 17, 19};
// The order matters: HANDEDNESS walks this list as a chain of successive bonds. Its cv_i string
// repeats the list.
const std::vector<int> backbone = {1, 5, 7, 9, 15, 17, 19};

struct Window {
    const char* type;
    std::string atoms;                // the cv_i list
    std::string reals;                // the cv_r list, or empty
    double k;                         // the window's strength
    // A plain function pointer, so the lambdas in the table cannot capture. They reach their atom
    // groups through the constants above.
    double (*value)(const Geometry&); // the variable from its definition
    // Set for COM_TORSION, the one variable here that is itself an angle on the full circle. The
    // other dihedral types are sums of sines or cosines and have no jump.
    bool periodic = false;
};

// Joins the groups into one list with a 0 between them and none at the end: {{5, 6}, {9, 10}}
// gives "5, 6, 0, 9, 10". Atoms count from 1, so 0 cannot be mistaken for one.
std::string list_of(const std::vector<std::vector<int>>& groups) {
    std::string s;
    for (std::size_t g = 0; g < groups.size(); ++g)
        for (std::size_t j = 0; j < groups[g].size(); ++j)
            s += (s.empty() ? "" : ", ") + std::to_string(groups[g][j]) +
                 (j + 1 == groups[g].size() && g + 1 < groups.size() ? ", 0" : "");
    return s;
}

// Each entry states its variable twice, as text for the program and as a function for the check,
// and the two must name the same atoms. The groups used here are defined earlier in the file, so
// they are initialized before this table.
const std::vector<Window> windows = {
    {"COM_DISTANCE", list_of({ace, nme}), "", 4.0,
     [](const Geometry& g) { return norm(sub(g.centre(ace), g.centre(nme))); }},
    {"COM_ANGLE", list_of({ace, ala, nme}), "", 20.0,
     [](const Geometry& g) {
         // The middle group is the vertex of the angle.
         return Geometry::angle(g.centre(ace), g.centre(ala), g.centre(nme));
     }},
    {"COM_TORSION", list_of({{1, 2, 3, 4}, {5, 6}, {9, 10}, {11, 12, 13, 14}}), "", 10.0,
     [](const Geometry& g) {
         return Geometry::dihedral(g.centre({1, 2, 3, 4}), g.centre({5, 6}), g.centre({9, 10}),
                                   g.centre({11, 12, 13, 14}));
     },
     true},
    {"DF_COM_DISTANCE", list_of({ace, nme, {9}, {11, 12, 13, 14}}), "", 4.0,
     [](const Geometry& g) {
         // A difference of two distances, so it can be negative.
         return norm(sub(g.centre(ace), g.centre(nme))) -
                norm(sub(g.centre({9}), g.centre({11, 12, 13, 14})));
     }},
    {"COS_OF_DIHEDRAL", "5, 7, 9, 15, 7, 9, 15, 17", "", 10.0,
     [](const Geometry& g) { return std::cos(g.dihedral(phi)) + std::cos(g.dihedral(psi)); }},
    {"SIN_OF_DIHEDRAL", "5, 7, 9, 15, 7, 9, 15, 17", "", 10.0,
     [](const Geometry& g) { return std::sin(g.dihedral(phi)) + std::sin(g.dihedral(psi)); }},
    {"PAIR_DIHEDRAL", "5, 7, 9, 15, 7, 9, 15, 17", "", 10.0,
     [](const Geometry& g) { return std::cos(g.dihedral(phi) + g.dihedral(psi)); }},
    {"PATTERN_DIHEDRAL", "5, 7, 9, 15, 7, 9, 15, 17, 9, 15, 17, 19", "", 5.0,
     [](const Geometry& g) {
         // A term is 1 at a dihedral of 0 and 0 at pi, and the weights 1, 2 and 4 double from one
         // dihedral to the next. The value runs from 0 with all three at pi to 7 with all three at
         // 0.
         return (1 + std::cos(g.dihedral(phi))) / 2 + 2 * (1 + std::cos(g.dihedral(psi))) / 2 +
                4 * (1 + std::cos(g.dihedral(omega))) / 2;
     }},
    {"N_OF_BONDS", "6, 18, 16, 8", "3.0", 20.0,
     [](const Geometry& g) {
         double v = 0;
         // A smooth count of close pairs: a pair at 3.0 adds 1/2, a pair at 6.0 adds 1/(1 + 2^6) =
         // 1/65. The 3.0 repeats the window's cv_r value.
         for (const auto& [a, b] : {std::pair{6, 18}, std::pair{16, 8}})
             v += 1 / (1 + std::pow(norm(sub(g.at(a), g.at(b))) / 3.0, 6));
         return v;
     }},
    {"R_OF_GYRATION", "1, 5, 6, 7, 9, 11, 15, 16, 17, 19", "", 10.0,
     [](const Geometry& g) {
         const V c = g.centre(heavy);
         // Mass-weighted sum of squared distances from the centre of mass, then divided by the
         // total mass.
         double s = 0, total = 0;
         for (const int a : heavy) {
             const V d = sub(g.at(a), c);
             s += g.m[a - 1] * dot(d, d);
             total += g.m[a - 1];
         }
         return std::sqrt(s / total);
     }},
    {"HANDEDNESS", "1, 5, 7, 9, 15, 17, 19", "0.5", 20.0,
     [](const Geometry& g) {
         double v = 0;
         // Four successive atoms give one term, so the seven atoms give four. Writing k + 3 on the
         // left avoids an unsigned subtraction that would wrap for a short list.
         for (std::size_t k = 0; k + 3 < backbone.size(); ++k) {
             const V a = sub(g.at(backbone[k + 1]), g.at(backbone[k]));
             const V b = sub(g.at(backbone[k + 2]), g.at(backbone[k + 1]));
             const V c = sub(g.at(backbone[k + 3]), g.at(backbone[k + 2]));
             // The middle bond plus half the sum of its two neighbours; the 0.5 is the number
             // given as cv_r.
             const V mid = {b[0] + 0.5 * (a[0] + c[0]), b[1] + 0.5 * (a[1] + c[1]),
                            b[2] + 0.5 * (a[2] + c[2])};
             // The triple product changes sign in the mirror image, which is what tells the two
             // hands apart. The 1e-6 added to each squared length keeps the root above zero and is
             // part of the expected value.
             v += -dot(a, cross(b, c)) /
                  std::sqrt((dot(a, a) + 1e-6) * (dot(mid, mid) + 1e-6) * (dot(c, c) + 1e-6));
         }
         return v;
     }},
    {"LCOD", "1, 19, 6, 17", "1.0, -0.5", 4.0,
     [](const Geometry& g) {
         // The weights 1.0 and -0.5 from cv_r apply to the pairs 1-19 and 6-17 in that order.
         return norm(sub(g.at(1), g.at(19))) - 0.5 * norm(sub(g.at(6), g.at(17)));
     }},
};

// value - centre, on the circle for a periodic variable.
double deviation(const Window& w, double value, double centre) {
    double d = value - centre;
    // Takes the shorter way round. A value of -3.1 with the centre at 3.1 differs by -6.2, which
    // folds to about 0.083; unfolded it would give a huge energy. It also lets a centre lie beyond
    // pi.
    if (w.periodic)
        d = std::remainder(d, 2 * pi);
    return d;
}

// The engine program run in dir on the dipeptide with the option file md.in, its run log, and
// for every printed step the PMD energy and the coordinates it was evaluated on (frame k, from
// 0, holds the coordinates after step k + 1; the energy printed at step n was evaluated on those
// after step n - 1).
struct Pinned_run {
    std::string log;
    std::vector<std::pair<double, std::vector<double>>> printed;
};

// Runs the program and pairs energies with coordinates. The steps argument does not set the run
// length; it is the number of frames expected from the caller's md.in, which must therefore have
// ntwx = 1.
Pinned_run run_pinned(const std::string& dir, const std::vector<double>& x0, std::size_t steps) {
    const std::string top = kestro::testing::topology_of("ala2_gas");
    const std::string crd = kestro::testing::system_dir("ala2_gas") + "/system.crd";
    pr::Command c;
    c.argv = {KESTRO_PROGRAM, "-O", "-i", "md.in",  "-o", "md.out", "-p", top,
              "-c",           crd,  "-r", "md.rst", "-x", "md.nc"};
    c.working_directory = dir;
    c.stdout_path = "stdout";
    c.stderr_path = "stderr";
    const pr::Result r = pr::run(c);
    Pinned_run run{slurp(dir + "/md.out"), {}};
    EXPECT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_status, 0) << run.log << slurp(dir + "/stderr");
    // The result then has no printed steps, so the callers' checks on the number of steps fail as
    // well.
    if (r.exit_status != 0)
        return run;
    const auto frames = kestro::testing::netcdf_frames(dir + "/md.nc", "coordinates", 22);
    EXPECT_EQ(frames.size(), steps);
    // Bounds the scan so that the averages after this heading are not taken for steps. If the
    // heading is absent, end is npos and the loop still stops when no further NSTEP is found.
    const std::size_t end = run.log.find(" A V E R A G E S");
    for (std::size_t at = run.log.find(" NSTEP ="); at < end;
         at = run.log.find(" NSTEP =", at + 1)) {
        int step = -1;
        std::istringstream(run.log.substr(at + 8, 20)) >> step;
        const std::size_t report = run.log.find(" NFE restraints:", at);
        EXPECT_LT(report, end);
        // The EXPECT above does not leave the function, so the loop ends here itself. The last
        // condition guards the frame index: with 60 frames, step 61 is the highest allowed and
        // reads frames[59].
        if (report >= end || step < 0 || static_cast<std::size_t>(step) > frames.size() + 1)
            break;
        // Skips the six characters of "PMD  :" and reads the ten-character field behind them. The
        // search starts at the restraint report so that it belongs to this step.
        const double pmd = std::stod(run.log.substr(run.log.find("PMD  :", report) + 6, 10));
        // Steps 0 and 1 are both evaluated on the start coordinates. Step 10 takes frames[8], the
        // coordinates after step 9.
        run.printed.emplace_back(pmd, step <= 1 ? x0 : frames[static_cast<std::size_t>(step - 2)]);
    }
    return run;
}

TEST(ProgramColvars, PinnedWindowsOnEveryTypeGiveTheirHarmonicEnergy) {
    const std::string dir = kestro::testing::temp_path("program_colvars");
    std::filesystem::create_directories(dir);
    const std::vector<double> mass = kestro::testing::topology_masses("ala2_gas"),
                              x0 = kestro::testing::start_coordinates("ala2_gas");
    // The atom groups index masses and coordinates without bounds checks, so the sizes are settled
    // before a Geometry is used.
    ASSERT_EQ(mass.size(), 22u);
    ASSERT_EQ(x0.size(), 66u);

    // Each window centred a little off the starting value, so that every term pulls.
    std::vector<double> centre;
    std::ostringstream cv;
    const Geometry start{x0, mass};
    for (const Window& w : windows) {
        // With strengths adding up to 127, the offset gives a starting energy of 127 x 0.15^2 / 2
        // = 1.43. Centres are stored in table order and paired with the windows by index later.
        const double c = w.value(start) + 0.15;
        centre.push_back(c);
        cv.precision(10);
        // Commas plus one counts the separating zeros too: two groups of 6 atoms give 12 + 1 = 13
        // entries.
        cv << " &colvar\n  cv_type = '" << w.type << "',\n  cv_i = " << w.atoms
           << ", cv_ni = " << std::count(w.atoms.begin(), w.atoms.end(), ',') + 1 << ",\n";
        if (!w.reals.empty())
            cv << "  cv_r = " << w.reals
               << ", cv_nr = " << std::count(w.reals.begin(), w.reals.end(), ',') + 1 << ",\n";
        // Equal middle positions leave no flat stretch, and the outer ones lie 100 away, so the
        // variable stays on the harmonic part. Equal strengths make both sides alike, which is
        // what 0.5 k d^2 below assumes.
        cv << "  anchor_position = " << c - 100 << ", " << c << ", " << c << ", " << c + 100
           << ",\n  anchor_strength = " << w.k << ", " << w.k << ",\n /\n";
    }
    kestro::testing::spit(dir + "/windows.cv", cv.str());
    kestro::testing::spit(
        dir + "/md.in",
        "Dipeptide with a window on each variable\n &cntrl\n"
        "  imin = 0, nstlim = 60, dt = 0.001, ntt = 3, gamma_ln = 5.0, temp0 = 300.0,\n"
        "  tempi = 300.0, ig = 4711, igb = 5, cut = 999.0, ntb = 0, ntpr = 10, ntwx = 1,\n"
        "  ioutfm = 1, ntwr = 1000, infe = 1,\n /\n"
        " &pmd\n  cv_file = 'windows.cv', output_file = 'windows.dat', output_freq = 10,\n /\n");
    const Pinned_run run = run_pinned(dir, x0, 60);
    // Confirms that the program reported a restraint of each type, so a window it skipped is named
    // directly instead of showing up as an energy difference.
    for (const Window& w : windows)
        EXPECT_NE(run.log.find(std::string(" NFE :   type = '") + w.type + "'"), std::string::npos)
            << w.type;
    int printed = 0;
    for (const auto& [pmd, x] : run.printed) {
        const Geometry g{x, mass};
        double energy = 0;
        for (std::size_t w = 0; w < windows.size(); ++w) {
            const double d = deviation(windows[w], windows[w].value(g), centre[w]);
            energy += 0.5 * windows[w].k * d * d;
        }
        SCOPED_TRACE(printed);
        // Keeps the comparison from passing on two values near zero.
        EXPECT_GT(energy, 0.1);
        // One limit on the sum over the table. Even the weakest windows, with k = 4, add 0.045 at
        // the start offset, so leaving one out would exceed it there.
        EXPECT_NEAR(pmd, energy, 1.5e-3);
        ++printed;
    }
    // 60 steps printed every 10 give at least six reports; a report for step 0 may come on top.
    EXPECT_GE(printed, 6);
    // Failed EXPECTs still get here, but a failed ASSERT returns earlier and leaves the folder
    // behind.
    std::filesystem::remove_all(dir);
}

// One window on MULTI_RMSD of the heavy atoms to the starting structure over 1 ps of Langevin
// dynamics: at every printed step, 1/2 k (RMSD - centre)^2 from a best fit of the written
// coordinates done here.
TEST(ProgramColvars, PinnedWindowOnTheDeviationFromTheStartingStructure) {
    const std::string dir = kestro::testing::temp_path("program_colvars_rmsd");
    std::filesystem::create_directories(dir);
    const std::vector<double> mass = kestro::testing::topology_masses("ala2_gas"),
                              x0 = kestro::testing::start_coordinates("ala2_gas");
    ASSERT_EQ(x0.size(), 66u);
    std::vector<double> w;
    for (const int a : heavy)
        w.push_back(mass[static_cast<std::size_t>(a - 1)]);
    // Picks the 10 heavy atoms' coordinates, 30 values, in the order of the weights in w. The fit
    // pairs atoms by position, so weights, reference and moving structure must share this order.
    const auto heavy_of = [&](const std::vector<double>& x) {
        std::vector<double> y;
        for (const int a : heavy)
            for (int d = 0; d < 3; ++d)
                y.push_back(x[static_cast<std::size_t>(3 * a - 3 + d)]);
        return y;
    };
    const std::vector<double> ref = heavy_of(x0);
    double total = 0;
    for (const double m : w)
        total += m;
    const auto rmsd = [&](const std::vector<double>& x) {
        return std::sqrt(kestro::testing::kabsch_sq_dev(w, heavy_of(x), ref) / total);
    };

    // The deviation starts at 0, so the window begins at 0.5 x 40 x 0.3^2 = 1.8 and pushes the
    // molecule away from its reference.
    const double centre = 0.3, k = 40.0;
    std::ostringstream cv;
    cv.precision(12);
    // A single group gets no separating zero, so cv_ni is simply the number of atoms. The type is
    // in lower case here while the log is searched for it in capitals.
    cv << " &colvar\n  cv_type = 'multi_rmsd',\n  cv_i = " << list_of({heavy})
       << ", cv_ni = " << heavy.size() << ",\n  cv_r = ";
    // The reference goes in as 30 numbers, x, y, z for each atom in cv_i order.
    for (std::size_t j = 0; j < ref.size(); ++j)
        cv << (j == 0 ? "" : ", ") << ref[j];
    cv << ", cv_nr = " << ref.size() << ",\n  anchor_position = " << centre - 100 << ", " << centre
       << ", " << centre << ", " << centre + 100 << ",\n  anchor_strength = " << k << ", " << k
       << ",\n /\n";
    kestro::testing::spit(dir + "/rmsd.cv", cv.str());
    kestro::testing::spit(
        dir + "/md.in",
        "Dipeptide pulled away from its starting structure\n &cntrl\n"
        "  imin = 0, nstlim = 1000, dt = 0.001, ntt = 3, gamma_ln = 5.0, temp0 = 300.0,\n"
        "  tempi = 300.0, ig = 173, igb = 5, cut = 999.0, ntb = 0, ntpr = 100, ntwx = 1,\n"
        "  ioutfm = 1, ntwr = 10000, infe = 1,\n /\n"
        " &pmd\n  cv_file = 'rmsd.cv', output_file = 'rmsd.dat', output_freq = 100,\n /\n");
    const Pinned_run run = run_pinned(dir, x0, 1000);
    EXPECT_NE(run.log.find(" NFE :   type = 'MULTI_RMSD'"), std::string::npos);
    int printed = 0;
    double furthest = 0;
    for (const auto& [pmd, x] : run.printed) {
        // The deviation is fitted afresh for each frame, so overall translation and rotation
        // during the dynamics do not count.
        const double d = rmsd(x) - centre;
        furthest = std::max(furthest, rmsd(x));
        SCOPED_TRACE(printed);
        EXPECT_NEAR(pmd, 0.5 * k * d * d, 1.5e-3);
        ++printed;
    }
    // 1000 steps printed every 100.
    EXPECT_GE(printed, 10);
    // The structure moved off its start.
    EXPECT_GT(furthest, 0.1);
    std::filesystem::remove_all(dir);
}

} // namespace
