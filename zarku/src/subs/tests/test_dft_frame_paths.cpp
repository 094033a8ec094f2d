// The DFT energy along paths where the grid's frame used to change hands (the pyramid of ammonia,
// the torsion of H2O2 where two moments meet, methane flattened or with one hydrogen moved), on
// SG-1 and SG-0: no step between neighbouring points beyond a smooth curve, and the analytic
// gradient the central differences of the energy where the grid lies on both the principal and
// the lab axes; and symmetric molecules in any order of their atoms keep energy and gradient.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "zarku/src/modules/tests/job_folder.h"
#include "zarku/src/modules/zarku_api.h"

namespace zarku {
namespace {

namespace api = zarku_api_module;
constexpr double pi = 3.14159265358979323846, degree = pi / 180.0;
constexpr double bohr_per_angstrom = 1.8897261328856432;

struct Molecule {
    std::vector<int> z;
    std::vector<double> xyz; // angstrom
};

// Nitrogen at `height` above the plane of the hydrogens, N-H 1.012 angstrom.
Molecule ammonia(double height) {
    Molecule m{{7, 1, 1, 1}, {0.0, 0.0, height}};
    const double r = std::sqrt(1.012 * 1.012 - height * height);
    for (int k = 0; k < 3; ++k)
        m.xyz.insert(m.xyz.end(),
                     {r * std::cos(2 * pi / 3 * k), r * std::sin(2 * pi / 3 * k), 0.0});
    return m;
}

// O-O 1.45, O-H 0.97 angstrom, O-O-H 100 degrees, at a torsion (degrees).
Molecule hydrogen_peroxide(double torsion) {
    const double oo = 1.45 / 2, oh = 0.97, a = 100.0 * degree, t = torsion * degree;
    return {{8, 8, 1, 1},
            {0.0, 0.0, oo, 0.0, 0.0, -oo, oh * std::sin(a), 0.0, oo - oh * std::cos(a),
             oh * std::sin(a) * std::cos(t), oh * std::sin(a) * std::sin(t),
             -oo + oh * std::cos(a)}};
}

// C-H 1.09 angstrom at `angle` (degrees) from the z axis, two bonds up in the xz plane, two down
// in the yz plane: D2d, tetrahedral at 54.7356 degrees.
Molecule flattened_methane(double angle) {
    const double s = 1.09 * std::sin(angle * degree), c = 1.09 * std::cos(angle * degree);
    return {{6, 1, 1, 1, 1}, {0, 0, 0, s, 0, c, -s, 0, c, 0, s, -c, 0, -s, -c}};
}

// Tetrahedral methane, C-H 1.09 angstrom, the first hydrogen moved by `by` along x.
Molecule moved_methane(double by) {
    const double t = 1.09 / std::sqrt(3.0);
    return {{6, 1, 1, 1, 1}, {0, 0, 0, t + by, t, t, -t, -t, t, -t, t, -t, t, -t, -t}};
}

class DftFramePaths : public testing::Job_folder {
protected:
    std::string keywords;

    double energy(const Molecule& m, std::vector<double>* gradient = nullptr) {
        if (!api::job_is_open() || m.z != open_for_) {
            int ierr = 0;
            if (api::job_is_open())
                api::delete_zarku_job(ierr);
            api::Host_keywords line(keywords);
            api::set_zarku_job("dft", line, static_cast<int>(m.z.size()), m.z, true, ierr);
            EXPECT_EQ(ierr, 0);
            open_for_ = m.z;
        }
        int ierr = 0;
        double e = 0.0;
        if (gradient) {
            gradient->assign(m.xyz.size(), 0.0);
            api::get_zarku_energy_gradients(m.xyz, 0, {}, e, *gradient, {}, ierr);
        } else {
            api::get_zarku_energy(m.xyz, 0, {}, e, ierr);
        }
        EXPECT_EQ(ierr, 0);
        return e;
    }
    void restart(const std::string& line) {
        if (api::job_is_open()) {
            int ierr = 0;
            api::delete_zarku_job(ierr);
        }
        keywords = line;
        open_for_.clear();
    }

private:
    std::vector<int> open_for_;
};

const char* const tight = "DFT B3LYP DENSERMS=1.0E-10 CUTOFF=1.0E-12 GRADCUTOFF=1.0E-12 GRADIENT";

// Seven points along each path, where the frame of the atoms that lie nearest the centre changed
// hands: the third differences of a smooth curve are some 1e-10 hartree here, a step of the
// energy between two points shows in them whole.
TEST_F(DftFramePaths, EnergyHasNoStepWhereTheFrameChangedHands) {
    struct Path {
        const char* name;
        Molecule (*at)(double);
        double start, step;
    };
    const Path paths[] = {
        {"ammonia, nitrogen 0.018 to 0.024 angstrom above the hydrogens (1.02 to 1.36 degrees)",
         ammonia, 0.018, 0.001},
        {"H2O2, torsion 89.9 to 90.5 degrees", hydrogen_peroxide, 89.9, 0.1},
        {"methane flattened along D2d, 69.1 to 69.7 degrees", flattened_methane, 69.1, 0.1},
        {"methane, one hydrogen moved across by 0.030 to 0.036 angstrom", moved_methane, 0.030,
         0.001},
    };
    for (const char* grid : {"", " SG0"})
        for (const Path& p : paths) {
            SCOPED_TRACE(std::string(p.name) + (*grid ? " on SG-0" : " on SG-1"));
            restart(std::string(tight) + " BASIS=STO-3G" + grid);
            std::vector<double> e;
            for (int k = 0; k < 7; ++k)
                e.push_back(energy(p.at(p.start + k * p.step)));
            for (std::size_t k = 0; k + 3 < e.size(); ++k) {
                const double third = e[k + 3] - 3 * e[k + 2] + 3 * e[k + 1] - e[k];
                EXPECT_LT(std::abs(third), 1e-7) << "points " << k << " to " << k + 3;
            }
        }
}

// Central differences of the energy along a direction that moves every atom, at 1e-3 angstrom:
// H2O2 at torsions where the grid lies on both axes (the turn of the principal axes and the
// shares move with the atoms) and on the principal axes alone, and its cation open-shell.
TEST_F(DftFramePaths, GradientIsTheEnergysDerivativeWhereTheGridTakesBothFrames) {
    struct Case {
        const char* grid;
        double torsion;
    };
    std::vector<Case> cases;
    for (const char* grid : {"", " SG0", " UDFT CHARGE=1 MULT=2"})
        for (const double torsion : {80.0, 84.0, 95.0, 120.0})
            if (grid[1] != 'U' || torsion == 84.0)
                cases.push_back({grid, torsion});
    for (const auto& [grid, torsion] : cases) {
        SCOPED_TRACE(std::to_string(torsion) + " degrees" + grid);
        restart(std::string(tight) + " BASIS=6-31G*" + grid);
        const Molecule m = hydrogen_peroxide(torsion);
        std::vector<double> g;
        energy(m, &g);
        std::vector<double> u(g.size());
        for (std::size_t e = 0; e < u.size(); ++e)
            u[e] = std::sin(1.0 + 2.3 * static_cast<double>(e));
        const double norm = std::sqrt(std::inner_product(u.begin(), u.end(), u.begin(), 0.0));
        double slope = 0.0;
        for (std::size_t e = 0; e < u.size(); ++e)
            slope += g[e] * u[e] / norm;
        const double h = 1e-3;
        Molecule plus = m, minus = m;
        for (std::size_t e = 0; e < u.size(); ++e) {
            plus.xyz[e] += h * u[e] / norm;
            minus.xyz[e] -= h * u[e] / norm;
        }
        const double difference = (energy(plus) - energy(minus)) / (2 * h * bohr_per_angstrom);
        EXPECT_NEAR(slope, difference, 1e-6);
    }
}

// Symmetric molecules, each listed in a scrambled order, keep their energy and (put back in the
// first order) their gradient; so do an asymmetric top and an H2O2 whose grid lies on both axes.
TEST_F(DftFramePaths, EnergyAndGradientDoNotFollowTheOrderOfTheAtoms) {
    struct Atom {
        int z;
        double x, y, w;
    };
    auto ring = [](int z, int n, double r, double h, double start) {
        std::vector<Atom> a;
        for (int k = 0; k < n; ++k) {
            const double phi = start + 2.0 * pi / n * k;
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
    // The chair: carbons 1.446 angstrom off the axis, 0.25 above and below in turn; axial C-H
    // along the axis, equatorial outward and 19.5 degrees back.
    std::vector<Atom> chair;
    for (int k = 0; k < 6; ++k) {
        const double phi = pi / 3 * k, up = k % 2 == 0 ? 1.0 : -1.0;
        const double c[3] = {1.446 * std::cos(phi), 1.446 * std::sin(phi), 0.25 * up};
        chair.push_back({6, c[0], c[1], c[2]});
        chair.push_back({1, c[0], c[1], c[2] + 1.09 * up});
        chair.push_back({1, c[0] + 1.09 * 0.943 * std::cos(phi),
                         c[1] + 1.09 * 0.943 * std::sin(phi), c[2] - 1.09 * 0.333 * up});
    }
    // Waters on the corners of a cube of 2.8 angstrom, their hydrogens outward in the plane of
    // the body diagonal and the z axis.
    std::vector<Atom> waters;
    for (int k = 0; k < 8; ++k) {
        const double s[3] = {k & 1 ? 1.0 : -1.0, k & 2 ? 1.0 : -1.0, k & 4 ? 1.0 : -1.0};
        const double o[3] = {1.4 * s[0], 1.4 * s[1], 1.4 * s[2]};
        double u[3], v[3];
        for (int i = 0; i < 3; ++i)
            u[i] = s[i] / std::sqrt(3.0);
        for (int i = 0; i < 3; ++i)
            v[i] = (i == 2 ? 1.0 : 0.0) - u[2] * u[i];
        const double nv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        waters.push_back({8, o[0], o[1], o[2]});
        for (const double side : {1.0, -1.0}) {
            double h[3];
            for (int i = 0; i < 3; ++i)
                h[i] = o[i] + 0.96 * (std::cos(52.25 * degree) * u[i] +
                                      side * std::sin(52.25 * degree) * v[i] / nv);
            waters.push_back({1, h[0], h[1], h[2]});
        }
    }
    std::vector<Atom> acetaldehyde, peroxide;
    {
        const std::vector<int> z = {6, 6, 8, 1, 1, 1, 1};
        const double x[] = {-0.3349, 1.2296,  -0.0003, -0.3376, -0.2787, 0.0001, 0.6563,
                            -0.9699, 0.0002,  -1.3501, -0.7439, 0.0001,  0.6888, 1.6106,
                            -0.0003, -0.8743, 1.6028,  0.8804,  -0.8742, 1.6024, -0.8811};
        for (std::size_t a = 0; a < z.size(); ++a)
            acetaldehyde.push_back({z[a], x[3 * a], x[3 * a + 1], x[3 * a + 2]});
        const Molecule p = hydrogen_peroxide(84.0);
        for (std::size_t a = 0; a < p.z.size(); ++a)
            peroxide.push_back({p.z[a], p.xyz[3 * a], p.xyz[3 * a + 1], p.xyz[3 * a + 2]});
    }
    const double hcc = 111.0 * degree;
    struct Case {
        const char* name;
        std::vector<Atom> atoms;
    };
    const std::vector<Case> cases = {
        {"cyclohexane chair", chair},
        {"eight waters on a cube", waters},
        {"BH3", join({{{5, 0, 0, 0}}, ring(1, 3, 1.19, 0.0, 0.0)})},
        {"eclipsed ethane",
         join({{{6, 0, 0, 0.77}, {6, 0, 0, -0.77}},
               ring(1, 3, 1.09 * std::sin(hcc), 0.77 - 1.09 * std::cos(hcc), 0.0),
               ring(1, 3, 1.09 * std::sin(hcc), -0.77 + 1.09 * std::cos(hcc), 0.0)})},
        {"benzene", join({ring(6, 6, 1.39, 0.0, 0.0), ring(1, 6, 2.47, 0.0, 0.0)})},
        {"cyclopropane", join({ring(6, 3, 0.8718, 0.0, pi / 2), ring(1, 3, 1.452, 0.912, pi / 2),
                               ring(1, 3, 1.452, -0.912, pi / 2)})},
        {"acetaldehyde", acetaldehyde},
        {"H2O2 at 84 degrees", peroxide},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t n = c.atoms.size();
        // Atom k of listing l is atom order[l][k] of the first: as given, scrambled, backwards.
        std::size_t mult = 5;
        while (std::gcd(mult, n) != 1 || mult % n == 1)
            mult += 2;
        std::vector<std::size_t> order[3];
        for (std::size_t k = 0; k < n; ++k) {
            order[0].push_back(k);
            order[1].push_back((mult * k + 3) % n);
            order[2].push_back(n - 1 - k);
        }
        restart(std::string(tight) + " BASIS=STO-3G");
        double e[3];
        std::vector<double> g[3];
        for (const int listing : {0, 1, 2}) {
            Molecule m;
            for (std::size_t k = 0; k < n; ++k) {
                const Atom& a = c.atoms[order[listing][k]];
                m.z.push_back(a.z);
                m.xyz.insert(m.xyz.end(), {a.x, a.y, a.w});
            }
            e[listing] = energy(m, &g[listing]);
        }
        for (const int listing : {1, 2}) {
            SCOPED_TRACE(listing == 1 ? "scrambled" : "backwards");
            EXPECT_NEAR(e[listing], e[0], 1e-10);
            for (std::size_t k = 0; k < n; ++k)
                for (std::size_t i = 0; i < 3; ++i)
                    EXPECT_NEAR(g[listing][3 * k + i], g[0][3 * order[listing][k] + i], 1e-8)
                        << "atom " << k + 1 << ", coordinate " << i;
        }
    }
}

} // namespace
} // namespace zarku
