// cluster: hierarchical clustering of the frames on their pairwise RMSD, or k-means.
#include "command_words.h"
#include "fit.h"
#include "lorimax/analyses.h"
#include "lorimax/data_set_coords.h"
#include "messages.h"

#include "lib/memory_bounds.h"
#include "lib/threads.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace lorimax {

namespace {
// Labels numbered from 0 in the order they first appear.
void canonical(std::vector<int>& label) {
    // Each label serves as an index into this table, so labels must lie from 0 to one less than
    // their number. Both methods keep to that: k-means has no more centres than frames, and
    // linkage uses frame numbers. The labels 3, 3, 1, 3 become 0, 0, 1, 0, so the first frame is
    // in cluster 0 whichever method ran.
    std::vector<int> to(label.size(), -1);
    int next = 0;
    for (int& l : label) {
        if (to[static_cast<std::size_t>(l)] < 0)
            to[static_cast<std::size_t>(l)] = next++;
        l = to[static_cast<std::size_t>(l)];
    }
}
} // namespace

void Analysis_Clustering::Help() const {
    output_line("cluster <coordinate set> [<mask>] [clusters <n>] [average|single|complete|"
                "kmeans]\n"
                "  [iterations <n>] [name <set>]\n"
                "  The cluster of each frame: hierarchical linkage on the fitted RMSD of every\n"
                "  pair over the mask until n clusters (2) remain (average by default), or\n"
                "  k-means on the coordinates fitted onto the first frame.");
}

Analysis::RetType Analysis_Clustering::Setup(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"cluster"});
    const std::string name = args.GetStringKey("name");
    nclusters_ = args.getKeyInt("clusters", 2);
    iterations_ = args.getKeyInt("iterations", 100);
    // If several methods are named, the first in this order wins: kmeans, single, complete, and
    // average only when none of these is present.
    method_ = args.hasKey("kmeans")     ? KMEANS
              : args.hasKey("single")   ? SINGLE
              : args.hasKey("complete") ? COMPLETE
                                        : AVERAGE;
    // The answer is not needed, since average is already the fallback. The call takes the word out
    // of args, so that it is not read as a mask or set name below or left over at the end.
    args.hasKey("average");
    if (nclusters_ < 1 || iterations_ < 1) {
        refuse("Error: cluster: clusters and iterations must be 1 or more.");
        return ERR;
    }
    if (!mask_and_coords(args, init, "cluster", mask_, coords_))
        return ERR;
    results_.clear();
    if (result(init, DataSet::INTEGER, MetaData(free_set_name(name, *init.DSL(), "CL")), "") ==
        nullptr)
        return ERR;
    return words_left(args) ? ERR : OK;
}

Analysis::RetType Analysis_Clustering::Analyze() {
    const auto& c = static_cast<const DataSet_Coords&>(*coords_);
    if (!coords_mask(c, mask_, "cluster"))
        return ERR;
    const std::size_t n = c.Size();
    // nclusters_ is at least 1, so past this test there is at least one frame. The code below
    // relies on it for x[0], for n - 1 and for the number of merges to perform.
    if (n < static_cast<std::size_t>(nclusters_)) {
        refuse("Error: cluster: " + std::to_string(n) + " frames cannot make " +
               std::to_string(nclusters_) + " clusters.");
        return ERR;
    }
    const std::size_t m3 = 3 * static_cast<std::size_t>(mask_.Nselected());
    std::vector<std::vector<double>> x(n, std::vector<double>(m3));
    for (std::size_t f = 0; f < n; ++f) {
        Frame fr = c.AllocateFrame();
        if (c.ReadFrame(static_cast<int>(f), fr) != 0)
            return ERR;
        for (int k = 0; k < mask_.Nselected(); ++k)
            for (int a = 0; a < 3; ++a)
                x[f][3 * static_cast<std::size_t>(k) + static_cast<std::size_t>(a)] =
                    fr.XYZ(mask_[k])[a];
    }
    std::vector<int> label(n);
    const std::vector<double> none;
    if (method_ == KMEANS) {
        // Every frame fitted onto the first; then Lloyd's iterations from farthest-point seeds.
        for (std::size_t f = 1; f < n; ++f) {
            const Fit fit = superpose(x[0], x[f], none);
            std::vector<double> moved(m3);
            // Applies the fit to each atom: shift by the centre of the moving frame, rotate, then
            // shift to the centre of the first frame. Frame 0 is the reference and stays as read,
            // so afterwards all frames can be compared by plain coordinate differences.
            for (std::size_t k = 0; k < m3; k += 3) {
                const Vec3 p(x[f][k] - fit.cmoving[0], x[f][k + 1] - fit.cmoving[1],
                             x[f][k + 2] - fit.cmoving[2]);
                const Vec3 q = fit.rot * p;
                for (int a = 0; a < 3; ++a)
                    moved[k + static_cast<std::size_t>(a)] = q[a] + fit.cref[a];
            }
            x[f] = moved;
        }
        // The distances are only compared with each other, so the square root is left out.
        auto d2 = [&](const std::vector<double>& a, const std::vector<double>& b) {
            double s = 0.0;
            for (std::size_t k = 0; k < m3; ++k)
                s += (a[k] - b[k]) * (a[k] - b[k]);
            return s;
        };
        std::vector<std::vector<double>> centre{x[0]};
        // Holds the squared distance of each frame to its closest seed so far. Only the newest
        // seed can lower it, so each round compares with centre.back() alone and then takes the
        // frame that is farthest from all seeds.
        std::vector<double> nearest(n, std::numeric_limits<double>::max());
        while (centre.size() < static_cast<std::size_t>(nclusters_)) {
            std::size_t far = 0;
            for (std::size_t f = 0; f < n; ++f) {
                nearest[f] = std::min(nearest[f], d2(x[f], centre.back()));
                if (nearest[f] > nearest[far])
                    far = f;
            }
            centre.push_back(x[far]);
        }
        for (int it = 0; it < iterations_; ++it) {
            bool moved = false;
            for (std::size_t f = 0; f < n; ++f) {
                int best = 0;
                for (std::size_t k = 1; k < centre.size(); ++k)
                    if (d2(x[f], centre[k]) < d2(x[f], centre[static_cast<std::size_t>(best)]))
                        best = static_cast<int>(k);
                // All labels start at 0, so on the first pass a frame that belongs to centre 0
                // looks unchanged. Counting that pass as a change makes sure the centres are moved
                // from the seeds to the means at least once.
                moved = moved || label[f] != best || it == 0;
                label[f] = best;
            }
            if (!moved)
                break;
            for (std::size_t k = 0; k < centre.size(); ++k) {
                std::vector<double> sum(m3, 0.0);
                int count = 0;
                for (std::size_t f = 0; f < n; ++f)
                    if (label[f] == static_cast<int>(k)) {
                        for (std::size_t j = 0; j < m3; ++j)
                            sum[j] += x[f][j];
                        ++count;
                    }
                // A centre that has lost all its frames keeps its position; dividing by its count
                // would be a division by zero.
                if (count > 0)
                    for (std::size_t j = 0; j < m3; ++j)
                        centre[k][j] = sum[j] / count;
            }
        }
    } else {
        // Agglomerative, by the nearest-neighbour chain on the condensed matrix of the pairs'
        // distances (O(n^2) time): average, single and complete linkage merge the same pairs as
        // the closest-pair-first road. The merges, ordered by distance, then cut the tree into
        // the clusters asked.
        const double pairs = 0.5 * static_cast<double>(n) * static_cast<double>(n - 1);
        if (const auto why = kestro::memory_bounds::refusal_for(
                "cluster: the distances of every pair of " + std::to_string(n) + " frames",
                8.0 * pairs)) {
            refuse("Error: " + *why + ".");
            return ERR;
        }
        std::vector<double> d(static_cast<std::size_t>(pairs));
        // Pair (i, j), i < j, in the condensed matrix.
        const auto at = [n](std::size_t i, std::size_t j) {
            if (i > j)
                std::swap(i, j);
            // Rows of the upper triangle follow one another without the diagonal. For n = 5, row 0
            // fills places 0 to 3, and the pair (1, 3) lands at 5 - 1 + 1 = 5. The two indices
            // must differ: i = j would point at the entry of some other pair or outside the array.
            return i * n - i * (i + 1) / 2 + (j - i - 1);
        };
        // Each frame centred once; each pair's fit then needs only its correlation.
        std::vector<double> centred_xyz(n * m3), squares(n);
        for (std::size_t f = 0; f < n; ++f)
            squares[f] = centred(x[f], centred_xyz.data() + f * m3);
        // The rows can be computed in parallel without locks because each pair belongs to one row
        // only, that of its smaller index. Later rows are shorter, so they are handed out a few at
        // a time rather than in equal blocks.
        const auto rows = static_cast<long long>(n);
        const std::size_t atoms = m3 / 3;
#pragma omp parallel for schedule(dynamic, 4) num_threads(kestro::threads::for_items(rows, 8))
        for (long long ii = 0; ii < rows; ++ii) {
            const auto i = static_cast<std::size_t>(ii);
            const double* xi = centred_xyz.data() + i * m3;
            for (std::size_t j = i + 1; j < n; ++j)
                d[at(i, j)] = centred_fit_rmsd(xi, centred_xyz.data() + j * m3, atoms, squares[i],
                                               squares[j]);
        }
        // A cluster lives in the slot of one of its own frames. size counts its frames, and alive
        // is cleared when the slot has been merged into another.
        std::vector<double> size(n, 1.0);
        std::vector<char> alive(n, 1);
        struct Merge {
            double distance;
            std::size_t a, b;
        };
        std::vector<Merge> merges;
        merges.reserve(n - 1);
        std::vector<std::size_t> chain;
        chain.reserve(n);
        // Moves forward only: a slot that has died does not come back, so the search for a new
        // start passes each slot once over the whole run.
        std::size_t next_start = 0;
        while (merges.size() + 1 < n) {
            if (chain.empty()) {
                while (!alive[next_start])
                    ++next_start;
                chain.push_back(next_start);
            }
            const std::size_t a = chain.back();
            // The nearest live cluster to a; the one before a in the chain when it is as near,
            // so that the chain ends in a pair of mutual nearest neighbours.
            std::size_t b = n;
            double best = std::numeric_limits<double>::infinity();
            if (chain.size() > 1) {
                b = chain[chain.size() - 2];
                best = d[at(a, b)];
            }
            for (std::size_t k = 0; k < n; ++k)
                if (alive[k] && k != a && d[at(a, k)] < best) {
                    best = d[at(a, k)];
                    b = k;
                }
            // a was pushed as the nearest neighbour of the cluster before it, so if that cluster
            // is also the nearest to a, the two are merged. Both leave the chain, and the search
            // goes on from what remains of it.
            if (chain.size() > 1 && b == chain[chain.size() - 2]) {
                chain.pop_back();
                chain.pop_back();
                // b's distances become the merged cluster's; a leaves.
                for (std::size_t k = 0; k < n; ++k) {
                    if (!alive[k] || k == a || k == b)
                        continue;
                    // With sizes 1 and 3 and distances 4 and 2 to some cluster k, average linkage
                    // gives (4 + 6) / 4 = 2.5, single 2 and complete 4.
                    const double da = d[at(a, k)], db = d[at(b, k)];
                    d[at(b, k)] = method_ == SINGLE ? std::min(da, db)
                                  : method_ == COMPLETE
                                      ? std::max(da, db)
                                      : (size[a] * da + size[b] * db) / (size[a] + size[b]);
                }
                // The size grows only after the loop, because the average above is weighted with
                // the sizes from before the merge.
                size[b] += size[a];
                alive[a] = 0;
                merges.push_back({best, a, b});
            } else {
                chain.push_back(b);
            }
        }
        // The chain finds merges out of order of distance, so they must be sorted before the tree
        // is cut. The stable sort keeps merges of equal distance in the order they were found, a
        // cluster's own merge ahead of the later one that uses it.
        std::stable_sort(merges.begin(), merges.end(),
                         [](const Merge& p, const Merge& q) { return p.distance < q.distance; });
        // The first n - clusters merges, joined by a union of sets.
        std::vector<std::size_t> parent(n);
        for (std::size_t f = 0; f < n; ++f)
            parent[f] = f;
        // Follows the parents up to the frame that stands for the whole set, shortening the path
        // on the way so that later look-ups are quicker.
        const auto root = [&](std::size_t f) {
            while (parent[f] != f)
                f = parent[f] = parent[parent[f]];
            return f;
        };
        // Each merge joins two separate sets and lowers their number by one: 10 frames and 3
        // clusters take the 7 closest of the 9 merges. The slots a and b are frame numbers inside
        // the clusters they stood for, so their roots identify the sets to join.
        for (std::size_t m = 0; m < n - static_cast<std::size_t>(nclusters_); ++m)
            parent[root(merges[m].a)] = root(merges[m].b);
        for (std::size_t f = 0; f < n; ++f)
            label[f] = static_cast<int>(root(f));
    }
    canonical(label);
    auto& out = static_cast<DataSet_1D&>(*results_[0]);
    for (std::size_t f = 0; f < n; ++f)
        out.SetY(f, label[f]);
    return OK;
}

} // namespace lorimax
