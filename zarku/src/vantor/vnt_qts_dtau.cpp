// New time steps for a fixed instanton path. The objective is the squared action gradient of the
// closed path at every image, taken in the plane of the image's two path directions, as a
// function of the time steps alone; an L-BFGS history of its own minimises it while every step
// is shifted back onto the total time beta hbar.
#include "zarku/src/vantor/vnt_qts_dtau.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_lbfgs.h"
#include "zarku/src/vantor/vnt_neb.h"
#include "zarku/src/vantor/vnt_qts.h"

namespace zarku::vnt_qts_dtau {

namespace {

double dot(std::span<const double> x, std::span<const double> y) {
    double s = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k)
        s += x[k] * y[k];
    return s;
}

// d = to - from; returns |d|.
double difference(std::span<const double> from, std::span<const double> to, std::span<double> d) {
    for (std::size_t k = 0; k < d.size(); ++k)
        d[k] = to[k] - from[k];
    return std::sqrt(dot(d, d));
}

void scale(std::span<double> d, double f) {
    for (double& v : d)
        v *= f;
}

} // namespace

// Reduces the path to a few numbers per image, so that the objective needs no vectors. For each
// image a is the gradient along the incoming direction, b the gradient along the part of the
// outgoing direction perpendicular to it, and c and s the cosine and sine of the turn between the
// two. These depend on the path alone and not on the time steps.
Path_terms path_terms(std::span<const Image> images) {
    const std::size_t n = images.size();
    const std::size_t nv = n > 0 ? images.front().x.size() : 0;
    Path_terms p;
    // dist[i] is the distance from image i-1 to image i, counted from 0. The entries at both ends
    // stay 0, so the steps to the turning points add no distance term.
    p.dist.assign(n + 1, 0.0);
    p.a.assign(n, 0.0);
    p.b.assign(n, 0.0);
    p.c.assign(n, 1.0);
    p.s.assign(n, 0.0);
    std::vector<double> in(nv), out(nv), d;
    for (std::size_t i = 1; i < n; ++i) {
        // Distances use only the first dist_length variables, while the directions below use all
        // nv of them.
        d.resize(images[i - 1].dist_length);
        p.dist[i] = difference(images[i - 1].x.first(d.size()), images[i].x.first(d.size()), d);
    }
    // At the first turning point the path leaves along the outgoing direction.
    double first_out = 0.0;
    if (n > 1) {
        const double len = difference(images[0].x, images[1].x, out);
        if (len > 0.0) {
            scale(out, 1.0 / len);
            first_out = dot(out, images[0].g);
        }
    }
    for (std::size_t i = 1; i < n; ++i) {
        const Image& im = images[i];
        const double len_in = difference(images[i - 1].x, im.x, in);
        double len_out = 0.0;
        // The last image has no successor, so len_out stays 0 and the defaults c = 1 and b = 0
        // remain.
        if (i + 1 < n)
            len_out = difference(im.x, images[i + 1].x, out);
        if (len_in > 0.0) {
            scale(in, 1.0 / len_in);
            p.a[i] = dot(im.g, in);
        } else {
            // An image that coincides with the one before has no incoming direction. Zeros make
            // the cosine 0 and the sine 1 below, so the gradient along the outgoing direction goes
            // entirely into b while a stays 0.
            std::fill(in.begin(), in.end(), 0.0);
        }
        if (!(len_out > 0.0))
            continue; // c = 1, b = 0
        scale(out, 1.0 / len_out);
        // Rounding may push the cosine of a path that doubles back just below -1.
        const double c = std::clamp(dot(in, out), -1.0, 1.0);
        // Takes the incoming part out of the outgoing direction. For in = (1, 0) and out = (0.6,
        // 0.8), c is 0.6, the rest is (0, 0.8), its unit vector is (0, 1) and s is 0.8.
        for (std::size_t k = 0; k < nv; ++k)
            out[k] -= c * in[k];
        const double len_w = std::sqrt(dot(out, out));
        if (!(len_w > 0.0))
            continue;
        scale(out, 1.0 / len_w);
        p.c[i] = c;
        p.s[i] = std::sqrt(std::max(0.0, 1.0 - c * c));
        p.b[i] = dot(im.g, out);
    }
    // The loop above begins at the second image, so the first one gets its gradient component
    // here, taken along the outgoing direction.
    if (n > 0) {
        p.a[0] = first_out;
        p.c[0] = 1.0;
        p.s[0] = 0.0;
        p.b[0] = 0.0;
        p.b[n - 1] = 0.0;
    }
    return p;
}

// Sums the squares of the residuals u, along the incoming direction, and v, perpendicular to it,
// and leaves both for objective_gradient. t holds one step more than there are images, and none
// may be 0. With dist {0, 2, 0}, all steps 1, a = {2, -2} and a straight path, u is -4 + 4 and
// then 4 - 4, so the result is 0.
double objective(const Path_terms& p, std::span<const double> t, std::span<double> u,
                 std::span<double> v) {
    const std::size_t n = p.a.size();
    double f = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = t[i] + t[i + 1];
        const double next = p.dist[i + 1] / t[i + 1];
        u[i] = 2.0 * (p.dist[i] / t[i] - p.c[i] * next) + p.a[i] * w;
        v[i] = p.b[i] * w - 2.0 * p.s[i] * next;
        f += u[i] * u[i] + v[i] * v[i];
    }
    return f;
}

// Needs u and v from objective at the same t. Step j enters two images: image j as its incoming
// step and image j-1 as its outgoing one. Hence the two blocks below; the first and last steps
// touch one image each.
void objective_gradient(const Path_terms& p, std::span<const double> t, std::span<const double> u,
                        std::span<const double> v, std::span<double> grad) {
    const std::size_t n = p.a.size();
    for (std::size_t j = 0; j <= n; ++j) {
        double g = 0.0;
        const double ratio = p.dist[j] / (t[j] * t[j]);
        if (j < n)
            g += 2.0 * u[j] * (p.a[j] - 2.0 * ratio) + 2.0 * v[j] * p.b[j];
        if (j >= 1) {
            const std::size_t i = j - 1;
            g += 2.0 * u[i] * (p.a[i] + 2.0 * p.c[i] * ratio) +
                 2.0 * v[i] * (p.b[i] + 2.0 * p.s[i] * ratio);
        }
        grad[j] = g;
    }
}

// Shifts the steps so that the first plus the last plus twice the inner ones equal beta_hbar. For
// {1, 2, 2, 1} and 8 the excess is 10 - 8 = 2, e is 0.5 and the result is {0.5, 1.75, 1.75, 0.5}.
// The result may hold steps that are not positive, which shorten checks for.
void restore_total_time(std::span<double> t, double beta_hbar) {
    const std::size_t m = t.size();
    if (m < 2)
        return;
    double excess = -beta_hbar;
    for (std::size_t j = 0; j < m; ++j)
        excess += (j == 0 || j + 1 == m) ? t[j] : 2.0 * t[j];
    const double e = excess / static_cast<double>(m);
    // End steps count once and inner ones twice, so taking e from an end and half of e from an
    // inner step lowers the total by e in each case.
    t.front() -= e;
    t.back() -= e;
    for (std::size_t j = 1; j + 1 < m; ++j)
        t[j] -= 0.5 * e;
}

} // namespace zarku::vnt_qts_dtau

namespace zarku {

namespace {

using namespace vnt_qts_dtau;
using vnt_global::glob;
using vnt_global::printl;
using vnt_neb::neb;
using vnt_qts::qts;
namespace units = kestro::units;
constexpr int out = vnt_global::stdout_unit;
constexpr double huge = std::numeric_limits<double>::max();
constexpr int max_iterations = 1000;
constexpr int max_halvings = 50;
constexpr double converged_below = 1e-14;
// The objective divides by the time steps, so they must be kept away from 0.
constexpr double shortest_step = 1e-10;

void say(std::string_view text) {
    units::write_line(out, text);
}

void free_line(std::initializer_list<kestro::ffmt::Arg> args) {
    units::write_line(out, kestro::ffmt::list_directed(args));
}

// False for NaN as well as for both infinities, since a comparison with NaN fails.
bool finite(double x) {
    return std::abs(x) < huge;
}

void refuse(const std::string& what) {
    vnt_fail("qts_get_dtau: " + what);
}

// The images of the path record, checked against the optimiser's arrays.
std::vector<Image> path_images() {
    // Checks every index before a span is formed, so the code that follows can use the images
    // without bounds tests of its own.
    const std::int32_t n = neb.nimage;
    const std::int32_t nv = neb.varperimage;
    if (n < 0)
        refuse("negative nimage " + std::to_string(n));
    if (nv < 0)
        refuse("negative varperimage " + std::to_string(nv));
    if (neb.cstart.size() < n || neb.cend.size() < n)
        refuse("image_start and image_end hold fewer than nimage images");
    const auto x = glob.icoords.flat();
    const auto g = glob.igradient.flat();
    std::vector<Image> images(static_cast<std::size_t>(n));
    for (std::int32_t i = 1; i <= n; ++i) {
        const std::int64_t first = neb.cstart(i);
        // cend is inclusive, and an end before the start gives 0. With cstart 13, cend 21 and nv
        // 12, the distance uses 9 values while the spans cover variables 13 to 24.
        const std::int64_t length = std::max<std::int64_t>(0, neb.cend(i) - first + 1);
        if (first < 1 || first - 1 + nv > std::int64_t(x.size()) ||
            first - 1 + nv > std::int64_t(g.size()) || length > nv)
            refuse("variables of image " + std::to_string(i) +
                   " lie outside the optimiser's variables");
        const auto from = static_cast<std::size_t>(first - 1);
        const auto len = static_cast<std::size_t>(nv);
        // The spans point into glob.icoords and glob.igradient without a copy, so those arrays
        // must not be reallocated while the images are in use.
        images[static_cast<std::size_t>(i - 1)] = {x.subspan(from, len), g.subspan(from, len),
                                                   static_cast<std::size_t>(length)};
    }
    if (qts.dtau.size() < std::int64_t{n} + 1)
        refuse("dtau holds fewer than nimage+1 time steps");
    if (!finite(vnt_neb::beta_hbar))
        refuse("beta_hbar is not finite");
    return images;
}

// The "dtau" history beside the optimiser's own ones. Released, it leaves the instance list and
// the current instance as they were before.
class Own_history {
public:
    // Notes the current instance and its tag before vnt_lbfgs_select makes "dtau" the current one;
    // release needs them to go back.
    explicit Own_history(std::int32_t nvar)
        : before_(lbfgs_module::lbfgs), newtag_(lbfgs_module::newtag) {
        vnt_lbfgs_select(tag, true);
        vnt_lbfgs_init(nvar, memory);
        live_ = true;
    }
    Own_history(const Own_history&) = delete;
    Own_history& operator=(const Own_history&) = delete;
    ~Own_history() { release(); }

    // Can be called early and again from the destructor: live_ makes the second call do nothing.
    // Without an earlier instance there is nothing to make current again.
    void release() {
        if (!live_)
            return;
        live_ = false;
        vnt_lbfgs_destroy();
        vnt_lbfgs_unlink(tag);
        if (lbfgs_module::tinit && before_) {
            lbfgs_module::lbfgs = before_;
            lbfgs_module::newtag = newtag_;
        }
    }

private:
    static constexpr std::string_view tag = "dtau";
    static constexpr std::int32_t memory = 20;
    lbfgs_module::Lbfgs_type* before_;
    std::string newtag_;
    bool live_ = false;
};

void nan_table(const Path_terms& p, std::span<const double> t) {
    for (std::size_t i = 0; i < p.a.size(); ++i) {
        const auto image = static_cast<std::int32_t>(i + 1);
        free_line({image, p.dist[i], p.c[i], p.s[i], t[i]});
        free_line({image, p.a[i], p.b[i]});
    }
}

// Halves the step while it would leave a time step below the shortest one once the total time
// is restored; at most max_halvings times.
void shorten(std::span<const double> t, std::span<double> step, double beta_hbar,
             std::int32_t iteration) {
    std::vector<double> trial(t.size());
    for (int h = 0; h < max_halvings; ++h) {
        for (std::size_t j = 0; j < t.size(); ++j)
            trial[j] = t[j] + step[j];
        // The restored steps are the ones to test, because the shift back onto the total time can
        // itself push a step below the limit.
        restore_total_time(trial, beta_hbar);
        double shortest = huge;
        bool any = false;
        for (double v : trial) {
            // NaN entries are left out of the minimum. If nothing but NaN remains, halving cannot
            // help and the function returns.
            if (std::isnan(v))
                continue;
            any = true;
            shortest = std::min(shortest, v);
        }
        if (!any || shortest >= shortest_step)
            return;
        // For steps {1, 1}, total 2 and step {-1.5, 1.5}, the trial is {-0.5, 2.5}; one halving
        // gives {0.25, 1.75}, which passes.
        scale(step, 0.5);
        free_line({"reducing step size in iteration", iteration});
    }
}

void write_back(std::span<const double> t) {
    // path_images lets dtau be longer than needed, so it is reallocated here whenever its size is
    // not exactly the number of images plus one.
    if (qts.dtau.size() != std::int64_t(t.size())) {
        vnt_allocate::deallocate_r1(qts.dtau);
        vnt_allocate::allocate_r1(qts.dtau, static_cast<std::int32_t>(t.size()));
    }
    std::copy(t.begin(), t.end(), qts.dtau.flat().begin());
}

} // namespace

// Minimises objective over the time steps while the path stays fixed. Each round evaluates the
// residuals, tests for convergence, takes an L-BFGS step, shortens it if needed and restores the
// total time. Starting steps that already meet the limit come back unchanged.
void qts_get_dtau() {
    if (printl > 3)
        say("Generating an optimal set of dtau to keep the path as it is!");
    const std::vector<Image> images = path_images();
    const Path_terms p = path_terms(images);
    const std::size_t n = images.size();
    const double beta_hbar = vnt_neb::beta_hbar;
    // Iterates on a copy, so qts.dtau keeps its old values until write_back.
    std::vector<double> t(qts.dtau.flat().begin(), qts.dtau.flat().begin() + long(n + 1));
    std::vector<double> u(n), v(n), grad(n + 1), step(n + 1);

    // Created only after the path has been checked, so a refused path never touches the
    // optimiser's current history.
    Own_history history(static_cast<std::int32_t>(n + 1));
    // Without images there is nothing to minimise, and the loop is skipped without a warning.
    bool converged = n < 1;
    for (std::int32_t k = 1; k <= max_iterations && !converged; ++k) {
        const double f = objective(p, t, u, v);
        if (f < converged_below) {
            converged = true;
            break;
        }
        if (!finite(f)) {
            if (printl >= 2)
                nan_table(p, t);
            // The optimiser's own history must be current when the failure cleans up.
            history.release();
            vnt_fail("Objective function is NaN");
        }
        objective_gradient(p, t, u, v, grad);
        vnt_lbfgs_step(t, grad, step);
        bool broken = false;
        for (std::size_t j = 0; j <= n; ++j) {
            if (!finite(step[j])) {
                free_line({"Step direction component", std::int32_t(j + 1), " is NaN"});
                broken = true;
            }
        }
        // Leaves before the step is applied, so t still holds the steps of the previous round.
        // They are written back below, after the warning.
        if (broken) {
            for (std::size_t j = 0; j <= n; ++j)
                free_line({std::int32_t(j + 1), t[j], grad[j], step[j]});
            break;
        }
        shorten(t, step, beta_hbar, k);
        for (std::size_t j = 0; j <= n; ++j)
            if (!finite(step[j]))
                free_line(
                    {"Step direction component", std::int32_t(j + 1), " is NaN after shortening"});
        for (std::size_t j = 0; j <= n; ++j)
            t[j] += step[j];
        // The same addition and shift as the last trial in shorten, so t takes on the steps that
        // were tested there.
        restore_total_time(t, beta_hbar);
    }
    history.release();
    if (!converged)
        say("Severe warning: Loop for finding dtau not converged");
    // Reached with or without convergence: after the warning the last steps are still stored.
    write_back(t);
}

} // namespace zarku
