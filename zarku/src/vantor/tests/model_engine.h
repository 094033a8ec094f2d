// Test support: an engine over model surfaces (plain variables or atoms) for whole optimiser
// jobs, the surfaces themselves, and a job run in a fresh folder with every module at its load
// values.
#pragma once

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zarku/src/vantor/dl_find.h"
#include "zarku/src/vantor/tests/vnt_test_support.h"
#include "zarku/src/vantor/vnt_conint.h"
#include "zarku/src/vantor/vnt_dimer.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_lbfgs.h"
#include "zarku/src/vantor/vnt_microiter.h"
#include "zarku/src/vantor/vnt_neb.h"
#include "zarku/src/vantor/vnt_qts.h"
#include "zarku/src/vantor/vnt_scalestep.h"

namespace zarku::testing {

// Energy of x with its gradient into g (same length).
using Surface = std::function<double(std::span<const double> x, std::span<double> g)>;

// Four Gaussians on the plane (Theor. Chim. Acta 53, 75 (1979)).
inline double muller_brown(std::span<const double> x, std::span<double> g) {
    static constexpr std::array<double, 4> A = {-200.0, -100.0, -170.0, 15.0};
    static constexpr std::array<double, 4> a = {-1.0, -1.0, -6.5, 0.7};
    static constexpr std::array<double, 4> b = {0.0, 0.0, 11.0, 0.6};
    static constexpr std::array<double, 4> c = {-10.0, -10.0, -6.5, 0.7};
    static constexpr std::array<double, 4> x0 = {1.0, 0.0, -0.5, -1.0};
    static constexpr std::array<double, 4> y0 = {0.0, 0.5, 1.5, 1.0};
    double e = 0.0;
    g[0] = g[1] = 0.0;
    for (std::size_t k = 0; k < 4; ++k) {
        const double dx = x[0] - x0[k], dy = x[1] - y0[k];
        const double t = A[k] * std::exp(a[k] * dx * dx + b[k] * dx * dy + c[k] * dy * dy);
        e += t;
        g[0] += t * (2.0 * a[k] * dx + b[k] * dy);
        g[1] += t * (b[k] * dx + 2.0 * c[k] * dy);
    }
    return e;
}

inline double rosenbrock(std::span<const double> x, std::span<double> g) {
    const double u = 1.0 - x[0], v = x[1] - x[0] * x[0];
    g[0] = -2.0 * u - 400.0 * x[0] * v;
    g[1] = 200.0 * v;
    return u * u + 100.0 * v * v;
}

// (x^2 - 1)^2 + y^2: minima at (+-1, 0), a barrier of 1 at the origin.
inline double double_well(std::span<const double> x, std::span<double> g) {
    const double w = x[0] * x[0] - 1.0;
    g[0] = 4.0 * x[0] * w;
    g[1] = 2.0 * x[1];
    return w * w + x[1] * x[1];
}

// Sum of k_i (x_i - c_i)^2 / 2.
inline Surface quadratic(std::vector<double> k, std::vector<double> centre) {
    return [k, centre](std::span<const double> x, std::span<double> g) {
        double e = 0.0;
        for (std::size_t i = 0; i < k.size(); ++i) {
            const double d = x[i] - centre[i];
            e += 0.5 * k[i] * d * d;
            g[i] = k[i] * d;
        }
        return e;
    };
}

// Lennard-Jones atoms in reduced units: 4 (r^-12 - r^-6) per pair, x, y, z per atom.
inline double lennard_jones(std::span<const double> x, std::span<double> g) {
    const std::size_t n = x.size() / 3;
    double e = 0.0;
    std::fill(g.begin(), g.end(), 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            double d[3], r2 = 0.0;
            for (std::size_t k = 0; k < 3; ++k) {
                d[k] = x[3 * i + k] - x[3 * j + k];
                r2 += d[k] * d[k];
            }
            const double s6 = 1.0 / (r2 * r2 * r2);
            e += 4.0 * (s6 * s6 - s6);
            const double f = (-48.0 * s6 * s6 + 24.0 * s6) / r2; // dE/dr / r
            for (std::size_t k = 0; k < 3; ++k) {
                g[3 * i + k] += f * d[k];
                g[3 * j + k] -= f * d[k];
            }
        }
    return e;
}

// Two electronic states at x: energies e (2), gradients g (first state, then second; x.size()
// each) and their coupling gradient h (x.size()).
using Two_state_surface = std::function<void(std::span<const double> x, std::span<double> e,
                                             std::span<double> g, std::span<double> h)>;

// Two paraboloids of the diagonal curvatures k about a and b, the second raised by shift, and
// a coupling linear in x (constant gradient h).
struct Two_paraboloids {
    std::vector<double> k, a, b, h;
    double shift = 0.0;

    void operator()(std::span<const double> x, std::span<double> e, std::span<double> g,
                    std::span<double> coupling) const {
        const std::size_t n = x.size();
        e[0] = 0.0;
        e[1] = shift;
        for (std::size_t i = 0; i < n; ++i) {
            const double da = x[i] - a[i], db = x[i] - b[i];
            e[0] += 0.5 * k[i] * da * da;
            e[1] += 0.5 * k[i] * db * db;
            g[i] = k[i] * da;
            g[n + i] = k[i] * db;
            coupling[i] = h[i];
        }
    }
};

class Model_engine : public Vnt_engine {
public:
    Model_engine(std::vector<double> start, Surface surface, bool atoms = false)
        : start_(std::move(start)), surface_(std::move(surface)), atoms_(atoms) {}

    // Applied after the engine's own settings; may change anything of the record or p.
    std::function<void(Vnt_params&)> options;
    std::optional<Sizes> given_sizes;
    std::int32_t limit = 10000;
    // The two states of a seam search (imultistate > 0).
    Two_state_surface two_states;
    // Microiterative region code per atom (1 inner, 0 outer); none given: all inner.
    std::vector<std::int32_t> regions;
    // Called at every evaluation, before the surface, with the geometry to evaluate.
    std::function<void(std::span<const double>)> on_evaluation;
    // Evaluation number (1-based) that returns a NaN energy, and one with a NaN gradient.
    int nan_energy_at = 0;
    int nan_gradient_at = 0;

    int evaluations = 0;
    int stored = 0;
    std::vector<std::vector<double>> geometries; // every geometry handed back
    std::vector<double> last_evaluated;

    Sizes sizes() override {
        if (given_sizes)
            return *given_sizes;
        const auto n = static_cast<std::int32_t>(start_.size());
        const std::int32_t nat = n / 3;
        return {n, 0, 2 * nat + nz()};
    }

    void get_params(Vnt_params& p) override {
        using vnt_global::glob;
        std::copy(start_.begin(), start_.end(), p.coords.begin());
        p.status = 0;
        p.atom_flag = atoms_ ? 1 : 0;
        p.nz = nz();
        const std::int32_t nat = static_cast<std::int32_t>(start_.size()) / 3;
        for (std::int32_t i = 0; i < p.nz && nat + i < static_cast<std::int32_t>(p.spec.size());
             ++i)
            p.spec[static_cast<std::size_t>(nat + i)] = 18; // argon
        // The region codes are the last nat entries.
        const std::size_t last = p.spec.size() - static_cast<std::size_t>(nat);
        for (std::size_t i = 0; i < regions.size() && last + i < p.spec.size(); ++i)
            p.spec[last + i] = regions[i];
        glob.ntasks = 1;
        glob.task = 0;
        vnt_global::printl = 2;
        vnt_global::printf = 2;
        if (options)
            options(p);
    }

    void get_gradient(std::int32_t nvar, std::span<const double> coords, double& energy,
                      std::span<double> gradient, std::int32_t, std::int32_t, std::int32_t& status,
                      int&) override {
        ++evaluations;
        const auto n = static_cast<std::size_t>(nvar);
        last_evaluated.assign(coords.begin(), coords.begin() + nvar);
        if (on_evaluation)
            on_evaluation(coords.first(n));
        energy = surface_(coords.first(n), gradient.first(n));
        if (evaluations == nan_energy_at)
            energy = std::nan("");
        if (evaluations == nan_gradient_at)
            gradient[0] = std::nan("");
        status = 0;
    }

    void get_multistate_gradients(std::int32_t nvar, std::span<const double> coords,
                                  std::span<double> energies, std::span<double> gradients,
                                  std::span<double> coupling, bool needcoupling, std::int32_t,
                                  std::int32_t& status) override {
        ++evaluations;
        const auto n = static_cast<std::size_t>(nvar);
        last_evaluated.assign(coords.begin(), coords.begin() + nvar);
        if (on_evaluation)
            on_evaluation(coords.first(n));
        std::vector<double> h(n);
        two_states(coords.first(n), energies, gradients, h);
        if (needcoupling)
            std::copy(h.begin(), h.end(), coupling.begin());
        status = 0;
    }

    std::int32_t cycle_limit() override { return limit; }
    void put_geometry(std::span<const double> x) override {
        geometries.emplace_back(x.begin(), x.end());
    }
    void store_geometry(std::span<const double>) override { ++stored; }

private:
    std::int32_t nz() const { return atoms_ ? static_cast<std::int32_t>(start_.size()) / 3 : 0; }

    std::vector<double> start_;
    Surface surface_;
    bool atoms_;
};

// Every optimiser module back to its load values.
inline void reset_optimiser() {
    vnt_conint::conint_reset();
    vnt_microiter::microiter_reset();
    vnt_linesearch::linesearch_reset();
    lbfgs_module::lbfgs_reset();
    vnt_formstep_module::formstep_reset();
    vnt_dimer::dimer_reset();
    vnt_neb::neb_reset();
    vnt_qts::qts_reset();
    vnt_global::vnt_global_reset();
}

struct Job {
    Outcome outcome;
    std::filesystem::path folder; // where the job wrote its files
};

// One job in a fresh folder.
inline Job run_job(const std::string& name, Model_engine& engine, int master = 1) {
    reset_optimiser();
    Job job;
    job.folder = scratch_dir(name);
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(job.folder);
    int ierr = 0;
    job.outcome = run_guarded(name, [&] { dl_find(ierr, master, engine); });
    std::filesystem::current_path(here);
    return job;
}

} // namespace zarku::testing
