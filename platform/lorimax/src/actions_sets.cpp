// Actions that produce data sets beyond a number per frame: vectors, matrices, fluctuations,
// coordinate and reference sets, grids, and trajectory output.
#include "lorimax/actions.h"

#include "command_words.h"
#include "fit.h"
#include "lorimax/data_set_2d.h"
#include "lorimax/data_set_coords.h"
#include "lorimax/trajectory.h"
#include "messages.h"

#include <cmath>

namespace lorimax {

namespace {

// Plain average of the selected positions, with each atom counting the same whatever its mass. An
// empty selection skips the division by zero and gives back the untouched sum.
Vec3 geometric_centre(const Frame& f, const AtomMask& m) {
    Vec3 c;
    for (const int i : m)
        c += f.XYZvec(i);
    return m.Nselected() > 0 ? c * (1.0 / m.Nselected()) : c;
}

// Position of element (i, j) in the half-stored sums. Callers here pass i <= j, so a pair is held
// once, and a matrix of n rows needs n * (n + 1) / 2 slots: 21 for n = 6.
std::size_t half_index(std::size_t n, std::size_t i, std::size_t j) {
    return static_cast<std::size_t>(Matrix<double>::calcHalfIndex(n, i, j));
}
} // namespace

// ---- vector ------------------------------------------------------------------------------

void Action_Vector::Help() const {
    output_line(
        "vector [name <set>] <mask1> [<mask2>] [principal] [out <file>]\n"
        "  The vector from the centre of mask1 to the centre of mask2, with mask1's centre\n"
        "  as origin; with principal, the unit principal axis of mask1 (the axis of\n"
        "  smallest moment) with its centre as origin.");
}

Action::RetType Action_Vector::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"vector"});
    // Read before the masks because it decides how many are wanted: with principal the second mask
    // stays an empty string, and the check below then accepts it.
    principal_ = args.hasKey("principal");
    mask1_ = AtomMask(args.GetMaskNext());
    mask2_ = AtomMask(principal_ ? std::string() : args.GetMaskNext());
    if (mask1_.MaskString().empty() || (!principal_ && mask2_.MaskString().empty())) {
        refuse("Error: vector: two masks, or one mask and principal, are needed.");
        return ERR;
    }
    if (make_result(args, init, DataSet::VECTOR, "Vec") != 0)
        return ERR;
    // Checked last, when every word the action understands has been taken, so a misspelt or
    // surplus word stops the command instead of being ignored.
    return words_left(args) ? ERR : OK;
}

// Resolves the masks against the new topology. The second is tried only if the first succeeded and
// a second exists, so the result is that of the first mask that did not return OK.
Action::RetType Action_Vector::Setup(ActionSetup& setup) {
    RetType r = setup_mask(mask1_, *setup.Top(), "vector");
    if (r == OK && !principal_)
        r = setup_mask(mask2_, *setup.Top(), "vector");
    return r;
}

Action::RetType Action_Vector::DoAction(int, ActionFrame& frm) {
    const Frame& f = *frm.ModifyFrm();
    const Vec3 c1 = geometric_centre(f, mask1_);
    Vec3 v;
    if (principal_) {
        // Inertia tensor about the centre, with unit weight for each atom: the sum of r^2 on the
        // diagonal minus r[a] * r[b]. Two atoms at x = -1 and x = 1 give diagonal terms 0, 2, 2;
        // the smallest moment, 0, belongs to the x axis that joins them.
        double I[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (const int i : mask1_) {
            const Vec3 r = f.XYZvec(i) - c1;
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    I[3 * a + b] += (a == b ? r.Magnitude2() : 0.0) - r[a] * r[b];
        }
        Matrix_3x3 axes(I);
        Vec3 moments;
        if (axes.Diagonalize(moments) != 0)
            return ERR;
        v = axes.Row1(); // ascending: the axis of the smallest moment
    } else {
        v = geometric_centre(f, mask2_) - c1;
    }
    // The cast relies on Init having asked make_result for a VECTOR set. The centre of mask1 is
    // stored with the vector as its origin in both modes.
    static_cast<DataSet_Vector*>(result_.get())->AddVxyz(v, c1);
    return OK;
}

// ---- matrix ------------------------------------------------------------------------------

void Action_Matrix::Help() const {
    output_line(
        "matrix [name <set>] covar|mwcovar|dist|correl [<mask>] [out <file>]\n"
        "  covar, mwcovar: covariance of the mask's coordinates (3N x 3N; mwcovar weighted by\n"
        "  sqrt(m_i m_j)); dist: mean distance of each atom pair; correl: correlation of the\n"
        "  atoms' displacements (N x N). A half-stored matrix with masses and the frame count.");
}

Action::RetType Action_Matrix::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"matrix"});
    // kind_ steers the sums in DoAction while st labels the data set, so the two must change
    // together in each branch. If several kind words are given, the first one tested below wins.
    MetaData::scalarType st = MetaData::COVAR;
    kind_ = COVAR;
    if (args.hasKey("mwcovar")) {
        kind_ = MWCOVAR;
        st = MetaData::MWCOVAR;
    } else if (args.hasKey("dist")) {
        kind_ = DIST;
        st = MetaData::DIST;
    } else if (args.hasKey("correl")) {
        kind_ = CORREL;
        st = MetaData::CORREL;
    } else {
        // The answer is not needed, since covar is already the default. The call takes the word
        // from the list so that words_left does not count it as unknown.
        args.hasKey("covar");
    }
    const std::string m = args.GetMaskNext();
    // With no mask given, all atoms are selected.
    mask_ = AtomMask(m.empty() ? "*" : m);
    if (make_result(args, init, DataSet::MATRIX_DBL, "Mat", st) != 0)
        return ERR;
    return words_left(args) ? ERR : OK;
}

// Sizes the matrix for the selected atoms and clears the sums and both frame counts, so the
// averages begin again at each call.
Action::RetType Action_Matrix::Setup(ActionSetup& setup) {
    const RetType r = setup_mask(mask_, *setup.Top(), "matrix");
    if (r != OK)
        return r;
    const std::size_t n = static_cast<std::size_t>(mask_.Nselected());
    // Covariance has a row for each coordinate, the other kinds one for each atom: 2 atoms give 6
    // rows or 2.
    const std::size_t dim = (kind_ == COVAR || kind_ == MWCOVAR) ? 3 * n : n;
    auto* m = static_cast<DataSet_MatrixDbl*>(result_.get());
    if (m->AllocateHalfStorage(dim) != 0) {
        refuse("Error: matrix: a matrix of " + std::to_string(dim) + " rows is too large.");
        return ERR;
    }
    // One mass per selected atom in mask order, so mass[k] belongs to the same atom as coordinates
    // 3k to 3k + 2 in DoAction.
    std::vector<double> mass;
    for (const int i : mask_)
        mass.push_back((*setup.Top())[i].Mass());
    m->StoreMass(mass);
    m->Vect().assign(dim, 0.0);
    m->SetNsnapshots(0);
    sum_.assign(3 * n, 0.0);
    // Holds what the chosen kind accumulates for each pair: coordinate products for the
    // covariances, distances for dist, dot products of positions for correl.
    sum2_.assign(dim * (dim + 1) / 2, 0.0);
    sumr2_.assign(n, 0.0);
    nframes_ = 0;
    return OK;
}

// Adds the frame to the running sums, then rewrites the whole matrix from them. The set therefore
// holds the averages so far after each frame, and no closing step is needed. Coordinates are used
// as they arrive: no fit is made here, so overall rotation or drift counts as motion in the
// covariance and correlation kinds.
Action::RetType Action_Matrix::DoAction(int, ActionFrame& frm) {
    const Frame& f = *frm.ModifyFrm();
    const std::size_t n = static_cast<std::size_t>(mask_.Nselected());
    std::vector<double> x(3 * n);
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t c = 0; c < 3; ++c)
            x[3 * k + c] = f.XYZ(mask_[static_cast<int>(k)])[c];
    ++nframes_;
    auto* m = static_cast<DataSet_MatrixDbl*>(result_.get());
    // nframes_ has just been raised, so it is at least 1 here.
    const double inv = 1.0 / static_cast<double>(nframes_);
    for (std::size_t k = 0; k < 3 * n; ++k)
        sum_[k] += x[k];
    if (kind_ == COVAR || kind_ == MWCOVAR) {
        const std::size_t dim = 3 * n;
        for (std::size_t i = 0; i < dim; ++i)
            for (std::size_t j = i; j < dim; ++j)
                sum2_[half_index(dim, i, j)] += x[i] * x[j];
        // Coordinate i belongs to atom i / 3, so row 7 is the y of atom 2 and uses mass[2].
        const std::vector<double>& mass = m->Mass();
        for (std::size_t i = 0; i < dim; ++i) {
            m->Vect()[i] = sum_[i] * inv;
            for (std::size_t j = i; j < dim; ++j) {
                // Mean of the product minus product of the means, divided by the number of frames
                // and not by one less. A coordinate that is 1 and then 3 has sums 4 and 10, giving
                // 10 / 2 - 2 * 2 = 1.
                double c = sum2_[half_index(dim, i, j)] * inv - sum_[i] * inv * sum_[j] * inv;
                if (kind_ == MWCOVAR)
                    c *= std::sqrt(mass[i / 3] * mass[j / 3]);
                m->SetElementAt(i, j, c);
            }
        }
    } else if (kind_ == DIST) {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i; j < n; ++j) {
                double d2 = 0.0;
                for (std::size_t c = 0; c < 3; ++c)
                    d2 += (x[3 * i + c] - x[3 * j + c]) * (x[3 * i + c] - x[3 * j + c]);
                // The distance itself is summed, not its square, so the element is a true mean
                // distance: 3 and then 5 give 4. No periodic images are considered.
                sum2_[half_index(n, i, j)] += std::sqrt(d2);
                m->SetElementAt(i, j, sum2_[half_index(n, i, j)] * inv);
            }
    } else {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i; j < n; ++j) {
                double dot = 0.0;
                for (std::size_t c = 0; c < 3; ++c)
                    dot += x[3 * i + c] * x[3 * j + c];
                sum2_[half_index(n, i, j)] += dot;
            }
        // corr_ij = (<ri.rj> - <ri>.<rj>) / sqrt(var_i var_j)
        auto mean_dot = [&](std::size_t i, std::size_t j) {
            // Dot product of the mean positions of atoms i and j. With i == j it is the squared
            // length of the mean position, which turns the mean square into a variance.
            double d = 0.0;
            for (std::size_t c = 0; c < 3; ++c)
                d += sum_[3 * i + c] * inv * sum_[3 * j + c] * inv;
            return d;
        };
        for (std::size_t i = 0; i < n; ++i) {
            const double vi = sum2_[half_index(n, i, i)] * inv - mean_dot(i, i);
            for (std::size_t j = i; j < n; ++j) {
                const double vj = sum2_[half_index(n, j, j)] * inv - mean_dot(j, j);
                const double cov = sum2_[half_index(n, i, j)] * inv - mean_dot(i, j);
                // An atom that has not moved has no variance, as is the case for all atoms after
                // the first frame. Its elements, the diagonal one included, are set to 0 to avoid
                // dividing by zero. The test is for above zero because rounding can leave a tiny
                // negative variance.
                m->SetElementAt(i, j, vi > 0.0 && vj > 0.0 ? cov / std::sqrt(vi * vj) : 0.0);
            }
        }
    }
    // Keeps the frame count stored in the set equal to nframes_; both are zeroed in Setup.
    m->IncrementSnapshots();
    return OK;
}

// ---- atomicfluct -------------------------------------------------------------------------

void Action_AtomicFluct::Help() const {
    output_line(
        "atomicfluct [name <set>] [<mask>] [out <file>]\n"
        "  Root-mean-square deviation of each atom from its mean position (x: atom number).");
}

Action::RetType Action_AtomicFluct::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"atomicfluct"});
    const std::string m = args.GetMaskNext();
    mask_ = AtomMask(m.empty() ? "*" : m);
    if (make_result(args, init, DataSet::XYMESH, "Fluct") != 0)
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_AtomicFluct::Setup(ActionSetup& setup) {
    const RetType r = setup_mask(mask_, *setup.Top(), "atomicfluct");
    // Three running sums per selected atom, for the values and for their squares. They are cleared
    // whatever setup_mask returned, and its result is passed on afterwards.
    sum_.assign(3 * static_cast<std::size_t>(mask_.Nselected()), 0.0);
    sum2_ = sum_;
    nframes_ = 0;
    return r;
}

Action::RetType Action_AtomicFluct::DoAction(int, ActionFrame& frm) {
    const Frame& f = *frm.ModifyFrm();
    ++nframes_;
    const double inv = 1.0 / static_cast<double>(nframes_);
    auto* mesh = static_cast<DataSet_Mesh*>(result_.get());
    // The curve is rebuilt from the sums at each frame, so the old points must go first or they
    // would pile up.
    mesh->Resize(0);
    for (int k = 0; k < mask_.Nselected(); ++k) {
        double var = 0.0;
        for (int c = 0; c < 3; ++c) {
            const std::size_t at = 3 * static_cast<std::size_t>(k) + static_cast<std::size_t>(c);
            const double x = f.XYZ(mask_[k])[c];
            sum_[at] += x;
            sum2_[at] += x * x;
            const double mean = sum_[at] * inv;
            // Adds up the variances of x, y and z. If x is 1 and then 3 while y and z stay fixed,
            // the total is 10 / 2 - 4 = 1 and the fluctuation is 1.
            var += sum2_[at] * inv - mean * mean;
        }
        // Mask indices count from 0 and atom numbers from 1. Rounding can take the variance of a
        // still atom just below zero, where the square root would be NaN, hence the floor at 0.
        mesh->AddXY(mask_[k] + 1, std::sqrt(var > 0.0 ? var : 0.0));
    }
    return OK;
}

// ---- createcrd and average --------------------------------------------------------------

void Action_CreateCrd::Help() const {
    output_line("createcrd [name <set>]\n  Keeps a copy of every frame in a coordinate set.");
}

Action::RetType Action_CreateCrd::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"createcrd"});
    // More than one argument means something follows the command word.
    if (args.Nargs() > 1 && !args.Contains("name")) {
        // "createcrd <name>": the name as a plain word.
        const std::string name = args.GetStringNext();
        // The plain word is rewritten as a name option so that make_result handles both spellings.
        // The leftover check still runs on the original list, from which the word has been taken.
        ArgList named("name " + name);
        if (make_result(named, init, DataSet::COORDS, "crd") != 0)
            return ERR;
        return words_left(args) ? ERR : OK;
    }
    if (make_result(args, init, DataSet::COORDS, "crd") != 0)
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_CreateCrd::Setup(ActionSetup& setup) {
    auto* c = static_cast<DataSet_Coords_CRD*>(result_.get());
    // Gives the set its topology before DoAction adds frames. If the input carries no coordinate
    // information, a default one stands in.
    c->SetTopologyAndInfo(*setup.Top(),
                          setup.CoordInfo() != nullptr ? *setup.CoordInfo() : CoordinateInfo());
    return OK;
}

Action::RetType Action_CreateCrd::DoAction(int, ActionFrame& frm) {
    return static_cast<DataSet_Coords_CRD*>(result_.get())->AppendFrame(*frm.ModifyFrm()) == 0
               ? OK
               : ERR;
}

void Action_Average::Help() const {
    output_line("average [name <set>] [<mask>]\n"
                "  The mean structure of the mask's atoms over the frames, as a reference set.");
}

Action::RetType Action_Average::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"average"});
    const std::string m = args.GetMaskNext();
    mask_ = AtomMask(m.empty() ? "*" : m);
    if (make_result(args, init, DataSet::REF_FRAME, "Avg") != 0)
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Average::Setup(ActionSetup& setup) {
    const RetType r = setup_mask(mask_, *setup.Top(), "average");
    if (r != OK)
        return r;
    // A reduced topology with just the masked atoms, so that atom k of the mean structure is atom
    // mask_[k] of the input. The pointer is owned here and released on return.
    std::unique_ptr<Topology> t(setup.Top()->ModifyStateByMask(mask_));
    if (!t)
        return ERR;
    Frame empty;
    // The set gets its topology now with an empty frame; DoAction reads that topology back to
    // shape the mean frame.
    static_cast<DataSet_Coords_REF*>(result_.get())->SetRefFrame(*t, empty);
    sum_.assign(3 * static_cast<std::size_t>(mask_.Nselected()), 0.0);
    nframes_ = 0;
    return OK;
}

// Hands the mean so far to the set at each frame. Positions are averaged as they come, so
// structures should be superposed by an earlier action if overall motion is not to blur the mean.
Action::RetType Action_Average::DoAction(int, ActionFrame& frm) {
    const Frame& f = *frm.ModifyFrm();
    ++nframes_;
    for (int k = 0; k < mask_.Nselected(); ++k)
        for (int c = 0; c < 3; ++c)
            sum_[3 * static_cast<std::size_t>(k) + static_cast<std::size_t>(c)] +=
                f.XYZ(mask_[k])[c];
    auto* ref = static_cast<DataSet_Coords_REF*>(result_.get());
    Frame mean;
    // Sized from the reduced topology, which has one atom for each entry of the mask.
    mean.SetupFrameM(ref->Top().Atoms());
    for (int k = 0; k < mask_.Nselected(); ++k)
        for (int c = 0; c < 3; ++c)
            mean.XYZ(k)[c] = sum_[3 * static_cast<std::size_t>(k) + static_cast<std::size_t>(c)] /
                             static_cast<double>(nframes_);
    // The box is that of the current frame and is not averaged.
    mean.SetBox(f.BoxCrd());
    return ref->AppendFrame(mean) == 0 ? OK : ERR;
}

// ---- grid --------------------------------------------------------------------------------

void Action_Grid::Help() const {
    output_line(
        "grid [name <set>] <nx> <dx> <ny> <dy> <nz> <dz> <mask> [out <file>]\n"
        "  Counts the mask's atoms in the cells of an nx x ny x nz grid of spacings dx, dy, dz\n"
        "  centred on the origin; atoms outside the grid are not counted.");
}

Action::RetType Action_Grid::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"grid"});
    // The two options are taken out first, so that the numbers and the mask can then be read in
    // order; they are put back together for make_result further down.
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    for (int k = 0; k < 3; ++k) {
        const int n = args.getNextInteger(0);
        const double d = args.getNextDouble(0.0);
        // A missing number reads as 0 and is refused here too. The finite test is needed because
        // an infinite spacing would pass the test for being above 0.
        if (n <= 0 || n > 100000 || !std::isfinite(d) || d <= 0.0) {
            refuse("Error: grid: each of nx, ny, nz must be a count from 1 to 100000 and each "
                   "spacing a finite number above 0.");
            return ERR;
        }
        n_[k] = static_cast<std::size_t>(n);
        d_[k] = d;
    }
    mask_ = AtomMask(args.GetMaskNext());
    if (mask_.MaskString().empty()) {
        refuse("Error: grid: a mask is needed.");
        return ERR;
    }
    ArgList rest((name.empty() ? "" : "name " + name) + (out.empty() ? "" : " out " + out));
    if (make_result(rest, init, DataSet::GRID_FLT, "GRID") != 0)
        return ERR;
    auto* g = static_cast<DataSet_GridFlt*>(result_.get());
    // The lower corner, placed half the grid's length below zero on each axis. With 10 cells of
    // 0.5 it is -2.5 and the axis runs up to 2.5.
    const Vec3 origin(-0.5 * n_[0] * d_[0], -0.5 * n_[1] * d_[1], -0.5 * n_[2] * d_[2]);
    // The grid's size depends on the arguments alone, so it is allocated once here. Setup only
    // resolves the mask again, and the counts carry on across its calls.
    if (g->AllocateGrid(n_[0], n_[1], n_[2], GridBin(origin, Vec3(d_[0], d_[1], d_[2]))) != 0)
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Grid::Setup(ActionSetup& setup) {
    return setup_mask(mask_, *setup.Top(), "grid");
}

Action::RetType Action_Grid::DoAction(int, ActionFrame& frm) {
    const Frame& f = *frm.ModifyFrm();
    auto* g = static_cast<DataSet_GridFlt*>(result_.get());
    const Vec3& o = g->Bin().GridOrigin();
    for (const int i : mask_) {
        std::size_t cell[3];
        bool inside = true;
        for (int k = 0; k < 3; ++k) {
            // With origin -2.5 and spacing 0.5, x = 0.3 gives 5.6 and so cell 5, while x = 2.5
            // gives 10, which is outside 10 cells. Rounding down matters below the origin: a plain
            // cast would turn -0.4 into cell 0.
            const double s = std::floor((f.XYZ(i)[k] - o[k]) / d_[k]);
            inside = inside && s >= 0.0 && s < static_cast<double>(n_[k]);
            // Converted only while the atom is still inside, since casting a negative or huge
            // double to an unsigned type is undefined. Once one axis fails, inside stays false. A
            // NaN coordinate fails both comparisons and is not counted.
            cell[k] = inside ? static_cast<std::size_t>(s) : 0;
        }
        if (inside)
            g->SetElement(cell[0], cell[1], cell[2],
                          static_cast<float>(g->GridValueAt(cell[0], cell[1], cell[2]) + 1.0));
    }
    return OK;
}

// ---- outtraj -----------------------------------------------------------------------------

Action_Outtraj::Action_Outtraj() : out_(std::make_unique<TrajoutList>()) {}
// Defined here, where trajectory.h has been included, because destroying the unique_ptr needs the
// complete TrajoutList type.
Action_Outtraj::~Action_Outtraj() = default;

void Action_Outtraj::Help() const {
    output_line("outtraj <file> [<format>] [title <text>]\n"
                "  Writes every frame to the file; the format from its word (velmonetcdf,\n"
                "  velmorestartnc, velmotraj, velmorestart, pdb), else from the extension.");
}

Action::RetType Action_Outtraj::Init(ArgList& args, ActionInit&, int) {
    skip_keyword(args, {"outtraj"});
    const std::string name = args.GetStringNext();
    if (name.empty()) {
        refuse("Error: outtraj: a file name is needed.");
        return ERR;
    }
    // Everything after the file name is gathered unread and passed to AddTrajout, so the format
    // and title words are not interpreted here. The loop ends at the first empty word.
    ArgList rest;
    for (std::string w = args.GetStringNext(); !w.empty(); w = args.GetStringNext())
        rest.AddArg(w);
    out_ = std::make_unique<TrajoutList>();
    return out_->AddTrajout(name, rest, nullptr) == 0 ? OK : ERR;
}

Action::RetType Action_Outtraj::Setup(ActionSetup& setup) {
    // Kept as members because SetupTrajout is given the address of top_, which then stays valid
    // for as long as the action exists.
    top_ = *setup.Top();
    info_ = setup.CoordInfo() != nullptr ? *setup.CoordInfo() : CoordinateInfo();
    written_ = 0;
    return out_->SetupTrajout(&top_, info_, setup.Nframes()) == 0 ? OK : ERR;
}

Action::RetType Action_Outtraj::DoAction(int, ActionFrame& frm) {
    // Frames are numbered by the action's own count from 0, not by the frame number passed in, so
    // the output has no gaps when frames are skipped before this point. The count goes up even if
    // the write fails.
    return out_->WriteTrajout(written_++, *frm.ModifyFrm()) == 0 ? OK : ERR;
}

// Closes the output once the frames are done; DoAction must not be called after this without a new
// Setup.
void Action_Outtraj::Print() {
    out_->CloseTrajout();
}

} // namespace lorimax
