// States of frames, running-average deviations, wavelet transforms and curve fits.
#include "command_words.h"
#include "fit.h"
#include "lib/lapack.h"
#include "lorimax/analyses.h"
#include "lorimax/data_set_2d.h"
#include "lorimax/data_set_coords.h"
#include "messages.h"
#include "series_words.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

namespace lorimax {

using namespace series;

// ---- state ---------------------------------------------------------------------------------

void Analysis_State::Help() const {
    output_line("state <label>,<set>,<min>,<max> ... [name <set>] [out <file>]\n"
                "  The state of each frame: the number (from 0, in the order the labels first\n"
                "  appear) of the first label all of whose ranges hold (min <= value <= max of\n"
                "  its sets), -1 for none; <name>[<label>] the fraction of frames in each.");
}

// name and out are read before the loop, because the loop then takes each following word as a
// state until it meets an empty one. Labels and ranges from an earlier Setup are dropped first.
Analysis::RetType Analysis_State::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"state"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    if (init.DSL() == nullptr) {
        refuse("Error: state: no data-set list.");
        return ERR;
    }
    labels_.clear();
    ranges_.clear();
    for (std::string w = args.GetStringNext(); !w.empty(); w = args.GetStringNext()) {
        std::vector<std::string> part;
        std::size_t at = 0;
        // Splits at commas and keeps empty parts: "A,phi,-90,-30" gives four parts, while a
        // trailing comma gives a fifth, empty one that the size test below refuses.
        for (std::size_t c = w.find(',');; c = w.find(',', at)) {
            part.push_back(w.substr(at, c == std::string::npos ? std::string::npos : c - at));
            if (c == std::string::npos)
                break;
            at = c + 1;
        }
        std::vector<double> range;
        // The order of the tests matters: part is indexed once its size is known to be 4, and
        // range is read once number_list has succeeded.
        if (part.size() != 4 || part[0].empty() || !number_list(part[2] + "," + part[3], range) ||
            range[1] < range[0]) {
            refuse("Error: state: '" + w +
                   "' is not <label>,<set>,<min>,<max> with finite min <= max.");
            return ERR;
        }
        DataSet* s = init.DSL()->GetDataSet(part[1]);
        if (s == nullptr || dynamic_cast<DataSet_1D*>(s) == nullptr) {
            refuse("Error: state: set '" + part[1] + "' of '" + w +
                   "' is not a one-dimensional set of the list.");
            return ERR;
        }
        // A repeated label adds a range to its existing state. With A,phi,.. A,psi,.. B,phi,.. the
        // labels are A and B and the three ranges carry states 0, 0 and 1. The index is taken
        // before push_back, which may invalidate the iterator.
        const auto found = std::find(labels_.begin(), labels_.end(), part[0]);
        const std::size_t state = static_cast<std::size_t>(found - labels_.begin());
        if (found == labels_.end())
            labels_.push_back(part[0]);
        ranges_.push_back({state, Held<DataSet>(s), range[0], range[1]});
    }
    // Analyze reads ranges_[0] without a check of its own, so an empty list has to stop here.
    if (ranges_.empty()) {
        refuse("Error: state: no state given (<label>,<set>,<min>,<max>).");
        return ERR;
    }
    const std::string base = free_set_name(name, *init.DSL(), "State");
    results_.clear();
    // The order of creation is what Analyze relies on: results_[0] is the state number per frame
    // and results_[s + 1] the fraction of label s.
    if (result(init, DataSet::INTEGER, MetaData(base), out) == nullptr)
        return ERR;
    for (const std::string& l : labels_)
        if (result(init, DataSet::DOUBLE, MetaData(base, l, -1), "") == nullptr)
            return ERR;
    return words_left(args) ? ERR : OK;
}

// Lengths and values of the sets are checked and copied out first, so a set of the wrong length or
// with a value that is not finite ends the run before a result is touched.
Analysis::RetType Analysis_State::Analyze() {
    const std::size_t n = ranges_[0].set->Size();
    for (const Range& r : ranges_)
        if (!same_length(ranges_[0].set, r.set, "state"))
            return ERR;
    std::vector<std::vector<double>> values(ranges_.size());
    for (std::size_t k = 0; k < ranges_.size(); ++k)
        if (!finite_values(ranges_[k].set, "state", values[k]))
            return ERR;
    DataSet_1D& states = one_d_out(results_[0]);
    states.Resize(0);
    states.Resize(n);
    std::vector<double> count(labels_.size(), 0.0);
    for (std::size_t f = 0; f < n; ++f) {
        int found = -1;
        // The search stops at the first label that fits, so order decides where ranges overlap.
        // With A 0..10 and B 5..20 on one set, 7 gives 0, 15 gives 1 and 25 gives -1.
        for (std::size_t s = 0; s < labels_.size() && found < 0; ++s) {
            // A label without ranges would match each frame; Setup rules this out by storing a
            // range with every label it adds.
            bool all = true;
            for (std::size_t k = 0; k < ranges_.size(); ++k)
                if (ranges_[k].state == s)
                    all = all && values[k][f] >= ranges_[k].lo && values[k][f] <= ranges_[k].hi;
            if (all)
                found = static_cast<int>(s);
        }
        states.SetY(f, found);
        if (found >= 0)
            count[static_cast<std::size_t>(found)] += 1.0;
    }
    // The divisor is the full number of frames, including those in state -1, so the fractions can
    // add up to less than 1. An empty set gives 0 rather than 0 / 0.
    for (std::size_t s = 0; s < labels_.size(); ++s)
        one_d_out(results_[s + 1]).SetY(0, n > 0 ? count[s] / static_cast<double>(n) : 0.0);
    return OK;
}

// ---- rmsavgcorr ----------------------------------------------------------------------------

void Analysis_RmsAvgCorr::Help() const {
    output_line(
        "rmsavgcorr <coordinate set> [<mask>] [maxwindow <n>] [name <set>] [out <file>]\n"
        "  With every frame fitted onto the first over the mask: for each window w = 1 ..\n"
        "  maxwindow (half the frames by default), the mean over the running averages of w\n"
        "  frames of their RMSD from the first frame (no further fit), x the window.");
}

Analysis::RetType Analysis_RmsAvgCorr::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"rmsavgcorr"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    // -1 stands for no window given; Analyze then chooses the limit from the number of frames,
    // which it reads at that point.
    maxwindow_ = -1;
    if (!key_int(args, "maxwindow", maxwindow_) || maxwindow_ == 0 || maxwindow_ < -1) {
        refuse("Error: rmsavgcorr: maxwindow must be 1 or more frames.");
        return ERR;
    }
    if (!mask_and_coords(args, init, "rmsavgcorr", mask_, coords_))
        return ERR;
    results_.clear();
    if (result(init, DataSet::DOUBLE, MetaData(free_set_name(name, *init.DSL(), "RACorr")), out) ==
        nullptr)
        return ERR;
    return words_left(args) ? ERR : OK;
}

// Works in two passes: the selected atoms of each frame are read and fitted onto frame 0, then for
// each window length a running average slides along the stored coordinates. The whole fitted
// trajectory is held in memory, at 3 doubles per atom and frame.
Analysis::RetType Analysis_RmsAvgCorr::Analyze() {
    const auto& c = static_cast<const DataSet_Coords&>(*coords_);
    if (!coords_mask(c, mask_, "rmsavgcorr"))
        return ERR;
    const std::size_t n = c.Size(), m3 = 3 * static_cast<std::size_t>(mask_.Nselected());
    if (n == 0) {
        refuse("Error: rmsavgcorr: the coordinate set holds no frames.");
        return ERR;
    }
    std::vector<std::vector<double>> x(n, std::vector<double>(m3));
    Frame fr = c.AllocateFrame();
    const std::vector<double> none;
    for (std::size_t f = 0; f < n; ++f) {
        if (c.ReadFrame(static_cast<int>(f), fr) != 0)
            return ERR;
        for (int k = 0; k < mask_.Nselected(); ++k)
            for (int a = 0; a < 3; ++a)
                x[f][3 * static_cast<std::size_t>(k) + static_cast<std::size_t>(a)] =
                    fr.XYZ(mask_[k])[a];
        // Frame 0 stays as read, since it is the reference for the fits here and for the RMSDs
        // below.
        if (f == 0)
            continue;
        const Fit fit = superpose(x[0], x[f], none);
        // Applies the fit in place: take off the moving centre, rotate, add the reference centre.
        // All three coordinates are copied into p before any is overwritten.
        for (std::size_t k = 0; k < m3; k += 3) {
            const Vec3 p(x[f][k] - fit.cmoving[0], x[f][k + 1] - fit.cmoving[1],
                         x[f][k + 2] - fit.cmoving[2]);
            const Vec3 q = fit.rot * p;
            for (std::size_t a = 0; a < 3; ++a)
                x[f][k + a] = q[static_cast<int>(a)] + fit.cref[static_cast<int>(a)];
        }
    }
    // The window never exceeds n, so there is at least one average to take. With 10 frames the
    // default is 5 and a maxwindow of 20 becomes 10; a single frame gives a window of 1.
    const std::size_t wmax = maxwindow_ > 0 ? std::min(n, static_cast<std::size_t>(maxwindow_))
                                            : std::max<std::size_t>(1, n / 2);
    DataSet_1D& out = one_d_out(results_[0]);
    out.Resize(0);
    out.Resize(wmax);
    std::vector<double> sum(m3), avg(m3);
    for (std::size_t w = 1; w <= wmax; ++w) {
        // The sum is built afresh for each window length, so rounding errors from the sliding
        // updates do not pass from one length to the next.
        std::fill(sum.begin(), sum.end(), 0.0);
        for (std::size_t f = 0; f < w; ++f)
            for (std::size_t i = 0; i < m3; ++i)
                sum[i] += x[f][i];
        double total = 0.0;
        for (std::size_t start = 0; start + w <= n; ++start) {
            // Moves the window by one frame at a cost that does not depend on w: for w = 3 and
            // start = 1, frame 3 comes in and frame 0 goes out.
            if (start > 0)
                for (std::size_t i = 0; i < m3; ++i)
                    sum[i] += x[start + w - 1][i] - x[start - 1][i];
            for (std::size_t i = 0; i < m3; ++i)
                avg[i] = sum[i] / static_cast<double>(w);
            total += rmsd_nofit(x[0], avg, none);
        }
        // There are n - w + 1 windows, for example 7 for 10 frames and w = 4. Window w is stored
        // at index w - 1, which is why the axis set below starts at 1. For w = 1 the mean includes
        // the first frame's comparison with itself.
        out.SetY(w - 1, total / static_cast<double>(n - w + 1));
    }
    out.SetDim(0, Dimension(1.0, 1.0, "Window"));
    return OK;
}

// ---- wavelet -------------------------------------------------------------------------------

void Analysis_Wavelet::Help() const {
    output_line(
        "wavelet <set> [scales <n>] [smin <s>] [smax <s>] [omega0 <w>] [name <set>]\n"
        "  |W(s, t)| = |sum_j x_j psi*((j - t) / s)| / sqrt(s) with the Morlet wavelet\n"
        "  psi(u) = pi^(-1/4) exp(i w u) exp(-u^2 / 2) (w 6; |u| up to 8) at n scales (20) even\n"
        "  in log s from smin (1) to smax (a quarter of the set's length), in elements:\n"
        "  a matrix, one row a scale, one column an element.");
}

Analysis::RetType Analysis_Wavelet::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"wavelet"});
    const std::string name = args.GetStringKey("name");
    nscales_ = 20;
    smin_ = 1.0;
    // 0 marks smax as not given. Analyze replaces it with a quarter of the set's length, and an
    // explicit smax cannot be 0 because it must reach smin, which is above 0.
    smax_ = 0.0;
    omega0_ = 6.0;
    if (!key_int(args, "scales", nscales_) || nscales_ < 1 || nscales_ > 100000) {
        refuse("Error: wavelet: scales must be from 1 to 100000.");
        return ERR;
    }
    bool maxGiven = false;
    // The negated comparisons also refuse a NaN, which would pass tests written as smin_ <= 0 or
    // smax_ < smin_.
    if (!key_double(args, "smin", smin_) || !key_double(args, "smax", smax_, &maxGiven) ||
        !(smin_ > 0.0) || (maxGiven && !(smax_ >= smin_))) {
        refuse("Error: wavelet: smin must be above 0 and smax not below it.");
        return ERR;
    }
    if (!maxGiven)
        smax_ = 0.0;
    if (!key_double(args, "omega0", omega0_) || !(omega0_ > 0.0)) {
        refuse("Error: wavelet: omega0 must be a number above 0.");
        return ERR;
    }
    if (input_sets(args, init, "wavelet", false) != 0)
        return ERR;
    if (inputs_.size() != 1) {
        refuse("Error: wavelet: one set at a time.");
        return ERR;
    }
    results_.clear();
    if (result(init, DataSet::MATRIX_DBL, MetaData(free_set_name(name, *init.DSL(), "WT")), "") ==
        nullptr)
        return ERR;
    return words_left(args) ? ERR : OK;
}

// Computes the transform as a direct sum: for each scale it tabulates the conjugate wavelet once,
// then slides that table along the series. The work grows with scales x elements x kernel width,
// so large scales cost the most.
Analysis::RetType Analysis_Wavelet::Analyze() {
    std::vector<double> x;
    if (!finite_values(inputs_[0], "wavelet", x))
        return ERR;
    const std::size_t n = x.size();
    if (n == 0) {
        refuse("Error: wavelet: set '" + inputs_[0]->Legend() + "' holds no values.");
        return ERR;
    }
    // The default never falls below smin: a set of 2 elements with smin 1 would give 0.5, and 1 is
    // used instead.
    const double smax = smax_ > 0.0 ? smax_ : std::max(smin_, static_cast<double>(n) / 4.0);
    const std::size_t ns = static_cast<std::size_t>(nscales_);
    auto& m = static_cast<DataSet_MatrixDbl&>(*results_[0]);
    // The size is compared in double, where the product cannot wrap around, and the allocation is
    // tried only if it passes.
    if (static_cast<double>(ns) * static_cast<double>(n) > 1e9 ||
        m.AllocateFullStorage(ns, n) != 0) {
        refuse("Error: wavelet: a matrix of " + std::to_string(ns) + " by " + std::to_string(n) +
               " is too large.");
        return ERR;
    }
    // The constant factor is left out of the kernel and applied once per element at the end,
    // together with 1 / sqrt(s).
    const double norm = std::pow(std::numbers::pi, -0.25);
    std::vector<std::complex<double>> kernel;
    for (std::size_t k = 0; k < ns; ++k) {
        // Scales form a geometric series that includes both ends: smin 1, smax 16 and 5 scales
        // give 1, 2, 4, 8, 16. A single scale is handled apart because ns - 1 would be a zero
        // divisor.
        const double s = ns == 1 ? smin_
                                 : smin_ * std::pow(smax / smin_, static_cast<double>(k) /
                                                                      static_cast<double>(ns - 1));
        // conj(psi(d / s)) for offsets |d| <= reach; beyond 8 s the Gaussian is below 1e-13.
        const std::ptrdiff_t reach =
            static_cast<std::ptrdiff_t>(std::min(static_cast<double>(n - 1), std::ceil(8.0 * s)));
        // Offset d is stored at index d + reach. For s = 2 and a long set, reach is 16 and the
        // kernel has 33 entries; for 10 elements reach is cut to 9, the largest distance between
        // two of them.
        kernel.assign(static_cast<std::size_t>(2 * reach + 1), 0.0);
        for (std::ptrdiff_t d = -reach; d <= reach; ++d) {
            const double u = static_cast<double>(d) / s;
            kernel[static_cast<std::size_t>(d + reach)] =
                std::exp(-0.5 * u * u) *
                std::complex<double>(std::cos(omega0_ * u), -std::sin(omega0_ * u));
        }
        const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(n) - 1;
        for (std::ptrdiff_t t = 0; t <= last; ++t) {
            std::complex<double> w = 0.0;
            // The sum is clipped to the series, so what lies beyond the ends counts as zero and
            // the magnitudes there are not rescaled. Signed indices are needed because t - reach
            // and j - t can be negative.
            const std::ptrdiff_t j0 = std::max<std::ptrdiff_t>(0, t - reach);
            const std::ptrdiff_t j1 = std::min(last, t + reach);
            for (std::ptrdiff_t j = j0; j <= j1; ++j)
                w += x[static_cast<std::size_t>(j)] *
                     kernel[static_cast<std::size_t>(j - t + reach)];
            m.SetElementAt(k, static_cast<std::size_t>(t), std::abs(w) * norm / std::sqrt(s));
        }
    }
    return OK;
}

// ---- curvefit, multicurve ------------------------------------------------------------------

namespace {

// What both fitters return. The layout of p depends on the form: amplitude and time pairs with the
// offset last, or polynomial coefficients from the constant upwards.
struct FitResult {
    std::vector<double> p;
    double rms = 0.0;
    // Stays false until a fitter has checked its numbers; Analyze writes no results for a set
    // whose fit is not ok.
    bool ok = false;
};

// y = sum_k a_k exp(-x / tau_k) (+ c): parameters a_1, tau_1, a_2, tau_2, ..., c.
double exp_model(const std::vector<double>& p, int terms, bool offset, double x) {
    // The offset follows the pairs: with 2 terms the parameters are a_1, tau_1, a_2, tau_2, c and
    // c is at index 4. Each tau must be nonzero; the fitter keeps them above 0.
    double y = offset ? p[static_cast<std::size_t>(2 * terms)] : 0.0;
    for (int k = 0; k < terms; ++k)
        y += p[static_cast<std::size_t>(2 * k)] *
             std::exp(-x / p[static_cast<std::size_t>(2 * k + 1)]);
    return y;
}

// Levenberg-Marquardt over the sum of squared residuals, from the starting parameters.
FitResult fit_exponentials(const std::vector<double>& x, const std::vector<double>& y, int terms,
                           bool offset, int iterations) {
    // Needs at least one point, because the extremes of x and the first and last y are read
    // without a check. The caller ensures this by asking for as many points as parameters.
    const std::size_t np = static_cast<std::size_t>(2 * terms + (offset ? 1 : 0)), n = x.size();
    FitResult r;
    const auto [xmin, xmax] = std::minmax_element(x.begin(), x.end());
    // The floor keeps the starting times above 0 when all x are equal.
    const double span = std::max(*xmax - *xmin, 1e-12);
    r.p.assign(np, 0.0);
    for (int k = 0; k < terms; ++k) {
        // The first y is shared equally among the terms, and the times start a factor of 4 apart:
        // a span of 30 gives 10, 2.5 and 0.625. Equal times would make the columns of two terms
        // proportional and the undamped normal equations singular.
        r.p[static_cast<std::size_t>(2 * k)] = y.front() / terms;
        r.p[static_cast<std::size_t>(2 * k + 1)] = span / (3.0 * std::pow(4.0, k));
    }
    if (offset)
        r.p[np - 1] = y.back();
    auto sse = [&](const std::vector<double>& p) {
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = y[i] - exp_model(p, terms, offset, x[i]);
            s += d * d;
        }
        return s;
    };
    // lambda blends two methods: near 0 the step is a Gauss-Newton step, while a large value gives
    // a short step close to the downhill direction.
    double lambda = 1e-3, cost = sse(r.p);
    std::vector<double> jac(n * np), jtj(np * np), jtr(np);
    for (int it = 0; it < iterations; ++it) {
        for (std::size_t i = 0; i < n; ++i) {
            for (int k = 0; k < terms; ++k) {
                const double a = r.p[static_cast<std::size_t>(2 * k)];
                const double tau = r.p[static_cast<std::size_t>(2 * k + 1)];
                const double e = std::exp(-x[i] / tau);
                // The derivatives of the model: exp(-x / tau) by a, and a x exp(-x / tau) / tau^2
                // by tau. The offset's column is 1.
                jac[i * np + static_cast<std::size_t>(2 * k)] = e;
                jac[i * np + static_cast<std::size_t>(2 * k + 1)] = a * e * x[i] / (tau * tau);
            }
            if (offset)
                jac[i * np + np - 1] = 1.0;
        }
        std::fill(jtj.begin(), jtj.end(), 0.0);
        std::fill(jtr.begin(), jtr.end(), 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            // The residual is data minus model, so the solved step is added to the parameters, not
            // subtracted.
            const double res = y[i] - exp_model(r.p, terms, offset, x[i]);
            for (std::size_t a = 0; a < np; ++a) {
                jtr[a] += jac[i * np + a] * res;
                for (std::size_t b = 0; b < np; ++b)
                    jtj[a * np + b] += jac[i * np + a] * jac[i * np + b];
            }
        }
        bool improved = false;
        // Tries steps from the same point with growing damping until one lowers the cost. The
        // Jacobian products stay valid through the rejected tries because r.p has not moved.
        for (int tries = 0; tries < 30 && !improved; ++tries) {
            // dgesv overwrites both the matrix and the right-hand side, so each try works on
            // copies. The matrix is symmetric, so LAPACK's column order makes no difference.
            std::vector<double> a = jtj, step = jtr;
            // Scaling the diagonal, rather than adding a constant to it, adapts the damping to the
            // size of each parameter, so amplitudes and times may be in very different units.
            for (std::size_t d = 0; d < np; ++d)
                a[d * np + d] *= 1.0 + lambda;
            const int nn = static_cast<int>(np), one = 1;
            int info = 0;
            std::vector<int> piv(np);
            dgesv_(&nn, &one, a.data(), &nn, piv.data(), step.data(), &nn, &info);
            std::vector<double> trial = r.p;
            bool valid = info == 0;
            for (std::size_t d = 0; d < np && valid; ++d) {
                trial[d] += step[d];
                valid = std::isfinite(trial[d]);
            }
            // A time of 0 would divide by zero in the model and a negative one would turn decay
            // into growth, so such a step is rejected like a worse fit.
            for (int k = 0; k < terms && valid; ++k)
                valid = trial[static_cast<std::size_t>(2 * k + 1)] > 0.0;
            // An infinite cost can never be below the current one, so an invalid step falls
            // through to stronger damping.
            const double c = valid ? sse(trial) : std::numeric_limits<double>::infinity();
            if (c < cost) {
                // Has to be tested before cost is overwritten, since it measures the gain of this
                // step against the old cost.
                const bool converged = cost - c <= 1e-15 * cost + 1e-300;
                r.p = trial;
                cost = c;
                lambda = std::max(lambda / 10.0, 1e-12);
                improved = true;
                // Ends the outer loop after this pass; the improved parameters are already stored.
                if (converged)
                    it = iterations;
            } else {
                lambda *= 10.0;
            }
        }
        // With 30 rejections in a row no downhill step was found. The current parameters stand as
        // the result, and this is not treated as a failure.
        if (!improved)
            break;
    }
    // The mean is over the points, with no correction for the number of parameters. ok says that
    // the cost is finite, not that the search converged before its iterations ran out.
    r.rms = std::sqrt(cost / static_cast<double>(n));
    r.ok = std::isfinite(cost);
    return r;
}

// Least squares of y = sum_k c_k x^k, k = 0 .. degree, by LAPACK's QR solver.
FitResult fit_polynomial(const std::vector<double>& x, const std::vector<double>& y, int degree) {
    // Needs at least degree + 1 points: the coefficients come back in the first np entries of b,
    // which has n entries. b is a copy because y is needed again for the residuals.
    const int n = static_cast<int>(x.size()), np = degree + 1, one = 1;
    std::vector<double> a(static_cast<std::size_t>(n) * static_cast<std::size_t>(np)), b = y;
    for (int i = 0; i < n; ++i) {
        // Powers are built by repeated multiplication, starting from 1, so the constant column is
        // 1 even where x is 0.
        double v = 1.0;
        for (int k = 0; k < np; ++k, v *= x[static_cast<std::size_t>(i)])
            a[static_cast<std::size_t>(k) * static_cast<std::size_t>(n) +
              static_cast<std::size_t>(i)] = v; // column-major
    }
    int info = 0, lwork = -1;
    double query = 0.0;
    // With lwork at -1, dgels solves nothing and writes its preferred workspace size to query; the
    // second call does the fit. The trailing 1 is the length of the "N" argument, which Fortran
    // takes separately.
    dgels_("N", &n, &np, &one, a.data(), &n, b.data(), &n, &query, &lwork, &info, 1);
    lwork = std::max(1, static_cast<int>(query));
    std::vector<double> work(static_cast<std::size_t>(lwork));
    dgels_("N", &n, &np, &one, a.data(), &n, b.data(), &n, work.data(), &lwork, &info, 1);
    FitResult r;
    r.p.assign(b.begin(), b.begin() + np);
    // info is above 0 when the triangular factor has an exact zero on its diagonal, that is, when
    // the columns do not determine the coefficients.
    r.ok =
        info == 0 && std::all_of(r.p.begin(), r.p.end(), [](double v) { return std::isfinite(v); });
    double cost = 0.0;
    for (int i = 0; i < n; ++i) {
        double v = 0.0;
        // Horner's scheme from the highest power down: for 1 + 2x + 3x^2 at x = 2, v goes 3, 8,
        // 17.
        for (int k = np - 1; k >= 0; --k)
            v = v * x[static_cast<std::size_t>(i)] + r.p[static_cast<std::size_t>(k)];
        cost += (y[static_cast<std::size_t>(i)] - v) * (y[static_cast<std::size_t>(i)] - v);
    }
    r.rms = std::sqrt(cost / n);
    return r;
}

} // namespace

void Analysis_CurveFit::Help() const {
    output_line("curvefit <set> [exp [terms <1-3>] [offset] | poly <degree>] [iterations <n>]\n"
                "  [name <set>] [out <file>]\n"
                "  The least-squares fit of y = sum_k a_k exp(-x / tau_k) (+ c with offset) by\n"
                "  Levenberg-Marquardt (200 iterations), or of a polynomial: <name> the fitted\n"
                "  curve at each x, <name>[params] (a_1, tau_1, ..., c; or c_0 .. c_degree) and\n"
                "  <name>[rms] the root-mean-square residual.");
}

// Shared by the Setup of curvefit and multicurve, with many deciding whether more than one set may
// be given. Returns 0 on success. The option words are handled before input_sets, and words_left
// comes last to catch what nothing has used.
int Analysis_CurveFit::fit_words(ArgList& args, ActionInit& init, const char* who, bool many) {
    who_ = who;
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    int degree = -1;
    terms_ = 1;
    iterations_ = 200;
    if (!key_int(args, "poly", degree) || (args.Contains("poly") && degree < 0) || degree > 20)
        return refuse(std::string("Error: ") + who + ": poly takes a degree from 0 to 20.");
    form_ = degree >= 0 ? POLY : EXP;
    if (form_ == POLY && args.hasKey("exp"))
        return refuse(std::string("Error: ") + who + ": exp and poly are two forms: give one.");
    // With the exponential form the test above stops at form_ and never looks for exp, so the word
    // is taken here. The answer is not needed, as exp is the default.
    args.hasKey("exp");
    offset_ = args.hasKey("offset");
    if (!key_int(args, "terms", terms_) || terms_ < 1 || terms_ > 3)
        return refuse(std::string("Error: ") + who + ": terms must be 1, 2 or 3.");
    if (!key_int(args, "iterations", iterations_) || iterations_ < 1)
        return refuse(std::string("Error: ") + who + ": iterations must be 1 or more.");
    // From here on terms_ has two meanings: the number of exponentials, or the degree for a
    // polynomial. Analyze has to look at form_ before using it.
    terms_ = form_ == POLY ? degree : terms_;
    if (input_sets(args, init, who, false) != 0)
        return 1;
    if (!many && inputs_.size() != 1)
        return refuse(std::string("Error: ") + who + ": one set at a time (multicurve fits many).");
    results_.clear();
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        // With name fit, two sets give fit_0 and fit_1 and a single set gives plain fit; without a
        // name the base is the set's legend followed by _fit.
        const std::string base =
            name.empty() ? inputs_[i]->Legend() + "_fit"
                         : (inputs_.size() == 1 ? name : name + "_" + std::to_string(i));
        // Three results per input, in this order: Analyze finds those of set i at 3 * i, 3 * i + 1
        // and 3 * i + 2.
        if (result(init, DataSet::XYMESH, MetaData(base), out) == nullptr ||
            result(init, DataSet::DOUBLE, MetaData(base, "params", -1), "") == nullptr ||
            result(init, DataSet::DOUBLE, MetaData(base, "rms", -1), "") == nullptr)
            return 1;
    }
    return words_left(args) ? 1 : 0;
}

Analysis::RetType Analysis_CurveFit::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"curvefit"});
    return fit_words(args, init, "curvefit", false) == 0 ? OK : ERR;
}

// Sets are fitted and written one after another, so an error in a later set leaves the results of
// the earlier ones filled in.
Analysis::RetType Analysis_CurveFit::Analyze() {
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        const DataSet_1D& s = one_d(inputs_[i]);
        std::vector<double> y;
        if (!finite_values(inputs_[i], who_, y))
            return ERR;
        std::vector<double> x(y.size());
        for (std::size_t k = 0; k < y.size(); ++k)
            x[k] = s.Xcrd(k);
        const std::size_t np = form_ == POLY
                                   ? static_cast<std::size_t>(terms_ + 1)
                                   : static_cast<std::size_t>(2 * terms_ + (offset_ ? 1 : 0));
        // Besides being undetermined, a fit with fewer points would break what both fitters assume
        // about their input. Two exponentials with an offset need 5 points, a polynomial of degree
        // 3 needs 4.
        if (y.size() < np) {
            refuse(std::string("Error: ") + who_ + ": set '" + inputs_[i]->Legend() + "' holds " +
                   std::to_string(y.size()) + " points for " + std::to_string(np) + " parameters.");
            return ERR;
        }
        const FitResult f = form_ == POLY ? fit_polynomial(x, y, terms_)
                                          : fit_exponentials(x, y, terms_, offset_, iterations_);
        if (!f.ok) {
            refuse(std::string("Error: ") + who_ + ": the fit of set '" + inputs_[i]->Legend() +
                   "' failed.");
            return ERR;
        }
        auto& curve = static_cast<DataSet_Mesh&>(*results_[3 * i]);
        curve.Resize(0);
        for (std::size_t k = 0; k < x.size(); ++k) {
            double v = 0.0;
            // Evaluates the curve at the input's own x values with the same formulas as the
            // fitters, so it agrees with the stored rms.
            if (form_ == POLY)
                for (std::size_t c = f.p.size(); c-- > 0;)
                    v = v * x[k] + f.p[c];
            else
                v = exp_model(f.p, terms_, offset_, x[k]);
            curve.AddXY(x[k], v);
        }
        DataSet_1D& params = one_d_out(results_[3 * i + 1]);
        params.Resize(0);
        for (std::size_t c = 0; c < f.p.size(); ++c)
            params.SetY(c, f.p[c]);
        one_d_out(results_[3 * i + 2]).SetY(0, f.rms);
    }
    return OK;
}

void Analysis_Multicurve::Help() const {
    output_line("multicurve <set> ... [exp [terms <1-3>] [offset] | poly <degree>]\n"
                "  [iterations <n>] [name <set>] [out <file>]\n"
                "  The fit of curvefit to each set: <name>_<k> (the set's legend _fit without a\n"
                "  name), [params] and [rms].");
}

Analysis::RetType Analysis_Multicurve::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"multicurve"});
    return fit_words(args, init, "multicurve", true) == 0 ? OK : ERR;
}

// ---- rotdif --------------------------------------------------------------------------------

void Analysis_Rotdif::Help() const {
    output_line(
        "rotdif <coordinate set> [<mask>] [nvecs <n>] [order 1|2] [lagmax <n>] [dt <step>]\n"
        "  [name <set>] [out <file>]\n"
        "  Each frame fitted onto the first over the mask gives the body's turn Q(t); for n\n"
        "  (100) body-fixed unit vectors v on a Fibonacci sphere, C(k) = mean over v and t of\n"
        "  P_l(Q(t) v . Q(t + k) v) (order 2 by default), k = 0 .. lagmax (half the frames);\n"
        "  <name>[D] the isotropic constant of C(k) = exp(-l(l+1) D k dt), the least-squares\n"
        "  slope of ln C through the origin over the lags with C above 0, in 1 / (dt's unit).");
}

Analysis::RetType Analysis_Rotdif::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"rotdif"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    nvecs_ = 100;
    order_ = 2;
    // -1 stands for no limit given; Analyze then goes up to half the frames.
    lagmax_ = -1;
    dt_ = 1.0;
    if (!key_int(args, "nvecs", nvecs_) || nvecs_ < 1 || nvecs_ > 1000000) {
        refuse("Error: rotdif: nvecs must be from 1 to 1000000.");
        return ERR;
    }
    if (!key_int(args, "order", order_) || (order_ != 1 && order_ != 2)) {
        refuse("Error: rotdif: order must be 1 or 2.");
        return ERR;
    }
    if (!key_int(args, "lagmax", lagmax_) || lagmax_ < -1 || lagmax_ == 0) {
        refuse("Error: rotdif: lagmax must be a whole number, 1 or more.");
        return ERR;
    }
    if (!key_double(args, "dt", dt_) || !(dt_ > 0.0)) {
        refuse("Error: rotdif: dt must be a number above 0.");
        return ERR;
    }
    if (!mask_and_coords(args, init, "rotdif", mask_, coords_))
        return ERR;
    const std::string base = free_set_name(name, *init.DSL(), "Rotdif");
    results_.clear();
    if (result(init, DataSet::DOUBLE, MetaData(base), out) == nullptr ||
        result(init, DataSet::DOUBLE, MetaData(base, "D", -1), "") == nullptr)
        return ERR;
    return words_left(args) ? ERR : OK;
}

// Turns each frame into a rotation, applies it to a fixed set of unit vectors, correlates the
// turned vectors over the lags and gathers the sums for the slope in the same loop.
Analysis::RetType Analysis_Rotdif::Analyze() {
    const auto& c = static_cast<const DataSet_Coords&>(*coords_);
    if (c.Top().SetupIntegerMask(mask_) != 0)
        return ERR;
    // Two atoms would leave the turn about the line through them undetermined.
    if (mask_.Nselected() < 3) {
        refuse("Error: rotdif: mask '" + mask_.MaskString() + "' selects " +
               std::to_string(mask_.Nselected()) + " atoms; a turn needs 3 or more.");
        return ERR;
    }
    const std::size_t n = c.Size(), m3 = 3 * static_cast<std::size_t>(mask_.Nselected());
    if (n < 2) {
        refuse("Error: rotdif: the coordinate set holds " + std::to_string(n) +
               " frames; two or more are needed.");
        return ERR;
    }
    // Q(t) = R(t)^T with R(t) the rotation fitting frame t onto the first.
    std::vector<Matrix_3x3> q(n);
    std::vector<double> first(m3), x(m3);
    const std::vector<double> none;
    Frame fr = c.AllocateFrame();
    for (std::size_t f = 0; f < n; ++f) {
        if (c.ReadFrame(static_cast<int>(f), fr) != 0)
            return ERR;
        for (int k = 0; k < mask_.Nselected(); ++k)
            for (int a = 0; a < 3; ++a)
                x[3 * static_cast<std::size_t>(k) + static_cast<std::size_t>(a)] =
                    fr.XYZ(mask_[k])[a];
        // The reference is set before the fit, so frame 0 is fitted onto itself and needs no case
        // of its own.
        if (f == 0)
            first = x;
        q[f] = superpose(first, x, none).rot;
        q[f].Transpose();
    }
    std::vector<Vec3> v(static_cast<std::size_t>(nvecs_));
    // The golden angle, about 2.4 radians, between successive vectors keeps them from lining up
    // along meridians.
    const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < nvecs_; ++i) {
        // Heights are the midpoints of equal slices, which cut the sphere into equal areas: 4
        // vectors give z = 0.75, 0.25, -0.25, -0.75. z never reaches 1 or -1, so the root is of a
        // positive number.
        const double z = 1.0 - (2.0 * i + 1.0) / nvecs_, r = std::sqrt(1.0 - z * z);
        v[static_cast<std::size_t>(i)] =
            Vec3(r * std::cos(golden * i), r * std::sin(golden * i), z);
    }
    if (static_cast<double>(n) * static_cast<double>(v.size()) > 2e8) {
        refuse("Error: rotdif: " + std::to_string(n) + " frames of " + std::to_string(v.size()) +
               " vectors are more than 2e8 vectors to hold: take fewer (nvecs).");
        return ERR;
    }
    // u[t][i] = Q(t) v_i
    std::vector<Vec3> u(n * v.size());
    for (std::size_t t = 0; t < n; ++t)
        for (std::size_t i = 0; i < v.size(); ++i)
            u[t * v.size() + i] = q[t] * v[i];
    // Lag 0 is counted too: lagmax 10 gives 11 values, and 100 frames without lagmax give 51. The
    // cap at n leaves at least one pair of frames for each lag.
    const std::size_t lags =
        lagmax_ > 0 ? std::min(n, static_cast<std::size_t>(lagmax_) + 1) : n / 2 + 1;
    DataSet_1D& corr = one_d_out(results_[0]);
    corr.Resize(0);
    corr.Resize(lags);
    // l(l + 1) for the chosen order, the factor in the decay rate that the slope is divided by at
    // the end.
    const double ll = order_ == 1 ? 2.0 : 6.0;
    double sxy = 0.0, sxx = 0.0;
    for (std::size_t k = 0; k < lags; ++k) {
        double s = 0.0;
        // Each frame that has a partner k later serves as an origin, so the mean is over n - k
        // origins and long lags rest on fewer samples.
        for (std::size_t t = 0; t + k < n; ++t)
            for (std::size_t i = 0; i < v.size(); ++i) {
                const Vec3& a = u[t * v.size() + i];
                const Vec3& b = u[(t + k) * v.size() + i];
                const double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
                s += order_ == 1 ? d : 1.5 * d * d - 0.5;
            }
        const double ck = s / static_cast<double>((n - k) * v.size());
        corr.SetY(k, ck);
        // Lag 0 has time 0 and would add nothing to either sum, and a C of 0 or below has no
        // logarithm.
        if (k > 0 && ck > 0.0) {
            const double tk = static_cast<double>(k) * dt_;
            sxy += tk * std::log(ck);
            sxx += tk * tk;
        }
    }
    corr.SetDim(0, Dimension(0.0, dt_, "Lag"));
    // The slope through the origin is sxy / sxx and equals -l(l + 1) D. With order 2, dt 1 and a
    // single lag where ln C = -0.6, sxy is -0.6, sxx is 1 and D is 0.1. A D of 0 is also what is
    // stored when no lag could be used.
    one_d_out(results_[1]).SetY(0, sxx > 0.0 ? -sxy / (ll * sxx) : 0.0);
    return OK;
}

} // namespace lorimax
