// gist and spam: waters about a solute, their populations and energies on a grid or at sites.
#include "lorimax/actions.h"
#include "nonbond_pairs.h"
#include "pair_grid.h"
#include "pair_hits.h"
#include "result_sets.h"
#include "water_pairs.h"

#include "lib/threads.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <omp.h>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace lorimax {
using result_sets::key_in;
using result_sets::make_sets;
using result_sets::put;

namespace {
constexpr double k_boltzmann = 0.0019872041; // kcal/mol/K
constexpr double pi = 3.14159265358979323846;

// Numbers of a comma list ("1.5,2,3"); false when a word is not a finite number.
bool number_list(const std::string& text, std::vector<double>& out) {
    out.clear();
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string word = text.substr(at, comma - at);
        char* end = nullptr;
        const double v = std::strtod(word.c_str(), &end);
        if (word.empty() || end != word.c_str() + word.size() || !std::isfinite(v))
            return false;
        out.push_back(v);
        at = comma + 1;
    }
    return true;
}

// The waters of a solvent mask (a residue each, its oxygen the first oxygen), every atom's
// charge and type, and the imaged neighbours of one water at a time.
struct Waters {
    AtomMask solvent, solute;
    std::vector<int> oxygen;      // atom number of each water's oxygen
    std::vector<int> first, last; // each water's atoms: first to last (atom numbers)
    std::vector<int> water_of;    // water of each atom, -1 for other atoms
    std::vector<int> residue;     // each water's residue (from 0)
    std::vector<int> hydrogens;   // each water's first two hydrogens (-1, -1: fewer)
    std::vector<int> res_start;   // first atom of every residue, then the atom count
    std::vector<int> res_of;      // residue of each atom
    Pair_grid grid;
    bool use_grid = false;
    std::vector<int> all_res; // every residue, the candidates without the grid
    std::vector<double> q;
    std::vector<int> type;
    nonbond::Lj_table lj;
    nonbond::Exclusions none;
    double cut = 12.0;
    // A thread's buffers: one water's atoms and the neighbours of each kind, at their images
    // nearest its oxygen, and the residues near the oxygen (stamp: the search each was last
    // found by).
    struct Scratch {
        std::vector<double> wx, wq, nx, nq;
        std::vector<int> wt, nt, cand, stamp;
        int tick = 0;
    };
    std::vector<Scratch> scratch;

    // Buffers for n threads (a thread's own stay as they grew).
    void ensure_scratch(int n) {
        if (scratch.size() < static_cast<std::size_t>(n))
            scratch.resize(static_cast<std::size_t>(n));
        for (Scratch& sc : scratch)
            if (sc.stamp.size() != all_res.size()) {
                sc.stamp.assign(all_res.size(), 0);
                sc.tick = 0;
            }
    }

    Action::RetType setup(const Topology& top, const char* what) {
        Action::RetType r = mask_setup(solvent, top, what);
        if (r != Action::OK)
            return r;
        solute = solvent;
        solute.InvertMask();
        if (!nonbond::lj_table(top, lj)) {
            refuse(std::string("Error: ") + what +
                   ": the topology holds no Lennard-Jones types and parameters for every atom.");
            return Action::ERR;
        }
        oxygen.clear();
        first.clear();
        last.clear();
        residue.clear();
        hydrogens.clear();
        water_of.assign(static_cast<std::size_t>(top.Natom()), -1);
        int res = -1;
        for (int a : solvent) {
            if (top[a].ResNum() != res) {
                res = top[a].ResNum();
                const Residue& rr = top.Res(res);
                int o = -1;
                for (int b = rr.FirstAtom(); b < rr.LastAtom(); ++b) {
                    if (!solvent.IsSelected(b)) {
                        refuse(std::string("Error: ") + what + ": the solvent mask '" +
                               solvent.MaskString() + "' takes part of residue " +
                               std::to_string(res + 1) + "; give whole water residues.");
                        return Action::ERR;
                    }
                    if (o < 0 && top[b].Element() == Atom::OXYGEN)
                        o = b;
                }
                if (o < 0) {
                    refuse(std::string("Error: ") + what + ": solvent residue " +
                           std::to_string(res + 1) + " has no oxygen.");
                    return Action::ERR;
                }
                int h[2] = {-1, -1};
                for (int b = rr.FirstAtom(); b < rr.LastAtom(); ++b) {
                    water_of[static_cast<std::size_t>(b)] = static_cast<int>(oxygen.size());
                    if (top[b].Element() == Atom::HYDROGEN && h[1] < 0)
                        h[h[0] < 0 ? 0 : 1] = b;
                }
                hydrogens.push_back(h[1] >= 0 ? h[0] : -1);
                hydrogens.push_back(h[1]);
                oxygen.push_back(o);
                residue.push_back(res);
                first.push_back(rr.FirstAtom());
                last.push_back(rr.LastAtom());
            }
        }
        res_start.clear();
        for (const Residue& rr : top.Residues())
            res_start.push_back(rr.FirstAtom());
        res_start.push_back(top.Natom());
        res_of.assign(static_cast<std::size_t>(top.Natom()), 0);
        for (std::size_t r = 0; r + 1 < res_start.size(); ++r)
            for (int a = res_start[r]; a < res_start[r + 1]; ++a)
                res_of[static_cast<std::size_t>(a)] = static_cast<int>(r);
        all_res.resize(res_start.size() - 1);
        for (std::size_t r = 0; r < all_res.size(); ++r)
            all_res[r] = static_cast<int>(r);
        scratch.clear();
        q.clear();
        type.clear();
        for (const Atom& at : top.Atoms()) {
            q.push_back(at.Charge());
            type.push_back(at.TypeIndex());
        }
        std::size_t most = 0;
        for (std::size_t w = 0; w < oxygen.size(); ++w)
            most = std::max(most, static_cast<std::size_t>(last[w] - first[w]));
        none.start.assign(most + 1, 0);
        none.excl.clear();
        return Action::OK;
    }

    // A frame's cell grid of every atom, or (a cutoff of half the cell's width or more) every
    // residue as a candidate.
    void prepare(const Frame& f) {
        const Box& box = f.BoxCrd();
        const double reach = cut * (1.0 + 1e-9) + 1e-9;
        use_grid = reach < half_width(box);
        if (use_grid)
            grid.build(std::span<const double>(f.xAddress(), 3 * res_of.size()), reach, box);
        ensure_scratch(1);
    }

    // Solute-water and water-water energies of water w (kcal/mol) with the residues that have
    // an atom closer than the cutoff to w's oxygen, taken whole (residues are near neutral, so
    // the sums do not hang on atoms cut out of a molecule), each atom at its image nearest the
    // oxygen.
    // `given`: the residues to take, in residue order (any that have an atom within the cutoff
    // among them, the others left out), instead of the grid's.
    void energies(const Frame& f, int w, Scratch& sc, double& e_solute, double& e_water,
                  const std::vector<int>* given = nullptr) const {
        std::vector<double>&wx = sc.wx, &wq = sc.wq, &nx = sc.nx, &nq = sc.nq;
        std::vector<int>&wt = sc.wt, &nt = sc.nt, &cand = sc.cand, &stamp = sc.stamp;
        const Box& box = f.BoxCrd();
        const bool image = box.HasBox();
        const double* o = f.XYZ(oxygen[static_cast<std::size_t>(w)]);
        const double cut2 = cut * cut;
        wx.clear();
        wq.clear();
        wt.clear();
        for (int a = first[static_cast<std::size_t>(w)]; a < last[static_cast<std::size_t>(w)]; ++a)
            add(f, box, image, o, a, wx, wq, wt);
        if (use_grid && given == nullptr) {
            // The residues with an atom near the oxygen, in residue order.
            const int tick = ++sc.tick;
            cand.clear();
            grid.near(o, [&](int j, double, double, double, double) {
                const int r = res_of[static_cast<std::size_t>(j)];
                if (stamp[static_cast<std::size_t>(r)] != tick) {
                    stamp[static_cast<std::size_t>(r)] = tick;
                    cand.push_back(r);
                }
            });
            std::sort(cand.begin(), cand.end());
        }
        const std::vector<int>& near = given != nullptr ? *given : use_grid ? cand : all_res;
        double* sums[2] = {&e_solute, &e_water};
        for (int kind = 0; kind < 2; ++kind) {
            nx.clear();
            nq.clear();
            nt.clear();
            for (int r : near) {
                const int r0 = res_start[static_cast<std::size_t>(r)];
                const int r1 = res_start[static_cast<std::size_t>(r) + 1];
                const int wr = water_of[static_cast<std::size_t>(r0)];
                if (wr == w || (kind == 0) != (wr < 0))
                    continue;
                const std::size_t at = nq.size();
                double near2 = std::numeric_limits<double>::infinity();
                for (int a = r0; a < r1; ++a) {
                    add(f, box, image, o, a, nx, nq, nt);
                    const double* p = &nx[3 * (nq.size() - 1)];
                    const double d[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
                    near2 = std::min(near2, d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                }
                if (!(near2 < cut2)) {
                    nx.resize(3 * at);
                    nq.resize(at);
                    nt.resize(at);
                }
            }
            nonbond::Input in;
            in.first = {wx, wq, wt};
            in.second = {nx, nq, nt};
            in.lj = &lj;
            in.excluded = &none;
            double vdw = 0.0, elec = 0.0;
            nonbond::energies(in, vdw, elec, {}, {});
            *sums[kind] = vdw + elec;
        }
    }

    // Atom a at its image nearest o, with its charge and type, onto the buffers.
    void add(const Frame& f, const Box& box, bool image, const double* o, int a,
             std::vector<double>& x, std::vector<double>& qs, std::vector<int>& ts) const {
        const double* p = f.XYZ(a);
        double d[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
        if (image)
            nearest_image(box, d);
        for (int i = 0; i < 3; ++i)
            x.push_back(o[i] + d[i]);
        qs.push_back(q[static_cast<std::size_t>(a)]);
        ts.push_back(type[static_cast<std::size_t>(a)]);
    }
};

// The displacement of atom a from point o at its nearest image into d (within half of every
// width it is one already).
void offset(const Frame& f, const Box& box, const double* o, int a, double half, double* d) {
    const double* p = f.XYZ(a);
    for (int i = 0; i < 3; ++i)
        d[i] = p[i] - o[i];
    if (box.HasBox() && !(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < half * half))
        nearest_image(box, d);
}

// A bound that rules out a displacement's every image beyond a distance, from the box's
// reciprocal rows taken once: cheaper than nearest_image, and for most of a box's points all
// that a short search needs.
struct Image_bound {
    const double* f = nullptr; // the box's fractional matrix, a row a reciprocal vector
    double reciprocal2[3] = {0.0, 0.0, 0.0};
    Image_bound() = default;
    explicit Image_bound(const Box& b) : f(b.FracCell().Dptr()) {
        for (int i = 0; i < 3; ++i)
            reciprocal2[i] =
                f[3 * i] * f[3 * i] + f[3 * i + 1] * f[3 * i + 1] + f[3 * i + 2] * f[3 * i + 2];
    }
    // Whether every image of d is surely farther than sqrt(r2), with a margin over rounding: the
    // image d - m U is at least |s_i - m_i| / |f_i| long for each i, s = F d, and no m_i comes
    // nearer s_i than its nearest integer.
    bool beyond(const double* d, double r2) const {
        constexpr double big = 6755399441055744.0; // 1.5 2^52: x + big - big rounds x
        const double lim = r2 * (1.0 + 1e-6) + 1e-12;
        for (int i = 0; i < 3; ++i) {
            double t = f[3 * i] * d[0] + f[3 * i + 1] * d[1] + f[3 * i + 2] * d[2];
            if (!(std::abs(t) < 1e15))
                return false;
            t -= (t + big) - big;
            if (t * t > lim * reciprocal2[i])
                return true;
        }
        return false;
    }
};

// The water nearest each site within sqrt(r2max) of it (of those equally near, the last in water
// order), -1 where none is: looked for a water at a time into `taken`, with each site's best
// square so far in `best`.
struct Site_look {
    const std::vector<double>* sites = nullptr; // 3 a site
    double r2max = 0.0;
    std::vector<int>* taken = nullptr;
    Image_bound bound; // of the frame's box, where it has one

    std::size_t count() const { return sites->size() / 3; }
    void start(std::vector<double>& best, std::vector<int>& at) const {
        best.assign(count(), r2max);
        at.assign(count(), -1);
    }
    // Water v (its oxygen o) against every site, v above every water looked at before.
    void look(const Box& box, const double* o, int v, std::vector<double>& best,
              std::vector<int>& at) const {
        for (std::size_t k = 0; k < count(); ++k) {
            double d[3];
            for (int i = 0; i < 3; ++i)
                d[i] = o[i] - (*sites)[3 * k + static_cast<std::size_t>(i)];
            if (box.HasBox()) {
                if (bound.beyond(d, r2max))
                    continue; // no nearer than the best
                nearest_image(box, d);
            }
            const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            if (r2 <= best[k]) {
                best[k] = r2;
                at[k] = v;
            }
        }
    }
    // Every water (the oxygens' atoms), in order, on one thread: a site at a time over the
    // waters, its best square held in a register (the same picks as look() a water at a time).
    void all(const Frame& f, const std::vector<int>& oxygen) const {
        const Box& box = f.BoxCrd();
        taken->assign(count(), -1);
        for (std::size_t k = 0; k < count(); ++k) {
            const double* site = &(*sites)[3 * k];
            double best = r2max;
            int at = -1;
            for (std::size_t v = 0; v < oxygen.size(); ++v) {
                const double* o = f.XYZ(oxygen[v]);
                double d[3];
                for (int i = 0; i < 3; ++i)
                    d[i] = o[i] - site[i];
                if (box.HasBox()) {
                    if (bound.beyond(d, r2max))
                        continue; // no nearer than the best
                    nearest_image(box, d);
                }
                const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                if (r2 <= best) {
                    best = r2;
                    at = static_cast<int>(v);
                }
            }
            (*taken)[k] = at;
        }
    }
};

// A spinning thread's pause.
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// An array that grows without setting its entries (which are lost when it grows): the threads
// that fill it touch its fresh pages, not the one that sizes it.
template <class T> class Raw_array {
public:
    void resize(std::size_t n) {
        if (n > room_) {
            data_ = std::make_unique_for_overwrite<T[]>(n);
            room_ = n;
        }
        size_ = n;
    }
    std::size_t size() const { return size_; }
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0, room_ = 0;
};

// The summed energies of the waters that count (Waters::energies of each, added up), each
// water pair once: every water's atoms held as offsets from its oxygen, one pair grid over the
// oxygens reaching the cutoff and the widest water, and a pair's energy shared by the two when
// each has an atom of the other within the cutoff of its oxygen. Each residue of the solute
// goes to the waters it reaches from the same grid. Where a box is too small for the offsets to
// keep every atom at its image nearest the other oxygen, or the waters are of more than one
// model, sum() declines and the caller takes each water alone.
struct Water_sum {
    bool one_model = false; // every water the same atoms, charges and types, in one order
    int atoms = 0;
    std::vector<double> qq, lj_a, lj_b; // the model's atom pairs, in the kernel's order
    std::vector<int> order;             // the model's atoms in the kernel's order (oxygen first)
    std::vector<int> solute_res;        // residues of no water
    int oxygen = -1;                    // the model's atom at the oxygen
    std::vector<int> place_of;          // each of the model's atoms in the kernel's order
    Raw_array<double> oxy;              // a frame's oxygens, water order
    Raw_array<double> records;          // the kernel's records (water_pairs::Waters), cell order
    Raw_array<double> own_records;      // the same in water order
    std::vector<std::int64_t> starts;   // where each cell-ordered point's record starts
    Raw_array<double> cart;             // the oxygens in cell order, Cartesian, a component each
    Raw_array<float> single;            // in a box: the cell order's keys, rounded
    Raw_array<double> points;           // and each point's keys and record start
    std::vector<double> res_off;        // solute atoms' offsets from their residue's first
    std::vector<double> res_reach;
    std::vector<double> part; // each solute residue's sum, then each group of waters'
    water_pairs::Waters all;  // the frame's waters for the kernel
    bool every = false;       // each water against every later one (else the grid's cells)
    Pair_grid grid;
    struct Thread {
        Raw_array<double> scratch, hit_r2;
        std::vector<double> near_xyz, water_xyz, site_r2, res_keys;
        std::vector<double> res_rows, res_qq, res_lj; // a residue's waters for the kernel
        Raw_array<int> hit_id;
        std::vector<int> near, stamp; // stamp: the residue a water is near, else -1
        std::vector<int> site_water;  // the sites' best waters of this thread's
        std::vector<int> cells;       // its block's points in each grid cell
        double far2 = 0.0;            // its waters' farthest atom from their oxygen, squared
        // Its buffers for n waters of `atoms` atoms.
        void size(int atoms, std::size_t n) {
            scratch.resize(water_pairs::scratch_size(atoms, n));
            hit_id.resize(n + Pair_grid::pad);
            hit_r2.resize(n + Pair_grid::pad);
            if (stamp.size() != n)
                stamp.assign(n, -1);
        }
    };
    std::vector<Thread> threads;
    std::vector<const int*> block_cells; // each block's Thread::cells
    std::atomic<int> filled{0};          // the frame's ranges of records in cell order made
    std::atomic<int> claimed{0};         // and those a thread has taken to make
    static constexpr int chunk = 16;     // waters a task, the same on any thread count

    void setup(const Waters& w) {
        const std::size_t n = w.oxygen.size();
        atoms = n > 0 ? w.last[0] - w.first[0] : 0;
        one_model = n > 0;
        for (std::size_t v = 1; v < n && one_model; ++v) {
            one_model = w.last[v] - w.first[v] == atoms &&
                        w.oxygen[v] - w.first[v] == w.oxygen[0] - w.first[0];
            for (int b = 0; b < atoms && one_model; ++b) {
                const auto i = static_cast<std::size_t>(w.first[0] + b);
                const auto j = static_cast<std::size_t>(w.first[v] + b);
                one_model = w.q[i] == w.q[j] && w.type[i] == w.type[j];
            }
        }
        one_model = one_model && atoms <= water_pairs::max_atoms;
        const auto na = static_cast<std::size_t>(atoms);
        oxygen = n > 0 ? w.oxygen[0] - w.first[0] : -1;
        order.clear();
        if (oxygen >= 0)
            order.push_back(oxygen);
        for (int b = 0; b < atoms; ++b)
            if (b != oxygen)
                order.push_back(b);
        place_of.assign(order.size(), 0);
        for (std::size_t j = 0; j < order.size(); ++j)
            place_of[static_cast<std::size_t>(order[j])] = static_cast<int>(j);
        qq.assign(na * na, 0.0);
        lj_a.assign(na * na, 0.0);
        lj_b.assign(na * na, 0.0);
        if (one_model)
            for (std::size_t a = 0; a < na; ++a)
                for (std::size_t b = 0; b < na; ++b) {
                    const auto i = static_cast<std::size_t>(w.first[0] + order[a]);
                    const auto j = static_cast<std::size_t>(w.first[0] + order[b]);
                    const std::size_t k = static_cast<std::size_t>(w.type[i]) *
                                              static_cast<std::size_t>(w.lj.ntypes) +
                                          static_cast<std::size_t>(w.type[j]);
                    qq[a * na + b] = w.q[i] * nonbond::coulomb * w.q[j];
                    lj_a[a * na + b] = w.lj.a[k];
                    lj_b[a * na + b] = w.lj.b[k];
                }
        solute_res.clear();
        for (std::size_t r = 0; r + 1 < w.res_start.size(); ++r)
            if (w.water_of[static_cast<std::size_t>(w.res_start[r])] < 0)
                solute_res.push_back(static_cast<int>(r));
        threads.clear();
        // The records' starts follow the model's record width: made again for this one.
        starts.clear();
    }

    // The sum into total over the waters at no site of `look` (its waters found into
    // look.taken, and every water's 1 or 0 into counted); false (nothing summed) where the
    // caller must take each water alone, with `looked` telling whether the sites' waters were
    // found. beside() runs as one more task of the team (first of all, as the longest): work of
    // the frame that needs nothing of the sum but the sites' waters. It does not run where sum()
    // declines.
    template <class Beside>
    bool sum(const Frame& f, const Waters& w, const Site_look& look, std::vector<char>& counted,
             double& total, bool& looked, Beside&& beside) {
        looked = false;
        if (!one_model)
            return false;
        const Box& box = f.BoxCrd();
        const double half = half_width(box);
        const std::size_t n = w.oxygen.size();
        own_records.resize(water_pairs::record_width(atoms) * n);
        oxy.resize(3 * n);
        const int nt = kestro::threads::for_items(static_cast<long long>(n), 32);
        if (threads.size() < static_cast<std::size_t>(nt))
            threads.resize(static_cast<std::size_t>(nt));
        block_cells.resize(static_cast<std::size_t>(nt));
        // One team: a block of waters a thread, in water order, for their records, the sites'
        // waters and their cells of the grid (in the shape of the frame before, which mostly
        // holds), then on one thread the grid's shape and its cell order, each thread's range of
        // the cell order's records (each thread's tasks read most of them, in that order), then
        // one loop of tasks (the work beside, the solute's residues, then groups of waters),
        // each summed whole on one thread.
        constexpr std::size_t first = 1;
        bool ok = false;
        filled.store(0, std::memory_order_relaxed);
        claimed.store(0, std::memory_order_relaxed);
        double* const keys = grid.key_room(n); // the oxygens' keys, made by their blocks
        const bool counting = grid.can_count(n);
        const std::array<int, 3> counted_shape = grid.cells_along();
#pragma omp parallel num_threads(nt)
        {
            const auto me = static_cast<std::size_t>(omp_get_thread_num());
            const auto team = static_cast<std::size_t>(omp_get_num_threads());
            Thread& t = threads[me];
            t.size(atoms, n); // its pages first touched on this thread
            look.start(t.site_r2, t.site_water);
            t.far2 = 0.0;
            // Its waters in water order, as look() needs.
            const std::size_t v0 = n * me / team, v1 = n * (me + 1) / team;
            for (std::size_t v = v0; v < v1; ++v) {
                t.far2 = std::max(t.far2, place(f, w, v, half));
                Pair_grid::key_of(box, &oxy[3 * v], keys + 3 * v);
                look.look(box, &oxy[3 * v], static_cast<int>(v), t.site_r2, t.site_water);
            }
            if (counting) {
                t.cells.assign(grid.cells(), 0);
                grid.count_cells(v0, v1, t.cells.data());
                block_cells[me] = t.cells.data();
            }
#pragma omp barrier
#pragma omp single
            {
                double far2 = 0.0;
                for (std::size_t i = 0; i < team; ++i)
                    far2 = std::max(far2, threads[i].far2);
                exclude(look, static_cast<int>(team), counted);
                ok = shape(f, w, half, std::sqrt(far2));
                if (ok) {
                    std::size_t blocks = team;
                    if (!counting || !grid.periodic() || grid.cells_along() != counted_shape) {
                        t.cells.assign(grid.cells(), 0);
                        grid.count_cells(0, n, t.cells.data());
                        block_cells[0] = t.cells.data();
                        blocks = 1;
                    }
                    grid.start_cells(std::span<const int* const>(block_cells.data(), blocks));
                    grid.place_cells();
                    choose_road(n);
                }
            }
            if (ok) {
                // The cell order's records in `pieces` ranges, taken by the first tasks; a task
                // that reads them first takes any range no thread has taken yet, then waits for
                // those under way, so the wait ends whatever order the tasks are handed out in.
                const std::size_t pieces = team;
                const auto make_pieces = [&] {
                    for (int p = claimed.fetch_add(1, std::memory_order_relaxed);
                         p < static_cast<int>(pieces);
                         p = claimed.fetch_add(1, std::memory_order_relaxed)) {
                        const auto at = static_cast<std::size_t>(p);
                        const std::size_t k0 = n * at / pieces, k1 = n * (at + 1) / pieces;
                        grid.key_cells(k0, k1);
                        for (std::size_t k = k0; k < k1; ++k)
                            fill(k);
                        filled.fetch_add(1, std::memory_order_release);
                    }
                };
                const auto tasks = static_cast<long long>(pieces + first + part.size());
                // The team's end is the loop's wait.
#pragma omp for schedule(dynamic) nowait
                for (long long task = 0; task < tasks; ++task) {
                    const auto at = static_cast<std::size_t>(task);
                    if (at < pieces) {
                        make_pieces();
                    } else if (at < pieces + first) {
                        beside();
                    } else {
                        make_pieces();
                        while (filled.load(std::memory_order_acquire) < static_cast<int>(pieces))
                            pause();
                        part[at - pieces - first] =
                            task_sum(f, w, at - pieces - first, counted, half, t);
                    }
                }
            }
        }
        looked = true;
        if (!ok)
            return false;
        total = 0.0;
        for (const double e : part)
            total += e;
        return true;
    }

    // The sites' waters from the threads' bests (the nearest, then the last in water order: as
    // one thread finds them), and each water's 1 or 0 into counted and its record.
    void exclude(const Site_look& look, int nt, std::vector<char>& counted) {
        std::vector<int>& taken = *look.taken;
        taken.assign(look.count(), -1);
        for (std::size_t k = 0; k < look.count(); ++k) {
            double best = look.r2max;
            for (int i = 0; i < nt; ++i) {
                const Thread& t = threads[static_cast<std::size_t>(i)];
                if (t.site_r2[k] < best || (t.site_r2[k] == best && t.site_water[k] > taken[k])) {
                    best = t.site_r2[k];
                    taken[k] = t.site_water[k];
                }
            }
        }
        counted.assign(oxy.size() / 3, 1);
        const std::size_t width = water_pairs::record_width(atoms);
        for (const int v : taken)
            if (v >= 0) {
                const auto u = static_cast<std::size_t>(v);
                counted[u] = 0;
                own_records[width * u + 3 * static_cast<std::size_t>(atoms - 1)] = 0.0;
            }
    }

    // Water v's oxygen and its kernel record (its atoms' offsets from the oxygen after the
    // oxygen, in the kernel's order, then 1: it counts, then zeros); the square of its farthest
    // atom from the oxygen.
    double place(const Frame& f, const Waters& w, std::size_t v, double half) {
        const auto na = static_cast<std::size_t>(atoms);
        const double* o = f.XYZ(w.oxygen[v]);
        std::copy(o, o + 3, &oxy[3 * v]);
        double* out = &own_records[water_pairs::record_width(atoms) * v];
        double far2 = 0.0;
        for (std::size_t j = 1; j < na; ++j) {
            double* d = out + 3 * (j - 1);
            offset(f, f.BoxCrd(), o, w.first[v] + order[j], half, d);
            far2 = std::max(far2, d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        }
        out[3 * (na - 1)] = 1.0;
        std::fill(out + 3 * (na - 1) + 1, out + water_pairs::record_width(atoms), 0.0);
        return far2;
    }

    // Water v's atoms' offsets from its oxygen (3 an atom, the topology's order) into out.
    void water_offsets(std::size_t v, double* out) const {
        const double* r = &own_records[water_pairs::record_width(atoms) * v];
        for (std::size_t b = 0; b < static_cast<std::size_t>(atoms); ++b) {
            const auto j = static_cast<std::size_t>(place_of[b]);
            for (std::size_t i = 0; i < 3; ++i)
                out[3 * b + i] = j == 0 ? 0.0 : r[3 * (j - 1) + i];
        }
    }

    // The shape of the grid of the oxygens (keyed by place's loop) for the widest water, and
    // room for the waters' records in its cell order (made by fill()); false where the box is
    // too small for the offsets.
    bool shape(const Frame& f, const Waters& w, double half, double widest) {
        const std::size_t n = w.oxygen.size();
        // A neighbour's oxygen lies within cut + widest; its atoms and the asking water's stay
        // at their nearest images while that plus the widest water is under half the width.
        const double reach_all = (w.cut + widest) * (1.0 + 1e-9) + 1e-9;
        if (!(reach_all + widest < half * (1.0 - 1e-9)))
            return false;
        // Cells half the reach wide: a search's cells hold a third fewer points beyond it.
        grid.shape_keyed(reach_all, f.BoxCrd(), 2);
        if (grid.images_overlap())
            return false;
        res_off.resize(3 * static_cast<std::size_t>(f.Natom()));
        res_reach.resize(solute_res.size());
        const std::size_t stride = water_pairs::row_stride(n);
        // Where the records start (in cell order, a record after another: the same every frame)
        // and the Cartesian rows, their points filled by fill(); the pads past them.
        const std::size_t width = water_pairs::record_width(atoms);
        if (starts.size() != n + Pair_grid::pad) {
            starts.assign(n + Pair_grid::pad, 0);
            for (std::size_t k = 0; k < n; ++k)
                starts[k] = static_cast<std::int64_t>(width * k);
        }
        cart.resize(3 * stride);
        for (std::size_t i = 0; i < 3; ++i)
            std::fill(cart.data() + i * stride + n, cart.data() + (i + 1) * stride, 1e300);
        part.assign(solute_res.size() + (n + chunk - 1) / chunk, 0.0);
        all.atoms = atoms;
        all.n = static_cast<int>(n);
        all.oxygens = oxy.data();
        all.ids = grid.cell_ids();
        all.starts = starts.data();
        all.stride = stride;
        all.x = cart.data();
        all.y = all.x + stride;
        all.z = all.y + stride;
        all.qq = qq.data();
        all.lj_a = lj_a.data();
        all.lj_b = lj_b.data();
        all.fx = all.fy = all.fz = nullptr;
        all.points = nullptr;
        if (grid.periodic()) {
            single.resize(3 * stride);
            for (std::size_t i = 0; i < 3; ++i)
                std::fill(single.data() + i * stride + n, single.data() + (i + 1) * stride, 0.0f);
            points.resize(4 * n);
        }
        records.resize(width * n);
        all.records = records.data();
        return true;
    }

    // Once the grid's cells start: where the cells a search visits hold as many points as the
    // box or more (a box not much wider than the reach), each water takes every later one
    // instead, at the image rounding its fractional difference gives: the nearest, as the reach
    // is under half every width.
    void choose_road(std::size_t n) {
        long visited = 0;
        if (n > 0) {
            double s[3];
            grid.near_ranges(&oxy[0], s, [&](int first, int last) { visited += last - first; });
        }
        every = visited >= static_cast<long>(n);
        if (every && grid.periodic()) {
            all.fx = single.data();
            all.fy = all.fx + all.stride;
            all.fz = all.fy + all.stride;
            all.points = points.data();
        }
    }

    // The residues that may have an atom within the cutoff of water v's oxygen, in residue
    // order (those that have, and others): each water whose oxygen is within the grid's reach
    // (the cutoff and the widest water), and each solute residue with an atom not surely
    // beyond the cutoff. Once the grid's cells start.
    void near_residues(const Frame& f, const Waters& w, std::size_t v,
                       std::vector<int>& out) const {
        out.clear();
        const Box& box = f.BoxCrd();
        const double* o = &oxy[3 * v];
        const double cut2 = w.cut * w.cut;
        const Image_bound bound = box.HasBox() ? Image_bound(box) : Image_bound();
        for (const int r : solute_res)
            for (int a = w.res_start[static_cast<std::size_t>(r)];
                 a < w.res_start[static_cast<std::size_t>(r) + 1]; ++a) {
                const double* p = f.XYZ(a);
                double d[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
                const bool maybe =
                    box.HasBox() ? !bound.beyond(d, cut2)
                                 : d[0] * d[0] + d[1] * d[1] + d[2] * d[2] <= cut2 * (1.0 + 1e-6);
                if (maybe) {
                    out.push_back(r);
                    break;
                }
            }
        grid.near(o, [&](int j, double, double, double, double) {
            out.push_back(w.residue[static_cast<std::size_t>(j)]);
        });
        std::sort(out.begin(), out.end());
    }

    // The cell-ordered point k's record (its own in water order); on the cells' road its oxygen
    // in Cartesian coordinates, where each water takes every later one in a box its keys for the
    // kernel's first look and its point.
    void fill(std::size_t k) {
        const std::size_t stride = all.stride;
        const std::size_t width = water_pairs::record_width(atoms);
        const auto v = static_cast<std::size_t>(all.ids[k]);
        std::copy_n(&own_records[width * v], width, &records[width * k]);
        const double key[3] = {grid.cell_x()[k], grid.cell_y()[k], grid.cell_z()[k]};
        if (all.points != nullptr) {
            for (std::size_t i = 0; i < 3; ++i) {
                single[i * stride + k] = static_cast<float>(key[i]);
                points[4 * k + i] = key[i];
            }
            points[4 * k + 3] = std::bit_cast<double>(starts[k]);
        } else if (!every) {
            const double* u = grid.cell_rows();
            for (std::size_t i = 0; i < 3; ++i)
                cart[i * stride + k] = grid.periodic()
                                           ? key[0] * u[i] + key[1] * u[3 + i] + key[2] * u[6 + i]
                                           : key[i];
        }
    }

    // Task `at`: a solute residue's sum, or a group of waters' (each pair from the water
    // earlier in cell order).
    double task_sum(const Frame& f, const Waters& w, std::size_t at,
                    const std::vector<char>& counted, double half, Thread& t) {
        const std::size_t nres = solute_res.size();
        if (at < nres) {
            res_offsets(f, w, half, at);
            return solute_sum(f, w, at, counted, half, t);
        }
        const std::size_t n = w.oxygen.size();
        const std::size_t k0 = (at - nres) * chunk;
        return water_pairs::group_sum(grid, all, static_cast<int>(k0),
                                      static_cast<int>(std::min(n, k0 + chunk)), every,
                                      w.cut * w.cut, t.scratch.data());
    }

    // Solute residue r's atoms' offsets from its first atom, and its reach (its task's alone).
    void res_offsets(const Frame& f, const Waters& w, double half, std::size_t r) {
        const Box& box = f.BoxCrd();
        const int a0 = w.res_start[static_cast<std::size_t>(solute_res[r])];
        const int a1 = w.res_start[static_cast<std::size_t>(solute_res[r]) + 1];
        double far2 = 0.0;
        for (int a = a0; a < a1; ++a) {
            double* d = &res_off[3 * static_cast<std::size_t>(a)];
            offset(f, box, f.XYZ(a0), a, half, d);
            far2 = std::max(far2, d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        }
        res_reach[r] = std::sqrt(far2);
    }

    // Solute residue r's energies with the counted waters it has an atom within the cutoff of.
    double solute_sum(const Frame& f, const Waters& w, std::size_t r,
                      const std::vector<char>& counted, double half, Thread& t) const {
        const int a0 = w.res_start[static_cast<std::size_t>(solute_res[r])];
        const int a1 = w.res_start[static_cast<std::size_t>(solute_res[r]) + 1];
        const double cut2 = w.cut * w.cut;
        const int tick = static_cast<int>(r);
        t.near.clear();
        if (every && grid.periodic()) {
            // Where a search visits every water: every water against each atom at once, in
            // cell order.
            const std::size_t nr = static_cast<std::size_t>(a1 - a0);
            t.res_keys.resize(3 * nr);
            for (std::size_t b = 0; b < nr; ++b)
                Pair_grid::key_of(f.BoxCrd(), f.XYZ(a0 + static_cast<int>(b)), &t.res_keys[3 * b]);
            const std::size_t m = water_pairs::near_points(grid, w.oxygen.size(), t.res_keys.data(),
                                                           nr, cut2, t.hit_id.data());
            for (std::size_t h = 0; h < m; ++h) {
                const int v = grid.cell_ids()[t.hit_id[h]];
                if (counted[static_cast<std::size_t>(v)])
                    t.near.push_back(v);
            }
        } else {
            for (int a = a0; a < a1; ++a) {
                double s[3];
                grid.near_runs_in_reach(f.XYZ(a), s, [&](int first, int last) {
                    const std::size_t m =
                        pair_hits::hits(grid, s, first, last, t.hit_id.data(), t.hit_r2.data());
                    for (std::size_t h = 0; h < m; ++h) {
                        const auto v = static_cast<std::size_t>(t.hit_id[h]);
                        if (t.hit_r2[h] < cut2 && counted[v] && t.stamp[v] != tick) {
                            t.stamp[v] = tick;
                            t.near.push_back(static_cast<int>(v));
                        }
                    }
                });
            }
        }
        // The waters whose every atom of the residue is within half the width of their oxygen at
        // the image of the residue's first atom (so at its own nearest image), a vector of them
        // at a time; the others each alone.
        const Box& box = f.BoxCrd();
        const auto na = static_cast<std::size_t>(atoms);
        const auto nr = static_cast<std::size_t>(a1 - a0);
        const std::size_t stride = water_pairs::residue_stride(t.near.size());
        t.res_rows.resize(water_pairs::residue_rows(atoms) * stride);
        const double* const res = &res_off[3 * static_cast<std::size_t>(a0)];
        double sum = 0.0;
        std::size_t m = 0;
        for (const int v : t.near) {
            const auto vv = static_cast<std::size_t>(v);
            double d0[3];
            offset(f, box, &oxy[3 * vv], a0, half, d0);
            bool whole = true;
            for (std::size_t b = 0; b < nr && whole; ++b) {
                double r2 = 0.0;
                for (std::size_t i = 0; i < 3; ++i)
                    r2 += (d0[i] + res[3 * b + i]) * (d0[i] + res[3 * b + i]);
                whole = r2 < half * half;
            }
            if (!whole) {
                sum += solute_energy(f, w, v, r, half, t);
                continue;
            }
            for (std::size_t i = 0; i < 3; ++i)
                t.res_rows[i * stride + m] = d0[i];
            double at[3 * water_pairs::max_atoms];
            water_offsets(vv, at);
            for (std::size_t j = 0; j < 3 * na; ++j)
                t.res_rows[(3 + j) * stride + m] = at[j];
            ++m;
        }
        // The waters' model (every water's charges and types are the first's) with the residue.
        const auto q0 = static_cast<std::size_t>(w.first[0]);
        t.res_qq.resize(na * nr);
        t.res_lj.resize(2 * na * nr);
        for (std::size_t a = 0; a < na; ++a)
            for (std::size_t b = 0; b < nr; ++b) {
                const auto j = static_cast<std::size_t>(a0) + b;
                const std::size_t k = static_cast<std::size_t>(w.type[q0 + a]) *
                                          static_cast<std::size_t>(w.lj.ntypes) +
                                      static_cast<std::size_t>(w.type[j]);
                t.res_qq[a * nr + b] = w.q[q0 + a] * nonbond::coulomb * w.q[j];
                t.res_lj[a * nr + b] = w.lj.a[k];
                t.res_lj[na * nr + a * nr + b] = w.lj.b[k];
            }
        water_pairs::Residue_waters rw;
        rw.atoms = atoms;
        rw.nr = static_cast<int>(nr);
        rw.res = res;
        rw.qq = t.res_qq.data();
        rw.lj_a = t.res_lj.data();
        rw.lj_b = rw.lj_a + na * nr;
        rw.m = m;
        rw.stride = stride;
        rw.rows = t.res_rows.data();
        sum += water_pairs::residue_sum(rw);
        // Back to none for the next residue this thread takes (a residue's number is its stamp).
        for (const int v : t.near)
            t.stamp[static_cast<std::size_t>(v)] = -1;
        return sum;
    }

    // Water v's energy with solute residue r.
    double solute_energy(const Frame& f, const Waters& w, int v, std::size_t r, double half,
                         Thread& t) const {
        const Box& box = f.BoxCrd();
        const int a0 = w.res_start[static_cast<std::size_t>(solute_res[r])];
        const int a1 = w.res_start[static_cast<std::size_t>(solute_res[r]) + 1];
        const auto na = static_cast<std::size_t>(atoms);
        const auto nr = static_cast<std::size_t>(a1 - a0);
        const auto vv = static_cast<std::size_t>(v);
        const double* o = &oxy[3 * vv];
        // The residue's atoms from the water's oxygen: by its first atom's image where the
        // residue is within half the width of it, else each atom alone.
        double d0[3];
        offset(f, box, o, a0, half, d0);
        const bool whole =
            std::sqrt(d0[0] * d0[0] + d0[1] * d0[1] + d0[2] * d0[2]) + res_reach[r] < half;
        t.near_xyz.resize(3 * nr);
        for (std::size_t b = 0; b < nr; ++b) {
            double* x = &t.near_xyz[3 * b];
            if (whole) {
                const double* rb = &res_off[3 * (static_cast<std::size_t>(a0) + b)];
                for (int i = 0; i < 3; ++i)
                    x[i] = d0[i] + rb[i];
            } else {
                offset(f, box, o, a0 + static_cast<int>(b), 0.0, x);
            }
        }
        const auto q0 = static_cast<std::size_t>(w.first[vv]);
        const auto r0 = static_cast<std::size_t>(a0);
        nonbond::Input in;
        t.water_xyz.resize(3 * na);
        water_offsets(vv, t.water_xyz.data());
        in.first = {t.water_xyz, std::span<const double>(&w.q[q0], na),
                    std::span<const int>(&w.type[q0], na)};
        in.second = {t.near_xyz, std::span<const double>(&w.q[r0], nr),
                     std::span<const int>(&w.type[r0], nr)};
        in.lj = &w.lj;
        in.excluded = &w.none;
        double vdw = 0.0, elec = 0.0;
        nonbond::energies(in, vdw, elec, {}, {});
        return vdw + elec;
    }
};

// The counted waters' energies summed, each water's whole on one thread, added up in the
// waters' order: the same sum on any thread count. free and free_e: buffers.
double each_alone(Waters& w, const Frame& f, const std::vector<char>& counted,
                  std::vector<int>& free, std::vector<double>& free_e) {
    free.clear();
    for (int v = 0; v < static_cast<int>(w.oxygen.size()); ++v)
        if (counted[static_cast<std::size_t>(v)])
            free.push_back(v);
    const auto m = static_cast<long long>(free.size());
    free_e.assign(free.size(), 0.0);
    const int threads = kestro::threads::for_items(m, 4);
    w.ensure_scratch(threads);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (long long i = 0; i < m; ++i) {
        const auto u = static_cast<std::size_t>(i);
        double e_solute = 0.0, e_water = 0.0;
        w.energies(f, free[u], w.scratch[static_cast<std::size_t>(omp_get_thread_num())], e_solute,
                   e_water);
        free_e[u] = e_solute + e_water;
    }
    double sum = 0.0;
    for (const double e : free_e)
        sum += e;
    return sum;
}

// "Error: <what>: frame n gives a non-finite energy ..." and false, or true.
bool finite_energy(double e, int frameNum, const char* what) {
    if (std::isfinite(e))
        return true;
    refuse(std::string("Error: ") + what + ": frame " + std::to_string(frameNum + 1) +
           " gives a non-finite energy (two atoms at one point).");
    return false;
}
} // namespace

// ---- gist ----------------------------------------------------------------------------------

struct Action_GIST::State {
    Waters w;
    std::string solvent = ":WAT";
    bool centred = false;
    double centre[3] = {0, 0, 0}, corner[3] = {0, 0, 0};
    long n[3] = {40, 40, 40};
    double spacing = 0.5, rho0 = 0.0334;
    std::vector<Held<DataSet>> sets; // grid, pop, gO, Esw, Eww, dEsw, dEww, Strans
    std::vector<double> pop, esw, eww;
    // Each cube's water orientations (a rotation matrix, 9 values, each) and their nearest
    // neighbours' angular distances.
    std::vector<std::vector<double>> turns, nearest;
    std::vector<std::size_t> changed; // the cubes given a water this frame
    std::vector<int> inside;          // this frame's waters in the grid, and their cubes
    std::vector<std::size_t> cube;
    std::vector<double> e_solute, e_water;
    std::vector<double> s_orient; // each cube's entropy over k of one water
    bool placed = false;
    int frames = 0;
};

namespace {
// The rotation of a water's own axes (x along the H-O-H bisector, z normal to the plane) into the
// frame's: rows x, y, z into r; false when the hydrogens give no plane.
bool water_axes(const double* o, const double* h1, const double* h2, const Box& box, double* r) {
    double a[3] = {h1[0] - o[0], h1[1] - o[1], h1[2] - o[2]};
    double b[3] = {h2[0] - o[0], h2[1] - o[1], h2[2] - o[2]};
    if (box.HasBox()) {
        nearest_image(box, a);
        nearest_image(box, b);
    }
    double* x = r;
    double* y = r + 3;
    double* z = r + 6;
    for (int i = 0; i < 3; ++i)
        x[i] = a[i] + b[i];
    z[0] = a[1] * b[2] - a[2] * b[1];
    z[1] = a[2] * b[0] - a[0] * b[2];
    z[2] = a[0] * b[1] - a[1] * b[0];
    const double nx = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    const double nz = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    if (!(nx > 1e-12) || !(nz > 1e-12))
        return false;
    for (int i = 0; i < 3; ++i) {
        x[i] /= nx;
        z[i] /= nz;
    }
    y[0] = z[1] * x[2] - z[2] * x[1];
    y[1] = z[2] * x[0] - z[0] * x[2];
    y[2] = z[0] * x[1] - z[1] * x[0];
    return true;
}

// The angle of the rotation between two orientations: acos((tr(A B^T) - 1) / 2).
double turn_angle(const double* a, const double* b) {
    double t = 0.0;
    for (int i = 0; i < 9; ++i)
        t += a[i] * b[i];
    return std::acos(std::clamp(0.5 * (t - 1.0), -1.0, 1.0));
}

// Entropy (over k) of one water of a cube relative to even orientations, from the N
// orientations' nearest-neighbour angles w_i: gamma + (1/N) sum ln(N (w_i - sin w_i) / pi),
// 8 pi (w - sin w) being the volume within angle w of the rotations' 8 pi^2.
double orientation_entropy(const std::vector<double>& nearest) {
    constexpr double euler_gamma = 0.57721566490153286;
    const double n = static_cast<double>(nearest.size());
    if (nearest.size() < 2)
        return 0.0;
    double sum = 0.0;
    for (double w : nearest) {
        // w - sin w by its series below 1e-3 (the difference loses its digits there).
        const double v = w < 1e-3 ? w * w * w / 6.0 * (1.0 - w * w / 20.0) : w - std::sin(w);
        sum += std::log(n * std::max(v, 1e-300) / pi);
    }
    return euler_gamma + sum / n;
}
} // namespace

Action_GIST::Action_GIST() : s_(std::make_unique<State>()) {}
Action_GIST::~Action_GIST() = default;

void Action_GIST::Help() const {
    output_line(
        "gist [name <set>] [solvent <mask>] [centre <x,y,z>] [counts <nx,ny,nz>]\n"
        "    [spacing <d>] [density <rho0>] [cut <r>]\n"
        "  Waters (the residues of the solvent mask, :WAT; their first oxygen) on a grid of\n"
        "  counts (40,40,40) cubes of side d (0.5 Å) about centre (the solute's centre, every\n"
        "  atom not solvent, at the first frame; without a solute, the oxygens' centre). Sets:\n"
        "  grid (nx, ny, nz, corner x, y, z, spacing), then a value a cube (x slowest): pop\n"
        "  (oxygens counted over the frames), gO (their density over rho0, 0.0334 Å^-3),\n"
        "  Esw and Eww (mean energy, kcal/mol, of a water of the cube with the solute and with\n"
        "  the other waters), dEsw and dEww (the cube's energy a frame; dEww halved, each\n"
        "  water pair shared), Strans (-k rho0 V g ln g, kcal/mol/K). Energies are vacuum\n"
        "  Lennard-Jones + Coulomb from the topology with the whole residues that have an\n"
        "  atom within cut (12 Å) of the water's oxygen, each atom at its image nearest the\n"
        "  oxygen. Sorient: the orientational entropy (kcal/mol/K a frame) of the cube's\n"
        "  waters relative to even orientations, k N/frames (gamma + <ln(N (w - sin w) /\n"
        "  pi)>), w each orientation's nearest neighbour's angle among the cube's N.");
}

Action::RetType Action_GIST::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"gist"});
    State& s = *s_;
    const std::string name = args.GetStringKey("name");
    const std::string solvent = args.GetStringKey("solvent");
    if (!solvent.empty())
        s.solvent = solvent;
    std::vector<double> v;
    const std::string centre = args.GetStringKey("centre");
    if (!centre.empty()) {
        if (!number_list(centre, v) || v.size() != 3 ||
            std::any_of(v.begin(), v.end(), [](double x) { return std::fabs(x) > 1e6; })) {
            refuse("Error: gist: centre '" + centre +
                   "' is not three numbers x,y,z (Å, at most 1e6 in size).");
            return ERR;
        }
        std::copy(v.begin(), v.end(), s.centre);
        s.centred = true;
    }
    const std::string counts = args.GetStringKey("counts");
    if (!counts.empty()) {
        bool ok = number_list(counts, v) && v.size() == 3;
        for (std::size_t i = 0; ok && i < 3; ++i)
            ok = v[i] >= 1.0 && v[i] <= 1000.0 && v[i] == std::floor(v[i]);
        if (!ok || v[0] * v[1] * v[2] > 4e6) {
            refuse("Error: gist: counts '" + counts +
                   "' is not three whole numbers nx,ny,nz from 1 to 1000 with at most "
                   "4000000 cubes (each holds ten values and its waters' orientations).");
            return ERR;
        }
        for (int i = 0; i < 3; ++i)
            s.n[i] = static_cast<long>(v[static_cast<std::size_t>(i)]);
    }
    if (!key_in(args, "spacing", 0.5, 0.01, 100.0, s.spacing, "gist") ||
        !key_in(args, "density", 0.0334, 1e-6, 10.0, s.rho0, "gist") ||
        !key_in(args, "cut", 12.0, 0.1, 1e4, s.w.cut, "gist"))
        return ERR;
    s.w.solvent = AtomMask(s.solvent);
    if (!make_sets(init, name, "GIST",
                   {"grid", "pop", "gO", "Esw", "Eww", "dEsw", "dEww", "Strans", "Sorient"}, s.sets,
                   "gist"))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_GIST::Setup(ActionSetup& setup) {
    State& s = *s_;
    const RetType r = s.w.setup(*setup.Top(), "gist");
    if (r != OK)
        return r;
    const std::size_t cells = static_cast<std::size_t>(s.n[0] * s.n[1] * s.n[2]);
    if (s.pop.empty()) {
        s.pop.assign(cells, 0.0);
        s.esw.assign(cells, 0.0);
        s.eww.assign(cells, 0.0);
        s.turns.assign(cells, {});
        s.s_orient.assign(cells, 0.0);
        s.nearest.assign(cells, {});
    }
    return OK;
}

Action::RetType Action_GIST::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    if (!s.placed) {
        if (!s.centred) {
            if (s.w.solute.Nselected() > 0) {
                for (int a : s.w.solute)
                    for (int i = 0; i < 3; ++i)
                        s.centre[i] += f.XYZ(a)[i] / s.w.solute.Nselected();
            } else {
                // No solute: the waters' centre.
                for (int o : s.w.oxygen)
                    for (int i = 0; i < 3; ++i)
                        s.centre[i] += f.XYZ(o)[i] / static_cast<double>(s.w.oxygen.size());
            }
        }
        for (int i = 0; i < 3; ++i)
            s.corner[i] = s.centre[i] - 0.5 * static_cast<double>(s.n[i]) * s.spacing;
        for (int i = 0; i < 3; ++i) {
            put(s.sets[0], i, static_cast<double>(s.n[i]));
            put(s.sets[0], 3 + i, s.corner[i]);
        }
        put(s.sets[0], 6, s.spacing);
        s.placed = true;
    }
    s.w.prepare(f);
    std::vector<std::size_t>& changed = s.changed;
    changed.clear();
    s.inside.clear();
    s.cube.clear();
    for (int w = 0; w < static_cast<int>(s.w.oxygen.size()); ++w) {
        const double* o = f.XYZ(s.w.oxygen[static_cast<std::size_t>(w)]);
        long c[3];
        bool inside = true;
        for (int i = 0; i < 3 && inside; ++i) {
            const double t = std::floor((o[i] - s.corner[i]) / s.spacing);
            inside = t >= 0.0 && t < static_cast<double>(s.n[i]);
            c[i] = inside ? static_cast<long>(t) : 0;
        }
        if (!inside)
            continue;
        s.inside.push_back(w);
        s.cube.push_back(static_cast<std::size_t>((c[0] * s.n[1] + c[1]) * s.n[2] + c[2]));
    }
    // Each water's energies whole on one thread, added up afterwards in the waters' order: the
    // same sums on any thread count.
    const long long m = static_cast<long long>(s.inside.size());
    s.e_solute.assign(s.inside.size(), 0.0);
    s.e_water.assign(s.inside.size(), 0.0);
    const int threads = kestro::threads::for_items(m, 4);
    s.w.ensure_scratch(threads);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (long long i = 0; i < m; ++i) {
        const std::size_t u = static_cast<std::size_t>(i);
        s.w.energies(f, s.inside[u], s.w.scratch[static_cast<std::size_t>(omp_get_thread_num())],
                     s.e_solute[u], s.e_water[u]);
    }
    for (std::size_t u = 0; u < s.inside.size(); ++u) {
        const int w = s.inside[u];
        const std::size_t k = s.cube[u];
        const double* o = f.XYZ(s.w.oxygen[static_cast<std::size_t>(w)]);
        const double e_solute = s.e_solute[u], e_water = s.e_water[u];
        if (!finite_energy(e_solute + e_water, frameNum, "gist"))
            return ERR;
        s.pop[k] += 1.0;
        s.esw[k] += e_solute;
        s.eww[k] += e_water;
        const int h1 = s.w.hydrogens[2 * static_cast<std::size_t>(w)];
        const int h2 = s.w.hydrogens[2 * static_cast<std::size_t>(w) + 1];
        double r[9];
        if (h1 >= 0 && water_axes(o, f.XYZ(h1), f.XYZ(h2), f.BoxCrd(), r)) {
            std::vector<double>& t = s.turns[k];
            std::vector<double>& nn = s.nearest[k];
            double mine = pi;
            for (std::size_t j = 0; j < nn.size(); ++j) {
                const double a = turn_angle(r, &t[9 * j]);
                nn[j] = std::min(nn[j], a);
                mine = std::min(mine, a);
            }
            t.insert(t.end(), r, r + 9);
            nn.push_back(mine);
            changed.push_back(k);
        }
    }
    for (std::size_t k : changed)
        s.s_orient[k] = orientation_entropy(s.nearest[k]);
    ++s.frames;
    return OK;
}

// The cubes' sets from the sums of the frames, once at the end: a frame's cost follows its
// waters, not the grid.
void Action_GIST::Finish() {
    State& s = *s_;
    if (s.frames == 0)
        return;
    const double volume = s.spacing * s.spacing * s.spacing;
    const double nf = static_cast<double>(s.frames);
    const std::size_t cubes = s.pop.size();
    std::vector<double> v(cubes);
    const auto each = [&](std::size_t set, auto value) {
        for (std::size_t k = 0; k < cubes; ++k)
            v[k] = value(k);
        result_sets::fill(s.sets[set], v);
    };
    const auto g = [&](std::size_t k) { return s.pop[k] / (nf * s.rho0 * volume); };
    const auto per = [&](std::size_t k) { return s.pop[k] > 0.0 ? 1.0 / s.pop[k] : 0.0; };
    each(1, [&](std::size_t k) { return s.pop[k]; });
    each(2, g);
    each(3, [&](std::size_t k) { return s.esw[k] * per(k); });
    each(4, [&](std::size_t k) { return s.eww[k] * per(k); });
    each(5, [&](std::size_t k) { return s.esw[k] / nf; });
    each(6, [&](std::size_t k) { return 0.5 * s.eww[k] / nf; });
    each(7, [&](std::size_t k) {
        const double gk = g(k);
        return gk > 0.0 ? -k_boltzmann * s.rho0 * volume * gk * std::log(gk) : 0.0;
    });
    each(8, [&](std::size_t k) { return k_boltzmann * s.s_orient[k] * s.pop[k] / nf; });
}

bool read_sites(const std::string& text, const std::string& source, std::vector<double>& xyz,
                std::string& error) {
    std::size_t at = 0;
    for (long line_no = 1; at < text.size(); ++line_no) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string where = source + " line " + std::to_string(line_no);
        double v[3];
        if (line.rfind("ATOM", 0) == 0 || line.rfind("HETATM", 0) == 0) {
            if (line.size() < 54) {
                error = where + ": an ATOM/HETATM record shorter than its coordinate columns "
                                "(31-54); give the full record.";
                return false;
            }
            for (int i = 0; i < 3; ++i) {
                const std::string field = line.substr(30 + 8 * static_cast<std::size_t>(i), 8);
                char* stop = nullptr;
                v[i] = std::strtod(field.c_str(), &stop);
                while (stop != nullptr && *stop == ' ')
                    ++stop;
                if (stop == field.c_str() || *stop != '\0' || !std::isfinite(v[i])) {
                    error = where + ": coordinate column " + std::to_string(i + 1) + " '" + field +
                            "' is not a finite number.";
                    return false;
                }
            }
        } else {
            std::size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] == '#')
                continue;
            // A line of words is passed over; one whose first word is a number (nan and inf
            // among them) is a centre, held to the rule below.
            const std::string head = line.substr(first, line.find_first_of(" \t", first) - first);
            char* head_end = nullptr;
            std::strtod(head.c_str(), &head_end);
            if (std::isalpha(static_cast<unsigned char>(line[first])) != 0 &&
                head_end != head.c_str() + head.size())
                continue;
            std::istringstream words(line);
            std::string w;
            int n = 0;
            while (words >> w) {
                char* stop = nullptr;
                const double x = std::strtod(w.c_str(), &stop);
                if (n >= 3 || *stop != '\0' || !std::isfinite(x)) {
                    error = where + ": '" + line.substr(first, 80) +
                            "' is not three numbers x y z (Å).";
                    return false;
                }
                v[n++] = x;
            }
            if (n != 3) {
                error =
                    where + ": '" + line.substr(first, 80) + "' is not three numbers x y z (Å).";
                return false;
            }
        }
        if (std::fabs(v[0]) > 1e6 || std::fabs(v[1]) > 1e6 || std::fabs(v[2]) > 1e6) {
            error = where + ": a centre beyond 1e6 Å.";
            return false;
        }
        if (xyz.size() >= 3 * 10000) {
            error = where + ": more than 10000 sites.";
            return false;
        }
        xyz.insert(xyz.end(), v, v + 3);
    }
    return true;
}

// ---- spam ----------------------------------------------------------------------------------

struct Action_Spam::State {
    Waters w;
    std::string solvent = ":WAT";
    std::vector<double> sites; // 3 a site
    double radius = 2.5, temperature = 300.0, bulk = 0.0;
    bool bulk_given = false;
    std::vector<Held<DataSet>> sets; // water:k, energy:k for each site, then occupancy, mean, dG
    std::vector<std::vector<double>> site_e;
    std::vector<int> taken;       // water at each site this frame, -1 for none
    std::vector<char> counted;    // this frame's waters at no site (1)
    std::vector<double> site_now; // this frame's energy of each site's water
    std::vector<int> free;        // and their numbers and energies, each water alone
    std::vector<double> free_e;
    std::vector<int> near_res; // the residues near a site's water
    Water_sum pairs;
    double bulk_sum = 0.0;
    long bulk_count = 0;
    int frames = 0;
};

Action_Spam::Action_Spam() : s_(std::make_unique<State>()) {}
Action_Spam::~Action_Spam() = default;

void Action_Spam::Help() const {
    output_line(
        "spam [name <set>] sites <x,y,z[,x,y,z...]> | sitefile <file> [solvent <mask>]\n"
        "    [radius <r>] [cut <r>] [temperature <T>] [bulk <E>]\n"
        "  sitefile: PDB ATOM/HETATM records or lines of x y z (after the sites' list).\n"
        "  For each site (a centre, Å) and frame: the water (residue number from 1, 0 for\n"
        "  none) whose oxygen is nearest the centre within radius (2.5 Å; minimum image) and\n"
        "  its energy (kcal/mol) with the other residues: vacuum Lennard-Jones + Coulomb with\n"
        "  the whole residues that have an atom within cut (12 Å) of the oxygen, each atom at\n"
        "  its image nearest the oxygen. Sets water:k\n"
        "  and energy:k (0 when empty), then a value a site: occupancy (share of frames),\n"
        "  mean (its water's mean energy) and dG = -kT ln <exp(-(E - E_bulk) / kT)> over the\n"
        "  occupied frames at T (300 K), E_bulk the given bulk energy or else the mean energy\n"
        "  of the waters at no site over every frame.");
}

Action::RetType Action_Spam::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"spam"});
    State& s = *s_;
    const std::string name = args.GetStringKey("name");
    const std::string solvent = args.GetStringKey("solvent");
    if (!solvent.empty())
        s.solvent = solvent;
    const std::string sites = args.GetStringKey("sites");
    const std::string site_file = args.GetStringKey("sitefile");
    if (sites.empty() && site_file.empty()) {
        refuse("Error: spam: give the sites' centres: sites x,y,z[,x,y,z...] (Å) or sitefile "
               "<file> (PDB atoms or lines of x y z).");
        return ERR;
    }
    if (!sites.empty() &&
        (!number_list(sites, s.sites) || s.sites.size() % 3 != 0 || s.sites.size() > 3 * 10000 ||
         std::any_of(s.sites.begin(), s.sites.end(),
                     [](double x) { return std::fabs(x) > 1e6; }))) {
        refuse("Error: spam: sites '" + sites +
               "' is not a list of x,y,z centres (Å, three numbers a site, at most 10000 sites, "
               "each at most 1e6 in size).");
        return ERR;
    }
    if (!site_file.empty()) {
        std::ifstream in(site_file, std::ios::binary);
        std::ostringstream text;
        if (!in || !(text << in.rdbuf()) || text.str().size() > (64u << 20)) {
            refuse("Error: spam: the sites file '" + site_file +
                   "' cannot be read (or holds more than 64 MiB).");
            return ERR;
        }
        std::string why;
        if (!read_sites(text.str(), "spam: sites file '" + site_file + "'", s.sites, why) ||
            s.sites.size() > 3 * 10000) {
            refuse("Error: " + (why.empty() ? "spam: more than 10000 sites." : why));
            return ERR;
        }
        if (s.sites.empty()) {
            refuse("Error: spam: the sites file '" + site_file + "' holds no site.");
            return ERR;
        }
    }
    s.bulk_given = args.Contains("bulk");
    if (!key_in(args, "radius", 2.5, 0.01, 100.0, s.radius, "spam") ||
        !key_in(args, "cut", 12.0, 0.1, 1e4, s.w.cut, "spam") ||
        !key_in(args, "temperature", 300.0, 1.0, 1e5, s.temperature, "spam") ||
        !key_in(args, "bulk", 0.0, -1e6, 1e6, s.bulk, "spam"))
        return ERR;
    s.w.solvent = AtomMask(s.solvent);
    const std::size_t n = s.sites.size() / 3;
    std::vector<std::string> labels;
    for (const char* kind : {"water", "energy"})
        for (std::size_t k = 0; k < n; ++k)
            labels.push_back(std::string(kind) + ":" + std::to_string(k + 1));
    for (const char* kind : {"occupancy", "mean", "dG"})
        labels.emplace_back(kind);
    if (!make_sets(init, name, "SPAM", labels, s.sets, "spam"))
        return ERR;
    s.site_e.assign(n, {});
    s.taken.assign(n, -1);
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Spam::Setup(ActionSetup& setup) {
    State& s = *s_;
    const RetType r = s.w.setup(*setup.Top(), "spam");
    if (r != OK)
        return r;
    s.pairs.setup(s.w);
    if (s.w.oxygen.empty()) {
        error_line("Warning: spam: mask '" + s.w.solvent.MaskString() + "' selects no waters.");
        return SKIP;
    }
    return OK;
}

Action::RetType Action_Spam::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    const std::size_t nsite = s.site_e.size();
    // The sites' waters and their energies: beside the bulk energy's tasks where it is summed.
    Site_look look;
    look.sites = &s.sites;
    look.r2max = s.radius * s.radius;
    look.taken = &s.taken;
    if (f.BoxCrd().HasBox())
        look.bound = Image_bound(f.BoxCrd());
    s.site_now.assign(nsite, 0.0);
    const auto site_energies = [&] {
        s.w.prepare(f);
        for (std::size_t k = 0; k < nsite; ++k)
            if (s.taken[k] >= 0) {
                double e_solute = 0.0, e_water = 0.0;
                s.w.energies(f, s.taken[k], s.w.scratch[0], e_solute, e_water);
                s.site_now[k] = e_solute + e_water;
            }
    };
    // The same beside the bulk energy's tasks, the residues near each site's water from its
    // grid of the oxygens (the same residues taken, in the same order: the same sums).
    const auto site_energies_beside = [&] {
        s.w.ensure_scratch(1);
        for (std::size_t k = 0; k < nsite; ++k)
            if (s.taken[k] >= 0) {
                double e_solute = 0.0, e_water = 0.0;
                s.pairs.near_residues(f, s.w, static_cast<std::size_t>(s.taken[k]), s.near_res);
                s.w.energies(f, s.taken[k], s.w.scratch[0], e_solute, e_water, &s.near_res);
                s.site_now[k] = e_solute + e_water;
            }
    };
    double bulk = 0.0;
    bool looked = false;
    std::vector<char>& counted = s.counted;
    if (s.bulk_given || !s.pairs.sum(f, s.w, look, counted, bulk, looked, site_energies_beside)) {
        if (!looked)
            look.all(f, s.w.oxygen);
        if (!looked && !s.bulk_given) {
            counted.assign(s.w.oxygen.size(), 1);
            for (const int w : s.taken)
                if (w >= 0)
                    counted[static_cast<std::size_t>(w)] = 0;
        }
        site_energies(); // each_alone takes the atoms' grid it builds
        if (!s.bulk_given)
            bulk = each_alone(s.w, f, counted, s.free, s.free_e);
    }
    for (std::size_t k = 0; k < nsite; ++k) {
        const double e = s.site_now[k];
        if (s.taken[k] >= 0) {
            if (!finite_energy(e, frameNum, "spam"))
                return ERR;
            s.site_e[k].push_back(e);
        }
        put(s.sets[k], frameNum,
            s.taken[k] >= 0 ? s.w.residue[static_cast<std::size_t>(s.taken[k])] + 1.0 : 0.0);
        put(s.sets[nsite + k], frameNum, e);
    }
    if (!s.bulk_given) {
        if (!finite_energy(bulk, frameNum, "spam"))
            return ERR;
        s.bulk_sum += bulk;
        s.bulk_count += std::count(counted.begin(), counted.end(), 1);
    }
    if (!s.bulk_given && s.bulk_count == 0) {
        refuse("Error: spam: every water sits at a site in frame " + std::to_string(frameNum + 1) +
               ", so none gives the bulk energy; give bulk <E> (kcal/mol).");
        return ERR;
    }
    ++s.frames;
    return OK;
}

// The sites' occupancies, mean energies and free energies over every frame, once at the end
// (each reads all of its site's energies, and the bulk energy of every frame).
void Action_Spam::Finish() {
    State& s = *s_;
    if (s.frames == 0)
        return;
    const std::size_t nsite = s.site_e.size();
    const double bulk = s.bulk_given ? s.bulk : s.bulk_sum / static_cast<double>(s.bulk_count);
    const double kt = k_boltzmann * s.temperature;
    std::vector<double> occupancy(nsite), means(nsite), dgs(nsite);
    for (std::size_t k = 0; k < nsite; ++k) {
        const std::vector<double>& e = s.site_e[k];
        double mean = 0.0, dg = 0.0;
        if (!e.empty()) {
            // -kT ln of the mean of exp(-(E - E_bulk)/kT), by its largest term for range.
            double top = -std::numeric_limits<double>::infinity();
            for (double x : e) {
                mean += x / static_cast<double>(e.size());
                top = std::max(top, -(x - bulk) / kt);
            }
            double sum = 0.0;
            for (double x : e)
                sum += std::exp(-(x - bulk) / kt - top);
            dg = -kt * (top + std::log(sum / static_cast<double>(e.size())));
        }
        occupancy[k] = static_cast<double>(e.size()) / static_cast<double>(s.frames);
        means[k] = mean;
        dgs[k] = dg;
    }
    result_sets::fill(s.sets[2 * nsite], occupancy);
    result_sets::fill(s.sets[2 * nsite + 1], means);
    result_sets::fill(s.sets[2 * nsite + 2], dgs);
}

} // namespace lorimax
