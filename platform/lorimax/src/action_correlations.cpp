// atomiccorr and gridfreeenergy: correlated moves of atoms, free energies of a grid's cells.
#include "command_words.h"
#include "frame_values.h"
#include "lorimax/actions.h"
#include "lorimax/data_set_2d.h"
#include "messages.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace lorimax {

// ---- atomiccorr ----------------------------------------------------------------------------

struct Action_AtomicCorr::State {
    AtomMask mask;
    bool byres = false;
    // Without byres each group holds one atom. No group is ever empty, so DoAction can divide by
    // its size.
    std::vector<std::vector<int>> groups; // atoms of each point followed (mask positions)
    // Flat x, y, z triples by point: the previous frame's positions, this frame's, and their
    // difference.
    std::vector<double> last, now, move;  // 3 a point
    // Upper triangle with the diagonal, row after row: n (n + 1) / 2 sums that grow over the whole
    // run. The diagonal entries are the sums of squared moves.
    std::vector<double> dots;             // half-stored sums of move_i . move_j
    bool haveLast = false;
    Held<DataSet> set;
};

Action_AtomicCorr::Action_AtomicCorr() : s_(std::make_unique<State>()) {}
Action_AtomicCorr::~Action_AtomicCorr() = default;

void Action_AtomicCorr::Help() const {
    output_line("atomiccorr [name <set>] [<mask>] [byres] [out <file>]\n"
                "  C_ij = sum_t d_i(t).d_j(t) / sqrt(sum_t |d_i|^2 sum_t |d_j|^2) of the moves d\n"
                "  of the mask's atoms (byres: of its residues' centres) from one frame to the\n"
                "  next: an N x N half-stored matrix.");
}

Action::RetType Action_AtomicCorr::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"atomiccorr"});
    State& s = *s_;
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    s.byres = args.hasKey("byres");
    // Atoms are the default, so the answer is not needed; if both words are given, byres holds.
    args.hasKey("byatom");
    const std::string m = args.GetMaskNext();
    s.mask = AtomMask(m.empty() ? "*" : m);
    if (!result_with_file(s.set, init, DataSet::MATRIX_DBL, name, "ACorr", "atomiccorr", out))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_AtomicCorr::Setup(ActionSetup& setup) {
    State& s = *s_;
    const Topology& top = *setup.Top();
    const RetType r = masked_setup(s.mask, top, "atomiccorr");
    if (r != OK)
        return r;
    std::vector<std::vector<int>> groups;
    for (int k = 0; k < s.mask.Nselected(); ++k) {
        const int res = top[s.mask[k]].ResNum();
        // Only the last group is looked at, so a group is a run of neighbouring mask atoms of one
        // residue. Residues 3, 3, 4 give the groups {0, 1} and {2}. The emptiness test must
        // precede back().
        if (s.byres && !groups.empty() && top[s.mask[groups.back().back()]].ResNum() == res)
            groups.back().push_back(k);
        else
            groups.push_back({k});
    }
    // Sums already exist from an earlier set-up and are laid out by point, so they can only go on
    // if the groups are equal.
    if (!s.dots.empty() && groups != s.groups) {
        refuse("Error: atomiccorr: the atoms are not those of the first set-up.");
        return ERR;
    }
    const std::size_t n = groups.size();
    // At the limit the half storage has 5000 x 5001 / 2 = 12502500 doubles, about 100 MB, and the
    // result matrix comes on top of the sums.
    if (n > 5000) {
        refuse("Error: atomiccorr: " + std::to_string(n) +
               " points give too large a matrix; at most 5000 (use byres or a smaller mask).");
        return ERR;
    }
    s.groups = std::move(groups);
    // Done at the first set-up only; a later one keeps the sums gathered so far.
    if (s.dots.empty()) {
        s.dots.assign(n * (n + 1) / 2, 0.0);
        if (static_cast<DataSet_MatrixDbl*>(s.set.get())->AllocateHalfStorage(n) != 0) {
            refuse("Error: atomiccorr: a matrix of " + std::to_string(n) + " rows is too large.");
            return ERR;
        }
    }
    // At a repeated set-up the size is unchanged, so last keeps its positions and the next frame's
    // move is taken from the frame before the set-up.
    s.last.resize(3 * n);
    s.now.resize(3 * n);
    s.move.resize(3 * n);
    return OK;
}

Action::RetType Action_AtomicCorr::DoAction(int, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    const std::size_t n = s.groups.size();
    for (std::size_t g = 0; g < n; ++g) {
        Vec3 c;
        for (const int k : s.groups[g])
            c += f.XYZvec(s.mask[k]);
        // The plain mean of the positions, not weighted by mass.
        c *= 1.0 / static_cast<double>(s.groups[g].size());
        for (int i = 0; i < 3; ++i)
            s.now[3 * g + static_cast<std::size_t>(i)] = c[i];
    }
    // The first frame has nothing to move from; it only fills last, and the matrix gets its first
    // values at the second frame.
    if (s.haveLast) {
        for (std::size_t k = 0; k < 3 * n; ++k)
            s.move[k] = s.now[k] - s.last[k];
        auto* m = static_cast<DataSet_MatrixDbl*>(s.set.get());
        // Runs through the half storage in step with i and j, which saves computing the index;
        // both loop nests must keep this order.
        std::size_t at = 0;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i; j < n; ++j, ++at) {
                const double* a = &s.move[3 * i];
                const double* b = &s.move[3 * j];
                s.dots[at] += a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
            }
        // The diagonal of row i sits at i n - i (i - 1) / 2 in the half storage.
        auto diag = [&](std::size_t i) { return s.dots[i * n - i * (i - 1) / 2]; };
        // A second pass is needed because element (i, j) uses the diagonal of the later row j,
        // which the first pass has not updated when it reaches row i.
        at = 0;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i; j < n; ++j, ++at) {
                // For n = 4 the diagonal of row 2 is entry 8 - 1 = 7, after the 4 + 3 entries of
                // rows 0 and 1. A point that has not moved makes the product 0 and gets 0, even on
                // its own diagonal. Moves along x of 1, 1 and of 2, 0 give 2 / sqrt(2 x 4) = 0.71.
                const double norm = diag(i) * diag(j);
                m->SetElementAt(i, j, norm > 0.0 ? s.dots[at] / std::sqrt(norm) : 0.0);
            }
    }
    // Swapping avoids a copy; the old positions left in now are all overwritten by the next frame.
    s.last.swap(s.now);
    s.haveLast = true;
    return OK;
}

// ---- gridfreeenergy ------------------------------------------------------------------------

struct Action_GridFreeEnergy::State {
    AtomMask mask;
    std::size_t n[3] = {0, 0, 0};
    double d[3] = {0, 0, 0};
    double temperature = 300.0;
    // One count a cell, x slowest and z fastest. Init zeroes them once and Setup leaves them
    // alone, so they run on over all frames.
    std::vector<double> counts;
    // Counts only the atoms that fell inside the grid.
    double total = 0.0;
    Held<DataSet> set;
};

Action_GridFreeEnergy::Action_GridFreeEnergy() : s_(std::make_unique<State>()) {}
Action_GridFreeEnergy::~Action_GridFreeEnergy() = default;

void Action_GridFreeEnergy::Help() const {
    output_line(
        "gridfreeenergy [name <set>] <nx> <dx> <ny> <dy> <nz> <dz> <mask> [temp <K>] [out <file>]\n"
        "  -k_B T ln(n / <n>) (kcal/mol, temp 300 K) of each cell of a grid centred on the\n"
        "  origin, n the mask's atoms counted in it over the frames and <n> the mean count of\n"
        "  a cell; cells no atom reached hold the highest value of a reached cell.");
}

Action::RetType Action_GridFreeEnergy::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"gridfreeenergy"});
    State& s = *s_;
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    s.temperature = args.getKeyDouble("temp", 300.0);
    if (!std::isfinite(s.temperature) || s.temperature <= 0.0 || s.temperature > 1.0e6) {
        refuse("Error: gridfreeenergy: temp must be above 0 and at most 1e6 K.");
        return ERR;
    }
    std::size_t cells = 1;
    for (int k = 0; k < 3; ++k) {
        // A missing word reads as 0 and so fails the range test below.
        const int c = args.getNextInteger(0);
        const double sp = args.getNextDouble(0.0);
        if (c <= 0 || c > 1000 || !std::isfinite(sp) || sp <= 0.0 || sp > 1000.0) {
            refuse("Error: gridfreeenergy: each of nx, ny, nz must be a count from 1 to 1000 and "
                   "each spacing above 0 and at most 1000 Å.");
            return ERR;
        }
        s.n[k] = static_cast<std::size_t>(c);
        s.d[k] = sp;
        // Each factor is at most 1000, so the product stays within 1e9 and cannot wrap before the
        // limit is tested after the loop.
        cells *= s.n[k];
    }
    if (cells > 4000000) {
        refuse("Error: gridfreeenergy: " + std::to_string(cells) +
               " cells are too many; at most 4000000.");
        return ERR;
    }
    s.mask = AtomMask(args.GetMaskNext());
    // There is no default of all atoms here: the mask must be given.
    if (s.mask.MaskString().empty()) {
        refuse("Error: gridfreeenergy: a mask is needed.");
        return ERR;
    }
    if (!result_with_file(s.set, init, DataSet::GRID_DBL, name, "GFE", "gridfreeenergy", out))
        return ERR;
    auto* g = static_cast<DataSet_GridDbl*>(s.set.get());
    // The lower corner, half the extent below zero on each axis: 10 cells of 0.5 Å run from -2.5
    // to 2.5.
    const Vec3 origin(-0.5 * s.n[0] * s.d[0], -0.5 * s.n[1] * s.d[1], -0.5 * s.n[2] * s.d[2]);
    if (g->AllocateGrid(s.n[0], s.n[1], s.n[2], GridBin(origin, Vec3(s.d[0], s.d[1], s.d[2]))) != 0)
        return ERR;
    s.counts.assign(cells, 0.0);
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_GridFreeEnergy::Setup(ActionSetup& setup) {
    return masked_setup(s_->mask, *setup.Top(), "gridfreeenergy");
}

Action::RetType Action_GridFreeEnergy::DoAction(int, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    auto* g = static_cast<DataSet_GridDbl*>(s.set.get());
    const Vec3& o = g->Bin().GridOrigin();
    for (const int i : s.mask) {
        std::size_t cell[3];
        bool inside = true;
        for (int k = 0; k < 3; ++k) {
            // With the corner at -2.5 and spacing 0.5, a coordinate of 0.3 gives 5.6 and cell 5.
            // Floor matters just below the corner: -0.2 becomes -1 and is left out, where
            // truncation would put it in cell 0. The range is tested as a real, before the
            // conversion to an unsigned index.
            const double c = std::floor((f.XYZ(i)[k] - o[k]) / s.d[k]);
            inside = inside && c >= 0.0 && c < static_cast<double>(s.n[k]);
            cell[k] = inside ? static_cast<std::size_t>(c) : 0;
        }
        if (inside) {
            s.counts[(cell[0] * s.n[1] + cell[1]) * s.n[2] + cell[2]] += 1.0;
            s.total += 1.0;
        }
    }
    // Until an atom has been counted the mean is 0 and no logarithm can be taken, so the grid is
    // left as it is.
    if (s.total == 0.0)
        return OK;
    constexpr double boltzmann = 0.0019872041; // kcal/(mol K)
    const double kt = boltzmann * s.temperature;
    // Averaged over all cells, empty ones included. Counts 6, 2, 0, 0 have mean 2: at 300 K the
    // first cell gets -0.596 ln 3 = -0.655 kcal/mol, the second 0, and the empty ones also 0, the
    // highest value.
    const double mean = s.total / static_cast<double>(s.counts.size());
    // Replaced by a finite value in the loop, since a total above 0 means that some cell has a
    // count.
    double highest = -std::numeric_limits<double>::infinity();
    for (const double c : s.counts)
        if (c > 0.0)
            highest = std::max(highest, -kt * std::log(c / mean));
    // Each frame shifts the mean and the highest value, so every cell is rewritten, not just those
    // hit. The grid thus holds the result of the frames so far at any time.
    for (std::size_t x = 0; x < s.n[0]; ++x)
        for (std::size_t y = 0; y < s.n[1]; ++y)
            for (std::size_t z = 0; z < s.n[2]; ++z) {
                const double c = s.counts[(x * s.n[1] + y) * s.n[2] + z];
                g->SetElement(x, y, z, c > 0.0 ? -kt * std::log(c / mean) : highest);
            }
    return OK;
}

} // namespace lorimax
