// Whole-data analyses: statistics, averages, histograms, integrals, running averages, pairwise
// RMSD of coordinate sets and the diagonalisation of matrices into normal modes.
#include "lorimax/analyses.h"

#include "command_words.h"
#include "eigen_solve.h"
#include "fit.h"
#include "lorimax/data_set_2d.h"
#include "lorimax/data_set_coords.h"
#include "messages.h"

#include <cmath>
#include <limits>

namespace lorimax {

namespace {

// The cast is unchecked. It relies on input_sets, which puts a set into inputs_ only after a
// dynamic_cast to DataSet_1D has succeeded; a set that gets there by another road needs the same
// test first.
const DataSet_1D& one_d(const Held<DataSet>& s) {
    return static_cast<const DataSet_1D&>(*s);
}
} // namespace

Analysis_Computed::~Analysis_Computed() = default;

// Fills inputs_ from the words still in args; 0 means success. Each remaining word is looked up as
// a set name, so callers take their keywords and values out first: one left behind would be
// refused as an unknown set. The list is emptied at the start, so a repeated Setup does not add to
// the inputs of the one before.
int Analysis_Computed::input_sets(ArgList& args, ActionInit& init, const char* who,
                                  bool all_when_none) {
    if (init.DSL() == nullptr)
        return refuse(std::string("Error: ") + who + ": no data-set list.");
    inputs_.clear();
    for (std::string w = args.GetStringNext(); !w.empty(); w = args.GetStringNext()) {
        DataSet* s = init.DSL()->GetDataSet(w);
        if (s == nullptr)
            return refuse(std::string("Error: ") + who + ": set '" + w + "' is not in the list.");
        // The kind is tested here because Analyze later casts without a test. A set named by hand
        // that is not one-dimensional ends the call, whereas the walk over the whole list below
        // passes over such sets silently.
        if (dynamic_cast<DataSet_1D*>(s) == nullptr)
            return refuse(std::string("Error: ") + who + ": set '" + w +
                          "' is not one-dimensional.");
        inputs_.emplace_back(s);
    }
    // "Every set of the list" may be none: the analysis then has nothing to do.
    if (inputs_.empty() && all_when_none) {
        // Callers add their result sets after this walk; added earlier, a one-dimensional result
        // would be picked up as an input of its own analysis.
        for (DataSet* s : *init.DSL())
            if (dynamic_cast<DataSet_1D*>(s) != nullptr)
                inputs_.emplace_back(s);
        return 0;
    }
    if (inputs_.empty())
        return refuse(std::string("Error: ") + who + ": no set to analyse.");
    return 0;
}

// Adds one output set to the list and, when out is not empty, to that data file. Analyze finds its
// outputs by their position in results_, so the order in which a Setup makes these calls fixes the
// indices used later. A null return means failure.
DataSet* Analysis_Computed::result(ActionInit& init, DataSet::DataType type, const MetaData& meta,
                                   const std::string& out) {
    DataSet* s = init.DSL()->AddSet(type, meta);
    if (s == nullptr)
        return nullptr;
    legend_from_name(s);
    results_.emplace_back(s);
    if (!out.empty()) {
        if (init.DFL() == nullptr) {
            refuse("Error: no data-file list for 'out " + out + "'.");
            return nullptr;
        }
        if (init.DFL()->AddSetToFile(FileName(out), s) == nullptr)
            return nullptr;
    }
    return s;
}

// The input is settled first because the name of the result may have to be formed from it.
// results_ is emptied only once exactly one input is accepted, so the new set sits at index 0,
// where the Analyze of hist and runningavg looks for it.
int Analysis_Computed::single_input_result(ArgList& args, ActionInit& init, const char* who,
                                           const std::string& name, const char* aspect,
                                           DataSet::DataType type, const std::string& out,
                                           const char* one_only) {
    if (input_sets(args, init, who, false) != 0)
        return 1;
    if (inputs_.size() != 1)
        return refuse(one_only);
    results_.clear();
    return result(init, type, named_or_after(name, *inputs_[0], aspect), out) == nullptr ? 1 : 0;
}

// ---- statistics and average ----------------------------------------------------------------

void Analysis_Statistics::Help() const {
    output_line(
        "statistics [name <prefix>] [<set> ...] [out <file>]\n"
        "  Mean and standard deviation (over the count) of each set; without sets, of\n"
        "  every one-dimensional set of the list (none: nothing is done). Results:\n"
        "  <prefix or set>[mean] and [sd].");
}

Analysis::RetType Analysis_Statistics::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"statistics"});
    // Both keys are read before input_sets, which would otherwise take "name", "out" and their
    // values for set names.
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    if (input_sets(args, init, "statistics", true) != 0)
        return ERR;
    results_.clear();
    const std::size_t n = inputs_.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Names must stay distinct when one prefix serves several sets. With the prefix p, a
        // single set gives p, while three sets give p_0, p_1 and p_2; without a prefix each set's
        // own legend is the base.
        const std::string base =
            name.empty() ? inputs_[i]->Legend() : (n == 1 ? name : name + "_" + std::to_string(i));
        // The left side of || is evaluated first, so the mean is added before the deviation and
        // input i owns results_[2i] and results_[2i + 1]. Analyze depends on that layout.
        if (result(init, DataSet::DOUBLE, MetaData(base, "mean", -1), out) == nullptr ||
            result(init, DataSet::DOUBLE, MetaData(base, "sd", -1), out) == nullptr)
            return ERR;
    }
    return words_left(args) ? ERR : OK;
}

// Makes two passes over each set: the first gives the mean, the second the squared deviations from
// it, divided by the count and not by the count less one. The values 1, 2, 3, 4 give a mean of
// 2.5, squares adding up to 5, a variance of 1.25 and a deviation of about 1.118. An empty set
// yields 0 for both instead of a division by zero.
Analysis::RetType Analysis_Statistics::Analyze() {
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        const DataSet_1D& s = one_d(inputs_[i]);
        const std::size_t n = s.Size();
        double mean = 0.0;
        for (std::size_t k = 0; k < n; ++k)
            mean += s.Dval(k);
        mean = n > 0 ? mean / static_cast<double>(n) : 0.0;
        double var = 0.0;
        for (std::size_t k = 0; k < n; ++k)
            var += (s.Dval(k) - mean) * (s.Dval(k) - mean);
        var = n > 0 ? var / static_cast<double>(n) : 0.0;
        static_cast<DataSet_1D&>(*results_[2 * i]).SetY(0, mean);
        static_cast<DataSet_1D&>(*results_[2 * i + 1]).SetY(0, std::sqrt(var));
    }
    return OK;
}

void Analysis_Average::Help() const {
    output_line("average [name <set>] <set> ... [out <file>]\n"
                "  Element-by-element mean of sets of one length, and its standard deviation\n"
                "  ([sd]).");
}

Analysis::RetType Analysis_Average::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"average"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    if (input_sets(args, init, "average", false) != 0)
        return ERR;
    results_.clear();
    const std::string base = name.empty() ? "Avg" : name;
    // The mean becomes results_[0] and the deviation results_[1], the order Analyze expects.
    if (result(init, DataSet::DOUBLE, MetaData(base), out) == nullptr ||
        result(init, DataSet::DOUBLE, MetaData(base, "sd", -1), out) == nullptr)
        return ERR;
    return words_left(args) ? ERR : OK;
}

// front() needs at least one input, which Setup ensures by passing false for all_when_none. The
// lengths are compared before the results are resized or written, so a refused run leaves them
// untouched; the loops below can then use one index k for every set.
Analysis::RetType Analysis_Average::Analyze() {
    const std::size_t n = inputs_.front()->Size();
    for (const auto& s : inputs_)
        if (s->Size() != n) {
            refuse("Error: average: set '" + s->Legend() + "' holds " + std::to_string(s->Size()) +
                   " values, set '" + inputs_.front()->Legend() + "' " + std::to_string(n) + ".");
            return ERR;
        }
    auto& mean = static_cast<DataSet_1D&>(*results_[0]);
    auto& sd = static_cast<DataSet_1D&>(*results_[1]);
    mean.Resize(n);
    sd.Resize(n);
    const double m = static_cast<double>(inputs_.size());
    // Here the spread is taken across the sets at one index, not along a set. Three sets holding
    // 1, 2 and 6 at index k give a mean of 3, squares of 4 + 1 + 9 = 14 and a deviation of sqrt(14
    // / 3), about 2.16. With a single input the deviation is 0 for finite values.
    for (std::size_t k = 0; k < n; ++k) {
        double a = 0.0;
        for (const auto& s : inputs_)
            a += one_d(s).Dval(k);
        a /= m;
        double v = 0.0;
        for (const auto& s : inputs_)
            v += (one_d(s).Dval(k) - a) * (one_d(s).Dval(k) - a);
        mean.SetY(k, a);
        sd.SetY(k, std::sqrt(v / m));
    }
    return OK;
}

// ---- hist ----------------------------------------------------------------------------------

void Analysis_Hist::Help() const {
    output_line(
        "hist <set> [bins <n>] [min <v>] [max <v>] [name <set>] [out <file>]\n"
        "  Counts of the set's values in n equal bins from min to max (the set's least and\n"
        "  greatest value by default); bin k holds [min + k step, min + (k+1) step), the\n"
        "  last also max; values outside are not counted. The axis holds min and step.");
}

Analysis::RetType Analysis_Hist::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"hist"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    bins_ = args.getKeyInt("bins", 10);
    // Whether a bound was given is noted separately, because the default 0.0 returned below cannot
    // be told from a bound of 0 that was asked for.
    minGiven_ = args.Contains("min");
    maxGiven_ = args.Contains("max");
    min_ = args.getKeyDouble("min", 0.0);
    max_ = args.getKeyDouble("max", 0.0);
    if (bins_ < 1 || bins_ > 10000000) {
        refuse("Error: hist: bins must be from 1 to 10000000.");
        return ERR;
    }
    // The order of the bounds can be judged here only if both are given. With one or none, the
    // missing end comes from the data in Analyze, which has its own answer to an empty range.
    if (!std::isfinite(min_) || !std::isfinite(max_) || (minGiven_ && maxGiven_ && max_ <= min_)) {
        refuse("Error: hist: min and max must be finite, max above min.");
        return ERR;
    }
    if (single_input_result(args, init, "hist", name, "hist", DataSet::DOUBLE, out,
                            "Error: hist: one set is histogrammed at a time.") != 0)
        return ERR;
    return words_left(args) ? ERR : OK;
}

// Settles the range first, then counts in one pass. Only the ends that were not given are taken
// from the data; a given bound is used as it stands, even if values lie beyond it.
Analysis::RetType Analysis_Hist::Analyze() {
    const DataSet_1D& s = one_d(inputs_[0]);
    double lo = min_, hi = max_;
    if (!minGiven_ || !maxGiven_) {
        double smin = std::numeric_limits<double>::infinity(), smax = -smin;
        for (std::size_t k = 0; k < s.Size(); ++k) {
            // The running value is the first argument, so a NaN in the data fails the comparison
            // inside std::min and std::max and leaves the range as it was.
            smin = std::min(smin, s.Dval(k));
            smax = std::max(smax, s.Dval(k));
        }
        if (!minGiven_)
            lo = s.Size() > 0 ? smin : 0.0;
        if (!maxGiven_)
            hi = s.Size() > 0 ? smax : 1.0;
        // The range has no width when all values are equal, or when a given bound lies on the
        // wrong side of the data. It is then made 1 wide from lo, which keeps the division by step
        // below from being one by zero: a set of only 3s is counted from 3 to 4.
        if (!(hi > lo))
            hi = lo + 1.0;
    }
    const double step = (hi - lo) / bins_;
    auto& h = static_cast<DataSet_1D&>(*results_[0]);
    // The counting loop adds to what each bin already holds, so the set is emptied before it gets
    // its bins; counts from an earlier run would otherwise be carried on.
    h.Resize(0);
    h.Resize(static_cast<std::size_t>(bins_));
    for (std::size_t k = 0; k < s.Size(); ++k) {
        const double v = s.Dval(k);
        // Written as a negated test so that a NaN, which fails both comparisons, is skipped along
        // with the values outside the range.
        if (!(v >= lo && v <= hi))
            continue;
        // With lo 0, hi 10 and 5 bins the step is 2: the value 3.9 gives floor(1.95) = 1, and 4
        // opens bin 2. The value 10 gives 5, one past the end, and is put into bin 4, which is how
        // the last bin comes to include the maximum.
        long b = static_cast<long>(std::floor((v - lo) / step));
        if (b >= bins_)
            b = bins_ - 1;
        const std::size_t at = static_cast<std::size_t>(b < 0 ? 0 : b);
        h.SetY(at, h.Dval(at) + 1.0);
    }
    // The bin positions are not stored one by one: the axis carries the lower edge of bin 0 and
    // the step, so bin k begins at lo + k * step.
    h.SetDim(0, Dimension(lo, step, inputs_[0]->Legend()));
    return OK;
}

// ---- integrate and runningavg --------------------------------------------------------------

void Analysis_Integrate::Help() const {
    output_line("integrate <set> ... [name <set>] [out <file>]\n"
                "  Trapezoid-rule integral of each set over its x values (one value per set).");
}

Analysis::RetType Analysis_Integrate::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"integrate"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    if (input_sets(args, init, "integrate", false) != 0)
        return ERR;
    results_.clear();
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        // The aspect "int" marks the result only when its base is the input's legend, which keeps
        // the two names apart. A name given by the user is used without an aspect, numbered if
        // there are several inputs.
        const std::string base =
            name.empty() ? inputs_[i]->Legend()
                         : (inputs_.size() == 1 ? name : name + "_" + std::to_string(i));
        if (result(init, DataSet::DOUBLE, MetaData(base, name.empty() ? "int" : "", -1), out) ==
            nullptr)
            return ERR;
    }
    return words_left(args) ? ERR : OK;
}

// Adds one trapezoid per pair of neighbouring points, with the spacing taken from the x values, so
// the points need not be evenly spaced. For x = 0, 1, 3 and y = 2, 4, 4 the sum is 3 + 8 = 11.
// Starting at k = 1 leaves a set of one value or none with an integral of 0. A step backwards in x
// counts with the opposite sign.
Analysis::RetType Analysis_Integrate::Analyze() {
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        const DataSet_1D& s = one_d(inputs_[i]);
        double sum = 0.0;
        for (std::size_t k = 1; k < s.Size(); ++k)
            sum += 0.5 * (s.Dval(k) + s.Dval(k - 1)) * (s.Xcrd(k) - s.Xcrd(k - 1));
        static_cast<DataSet_1D&>(*results_[i]).SetY(0, sum);
    }
    return OK;
}

void Analysis_RunningAvg::Help() const {
    output_line("runningavg <set> [window <n>] [name <set>] [out <file>]\n"
                "  Means of n consecutive values (5 by default): n-1 fewer values than the set,\n"
                "  each at the mean x of its window.");
}

Analysis::RetType Analysis_RunningAvg::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"runningavg"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    window_ = args.getKeyInt("window", 5);
    // A window of 0 would make Analyze divide by zero, and a negative one would turn into a huge
    // unsigned width there.
    if (window_ < 1) {
        refuse("Error: runningavg: the window must be 1 or more.");
        return ERR;
    }
    if (single_input_result(args, init, "runningavg", name, "avg", DataSet::XYMESH, out,
                            "Error: runningavg: one set at a time.") != 0)
        return ERR;
    return words_left(args) ? ERR : OK;
}

Analysis::RetType Analysis_RunningAvg::Analyze() {
    const DataSet_1D& s = one_d(inputs_[0]);
    auto& mesh = static_cast<DataSet_Mesh&>(*results_[0]);
    // AddXY appends, so points of an earlier run have to go first.
    mesh.Resize(0);
    const std::size_t w = static_cast<std::size_t>(window_);
    // The bound is written as k + w <= Size because Size - w would wrap round, being unsigned, for
    // a set shorter than the window; as it stands, such a set gives no points. Seven values with a
    // window of 5 give 3 points. Each window is summed afresh, so the cost grows with the window,
    // but no rounding error is carried from one mean to the next.
    for (std::size_t k = 0; k + w <= s.Size(); ++k) {
        double y = 0.0, x = 0.0;
        for (std::size_t j = k; j < k + w; ++j) {
            y += s.Dval(j);
            x += s.Xcrd(j);
        }
        mesh.AddXY(x / static_cast<double>(w), y / static_cast<double>(w));
    }
    return OK;
}

// ---- rms2d ---------------------------------------------------------------------------------

void Analysis_Rms2d::Help() const {
    output_line("rms2d <coordinate set> [<mask>] [mass] [nofit] [name <set>] [out <file>]\n"
                "  RMSD of every pair of frames of the set over the mask (after the optimal\n"
                "  superposition unless nofit): a symmetric matrix with a zero diagonal.");
}

Analysis::RetType Analysis_Rms2d::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"rms2d"});
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    // The two flags are taken out before mask_and_coords reads the words for the coordinate set
    // and the mask.
    fit_ = !args.hasKey("nofit");
    useMass_ = args.hasKey("mass");
    if (!mask_and_coords(args, init, "rms2d", mask_, coords_))
        return ERR;
    results_.clear();
    if (result(init, DataSet::MATRIX_DBL, MetaData(name.empty() ? "RMS2D" : name), "") == nullptr)
        return ERR;
    // The result was made with an empty file name, so asking for a file is not an error: the user
    // is warned and the matrix is still computed.
    if (!out.empty())
        error_line("Warning: rms2d: a matrix is not written to a column file; 'out' is ignored.");
    return words_left(args) ? ERR : OK;
}

// Copies the selected atoms of every frame into memory first, then compares the frames pair by
// pair. Reading each frame once is what this buys, at the price of three doubles per selected atom
// and frame held at the same time.
Analysis::RetType Analysis_Rms2d::Analyze() {
    const auto& c = static_cast<const DataSet_Coords&>(*coords_);
    if (c.Top().SetupIntegerMask(mask_) != 0)
        return ERR;
    const std::size_t n = c.Size();
    std::vector<std::vector<double>> x(n);
    std::vector<double> w;
    // The weights follow the order of the mask, as do the coordinates gathered below, so w[k]
    // belongs to the atom at 3k, 3k + 1 and 3k + 2. Without "mass" the list stays empty and is
    // passed on that way.
    if (useMass_)
        for (const int i : mask_)
            w.push_back(c.Top()[i].Mass());
    for (std::size_t f = 0; f < n; ++f) {
        Frame fr = c.AllocateFrame();
        if (c.ReadFrame(static_cast<int>(f), fr) != 0)
            return ERR;
        x[f].resize(3 * static_cast<std::size_t>(mask_.Nselected()));
        for (int k = 0; k < mask_.Nselected(); ++k)
            for (int a = 0; a < 3; ++a)
                x[f][3 * static_cast<std::size_t>(k) + static_cast<std::size_t>(a)] =
                    fr.XYZ(mask_[k])[a];
    }
    auto& m = static_cast<DataSet_MatrixDbl&>(*results_[0]);
    // The RMSD of a pair does not depend on which frame is moved, so only elements with i < j are
    // computed: 4 frames take 6 comparisons instead of 16. The diagonal is not written here.
    m.AllocateHalfStorage(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            m.SetElementAt(i, j, fit_ ? superpose(x[i], x[j], w).rmsd : rmsd_nofit(x[i], x[j], w));
    return OK;
}

// ---- matrix (diagonalisation) --------------------------------------------------------------

void Analysis_Matrix::Help() const {
    output_line("matrix <matrix set> [vecs <n>] [name <modes set>]\n"
                "  Eigenvalues (descending) and the first n eigenvectors (all by default) of the\n"
                "  symmetric matrix set, as a modes set with the matrix's masses and averages.");
}

Analysis::RetType Analysis_Matrix::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"matrix"});
    const std::string name = args.GetStringKey("name");
    // A negative count stands for all the eigenvectors; the real number is known only in Analyze,
    // from the size of the matrix.
    nvecs_ = args.getKeyInt("vecs", -1);
    const std::string mat = args.GetStringNext();
    DataSet* s = square_matrix_of<DataSet_MatrixDbl>(init, mat, "matrix", "double matrix");
    if (s == nullptr)
        return ERR;
    matrix_ = Held<DataSet>(s);
    results_.clear();
    if (result(init, DataSet::MODES, MetaData(name.empty() ? "Modes" : name), "") == nullptr)
        return ERR;
    // Only one word was taken as the matrix name, so a second name is still in args and makes
    // Setup fail here.
    return words_left(args) ? ERR : OK;
}

// Expands the matrix into a full square array, has it diagonalised in place, and copies the wanted
// eigenpairs out in reverse order. Elements are read with the smaller index first, so only the
// upper triangle counts and the array handed to the solver is symmetric by construction.
Analysis::RetType Analysis_Matrix::Analyze() {
    const auto& m = static_cast<const DataSet_MatrixDbl&>(*matrix_);
    const int n = static_cast<int>(m.ColumnCount());
    std::vector<double> a(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            a[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) +
              static_cast<std::size_t>(j)] = m.ElementAt(static_cast<std::size_t>(std::min(i, j)),
                                                         static_cast<std::size_t>(std::max(i, j)));
    std::vector<double> ev;
    const int info = symmetric_eigen(n, a, ev);
    if (info != 0) {
        refuse("Error: matrix: the eigenvalue solver failed (" + std::to_string(info) + ").");
        return ERR;
    }
    // Asking for more vectors than there are is not an error: vecs 10 on a matrix of order 6 keeps
    // 6.
    const int keep = nvecs_ < 0 || nvecs_ > n ? n : nvecs_;
    std::vector<double> vals(static_cast<std::size_t>(keep)), vecs;
    for (int k = 0; k < keep; ++k) {
        // The solver leaves the eigenvalues in ascending order and the vector of value col in the
        // n consecutive numbers from a[col * n]. For n = 6 and keep = 3, the columns 5, 4 and 3
        // are copied in turn, so vals and vecs both begin with the largest eigenvalue.
        const int col = n - 1 - k; // descending
        vals[static_cast<std::size_t>(k)] = ev[static_cast<std::size_t>(col)];
        for (int i = 0; i < n; ++i)
            vecs.push_back(a[static_cast<std::size_t>(col) * static_cast<std::size_t>(n) +
                             static_cast<std::size_t>(i)]);
    }
    auto& modes = static_cast<DataSet_Modes&>(*results_[0]);
    if (modes.SetModes(false, keep, n, vals.data(), vecs.data()) != 0)
        return ERR;
    modes.SetMasses(m.Mass());
    modes.SetAvgCoords(m.Vect());
    return OK;
}

} // namespace lorimax
