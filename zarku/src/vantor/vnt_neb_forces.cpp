// The force pass of an elastic band: energy-weighted tangents, the true gradient projected
// perpendicular to the path plus springs along it, endpoint treatment, freezing of converged
// images, the climbing image driven up the path, the transition-state estimate handed to the
// step former, the report and the path files.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_convergence.h"
#include "zarku/src/vantor/vnt_engine.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_neb.h"
#include "zarku/src/vantor/vnt_neb_images.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku {

namespace {

using namespace vnt_neb::images;
using vnt_global::glob;
using vnt_global::printl;
using vnt_neb::neb;
namespace units = kestro::units;
constexpr int out = vnt_global::stdout_unit;
constexpr int path_unit = 501;

// Working arrays of one pass, by image (1-based through the accessors).
struct Pass {
    // The per-image vectors have one entry more than there are images, so that index k is image k
    // and entry 0 stays unused. They start at zero, and report relies on that for entries no
    // routine sets, such as the distance of image N.
    explicit Pass(std::int32_t nimage, std::size_t nvar)
        : dist(count(nimage) + 1), work(count(nimage) + 1), bend(count(nimage) + 1),
          bend13(count(nimage) + 1), f_tang(count(nimage) + 1), f_perp(count(nimage) + 1),
          delta(count(nimage) * nvar), n(nvar) {}
    // dist[k] is the length of segment k, work[k] the work along segment k - 1, bend[k] the turn
    // of the path at image k, and bend13[k] the angle between segments k - 1 and k + 1.
    std::vector<double> dist, work, bend, bend13, f_tang, f_perp;
    std::vector<double> delta; // segment k: (x_(k+1) - x_k) * w
    std::size_t n;
    // With 6 variables per image, segment 3 occupies elements 12 to 17 of delta.
    std::span<double> segment(std::int32_t k) { return {delta.data() + count(k - 1) * n, n}; }
};

double rms(std::span<const double> v) {
    return std::sqrt(dot(v, v) / static_cast<double>(std::max<std::size_t>(v.size(), 1)));
}

double largest(std::span<const double> v) {
    double m = 0.0;
    for (double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

double bend_between(std::span<const double> a, std::span<const double> b, double la, double lb) {
    const double r = dot(a, b) / (la * lb);
    // Rounding can push the cosine of parallel segments just beyond 1, where acos gives NaN; the
    // limits return 0 and pi instead. The lengths must be nonzero, which segments checks before it
    // asks for an angle.
    return r >= 1.0 ? 0.0 : r <= -1.0 ? vnt_global::pi : std::acos(r);
}

void normalise(std::span<double> t, std::int32_t image) {
    const double l = norm(t);
    // The negated comparison also rejects a NaN length, which l <= 0.0 would let through.
    if (!(l > 0.0))
        vnt_fail(kestro::ffmt::list_directed(
            {"NEB tangent of zero length at image", image, "(the path folds back onto itself)"}));
    for (double& v : t)
        v /= l;
}

// Fills the weighted differences, lengths, work and angles that the rest of the pass builds on. It
// reads grad_true because igradient is zero for images that were passed over.
void segments(Pass& p, std::int32_t N) {
    const auto w = weights();
    for (std::int32_t k = 1; k <= N - 1; ++k) {
        const auto a = of(glob.icoords, k), b = of(glob.icoords, k + 1);
        const auto ga = of(neb.grad_true, k), gb = of(neb.grad_true, k + 1);
        const auto d = p.segment(k);
        double work = 0.0;
        for (std::size_t v = 0; v < d.size(); ++v) {
            d[v] = (b[v] - a[v]) * w[v];
            // Trapezoidal rule: the mean gradient of the two images times the displacement.
            // Gradients of 0.2 and 0.4 over a displacement of 0.5 add 0.15. The sum is stored
            // under the later image, so work[1] stays 0 and files can simply accumulate.
            work += 0.5 * (ga[v] + gb[v]) * d[v];
        }
        p.dist[count(k)] = norm(d);
        p.work[count(k + 1)] = work;
        if (!(p.dist[count(k)] > 0.0))
            vnt_fail(kestro::ffmt::list_directed(
                {"NEB images", k, "and", k + 1, "coincide: the path has no tangent there"}));
    }
    for (std::int32_t k = 2; k <= N - 1; ++k)
        p.bend[count(k)] =
            bend_between(p.segment(k - 1), p.segment(k), p.dist[count(k - 1)], p.dist[count(k)]);
    for (std::int32_t k = 2; k <= N - 2; ++k)
        p.bend13[count(k)] = bend_between(p.segment(k - 1), p.segment(k + 1), p.dist[count(k - 1)],
                                          p.dist[count(k + 1)]);
}

// Needs segments first. An endpoint takes its only segment as tangent, an interior image on a
// slope the segment towards its higher neighbour, and one at an energy extremum a mixture, so that
// the direction does not jump when two energies change order.
void tangents(Pass& p, std::int32_t N) {
    for (std::int32_t k = 1; k <= N; ++k) {
        const auto t = of(neb.tangent, k);
        if (k == 1 || k == N) {
            const auto d = p.segment(k == 1 ? 1 : N - 1);
            std::copy(d.begin(), d.end(), t.begin());
        } else {
            const double em = neb.ene(k - 1), e0 = neb.ene(k), ep = neb.ene(k + 1);
            const auto fwd = p.segment(k), bwd = p.segment(k - 1);
            double wf = 1.0, wb = 0.0;
            if (ep > e0 && e0 > em) {
                wf = 1.0, wb = 0.0;
            } else if (ep < e0 && e0 < em) {
                wf = 0.0, wb = 1.0;
            } else {
                // Energies 1, 3, 2 give vmax 2 and vmin 1; the next image is higher than the
                // previous one, so the forward segment counts twice as much. Three equal energies
                // would make both weights zero, hence the fallback to 1 and 1.
                double vmax = std::max(std::abs(ep - e0), std::abs(em - e0));
                double vmin = std::min(std::abs(ep - e0), std::abs(em - e0));
                if (vmax == 0.0 && vmin == 0.0)
                    vmax = vmin = 1.0;
                wf = ep >= em ? vmax : vmin;
                wb = ep >= em ? vmin : vmax;
            }
            for (std::size_t v = 0; v < t.size(); ++v)
                t[v] = wf * fwd[v] + wb * bwd[v];
        }
        normalise(t, k);
    }
}

void climbing_tangent(Pass& p, std::int32_t N) {
    const std::int32_t ci = neb.nimage;
    const auto xc = of(glob.icoords, ci);
    double d1 = 1e90, d2 = 1e90;
    std::int32_t c1 = -1, c2 = -1;
    // One sweep keeps the two smallest squared distances: a new closest image pushes the former
    // one into second place. At least two path images are needed, as c1 and c2 both select a
    // tangent below.
    for (std::int32_t k = 1; k <= N; ++k) {
        const auto xk = of(glob.icoords, k);
        double d = 0.0;
        for (std::size_t v = 0; v < xk.size(); ++v)
            d += (xk[v] - xc[v]) * (xk[v] - xc[v]);
        if (d < d1) {
            d2 = d1, c2 = c1;
            d1 = d, c1 = k;
        } else if (d < d2) {
            d2 = d, c2 = k;
        }
    }
    // The neighbour is determined anew in each pass, so it follows the climbing image along the
    // path, and with it the image that vnt_neb_checkstep spares.
    neb.climb_near = c1;
    const auto t = of(neb.tangent, ci);
    const auto t1 = of(neb.tangent, c1), t2 = of(neb.tangent, c2);
    // Each tangent is multiplied by the squared distance of the other image, so the closer one
    // dominates: squared distances 1 and 3 weight the tangents of c1 and c2 as 3 to 1. The path
    // tangents must therefore be complete before this runs.
    for (std::size_t v = 0; v < t.size(); ++v)
        t[v] = t1[v] * d2 + t2[v] * d1;
    normalise(t, ci);
    p.dist[count(ci)] = std::sqrt(d1);
    if (printl > 1)
        units::write(out, "(a,i7,a,i4,a,i4,a)",
                     {"Climbing image in cycle ", neb.cycle, " is closest to image ", c1,
                      " (next: ", c2, ")"});
    if (printl > 3)
        units::write(out, "(a,f10.5)", {"Distance to 2nd closest image is", std::sqrt(d2)});
}

// Interior images; true when every one is at or below the climbing threshold.
bool interior(Pass& p, std::int32_t N) {
    // Once climb_request is 1 the threshold is no longer tested and the result is true, so the
    // request stands until a spawn is refused. A path without interior images also gives true.
    const double nv = static_cast<double>(neb.varperimage);
    bool below = true;
    for (std::int32_t k = 2; k <= N - 1; ++k) {
        const auto g = of(neb.grad_true, k);
        const auto t = of(neb.tangent, k);
        const auto out_g = of(glob.igradient, k);
        const double proj = dot(g, t);
        for (std::size_t v = 0; v < g.size(); ++v)
            out_g[v] = g[v] - proj * t[v];
        p.f_perp[count(k)] = std::sqrt(dot(out_g, out_g) / nv);
        const double m = largest(out_g);
        if (neb.climb_request == 0 && m > neb.climb_tol)
            below = false;
        // This is a gradient, so the step goes against it. With a spring constant of 0.1 and
        // lengths 0.5 before and 0.3 after the image, s is 0.02 along the tangent, which drives
        // the image back and evens out the spacing.
        const double s = neb.spring * (p.dist[count(k - 1)] - p.dist[count(k)]);
        p.f_tang[count(k)] = s;
        // Only the perpendicular gradient decides on freezing. The spring part is added
        // afterwards, so uneven spacing alone does not keep an image moving.
        if (neb.tfreeze && m <= neb.freeze_tol) {
            neb.frozen(k) = 1;
            std::fill(out_g.begin(), out_g.end(), 0.0);
        } else {
            for (std::size_t v = 0; v < g.size(); ++v)
                out_g[v] += s * t[v];
        }
    }
    return below;
}

// Hands the step former the energy, the Cartesians and the path tangent of one image; the second
// argument tells it which of the three it receives. The tangent must already be normalised.
void estimate(std::int32_t image) {
    const double e = neb.ene(image);
    vnt_formstep_set_tsmode(1, -1, std::span<const double>(&e, 1));
    vnt_formstep_set_tsmode(glob.nvar, 0, column(image));
    vnt_formstep_set_tsmode(neb.varperimage, 11, of(neb.tangent, image));
}

void climbing_force(Pass& p) {
    const std::int32_t ci = neb.nimage;
    const auto g = of(glob.igradient, ci);
    // The convergence data are registered before the loop below modifies g, so convergence is
    // judged on the plain gradient of the climbing image.
    vnt_convergence::convergence_set_info("of NEB climbing image", neb.varperimage, neb.ene(ci), g,
                                          of(glob.step, ci));
    estimate(ci);
    const auto t = of(neb.tangent, ci);
    const double proj = dot(g, t);
    double perp = 0.0;
    for (std::size_t v = 0; v < g.size(); ++v) {
        // Subtracting the projection twice reverses the component along the unit tangent: 0.3
        // becomes -0.3. A downhill step then climbs along the path while still descending across
        // it. No spring acts on this image.
        g[v] -= 2.0 * proj * t[v];
        const double r = g[v] - proj * t[v];
        perp += r * r;
    }
    p.f_tang[count(ci)] = proj;
    p.f_perp[count(ci)] = std::sqrt(perp / neb.varperimage);
}

void endpoints(Pass& p, std::int32_t N) {
    // Mode 2 depends on tfreeze because vnt_neb_xtoi skips frozen images only when that is set.
    if (neb.mode == 2) {
        if (!neb.tfreeze)
            vnt_fail("NEB: mode=2 and tfreeze=false is invalid");
        for (std::int32_t k : {1, N}) {
            neb.frozen(k) = 1;
            std::fill(of(glob.igradient, k).begin(), of(glob.igradient, k).end(), 0.0);
        }
        return;
    }
    // Endpoints get no spring force. Unlike interior, this starts from igradient, which pass_over
    // has zeroed for a skipped endpoint. With a non-negative freeze_tol such an endpoint meets the
    // freezing test again and stays frozen.
    for (std::int32_t k : {1, N}) {
        const auto g = of(glob.igradient, k);
        if (neb.mode == 1) {
            const auto t = of(neb.tangent, k);
            const double proj = dot(g, t);
            for (std::size_t v = 0; v < g.size(); ++v)
                g[v] -= proj * t[v];
        }
        p.f_perp[count(k)] = rms(g);
    }
    if (!neb.tfreeze)
        return;
    for (std::int32_t k : {1, N}) {
        const auto g = of(glob.igradient, k);
        if (largest(g) <= neb.freeze_tol) {
            neb.frozen(k) = 1;
            std::fill(g.begin(), g.end(), 0.0);
        }
    }
}

void zero_path_gradients(std::int32_t N) {
    for (std::int32_t k = 1; k <= N; ++k)
        std::fill(of(glob.igradient, k).begin(), of(glob.igradient, k).end(), 0.0);
}

void all_frozen_check(std::int32_t N) {
    // Once all_frozen is set, the path images get zero gradients in each further pass, whatever
    // their flags say, and only the climbing image can still move.
    if (neb.all_frozen == 1) {
        zero_path_gradients(N);
        return;
    }
    for (std::int32_t k = 1; k <= N; ++k)
        if (!frozen(k))
            return;
    neb.all_frozen = 1;
    if (frozen(neb.nimage)) {
        if (printl > 1) {
            units::write_line(out, "All images are frozen and no climbing image exists.");
            units::write_line(out, "Either the climbing image threshold was not reached or the "
                                   "path is monotonic.");
            units::write(out, "(a,es10.4)",
                         {"Maximum gradient component converged to the frozen image tolerance "
                          "of ",
                          neb.freeze_tol});
        }
        // Without a climbing image nothing is left to optimise. The convergence test receives a
        // zero gradient, a zero step and glob.conv_energy in place of a new energy.
        std::fill(glob.igradient.flat().begin(), glob.igradient.flat().end(), 0.0);
        std::fill(glob.step.flat().begin(), glob.step.flat().end(), 0.0);
        const std::size_t n = count(neb.varperimage);
        vnt_convergence::convergence_set_info("", neb.varperimage, glob.conv_energy,
                                              glob.igradient.flat().first(n),
                                              glob.step.flat().first(n));
        return;
    }
    if (printl > 1)
        units::write_line(out, "All images but the climbing image are frozen");
    if (neb.climb_near < 0)
        vnt_fail("All images frozen and no climbing image present");
    // The climbing slot lies outside this range and keeps its gradient. The optimiser restarts
    // because the path variables no longer take part.
    zero_path_gradients(N);
    vnt_formstep_restart();
}

double degrees(double radians) {
    return radians * 180.0 / vnt_global::pi;
}

void report(const Pass& p, std::int32_t N) {
    if (printl <= 3)
        return;
    units::write_line(out, "NEB Report");
    units::write_line(out, "             Energy       F_tang    F_perp     Dist     Angle 1-3 "
                           "Ang 1-2 Sum ");
    for (std::int32_t i = 1; i <= N; ++i) {
        const std::size_t k = count(i);
        // The last angle column adds the bends of this image and the next. Image N has no
        // successor, so min selects its own bend, which is zero.
        units::write(out, "(a,i4,f15.7,3f10.5,3f8.2,2x,a20)",
                     {"Img ", i, neb.ene(i), p.f_tang[k], p.f_perp[k], p.dist[k],
                      degrees(p.bend[k]), degrees(p.bend13[k]),
                      degrees(p.bend[k] + p.bend[count(std::min(i + 1, N))]),
                      frozen(i) ? " frozen" : ""});
    }
    if (neb.climb_near > 0) {
        const std::size_t k = count(neb.nimage);
        units::write(out, "(a,i4,f15.7,3f10.5,3f8.2)",
                     {"Cimg", neb.climb_near, neb.ene(neb.nimage), p.f_tang[k], p.f_perp[k],
                      p.dist[k], degrees(p.bend[k]), degrees(p.bend13[k]),
                      degrees(p.bend[k] + p.bend[k])});
    }
    double total = 0.0;
    for (std::int32_t k = 1; k <= N - 1; ++k)
        total += p.dist[count(k)];
    units::write(out, "(a,f10.5)", {"Total path length ", total});
}

void open_or_fail(std::string_view name) {
    if (!units::open(path_unit, name, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        vnt_fail("Error opening " + std::string(name));
}

void files(const Pass& p, std::int32_t N) {
    if (printl <= 1 || vnt_global::printf <= 1)
        return;
    const bool master = glob.rank == 0;
    if (master) {
        open_or_fail("nebinfo");
        // The effective mass needs three tangent components per atom, so it is written only when
        // an image has exactly 3 nat variables.
        const bool cartesian = neb.varperimage == 3 * glob.nat;
        units::write_line(path_unit, cartesian
                                         ? "# Path length     Energy      Work       Effective Mass"
                                         : "# Path length     Energy      Work");
        double length = 0.0, work = 0.0;
        for (std::int32_t i = 1; i <= N; ++i) {
            if (i > 1)
                length += p.dist[count(i - 1)];
            work += p.work[count(i)];
            const double e = neb.ene(i) - neb.ene(1);
            if (cartesian) {
                const auto t = of(neb.tangent, i);
                double inverse = 0.0;
                for (std::int32_t a = 1; a <= glob.nat; ++a) {
                    const std::size_t at = count(3 * (a - 1));
                    // Squared tangent components divided by the atomic mass add up to the inverse
                    // effective mass. A unit tangent that moves a single atom of mass 12 gives
                    // 1/12, and the column shows 12.
                    inverse += (t[at] * t[at] + t[at + 1] * t[at + 1] + t[at + 2] * t[at + 2]) /
                               glob.mass(a);
                }
                units::write(path_unit, "(f10.5,3f15.10)", {length, e, work, 1.0 / inverse});
            } else {
                units::write(path_unit, "(f10.5,2f15.10)", {length, e, work});
            }
        }
        // Both path files use the same unit, so nebinfo must be closed before nebpath.xyz is
        // opened.
        units::close(path_unit);
        open_or_fail("nebpath.xyz");
    }
    // The files belong to rank 0, but a registered engine receives the images on every rank,
    // numbered -1 to -N.
    Vnt_engine* engine = vnt_engine::current();
    for (std::int32_t i = 1; i <= N; ++i) {
        if (master)
            vnt_util::write_xyz(path_unit, glob.nat, glob.znuc.flat(), column(i));
        if (engine)
            engine->put_coords(glob.nvar, -i, neb.ene(i), column(i), glob.rank);
    }
    if (master)
        units::close(path_unit);
}

} // namespace

// The order matters: tangents needs the segments, the climbing tangent needs those of the path,
// and the projections need them all. all_frozen_check comes after interior and endpoints because
// these set the flags it reads. igradient must still hold plain gradients on entry.
void vnt_neb_improved_tangent_neb() {
    const std::int32_t nimage = neb.nimage;
    const std::int32_t N = nimage - 1;
    ++neb.cycle;
    // The flags of the path images are cleared so that each is tested again. An interior image
    // that was skipped is judged by its stored grad_true against the present tangent, so it can
    // thaw when its neighbours move. The climbing slot's flag is left alone.
    if (neb.tfreeze)
        for (std::int32_t k = 1; k <= N; ++k)
            neb.frozen(k) = 0;
    Pass p(nimage, count(neb.varperimage));
    segments(p, N);
    tangents(p, N);
    if (neb.climb_near > 0)
        climbing_tangent(p, N);
    else if (printl > 1)
        units::write(out, "(a,i7)", {"No climbing image used in cycle ", neb.cycle});

    // The request is only noted here; vnt_neb_itox acts on it after the step.
    if (interior(p, N))
        neb.climb_request = 1;

    if (neb.climb_near > 0) {
        climbing_force(p);
    } else {
        // Without a climbing image the highest path image, endpoints included, serves as the
        // estimate. Among equal energies the first one is taken.
        std::int32_t h = 1;
        for (std::int32_t k = 2; k <= N; ++k)
            if (neb.ene(k) > neb.ene(h))
                h = k;
        estimate(h);
    }
    endpoints(p, N);
    all_frozen_check(N);
    report(p, N);
    files(p, N);
}

} // namespace zarku
