// closest: the frames cut down to the solute and its n closest solvent molecules.
#include "command_words.h"
#include "lorimax/actions.h"
#include "messages.h"
#include "pair_distances.h"
#include "pair_grid.h"

#include "lib/threads.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace lorimax {

struct Action_Closest::State {
    int count = 0;
    AtomMask solute, solvent;
    bool image = true;
    Held<DataSet> kept_set;
    std::vector<int> first_atom;  // of each solvent molecule
    int size = 0;                 // atoms a solvent molecule
    std::vector<int> slot_atom;   // in the new frame: the first atom of each kept slot
    std::vector<int> order;       // solvent molecules by distance
    std::vector<double> nearest2; // of each solvent molecule
    std::vector<double> solute_xyz;
    std::vector<double> xs, ys, zs, atom2; // the solvent atoms, and each one's least square
    Pair_grid grid;
    AtomMask keep;
    std::unique_ptr<Topology> top;
    Frame frame;
};

Action_Closest::Action_Closest() : s_(std::make_unique<State>()) {}
Action_Closest::~Action_Closest() = default;

void Action_Closest::Help() const {
    output_line("closest <n> <solute mask> [solventmask <mask>] [noimage] [name <set>]\n"
                "  Keeps the n solvent molecules (default :WAT) closest to the solute, closest\n"
                "  first, in the places of the first n; later actions see the cut frames.");
}

Action::RetType Action_Closest::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"closest"});
    State& s = *s_;
    const std::string name = args.GetStringKey("name");
    const std::string solvent = args.GetStringKey("solventmask", ":WAT");
    s.image = !args.hasKey("noimage");
    s.count = args.getNextInteger(-1);
    const std::string m = args.GetMaskNext();
    if (s.count < 0 || m.empty()) {
        refuse("Error: closest: a count of 0 or more and a solute mask are needed.");
        return ERR;
    }
    s.solute = AtomMask(m);
    s.solvent = AtomMask(solvent);
    if (!held_result(s.kept_set, init.DSL(), DataSet::INTEGER, name, "CLOSEST", "closest"))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Closest::Setup(ActionSetup& setup) {
    State& s = *s_;
    const Topology& top = *setup.Top();
    if (top.SetupIntegerMask(s.solute) != 0 || top.SetupIntegerMask(s.solvent) != 0)
        return ERR;
    if (s.solute.None() || s.solvent.None()) {
        error_line("Warning: closest: a mask selects no atoms.");
        return SKIP;
    }
    // Solvent molecules: the residues of the solvent mask's atoms, whole and of one size.
    s.first_atom.clear();
    std::vector<char> solvent_atom(static_cast<std::size_t>(top.Natom()), 0);
    int last_res = -1;
    for (int i : s.solvent) {
        const int r = top[i].ResNum();
        if (r != last_res) {
            const Residue& res = top.Res(r);
            const int n = res.LastAtom() - res.FirstAtom();
            if (s.first_atom.empty())
                s.size = n;
            bool whole = true;
            for (int a = res.FirstAtom(); a < res.LastAtom(); ++a)
                whole = whole && s.solvent.IsSelected(a);
            if (n != s.size || res.FirstAtom() != i || !whole) {
                refuse("Error: closest: the solvent mask must select whole molecules of one size; "
                       "residue " +
                       std::to_string(r + 1) + " is not one.");
                return ERR;
            }
            s.first_atom.push_back(i);
            last_res = r;
        }
        solvent_atom[static_cast<std::size_t>(i)] = 1;
        if (s.solute.IsSelected(i)) {
            refuse("Error: closest: atom " + std::to_string(i + 1) +
                   " is in both the solute and the solvent.");
            return ERR;
        }
    }
    if (static_cast<int>(s.first_atom.size()) < s.count) {
        refuse("Error: closest: " + std::to_string(s.count) + " molecules asked, the solvent has " +
               std::to_string(s.first_atom.size()) + ".");
        return ERR;
    }
    std::vector<int> keep;
    for (int i = 0; i < top.Natom(); ++i)
        if (!solvent_atom[static_cast<std::size_t>(i)])
            keep.push_back(i);
    for (int m = 0; m < s.count; ++m)
        for (int k = 0; k < s.size; ++k)
            keep.push_back(s.first_atom[static_cast<std::size_t>(m)] + k);
    s.keep = AtomMask(0, 0, top.Natom());
    if (s.keep.AddSelectedIndices(keep) != 0)
        return ERR;
    s.top.reset(top.ModifyStateByMask(s.keep));
    if (!s.top)
        return ERR;
    // Slots of the kept molecules in the new frame, in order.
    s.slot_atom.clear();
    for (int m = 0; m < s.count; ++m) {
        const int atom = s.first_atom[static_cast<std::size_t>(m)];
        const auto at = std::lower_bound(s.keep.begin(), s.keep.end(), atom);
        s.slot_atom.push_back(static_cast<int>(at - s.keep.begin()));
    }
    s.nearest2.resize(s.first_atom.size());
    s.order.resize(s.first_atom.size());
    setup.SetTopology(s.top.get());
    return OK;
}

namespace {

// Each solvent molecule's squared distance to the solute when it lies within a reach of it, else
// the largest double, through a cell grid of the solute's atoms: the reach grows from 6 Å until
// it holds the molecules kept (those beyond it are farther than every one within). False for a
// small solute, or when the reach would pass half the cell's width: every pair is taken then.
template <class State> bool nearest_in_reach(State& s, const Frame& f, bool image) {
    // A small solute is quicker taken pair by pair than through a grid.
    if (static_cast<double>(s.solute.Nselected()) * static_cast<double>(s.first_atom.size()) *
            s.size <
        double{1 << 18})
        return false;
    const Box none;
    const Box& box = image ? f.BoxCrd() : none;
    double most = std::numeric_limits<double>::max();
    if (box.HasBox()) {
        const double* r = box.FracCell().Dptr();
        for (int i = 0; i < 3; ++i)
            most =
                std::min(most, 0.5 / std::sqrt(r[3 * i] * r[3 * i] + r[3 * i + 1] * r[3 * i + 1] +
                                               r[3 * i + 2] * r[3 * i + 2]));
    }
    s.solute_xyz.resize(3 * static_cast<std::size_t>(s.solute.Nselected()));
    for (int k = 0; k < s.solute.Nselected(); ++k)
        std::copy_n(f.XYZ(s.solute[k]), 3, s.solute_xyz.data() + 3 * static_cast<std::size_t>(k));
    const auto molecules = static_cast<long long>(s.first_atom.size());
    for (double reach = 6.0; reach < 0.999 * most && reach < 1e4; reach *= 2.0) {
        s.grid.build(s.solute_xyz, reach, box);
        long long within = 0;
#pragma omp parallel for schedule(static) reduction(+ : within)                                 \
    num_threads(kestro::threads::for_items(molecules * s.size, 2048))
        for (long long mm = 0; mm < molecules; ++mm) {
            const auto m = static_cast<std::size_t>(mm);
            double best = std::numeric_limits<double>::max();
            for (int k = 0; k < s.size; ++k)
                s.grid.near(
                    f.XYZ(s.first_atom[m] + k),
                    [&](int, double, double, double, double r2) { best = std::min(best, r2); });
            s.nearest2[m] = best;
            within += best < std::numeric_limits<double>::max() ? 1 : 0;
        }
        if (within >= s.count)
            return true;
    }
    return false;
}

// Each solvent molecule's squared distance to the solute, every pair taken: a vector of solvent
// atoms against each solute atom at a time. In a cell without right angles the rounded image is
// the nearest one while it is within half of the narrowest plane spacing (every other image is
// farther than that), so only an atom beyond it from every solute atom takes each pair's nearest
// image in full, and only when fewer molecules than are kept lie within it.
template <class State> void nearest_pair_by_pair(State& s, const Frame& f, bool image) {
    const Box& box = f.BoxCrd();
    const int n = s.solute.Nselected();
    s.solute_xyz.resize(3 * static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
        std::copy_n(f.XYZ(s.solute[k]), 3, s.solute_xyz.data() + 3 * static_cast<std::size_t>(k));
    const std::size_t size = static_cast<std::size_t>(s.size);
    const std::size_t m = s.first_atom.size() * size;
    s.xs.resize(m);
    s.ys.resize(m);
    s.zs.resize(m);
    s.atom2.assign(m, std::numeric_limits<double>::max());
    for (std::size_t mol = 0; mol < s.first_atom.size(); ++mol)
        for (std::size_t k = 0; k < size; ++k) {
            const double* p = f.XYZ(s.first_atom[mol] + static_cast<int>(k));
            s.xs[mol * size + k] = p[0];
            s.ys[mol * size + k] = p[1];
            s.zs[mol * size + k] = p[2];
        }
    using pair_distances_simd::Images;
    Images images = Images::none;
    double cell[18] = {};
    const double* a = box.XyzPtr();
    if (image && a[3] == 90.0 && a[4] == 90.0 && a[5] == 90.0) {
        images = Images::right;
        std::copy_n(a, 3, cell);
    } else if (image) {
        images = Images::rounded;
        std::copy_n(box.UnitCell().Dptr(), 9, cell);
        std::copy_n(box.FracCell().Dptr(), 9, cell + 9);
    }
    constexpr std::size_t block = 64;
    const auto blocks = static_cast<long long>((m + block - 1) / block);
    const int threads = kestro::threads::for_items(static_cast<long long>(m) * n, 1 << 17);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (long long b = 0; b < blocks; ++b) {
        const std::size_t j = static_cast<std::size_t>(b) * block;
        pair_distances_simd::least_squares(
            s.solute_xyz.data(), static_cast<std::size_t>(n), s.xs.data() + j, s.ys.data() + j,
            s.zs.data() + j, std::min(block, m - j), images, cell, s.atom2.data() + j);
    }
    const auto least_of_each = [&] {
        for (std::size_t mol = 0; mol < s.first_atom.size(); ++mol)
            s.nearest2[mol] =
                *std::min_element(s.atom2.begin() + static_cast<std::ptrdiff_t>(mol * size),
                                  s.atom2.begin() + static_cast<std::ptrdiff_t>((mol + 1) * size));
    };
    least_of_each();
    if (images != Images::rounded)
        return;
    const double half = half_width(box);
    const double half2 = half * half;
    // Molecules nearer than that are measured right, and the others are no nearer than it: when
    // the count kept are that near, the others' squares change nothing.
    const auto near =
        std::count_if(s.nearest2.begin(), s.nearest2.end(), [&](double r2) { return r2 < half2; });
    if (near >= s.count)
        return;
    for (std::size_t j = 0; j < m; ++j) {
        if (s.atom2[j] <= half2)
            continue;
        const double p[3] = {s.xs[j], s.ys[j], s.zs[j]};
        double best = std::numeric_limits<double>::max();
        for (int k = 0; k < n; ++k) {
            const double* q = s.solute_xyz.data() + 3 * static_cast<std::size_t>(k);
            double d[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
            nearest_image(box, d);
            best = std::min(best, d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        }
        s.atom2[j] = best;
    }
    least_of_each();
}

} // namespace

Action::RetType Action_Closest::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    const Box& box = f.BoxCrd();
    const bool image = s.image && box.HasBox();
    if (!nearest_in_reach(s, f, image))
        nearest_pair_by_pair(s, f, image);
    std::iota(s.order.begin(), s.order.end(), 0);
    std::partial_sort(s.order.begin(), s.order.begin() + s.count, s.order.end(), [&](int a, int b) {
        const auto ua = static_cast<std::size_t>(a);
        const auto ub = static_cast<std::size_t>(b);
        return s.nearest2[ua] < s.nearest2[ub] || (s.nearest2[ua] == s.nearest2[ub] && a < b);
    });
    if (s.frame.SetFrame(f, s.keep) != 0)
        return ERR;
    for (int slot = 0; slot < s.count; ++slot) {
        const int from =
            s.first_atom[static_cast<std::size_t>(s.order[static_cast<std::size_t>(slot)])];
        const int to = s.slot_atom[static_cast<std::size_t>(slot)];
        for (int k = 0; k < s.size; ++k) {
            const double* p = f.XYZ(from + k);
            double* q = s.frame.XYZ(to + k);
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
        }
    }
    // The atoms of the cut topology (the places the closest molecules are put in).
    if (frameNum <= 0)
        if (auto* d = dynamic_cast<DataSet_1D*>(s.kept_set.get()))
            for (int k = 0; k < s.keep.Nselected(); ++k)
                d->SetY(static_cast<std::size_t>(k), s.keep[k]);
    frm.SetFrame(&s.frame);
    return OK;
}

} // namespace lorimax
