// The one-sided fit: exact for fields of its own degree, stencil sizes, the side marker, and its
// stops.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/pb_onesided.h"

namespace {

using namespace kestro::poisson_boltzmann;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

// Samples a known polynomial on an n^3 grid and marks each node as solute or solvent, so that a
// fit can be held against exact values. A test picks the field, the solvent region and the point;
// fit() hands both maps to onesided(), and the value, gradient or node count that comes back is
// checked. The marker zv is -1 on solute nodes and 1 on solvent ones, and stays writable so that a
// test can move a single node across.
struct Field {
    // Declared ahead of phi and zv because the constructor sizes both from it, and members are
    // initialised in order of declaration.
    int n;
    double h = 0.5;
    std::vector<double> phi, zv;
    Field(int n_, const std::function<double(double, double, double)>& f,
          const std::function<bool(int, int, int)>& solvent = nullptr)
        : n(n_), phi(static_cast<std::size_t>(n * n * n)),
          zv(static_cast<std::size_t>((n + 2) * (n + 2) * (n + 2)), -1.0) {
        // Nodes count from 1 with x running fastest, and node i lies at h * i: node (2, 1, 1)
        // samples f(1.0, 0.5, 0.5).
        for (int k = 1; k <= n; ++k)
            for (int j = 1; j <= n; ++j)
                for (int i = 1; i <= n; ++i)
                    phi[static_cast<std::size_t>((i - 1) + n * ((j - 1) + n * (k - 1)))] =
                        f(h * i, h * j, h * k);
        // An empty function leaves every node on the solute side. The marker also covers the
        // border layers 0 and n + 1, so n = 11 gives 13^3 entries against 11^3 in phi.
        if (solvent)
            for (int k = 0; k <= n + 1; ++k)
                for (int j = 0; j <= n + 1; ++j)
                    for (int i = 0; i <= n + 1; ++i)
                        if (solvent(i, j, k))
                            zv[static_cast<std::size_t>(i + (n + 2) * (j + (n + 2) * k))] = 1.0;
    }
    // The point is in grid units, but the gradient comes back per unit of length, because h goes
    // along.
    Onesided_fit fit(int coef, int minimum, double x, double y, double z) const {
        return onesided(n, n, n, coef, minimum, x, y, z, phi, zv, h);
    }
};

double lin(double x, double y, double z) {
    return 0.7 - 1.3 * x + 0.4 * y + 2.1 * z;
}
// All six second-degree terms are present, so none of the ten coefficients is tested against zero
// by accident.
double quad(double x, double y, double z) {
    return lin(x, y, z) + 0.3 * x * x - 0.8 * y * y + 0.5 * z * z + 0.9 * x * y - 0.2 * x * z +
           0.6 * y * z;
}
std::array<double, 3> quad_grad(double x, double y, double z) {
    return {-1.3 + 0.6 * x + 0.9 * y - 0.2 * z, 0.4 - 1.6 * y + 0.9 * x + 0.6 * z,
            2.1 + 1.0 * z - 0.2 * x + 0.6 * y};
}

// A plane x > 6 is solvent; the point sits near it on the solute side.
bool wall(int i, int, int) {
    return i > 6;
}

TEST(Onesided, ReproducesFieldsOfItsDegree) {
    struct Case {
        const char* name;
        int coef, minimum;
        double x, y, z;
        bool walled;
    } cases[] = {
        {"linear, open", 4, 8, 5.3, 4.6, 5.1, false},
        {"linear, one side of a wall", 4, 7, 5.8, 4.6, 5.1, true},
        {"quadratic, open", 10, 27, 5.3, 4.6, 5.1, false},
        {"quadratic, one side of a wall", 10, 27, 6.2, 4.6, 5.1, true},
    };
    for (const auto& c : cases) {
        const bool quadratic = c.coef == 10;
        // The null function pointer turns into an empty std::function, which the constructor takes
        // as "no solvent".
        Field f(11, quadratic ? quad : lin, c.walled ? wall : nullptr);
        const Onesided_fit r = f.fit(c.coef, c.minimum, c.x, c.y, c.z);
        const double X = f.h * c.x, Y = f.h * c.y, Z = f.h * c.z;
        const std::array<double, 3> g =
            quadratic ? quad_grad(X, Y, Z) : std::array<double, 3>{-1.3, 0.4, 2.1};
        EXPECT_NEAR(r.value, quadratic ? quad(X, Y, Z) : lin(X, Y, Z), 1e-10) << c.name;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(r.grad[k], g[k], 1e-10) << c.name << " component " << k;
    }
}

TEST(Onesided, StencilsTakeWholeShells) {
    // Shell s holds the nodes at squared distance s from the centre: 1, 6, 12, 8 and 6 nodes for s
    // = 0 to 4. Whole shells are added until the minimum is met, so a minimum of 8 is not met by 7
    // nodes and ends at 19. In the capacity row shells 5, 6 and 8 raise 33 to 57, 81 and 93; shell
    // 9 would add 30 and pass 100.
    Field open(11, lin), walled(11, lin, wall);
    struct Case {
        const char* name;
        const Field& f;
        int coef, minimum;
        double x, y, z;
        int nodes;
    } cases[] = {
        {"on a node, minimum 8: shells 0-2", open, 4, 8, 5, 5, 5, 19},
        {"on a node, minimum 7: shells 0-1", open, 4, 7, 5, 5, 5, 7},
        {"minimum 27: shells 0-3", open, 10, 27, 5.2, 4.9, 5.1, 27},
        {"minimum 28: shell 4 added", open, 10, 28, 5.2, 4.9, 5.1, 33},
        // Node 6 centres the stencil; x > 6 is closed, so shell 1 gives 5, shell 2 8, shell 3 4.
        {"at a wall: half shells", walled, 4, 8, 6.4, 5, 5, 14},
        {"centre found off the rounded node", walled, 4, 6, 6.6, 5, 5, 6},
        // Past 100 nodes the next shell is not taken, and the fit uses what it has.
        {"capacity", open, 10, 150, 5, 5, 5, 93},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.f.fit(c.coef, c.minimum, c.x, c.y, c.z).nodes, c.nodes) << c.name;
}

TEST(Onesided, MarkerZeroIsAllowed) {
    // Solute ends at i = 4, so the stencil about (4, 4, 4) has 1 + 5 + 8 nodes. With the extra
    // node shell 1 reaches only 7, still under the minimum of 8, so shell 2 is taken again and the
    // count grows by exactly one.
    Field f(9, lin, [](int i, int, int) { return i > 4; });
    const auto nodes = f.fit(4, 8, 4, 4, 4).nodes;
    f.zv[static_cast<std::size_t>(5 + 11 * (4 + 11 * 4))] = 0.0; // (5,4,4) joins the solute
    EXPECT_EQ(nodes, 14);
    EXPECT_EQ(f.fit(4, 8, 4, 4, 4).nodes, nodes + 1);
}

TEST(Onesided, Refusals) {
    // Two solute nodes cannot determine even the four linear coefficients.
    Field f(7, lin, [](int i, int j, int k) { return !(i == 3 && j == 3 && (k == 3 || k == 4)); });
    struct Case {
        const char* name;
        std::function<void()> run;
        std::string line;
    } cases[] = {
        {"two solute nodes", [&] { f.fit(4, 8, 3, 3, 3.2); },
         "PB Bomb in onesided(): too few solute-side grid points at      3.0000      3.0000      "
         "3.2000"},
        {"basis size", [&] { f.fit(6, 8, 3, 3, 3); },
         "PB Bomb in onesided(): number of coefficients must be 4 or 10, got 6"},
        {"non-finite point", [&] { f.fit(4, 8, NAN, 3, 3); },
         "PB Bomb in onesided(): the point is not finite"},
        {"short map",
         [&] { onesided(7, 7, 7, 4, 8, 3, 3, 3, f.phi, std::span(f.zv).first(10), 0.5); },
         "PB Bomb in onesided(): grid sizes, spacing or map lengths are invalid"},
    };
    for (const auto& c : cases) {
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of(c.run), 1) << c.name;
        EXPECT_EQ(log.text(), c.line + "\n") << c.name;
    }
}

} // namespace
