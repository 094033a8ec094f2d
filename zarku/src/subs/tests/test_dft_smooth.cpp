// The DFT energy as a function of the atom positions: smooth (the analytic B3LYP gradient of a
// water is the central differences of the energy at three steps, and carries no net force or
// torque), unchanged when the molecule is turned or moved or its atoms are listed in another
// order, the frame the grid is laid in and its derivative, and the taper that takes each basis
// function to zero at its radius.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/gridpoints_atomic.h"
#include "zarku/src/modules/gridpoints_frame.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/tests/job_folder.h"
#include "zarku/src/modules/zarku_api.h"
#include "zarku/src/subs/grid_point_values.h"
#include "zarku/src/subs/tests/lebedev_flat_tops.h"
#include "zarku/src/subs/tests/scf_test_support.h"
#include "zarku/src/subs/tests/turned_positions.h"

namespace zarku {
namespace {

namespace api = zarku_api_module;
namespace gp = zarku_gridpoints_module;
constexpr double bohr_per_angstrom = 1.8897261328856432;

using Vec = std::array<double, 3>;

using zarku::testing::stretched_along;
using zarku::testing::turned;

// One job of the in-process interface; each geometry's SCF starts from the last density.
class SmoothDft : public testing::Job_folder {
protected:
    std::string keywords;
    std::vector<int> elements;

    double energy(const std::vector<double>& angstrom, std::vector<double>* gradient = nullptr) {
        api::Host_keywords line(keywords);
        int ierr = 0;
        if (!api::job_is_open())
            api::set_zarku_job("dft", line, static_cast<int>(elements.size()), elements, true,
                               ierr);
        double e = 0.0;
        if (gradient) {
            gradient->assign(angstrom.size(), 0.0);
            api::get_zarku_energy_gradients(angstrom, 0, {}, e, *gradient, {}, ierr);
        } else {
            api::get_zarku_energy(angstrom, 0, {}, e, ierr);
        }
        return e;
    }
};

// The water of the optimiser runs (angstrom), one hydrogen out of the plane.
const std::vector<double> water = {0.0, -0.0757918, 0.0,       0.8668118, 0.6014358,
                                   0.0, -0.8668118, 0.6014358, 0.1};

// The default card but for the SCF's convergence and its two-electron screening: with the
// default screening the energy of one geometry depends on the density the SCF starts from by up
// to 1e-7 hartree, which is the integral cut-off's, not the grid's.
TEST_F(SmoothDft, WaterGradientIsCentralDifferencesAtThreeSteps) {
    keywords = "DFT B3LYP BASIS=6-31G* DENSERMS=1.0E-10 CUTOFF=1.0E-12 GRADIENT";
    elements = {8, 1, 1};
    std::vector<double> g;
    energy(water, &g);
    for (std::size_t e = 0; e < water.size(); ++e)
        for (const double step : {2e-3, 1e-3, 5e-4}) {
            std::vector<double> plus = water, minus = water;
            plus[e] += step;
            minus[e] -= step;
            const double difference =
                (energy(plus) - energy(minus)) / (2.0 * step * bohr_per_angstrom);
            EXPECT_NEAR(g[e], difference, 1e-6) << "coordinate " << e << ", step " << step;
        }
    // Moving or turning the whole molecule changes nothing: no net force, no torque.
    Vec force{0, 0, 0}, torque{0, 0, 0};
    for (std::size_t a = 0; a < water.size(); a += 3) {
        const double* r = &water[a];
        const double* f = &g[a];
        for (int i = 0; i < 3; ++i)
            force[i] += f[i];
        torque[0] += r[1] * f[2] - r[2] * f[1];
        torque[1] += r[2] * f[0] - r[0] * f[2];
        torque[2] += r[0] * f[1] - r[1] * f[0];
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(force[i], 0.0, 1e-8) << "force " << i;
        EXPECT_NEAR(torque[i] * bohr_per_angstrom, 0.0, 1e-8) << "torque " << i;
    }
}

// Two-electron screening off (it screens single Cartesian functions, which a turn mixes), so
// that what is left is the grid's.
TEST_F(SmoothDft, TurnedOrMovedAcetaldehydeKeepsItsEnergy) {
    keywords = "DFT B3LYP BASIS=6-31G DENSERMS=1.0E-10 CUTOFF=1.0E-14";
    elements = {6, 6, 8, 1, 1, 1, 1};
    const std::vector<double> acetaldehyde = {
        -0.3348635191, 1.2295836993,  -0.0002869418, -0.3375849053, -0.2787183665, 0.0000535767,
        0.6563304356,  -0.9699398091, 0.0002372064,  -1.3501010805, -0.7439276694, 0.0001307746,
        0.6888444961,  1.6105908989,  -0.0003448984, -0.8742519066, 1.6027962517,  0.8803730886,
        -0.8742036204, 1.6023985387,  -0.8811449652};
    const double e0 = energy(acetaldehyde);
    constexpr double degree = 3.14159265358979323846 / 180.0;
    struct Case {
        const char* name;
        Vec turn;
        Vec shift;
    };
    const Case cases[] = {
        {"8 degrees about z", {0, 0, 8 * degree}, {0, 0, 0}},
        {"45 degrees about x", {45 * degree, 0, 0}, {0, 0, 0}},
        {"137 degrees about a skew axis", {60 * degree, -90 * degree, 70 * degree}, {0, 0, 0}},
        {"moved", {0, 0, 1e-12}, {1.3, -0.7, 2.9}},
        {"turned and moved", {-20 * degree, 33 * degree, 5 * degree}, {-4.1, 0.2, 0.9}},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(energy(turned(acetaldehyde, c.turn, c.shift)), e0, 1e-10) << c.name;
}

// Methane, ammonia and benzene, each as a symmetric (or spherical) top and with one coordinate
// moved by 1e-3 angstrom: the energy and gradient agree with psi4's on a 200 x 974 grid within
// SG-1's error on the molecule's own frame (benzene's, on its product grid about its axis, is
// 2.3e-4 hartree), central differences at 1e-3 and 1e-4 angstrom are the
// analytic gradient (no ripple from a frame that turns fast), and the molecule turned and moved
// keeps its energy.
TEST_F(SmoothDft, SymmetricTopsAgreeWithAConvergedGridAndTheirEnergyIsSmooth) {
    struct Case {
        std::string name, basis;
        std::vector<std::string> symbol;
        std::vector<double> xyz, gradient; // angstrom; hartree/bohr
        double energy = 0.0;
    };
    std::vector<Case> cases;
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/qm_reference/symmetric_tops_b3lyp_psi4.txt");
    ASSERT_TRUE(in) << "symmetric_tops_b3lyp_psi4.txt";
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream head(line);
        Case c;
        int atoms = 0;
        head >> c.name >> c.basis >> atoms >> c.energy;
        ASSERT_TRUE(head && atoms > 0 && atoms < 100) << line;
        for (int a = 0; a < atoms; ++a) {
            ASSERT_TRUE(std::getline(in, line)) << c.name;
            std::istringstream f(line);
            std::string symbol;
            double v[6];
            f >> symbol >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5];
            ASSERT_TRUE(f) << c.name << ": " << line;
            c.symbol.push_back(symbol);
            c.xyz.insert(c.xyz.end(), v, v + 3);
            c.gradient.insert(c.gradient.end(), v + 3, v + 6);
        }
        cases.push_back(c);
    }
    ASSERT_EQ(cases.size(), 6u);
    const std::map<std::string, int> z = {{"H", 1}, {"C", 6}, {"N", 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (api::job_is_open()) {
            int ierr = 0;
            api::delete_zarku_job(ierr);
        }
        keywords = "DFT B3LYP BASIS=" + c.basis +
                   " DENSERMS=1.0E-10 CUTOFF=1.0E-12 GRADCUTOFF=1.0E-12 GRADIENT";
        elements.clear();
        for (const std::string& s : c.symbol)
            elements.push_back(z.at(s));
        std::vector<double> g;
        const double e0 = energy(c.xyz, &g);
        // SG-1's own error on benzene's twelve atoms is larger (psi4's SG1 with the same
        // partition weights, on the lab axes, gives -229.4061464).
        const double sg1 = c.basis == "STO-3G" ? 2.5e-4 : 1e-4;
        std::printf("%-20s %.9f, psi4 %.9f\n", c.name.c_str(), e0, c.energy);
        EXPECT_NEAR(e0, c.energy, sg1);
        for (std::size_t e = 0; e < g.size(); ++e)
            EXPECT_NEAR(g[e], c.gradient[e], 5e-4) << "coordinate " << e;
        // Turned about a skew axis and moved.
        EXPECT_NEAR(energy(turned(c.xyz, {0.7, -0.4, 1.1}, {0.3, -1.2, 0.5})), e0, 1e-8);
        if (c.name.find("distorted") == std::string::npos)
            continue;
        // Along the coordinate psi4's gradient differs most from the symmetric top's, and along
        // a direction that moves every atom.
        std::size_t worst = 0;
        std::vector<double> all(g.size());
        for (std::size_t e = 0; e < g.size(); ++e) {
            all[e] = std::sin(1.0 + 2.3 * static_cast<double>(e));
            if (std::abs(g[e] - c.gradient[e]) > std::abs(g[worst] - c.gradient[worst]))
                worst = e;
        }
        std::vector<double> one(g.size(), 0.0);
        one[worst] = 1.0;
        for (const auto* u : {&one, &all}) {
            double norm = 0.0, slope = 0.0;
            for (std::size_t e = 0; e < g.size(); ++e)
                norm += (*u)[e] * (*u)[e];
            norm = std::sqrt(norm);
            for (std::size_t e = 0; e < g.size(); ++e)
                slope += g[e] * (*u)[e] / norm;
            for (const double step : {1e-3, 1e-4}) {
                std::vector<double> plus = c.xyz, minus = c.xyz;
                for (std::size_t e = 0; e < g.size(); ++e) {
                    plus[e] += step * (*u)[e] / norm;
                    minus[e] -= step * (*u)[e] / norm;
                }
                const double difference =
                    (energy(plus) - energy(minus)) / (2.0 * step * bohr_per_angstrom);
                EXPECT_NEAR(slope, difference, 1e-5)
                    << (u == &one ? "coordinate " + std::to_string(worst) : "every atom")
                    << ", step " << step;
            }
        }
    }
}

// Symmetric molecules listed in another order keep their energy and (put back in the first
// order) their gradient: their grid lies on the lab axes, whatever the order.
TEST_F(SmoothDft, SymmetricMoleculesKeepTheirEnergyInAnyOrderOfTheirAtoms) {
    constexpr double pi = 3.14159265358979323846;
    struct Atom {
        int z;
        double x, y, z_;
    };
    // Atoms at angles 0, 120 and 240 degrees about z, radius r, height h (angstrom).
    auto ring = [&](int z, double r, double h, double start = 0.0) {
        std::vector<Atom> a;
        for (int k = 0; k < 3; ++k) {
            const double phi = start + 2.0 * pi / 3.0 * k;
            a.push_back({z, r * std::cos(phi), r * std::sin(phi), h});
        }
        return a;
    };
    auto join = [](std::initializer_list<std::vector<Atom>> parts) {
        std::vector<Atom> all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const double t = 0.6276;
    struct Case {
        const char* name;
        std::vector<Atom> atoms;
        std::vector<std::size_t> order; // atom k of the second list is atom order[k] of the first
        const char* grid = "";
        const char* basis = "6-31G*";
    };
    const std::vector<Case> cases = {
        {"PH3 as H, H, P, H", join({{{15, 0, 0, 0}}, ring(1, 1.1884, -0.7641)}), {3, 2, 0, 1}},
        {"PH3 as H, H, P, H on SG-0",
         join({{{15, 0, 0, 0}}, ring(1, 1.1884, -0.7641)}),
         {3, 2, 0, 1},
         " SG0"},
        {"methane as H, H, C, H, H",
         {{6, 0, 0, 0}, {1, t, t, t}, {1, -t, -t, t}, {1, -t, t, -t}, {1, t, -t, -t}},
         {4, 3, 0, 2, 1}},
        {"CH3F as H, F, C, H, H",
         join({{{6, 0, 0, 0}, {9, 0, 0, 1.383}}, ring(1, 1.032, -0.351)}),
         {4, 1, 0, 3, 2}},
        {"allene",
         {{6, 0, 0, 0},
          {6, 0, 0, 1.308},
          {6, 0, 0, -1.308},
          {1, 0.928, 0, 1.852},
          {1, -0.928, 0, 1.852},
          {1, 0, 0.928, -1.852},
          {1, 0, -0.928, -1.852}},
         {6, 2, 4, 0, 5, 1, 3}},
        {"cyclopropane",
         join({ring(6, 0.8718, 0.0, pi / 2), ring(1, 1.452, 0.912, pi / 2),
               ring(1, 1.452, -0.912, pi / 2)}),
         {8, 2, 4, 6, 1, 3, 0, 5, 7}},
        {"benzene",
         join({ring(6, 1.39, 0.0), ring(6, 1.39, 0.0, pi / 3), ring(1, 2.47, 0.0),
               ring(1, 2.47, 0.0, pi / 3)}),
         {9, 3, 0, 7, 2, 11, 5, 1, 10, 4, 8, 6},
         "",
         "STO-3G"},
        {"ammonia as H, H, H, N", join({{{7, 0, 0, 0.0}}, ring(1, 0.9377, -0.3816)}), {3, 2, 1, 0}},
        {"staggered ethane",
         join({{{6, 0, 0, 0.7655}, {6, 0, 0, -0.7655}},
               ring(1, 1.0162, 1.1573),
               ring(1, 1.0162, -1.1573, pi / 3)}),
         {7, 1, 5, 3, 0, 6, 2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keywords = std::string("DFT B3LYP BASIS=") + c.basis +
                   " DENSERMS=1.0E-10 CUTOFF=1.0E-12 GRADCUTOFF=1.0E-12 GRADIENT" + c.grid;
        double e[2];
        std::vector<double> g[2];
        for (const int listing : {0, 1}) {
            if (api::job_is_open()) {
                int ierr = 0;
                api::delete_zarku_job(ierr);
            }
            elements.clear();
            std::vector<double> xyz;
            for (std::size_t k = 0; k < c.atoms.size(); ++k) {
                const Atom& a = c.atoms[listing == 0 ? k : c.order[k]];
                elements.push_back(a.z);
                xyz.insert(xyz.end(), {a.x, a.y, a.z_});
            }
            e[listing] = energy(xyz, &g[listing]);
        }
        EXPECT_NEAR(e[1], e[0], 1e-10);
        for (std::size_t k = 0; k < c.atoms.size(); ++k)
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_NEAR(g[1][3 * k + i], g[0][3 * c.order[k] + i], 1e-8)
                    << "atom " << k + 1 << " of the second list, coordinate " << i;
    }
}

// A user's B3LYP optimisations of a methane and an ammonia mildly off their symmetry: they end
// in a few cycles with the bonds of the central atom equal.
TEST_F(SmoothDft, NearlySymmetricTopsOptimiseInAFewCycles) {
    struct Case {
        const char* name;
        const char* atoms;
        int bonds;
    };
    const Case cases[] = {
        {"methane",
         "C 0.0 0.0 0.0\nH 0.654 0.612 0.638\nH -0.6276 -0.6276 0.6276\n"
         "H -0.6276 0.6276 -0.6276\nH 0.6276 -0.6276 -0.6276",
         4},
        {"ammonia",
         "N 0.0 0.0 0.0\nH 0.96 0.02 -0.37\nH -0.4689 0.8121 -0.3816\nH -0.4689 -0.8121 -0.3816",
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run("DFT B3LYP BASIS=6-31G* OPT", c.atoms);
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string done = "GEOMETRY OPTIMIZED AFTER";
        const auto at = r.output.find(done);
        ASSERT_NE(at, std::string::npos) << r.output;
        EXPECT_LE(std::stoi(r.output.substr(at + done.size())), 15);
        const std::string block = "OPTIMIZED GEOMETRY IN CARTESIAN";
        std::istringstream in(r.output.substr(r.output.find(block, at)));
        std::string line;
        std::getline(in, line);
        std::getline(in, line); // the column heads
        std::vector<Vec> atoms;
        for (int a = 0; a <= c.bonds && std::getline(in, line); ++a) {
            std::istringstream f(line);
            std::string symbol;
            Vec x;
            f >> symbol >> x[0] >> x[1] >> x[2];
            ASSERT_TRUE(f) << line;
            atoms.push_back(x);
        }
        ASSERT_EQ(atoms.size(), static_cast<std::size_t>(c.bonds + 1));
        double shortest = 1e9, longest = 0.0;
        for (std::size_t a = 1; a < atoms.size(); ++a) {
            double d2 = 0.0;
            for (int i = 0; i < 3; ++i)
                d2 += (atoms[a][i] - atoms[0][i]) * (atoms[a][i] - atoms[0][i]);
            shortest = std::min(shortest, std::sqrt(d2));
            longest = std::max(longest, std::sqrt(d2));
        }
        EXPECT_LT(longest - shortest, 5e-4) << shortest << " to " << longest << " angstrom";
    }
}

// Positions (bohr, 3 per atom) of the frame's test molecules, and the frames their grid lies on.
using Kind = gp::Frame_kind;
struct Frame_case {
    const char* name;
    std::vector<double> z, xyz;
    std::vector<Kind> kinds;
};

std::vector<double> moved(std::vector<double> xyz, std::size_t coordinate, double by) {
    xyz[coordinate] += by;
    return xyz;
}

// H2O2 (bohr) of O-O 1.45 and O-H 0.97 angstrom, O-O-H 100 degrees, at a torsion (degrees).
std::vector<double> hydrogen_peroxide(double torsion) {
    constexpr double pi = 3.14159265358979323846;
    const double b = bohr_per_angstrom, oo = 1.45 * b / 2, oh = 0.97 * b, a = 100.0 * pi / 180.0,
                 t = torsion * pi / 180.0;
    return {0.0,
            0.0,
            oo,
            0.0,
            0.0,
            -oo,
            oh * std::sin(a),
            0.0,
            oo - oh * std::cos(a),
            oh * std::sin(a) * std::cos(t),
            oh * std::sin(a) * std::sin(t),
            -oo + oh * std::cos(a)};
}

// n atoms at angles 360 k / n + offset degrees about z, radius r, height h (bohr).
std::vector<double> ring(int n, double r, double h, double offset = 0.0) {
    std::vector<double> out;
    for (int k = 0; k < n; ++k) {
        const double a = (360.0 * k / n + offset) * 3.14159265358979323846 / 180.0;
        out.insert(out.end(), {r * std::cos(a), r * std::sin(a), h});
    }
    return out;
}
std::vector<double> joined(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Methane (bohr) with its bonds at `angle` degrees from z, two up in the xz plane, two down in
// the yz plane: tetrahedral at 54.7356 degrees.
std::vector<double> flattened_methane(double angle) {
    const double a = angle * 3.14159265358979323846 / 180.0, s = 2.06 * std::sin(a),
                 c = 2.06 * std::cos(a);
    return {0, 0, 0, s, 0, c, -s, 0, c, 0, s, -c, 0, -s, -c};
}

std::vector<Frame_case> frame_cases() {
    const double t = 1.1 / std::sqrt(3.0), hy = 1.77 * std::sqrt(3.0) / 2.0;
    const std::vector<double> ammonia = {0.0,    0.0, 0.2,  1.77,   0.0, -0.5,
                                         -0.885, hy,  -0.5, -0.885, -hy, -0.5};
    const std::vector<double> methane = {0.0, 0.0, 0.0, t, t, t, -t, -t, t, -t, t, -t, t, -t, -t};
    const std::vector<double> benzene = joined(ring(6, 2.64, 0.0), ring(6, 4.69, 0.0));
    const std::vector<double> c6h6 = {6, 6, 6, 6, 6, 6, 1, 1, 1, 1, 1, 1};
    const double f = 2.95;
    const std::vector<double> sf6 = {0, 0, 0,  f, 0, 0, -f, 0, 0, 0, f,
                                     0, 0, -f, 0, 0, 0, f,  0, 0, -f};
    const std::vector<double> allene = {0,   0,     0, 0,   0, 2.48, 0,    0, -2.48, 1.76, 0,
                                        3.5, -1.76, 0, 3.5, 0, 1.76, -3.5, 0, -1.76, -3.5};
    const std::vector<double> ethane =
        joined({0, 0, 1.45, 0, 0, -1.45}, joined(ring(3, 1.94, 2.13), ring(3, 1.94, -2.13, 60.0)));
    const std::vector<double> bf3 = joined({0, 0, 0}, ring(3, 2.46, 0.0, 10.0));
    std::vector<double> para_out = benzene;
    para_out[0] += 0.1;
    para_out[9] -= 0.1;
    return {
        {"acetaldehyde",
         {6, 6, 8, 1, 1, 1, 1},
         {0.0,  0.0,   0.0,  2.83, 0.1,   0.05,  3.97, 1.98,  0.0,   3.87, -1.81,
          -0.1, -0.72, 1.93, 0.2,  -0.70, -0.98, 1.66, -0.70, -0.98, -1.66},
         {Kind::principal}},
        {"H2O2 at 120 degrees", {8, 8, 1, 1}, hydrogen_peroxide(120.0), {Kind::principal}},
        // Its principal axes and its top's frame about the O-O axis are one grid (the C2 axis
        // is a cube axis of both): one grid for both.
        {"H2O2 at 84 degrees", {8, 8, 1, 1}, hydrogen_peroxide(84.0), {Kind::mean}},
        {"H2O2 at 88.5 degrees", {8, 8, 1, 1}, hydrogen_peroxide(88.5), {Kind::top_e2}},
        {"ammonia", {7, 1, 1, 1}, ammonia, {Kind::top_e0}},
        {"ammonia with a hydrogen moved by 1e-3 bohr",
         {7, 1, 1, 1},
         moved(ammonia, 4, 1e-3),
         {Kind::top_e0}},
        {"ammonia with a hydrogen moved by 0.05 bohr",
         {7, 1, 1, 1},
         moved(ammonia, 4, 0.05),
         {Kind::principal, Kind::top_e0}},
        {"methane", {6, 1, 1, 1, 1}, methane, {Kind::spherical}},
        {"methane with a hydrogen moved by 1e-3 bohr",
         {6, 1, 1, 1, 1},
         moved(methane, 3, 1e-3),
         {Kind::spherical}},
        // Inside the band between the spherical top and a symmetric top: flattened along a cube
        // axis the two frames are one grid; stretched 3 % along a direction 5.7 degrees from a
        // cube axis they lie 5.7 degrees apart (one grid on their mean turn), 14 degrees from it
        // 14 degrees apart (that grid and both frames' own, with smooth shares).
        {"methane flattened to 55.5 degrees",
         {6, 1, 1, 1, 1},
         flattened_methane(55.5),
         {Kind::mean}},
        {"methane stretched 3 % along (1, 0.1, 0)",
         {6, 1, 1, 1, 1},
         stretched_along(methane, 0.1, 0.03),
         {Kind::mean}},
        {"methane stretched 3 % along (1, 0.25, 0)",
         {6, 1, 1, 1, 1},
         stretched_along(methane, 0.25, 0.03),
         {Kind::mean, Kind::top_e2, Kind::spherical}},
        {"SF6",
         {16, 9, 9, 9, 9, 9, 9},
         turned(sf6, {0.3, 0.2, -0.1}, {0, 0, 0}),
         {Kind::spherical}},
        {"benzene", c6h6, benzene, {Kind::top_e0}},
        {"benzene with a hydrogen moved by 1e-3 bohr",
         c6h6,
         moved(benzene, 23, 1e-3),
         {Kind::top_e0}},
        {"allene", {6, 6, 6, 1, 1, 1, 1}, allene, {Kind::top_e2}},
        {"staggered ethane", {6, 6, 1, 1, 1, 1, 1, 1}, ethane, {Kind::top_e2}},
        {"BF3", {5, 9, 9, 9}, bf3, {Kind::top_e0}},
        // A flat top's product grid handing over to C's grid, and beside the principal axes'.
        {"BF3, the boron 1 bohr out of the plane",
         {5, 9, 9, 9},
         joined({0, 0, 1.0}, ring(3, 2.46, 0.0, 10.0)),
         {Kind::top_e0}},
        {"benzene, two carbons 0.1 bohr out", c6h6, para_out, {Kind::principal, Kind::top_e0}},
        {"hydrogen cyanide bent by 0.01 bohr",
         {1, 6, 7},
         {0.3, 0.2, -2.0, 0.31, 0.2, 0.0, 0.3, 0.2, 2.2},
         {Kind::top_e2}},
        {"helium square over a triangle, on the cube axis and the diagonal",
         {2, 2, 2, 2, 2, 2, 2},
         joined(ring(4, 2.42, 2.46), ring(3, 2.83, -2.46, 10.0)),
         {Kind::top_e2}},
        {"one atom", {10}, {0.4, -0.1, 0.7}, {Kind::lab}},
        // Rings whose turn the cube's harmonics do not see: the ring term's frames.
        {"pentagon of nitrogens", {7, 7, 7, 7, 7}, ring(5, 2.138, 0.0, 7.0), {Kind::top_e0}},
        {"pentagon, one atom moved by 0.01 bohr",
         {7, 7, 7, 7, 7},
         moved(ring(5, 2.138, 0.0, 7.0), 0, -0.01),
         {Kind::top_e0}},
        {"heptagon of carbons and hydrogens",
         {6, 6, 6, 6, 6, 6, 6, 1, 1, 1, 1, 1, 1, 1},
         joined(ring(7, 3.049, 0.0, 20.0), ring(7, 5.090, 0.0, 20.0)),
         {Kind::top_e0}},
    };
}

// A stand-in for the grid's energy that follows its orientation as the real one does: on each
// frame's grid (share times) a sum over the atoms A of the 26 directions d of the cube's faces,
// edges and corners at 1.3 bohr from A, of the atoms' Gaussians there. Unchanged by a turn of
// the atoms and their frame together, and by the cube's symmetry of each frame; a ring's product
// grid (fold n) takes the mean over those directions turned by 2 pi k / n about its third axis,
// being itself under those turns.
double grid_like(const std::vector<double>& xyz, const std::vector<double>& z,
                 const gp::Grid_frame& f, int only_part = -1) {
    std::vector<Vec> cube;
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j)
            for (int k = -1; k <= 1; ++k)
                if (i != 0 || j != 0 || k != 0) {
                    const double n = std::sqrt(double(i * i + j * j + k * k));
                    cube.push_back({i / n, j / n, k / n});
                }
    double total = 0.0;
    for (int p = 0; p < f.nparts; ++p) {
        if (only_part >= 0 && p != only_part)
            continue;
        const int fold = std::max(1, f.part[static_cast<std::size_t>(p)].fold);
        std::vector<Vec> dirs;
        for (int k = 0; k < fold; ++k) {
            const double a = 2.0 * 3.14159265358979323846 * k / fold;
            for (const Vec& d : cube)
                dirs.push_back({std::cos(a) * d[0] - std::sin(a) * d[1],
                                std::sin(a) * d[0] + std::cos(a) * d[1], d[2]});
        }
        const auto& q = f.part[static_cast<std::size_t>(p)].axis;
        double sum = 0.0;
        for (std::size_t a = 0; a < z.size(); ++a)
            for (const Vec& d : dirs) {
                Vec x{};
                for (int i = 0; i < 3; ++i)
                    x[i] = xyz[3 * a + i] + 1.3 * (q[i] * d[0] + q[3 + i] * d[1] + q[6 + i] * d[2]);
                for (std::size_t b = 0; b < z.size(); ++b) {
                    double r2 = 0.0;
                    for (int i = 0; i < 3; ++i)
                        r2 += (x[i] - xyz[3 * b + i]) * (x[i] - xyz[3 * b + i]);
                    sum += z[b] * std::exp(-0.8 * r2);
                }
            }
        total += f.part[static_cast<std::size_t>(p)].share * sum / fold;
    }
    return total;
}

// Every frame is the atoms' own: turned, moved or listed in another order the molecule lays the
// same frames with the same shares, and the grid's stand-in energy keeps its value.
TEST(GridFrame, FramesFollowTheMoleculeNotTheLabNorTheOrder) {
    const Vec turns[] = {{0.4, -1.3, 0.8}, {2.9, 0.1, 0.2}, {-0.2, 0.7, -2.2}};
    const Vec shift = {1.0, -2.0, 0.5};
    for (const Frame_case& c : frame_cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<double> w(c.z.begin(), c.z.end());
        const gp::Grid_frame f = gp::molecule_frame(c.xyz, w);
        // The kinds in order, each once (the equal maxima of one kind share its grid).
        std::vector<Kind> kinds;
        for (int p = 0; p < f.nparts; ++p)
            if (kinds.empty() || kinds.back() != f.part[p].kind)
                kinds.push_back(f.part[p].kind);
        EXPECT_EQ(kinds, c.kinds);
        double total = 0.0;
        for (int p = 0; p < f.nparts; ++p) {
            total += f.part[p].share;
            const auto& e = f.part[p].axis;
            const double det = e[0] * (e[4] * e[8] - e[5] * e[7]) -
                               e[1] * (e[3] * e[8] - e[5] * e[6]) +
                               e[2] * (e[3] * e[7] - e[4] * e[6]);
            EXPECT_NEAR(det, 1.0, 1e-12);
        }
        EXPECT_NEAR(total, 1.0, 1e-14);
        if (c.kinds.size() > 1)
            EXPECT_GT(std::min(f.part[0].share, f.part[f.nparts - 1].share), 0.02);
        const double e0 = grid_like(c.xyz, w, f);
        std::vector<std::vector<double>> copies;
        std::vector<std::vector<double>> weights;
        for (const Vec& t : turns) {
            copies.push_back(turned(c.xyz, t, shift));
            weights.push_back(w);
        }
        // The atoms listed backwards.
        std::vector<double> zr, xr;
        for (std::size_t a = c.z.size(); a-- > 0;) {
            zr.push_back(c.z[a]);
            xr.insert(xr.end(), c.xyz.begin() + static_cast<long>(3 * a),
                      c.xyz.begin() + static_cast<long>(3 * a + 3));
        }
        copies.push_back(xr);
        weights.push_back(zr);
        for (std::size_t k = 0; k < copies.size(); ++k) {
            const gp::Grid_frame g = gp::molecule_frame(copies[k], weights[k]);
            ASSERT_EQ(g.nparts, f.nparts) << "copy " << k;
            for (int p = 0; p < f.nparts; ++p) {
                EXPECT_EQ(g.part[p].kind, f.part[p].kind) << "copy " << k;
                EXPECT_NEAR(g.part[p].share, f.part[p].share, 1e-12) << "copy " << k;
            }
            if (c.kinds[0] != Kind::lab)
                EXPECT_NEAR(grid_like(copies[k], weights[k], g), e0, 1e-11 * std::abs(e0))
                    << "copy " << k;
        }
    }
}

// The frame gradient of the stand-in's torques and part energies is the derivative of the
// stand-in through the frames: on both sides of the shares' band, inside it, at either edge
// (where the shares' first derivatives vanish), and for every kind of frame.
// Lays every grid of a frame (no images) while it lives.
struct Every_grid {
    Every_grid() { gp::share_symmetric_images = false; }
    ~Every_grid() { gp::share_symmetric_images = true; }
};
using testing::Lebedev_flat_tops;

// Each part's torque: the stand-in's change as that part's grid turns about lab axis i.
std::array<std::array<double, 3>, gp::max_frame_parts>
stand_in_torques(const std::vector<double>& xyz, const std::vector<double>& w,
                 const gp::Grid_frame& fr) {
    std::array<std::array<double, 3>, gp::max_frame_parts> torque{};
    const double small = 1e-6;
    for (int p = 0; p < fr.nparts; ++p)
        for (int i = 0; i < 3; ++i) {
            double side[2];
            for (int s = 0; s < 2; ++s) {
                gp::Grid_frame t = fr;
                Vec axis{0, 0, 0};
                axis[i] = s == 0 ? small : -small;
                const std::vector<double> q(t.part[p].axis.begin(), t.part[p].axis.end());
                const std::vector<double> qt = turned(q, axis, {0, 0, 0});
                std::copy(qt.begin(), qt.end(), t.part[p].axis.begin());
                side[s] = grid_like(xyz, w, t, p);
            }
            torque[p][i] = (side[0] - side[1]) / (2.0 * small);
        }
    return torque;
}

TEST(GridFrame, FrameGradientIsTheDerivativeOfTheAxesAndTheShares) {
    // The blend itself: symmetric molecules' images are checked below.
    const Every_grid every;
    std::vector<Frame_case> cases = frame_cases();
    cases.push_back({"H2O2 at 78.6 degrees", {8, 8, 1, 1}, hydrogen_peroxide(78.6), {}});
    cases.push_back({"H2O2 at 87.6 degrees", {8, 8, 1, 1}, hydrogen_peroxide(87.6), {}});
    // Inside the band where BF3's product grid hands over to C's grid along the diagonal.
    for (const double height : {0.6, 1.0, 1.4}) {
        std::vector<double> bf3 = joined({0, 0, height}, ring(3, 2.46, 0.0, 10.0));
        cases.push_back(
            {"BF3, the boron 0.3 to 0.75 angstrom out of the plane", {5, 9, 9, 9}, bf3, {}});
    }
    // On the Lebedev grids of a flat top's tied maxima, inside the band where BF3's two equal
    // frames hand over to one.
    const std::size_t lebedev_from = cases.size();
    for (const double height : {0.002, 0.004, 0.006}) {
        std::vector<double> bf3 = joined({0, 0, height}, ring(3, 2.46, 0.0, 10.0));
        cases.push_back({"BF3, the boron out of the plane, Lebedev grids", {5, 9, 9, 9}, bf3, {}});
    }
    const std::size_t lebedev_to = cases.size();
    // Inside the band where a top's grid hands over from the body diagonal along its axis to
    // the cube axis: helium squares over a triangle (bohr), their harmonics of order 4 and 3, 6
    // near balance.
    for (const double half_diagonal : {2.40, 2.42, 2.44}) {
        std::vector<double> he = joined(ring(4, half_diagonal, 2.46), ring(3, 2.83, -2.46, 10.0));
        cases.push_back({"helium square over a triangle", {2, 2, 2, 2, 2, 2, 2}, he, {}});
    }
    // Inside the band where a ring's product grid hands over to C's grid: a pentagon of
    // nitrogens about a helium square in its plane (bohr), whose harmonic of order 4 grows with
    // the square.
    for (const double side : {1.55, 1.65, 1.75}) {
        std::vector<double> ring_and_square =
            joined(ring(5, 2.138, 0.0, 7.0), ring(4, side, 0.0, 20.0));
        cases.push_back({"pentagon about a helium square",
                         {7, 7, 7, 7, 7, 2, 2, 2, 2},
                         ring_and_square,
                         {}});
    }
    for (std::size_t which = 0; which < cases.size(); ++which) {
        const Frame_case& m = cases[which];
        SCOPED_TRACE(m.name);
        std::optional<Lebedev_flat_tops> road;
        if (which >= lebedev_from && which < lebedev_to)
            road.emplace();
        const std::vector<double>& xyz = m.xyz;
        const std::vector<double> w(m.z.begin(), m.z.end());
        const gp::Grid_frame fr = gp::molecule_frame(xyz, w);
        if (which >= lebedev_from - 3 && which < lebedev_from)
            EXPECT_TRUE(fr.nparts == 2 && fr.part[0].ring != fr.part[1].ring)
                << "the product grid and C's";
        if (m.name == std::string("helium square over a triangle")) {
            bool both = false;
            for (int p = 1; p < fr.nparts; ++p)
                both = both || fr.part[p].diagonal != fr.part[0].diagonal;
            EXPECT_TRUE(both) << "the grid lies on both the cube axis and the diagonal";
        }
        const auto torque = stand_in_torques(xyz, w, fr);
        std::array<double, gp::max_frame_parts> energy{};
        for (int p = 0; p < fr.nparts; ++p)
            energy[p] = grid_like(xyz, w, fr, p);
        std::vector<double> g(xyz.size(), 0.0);
        gp::add_frame_gradient(fr, torque, energy, xyz, w, g);
        double largest = 0.0;
        for (std::size_t e = 0; e < xyz.size(); ++e) {
            const double step = 1e-5;
            const std::vector<double> up = moved(xyz, e, step), down = moved(xyz, e, -step);
            // The whole change less the change with the frames held.
            const double whole = (grid_like(up, w, gp::molecule_frame(up, w)) -
                                  grid_like(down, w, gp::molecule_frame(down, w))) /
                                 (2.0 * step);
            const double held = (grid_like(up, w, fr) - grid_like(down, w, fr)) / (2.0 * step);
            EXPECT_NEAR(g[e], whole - held, 2e-6 * std::max(1.0, std::abs(whole)))
                << "coordinate " << e;
            largest = std::max(largest, std::abs(whole - held));
        }
        // (A symmetric molecule's grid sits where a turn of it changes nothing to first order.)
        if (fr.part[0].kind == Kind::principal)
            EXPECT_GT(largest, 1e-4) << "the axes move with the atoms";
    }
}

// On their Lebedev grids (no molecule takes that road by default: a flat top's tied maxima lay
// the product grid) an exactly symmetric flat top's frame is one part whose images are its
// other tied maxima: the stand-in on that part alone is the blend's, and the part's gradient
// (frame terms included), turned and renumbered onto its images, is the blend's derivative.
TEST(GridFrame, ImagesStandForTheTiedGridsOfASymmetricMolecule) {
    const Lebedev_flat_tops lebedev;
    const std::vector<Frame_case> cases = {
        {"BF3", {5, 9, 9, 9}, joined({0, 0, 0}, ring(3, 2.46, 0.0, 10.0)), {}},
        {"benzene",
         {6, 6, 6, 6, 6, 6, 1, 1, 1, 1, 1, 1},
         turned(joined(ring(6, 2.63, 0.0), ring(6, 4.69, 0.0)), {0.3, -0.8, 0.5}, {0.2, 0, 1})},
    };
    for (const Frame_case& m : cases) {
        SCOPED_TRACE(m.name);
        const std::vector<double>& xyz = m.xyz;
        const std::vector<double> w(m.z.begin(), m.z.end());
        const gp::Grid_frame one = gp::molecule_frame(xyz, w);
        gp::Grid_frame all;
        {
            const Every_grid every;
            all = gp::molecule_frame(xyz, w);
        }
        ASSERT_GT(all.nparts, 1);
        ASSERT_EQ(one.nparts, 1);
        ASSERT_EQ(one.image.size(), static_cast<std::size_t>(all.nparts - 1));
        EXPECT_NEAR(gp::own_share(one, 0) * one.part[0].share, all.part[0].share, 1e-14);
        const double e_all = grid_like(xyz, w, all);
        EXPECT_NEAR(grid_like(xyz, w, one), e_all, 1e-12 * std::abs(e_all));
        // The part's gradient: its stand-in with the frame held, and through the frame.
        const auto torque = stand_in_torques(xyz, w, one);
        const std::array<double, gp::max_frame_parts> energy{grid_like(xyz, w, one)};
        std::vector<double> g(xyz.size(), 0.0);
        gp::add_frame_gradient(one, torque, energy, xyz, w, g);
        const double step = 1e-5;
        for (std::size_t e = 0; e < xyz.size(); ++e) {
            const std::vector<double> up = moved(xyz, e, step), down = moved(xyz, e, -step);
            g[e] += (grid_like(up, w, one) - grid_like(down, w, one)) / (2.0 * step);
        }
        gp::symmetrise_gradient(one, g);
        const Every_grid every;
        for (std::size_t e = 0; e < xyz.size(); ++e) {
            const std::vector<double> up = moved(xyz, e, step), down = moved(xyz, e, -step);
            const double whole = (grid_like(up, w, gp::molecule_frame(up, w)) -
                                  grid_like(down, w, gp::molecule_frame(down, w))) /
                                 (2.0 * step);
            EXPECT_NEAR(g[e], whole, 2e-6 * std::max(1.0, std::abs(whole))) << "coordinate " << e;
        }
    }
}

// Across the taper the function's value, first and second derivatives are those of a smooth
// function, and it is exactly zero from its radius on.
TEST(GridTaper, FunctionsFallSmoothlyToZeroAtTheirRadius) {
    testing::prepare_job("6-31GS.BAS", testing::reference_water, 10);
    zarku_method_module::zarku_method.sggrid = 1;
    gp::form_xc_quadrature(gp::zarku_dft_grid, gp::zarku_xcg_tmp);
    namespace bas = zarku_basis_module;
    const int atom = bas::zarku_basis.basis_atom[0];
    const double* centre = zarku_molspec_module::xyz.data() + 3 * (atom - 1);
    const Vec dir = {0.48, -0.6, 0.64};
    int checked = 0;
    for (int i = 1; i <= bas::nbasis; ++i) {
        if (bas::zarku_basis.basis_atom[static_cast<std::size_t>(i - 1)] != atom)
            continue;
        const double r_in = std::sqrt(gp::taper2(i)), r_out = std::sqrt(gp::sigrad2(i));
        ASSERT_LT(r_in, r_out) << "function " << i;
        auto at = [&](double r, const Vec& off) {
            std::array<double, 10> v{};
            const double x = centre[0] + r * dir[0] + off[0], y = centre[1] + r * dir[1] + off[1],
                         z = centre[2] + r * dir[2] + off[2];
            pteval(x, y, z, v[0], v[1], v[2], v[3], i);
            pt2der(x, y, z, v[4], v[5], v[6], v[7], v[8], v[9], i, 0);
            return v;
        };
        for (const double share : {0.2, 0.5, 0.9}) {
            const double r = r_in + share * (r_out - r_in);
            const auto v = at(r, {0, 0, 0});
            const double h = 1e-6;
            double scale1 = 1e-300, scale2 = 1e-300;
            for (int k = 1; k < 4; ++k)
                scale1 = std::max(scale1, std::abs(v[static_cast<std::size_t>(k)]));
            for (int k = 4; k < 10; ++k)
                scale2 = std::max(scale2, std::abs(v[static_cast<std::size_t>(k)]));
            // Second derivatives in the order xx, xy, xz, yy, yz, zz: slot of (c, d), c <= d.
            const int slot[3][3] = {{4, 5, 6}, {5, 7, 8}, {6, 8, 9}};
            for (int c = 0; c < 3; ++c) {
                // Five-point differences along axis c of entry k.
                std::array<std::array<double, 10>, 4> f;
                const double steps[4] = {2 * h, h, -h, -2 * h};
                for (int s = 0; s < 4; ++s) {
                    Vec off{0, 0, 0};
                    off[c] = steps[s];
                    f[static_cast<std::size_t>(s)] = at(r, off);
                }
                auto diff = [&](int k) {
                    const auto u = static_cast<std::size_t>(k);
                    return (-f[0][u] + 8.0 * f[1][u] - 8.0 * f[2][u] + f[3][u]) / (12.0 * h);
                };
                EXPECT_NEAR(v[static_cast<std::size_t>(1 + c)], diff(0), 1e-7 * scale1)
                    << "function " << i << " axis " << c << " at " << share;
                for (int d = 0; d < 3; ++d)
                    EXPECT_NEAR(v[static_cast<std::size_t>(slot[c][d])], diff(1 + d), 1e-7 * scale2)
                        << "function " << i << " second derivative " << c << d;
            }
        }
        for (const auto& v : {at(r_out * (1.0 + 1e-12), {0, 0, 0}), at(r_out + 1e-3, {0, 0, 0})})
            for (const double x : v)
                EXPECT_EQ(x, 0.0) << "function " << i;
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

} // namespace
} // namespace zarku
