// The DFT energy along 150-point scans through the places where the grid's frame changes: the
// band where a symmetric top's frame hands over to the principal axes (ammonia with one hydrogen
// moved), the band where a spherical top's hands over to a symmetric top's (methane flattened),
// the band where the two equal frames of BF3 hand over to one (the boron moved out of the plane),
// BF3's product grid through its plane and on to where it hands over to C's grid,
// the band where a top's grid hands over from the body diagonal along its axis to the cube axis,
// and where a nearly linear molecule's turn about its line starts to come from the lab. No step:
// the fourth differences of neighbouring points stay those of a smooth curve; and the analytic
// gradient along the scan is the energy's derivative inside each band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "zarku/src/modules/gridpoints_frame.h"
#include "zarku/src/modules/tests/job_folder.h"
#include "zarku/src/modules/zarku_api.h"
#include "zarku/src/subs/tests/lebedev_flat_tops.h"

namespace zarku {
namespace {

namespace api = zarku_api_module;
namespace gp = zarku_gridpoints_module;
constexpr double pi = 3.14159265358979323846, degree = pi / 180.0;
constexpr double bohr_per_angstrom = 1.8897261328856432;

struct Scan {
    const char* name;
    std::vector<int> z;
    std::function<std::vector<double>(double)> at; // angstrom along the scan's parameter
    double from, to;
    // Where the frame's choice is the one the scan crosses into: by default two or more frames.
    std::function<bool(const gp::Grid_frame&)> in_band = [](const gp::Grid_frame& f) {
        return f.nparts > 1 || !f.source.empty();
    };
    int points = 150;
};

std::vector<double> ammonia(double moved) {
    std::vector<double> xyz = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        const double a = 120.0 * k * degree, r = 1.012 * std::sin(68.0 * degree);
        xyz.insert(xyz.end(), {r * std::cos(a), r * std::sin(a), -1.012 * std::cos(68.0 * degree)});
    }
    xyz[3] += moved;
    return xyz;
}

// C-H 1.09 angstrom at `angle` (degrees) from the z axis, two bonds up in the xz plane, two down
// in the yz plane: tetrahedral at 54.7356 degrees.
std::vector<double> flattened_methane(double angle) {
    const double s = 1.09 * std::sin(angle * degree), c = 1.09 * std::cos(angle * degree);
    return {0, 0, 0, s, 0, c, -s, 0, c, 0, s, -c, 0, -s, -c};
}

// Methane stretched by 3 % along (cos a, sin a, 0) (and 0.5 % along z, so that no two moments
// are equal): a symmetric top whose frame lies some a degrees from the spherical top's (modulo
// the cube), in the band between them, from one grid on their mean turn (a below 10 degrees) to
// nearly each frame's own (to 18.5: near 19.0 the top's maximum of C about its axis gives way to
// one 45 degrees away, a step of the top's own frame).
std::vector<double> stretched_methane(double a) {
    const double t = 1.09 / std::sqrt(3.0);
    std::vector<double> xyz = {0, 0, 0, t, t, t, -t, -t, t, -t, t, -t, t, -t, -t};
    const double u[2] = {std::cos(a * degree), std::sin(a * degree)};
    for (std::size_t k = 0; k < xyz.size(); k += 3) {
        const double along = 0.03 * (xyz[k] * u[0] + xyz[k + 1] * u[1]);
        xyz[k] += along * u[0];
        xyz[k + 1] += along * u[1];
        xyz[k + 2] *= 1.005;
    }
    return xyz;
}

// The boron moved out of the plane: a flat molecule's two equal frames (the mirror in its
// plane takes one to the other) become one.
std::vector<double> bf3(double height) {
    std::vector<double> xyz = {0, 0, height};
    for (int k = 0; k < 3; ++k) {
        const double a = (120.0 * k + 7.0) * degree;
        xyz.insert(xyz.end(), {1.31 * std::cos(a), 1.31 * std::sin(a), 0.0});
    }
    return xyz;
}

// Seven helium atoms, a square of side a sqrt(2) above a triangle turned by 10 degrees: a
// symmetric top for every a (both rings have equal in-plane moments), whose in-plane harmonics
// of order 4 (the square) and 3, 6 (the triangle) trade places near a = 1.28 angstrom, where its
// grid turns from the body diagonal along the axis to the cube axis.
std::vector<double> square_over_triangle(double a) {
    std::vector<double> xyz;
    for (int k = 0; k < 4; ++k)
        xyz.insert(xyz.end(),
                   {a * std::cos(90.0 * k * degree), a * std::sin(90.0 * k * degree), 1.3});
    for (int k = 0; k < 3; ++k) {
        const double t = (120.0 * k + 10.0) * degree;
        xyz.insert(xyz.end(), {1.5 * std::cos(t), 1.5 * std::sin(t), -1.3});
    }
    return xyz;
}

// HCN along a slanted line, the hydrogen moved across it by `bend`: below about 1e-3 angstrom its
// C about the line is flat within 1e-7 and the grid keeps the turn the lab gives it.
std::vector<double> bent_hcn(double bend) {
    const double n = std::sqrt(14.0);
    const double u[3] = {1.0 / n, 2.0 / n, 3.0 / n};
    const double v[3] = {2.0 / std::sqrt(5.0), -1.0 / std::sqrt(5.0), 0.0}; // across the line
    std::vector<double> xyz;
    for (const double s : {-1.066, 0.0, 1.153})
        for (int i = 0; i < 3; ++i)
            xyz.push_back(s * u[i]);
    for (int i = 0; i < 3; ++i)
        xyz[static_cast<std::size_t>(i)] += bend * v[i];
    return xyz;
}

class DftFrameScans : public testing::Job_folder {
protected:
    double energy(const Scan& s, const std::vector<double>& xyz,
                  std::vector<double>* gradient = nullptr) {
        int ierr = 0;
        if (!api::job_is_open()) {
            api::Host_keywords line(
                "DFT B3LYP BASIS=STO-3G DENSERMS=1.0E-10 CUTOFF=1.0E-12 GRADCUTOFF=1.0E-12 "
                "GRADIENT");
            api::set_zarku_job("dft", line, static_cast<int>(s.z.size()), s.z, true, ierr);
            EXPECT_EQ(ierr, 0);
        }
        double e = 0.0;
        if (gradient) {
            gradient->assign(xyz.size(), 0.0);
            api::get_zarku_energy_gradients(xyz, 0, {}, e, *gradient, {}, ierr);
        } else {
            api::get_zarku_energy(xyz, 0, {}, e, ierr);
        }
        EXPECT_EQ(ierr, 0);
        return e;
    }

    // The frames' shares along the scan: where the scan crosses a band, how many points lie in
    // it (a scan that missed the band would prove nothing).
    int points_in_band(const Scan& s, const std::vector<double>& t) {
        int n = 0;
        const std::vector<double> w(s.z.begin(), s.z.end());
        for (const double x : t) {
            std::vector<double> b = s.at(x);
            for (double& v : b)
                v *= bohr_per_angstrom;
            n += s.in_band(gp::molecule_frame(b, w)) ? 1 : 0;
        }
        return n;
    }

    void check(const Scan& s) {
        SCOPED_TRACE(s.name);
        const int points = s.points;
        const double h = (s.to - s.from) / (points - 1);
        std::vector<double> t(points), e(points);
        for (int i = 0; i < points; ++i) {
            t[i] = s.from + h * i;
            e[i] = energy(s, s.at(t[i]));
        }
        const int band = points_in_band(s, t);
        EXPECT_GT(band, 5) << "the scan crosses into the band";
        EXPECT_LT(band, points - 5) << "the scan leaves the band";
        // A step d between two neighbours shows in a fourth difference as d or more (up to
        // 3 d); a smooth curve's are some h^4 times its fourth derivative.
        double third = 0.0, fourth = 0.0;
        for (int i = 0; i + 4 < points; ++i) {
            third = std::max(third, std::abs(e[i + 3] - 3.0 * e[i + 2] + 3.0 * e[i + 1] - e[i]));
            fourth = std::max(fourth, std::abs(e[i + 4] - 4.0 * e[i + 3] + 6.0 * e[i + 2] -
                                               4.0 * e[i + 1] + e[i]));
        }
        std::printf("%s: %d of %d points in the band; largest third difference %.1e, "
                    "fourth %.1e\n",
                    s.name, band, points, third, fourth);
        EXPECT_LT(fourth, 1e-8);
        // The analytic slope against differences at two steps, at points inside the band.
        const std::vector<double> w(s.z.begin(), s.z.end());
        int checked = 0;
        for (int i = 2; i + 2 < points && checked < 3; i += 7) {
            std::vector<double> b = s.at(t[i]);
            for (double& v : b)
                v *= bohr_per_angstrom;
            if (!s.in_band(gp::molecule_frame(b, w)))
                continue;
            ++checked;
            std::vector<double> g;
            energy(s, s.at(t[i]), &g);
            const std::vector<double> up = s.at(t[i] + 1e-4), down = s.at(t[i] - 1e-4);
            double slope = 0.0;
            for (std::size_t k = 0; k < g.size(); ++k)
                slope += g[k] * (up[k] - down[k]) / 2e-4 * bohr_per_angstrom;
            const double difference =
                (8.0 * (e[i + 1] - e[i - 1]) - (e[i + 2] - e[i - 2])) / (12.0 * h);
            EXPECT_NEAR(slope, difference, 2e-7 * std::max(1.0, std::abs(difference)))
                << "at " << t[i];
        }
        EXPECT_GT(checked, 0);
    }
};

TEST_F(DftFrameScans, SymmetricTopToPrincipalAxes) {
    check({"ammonia, one hydrogen moved", {7, 1, 1, 1}, ammonia, -0.002, 0.06});
}

TEST_F(DftFrameScans, SphericalTopToSymmetricTop) {
    check({"methane flattened", {6, 1, 1, 1, 1}, flattened_methane, 54.7356, 57.5});
}

TEST_F(DftFrameScans, OneGridOnTheMeanTurnToEachFramesOwn) {
    Scan s{"methane stretched 3 % along a turned direction",
           {6, 1, 1, 1, 1},
           stretched_methane,
           2.0,
           18.5};
    // Where the mean's grid and a frame's own share the grid.
    s.in_band = [](const gp::Grid_frame& f) { return !f.source.empty() && f.nparts > 1; };
    check(s);
}

// On the Lebedev grids of a flat top's tied maxima (by default they lay one product grid).
TEST_F(DftFrameScans, TwoEqualFramesToOne) {
    const testing::Lebedev_flat_tops lebedev;
    check({"BF3, the boron out of the plane", {5, 9, 9, 9}, bf3, -0.05, 0.45});
}

// Through the flat top's plane on its product grid, one grid, and on through the band where that
// grid hands over to C's (the boron some 0.26 to 0.75 angstrom out); 250 points, the steps short
// beside the curve's own (its energy climbs by 0.1 hartree).
TEST_F(DftFrameScans, FlatTopsProductGridToCsGrid) {
    Scan s{"BF3, the boron out of the plane, product grid", {5, 9, 9, 9}, bf3, -0.05, 0.9};
    s.points = 250;
    check(s);
}

TEST_F(DftFrameScans, BodyDiagonalToCubeAxisAlongATop) {
    check(
        {"helium square over a triangle", {2, 2, 2, 2, 2, 2, 2}, square_over_triangle, 1.23, 1.33});
}

TEST_F(DftFrameScans, NearlyLinearToTheLabsTurnAboutTheLine) {
    Scan s{"HCN bent", {1, 6, 7}, bent_hcn, 0.0, 0.03};
    s.in_band = [](const gp::Grid_frame& f) { return f.part[0].undecided; };
    check(s);
}

} // namespace
} // namespace zarku
