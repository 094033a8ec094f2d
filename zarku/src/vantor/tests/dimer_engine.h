// Test support for saddle searches: a model engine that notes, at every evaluation, which
// geometry of the search it is asked for and the options the run holds, and keeps what the
// optimiser hands back as stationary points and transition modes; the lowest curvature
// direction of a surface by central differences.
#pragma once

#include <array>
#include <cmath>
#include <functional>
#include <span>
#include <vector>

#include "zarku/src/vantor/tests/model_engine.h"
#include "zarku/src/vantor/vnt_dimer.h"
#include "zarku/src/vantor/vnt_global.h"

namespace zarku::testing {

class Dimer_engine : public Model_engine {
public:
    using Model_engine::Model_engine;

    struct Evaluation {
        int dimer_status = 0; // the dimer's geometry: 1 midpoint, 2 endpoint, 3 trial endpoint
        int rotation_count = 0;
        int icoord = 0, iopt = 0, iline = 0, step = 0;
        std::vector<double> x;
    };
    std::vector<Evaluation> log;
    struct Put {
        int mode = 0;
        std::vector<double> coords;
    };
    std::vector<Put> puts;
    // Called before each evaluation with its number (1-based).
    std::function<void(int)> before;

    void get_gradient(std::int32_t nvar, std::span<const double> coords, double& energy,
                      std::span<double> gradient, std::int32_t image, std::int32_t kiter,
                      std::int32_t& status, int& ierr) override {
        using vnt_global::glob;
        Evaluation e;
        e.dimer_status = vnt_dimer::dimer.status;
        e.rotation_count = vnt_dimer::dimer.rotation_count;
        e.icoord = glob.icoord;
        e.iopt = glob.iopt;
        e.iline = glob.iline;
        e.step = vnt_stat::stat.steps;
        e.x.assign(coords.begin(), coords.begin() + nvar);
        log.push_back(std::move(e));
        if (before)
            before(static_cast<int>(log.size()));
        Model_engine::get_gradient(nvar, coords, energy, gradient, image, kiter, status, ierr);
    }

    void put_coords(std::int32_t nvar, std::int32_t mode, double, std::span<const double> coords,
                    std::int32_t) override {
        puts.push_back({mode, std::vector<double>(coords.begin(), coords.begin() + nvar)});
    }

    // The coordinates of the last call of `mode`; empty when there was none.
    std::vector<double> last_put(int mode) const {
        for (auto it = puts.rbegin(); it != puts.rend(); ++it)
            if (it->mode == mode)
                return it->coords;
        return {};
    }
};

// Unit eigenvector of the lowest eigenvalue of the central-difference Hessian of a surface of
// two variables at x.
inline std::array<double, 2> lowest_mode(const Surface& surface, std::array<double, 2> x,
                                         double h = 1e-5) {
    double hess[2][2];
    for (int j = 0; j < 2; ++j) {
        std::array<double, 2> up = x, down = x;
        up[j] += h;
        down[j] -= h;
        std::vector<double> gu(2), gd(2);
        surface(up, gu);
        surface(down, gd);
        for (int i = 0; i < 2; ++i)
            hess[i][j] = (gu[i] - gd[i]) / (2.0 * h);
    }
    const double a = hess[0][0], b = 0.5 * (hess[0][1] + hess[1][0]), c = hess[1][1];
    const double lambda = 0.5 * (a + c) - std::sqrt(0.25 * (a - c) * (a - c) + b * b);
    // (H - lambda) v = 0: v = (b, lambda - a), or (lambda - c, b) when that is better posed.
    std::array<double, 2> v = std::abs(lambda - a) > std::abs(lambda - c)
                                  ? std::array<double, 2>{b, lambda - a}
                                  : std::array<double, 2>{lambda - c, b};
    const double n = std::hypot(v[0], v[1]);
    if (n == 0.0)
        return {1.0, 0.0};
    return {v[0] / n, v[1] / n};
}

} // namespace zarku::testing
