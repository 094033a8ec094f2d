// Series analyses: lag correlation functions, cross-correlation matrices, Fourier transforms,
// kernel densities, lifetimes, crankshaft steps, vector time correlations, regression lines,
// vector arithmetic, divergences and projections on normal modes.
#include "command_words.h"
#include "fft_small.h"
#include "lorimax/analyses.h"
#include "lorimax/data_set_2d.h"
#include "lorimax/data_set_coords.h"
#include "messages.h"
#include "series_words.h"

#include "lib/threads.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

namespace lorimax {

using namespace series;

// ---- corr, autocorr ------------------------------------------------------------------------

void Analysis_Corr::Help() const {
    output_line(
        "corr <set a> <set b> [lagmax <n>] [nonorm] [direct] [name <set>] [out <file>]\n"
        "  C(k) = sum_i (a_i - <a>)(b_{i+k} - <b>) / (n - k) for k = 0 .. lagmax (n - 1 by\n"
        "  default), divided by sd(a) sd(b) unless nonorm; by Fourier transform unless\n"
        "  direct. The axis is the lag in the sets' x step.");
}

// Shared by corr and autocorr; who only labels the message. All three members are set afresh on
// each call, so nothing carries over from an earlier Setup. lagmax_ stays at -1 when the word is
// absent, which Analyze reads as every lag the data allow; 0 and anything below -1 are refused.
int Analysis_Corr::lag_words(ArgList& args, const char* who) {
    lagmax_ = -1;
    if (!key_int(args, "lagmax", lagmax_) || lagmax_ < -1 || lagmax_ == 0)
        return refuse(std::string("Error: ") + who + ": lagmax must be a whole number, 1 or more.");
    norm_ = !args.hasKey("nonorm");
    direct_ = args.hasKey("direct");
    return 0;
}

// Fixes what Analyze relies on: exactly two inputs, a then b, and one result set. Analyze loops
// over the results and takes the inputs by fixed index, so both counts must hold before it runs.
Analysis::RetType Analysis_Corr::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"corr"});
    // Analyze is steered by this flag: false pairs input 0 with input 1 for the single result,
    // true pairs input r with itself for result r.
    auto_ = false;
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    if (lag_words(args, "corr") != 0 || input_sets(args, init, "corr", false) != 0)
        return ERR;
    if (inputs_.size() != 2) {
        refuse("Error: corr: two sets are needed, " + std::to_string(inputs_.size()) +
               " were named.");
        return ERR;
    }
    results_.clear();
    // Without a name the result is called after both legends with the aspect corr, such as
    // A-B[corr]. A given name is used alone, with an empty aspect.
    const std::string base =
        name.empty() ? inputs_[0]->Legend() + "-" + inputs_[1]->Legend() : name;
    if (result(init, DataSet::DOUBLE, MetaData(base, name.empty() ? "corr" : "", -1), out) ==
        nullptr)
        return ERR;
    return words_left(args) ? ERR : OK;
}

// Serves corr and autocorr alike. Each result goes through the same steps: check the lengths,
// centre both series, sum the lag products, then divide by the number of pairs and the scale.
Analysis::RetType Analysis_Corr::Analyze() {
    const char* who = auto_ ? "autocorr" : "corr";
    for (std::size_t r = 0; r < results_.size(); ++r) {
        const Held<DataSet>& sa = inputs_[auto_ ? r : 0];
        const Held<DataSet>& sb = inputs_[auto_ ? r : 1];
        if (!same_length(sa, sb, who))
            return ERR;
        std::vector<double> a, b;
        if (!finite_values(sa, who, a) || !finite_values(sb, who, b))
            return ERR;
        // Both series have this length, as same_length has passed, so the loops below index a and
        // b with one counter.
        const std::size_t n = a.size();
        if (n == 0) {
            refuse(std::string("Error: ") + who + ": set '" + sa->Legend() + "' holds no values.");
            return ERR;
        }
        const double ma = mean_of(a), mb = mean_of(b);
        double va = 0.0, vb = 0.0;
        // The means are taken out in place, so a and b hold deviations from here on. va and vb are
        // sums of squares, not yet divided by n.
        for (std::size_t i = 0; i < n; ++i) {
            a[i] -= ma;
            b[i] -= mb;
            va += a[i] * a[i];
            vb += b[i] * b[i];
        }
        // sqrt(va vb) / n is the product of the two standard deviations taken over n. For 1, 2, 3
        // with itself the deviations are -1, 0, 1, va is 2 and the scale 2/3, so C(0) = (2/3) /
        // (2/3) = 1.
        const double scale = norm_ ? std::sqrt(va * vb) / static_cast<double>(n) : 1.0;
        // Written as a negated comparison so that a NaN scale is refused as well as 0. The message
        // names the second set only if the first one varies; when both are constant it names the
        // first.
        if (norm_ && !(scale > 0.0)) {
            refuse(std::string("Error: ") + who + ": set '" +
                   (va > 0.0 ? sb->Legend() : sa->Legend()) +
                   "' is constant: it has no normalised correlation (use nonorm).");
            return ERR;
        }
        // One more than lagmax because lag 0 counts too: lagmax 3 gives 4 lags. The cap at n keeps
        // n - k at 1 or more in the division below, so lagmax 50 on 10 values gives 10 lags.
        const std::size_t lags =
            lagmax_ < 0 ? n : std::min(n, static_cast<std::size_t>(lagmax_) + 1);
        std::vector<double> c;
        // Both branches leave plain sums of products in c, neither averaged nor scaled. The direct
        // sum costs about n times lags steps; the transform yields the lags together, and only the
        // first of them, up to the lag limit, are read.
        if (direct_) {
            c.assign(lags, 0.0);
            for (std::size_t k = 0; k < lags; ++k)
                for (std::size_t i = 0; i + k < n; ++i)
                    c[k] += a[i] * b[i + k];
        } else {
            c = lag_products_fft(a, b);
        }
        DataSet_1D& outset = one_d_out(results_[r]);
        outset.Resize(0);
        outset.Resize(lags);
        // Each sum is divided by its own n - k pairs, not by n, so long lags rest on few pairs and
        // a normalised value may pass 1 in size. For 1, 2, 3 with itself, lag 2 has the single
        // product -1, giving -1 / 1 / (2/3) = -1.5.
        for (std::size_t k = 0; k < lags; ++k)
            outset.SetY(k, c[k] / static_cast<double>(n - k) / scale);
        // Lags count from 0 in steps of the first set's x spacing; the second set's spacing is not
        // consulted.
        outset.SetDim(0, Dimension(0.0, axis_step(*sa), "Lag"));
    }
    return OK;
}

void Analysis_AutoCorr::Help() const {
    output_line("autocorr <set> ... [lagmax <n>] [nonorm] [direct] [name <set>] [out <file>]\n"
                "  The lag function of corr of each set with itself: 1 at lag 0 unless nonorm\n"
                "  (the variance then). Results: <set or name>[autocorr].");
}

// Shares the option parsing of corr but takes any number of inputs. It makes one result per input
// in the same order, because Analyze pairs result r with input r.
Analysis::RetType Analysis_AutoCorr::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"autocorr"});
    // Makes Analyze use the same input for both series and name autocorr in its messages.
    auto_ = true;
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    if (lag_words(args, "autocorr") != 0 || input_sets(args, init, "autocorr", false) != 0)
        return ERR;
    results_.clear();
    // base_name is given the position and the number of inputs as well as the name, since one name
    // may have to serve several results. As in corr, the aspect is set only when no name was
    // given.
    for (std::size_t i = 0; i < inputs_.size(); ++i)
        if (result(init, DataSet::DOUBLE,
                   MetaData(base_name(name, inputs_[i], i, inputs_.size()),
                            name.empty() ? "autocorr" : "", -1),
                   out) == nullptr)
            return ERR;
    return words_left(args) ? ERR : OK;
}

// ---- crosscorr -----------------------------------------------------------------------------

void Analysis_CrossCorr::Help() const {
    output_line("crosscorr <set> <set> ... [nonorm] [name <set>]\n"
                "  The correlation coefficient of every pair of sets of one length (their\n"
                "  covariance, over n, with nonorm): a symmetric matrix, one row per set.");
}

// One matrix is made here, but its size is set in Analyze from the number of inputs. The empty
// last argument means that no output file is passed on for it.
Analysis::RetType Analysis_CrossCorr::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"crosscorr"});
    const std::string name = args.GetStringKey("name");
    norm_ = !args.hasKey("nonorm");
    if (input_sets(args, init, "crosscorr", false) != 0)
        return ERR;
    if (inputs_.size() < 2) {
        refuse("Error: crosscorr: two or more sets are needed.");
        return ERR;
    }
    results_.clear();
    if (result(init, DataSet::MATRIX_DBL, MetaData(free_set_name(name, *init.DSL(), "CC")), "") ==
        nullptr)
        return ERR;
    return words_left(args) ? ERR : OK;
}

// Works in two passes: first each set is read, checked and centred and its deviation stored, then
// the products of the centred sets are summed pair by pair. The second pass can therefore assume
// equal lengths and, with norm_, deviations above 0.
Analysis::RetType Analysis_CrossCorr::Analyze() {
    const std::size_t m = inputs_.size();
    std::vector<std::vector<double>> x(m);
    std::vector<double> sd(m);
    for (std::size_t i = 0; i < m; ++i) {
        // Comparing each set with the first is enough to make all lengths equal, which lets the
        // pair loop below use one index for two sets.
        if (!same_length(inputs_[0], inputs_[i], "crosscorr") ||
            !finite_values(inputs_[i], "crosscorr", x[i]))
            return ERR;
        if (x[i].empty()) {
            refuse("Error: crosscorr: set '" + inputs_[i]->Legend() + "' holds no values.");
            return ERR;
        }
        const double mu = mean_of(x[i]);
        double v = 0.0;
        for (double& e : x[i]) {
            e -= mu;
            v += e * e;
        }
        // Divided by n, as the covariances below are. The two must match, or the diagonal of the
        // normalised matrix would not come out as 1.
        sd[i] = std::sqrt(v / static_cast<double>(x[i].size()));
        // Only the coefficient divides by the deviation, so a constant set is accepted with nonorm
        // and simply gives covariances of 0.
        if (norm_ && !(sd[i] > 0.0)) {
            refuse("Error: crosscorr: set '" + inputs_[i]->Legend() +
                   "' is constant: it has no correlation coefficient (use nonorm).");
            return ERR;
        }
    }
    // The cast rests on Setup having made result 0 as MATRIX_DBL.
    auto& mat = static_cast<DataSet_MatrixDbl&>(*results_[0]);
    // The matrix is symmetric, so one half with the diagonal is stored and the loop below writes
    // only j >= i. Three sets give 6 elements rather than 9.
    mat.AllocateHalfStorage(m);
    const double n = static_cast<double>(x[0].size());
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = i; j < m; ++j) {
            double c = 0.0;
            for (std::size_t k = 0; k < x[i].size(); ++k)
                c += x[i][k] * x[j][k];
            c /= n;
            // With i equal to j this is the set's variance, or 1 up to rounding when normalised.
            mat.SetElementAt(i, j, norm_ ? c / (sd[i] * sd[j]) : c);
        }
    return OK;
}

// ---- fft -----------------------------------------------------------------------------------

void Analysis_FFT::Help() const {
    output_line("fft <set> [dt <step>] [name <set>] [out <file>]\n"
                "  X_k = sum_n x_n exp(-2 pi i k n / N), k = 0 .. N-1, unscaled: sets\n"
                "  <name>[real] and [imag] on the frequency axis 1 / (N dt) (dt: the set's\n"
                "  x step by default).");
}

// Makes two results, and their order matters: Analyze writes the real part to result 0 and the
// imaginary part to result 1.
Analysis::RetType Analysis_FFT::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"fft"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    bool dtGiven = false;
    dt_ = 0.0;
    // dtGiven separates a missing dt from an explicit 0. The default 0 passes and means the set's
    // own spacing is used, while a typed 0 or negative step is refused.
    if (!key_double(args, "dt", dt_, &dtGiven) || (dtGiven && !(dt_ > 0.0))) {
        refuse("Error: fft: dt must be a number above 0.");
        return ERR;
    }
    if (input_sets(args, init, "fft", false) != 0)
        return ERR;
    if (inputs_.size() != 1) {
        refuse("Error: fft: one set is transformed at a time.");
        return ERR;
    }
    const std::string base = name.empty() ? inputs_[0]->Legend() : name;
    results_.clear();
    if (result(init, DataSet::DOUBLE, MetaData(base, "real", -1), out) == nullptr ||
        result(init, DataSet::DOUBLE, MetaData(base, "imag", -1), out) == nullptr)
        return ERR;
    return words_left(args) ? ERR : OK;
}

Analysis::RetType Analysis_FFT::Analyze() {
    std::vector<double> v;
    if (!finite_values(inputs_[0], "fft", v))
        return ERR;
    if (v.empty()) {
        refuse("Error: fft: set '" + inputs_[0]->Legend() + "' holds no values.");
        return ERR;
    }
    // The real values become complex numbers with imaginary part 0, and the transform replaces
    // them in z.
    std::vector<std::complex<double>> z(v.begin(), v.end());
    dft(z, false);
    const double dt = dt_ > 0.0 ? dt_ : axis_step(*inputs_[0]);
    // N values dt apart give frequencies 1 / (N dt) apart: 100 values at a step of 0.5 give 0.02.
    // The axis runs on to N - 1, so elements above N / 2 stand for the negative frequencies (k -
    // N) / (N dt); for real input they mirror the lower half as complex conjugates.
    const Dimension freq(0.0, 1.0 / (static_cast<double>(z.size()) * dt), "Frequency");
    for (int part = 0; part < 2; ++part) {
        DataSet_1D& s = one_d_out(results_[static_cast<std::size_t>(part)]);
        s.Resize(0);
        s.Resize(z.size());
        for (std::size_t k = 0; k < z.size(); ++k)
            s.SetY(k, part == 0 ? z[k].real() : z[k].imag());
        s.SetDim(0, freq);
    }
    return OK;
}

// ---- kde -----------------------------------------------------------------------------------

namespace {

// The bandwidths a density may have: its norm 1 / (N h sqrt(2 pi)) and the scaled distances
// stay finite.
constexpr double kde_least_bandwidth = 1e-300, kde_greatest_bandwidth = 1e300;
// Up to this many kernel terms every bin sums every value.
constexpr double kde_direct_terms = 0x1p26;
// Beyond this many bandwidths a term exp(-u^2 / 2) is below the least double (2^-1074): the
// sums leave out no term that a double holds.
constexpr double kde_reach = 38.6;
// Bins finer than this share of the bandwidth take the density from sums at nodes this far
// apart, by cubic interpolation (relative error some (1/256)^4, far below the estimate's own).
constexpr double kde_node_share = 1.0 / 256;

// sum_i exp(-(x - x_i)^2 / 2 h^2) at each x of `at`, over the sorted values within the reach.
void kde_window_sums(const std::vector<double>& sorted, double h, const std::vector<double>& at,
                     std::vector<double>& out) {
    // One sum per position, already the answer for a position with no value within reach.
    out.assign(at.size(), 0.0);
    // The positions are shared out among threads. Each turn writes only its own element of out and
    // just reads the rest, so no locking is needed. Chunks are handed out dynamically because some
    // windows hold far more values than others.
    const auto points = static_cast<long long>(at.size());
#pragma omp parallel for schedule(dynamic, 256)                                                    \
    num_threads(kestro::threads::for_items(points, 1024))
    for (long long k = 0; k < points; ++k) {
        const double x = at[static_cast<std::size_t>(k)];
        // The binary searches need the values in ascending order. With h = 2 and x = 10 the window
        // runs from -67.2 to 87.2. The upper search starts at i, since the end of the window
        // cannot lie before its beginning.
        auto i = std::lower_bound(sorted.begin(), sorted.end(), x - kde_reach * h);
        const auto end = std::upper_bound(i, sorted.end(), x + kde_reach * h);
        double sum = 0.0;
        for (; i != end; ++i) {
            const double u = (x - *i) / h;
            sum += std::exp(-0.5 * u * u);
        }
        out[static_cast<std::size_t>(k)] = sum;
    }
}

// The kernel sums at the centres of `bins` bins of width `step` from lo: over the values within
// the reach of each centre, or at nodes kde_node_share h apart when the bins are finer, and
// from those by 4-point Lagrange interpolation.
std::vector<double> kde_sums(std::vector<double> values, double h, double lo, double step,
                             int bins) {
    // Sorting is what the window search requires. It acts on this function's own copy, so the
    // caller's values keep their order.
    std::sort(values.begin(), values.end());
    std::vector<double> at, out;
    const double node = kde_node_share * h;
    // With h = 1 the nodes are 1/256, about 0.0039, apart. Bins 0.1 wide are summed directly at
    // their centres; bins 0.0001 wide would repeat nearly the same sum some 39 times per node, so
    // they are interpolated.
    if (step >= node) {
        at.resize(static_cast<std::size_t>(bins));
        for (int b = 0; b < bins; ++b)
            at[static_cast<std::size_t>(b)] = lo + (b + 0.5) * step;
        kde_window_sums(values, h, at, out);
        return out;
    }
    // Nodes from one before the first centre to two past the last.
    const double first = lo + 0.5 * step - node;
    // The extra four keep node k + 2 inside the array for the last centre. For h = 1 and 1000 bins
    // of 0.001, 999 * 0.001 * 256 = 255.7 gives 256 + 4 = 260 nodes; the last centre lies at t =
    // 256.7 and reads nodes 255 to 258.
    const auto nodes = static_cast<std::size_t>(std::ceil((bins - 1) * step / node)) + 4;
    at.resize(nodes);
    for (std::size_t k = 0; k < nodes; ++k)
        at[k] = first + static_cast<double>(k) * node;
    std::vector<double> f;
    kde_window_sums(values, h, at, f);
    out.resize(static_cast<std::size_t>(bins));
    for (int b = 0; b < bins; ++b) {
        // Position of the bin centre counted in nodes. The first centre falls at t = 1, as the
        // nodes begin one spacing before it.
        const double t = (lo + (b + 0.5) * step - first) / node;
        // Held between 1 and nodes - 3 so that k - 1 and k + 2 both exist even if rounding puts t
        // a hair below 1. In that case u is slightly negative and the polynomial still holds.
        const auto k = std::min(static_cast<std::size_t>(std::max(std::floor(t), 1.0)), nodes - 3);
        const double u = t - static_cast<double>(k);
        // Nodes k - 1, k, k + 1, k + 2 at u = -1, 0, 1, 2.
        const double w0 = -u * (u - 1) * (u - 2) / 6, w1 = (u + 1) * (u - 1) * (u - 2) / 2,
                     w2 = -(u + 1) * u * (u - 2) / 2, w3 = (u + 1) * u * (u - 1) / 6;
        // The four weights add up to 1. At u = 0 only w1 is non-zero and the node's own sum is
        // returned; halfway, at u = 0.5, they are -0.0625, 0.5625, 0.5625 and -0.0625.
        out[static_cast<std::size_t>(b)] =
            w0 * f[k - 1] + w1 * f[k] + w2 * f[k + 1] + w3 * f[k + 2];
    }
    return out;
}

} // namespace

void Analysis_KDE::Help() const {
    output_line(
        "kde <set> [bins <n>] [min <v>] [max <v>] [bandwidth <h>] [name <set>] [out <file>]\n"
        "  Gaussian kernel density of the set's values at the centres of n bins (100) from min\n"
        "  to max (the least and greatest value by default): (1 / (N h sqrt(2 pi))) sum_i\n"
        "  exp(-(x - x_i)^2 / 2 h^2). h by default: sd (over N - 1) times N^(-1/5).");
}

// Reads all the numbers before judging them, then reports bins, range and bandwidth in that order.
// What depends on the data, namely a default bandwidth and an open end of the range, is left to
// Analyze.
Analysis::RetType Analysis_KDE::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"kde"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    bins_ = 100;
    // A bandwidth of 0 marks one to be chosen from the data. The values of min_ and max_ mean
    // something only when their Given flags are set.
    min_ = max_ = bandwidth_ = 0.0;
    bool hGiven = false;
    const bool binsRead = key_int(args, "bins", bins_);
    const bool rangeRead =
        key_double(args, "min", min_, &minGiven_) && key_double(args, "max", max_, &maxGiven_);
    const bool hRead = key_double(args, "bandwidth", bandwidth_, &hGiven);
    if (!binsRead || bins_ < 1 || bins_ > 10000000) {
        refuse("Error: kde: bins must be from 1 to 10000000.");
        return ERR;
    }
    // The two ends can be compared here only if both were given. With one given, the other comes
    // from the data, and Analyze deals with a range that turns out empty.
    if (!rangeRead || (minGiven_ && maxGiven_ && !(max_ > min_))) {
        refuse("Error: kde: min and max must be finite numbers, max above min.");
        return ERR;
    }
    // hGiven lets the default 0 through while refusing a typed 0, which would otherwise be taken
    // for the automatic choice.
    if (!hRead ||
        (hGiven && !(bandwidth_ >= kde_least_bandwidth && bandwidth_ <= kde_greatest_bandwidth))) {
        refuse("Error: kde: bandwidth must be a number from 1e-300 to 1e300.");
        return ERR;
    }
    if (single_input_result(args, init, "kde", name, "kde", DataSet::DOUBLE, out,
                            "Error: kde: one set at a time.") != 0)
        return ERR;
    return words_left(args) ? ERR : OK;
}

// Settles the bandwidth first, then the range, which may fall back on the bandwidth, and only then
// the bin width. The kernel sums come from one of two routes, and both are multiplied by the same
// norm.
Analysis::RetType Analysis_KDE::Analyze() {
    std::vector<double> v;
    if (!finite_values(inputs_[0], "kde", v))
        return ERR;
    const std::size_t n = v.size();
    if (n == 0) {
        refuse("Error: kde: set '" + inputs_[0]->Legend() + "' holds no values.");
        return ERR;
    }
    double h = bandwidth_;
    if (h <= 0.0) {
        const double mu = mean_of(v);
        double var = 0.0;
        for (const double x : v)
            var += (x - mu) * (x - mu);
        // Sample variance over n - 1. A single value would divide by 0, so it is given variance 0
        // and refused below for want of a bandwidth.
        var = n > 1 ? var / static_cast<double>(n - 1) : 0.0;
        // For the values 1 to 5 the variance is 10 / 4 = 2.5 and the deviation 1.581; times
        // 5^(-0.2) = 0.725 this gives h of about 1.146.
        h = std::sqrt(var) * std::pow(static_cast<double>(n), -0.2);
        // The negated comparisons also catch a NaN, as an overflowing variance can produce. Equal
        // values give h = 0 and end here too, unless the command names a bandwidth.
        if (!(h >= kde_least_bandwidth) || !(h <= kde_greatest_bandwidth)) {
            refuse("Error: kde: set '" + inputs_[0]->Legend() +
                   "' has no spread to choose a bandwidth from: give 'bandwidth <h>'.");
            return ERR;
        }
    }
    // These are iterators into v, so v must not be changed while they are in use.
    const auto [smin, smax] = std::minmax_element(v.begin(), v.end());
    const double lo = minGiven_ ? min_ : *smin;
    double hi = maxGiven_ ? max_ : *smax;
    // Reached when all values are equal, or when the one given end lies beyond the data, for
    // example min 10 with a greatest value of 8. The range then becomes one bandwidth upward from
    // lo, which normally keeps the step above 0.
    if (!(hi > lo))
        hi = lo + h;
    const double step = (hi - lo) / bins_;
    // Makes the density integrate to 1 over the whole line. Over the range from lo to hi the total
    // is less, as the tails of the kernels reach outside it.
    const double norm = 1.0 / (static_cast<double>(n) * h * std::sqrt(2.0 * std::numbers::pi));
    DataSet_1D& s = one_d_out(results_[0]);
    s.Resize(0);
    s.Resize(static_cast<std::size_t>(bins_));
    // The limit is 2^26 = 67108864 terms, so the default 100 bins take this route up to 671088
    // values. The product is formed in double because it could overflow an int.
    if (static_cast<double>(n) * bins_ <= kde_direct_terms) {
        for (int b = 0; b < bins_; ++b) {
            const double x = lo + (b + 0.5) * step;
            double sum = 0.0;
            for (const double xi : v) {
                const double u = (x - xi) / h;
                sum += std::exp(-0.5 * u * u);
            }
            s.SetY(static_cast<std::size_t>(b), sum * norm);
        }
    } else {
        // Returns bare kernel sums, one for each bin, so the norm is applied here just as in the
        // direct route.
        const std::vector<double> density = kde_sums(v, h, lo, step, bins_);
        for (int b = 0; b < bins_; ++b)
            s.SetY(static_cast<std::size_t>(b), density[static_cast<std::size_t>(b)] * norm);
    }
    // The axis starts half a step above lo because the values belong to bin centres. With a range
    // of 0 to 10 and 100 bins the first x is 0.05.
    s.SetDim(0, Dimension(lo + 0.5 * step, step, inputs_[0]->Legend()));
    return OK;
}

// ---- lifetime ------------------------------------------------------------------------------

void Analysis_Lifetime::Help() const {
    output_line("lifetime <set> ... [cut <v>] [name <set>] [out <file>]\n"
                "  Runs of consecutive values above the cut (0.5: a 0/1 presence set): results\n"
                "  <set or name>[avg] (mean length in elements), [max] and [count].");
}

// Makes three results for each input, in the order avg, max, count. Analyze finds them as 3 i, 3 i
// + 1 and 3 i + 2, so a change to the aspect list must be matched there.
Analysis::RetType Analysis_Lifetime::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"lifetime"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    cut_ = 0.5;
    if (!key_double(args, "cut", cut_)) {
        refuse("Error: lifetime: cut must be a finite number.");
        return ERR;
    }
    if (input_sets(args, init, "lifetime", false) != 0)
        return ERR;
    results_.clear();
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        const std::string base = base_name(name, inputs_[i], i, inputs_.size());
        for (const char* aspect : {"avg", "max", "count"})
            if (result(init, DataSet::DOUBLE, MetaData(base, aspect, -1), out) == nullptr)
                return ERR;
    }
    return words_left(args) ? ERR : OK;
}

Analysis::RetType Analysis_Lifetime::Analyze() {
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        std::vector<double> v;
        if (!finite_values(inputs_[i], "lifetime", v))
            return ERR;
        std::size_t runs = 0, longest = 0, total = 0, current = 0;
        // Runs one step past the end on purpose: that extra turn closes a run that lasts to the
        // final value. For 0 1 1 0 1 it gives 2 runs, 3 elements in all and a longest run of 2,
        // hence a mean of 1.5.
        for (std::size_t k = 0; k <= v.size(); ++k) {
            // The index test must come first, since v[k] does not exist on the extra turn. A value
            // equal to the cut ends a run.
            if (k < v.size() && v[k] > cut_) {
                ++current;
                continue;
            }
            if (current > 0) {
                ++runs;
                total += current;
                longest = std::max(longest, current);
                current = 0;
            }
        }
        // A set with no value above the cut, or with no values at all, reports 0 for all three
        // results rather than dividing by 0 runs.
        one_d_out(results_[3 * i])
            .SetY(0, runs > 0 ? static_cast<double>(total) / static_cast<double>(runs) : 0.0);
        one_d_out(results_[3 * i + 1]).SetY(0, static_cast<double>(longest));
        one_d_out(results_[3 * i + 2]).SetY(0, static_cast<double>(runs));
    }
    return OK;
}

// ---- crankshaft ----------------------------------------------------------------------------

void Analysis_CrankShaft::Help() const {
    output_line("crankshaft <dihedral set> <dihedral set> [threshold <deg>] [name <set>]\n"
                "  [out <file>]\n"
                "  1 for each step (frame k to k+1) in which both dihedrals turn by at least the\n"
                "  threshold (60 degrees) in opposite senses (changes taken in (-180, 180]),\n"
                "  else 0; <name>[count] the number of such steps.");
}

// Result 0 holds the flag for each step and result 1 the total. Only the flags are passed the
// output file; the count is made without one.
Analysis::RetType Analysis_CrankShaft::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"crankshaft"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    threshold_ = 60.0;
    // 180 is the upper limit because turn in Analyze never returns a larger change, so a higher
    // threshold could never be met.
    if (!key_double(args, "threshold", threshold_) || !(threshold_ > 0.0 && threshold_ <= 180.0)) {
        refuse("Error: crankshaft: threshold must be above 0 and at most 180 degrees.");
        return ERR;
    }
    if (input_sets(args, init, "crankshaft", false) != 0)
        return ERR;
    if (inputs_.size() != 2) {
        refuse("Error: crankshaft: two dihedral sets are needed, " +
               std::to_string(inputs_.size()) + " were named.");
        return ERR;
    }
    const std::string base = free_set_name(name, *init.DSL(), "Crank");
    results_.clear();
    if (result(init, DataSet::INTEGER, MetaData(base), out) == nullptr ||
        result(init, DataSet::DOUBLE, MetaData(base, "count", -1), "") == nullptr)
        return ERR;
    return words_left(args) ? ERR : OK;
}

// Compares the two angle series step by step; a set of n frames gives n - 1 steps, as each needs
// the frame after it.
Analysis::RetType Analysis_CrankShaft::Analyze() {
    if (!same_length(inputs_[0], inputs_[1], "crankshaft"))
        return ERR;
    std::vector<double> a, b;
    if (!finite_values(inputs_[0], "crankshaft", a) || !finite_values(inputs_[1], "crankshaft", b))
        return ERR;
    // Takes the shorter way round the circle. From 170 to -170 the plain difference is -340, which
    // becomes +20. fmod keeps the sign of its argument, so both ends need correcting; a half turn
    // in either direction comes out as +180.
    auto turn = [](double from, double to) {
        double d = std::fmod(to - from, 360.0);
        if (d > 180.0)
            d -= 360.0;
        else if (d <= -180.0)
            d += 360.0;
        return d;
    };
    DataSet_1D& steps = one_d_out(results_[0]);
    steps.Resize(0);
    // The sizes are unsigned, so without the test an empty set would wrap 0 - 1 round to a huge
    // number of steps.
    const std::size_t n = a.size() > 0 ? a.size() - 1 : 0;
    steps.Resize(n);
    int count = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double da = turn(a[k], a[k + 1]), db = turn(b[k], b[k + 1]);
        // The product is negative only when the turns have opposite signs. At the default
        // threshold +70 with -65 counts, while +70 with +65 or +70 with -50 does not.
        const bool crank = std::abs(da) >= threshold_ && std::abs(db) >= threshold_ && da * db < 0;
        steps.SetY(k, crank ? 1.0 : 0.0);
        count += crank ? 1 : 0;
    }
    one_d_out(results_[1]).SetY(0, count);
    return OK;
}

// ---- timecorr ------------------------------------------------------------------------------

void Analysis_Timecorr::Help() const {
    output_line(
        "timecorr <vector set> [<vector set>] [order 1|2] [lagmax <n>] [name <set>] [out <file>]\n"
        "  C(k) = mean over t of P_l(u(t) . v(t + k)) of the unit vectors (v = u with one set),\n"
        "  P_1(x) = x, P_2(x) = (3 x^2 - 1) / 2 (order 2 by default); k = 0 .. lagmax.");
}

// Accepts one or two sets and checks their type here, which is what allows Analyze to cast them
// without asking again.
Analysis::RetType Analysis_Timecorr::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"timecorr"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    order_ = 2;
    lagmax_ = -1;
    if (!key_int(args, "order", order_) || (order_ != 1 && order_ != 2)) {
        refuse("Error: timecorr: order must be 1 or 2.");
        return ERR;
    }
    // The same rule as in lag_words for corr: -1 stands for every lag, and 0 is refused.
    if (!key_int(args, "lagmax", lagmax_) || lagmax_ < -1 || lagmax_ == 0) {
        refuse("Error: timecorr: lagmax must be a whole number, 1 or more.");
        return ERR;
    }
    if (input_sets(args, init, "timecorr", false) != 0)
        return ERR;
    if (inputs_.size() > 2) {
        refuse("Error: timecorr: one or two vector sets, not " + std::to_string(inputs_.size()) +
               ".");
        return ERR;
    }
    for (const auto& s : inputs_)
        if (dynamic_cast<const DataSet_Vector*>(s.get()) == nullptr) {
            refuse("Error: timecorr: set '" + s->Legend() + "' is not a vector set.");
            return ERR;
        }
    results_.clear();
    if (result(init, DataSet::DOUBLE, MetaData(free_set_name(name, *init.DSL(), "TC")), out) ==
        nullptr)
        return ERR;
    return words_left(args) ? ERR : OK;
}

// Turns both sets into unit vectors, then averages the Legendre polynomial of their dot product
// over all starting times for each lag. Unlike corr, no mean is taken out, so a lasting
// orientation shows as a plateau above 0.
Analysis::RetType Analysis_Timecorr::Analyze() {
    const Held<DataSet>& s1 = inputs_[0];
    // With a single input back() is that same set, so the one code path gives both the auto and
    // the cross correlation.
    const Held<DataSet>& s2 = inputs_.back();
    if (!same_length(s1, s2, "timecorr"))
        return ERR;
    // Fills u with the directions of s and returns false after reporting the first vector that has
    // none. The vectors of the data set itself are left unchanged.
    auto units = [](const Held<DataSet>& s, std::vector<Vec3>& u) {
        const auto& v = static_cast<const DataSet_Vector&>(*s);
        u.resize(v.Size());
        for (std::size_t k = 0; k < v.Size(); ++k) {
            const Vec3& w = v[static_cast<int>(k)];
            const double len = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
            // The negated test refuses length 0 and NaN, and the second refuses an infinite
            // length, before either is used as a divisor. The message counts vectors from 1.
            if (!(len > 0.0) || !std::isfinite(len)) {
                refuse("Error: timecorr: vector " + std::to_string(k + 1) + " of set '" +
                       s->Legend() + "' has no direction (length " + std::to_string(len) + ").");
                return false;
            }
            u[k] = Vec3(w[0] / len, w[1] / len, w[2] / len);
        }
        return true;
    };
    std::vector<Vec3> u, v;
    if (!units(s1, u) || !units(s2, v))
        return ERR;
    const std::size_t n = u.size();
    if (n == 0) {
        refuse("Error: timecorr: set '" + s1->Legend() + "' holds no vectors.");
        return ERR;
    }
    // Lag 0 is included, hence the 1 added; the cap at n leaves at least one pair for the longest
    // lag.
    const std::size_t lags = lagmax_ < 0 ? n : std::min(n, static_cast<std::size_t>(lagmax_) + 1);
    DataSet_1D& c = one_d_out(results_[0]);
    c.Resize(0);
    c.Resize(lags);
    for (std::size_t k = 0; k < lags; ++k) {
        double sum = 0.0;
        for (std::size_t t = 0; t + k < n; ++t) {
            const double x = u[t][0] * v[t + k][0] + u[t][1] * v[t + k][1] + u[t][2] * v[t + k][2];
            // Second order gives 1 for parallel and also for opposite vectors, and -0.5 for
            // perpendicular ones, so it does not notice a reversal; first order gives 1, -1 and 0.
            sum += order_ == 1 ? x : 1.5 * x * x - 0.5;
        }
        // The inner loop ran n - k times, so this is a true mean for each lag.
        c.SetY(k, sum / static_cast<double>(n - k));
    }
    c.SetDim(0, Dimension(0.0, axis_step(*s1), "Lag"));
    return OK;
}

// ---- regression ----------------------------------------------------------------------------

void Analysis_Regression::Help() const {
    output_line("regression <set> [name <set>] [out <file>]\n"
                "  The least-squares line y = slope x + intercept through the set's (x, y):\n"
                "  <name>[slope], [intercept], [r] (Pearson's r) and <name> the line at each x.");
}

// Creates the results in the order Analyze fills them: the line, then slope, intercept and r. Only
// the line is passed the output file.
Analysis::RetType Analysis_Regression::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"regression"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    if (input_sets(args, init, "regression", false) != 0)
        return ERR;
    if (inputs_.size() != 1) {
        refuse("Error: regression: one set at a time.");
        return ERR;
    }
    const std::string base = name.empty() ? inputs_[0]->Legend() + "_fit" : name;
    results_.clear();
    if (result(init, DataSet::XYMESH, MetaData(base), out) == nullptr)
        return ERR;
    for (const char* aspect : {"slope", "intercept", "r"})
        if (result(init, DataSet::DOUBLE, MetaData(base, aspect, -1), "") == nullptr)
            return ERR;
    return words_left(args) ? ERR : OK;
}

Analysis::RetType Analysis_Regression::Analyze() {
    const DataSet_1D& s = one_d(inputs_[0]);
    std::vector<double> y;
    if (!finite_values(inputs_[0], "regression", y))
        return ERR;
    const std::size_t n = y.size();
    // The x values come from the set's own axis, so slope and intercept are in its units and not
    // in element numbers.
    std::vector<double> x(n);
    for (std::size_t k = 0; k < n; ++k)
        x[k] = s.Xcrd(k);
    const double mx = mean_of(x), my = mean_of(y);
    // Sums of squares and products about the means. For the points (0,1), (1,3), (2,5) the means
    // are 1 and 3, sxx is 2, sxy 4 and syy 8.
    double sxx = 0.0, sxy = 0.0, syy = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        sxx += (x[k] - mx) * (x[k] - mx);
        sxy += (x[k] - mx) * (y[k] - my);
        syy += (y[k] - my) * (y[k] - my);
    }
    // sxx is 0 when all x are equal and the slope would divide by it. With no values the loop
    // above adds nothing, so that case is refused here as well.
    if (n < 2 || !(sxx > 0.0)) {
        refuse("Error: regression: set '" + inputs_[0]->Legend() +
               "' needs two or more distinct x values for a line.");
        return ERR;
    }
    // The intercept makes the line pass through the point of means. The three points above give
    // slope 4 / 2 = 2 and intercept 3 - 2 * 1 = 1.
    const double slope = sxy / sxx, intercept = my - slope * mx;
    auto& line = static_cast<DataSet_Mesh&>(*results_[0]);
    // AddXY appends, so the mesh has to be emptied first or a second run would add its points
    // after the old ones.
    line.Resize(0);
    for (std::size_t k = 0; k < n; ++k)
        line.AddXY(x[k], slope * x[k] + intercept);
    one_d_out(results_[1]).SetY(0, slope);
    one_d_out(results_[2]).SetY(0, intercept);
    // When all y are equal, r is 0 / 0, so 0 is stored in its place. The sample points above give
    // 4 / sqrt(2 * 8) = 1.
    one_d_out(results_[3]).SetY(0, syy > 0.0 ? sxy / std::sqrt(sxx * syy) : 0.0);
    return OK;
}

// ---- vectormath ----------------------------------------------------------------------------

void Analysis_VectorMath::Help() const {
    output_line("vectormath <vector set> <vector set> [dotproduct|crossproduct|angle] [norm]\n"
                "  [name <set>] [out <file>]\n"
                "  Element by element (a set of one vector pairs with every one of the other):\n"
                "  the dot product (default), the cross product (a vector set) or the angle in\n"
                "  degrees; norm makes the vectors unit vectors first.");
}

// The operation decides the type of the result set: vectors for the cross product, numbers
// otherwise. Analyze picks its cast from the same op_, so the two must agree.
Analysis::RetType Analysis_VectorMath::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"vectormath"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    // If more than one operation is named, crossproduct wins over angle, and angle over the dot
    // product.
    op_ = args.hasKey("crossproduct") ? CROSS : args.hasKey("angle") ? ANGLE : DOT;
    // The answer is ignored because the dot product is the default anyway; the call is there to
    // take the word off the list so that it does not count as left over.
    args.hasKey("dotproduct");
    unit_ = args.hasKey("norm");
    if (input_sets(args, init, "vectormath", false) != 0)
        return ERR;
    if (inputs_.size() != 2) {
        refuse("Error: vectormath: two vector sets are needed, " + std::to_string(inputs_.size()) +
               " were named.");
        return ERR;
    }
    for (const auto& s : inputs_)
        if (dynamic_cast<const DataSet_Vector*>(s.get()) == nullptr) {
            refuse("Error: vectormath: set '" + s->Legend() + "' is not a vector set.");
            return ERR;
        }
    results_.clear();
    if (result(init, op_ == CROSS ? DataSet::VECTOR : DataSet::DOUBLE,
               MetaData(free_set_name(name, *init.DSL(), "VM")), out) == nullptr)
        return ERR;
    return words_left(args) ? ERR : OK;
}

Analysis::RetType Analysis_VectorMath::Analyze() {
    const auto& a = static_cast<const DataSet_Vector&>(*inputs_[0]);
    const auto& b = static_cast<const DataSet_Vector&>(*inputs_[1]);
    if (a.Size() != b.Size() && a.Size() != 1 && b.Size() != 1) {
        refuse("Error: vectormath: set '" + inputs_[0]->Legend() + "' holds " +
               std::to_string(a.Size()) + " vectors, set '" + inputs_[1]->Legend() + "' " +
               std::to_string(b.Size()) + " (one of them may hold one).");
        return ERR;
    }
    // The longer set gives the number of results: one vector against 500 yields 500, with the
    // single one used each time.
    const std::size_t n = std::max(a.Size(), b.Size());
    std::vector<double> values;
    std::vector<Vec3> cross;
    for (std::size_t k = 0; k < n; ++k) {
        Vec3 p = a[static_cast<int>(a.Size() == 1 ? 0 : k)];
        Vec3 q = b[static_cast<int>(b.Size() == 1 ? 0 : k)];
        const double lp = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const double lq = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
        // Non-finite lengths are refused for every operation. A zero vector is refused only where
        // its length becomes a divisor, so a plain dot or cross product accepts it.
        if (!std::isfinite(lp) || !std::isfinite(lq) ||
            ((unit_ || op_ == ANGLE) && !(lp > 0.0 && lq > 0.0))) {
            refuse("Error: vectormath: vector pair " + std::to_string(k + 1) +
                   " has a zero or non-finite vector.");
            return ERR;
        }
        // An angle always needs unit vectors, whether or not norm was given, because the arc
        // cosine below takes the bare dot product as the cosine.
        if (unit_ || op_ == ANGLE) {
            p = Vec3(p[0] / lp, p[1] / lp, p[2] / lp);
            q = Vec3(q[0] / lq, q[1] / lq, q[2] / lq);
        }
        // Rounding can bring the dot product of two unit vectors slightly above 1, where acos
        // returns NaN. The angle branch therefore clamps it to -1 .. 1 first.
        const double dot = p[0] * q[0] + p[1] * q[1] + p[2] * q[2];
        if (op_ == CROSS)
            cross.emplace_back(p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2],
                               p[0] * q[1] - p[1] * q[0]);
        else if (op_ == ANGLE)
            values.push_back(std::acos(std::clamp(dot, -1.0, 1.0)) * 180.0 / std::numbers::pi);
        else
            values.push_back(dot);
    }
    // Results are written only after all pairs have passed, so a refused pair leaves the result
    // set as it was.
    if (op_ == CROSS) {
        auto& v = static_cast<DataSet_Vector&>(*results_[0]);
        v.Resize(0);
        for (const Vec3& c : cross)
            v.AddVxyz(c);
    } else {
        DataSet_1D& s = one_d_out(results_[0]);
        s.Resize(0);
        s.Resize(n);
        for (std::size_t k = 0; k < n; ++k)
            s.SetY(k, values[k]);
    }
    return OK;
}

// ---- divergence ----------------------------------------------------------------------------

void Analysis_Divergence::Help() const {
    output_line("divergence <set p> <set q> [name <set>] [out <file>]\n"
                "  Kullback-Leibler divergence sum_i p_i ln(p_i / q_i) of two sets of\n"
                "  non-negative weights of one length, each normalised to sum 1 (terms with\n"
                "  p_i = 0 add nothing; q_i = 0 where p_i > 0 is refused).");
}

// The order of the two sets matters: the first is p, the second q, and exchanging them generally
// gives another value.
Analysis::RetType Analysis_Divergence::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"divergence"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    if (input_sets(args, init, "divergence", false) != 0)
        return ERR;
    if (inputs_.size() != 2) {
        refuse("Error: divergence: two sets are needed, " + std::to_string(inputs_.size()) +
               " were named.");
        return ERR;
    }
    results_.clear();
    if (result(init, DataSet::DOUBLE, MetaData(free_set_name(name, *init.DSL(), "KL")), out) ==
        nullptr)
        return ERR;
    return words_left(args) ? ERR : OK;
}

// One pass checks the weights and forms both sums, a second adds up the terms, normalising as it
// goes. The stored inputs need not sum to 1 and are not changed.
Analysis::RetType Analysis_Divergence::Analyze() {
    if (!same_length(inputs_[0], inputs_[1], "divergence"))
        return ERR;
    std::vector<double> p, q;
    if (!finite_values(inputs_[0], "divergence", p) || !finite_values(inputs_[1], "divergence", q))
        return ERR;
    double sp = 0.0, sq = 0.0;
    for (std::size_t k = 0; k < p.size(); ++k) {
        if (p[k] < 0.0 || q[k] < 0.0) {
            refuse("Error: divergence: element " + std::to_string(k + 1) +
                   " is negative: the sets must hold weights of 0 or more.");
            return ERR;
        }
        sp += p[k];
        sq += q[k];
    }
    // Two empty sets end up here as well, since their sums stay 0. If both sums are 0 the message
    // names the first set.
    if (!(sp > 0.0) || !(sq > 0.0)) {
        refuse("Error: divergence: set '" + inputs_[sp > 0.0 ? 1 : 0]->Legend() +
               "' sums to 0: it is no distribution.");
        return ERR;
    }
    double d = 0.0;
    for (std::size_t k = 0; k < p.size(); ++k) {
        // Skipped because 0 times log(0) would be NaN, though the limit of the term is 0. The skip
        // comes before the test of q, so an element that is 0 in both sets is allowed.
        if (p[k] == 0.0)
            continue;
        if (q[k] == 0.0) {
            refuse("Error: divergence: element " + std::to_string(k + 1) + " of set '" +
                   inputs_[1]->Legend() + "' is 0 where set '" + inputs_[0]->Legend() +
                   "' is not: the divergence is infinite.");
            return ERR;
        }
        // Weights 1, 1 against 1, 3 become 0.5, 0.5 against 0.25, 0.75, and the sum is 0.5 ln 2 +
        // 0.5 ln(2/3) = 0.144. With the sets exchanged it is 0.131.
        d += p[k] / sp * std::log((p[k] / sp) / (q[k] / sq));
    }
    one_d_out(results_[0]).SetY(0, d);
    return OK;
}

// ---- modes (projections) -------------------------------------------------------------------

void Analysis_Modes::Help() const {
    output_line("modes <modes set> <coordinate set> [<mask>] [beg <n>] [end <n>] [name <set>]\n"
                "  [out <file>]\n"
                "  The projection (x - <x>) . v_k of each frame's mask coordinates on modes beg\n"
                "  to end (1 to all by default) of a set made by diagmatrix from a covariance\n"
                "  matrix of the same mask: sets <name>[Mode<k>].");
}

// Finds the sets and stores the choices but makes no results, since the number of modes may not be
// known yet. Analyze creates them on its first run.
Analysis::RetType Analysis_Modes::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"modes"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    beg_ = 1;
    // An end of -1 stands for the last mode, whatever number the set turns out to hold.
    end_ = -1;
    const bool read = key_int(args, "beg", beg_) && key_int(args, "end", end_);
    if (!read || beg_ < 1 || end_ < -1 || end_ == 0 || (end_ > 0 && end_ < beg_)) {
        refuse("Error: modes: beg and end must be mode numbers from 1, end not below beg.");
        return ERR;
    }
    // With no mask in the command all atoms are taken. The two names that follow are read in
    // order, the modes set first and then the coordinates.
    const std::string m = args.GetMaskNext();
    mask_ = AtomMask(m.empty() ? "*" : m);
    const std::string modes = args.GetStringNext();
    const std::string crd = args.GetStringNext();
    if (init.DSL() == nullptr) {
        refuse("Error: modes: no data-set list.");
        return ERR;
    }
    DataSet* ms = init.DSL()->GetDataSet(modes);
    auto* md = dynamic_cast<DataSet_Modes*>(ms);
    // Checked here so that Analyze can cast modes_ directly. The list's own pointer ms is what
    // gets stored.
    if (md == nullptr) {
        refuse("Error: modes: '" + modes + "' is not a modes set of the list.");
        return ERR;
    }
    DataSet* c = coords_of(init, crd, "modes");
    if (c == nullptr)
        return ERR;
    modes_ = Held<DataSet>(ms);
    coords_ = Held<DataSet>(c);
    // Kept because result() needs it again in Analyze, together with the output file and base name
    // stored below.
    init_ = init;
    out_ = out;
    base_ = free_set_name(name, *init.DSL(), "Proj");
    // An empty list is also the sign by which Analyze knows that it still has to create the result
    // sets.
    results_.clear();
    return words_left(args) ? ERR : OK;
}

// Checks first that modes, mask and average coordinates all agree in size, then reads the frames
// one by one and projects each on the chosen modes. The frames are used as stored: no
// superposition and no mass weighting is done here.
Analysis::RetType Analysis_Modes::Analyze() {
    const auto& md = static_cast<const DataSet_Modes&>(*modes_);
    const auto& c = static_cast<const DataSet_Coords&>(*coords_);
    // A modes set filled by an analysis queued before this one is complete only now.
    const int nmodes = md.Nmodes();
    const int last = end_ < 0 ? nmodes : end_;
    if (nmodes < 1 || beg_ > nmodes || last > nmodes) {
        refuse("Error: modes: set '" + modes_->Legend() + "' holds " + std::to_string(nmodes) +
               " modes; beg and end must be among them.");
        return ERR;
    }
    // Done on the first run only; a later run writes into the same sets again. With beg 2 and end
    // 5 there are four, named Mode2 to Mode5.
    if (results_.empty()) {
        for (int k = beg_; k <= last; ++k)
            if (result(init_, DataSet::DOUBLE, MetaData(base_, "Mode" + std::to_string(k), -1),
                       out_) == nullptr)
                return ERR;
    } else if (results_.size() != static_cast<std::size_t>(last - beg_ + 1)) {
        // The results are indexed by mode - beg_, so a repeated run whose range has grown or
        // shrunk would no longer match the sets made before.
        refuse("Error: modes: set '" + modes_->Legend() + "' changed its number of modes.");
        return ERR;
    }
    // The mask is resolved against the topology of the coordinate set, and this must come before
    // the number of selected atoms is asked for.
    if (c.Top().SetupIntegerMask(mask_) != 0)
        return ERR;
    // Three coordinates for each selected atom. An eigenvector must have exactly this length, as
    // the projection below runs over m3 elements of it.
    const std::size_t m3 = 3 * static_cast<std::size_t>(mask_.Nselected());
    if (m3 == 0 || m3 != static_cast<std::size_t>(md.VectorSize())) {
        refuse("Error: modes: mask '" + mask_.MaskString() + "' selects " +
               std::to_string(mask_.Nselected()) + " atoms; the modes are of " +
               std::to_string(md.VectorSize() / 3) + ".");
        return ERR;
    }
    // The averages are subtracted element by element, so they must have the same length as the
    // displacement vector. A modes set without them cannot be used.
    if (md.AvgCrd().size() != m3) {
        refuse("Error: modes: the modes set holds no average coordinates of its " +
               std::to_string(m3) + " values (make it from a covariance matrix).");
        return ERR;
    }
    const std::size_t nf = c.Size();
    // Each set is sized to the number of frames in advance, since the frame loop fills them by
    // index, one element in each per frame.
    for (auto& r : results_) {
        one_d_out(r).Resize(0);
        one_d_out(r).Resize(nf);
    }
    std::vector<double> d(m3);
    // One frame buffer is reused for the whole loop, each read replacing the frame before it.
    Frame fr = c.AllocateFrame();
    for (std::size_t f = 0; f < nf; ++f) {
        if (c.ReadFrame(static_cast<int>(f), fr) != 0)
            return ERR;
        // Coordinates are laid out as x, y, z for each selected atom, in mask order. The y of the
        // third selected atom goes to 3 * 2 + 1 = 7, while mask_[k] gives that atom's number in
        // the full frame.
        for (int k = 0; k < mask_.Nselected(); ++k)
            for (int a = 0; a < 3; ++a) {
                const std::size_t at =
                    3 * static_cast<std::size_t>(k) + static_cast<std::size_t>(a);
                d[at] = fr.XYZ(mask_[k])[a] - md.AvgCrd()[at];
            }
        // Modes are numbered from 1 for the user but from 0 inside the set. With beg 3, mode 3
        // reads Eigenvector(2) and fills result 0.
        for (int mode = beg_; mode <= last; ++mode) {
            const double* v = md.Eigenvector(mode - 1);
            double p = 0.0;
            for (std::size_t i = 0; i < m3; ++i)
                p += d[i] * v[i];
            one_d_out(results_[static_cast<std::size_t>(mode - beg_)]).SetY(f, p);
        }
    }
    return OK;
}

} // namespace lorimax
