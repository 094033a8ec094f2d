// Spherical, symmetric and nearly symmetric tops, linear molecules and an atom keep their DFT
// energy and gradient when they are turned and moved (ten turns each) or their atoms are listed
// in another order: the grid lies on a frame of the atoms alone. Tight settings, so that what is
// left is the grid's: the SCF to DENSERMS=1.0E-10 and the two-electron screening at
// CUTOFF=1.0E-14 (it screens single Cartesian functions, which a turn mixes); STO-3G, since the
// property is the grid's, not the basis'.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/tests/job_folder.h"
#include "zarku/src/modules/zarku_api.h"
#include "zarku/src/subs/tests/lebedev_flat_tops.h"
#include "zarku/src/subs/tests/turned_positions.h"

namespace zarku {
namespace {

namespace api = zarku_api_module;
constexpr double pi = 3.14159265358979323846, degree = pi / 180.0;

using Vec = std::array<double, 3>;

struct Molecule {
    const char* name;
    std::vector<int> z;
    std::vector<double> xyz; // angstrom
    const char* method = "DFT B3LYP";
};

using zarku::testing::stretched_along;
using zarku::testing::turned;

// n atoms at 360 k / n + offset degrees about z, radius r, height h (angstrom).
std::vector<double> ring(int n, double r, double h, double offset = 0.0) {
    std::vector<double> out;
    for (int k = 0; k < n; ++k) {
        const double a = (360.0 * k / n + offset) * degree;
        out.insert(out.end(), {r * std::cos(a), r * std::sin(a), h});
    }
    return out;
}
std::vector<double> operator+(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The centre and four atoms at distance d on alternate corners of a cube.
std::vector<double> tetrahedron(double d, bool centre = true) {
    const double t = d / std::sqrt(3.0);
    std::vector<double> out = {t, t, t, -t, -t, t, -t, t, -t, t, -t, -t};
    return centre ? std::vector<double>{0, 0, 0} + out : out;
}
// Three atoms at bond b from the origin, at angle `a` (degrees) from the -z axis.
std::vector<double> umbrella(double b, double a, double offset = 0.0) {
    return ring(3, b * std::sin(a * degree), -b * std::cos(a * degree), offset);
}
// Atom k's x moved by a share of its distance from the first atom.
std::vector<double> stretched(std::vector<double> xyz, std::size_t k, double share) {
    for (int i = 0; i < 3; ++i)
        xyz[3 * k + i] += share * (xyz[3 * k + i] - xyz[i]);
    return xyz;
}

const std::vector<double> methane = tetrahedron(1.09);
const std::vector<double> ammonia = std::vector<double>{0, 0, 0} + umbrella(1.012, 68.0);
const std::vector<double> bf3 = std::vector<double>{0, 0, 0} + ring(3, 1.31, 0.0, 7.0);

std::vector<Molecule> spherical_tops() {
    const double sf = 1.56;
    return {
        {"methane", {6, 1, 1, 1, 1}, methane},
        {"SiF4", {14, 9, 9, 9, 9}, tetrahedron(1.55)},
        {"SF6", {16, 9, 9, 9, 9, 9, 9}, {0, 0, 0,   sf, 0, 0, -sf, 0, 0, 0,  sf,
                                         0, 0, -sf, 0,  0, 0, sf,  0, 0, -sf}},
        {"P4", {15, 15, 15, 15}, tetrahedron(2.21 * std::sqrt(3.0 / 8.0), false)},
    };
}

std::vector<Molecule> three_fold_tops() {
    return {
        {"ammonia", {7, 1, 1, 1}, ammonia},
        {"CH3Cl",
         {6, 17, 1, 1, 1},
         std::vector<double>{0, 0, 0, 0, 0, 1.78} + umbrella(1.09, 71.5)},
        {"CHF3", {6, 1, 9, 9, 9}, std::vector<double>{0, 0, 0, 0, 0, 1.09} + umbrella(1.33, 70.0)},
        {"BF3", {5, 9, 9, 9}, bf3},
        {"s-triazine",
         {6, 7, 6, 7, 6, 7, 1, 1, 1},
         ring(6, 1.338, 0.0, 5.0) + ring(3, 2.422, 0.0, 5.0)},
        {"SO3", {16, 8, 8, 8}, std::vector<double>{0, 0, 0} + ring(3, 1.43, 0.0, 5.0)},
    };
}

std::vector<Molecule> six_and_four_fold_tops() {
    return {
        {"benzene", {6, 6, 6, 6, 6, 6, 1, 1, 1, 1, 1, 1}, ring(6, 1.39, 0.0) + ring(6, 2.48, 0.0)},
        {"staggered ethane",
         {6, 6, 1, 1, 1, 1, 1, 1},
         std::vector<double>{0, 0, 0.765, 0, 0, -0.765} + ring(3, 1.017, 1.158) +
             ring(3, 1.017, -1.158, 60.0)},
        {"allene", {6, 6, 6, 1, 1, 1, 1}, {0,    0,     0, 0,    0, 1.31, 0,     0, -1.31, 0.93, 0,
                                           1.86, -0.93, 0, 1.86, 0, 0.93, -1.86, 0, -0.93, -1.86}},
        {"C4O4 2-",
         {6, 6, 6, 6, 8, 8, 8, 8},
         ring(4, 1.47 / std::sqrt(2.0), 0.0, 5.0) + ring(4, 1.47 / std::sqrt(2.0) + 1.26, 0.0, 5.0),
         "DFT B3LYP CHARGE=-2"},
    };
}

// One bond of each 0.1 % longer.
std::vector<Molecule> nearly_symmetric_tops() {
    return {
        {"methane, one bond 0.1 % longer", {6, 1, 1, 1, 1}, stretched(methane, 1, 1e-3)},
        {"ammonia, one bond 0.1 % longer", {7, 1, 1, 1}, stretched(ammonia, 1, 1e-3)},
        {"BF3, one bond 0.1 % longer", {5, 9, 9, 9}, stretched(bf3, 1, 1e-3)},
    };
}

// Adamantane (C-C 1.54, C-H 1.09 angstrom) scaled along z by `z_scale`: along its S4 axis, so
// that stretched it is a symmetric top whose frame is the spherical top's.
std::vector<double> adamantane(double z_scale) {
    const double a = 0.89, b = 1.78, ch = 1.09, phi = 54.75 * degree;
    const double methine[4][3] = {{a, a, a}, {a, -a, -a}, {-a, a, -a}, {-a, -a, a}};
    std::vector<double> c, h;
    for (const auto& m : methine) {
        c.insert(c.end(), {m[0], m[1], m[2]});
        const double s = ch / std::sqrt(3.0);
        h.insert(h.end(), {m[0] + std::copysign(s, m[0]), m[1] + std::copysign(s, m[1]),
                           m[2] + std::copysign(s, m[2])});
    }
    // Each CH2 on an axis, its hydrogens across the plane of its two carbon neighbours.
    const double t = ch * std::sin(phi) / std::sqrt(2.0);
    for (int k = 0; k < 3; ++k)
        for (const double s : {1.0, -1.0}) {
            Vec p{0, 0, 0};
            p[k] = s * b;
            c.insert(c.end(), p.begin(), p.end());
            for (const double side : {1.0, -1.0}) {
                Vec q{0, 0, 0};
                q[k] = s * (b + ch * std::cos(phi));
                q[(k + 1) % 3] = side * t;
                q[(k + 2) % 3] = -side * s * t;
                h.insert(h.end(), q.begin(), q.end());
            }
        }
    std::vector<double> xyz = c + h;
    for (std::size_t k = 2; k < xyz.size(); k += 3)
        xyz[k] *= z_scale;
    return xyz;
}
const std::vector<int> adamantane_z = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 1, 1, 1,
                                       1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// Methane with its bonds at `angle` degrees from z, two up in the xz plane, two down in the yz
// plane.
std::vector<double> flattened_methane(double angle) {
    const double s = 1.09 * std::sin(angle * degree), c = 1.09 * std::cos(angle * degree);
    return {0, 0, 0, s, 0, c, -s, 0, c, 0, s, -c, 0, -s, -c};
}

// Inside the band between the spherical top and a symmetric top: frames that are one grid
// (flattened along a cube axis), 5.7 degrees apart (one grid on their mean turn) and 14 degrees
// apart (that grid and each frame's own).
std::vector<Molecule> moment_band_tops() {
    return {
        {"methane flattened to 55.5 degrees", {6, 1, 1, 1, 1}, flattened_methane(55.5)},
        {"methane stretched 3 % along (1, 0.1, 0)",
         {6, 1, 1, 1, 1},
         stretched_along(methane, 0.1, 0.03)},
        {"methane stretched 3 % along (1, 0.25, 0)",
         {6, 1, 1, 1, 1},
         stretched_along(methane, 0.25, 0.03)},
    };
}

std::vector<Molecule> linear_molecules_and_an_atom() {
    return {
        {"HCN", {1, 6, 7}, {0, 0, -1.065, 0, 0, 0, 0, 0, 1.153}},
        // Its turn about the line decided by its atoms, not the lab.
        {"HCN bent by 0.02 angstrom", {1, 6, 7}, {0.02, 0, -1.065, 0, 0, 0, 0, 0, 1.153}},
        {"CO2", {6, 8, 8}, {0, 0, 0, 0, 0, 1.16, 0, 0, -1.16}},
        {"neon", {10}, {0.2, -0.3, 0.1}},
    };
}

// Seven helium atoms, a square above a triangle turned by 10 degrees: a symmetric top whose
// harmonics of order 4 and 3, 6 balance, so that its grid lies on the cube axis and the diagonal.
std::vector<Molecule> top_between_the_cube_axis_and_the_diagonal() {
    return {{"helium square over a triangle",
             {2, 2, 2, 2, 2, 2, 2},
             ring(4, 1.28, 1.3) + ring(3, 1.5, -1.3, 10.0)}};
}

// Rings the cube's harmonics do not see, their frame from the ring's own (a regular ring of n
// atoms, bond b, at its own turn about z), and a ring distorted inside the band where that frame
// hands over to C's.
std::vector<double> regular(int n, double bond, double out = 0.0) {
    const double r = bond / (2.0 * std::sin(pi / n));
    return out > 0.0 ? ring(n, r, 0.0, 11.0) + ring(n, r + out, 0.0, 11.0) : ring(n, r, 0.0, 11.0);
}
std::vector<Molecule> five_and_seven_fold_rings() {
    std::vector<double> distorted = regular(5, 1.33);
    distorted[0] += 0.005 * std::cos(11.0 * degree);
    distorted[1] += 0.005 * std::sin(11.0 * degree);
    std::vector<double> c5h5 = regular(5, 1.41, 1.08);
    c5h5[3] += 0.02 * std::cos(83.0 * degree);
    c5h5[4] += 0.02 * std::sin(83.0 * degree);
    return {
        {"N5-", {7, 7, 7, 7, 7}, regular(5, 1.33), "DFT B3LYP CHARGE=-1"},
        {"N5-, one atom 0.005 angstrom out", {7, 7, 7, 7, 7}, distorted, "DFT B3LYP CHARGE=-1"},
        {"C5H5-", {6, 6, 6, 6, 6, 1, 1, 1, 1, 1}, regular(5, 1.41, 1.08), "DFT B3LYP CHARGE=-1"},
        {"C5H5-, a carbon 0.02 angstrom out",
         {6, 6, 6, 6, 6, 1, 1, 1, 1, 1},
         c5h5,
         "DFT B3LYP CHARGE=-1"},
        {"C7H7+",
         {6, 6, 6, 6, 6, 6, 6, 1, 1, 1, 1, 1, 1, 1},
         regular(7, 1.40, 1.08),
         "DFT B3LYP CHARGE=1"}};
}

class DftTurns : public testing::Job_folder {
protected:
    // `method` the job line's start (the method and its charge and multiplicity); `charges` point
    // charges beside the molecule, x, y, z (angstrom) and charge each.
    double energy(const Molecule& m, const std::vector<double>& xyz, std::vector<int> z,
                  std::vector<double>& gradient, const std::string& method = "DFT B3LYP",
                  const std::vector<double>& charges = {}) {
        int ierr = 0;
        if (!api::job_is_open() || z != open_for_ || method != method_) {
            if (api::job_is_open())
                api::delete_zarku_job(ierr);
            api::Host_keywords line(method + " BASIS=STO-3G DENSERMS=1.0E-10 CUTOFF=1.0E-14 "
                                             "GRADCUTOFF=1.0E-14 GRADIENT");
            api::set_zarku_job("dft", line, static_cast<int>(z.size()), z, true, ierr);
            EXPECT_EQ(ierr, 0) << m.name;
            open_for_ = z;
            method_ = method;
        }
        double e = 0.0;
        gradient.assign(xyz.size(), 0.0);
        std::vector<double> on_charges(charges.size() / 4 * 3, 0.0);
        api::get_zarku_energy_gradients(xyz, static_cast<int>(charges.size() / 4), charges, e,
                                        gradient, on_charges, ierr);
        EXPECT_EQ(ierr, 0) << m.name;
        return e;
    }

    // Ten turns with moves, and the atoms listed backwards: the energy within 1e-8 hartree and
    // the gradient, turned back, within 1e-7 hartree/bohr.
    void check(const std::vector<Molecule>& molecules) {
        const Vec turns[10] = {{0.4, -1.3, 0.8},  {2.9, 0.1, 0.2},    {-0.2, 0.7, -2.2},
                               {0.01, 0.02, 0.5}, {1.1, 1.1, 1.1},    {-2.0, 0.3, 1.4},
                               {0.3, -0.2, 0.05}, {0.0, 1.5708, 0.0}, {1.9, -1.9, 0.4},
                               {-0.6, -2.4, -1.0}};
        for (const Molecule& m : molecules) {
            SCOPED_TRACE(m.name);
            std::vector<double> g0;
            const double e0 = energy(m, m.xyz, m.z, g0, m.method);
            ASSERT_TRUE(std::isfinite(e0));
            double worst_e = 0.0, worst_g = 0.0;
            for (const Vec& t : turns) {
                std::vector<double> g;
                const double e = energy(m, turned(m.xyz, t, {0.7, -1.1, 0.4}), m.z, g, m.method);
                worst_e = std::max(worst_e, std::abs(e - e0));
                // The gradient turned back.
                const Vec back = {-t[0], -t[1], -t[2]};
                const std::vector<double> gb = turned(g, back, {0, 0, 0});
                for (std::size_t k = 0; k < g0.size(); ++k)
                    worst_g = std::max(worst_g, std::abs(gb[k] - g0[k]));
            }
            std::printf("%-32s turns: %.1e hartree, %.1e hartree/bohr\n", m.name, worst_e, worst_g);
            EXPECT_LT(worst_e, 1e-8) << "energy under turns";
            EXPECT_LT(worst_g, 1e-7) << "gradient under turns";
            std::vector<int> zr;
            std::vector<double> xr;
            for (std::size_t a = m.z.size(); a-- > 0;) {
                zr.push_back(m.z[a]);
                xr.insert(xr.end(), m.xyz.begin() + static_cast<long>(3 * a),
                          m.xyz.begin() + static_cast<long>(3 * a + 3));
            }
            std::vector<double> gr;
            EXPECT_NEAR(energy(m, xr, zr, gr, m.method), e0, 1e-8) << "atoms listed backwards";
            const std::size_t n = m.z.size();
            for (std::size_t a = 0; a < n; ++a)
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(gr[3 * (n - 1 - a) + i], g0[3 * a + i], 1e-7)
                        << "atoms listed backwards, atom " << a;
        }
    }

    // The energy's slope (hartree/bohr) along atom 1's move in direction u: central differences
    // at 1e-3 and 5e-4 angstrom, their h^2 terms taken out (Richardson). `images` counts the
    // frames' images over the moved geometries.
    double moved_slope(const Molecule& m, const Vec& u, std::size_t* images = nullptr) {
        namespace gp = zarku_gridpoints_module;
        constexpr double bohr_per_angstrom = 1.0 / 0.529177210903;
        const double norm = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        double difference[2] = {0.0, 0.0};
        for (int k = 0; k < 2; ++k) {
            const double step = k == 0 ? 1e-3 : 5e-4;
            double e[2];
            for (int side = 0; side < 2; ++side) {
                const double by = (side == 0 ? step : -step) / norm;
                std::vector<double> xyz = m.xyz, unused;
                for (std::size_t i = 0; i < 3; ++i)
                    xyz[3 + i] += by * u[i];
                e[side] = energy(m, xyz, m.z, unused, m.method);
                if (images)
                    *images += gp::zarku_dft_grid.frame.image.size();
            }
            difference[k] = (e[0] - e[1]) / (2.0 * step * bohr_per_angstrom);
        }
        return (4.0 * difference[1] - difference[0]) / 3.0;
    }

private:
    std::vector<int> open_for_;
    std::string method_;
};

TEST_F(DftTurns, SphericalTops) {
    check(spherical_tops());
}
TEST_F(DftTurns, ThreeFoldTops) {
    check(three_fold_tops());
}
TEST_F(DftTurns, SixAndFourFoldTops) {
    check(six_and_four_fold_tops());
}
TEST_F(DftTurns, NearlySymmetricTops) {
    check(nearly_symmetric_tops());
}
TEST_F(DftTurns, TopBetweenTheCubeAxisAndTheDiagonal) {
    check(top_between_the_cube_axis_and_the_diagonal());
}
TEST_F(DftTurns, FiveAndSevenFoldRings) {
    check(five_and_seven_fold_rings());
}
TEST_F(DftTurns, LinearMoleculesAndAnAtom) {
    check(linear_molecules_and_an_atom());
}
TEST_F(DftTurns, MomentBandTops) {
    check(moment_band_tops());
}

// Atom k moved by `by` (angstrom).
std::vector<double> moved(std::vector<double> xyz, std::size_t k, const Vec& by) {
    for (std::size_t i = 0; i < 3; ++i)
        xyz[3 * k + i] += by[i];
    return xyz;
}
// A direction that leaves BF3 no symmetry when one fluorine moves along it.
const Vec oblique = {0.6, -0.3, 0.74};

using testing::Lebedev_flat_tops;

// A flat top of order 3 or 6 near its symmetry, inside the band where its tied maxima of C lay
// one product grid about its axis: BF3 with a fluorine 0.1 % of its bond off in a direction
// that leaves it no symmetry, s-triazine and SO3 with an atom 1e-3 angstrom off alike, and
// benzene with two carbons 0.02 angstrom out (short of the moments' band, one grid) and 0.05
// angstrom out (inside it, the product grid and the principal axes').
std::vector<Molecule> distorted_flat_tops() {
    const std::vector<double> benzene = six_and_four_fold_tops()[0].xyz;
    std::vector<double> para_02 = benzene, para_05 = benzene;
    para_02[0] += 0.02;
    para_02[9] -= 0.02;
    para_05[0] += 0.05;
    para_05[9] -= 0.05;
    const Vec off = {1e-3 * oblique[0], 1e-3 * oblique[1], 1e-3 * oblique[2]};
    const Molecule triazine = three_fold_tops()[4], so3 = three_fold_tops()[5];
    return {
        {"BF3, a fluorine 0.1 % of its bond off",
         {5, 9, 9, 9},
         moved(bf3, 1, {1.31 * off[0], 1.31 * off[1], 1.31 * off[2]})},
        {"s-triazine, a carbon 1e-3 angstrom off", triazine.z, moved(triazine.xyz, 0, off)},
        {"SO3, an oxygen 1e-3 angstrom off", so3.z, moved(so3.xyz, 1, off)},
        {"benzene, two carbons 0.02 angstrom out", six_and_four_fold_tops()[0].z, para_02},
        {"benzene, two carbons 0.05 angstrom out", six_and_four_fold_tops()[0].z, para_05},
    };
}
TEST_F(DftTurns, DistortedFlatTops) {
    check(distorted_flat_tops());
}

// On the Lebedev grids of its tied maxima (no molecule takes that road by default: a flat top
// lays the product grid for them), an exactly symmetric flat top lays one grid for its tied
// maxima of C (the others its images
// under the molecule's own symmetry) and gets the energy and gradient of laying them all; BF3
// with a fluorine 0.1 % of its bond off, its symmetry gone, lays them all, and so do BF3 beside
// a point charge and an open shell (whose lowest state may break the symmetry: the benzene
// cation's does). A bond stretched in the plane keeps the mirrors that take one maximum onto
// the other: one grid there too.
TEST_F(DftTurns, SymmetricFlatTopsLayOneGridForTheirTiedMaxima) {
    namespace gp = zarku_gridpoints_module;
    const Lebedev_flat_tops lebedev;
    struct Case {
        Molecule m;
        Vec turn;
        bool symmetric;
        std::string method = "DFT B3LYP";
        std::vector<double> charges;
    };
    const Molecule off = {
        "BF3, a fluorine moved 0.1 % of its bond",
        {5, 9, 9, 9},
        moved(bf3, 1, {1.31e-3 * oblique[0], 1.31e-3 * oblique[1], 1.31e-3 * oblique[2]})};
    const std::vector<Case> cases = {
        {three_fold_tops()[3], {0, 0, 0}, true},
        {three_fold_tops()[3], {0.4, -1.3, 0.8}, true},
        {six_and_four_fold_tops()[0], {0, 0, 0}, true},
        {six_and_four_fold_tops()[0], {-0.6, -2.4, -1.0}, true},
        {nearly_symmetric_tops()[2], {0, 0, 0}, true},
        {off, {0, 0, 0}, false},
        // As off its symmetry as positions written to 8 decimals in angstrom.
        {{"benzene, a hydrogen 5e-9 angstrom off", six_and_four_fold_tops()[0].z,
          moved(six_and_four_fold_tops()[0].xyz, 7,
                {5e-9 * oblique[0], 5e-9 * oblique[1], 5e-9 * oblique[2]})},
         {0, 0, 0},
         true},
        {{"BF3 cation, open shell", {5, 9, 9, 9}, bf3},
         {0, 0, 0},
         false,
         "UDFT B3LYP CHARGE=1 MULT=2"},
        // A point charge's field breaks the symmetry.
        {{"BF3 beside a point charge", {5, 9, 9, 9}, bf3},
         {0, 0, 0},
         false,
         "DFT B3LYP",
         {0.3, 0.5, 3.0, 0.4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m.name);
        const std::vector<double> xyz = turned(c.m.xyz, c.turn, {0.3, 0.2, -0.1});
        std::vector<double> g_one, g_all;
        const double e_one = energy(c.m, xyz, c.m.z, g_one, c.method, c.charges);
        const std::size_t images = gp::zarku_dft_grid.frame.image.size();
        const int points = gp::zarku_dft_grid.npt;
        gp::share_symmetric_images = false;
        const double e_all = energy(c.m, xyz, c.m.z, g_all, c.method, c.charges);
        const int all_points = gp::zarku_dft_grid.npt;
        gp::share_symmetric_images = true;
        std::printf("%-32s %zu images, %d points against %d\n", c.m.name, images, points,
                    all_points);
        EXPECT_EQ(images > 0, c.symmetric);
        if (c.symmetric)
            EXPECT_LT(1.5 * points, all_points) << "one grid's points";
        else
            EXPECT_EQ(points, all_points);
        EXPECT_NEAR(e_one, e_all, 1e-10);
        for (std::size_t k = 0; k < g_one.size(); ++k)
            EXPECT_NEAR(g_one[k], g_all[k], 1e-9) << "gradient " << k;
    }
}

// On one grid, exact BF3's gradient along a fluorine's move is still the central difference of
// the energy: on the product grid, which every geometry of the move lays alone, and on the
// Lebedev grid with its images, whose moved geometries lay every grid where the move leaves no
// symmetry.
TEST_F(DftTurns, OneGridGradientIsTheEnergysSlopeAlongAMoveThatBreaksTheSymmetry) {
    namespace gp = zarku_gridpoints_module;
    const Molecule m = three_fold_tops()[3];
    constexpr double bohr_per_angstrom = 1.0 / 0.529177210903;
    for (const bool product : {true, false}) {
        SCOPED_TRACE(product ? "product grid" : "Lebedev grid and its images");
        std::optional<Lebedev_flat_tops> lebedev;
        if (!product)
            lebedev.emplace();
        // One grid, the product one or the Lebedev one with images; every grid off the symmetry
        // on the Lebedev road.
        const auto one_grid = [&](bool symmetric) {
            if (product)
                return gp::zarku_dft_grid.frame.nparts == 1 &&
                       gp::zarku_dft_grid.frame.part[0].fold == 3;
            return gp::zarku_dft_grid.frame.image.empty() != symmetric;
        };
        std::vector<double> g;
        energy(m, m.xyz, m.z, g);
        ASSERT_TRUE(one_grid(true));
        for (const Vec& u : {Vec{1, 0, 0}, oblique}) {
            const double norm = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
            const double slope = (g[3] * u[0] + g[4] * u[1] + g[5] * u[2]) / norm;
            // Central differences at two steps, their h^2 terms taken out (Richardson).
            double difference[2] = {0.0, 0.0};
            for (int k = 0; k < 2; ++k) {
                const double step = k == 0 ? 1e-3 : 5e-4;
                const Vec by = {step * u[0] / norm, step * u[1] / norm, step * u[2] / norm};
                std::vector<double> unused;
                const double up = energy(m, moved(m.xyz, 1, by), m.z, unused);
                if (product || u == oblique)
                    EXPECT_TRUE(one_grid(false)) << "up";
                const double down =
                    energy(m, moved(m.xyz, 1, {-by[0], -by[1], -by[2]}), m.z, unused);
                if (product || u == oblique)
                    EXPECT_TRUE(one_grid(false)) << "down";
                difference[k] = (up - down) / (2.0 * step * bohr_per_angstrom);
            }
            const double extrapolated = (4.0 * difference[1] - difference[0]) / 3.0;
            std::printf("slope %.10f, differences %.10f %.10f, extrapolated %.10f\n", slope,
                        difference[0], difference[1], extrapolated);
            EXPECT_NEAR(slope, extrapolated, 1e-7)
                << "direction " << u[0] << " " << u[1] << " " << u[2];
        }
    }
}

// A ring of 5 or a flat top of order 3 or 6 distorted inside its band lays one grid, its product
// grid about its axis (whose turn by 2 pi / n is itself): along one atom's move out from the
// axis, through the exact molecule and short of where the moments' gap brings in the principal
// axes (N5- -0.004 to 0.026 angstrom, BF3's fluorine -0.003 to 0.012, benzene's carbon -0.004
// to 0.026), the energy is smooth and the gradient its slope, with one grid of the exact
// molecule's size throughout.
TEST_F(DftTurns, ADistortedRingOrFlatTopLaysOneGridSmoothlyWithItsSlope) {
    namespace gp = zarku_gridpoints_module;
    struct Case {
        Molecule m;
        std::size_t atom;
        double angle; // the atom's direction from the axis, degrees
        double from, step;
        int fold;
    };
    const std::vector<Case> cases = {
        {five_and_seven_fold_rings()[0], 0, 11.0, -0.004, 2e-3, 5},
        {three_fold_tops()[3], 1, 7.0, -0.003, 1e-3, 3},
        {six_and_four_fold_tops()[0], 0, 0.0, -0.004, 2e-3, 6},
    };
    constexpr double bohr_per_angstrom = 1.0 / 0.529177210903;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m.name);
        const Molecule& m = c.m;
        const Vec out = {std::cos(c.angle * degree), std::sin(c.angle * degree), 0.0};
        const auto at = [&](double d) {
            return moved(m.xyz, c.atom, {d * out[0], d * out[1], 0.0});
        };
        std::vector<double> g;
        energy(m, m.xyz, m.z, g, m.method);
        const int exact_points = gp::zarku_dft_grid.npt;
        const double step = c.step;
        std::vector<double> e, slope;
        for (int k = 0; k <= 15; ++k) {
            const double d = c.from + step * k;
            e.push_back(energy(m, at(d), m.z, g, m.method));
            slope.push_back((g[3 * c.atom] * out[0] + g[3 * c.atom + 1] * out[1]) *
                            bohr_per_angstrom);
            EXPECT_EQ(gp::zarku_dft_grid.frame.nparts, 1) << d;
            EXPECT_EQ(gp::zarku_dft_grid.frame.part[0].fold, c.fold) << d;
            EXPECT_NEAR(gp::zarku_dft_grid.npt, exact_points, 0.02 * exact_points) << d;
        }
        double fourth = 0.0;
        for (std::size_t k = 0; k + 4 < e.size(); ++k)
            fourth = std::max(fourth, std::abs(e[k] - 4.0 * e[k + 1] + 6.0 * e[k + 2] -
                                               4.0 * e[k + 3] + e[k + 4]));
        // The slope against the energy's differences at two steps (Richardson), per angstrom.
        double worst = 0.0;
        for (std::size_t k = 2; k + 2 < e.size(); k += 5) {
            const double wide = (e[k + 2] - e[k - 2]) / (4.0 * step);
            const double narrow = (e[k + 1] - e[k - 1]) / (2.0 * step);
            worst = std::max(worst, std::abs((4.0 * narrow - wide) / 3.0 - slope[k]));
        }
        std::printf("%s: fourth differences %.1e hartree, slope %.1e hartree/angstrom off\n",
                    m.name, fourth, worst);
        EXPECT_LT(fourth, 1e-8);
        EXPECT_LT(worst, 1e-7);
    }
}

// A spherical top stretched or flattened along its cube axis lies in the band between the
// spherical and the symmetric top's frames, which are then one grid: it lays that grid once, half
// the points, with the energy and gradient of laying both.
TEST_F(DftTurns, EqualFramesOfAMomentBandLayOneGrid) {
    namespace gp = zarku_gridpoints_module;
    const std::vector<Molecule> cases = {
        {"adamantane stretched 3 % along its S4 axis", adamantane_z, adamantane(1.03)},
        moment_band_tops()[0],
    };
    for (const Molecule& m : cases) {
        SCOPED_TRACE(m.name);
        std::vector<double> g_one, g_all;
        const double e_one = energy(m, m.xyz, m.z, g_one);
        ASSERT_EQ(gp::zarku_dft_grid.frame.nparts, 1);
        ASSERT_EQ(gp::zarku_dft_grid.frame.part[0].kind, gp::Frame_kind::mean);
        const int points_one = gp::zarku_dft_grid.npt;
        gp::share_near_frames = false;
        const double e_all = energy(m, m.xyz, m.z, g_all);
        const int parts_all = gp::zarku_dft_grid.frame.nparts, points_all = gp::zarku_dft_grid.npt;
        gp::share_near_frames = true;
        EXPECT_EQ(parts_all, 2);
        EXPECT_NEAR(points_all, 2 * points_one, 2);
        std::printf("%s: one grid %d points, both %d; energies %.12f %.12f\n", m.name, points_one,
                    points_all, e_one, e_all);
        EXPECT_NEAR(e_one, e_all, 1e-10);
        for (std::size_t k = 0; k < g_one.size(); ++k)
            EXPECT_NEAR(g_one[k], g_all[k], 1e-9) << "gradient " << k;
    }
}

// Where the mean's grid stands for frames that differ (methane stretched along (1, 0.1, 0) and
// (1, 0.25, 0), 5.7 and 14 degrees apart), the gradient is the energy's slope along a hydrogen's
// move.
TEST_F(DftTurns, MeanGridGradientIsTheEnergysSlope) {
    namespace gp = zarku_gridpoints_module;
    const Vec u = {0.6, -0.3, 0.74};
    const double norm = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (const Molecule& m : {moment_band_tops()[1], moment_band_tops()[2]}) {
        SCOPED_TRACE(m.name);
        std::vector<double> g;
        energy(m, m.xyz, m.z, g);
        EXPECT_FALSE(gp::zarku_dft_grid.frame.source.empty());
        const double slope = (g[3] * u[0] + g[4] * u[1] + g[5] * u[2]) / norm;
        const double extrapolated = moved_slope(m, u);
        std::printf("%s: slope %.10f, extrapolated differences %.10f\n", m.name, slope,
                    extrapolated);
        EXPECT_NEAR(slope, extrapolated, 1e-7);
    }
}

} // namespace
} // namespace zarku
