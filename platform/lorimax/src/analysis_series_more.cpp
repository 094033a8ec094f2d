// More whole-set analyses: histograms on shared bins, overlaps, lowest curves, Hausdorff
// distances, melting curves, thermodynamic integration, boost potentials, splines, dihedral
// maps, reorientational eigenmodes and coordinate fluctuations.
#include "command_words.h"
#include "eigen_solve.h"
#include "lorimax/analyses.h"
#include "lorimax/data_set_2d.h"
#include "lorimax/data_set_coords.h"
#include "messages.h"
#include "series_words.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace lorimax {

using namespace series;

namespace {

// Two or `n` sets named (an error line naming the count otherwise).
bool count_is(const std::vector<Held<DataSet>>& sets, std::size_t n, const char* who,
              const char* what) {
    // The caller puts the verb into `what` so that the message reads right for one or many: with n
    // 1 and "set is", three named sets give "1 set is needed, 3 were named."
    if (sets.size() == n)
        return true;
    refuse(std::string("Error: ") + who + ": " + std::to_string(n) + " " + what + " needed, " +
           std::to_string(sets.size()) + " were named.");
    return false;
}

// Non-negative weights with a positive sum, normalised.
bool weights(const Held<DataSet>& s, const char* who, std::vector<double>& w) {
    // w is filled here and then scaled in place, so p of two sets of different totals become
    // comparable: 1, 3 turns into 0.25, 0.75. After a false return w may hold raw values and must
    // not be used.
    if (!finite_values(s, who, w))
        return false;
    double sum = 0.0;
    for (std::size_t k = 0; k < w.size(); ++k) {
        // Each element is tested before it enters the sum; otherwise a negative weight could
        // cancel against a positive one and the total would still look usable.
        if (w[k] < 0.0) {
            refuse(std::string("Error: ") + who + ": element " + std::to_string(k + 1) +
                   " of set '" + s->Legend() + "' is negative: weights must be 0 or more.");
            return false;
        }
        sum += w[k];
    }
    // An empty set ends here too, since its sum stays 0. The negated comparison also catches a NaN
    // sum, and the division below therefore never has a zero divisor.
    if (!(sum > 0.0)) {
        refuse(std::string("Error: ") + who + ": set '" + s->Legend() +
               "' sums to 0: it is no distribution.");
        return false;
    }
    for (double& x : w)
        x /= sum;
    return true;
}

} // namespace

// ---- multihist -----------------------------------------------------------------------------

void Analysis_MultiHist::Help() const {
    output_line("multihist <set> ... [bins <n>] [min <v>] [max <v>] [name <set>] [out <file>]\n"
                "  Counts of each set's values in n equal bins (10) from min to max (the least\n"
                "  and greatest value of all the sets by default), the bins of hist: sets\n"
                "  <name>[<set>].");
}

// The keywords and their values are read before input_sets, so that the words still left can be
// taken as set names; words_left at the end refuses a command with something unused. The other
// Setup methods keep the same order.
Analysis::RetType Analysis_MultiHist::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"multihist"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    // The default is set again at every Setup, so a value from an earlier command does not linger
    // when the key is absent.
    bins_ = 10;
    if (!key_int(args, "bins", bins_) || bins_ < 1 || bins_ > 10000000) {
        refuse("Error: multihist: bins must be from 1 to 10000000.");
        return ERR;
    }
    // Only a pair of given bounds can be compared at this point. A bound that was not given comes
    // from the data in Analyze, and minGiven_ and maxGiven_ carry that choice over.
    if (!key_double(args, "min", min_, &minGiven_) || !key_double(args, "max", max_, &maxGiven_) ||
        (minGiven_ && maxGiven_ && !(max_ > min_))) {
        refuse("Error: multihist: min and max must be finite numbers, max above min.");
        return ERR;
    }
    if (input_sets(args, init, "multihist", false) != 0)
        return ERR;
    const std::string base = free_set_name(name, *init.DSL(), "MH");
    // One result is made per input and in the same order; Analyze relies on results_[i] being the
    // histogram of inputs_[i].
    results_.clear();
    for (const auto& s : inputs_)
        if (result(init, DataSet::DOUBLE, MetaData(base, s->Legend(), -1), out) == nullptr)
            return ERR;
    return words_left(args) ? ERR : OK;
}

// Two passes are needed: the first reads all the sets and finds their common range, the second
// counts. Binning a set as it is read would give each its own edges, and the histograms could not
// be compared bin by bin.
Analysis::RetType Analysis_MultiHist::Analyze() {
    std::vector<std::vector<double>> v(inputs_.size());
    // The range starts inverted, lo at plus and hi at minus infinity, so the first value replaces
    // both. If all the sets are empty it stays infinite, which the isfinite test further down
    // recognises.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        if (!finite_values(inputs_[i], "multihist", v[i]))
            return ERR;
        for (const double x : v[i]) {
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
    }
    if (minGiven_)
        lo = min_;
    if (maxGiven_)
        hi = max_;
    if (!std::isfinite(lo) || !std::isfinite(hi)) { // no values at all
        lo = 0.0;
        hi = 1.0;
    }
    // When all the values are equal the range has no width and step would be 0, a divisor below.
    // Values that are all 3 are counted over 3 to 4 instead and land in the first bin.
    if (!(hi > lo))
        hi = lo + 1.0;
    const double step = (hi - lo) / bins_;
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        DataSet_1D& h = one_d_out(results_[i]);
        // Emptied before it is sized, so that counts of an earlier Analyze are not added to: the
        // loop below increments what h already holds.
        h.Resize(0);
        h.Resize(static_cast<std::size_t>(bins_));
        for (const double x : v[i]) {
            // With a given min or max, values outside the range are dropped and not put into the
            // end bins, so the counts of a histogram can add up to less than the size of its set.
            if (!(x >= lo && x <= hi))
                continue;
            // The last bin includes its upper edge. From 0 to 10 in 10 bins the step is 1: 9.5
            // gives bin 9, and 10 gives 10, which the min brings back to 9. Without it the
            // greatest value, which by default equals hi, would index past the end.
            const long b = std::min(static_cast<long>(std::floor((x - lo) / step)),
                                    static_cast<long>(bins_) - 1);
            const std::size_t at = static_cast<std::size_t>(std::max(b, 0L));
            h.SetY(at, h.Dval(at) + 1.0);
        }
        // All the histograms get the same origin and step, so element k stands for the bin that
        // begins at lo + k * step, its lower edge and not its centre.
        h.SetDim(0, Dimension(lo, step, inputs_[i]->Legend()));
    }
    return OK;
}

// ---- overlap -------------------------------------------------------------------------------

void Analysis_Overlap::Help() const {
    output_line("overlap <set p> <set q> [name <set>] [out <file>]\n"
                "  sum_i min(p_i, q_i) of two sets of non-negative weights of one length, each\n"
                "  normalised to sum 1 (1: the same distribution, 0: no common bin).");
}

Analysis::RetType Analysis_Overlap::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"overlap"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    // input_sets has to come first, because it fills the inputs_ that count_is then counts.
    // Analyze indexes inputs_[0] and inputs_[1] without a further check.
    if (input_sets(args, init, "overlap", false) != 0 ||
        !count_is(inputs_, 2, "overlap", "sets are"))
        return ERR;
    results_.clear();
    if (result(init, DataSet::DOUBLE, MetaData(free_set_name(name, *init.DSL(), "Overlap")), out) ==
        nullptr)
        return ERR;
    return words_left(args) ? ERR : OK;
}

// Because both sets are normalised first, only their shapes matter and not their totals. Weights
// 1, 1 and 1, 3 become 0.5, 0.5 and 0.25, 0.75, and the result is 0.25 + 0.5 = 0.75.
Analysis::RetType Analysis_Overlap::Analyze() {
    std::vector<double> p, q;
    // The lengths are compared before anything else, since the loop below runs over p and reads q
    // at the same index. Two empty sets do not reach it: weights refuses a sum of 0.
    if (!same_length(inputs_[0], inputs_[1], "overlap") || !weights(inputs_[0], "overlap", p) ||
        !weights(inputs_[1], "overlap", q))
        return ERR;
    double s = 0.0;
    for (std::size_t k = 0; k < p.size(); ++k)
        s += std::min(p[k], q[k]);
    one_d_out(results_[0]).SetY(0, s);
    return OK;
}

// ---- lowestcurve ---------------------------------------------------------------------------

void Analysis_LowestCurve::Help() const {
    output_line("lowestcurve <set> [points <n>] [step <width>] [name <set>] [out <file>]\n"
                "  In each bin of the given width (1) from the least x, the mean of the n (10)\n"
                "  lowest values (all, when fewer), at the bin's centre; empty bins are left out.");
}

Analysis::RetType Analysis_LowestCurve::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"lowestcurve"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    points_ = 10;
    step_ = 1.0;
    if (!key_int(args, "points", points_) || points_ < 1) {
        refuse("Error: lowestcurve: points must be 1 or more.");
        return ERR;
    }
    // step_ divides the x range in Analyze, so 0 must be refused here; the negated test turns away
    // NaN as well.
    if (!key_double(args, "step", step_) || !(step_ > 0.0)) {
        refuse("Error: lowestcurve: step must be a number above 0.");
        return ERR;
    }
    if (input_sets(args, init, "lowestcurve", false) != 0 ||
        !count_is(inputs_, 1, "lowestcurve", "set is"))
        return ERR;
    results_.clear();
    if (result(init, DataSet::XYMESH, named_or_after(name, *inputs_[0], "lowest"), out) == nullptr)
        return ERR;
    return words_left(args) ? ERR : OK;
}

// The values are grouped by x bin, each group is sorted, and the mean of its lowest points_ values
// becomes one mesh point. The x values may come in any order, because the bins are found from xmin
// and kept in a map.
Analysis::RetType Analysis_LowestCurve::Analyze() {
    const DataSet_1D& s = one_d(inputs_[0]);
    std::vector<double> y;
    if (!finite_values(inputs_[0], "lowestcurve", y))
        return ERR;
    auto& mesh = static_cast<DataSet_Mesh&>(*results_[0]);
    mesh.Resize(0);
    // An empty set is not an error here and gives an empty curve. Leaving now also keeps the
    // infinite start values of xmin and xmax away from the range test, which would refuse them.
    if (y.empty())
        return OK;
    double xmin = std::numeric_limits<double>::infinity(), xmax = -xmin;
    for (std::size_t k = 0; k < y.size(); ++k) {
        xmin = std::min(xmin, s.Xcrd(k));
        xmax = std::max(xmax, s.Xcrd(k));
    }
    // The limit keeps the bin number within what a long holds, even one of 32 bits, before the
    // cast below. The finite tests come first in the condition because an infinite or NaN x has no
    // bin.
    if (!std::isfinite(xmin) || !std::isfinite(xmax) || (xmax - xmin) / step_ > 1e9) {
        refuse("Error: lowestcurve: step " + std::to_string(step_) + " makes more than 1e9 bins " +
               "of the x range of set '" + inputs_[0]->Legend() + "' (or an x is not finite).");
        return ERR;
    }
    // A map holds only the bins that receive a value and hands them out in increasing order, so
    // memory follows the number of points and not the x range, and the curve comes out sorted by
    // x.
    std::map<long, std::vector<double>> bins;
    // Bins count from the least x and not from 0. With step 1 and x values 0.3, 0.9 and 2.5 the
    // bins are 0, 0 and 2, whose centres 0.8 and 2.8 go into the mesh; bin 1 has no entry.
    for (std::size_t k = 0; k < y.size(); ++k)
        bins[static_cast<long>(std::floor((s.Xcrd(k) - xmin) / step_))].push_back(y[k]);
    for (auto& [b, v] : bins) {
        std::sort(v.begin(), v.end());
        // n is at least 1, because an entry exists only once a value was pushed into it and
        // points_ is 1 or more. The division below relies on this.
        const std::size_t n = std::min(v.size(), static_cast<std::size_t>(points_));
        double sum = 0.0;
        for (std::size_t k = 0; k < n; ++k)
            sum += v[k];
        mesh.AddXY(xmin + (static_cast<double>(b) + 0.5) * step_, sum / static_cast<double>(n));
    }
    return OK;
}

// ---- hausdorff -----------------------------------------------------------------------------

void Analysis_HausdorffDistance::Help() const {
    output_line("hausdorff <matrix set> split <n> [name <set>] [out <file>]\n"
                "  Points 1..n and n+1..N of a square distance matrix (an rms2d result over two\n"
                "  joined trajectories, say) as groups A and B: <name> max(h(A,B), h(B,A)),\n"
                "  [AB] h(A,B) = max over a of the least d(a, b), [BA] the other way.");
}

Analysis::RetType Analysis_HausdorffDistance::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"hausdorff"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    split_ = 0;
    // The start value 0 of split_ lies outside the allowed range, so that a command without the
    // key can be refused by the same test as a split below 1.
    if (!key_int(args, "split", split_) || split_ < 1) {
        refuse("Error: hausdorff: 'split <n>' (the points of the first group, 1 or more) is "
               "needed.");
        return ERR;
    }
    const std::string mat = args.GetStringNext();
    DataSet* s = square_matrix_of<DataSet_2D>(init, mat, "hausdorff", "matrix");
    if (s == nullptr)
        return ERR;
    matrix_ = Held<DataSet>(s);
    const std::string base = free_set_name(name, *init.DSL(), "HD");
    results_.clear();
    // The order of these three calls fixes the indices Analyze writes to: 0 the larger of the two
    // distances, 1 for AB, 2 for BA.
    if (result(init, DataSet::DOUBLE, MetaData(base), out) == nullptr ||
        result(init, DataSet::DOUBLE, MetaData(base, "AB", -1), out) == nullptr ||
        result(init, DataSet::DOUBLE, MetaData(base, "BA", -1), out) == nullptr)
        return ERR;
    return words_left(args) ? ERR : OK;
}

// For points at 0 and 1 in group A and one at 5 in group B, the least distances from A are 5 and
// 4, so h(A,B) is 5; from B the least is 4, so h(B,A) is 4. The symmetric result is the larger
// one, 5.
Analysis::RetType Analysis_HausdorffDistance::Analyze() {
    const auto& m = static_cast<const DataSet_2D&>(*matrix_);
    const std::size_t n = m.RowCount(), a = static_cast<std::size_t>(split_);
    // Setup checks only the lower bound of split; the upper one is checked here against the
    // matrix. Both groups then hold a point, so that neither inner loop below is empty and leaves
    // least at infinity for want of a partner.
    if (a >= n) {
        refuse("Error: hausdorff: split " + std::to_string(split_) + " leaves no point of the " +
               std::to_string(n) + " in the second group.");
        return ERR;
    }
    double ab = 0.0, ba = 0.0;
    for (std::size_t i = 0; i < a; ++i) {
        double least = std::numeric_limits<double>::infinity();
        for (std::size_t j = a; j < n; ++j)
            least = std::min(least, m.ElementAt(i, j));
        ab = std::max(ab, least);
    }
    // The roles of the groups are swapped but the element is still read as (i, j), row in A and
    // column in B. Both directions thus use the same block of the matrix and count on d(a, b)
    // being equal to d(b, a).
    for (std::size_t j = a; j < n; ++j) {
        double least = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < a; ++i)
            least = std::min(least, m.ElementAt(i, j));
        ba = std::max(ba, least);
    }
    if (!std::isfinite(ab) || !std::isfinite(ba)) {
        refuse("Error: hausdorff: the matrix holds a distance that is not finite.");
        return ERR;
    }
    one_d_out(results_[0]).SetY(0, std::max(ab, ba));
    one_d_out(results_[1]).SetY(0, ab);
    one_d_out(results_[2]).SetY(0, ba);
    return OK;
}

// ---- meltcurve -----------------------------------------------------------------------------

void Analysis_MeltCurve::Help() const {
    output_line("meltcurve <set> ... cut <v> [x <x1,x2,...>] [name <set>] [out <file>]\n"
                "  The fraction of each set's values above the cut (e.g. the frames with\n"
                "  native contacts above a fraction, one set per temperature), at x 1, 2, ...\n"
                "  or at the given values (one per set).");
}

Analysis::RetType Analysis_MeltCurve::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"meltcurve"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    // Whether the key is there at all is asked separately, because a cut has no sensible default:
    // without the word the command is refused and does not run with whatever cut_ holds.
    const bool cutGiven = args.Contains("cut");
    if (!key_double(args, "cut", cut_) || !cutGiven) {
        refuse("Error: meltcurve: 'cut <v>' (a finite number) is needed.");
        return ERR;
    }
    const std::string xs = args.GetStringKey("x");
    x_.clear();
    if (!xs.empty() && !number_list(xs, x_)) {
        refuse("Error: meltcurve: x '" + xs + "' is not a list of finite numbers (x1,x2,...).");
        return ERR;
    }
    if (input_sets(args, init, "meltcurve", false) != 0)
        return ERR;
    // This can be compared only after input_sets has run. The values of x pair with the sets by
    // position, so a list of another length would leave a set without its x or index past the end
    // of x_.
    if (!x_.empty() && x_.size() != inputs_.size()) {
        refuse("Error: meltcurve: x holds " + std::to_string(x_.size()) + " values for " +
               std::to_string(inputs_.size()) + " sets.");
        return ERR;
    }
    results_.clear();
    if (result(init, DataSet::XYMESH, MetaData(free_set_name(name, *init.DSL(), "Melt")), out) ==
        nullptr)
        return ERR;
    return words_left(args) ? ERR : OK;
}

Analysis::RetType Analysis_MeltCurve::Analyze() {
    auto& mesh = static_cast<DataSet_Mesh&>(*results_[0]);
    mesh.Resize(0);
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        std::vector<double> v;
        if (!finite_values(inputs_[i], "meltcurve", v))
            return ERR;
        // An empty set has no fraction: the division below would be 0 / 0 and put a NaN into the
        // curve.
        if (v.empty()) {
            refuse("Error: meltcurve: set '" + inputs_[i]->Legend() + "' holds no values.");
            return ERR;
        }
        // The comparison is strict, so a value equal to the cut does not count. For 0.2, 0.5, 0.6
        // and 0.7 with cut 0.5 two of four are above, and the point gets 0.5.
        const auto above = std::count_if(v.begin(), v.end(), [&](double x) { return x > cut_; });
        mesh.AddXY(x_.empty() ? static_cast<double>(i + 1) : x_[i],
                   static_cast<double>(above) / static_cast<double>(v.size()));
    }
    return OK;
}

// ---- ti ------------------------------------------------------------------------------------

void Analysis_TI::Help() const {
    output_line("ti <set> <set> ... [lambdas <l1,l2,...>] [name <set>] [out <file>]\n"
                "  One set of dV/dlambda samples per lambda (evenly from 0 to 1 by default, else\n"
                "  the increasing values given): <name>[mean] the mean of each at its lambda and\n"
                "  <name>[dG] their trapezoid integral over lambda.");
}

Analysis::RetType Analysis_TI::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"ti"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    const std::string ls = args.GetStringKey("lambdas");
    lambdas_.clear();
    if (!ls.empty() && !number_list(ls, lambdas_)) {
        refuse("Error: ti: lambdas '" + ls + "' is not a list of finite numbers (l1,l2,...).");
        return ERR;
    }
    // Equal neighbours are refused along with falling ones. The widths in the trapezoid sum are
    // then all positive, and no two means share one lambda.
    for (std::size_t k = 1; k < lambdas_.size(); ++k)
        if (!(lambdas_[k] > lambdas_[k - 1])) {
            refuse("Error: ti: lambdas must increase ('" + ls + "').");
            return ERR;
        }
    if (input_sets(args, init, "ti", false) != 0)
        return ERR;
    // Two sets are the least that span an interval, and the even spacing below divides by the
    // number of sets less 1.
    if (inputs_.size() < 2) {
        refuse("Error: ti: two or more sets (one per lambda) are needed.");
        return ERR;
    }
    // The first set is at 0 and the last at exactly 1: three sets get 0, 0.5 and 1. Lambdas made
    // here match the number of sets by construction, so the length test after it concerns a given
    // list.
    if (lambdas_.empty())
        for (std::size_t k = 0; k < inputs_.size(); ++k)
            lambdas_.push_back(static_cast<double>(k) / static_cast<double>(inputs_.size() - 1));
    if (lambdas_.size() != inputs_.size()) {
        refuse("Error: ti: lambdas holds " + std::to_string(lambdas_.size()) + " values for " +
               std::to_string(inputs_.size()) + " sets.");
        return ERR;
    }
    const std::string base = free_set_name(name, *init.DSL(), "TI");
    results_.clear();
    if (result(init, DataSet::XYMESH, MetaData(base, "mean", -1), out) == nullptr ||
        result(init, DataSet::DOUBLE, MetaData(base, "dG", -1), "") == nullptr)
        return ERR;
    return words_left(args) ? ERR : OK;
}

// Each set is reduced to its mean first, and the integral then uses only those means and lambdas_.
// The sets may differ in length, and a long one weighs no more than a short one.
Analysis::RetType Analysis_TI::Analyze() {
    auto& mesh = static_cast<DataSet_Mesh&>(*results_[0]);
    mesh.Resize(0);
    std::vector<double> means;
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        std::vector<double> v;
        if (!finite_values(inputs_[i], "ti", v))
            return ERR;
        if (v.empty()) {
            refuse("Error: ti: set '" + inputs_[i]->Legend() + "' holds no values.");
            return ERR;
        }
        means.push_back(mean_of(v));
        mesh.AddXY(lambdas_[i], means.back());
    }
    // Each step adds the average of two neighbouring means times the lambda distance between them.
    // Means 10, 4 and 2 at 0, 0.5 and 1 give 3.5 + 1.5 = 5. Uneven lambdas need no special case.
    double dg = 0.0;
    for (std::size_t k = 1; k < means.size(); ++k)
        dg += 0.5 * (means[k] + means[k - 1]) * (lambdas_[k] - lambdas_[k - 1]);
    one_d_out(results_[1]).SetY(0, dg);
    return OK;
}

// ---- amdbias -------------------------------------------------------------------------------

void Analysis_AmdBias::Help() const {
    output_line("amdbias <energy set> ethresh <E> alpha <a> [name <set>] [out <file>]\n"
                "  The boost (E - V)^2 / (alpha + E - V) of each energy V below the threshold E\n"
                "  (0 at or above it), in the energies' unit; alpha above 0.");
}

Analysis::RetType Analysis_AmdBias::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"amdbias"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    // Separate flags tell a key that was given from a member that merely holds a number, so
    // neither the threshold nor alpha is ever assumed silently.
    bool eGiven = false, aGiven = false;
    if (!key_double(args, "ethresh", ethresh_, &eGiven) || !eGiven) {
        refuse("Error: amdbias: 'ethresh <E>' (a finite energy) is needed.");
        return ERR;
    }
    if (!key_double(args, "alpha", alpha_, &aGiven) || !aGiven || !(alpha_ > 0.0)) {
        refuse("Error: amdbias: 'alpha <a>' (above 0) is needed.");
        return ERR;
    }
    if (input_sets(args, init, "amdbias", false) != 0 ||
        !count_is(inputs_, 1, "amdbias", "energy set is"))
        return ERR;
    results_.clear();
    if (result(init, DataSet::DOUBLE, named_or_after(name, *inputs_[0], "boost"), out) == nullptr)
        return ERR;
    return words_left(args) ? ERR : OK;
}

Analysis::RetType Analysis_AmdBias::Analyze() {
    std::vector<double> v;
    if (!finite_values(inputs_[0], "amdbias", v))
        return ERR;
    DataSet_1D& b = one_d_out(results_[0]);
    b.Resize(0);
    b.Resize(v.size());
    for (std::size_t k = 0; k < v.size(); ++k) {
        // d is how far the energy lies below the threshold. With E -100, alpha 20 and V -130, d is
        // 30 and the boost 900 / 50 = 18. As alpha is above 0 the denominator is positive and the
        // boost stays below d, so V plus boost never reaches E.
        const double d = ethresh_ - v[k];
        b.SetY(k, d > 0.0 ? d * d / (alpha_ + d) : 0.0);
    }
    return OK;
}

// ---- spline --------------------------------------------------------------------------------

void Analysis_Spline::Help() const {
    output_line(
        "spline <set> [meshsize <n>] [meshmin <x>] [meshmax <x>] [name <set>] [out <file>]\n"
        "  The natural cubic spline through the set's (x, y) (x increasing; second derivative\n"
        "  0 at both ends) at n even points (10 times the set's) from meshmin to meshmax (its\n"
        "  first and last x); outside them the end pieces go on.");
}

Analysis::RetType Analysis_Spline::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"spline"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    meshsize_ = 0;
    // 0 means that no size was asked for, and Analyze then takes 10 points per input point. A mesh
    // of 1 is refused because the spacing there divides by the number of points less 1.
    if (!key_int(args, "meshsize", meshsize_) || meshsize_ < 0 || meshsize_ == 1 ||
        meshsize_ > 10000000) {
        refuse("Error: spline: meshsize must be from 2 to 10000000.");
        return ERR;
    }
    if (!key_double(args, "meshmin", meshmin_, &minGiven_) ||
        !key_double(args, "meshmax", meshmax_, &maxGiven_)) {
        refuse("Error: spline: meshmin and meshmax must be finite numbers.");
        return ERR;
    }
    if (input_sets(args, init, "spline", false) != 0 || !count_is(inputs_, 1, "spline", "set is"))
        return ERR;
    results_.clear();
    if (result(init, DataSet::XYMESH, named_or_after(name, *inputs_[0], "spline"), out) == nullptr)
        return ERR;
    return words_left(args) ? ERR : OK;
}

// The work goes in three steps: check that x increases, solve for the second derivatives at the
// points, then evaluate the cubic of the matching interval at each mesh position. The two middle
// arrays c and d serve only the solver.
Analysis::RetType Analysis_Spline::Analyze() {
    const DataSet_1D& s = one_d(inputs_[0]);
    std::vector<double> y;
    if (!finite_values(inputs_[0], "spline", y))
        return ERR;
    const std::size_t n = y.size();
    if (n < 2) {
        refuse("Error: spline: set '" + inputs_[0]->Legend() + "' holds " + std::to_string(n) +
               " points; two or more are needed.");
        return ERR;
    }
    std::vector<double> x(n);
    for (std::size_t k = 0; k < n; ++k) {
        x[k] = s.Xcrd(k);
        // Strictly increasing x keeps every interval width above 0. The widths are divisors in the
        // solver and the evaluation, and the binary search below needs sorted x; a repeated x
        // would break both.
        if (!std::isfinite(x[k]) || (k > 0 && !(x[k] > x[k - 1]))) {
            refuse("Error: spline: the x values of set '" + inputs_[0]->Legend() +
                   "' must increase (point " + std::to_string(k + 1) + ").");
            return ERR;
        }
    }
    // Second derivatives M_k from the tridiagonal system (Thomas algorithm), M_0 = M_n-1 = 0.
    std::vector<double> m(n, 0.0), c(n, 0.0), d(n, 0.0);
    // Forward sweep over the inner points. c[0] and d[0] stay 0, which expresses M_0 = 0. Each
    // c[k] stays below one half, so diag is positive and no pivoting is needed. For (0,0), (1,1),
    // (2,0): rhs is -12, diag 4, and d[1] is -3.
    for (std::size_t k = 1; k + 1 < n; ++k) {
        const double h0 = x[k] - x[k - 1], h1 = x[k + 1] - x[k];
        const double rhs = 6.0 * ((y[k + 1] - y[k]) / h1 - (y[k] - y[k - 1]) / h0);
        const double diag = 2.0 * (h0 + h1) - h0 * c[k - 1];
        c[k] = h1 / diag;
        d[k] = (rhs - h0 * d[k - 1]) / diag;
    }
    // Back substitution from the last inner point, starting from m[n - 1] = 0. With two points n -
    // 2 is 0 and the loop does not run; all second derivatives stay 0 and the spline is the
    // straight line. The condition k >= 1 also stops the unsigned k before it could wrap.
    for (std::size_t k = n - 2; k >= 1; --k)
        m[k] = d[k] - c[k] * m[k + 1];
    // Checked only now, since a bound that was not given is taken from the data: a lone meshmin
    // can lie beyond the last x of the set.
    const double lo = minGiven_ ? meshmin_ : x.front(), hi = maxGiven_ ? meshmax_ : x.back();
    if (!(hi > lo)) {
        refuse("Error: spline: meshmax must be above meshmin.");
        return ERR;
    }
    const std::size_t points = meshsize_ > 0 ? static_cast<std::size_t>(meshsize_) : 10 * n;
    auto& mesh = static_cast<DataSet_Mesh&>(*results_[0]);
    mesh.Resize(0);
    for (std::size_t p = 0; p < points; ++p) {
        const double t = lo + (hi - lo) * static_cast<double>(p) / static_cast<double>(points - 1);
        // k is the interval with x[k] <= t < x[k + 1]: for x 0, 1, 3 and t 1 upper_bound gives
        // index 2, so k is 1. The clamps give t before the first x interval 0 and t at or after
        // the last x interval n - 2, so x[k + 1] always exists.
        const std::size_t k = std::min<std::size_t>(
            n - 2, static_cast<std::size_t>(std::max<std::ptrdiff_t>(
                       0, std::upper_bound(x.begin(), x.end(), t) - x.begin() - 1)));
        // a and b are the linear weights of the two ends and add up to 1. At a point one is 1 and
        // the other 0, the cubic terms vanish and the curve meets y exactly. For the three points
        // above, t = 0.5 gives 0.5 + 0.375 * 3 / 6 = 0.6875. Outside the data one of them is
        // negative.
        const double h = x[k + 1] - x[k], a = (x[k + 1] - t) / h, b = (t - x[k]) / h;
        const double v = a * y[k] + b * y[k + 1] +
                         ((a * a * a - a) * m[k] + (b * b * b - b) * m[k + 1]) * h * h / 6.0;
        mesh.AddXY(t, v);
    }
    return OK;
}

// ---- phipsi --------------------------------------------------------------------------------

void Analysis_PhiPsi::Help() const {
    output_line("phipsi <phi set> <psi set> [bins <n>] [name <set>]\n"
                "  The fraction of frames in each of n by n bins (36: 10 degrees) of the two\n"
                "  dihedrals from -180 to 180 degrees: a matrix, row = phi bin, column = psi bin.");
}

Analysis::RetType Analysis_PhiPsi::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"phipsi"});
    const std::string name = args.GetStringKey("name");
    bins_ = 36;
    // The storage grows with the square of bins: 3600 already makes 12.96 million elements of type
    // double.
    if (!key_int(args, "bins", bins_) || bins_ < 1 || bins_ > 3600) {
        refuse("Error: phipsi: bins must be from 1 to 3600.");
        return ERR;
    }
    if (input_sets(args, init, "phipsi", false) != 0 ||
        !count_is(inputs_, 2, "phipsi", "dihedral sets are"))
        return ERR;
    results_.clear();
    if (result(init, DataSet::MATRIX_DBL, MetaData(free_set_name(name, *init.DSL(), "PhiPsi")),
               "") == nullptr)
        return ERR;
    return words_left(args) ? ERR : OK;
}

Analysis::RetType Analysis_PhiPsi::Analyze() {
    std::vector<double> phi, psi;
    if (!same_length(inputs_[0], inputs_[1], "phipsi") ||
        !finite_values(inputs_[0], "phipsi", phi) || !finite_values(inputs_[1], "phipsi", psi))
        return ERR;
    const std::size_t nb = static_cast<std::size_t>(bins_);
    auto& m = static_cast<DataSet_MatrixDbl&>(*results_[0]);
    m.AllocateFullStorage(nb, nb);
    // Angles of any turn are folded into 0 to 360 above -180, so 180 shares bin 0 with -180. With
    // 36 bins, 195 folds to 15 and goes to bin 1, and -185 folds to 355 and goes to bin 35.
    auto bin = [&](double a) {
        // fmod keeps the sign of its first argument, hence the added turn for negative results. A
        // tiny negative remainder can round to exactly 360 in that addition, and the min below
        // then keeps the index inside the matrix.
        double w = std::fmod(a + 180.0, 360.0);
        if (w < 0.0)
            w += 360.0;
        return std::min(nb - 1, static_cast<std::size_t>(w / 360.0 * static_cast<double>(nb)));
    };
    // Every frame adds the same share, so the elements sum to 1 up to rounding. With no frames the
    // share is 0, which avoids a division by zero, and the loop does not run.
    const double each = phi.empty() ? 0.0 : 1.0 / static_cast<double>(phi.size());
    for (std::size_t k = 0; k < phi.size(); ++k) {
        const std::size_t i = bin(phi[k]), j = bin(psi[k]);
        m.SetElementAt(i, j, m.ElementAt(i, j) + each);
    }
    // Dimension 0 belongs to the first named set and dimension 1 to the second, in step with the
    // (i, j) used above; swapping the sets transposes the map.
    m.SetDim(0, Dimension(-180.0, 360.0 / static_cast<double>(nb), inputs_[0]->Legend()));
    m.SetDim(1, Dimension(-180.0, 360.0 / static_cast<double>(nb), inputs_[1]->Legend()));
    return OK;
}

// ---- ired ----------------------------------------------------------------------------------

void Analysis_IRED::Help() const {
    output_line("ired <vector set> <vector set> ... [name <set>]\n"
                "  M_ij = mean over frames of P_2(u_i . u_j) of the unit vectors of the sets (of\n"
                "  one length): <name>[matrix], and its eigenvalues (descending) and vectors as\n"
                "  the modes set <name>[modes].");
}

Analysis::RetType Analysis_IRED::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"ired"});
    const std::string name = args.GetStringKey("name");
    if (input_sets(args, init, "ired", false) != 0)
        return ERR;
    if (inputs_.size() < 2) {
        refuse("Error: ired: two or more vector sets are needed.");
        return ERR;
    }
    // Checked for every set here, because Analyze casts the inputs to DataSet_Vector with
    // static_cast, which does no check of its own.
    for (const auto& s : inputs_)
        if (dynamic_cast<const DataSet_Vector*>(s.get()) == nullptr) {
            refuse("Error: ired: set '" + s->Legend() + "' is not a vector set.");
            return ERR;
        }
    const std::string base = free_set_name(name, *init.DSL(), "IRED");
    results_.clear();
    if (result(init, DataSet::MATRIX_DBL, MetaData(base, "matrix", -1), "") == nullptr ||
        result(init, DataSet::MODES, MetaData(base, "modes", -1), "") == nullptr)
        return ERR;
    return words_left(args) ? ERR : OK;
}

// The unit vectors are made first and kept for all sets and frames, because each pair of sets is
// averaged over all the frames. Time grows with the square of the number of sets times the frames.
Analysis::RetType Analysis_IRED::Analyze() {
    const std::size_t nv = inputs_.size(), nf = inputs_[0]->Size();
    std::vector<std::vector<Vec3>> u(nv, std::vector<Vec3>(nf));
    for (std::size_t i = 0; i < nv; ++i) {
        // The length is checked before the set is read: the loop below runs to the size of the
        // first set and would pass the end of a shorter one.
        if (!same_length(inputs_[0], inputs_[i], "ired"))
            return ERR;
        const auto& v = static_cast<const DataSet_Vector&>(*inputs_[i]);
        for (std::size_t f = 0; f < nf; ++f) {
            const Vec3& w = v[static_cast<int>(f)];
            const double len = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
            // A zero vector cannot be normalised, and a NaN would spread through the whole matrix
            // into the solver, so one bad frame ends the analysis.
            if (!(len > 0.0) || !std::isfinite(len)) {
                refuse("Error: ired: vector " + std::to_string(f + 1) + " of set '" +
                       inputs_[i]->Legend() + "' has no direction.");
                return ERR;
            }
            u[i][f] = Vec3(w[0] / len, w[1] / len, w[2] / len);
        }
    }
    // The mean over frames below divides by nf, so at least one frame is needed.
    if (nf == 0) {
        refuse("Error: ired: set '" + inputs_[0]->Legend() + "' holds no vectors.");
        return ERR;
    }
    const int n = static_cast<int>(nv);
    std::vector<double> a(nv * nv);
    auto& mat = static_cast<DataSet_MatrixDbl&>(*results_[0]);
    mat.AllocateHalfStorage(nv);
    for (std::size_t i = 0; i < nv; ++i)
        for (std::size_t j = i; j < nv; ++j) {
            double s = 0.0;
            for (std::size_t f = 0; f < nf; ++f) {
                const double c =
                    u[i][f][0] * u[j][f][0] + u[i][f][1] * u[j][f][1] + u[i][f][2] * u[j][f][2];
                // The second Legendre polynomial of the cosine: 1 for parallel vectors, -0.5 for
                // perpendicular ones. As c is squared, reversing a vector changes nothing. Every
                // diagonal element is 1 up to rounding, so the eigenvalues add up to the number of
                // sets.
                s += 1.5 * c * c - 0.5;
            }
            s /= static_cast<double>(nf);
            mat.SetElementAt(i, j, s);
            // The result matrix stores only one half, but the solver gets a full square array, so
            // each value is written to both places.
            a[i * nv + j] = a[j * nv + i] = s;
        }
    std::vector<double> ev;
    // The values of the matrix in a are replaced: afterwards a is read as the eigenvectors. The
    // matrix result was filled before this call and does not depend on a.
    const int info = symmetric_eigen(n, a, ev);
    if (info != 0) {
        refuse("Error: ired: the eigenvalue solver failed (" + std::to_string(info) + ").");
        return ERR;
    }
    std::vector<double> vals(nv), vecs;
    for (std::size_t k = 0; k < nv; ++k) {
        // The solver's order is taken as ascending and is turned round here. Eigenvector col
        // occupies the nv values from a[col * nv] and moves together with its value. Two sets that
        // are parallel in every frame give the matrix 1, 1, 1, 1 and the values 2, then 0.
        const std::size_t col = nv - 1 - k; // descending
        vals[k] = ev[col];
        vecs.insert(vecs.end(), a.begin() + static_cast<std::ptrdiff_t>(col * nv),
                    a.begin() + static_cast<std::ptrdiff_t>((col + 1) * nv));
    }
    auto& modes = static_cast<DataSet_Modes&>(*results_[1]);
    return modes.SetModes(false, n, n, vals.data(), vecs.data()) == 0 ? OK : ERR;
}

// ---- crdfluct ------------------------------------------------------------------------------

void Analysis_CrdFluct::Help() const {
    output_line("crdfluct <coordinate set> [<mask>] [window <n>] [name <set>]\n"
                "  The root-mean-square fluctuation (Angstrom) of each atom of the mask about its\n"
                "  mean position over frames 1..k n for k = 1, 2, ... and over all the frames\n"
                "  (only that without a window): sets <name>:<frames>, x the atom number.");
}

Analysis::RetType Analysis_CrdFluct::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"crdfluct"});
    const std::string name = args.GetStringKey("name");
    window_ = 0;
    // 0 is the internal sign for no window, in which case Analyze makes a single set over all the
    // frames.
    if (!key_int(args, "window", window_) || window_ < 0) {
        refuse("Error: crdfluct: window must be 1 or more frames.");
        return ERR;
    }
    if (!mask_and_coords(args, init, "crdfluct", mask_, coords_))
        return ERR;
    // The data set list and base name are kept because the result sets are made in Analyze: how
    // many there are, and their indices, follow from the number of frames.
    dsl_ = init.DSL();
    base_ = free_set_name(name, *init.DSL(), "Fluct");
    results_.clear();
    return words_left(args) ? ERR : OK;
}

// One pass over the frames keeps running sums for each coordinate, and a set is written whenever a
// window ends. The sums are never reset, so each set covers all frames from the first and not just
// the last window.
Analysis::RetType Analysis_CrdFluct::Analyze() {
    const auto& c = static_cast<const DataSet_Coords&>(*coords_);
    if (!coords_mask(c, mask_, "crdfluct"))
        return ERR;
    const std::size_t nf = c.Size(), na = static_cast<std::size_t>(mask_.Nselected());
    if (nf == 0) {
        refuse("Error: crdfluct: the coordinate set holds no frames.");
        return ERR;
    }
    // Sums about the first frame keep the variances accurate far from the origin.
    std::vector<double> first(3 * na), s1(3 * na, 0.0), s2(3 * na, 0.0);
    Frame fr = c.AllocateFrame();
    for (std::size_t f = 0; f < nf; ++f) {
        if (c.ReadFrame(static_cast<int>(f), fr) != 0)
            return ERR;
        for (std::size_t k = 0; k < na; ++k)
            for (std::size_t a = 0; a < 3; ++a) {
                const double x = fr.XYZ(mask_[static_cast<int>(k)])[static_cast<int>(a)];
                // The first frame serves as the origin for each coordinate. A constant shift
                // leaves the variance unchanged, and the differences are small, so their squares
                // do not swamp the subtraction below.
                if (f == 0)
                    first[3 * k + a] = x;
                const double d = x - first[3 * k + a];
                s1[3 * k + a] += d;
                s2[3 * k + a] += d * d;
            }
        const std::size_t done = f + 1;
        // A set is due at each full window and at the last frame. Ten frames with window 4 give
        // sets 4, 8 and 10; eight frames give 4 and 8, the last one once only. window_ is tested
        // before the remainder, which would otherwise divide by 0.
        if (done != nf && (window_ == 0 || done % static_cast<std::size_t>(window_) != 0))
            continue;
        MetaData meta(base_, "", static_cast<int>(done));
        DataSet* s = dsl_->AddSet(DataSet::XYMESH, meta);
        if (s == nullptr)
            return ERR;
        legend_from_name(s);
        results_.emplace_back(s);
        auto& mesh = static_cast<DataSet_Mesh&>(*s);
        const double inv = 1.0 / static_cast<double>(done);
        for (std::size_t k = 0; k < na; ++k) {
            double var = 0.0;
            for (std::size_t a = 0; a < 3; ++a) {
                // The variance is the mean square less the squared mean, summed over x, y and z.
                // Values 1 and 3 of one coordinate give differences 0 and 2, sums 2 and 4, and the
                // variance 2 - 1 = 1.
                const double m = s1[3 * k + a] * inv;
                var += s2[3 * k + a] * inv - m * m;
            }
            // The mask holds atom indices from 0, hence the added 1 for x. An atom that hardly
            // moves can get a variance just below 0 by rounding, and the max keeps the root from
            // giving NaN.
            mesh.AddXY(static_cast<double>(mask_[static_cast<int>(k)] + 1),
                       std::sqrt(std::max(0.0, var)));
        }
    }
    return OK;
}

} // namespace lorimax
