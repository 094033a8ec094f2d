// Whole solves in the one-site Lennard-Jones fluid of the solvent fixtures (RISM_XVV_DIR): a
// solute that is one more fluid particle must reproduce the fluid's own pair distribution, the
// returned c(r) must satisfy the equations to the tolerance, and MDIIS must agree with plain
// damped iteration.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>

#include "lib/tests/unit_capture.h"
#include "rism/rism3d_solvent.h"
#include "rism/tests/solver_fixture.h"

namespace rc = kestro::rism3d_c;
namespace sm = kestro::safemem;
using kestro::testing::make_solute;
using kestro::testing::Test_solver;
using kestro::testing::Unit_capture;

namespace {

std::string fixture(const std::string& name) {
    return std::string(RISM_XVV_DIR) + "/" + name;
}

// One fluid particle (argon-like) at a grid point of a variable box; no Lennard-Jones cut-off.
struct Lj_solute : Test_solver {
    Lj_solute(const std::string& xvv, std::vector<std::string> closures, double buffer,
              double spacing, std::int32_t nvec = 5) {
        kestro::rism3d_solvent_c::rism3d_solvent_new_readxvv(solvent, fixture(xvv));
        make_solute(solute, {{{0.3, -0.2, 0.1}, 39.948, solvent.rmin2v(1), solvent.epsv(1)}});
        rc::Rism3d_options o = kestro::testing::variable_options(buffer, spacing, closures);
        o.ljTolerance = 0.0;
        o.mdiis_nvec = nvec;
        build(o);
        rc::relaxation_state = {};
    }
    bool solve(std::vector<double> tolerances) {
        return rc::rism3d_calculatesolution(r, 0, 0, 2000, false, tolerances);
    }
    // g at 1-based point (x, y, z).
    double g(std::int32_t x, std::int32_t y, std::int32_t z) const {
        const auto& n = r.grid.globalDimsR;
        return r.guv.data()[(x - 1) + static_cast<std::int64_t>(n[0]) * ((y - 1) + n[1] * (z - 1))];
    }
};

// The fixture's g(r) on r = 0.05, 0.10, ... Å.
std::vector<double> fluid_gr(const std::string& name) {
    std::ifstream f(fixture(name));
    std::vector<double> g;
    double r = 0.0, v = 0.0;
    while (f >> r >> v)
        g.push_back(v);
    return g;
}

TEST(Rism3dLj, SoluteLikeTheFluidParticleReproducesTheFluidsPairDistribution) {
    Unit_capture log(6);
    for (const auto& [closure, stem] : {std::pair{"HNC", "lj_hnc"}, std::pair{"KH", "lj_kh"}}) {
        const std::vector<double> g1d = fluid_gr(std::string(stem) + ".gr");
        ASSERT_GE(g1d.size(), 200u) << stem;
        Lj_solute s(std::string(stem) + ".xvv", {closure}, 12.0, 0.25);
        ASSERT_TRUE(s.solve({1e-7})) << closure;
        const auto& n = s.r.grid.globalDimsR;
        // Centring puts the solute on the grid point at the box centre.
        const std::int32_t cx = n[0] / 2 + 1, cy = n[1] / 2 + 1, cz = n[2] / 2 + 1;
        EXPECT_NEAR(s.r.solute.ratu(1, 1), (cx - 1) * 0.25, 1e-12);
        double worst = 0.0;
        for (std::int32_t m = 1; m <= 40; ++m) { // r up to 10 Å
            const double expected = g1d[static_cast<std::size_t>(5 * m - 1)];
            for (const double got : {s.g(cx + m, cy, cz), s.g(cx - m, cy, cz), s.g(cx, cy + m, cz),
                                     s.g(cx, cy - m, cz), s.g(cx, cy, cz + m), s.g(cx, cy, cz - m)})
                worst = std::max(worst, std::abs(got - expected));
        }
        EXPECT_LT(worst, 2e-3) << closure;
    }
}

// The residual of the returned c, recomputed here: one Ornstein-Zernike step through a transform
// of our own and the closure written out.
double recomputed_residual(rc::Rism3d& r, const std::string& closure) {
    const auto& g = r.grid;
    const std::int64_t nr = g.totalLocalPointsR, nk = g.totalLocalPointsK;
    sm::Tracked2<double> col;
    col = sm::safemem_realloc_2d_real(col, nk, 1, false, true);
    kestro::rism3d_fft_c::Rism3d_fft fft;
    kestro::rism3d_fft_c::rism3d_fft_new(fft, FFTW_ESTIMATE, 1, true, g, col.flat(), col.flat());
    double* c = col.data();
    std::copy_n(r.cuv.data(), nr, c);
    std::fill(c + nr, c + nk, 0.0);
    kestro::rism3d_fft_c::rism3d_fft_fwd(fft, col.flat());
    for (std::int64_t p = 1; p <= nk / 2; ++p) {
        const double chi = r.xvva(g.indga(p));
        c[2 * p - 2] *= chi;
        c[2 * p - 1] *= chi;
    }
    kestro::rism3d_fft_c::rism3d_fft_bwd(fft, col.flat());
    const double* u = r.potential.Uuv.data();
    double sum = 0.0;
    for (std::int64_t i = 0; i < nr; ++i) {
        const double h = c[i], t = h - u[i] - r.cuv[static_cast<std::size_t>(i)];
        double gv = std::exp(t);
        if (t >= 0.0 && closure == "KH")
            gv = 1.0 + t;
        else if (t >= 0.0 && closure == "PSE3")
            gv = 1.0 + t + t * t / 2.0 + t * t * t / 6.0;
        sum += (gv - 1.0 - h) * (gv - 1.0 - h);
    }
    return std::sqrt(sum / static_cast<double>(nr));
}

TEST(Rism3dLj, ReturnedSolutionSatisfiesTheEquationsToTheTolerance) {
    Unit_capture log(6);
    const struct {
        const char* name;
        std::vector<std::string> ladder;
    } cases[] = {
        {"KH", {"KH"}},
        {"HNC", {"HNC"}},
        {"PSE3", {"PSE3"}},
        {"KH, PSE2, PSE3", {"KH", "PSE2", "PSE3"}},
    };
    for (const auto& c : cases)
        for (const double tol : {1e-4, 1e-6, 1e-8}) {
            Lj_solute s("lj_kh.xvv", c.ladder, 6.0, 0.5);
            std::vector<double> tols(c.ladder.size(), 10 * tol);
            tols.back() = tol;
            ASSERT_TRUE(s.solve(tols)) << c.name << " " << tol;
            const double res = recomputed_residual(s.r, c.ladder.back());
            EXPECT_LE(res, tol) << c.name << " " << tol;
            EXPECT_GT(res, 0.0) << c.name << " " << tol;
        }
}

std::int32_t steps_taken(const std::string& log) {
    std::smatch m;
    const std::regex converged(R"(\|RXRISM converged in\s+(\d+) steps)");
    return std::regex_search(log, m, converged) ? std::stoi(m[1]) : -1;
}

TEST(Rism3dLj, MdiisAgreesWithDampedPicardInFewerSteps) {
    const double tol = 1e-7;
    std::vector<double> mdiis_c;
    std::int32_t mdiis_steps = 0;
    for (const std::int32_t nvec : {5, 1}) {
        Unit_capture log(6);
        Lj_solute s("lj_hnc.xvv", {"HNC"}, 0.0, 0.5, nvec);
        // A fixed 32^3 box of 16 Å.
        rc::rism3d_setbox_fixed(s.r, {16.0, 16.0, 16.0}, {32, 32, 32});
        s.r.verbose = 1;
        ASSERT_TRUE(s.solve({tol})) << nvec;
        const std::int32_t steps = steps_taken(log.text());
        ASSERT_GT(steps, 0) << log.text();
        if (nvec == 5) {
            mdiis_c.assign(s.r.cuv.begin(), s.r.cuv.end());
            mdiis_steps = steps;
            continue;
        }
        // In the norm of the tolerance: the root mean square over the grid.
        double sum = 0.0;
        for (std::size_t i = 0; i < mdiis_c.size(); ++i)
            sum += (mdiis_c[i] - s.r.cuv[i]) * (mdiis_c[i] - s.r.cuv[i]);
        EXPECT_LT(std::sqrt(sum / static_cast<double>(mdiis_c.size())), 10 * tol);
        EXPECT_LT(mdiis_steps, steps);
    }
}

} // namespace
