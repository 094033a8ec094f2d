/*
 * Turns one bin of grid points at a time into dense matrix work. A Batch is filled by load or
 * load_kept with the bin's points, functions and a pointer to their values; half_density contracts
 * those values with a density matrix, and add_potential folds weighted potentials back into an
 * operator matrix. The values may live in a store shared by all threads, which keep_values lays
 * out before the threads start and load_kept fills bin by bin on first use. A bin without a place
 * in that store gets its values in the Batch itself.
 */
#include "zarku/src/subs/xc_batch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "lib/lapack.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/subs/grid_point_values.h"

namespace zarku::xc_batch {

std::vector<std::vector<int>> bin_blocks(int blocks, double per_function) {
    const auto& grid = zarku_gridpoints_module::zarku_dft_grid;
    std::vector<double> cost(static_cast<std::size_t>(grid.nbin));
    for (int bin = 1; bin <= grid.nbin; ++bin) {
        const double np = grid.bin_pt_start(bin + 1) - grid.bin_pt_start(bin);
        const double nb = grid.bin_fn_start(bin + 1) - grid.bin_fn_start(bin);
        // With 100 points, 20 functions and per_function 10 this is 100 * (400 + 200) = 60000. np
        // and nb are doubles, so the product cannot overflow an int.
        cost[static_cast<std::size_t>(bin - 1)] = np * (nb * nb + per_function * nb);
    }
    return zarku_threads_module::longest_first(cost, blocks);
}

double Batch::value_test(int p, int k) const {
    return std::abs(phi(p, k) + d(0, p, k) + d(1, p, k) + d(2, p, k));
}

namespace {

namespace basis = zarku_basis_module;
namespace mol = zarku_molspec_module;

// The bins' values of one grid build, atoms and basis, in one block (released to the system as
// a whole); bin b's at at[b - 1], none where that is `none`.
struct Kept {
    // All bits set, because 0 is a real offset: that of the first bin kept.
    static constexpr std::size_t none = ~std::size_t{0};
    // 0 marks an empty keep; keep_matches never accepts it.
    std::uint64_t build = 0;
    int nbasis = 0;
    std::vector<double> xyz;
    std::unique_ptr<double[]> block;
    // Offsets count doubles, not bytes.
    std::vector<std::size_t> at;
    // One byte per bin, so threads filling different bins write to different memory locations.
    std::vector<unsigned char> made;
};
Kept kept;

// The share of the memory the job may still take that the keep may hold, and at most this.
constexpr std::uint64_t most_kept_bytes = std::uint64_t{1} << 30;

const double* atoms_begin() {
    return mol::xyz.data();
}
std::size_t atom_reals() {
    // The smaller of the two lengths, so that copying or comparing the coordinates stays inside
    // the array.
    return std::min<std::size_t>(mol::xyz.size(), 3 * static_cast<std::size_t>(mol::natom));
}

bool keep_matches() {
    const auto& grid = zarku_gridpoints_module::zarku_dft_grid;
    // Coordinates are compared exactly, so the smallest move of an atom ends the keep. The size
    // tests must come before std::equal, which reads as many atom coordinates as kept.xyz holds.
    return kept.build != 0 && kept.build == grid.build && kept.nbasis == basis::nbasis &&
           kept.at.size() == static_cast<std::size_t>(grid.nbin) &&
           kept.xyz.size() == atom_reals() &&
           std::equal(kept.xyz.begin(), kept.xyz.end(), atoms_begin());
}

// The bin's points and functions (load's lists), without their values.
void list(int bin, double zero, Batch& b) {
    const auto& grid = zarku_gridpoints_module::zarku_dft_grid;
    b.bin = bin;
    b.point.clear();
    b.weight.clear();
    b.x.clear();
    b.y.clear();
    b.z.clear();
    // The start array counts the points before a bin: starts of 0 and 120 give points 1 to 120.
    // The negated test drops nothing when `zero` is 0.0, not even a point of zero weight, and
    // load_kept relies on that for the size of its slice.
    for (int p = grid.bin_pt_start(bin) + 1; p <= grid.bin_pt_start(bin + 1); ++p)
        if (!(std::abs(grid.pt_wt(p)) < zero)) {
            b.point.push_back(p);
            b.weight.push_back(grid.pt_wt(p));
            b.x.push_back(grid.pt_x(p));
            b.y.push_back(grid.pt_y(p));
            b.z.push_back(grid.pt_z(p));
        }
    b.fn.clear();
    b.entry.clear();
    for (int e = grid.bin_fn_start(bin) + 1; e <= grid.bin_fn_start(bin + 1); ++e) {
        b.entry.push_back(e);
        // The grid numbers functions from 0 and the batch from 1; `entry` keeps the position in
        // the grid's list, which function_at_points takes as well.
        b.fn.push_back(grid.bin_fn(e) + 1);
    }
    b.np = static_cast<int>(b.point.size());
    b.nb = static_cast<int>(b.fn.size());
}

// The listed functions' values and first derivatives at the listed points into `out` (4 np nb).
void make_values(const Batch& b, double* out) {
    // Offsets come from b.idx, so list must have set np first. `out` can be the batch's own vector
    // or a slice of the keep, provided it has room for 4 np nb reals. The null last argument
    // stands where second_derivatives passes its output.
    const int np = b.np;
    for (int k = 0; k < b.nb; ++k)
        function_at_points(b.fn[static_cast<std::size_t>(k)], b.entry[static_cast<std::size_t>(k)],
                           np, b.x.data(), b.y.data(), b.z.data(), out + b.idx(0, k),
                           out + b.idx(np, k), out + b.idx(2 * np, k), out + b.idx(3 * np, k),
                           nullptr);
}

} // namespace

void load(int bin, double zero, Batch& b) {
    list(bin, zero, b);
    b.values.resize(static_cast<std::size_t>(4 * b.np) * static_cast<std::size_t>(b.nb));
    make_values(b, b.values.data());
    // Set after the resize, which may move the buffer.
    b.v = b.values.data();
}

void forget_values() {
    // Assigning an empty Kept frees the block and puts build back to 0, so load_kept falls back to
    // load. Any Batch whose v points into the block must be loaded again before use.
    kept = Kept{};
    zarku_memory_module::hold_releasable(nullptr);
}

void keep_values() {
    // Returning here preserves the `made` flags, so values computed in earlier calls are used
    // again.
    if (keep_matches())
        return;
    forget_values();
    const auto& grid = zarku_gridpoints_module::zarku_dft_grid;
    if (grid.nbin <= 0 || grid.build == 0)
        return;
    // A quarter of the free room, capped at 1 GiB: 2 GiB of room allows 512 MiB, 8 GiB allows 1
    // GiB.
    const std::uint64_t allowed =
        std::min(most_kept_bytes, zarku_memory_module::room_for_arrays() / 4);
    try {
        kept.at.assign(static_cast<std::size_t>(grid.nbin), Kept::none);
        kept.made.assign(static_cast<std::size_t>(grid.nbin), 0);
        std::uint64_t taken = 0; // reals
        for (int bin = 1; bin <= grid.nbin; ++bin) {
            // load(bin, 0.0, .) takes every point of the bin.
            const auto np = static_cast<std::uint64_t>(
                std::max(0, grid.bin_pt_start(bin + 1) - grid.bin_pt_start(bin)));
            const auto nb = static_cast<std::uint64_t>(
                std::max(0, grid.bin_fn_start(bin + 1) - grid.bin_fn_start(bin)));
            // Four reals (value and three derivatives) per point and function: 100 points and 20
            // functions need 8000 reals, or 64000 bytes. A bin that does not fit is passed over,
            // but a smaller one after it may still get a place.
            const std::uint64_t reals = 4 * np * nb;
            if (reals == 0 || 8 * (taken + reals) > allowed)
                continue;
            // Kept bins lie end to end: bins of 8000 and 4000 reals start at 0 and 8000, and
            // `taken` ends at 12000.
            kept.at[static_cast<std::size_t>(bin - 1)] = static_cast<std::size_t>(taken);
            taken += reals;
        }
        if (taken == 0) {
            forget_values();
            return;
        }
        // The doubles are left uninitialised; a slice may be read only once its `made` flag is
        // set.
        kept.block.reset(new double[static_cast<std::size_t>(taken)]);
        kept.xyz.assign(atoms_begin(), atoms_begin() + atom_reals());
    } catch (const std::bad_alloc&) {
        // The values are then made at each call, as without a keep.
        forget_values();
        return;
    }
    kept.nbasis = basis::nbasis;
    // Set only after every allocation has succeeded, so a partly built keep is never taken for a
    // valid one.
    kept.build = grid.build;
    zarku_memory_module::hold_releasable(&forget_values);
}

void second_derivatives(const Batch& b, std::vector<double>& h) {
    const auto np = static_cast<std::size_t>(b.np);
    // Each function takes 6 np consecutive reals; with 100 points function k = 1 starts at 600.
    // Only the batch's lists are read, not b.v.
    h.resize(6 * np * static_cast<std::size_t>(b.nb));
    // The values and first derivatives, made again alongside, are not wanted here.
    thread_local std::vector<double> first;
    // One function's worth of scratch per thread, overwritten on each pass of the loop.
    first.resize(4 * np);
    for (int k = 0; k < b.nb; ++k)
        function_at_points(b.fn[static_cast<std::size_t>(k)], b.entry[static_cast<std::size_t>(k)],
                           b.np, b.x.data(), b.y.data(), b.z.data(), first.data(),
                           first.data() + np, first.data() + 2 * np, first.data() + 3 * np,
                           h.data() + 6 * np * static_cast<std::size_t>(k));
}

void load_kept(int bin, Batch& b) {
    const auto& grid = zarku_gridpoints_module::zarku_dft_grid;
    const auto at = static_cast<std::size_t>(bin - 1);
    // The range tests come before kept.at[at] is read; for bin 0 the unsigned `at` would wrap
    // round to a huge index.
    if (kept.build != grid.build || bin < 1 || at >= kept.at.size() ||
        kept.at[at] == Kept::none) {
        load(bin, 0.0, b);
        return;
    }
    // The threshold must be 0.0: keep_values sized the slice for all the points of the bin.
    list(bin, 0.0, b);
    double* const values = kept.block.get() + kept.at[at];
    // There is no lock, so two threads must not load the same bin at once. Different bins touch
    // separate slices and flags.
    if (!kept.made[at]) {
        make_values(b, values);
        kept.made[at] = 1;
    }
    b.v = values;
}

void half_density(Batch& b, const kestro::View2<const double>& D,
                  const std::vector<unsigned char>& keep, std::vector<double>& rho,
                  std::vector<double>& g) {
    const int np = b.np, nb = b.nb;
    // Sized and zeroed before the early return, so a caller gets arrays of the right length even
    // for an empty bin.
    rho.assign(static_cast<std::size_t>(np), 0.0);
    g.assign(static_cast<std::size_t>(3 * np), 0.0);
    if (np == 0 || nb == 0)
        return;
    const auto unb = static_cast<std::size_t>(nb);
    const double one = 1.0, nil = 0.0;
    // This road multiplies only the np rows of values, where the general one below needs all 4 np
    // rows. For D = [[2, 1], [1, 4]] and phi = (1, 2), X = (4, 9), the sum phi . X is 22 and rho
    // is 11.
    if (keep.empty()) {
        // Every pair: with the symmetric block S(e, f) = D_ef (the entry of the earlier function
        // in list order, as below) and X = phi S over the values alone,
        //   rho(p) = (1/2) sum_e phi_e X_e and g(p, c) = sum_e d_c phi_e X_e.
        b.block.resize(unb * unb);
        // D is read only at (earlier, later) and mirrored, so its other triangle has no influence.
        for (int f = 0; f < nb; ++f)
            for (int e = 0; e <= f; ++e) {
                const double v =
                    D(b.fn[static_cast<std::size_t>(e)], b.fn[static_cast<std::size_t>(f)]);
                b.block[static_cast<std::size_t>(e) + unb * static_cast<std::size_t>(f)] = v;
                b.block[static_cast<std::size_t>(f) + unb * static_cast<std::size_t>(e)] = v;
            }
        b.product.resize(static_cast<std::size_t>(np) * unb);
        // The leading dimension steps over whole columns of 4 np while the product takes just the
        // first np rows, the values.
        const int ld = 4 * np;
        dgemm_("N", "N", &np, &nb, &nb, &one, b.v, &ld, b.block.data(), &nb, &nil,
               b.product.data(), &np, 1, 1);
        const double* X = b.product.data();
        double* const gx = g.data();
        double* const gy = gx + np;
        double* const gz = gy + np;
        for (int e = 0; e < nb; ++e) {
            const double* const phi = b.v + b.idx(0, e);
            const double* const dx = phi + np;
            const double* const dy = dx + np;
            const double* const dz = dy + np;
            const double* const x = X + static_cast<std::size_t>(np) * static_cast<std::size_t>(e);
            for (int p = 0; p < np; ++p) {
                rho[static_cast<std::size_t>(p)] += phi[p] * x[p];
                gx[p] += dx[p] * x[p];
                gy[p] += dy[p] * x[p];
                gz[p] += dz[p] * x[p];
            }
        }
        // The full double sum counts each pair twice, hence the half. g needs no such factor: for
        // symmetric S the derivative of (1/2) phi S phi is already dphi S phi.
        for (int p = 0; p < np; ++p)
            rho[static_cast<std::size_t>(p)] *= 0.5;
        return;
    }
    // U(e, f): D_ef above the diagonal, D_ee / 2 on it, zero below.
    b.block.assign(unb * unb, 0.0);
    // Counting each pair once, at its earlier function e, lets `keep` drop it by e alone. The
    // example above gives U = [[1, 1], [0, 2]], T = (3, 4) and rho = 1 * 3 + 2 * 4 = 11 again.
    for (int f = 0; f < nb; ++f)
        for (int e = 0; e <= f; ++e)
            b.block[static_cast<std::size_t>(e) + unb * static_cast<std::size_t>(f)] =
                (e == f ? 0.5 : 1.0) *
                D(b.fn[static_cast<std::size_t>(e)], b.fn[static_cast<std::size_t>(f)]);
    // T = S U^T: T(r, e) = sum_f S(r, f) U(e, f), for the values and the derivatives at once.
    const int rows = 4 * np;
    b.product.resize(static_cast<std::size_t>(rows) * unb);
    dgemm_("N", "T", &rows, &nb, &nb, &one, b.v, &rows, b.block.data(), &nb, &nil,
           b.product.data(), &rows, 1, 1);
    const auto& T = b.product;
    for (int e = 0; e < nb; ++e)
        for (int p = 0; p < np; ++p) {
            // `keep` is stored np flags per function. A function dropped here as e still
            // contributes as the later partner f, through T.
            if (!keep.empty() &&
                !keep[static_cast<std::size_t>(p) + static_cast<std::size_t>(np) * e])
                continue;
            // The loop below applies the product rule to phi_e T_e; rows np and up of T already
            // hold the derivatives of T.
            const double phi = b.phi(p, e), t = T[b.idx(p, e)];
            rho[static_cast<std::size_t>(p)] += phi * t;
            for (int c = 0; c < 3; ++c)
                g[static_cast<std::size_t>(c * np + p)] +=
                    b.d(c, p, e) * t + phi * T[b.idx((c + 1) * np + p, e)];
        }
}

void add_potential(Batch& b, const std::vector<double>& v, const std::vector<double>& G,
                   const std::vector<unsigned char>& keep, const kestro::View2<double>& V) {
    const int np = b.np, nb = b.nb;
    if (np == 0 || nb == 0)
        return;
    // v is halved because A(k, m) and A(m, k) each bring it once. With v = 2, G = 0 and phi = (1,
    // 3), Z = (1, 3), both A(1, 2) and A(2, 1) are 3, and their sum 6 equals v phi_1 phi_2.
    if (keep.empty()) {
        // Every pair: with Z_m = v phi_m / 2 + G . dphi_m and A = phi^T Z over the points, the
        // sum for (k, m) is A(k, m) + A(m, k).
        const auto unp = static_cast<std::size_t>(np);
        b.right.resize(unp * static_cast<std::size_t>(nb));
        for (int m = 0; m < nb; ++m) {
            const double* const phi = b.v + b.idx(0, m);
            const double* const dx = phi + np;
            const double* const dy = dx + np;
            const double* const dz = dy + np;
            double* const z = b.right.data() + unp * static_cast<std::size_t>(m);
            for (int p = 0; p < np; ++p)
                z[p] = 0.5 * v[static_cast<std::size_t>(p)] * phi[p] +
                       (G[static_cast<std::size_t>(p)] * dx[p] + G[unp + p] * dy[p] +
                        G[2 * unp + p] * dz[p]);
        }
        b.matrix.resize(static_cast<std::size_t>(nb) * static_cast<std::size_t>(nb));
        const double one = 1.0, nil = 0.0;
        const int ld = 4 * np;
        dgemm_("T", "N", &nb, &nb, &np, &one, b.v, &ld, b.right.data(), &np, &nil,
               b.matrix.data(), &nb, 1, 1);
        const auto unb = static_cast<std::size_t>(nb);
        // Only elements with m at or after k in list order are written; the mirrored element of V
        // is left to the caller.
        for (int k = 0; k < nb; ++k)
            for (int m = k; m < nb; ++m)
                V(b.fn[static_cast<std::size_t>(m)], b.fn[static_cast<std::size_t>(k)]) +=
                    b.matrix[static_cast<std::size_t>(k) + unb * static_cast<std::size_t>(m)] +
                    b.matrix[static_cast<std::size_t>(m) + unb * static_cast<std::size_t>(k)];
        return;
    }
    // Rows 0 .. np-1: keep phi_k against v phi_m + G . dphi_m; rows np .. 2np-1: keep G . dphi_k
    // against phi_m.
    const int rows = 2 * np;
    const std::size_t size = static_cast<std::size_t>(rows) * static_cast<std::size_t>(nb);
    b.left.resize(size);
    b.right.resize(size);
    for (int k = 0; k < nb; ++k) {
        const std::size_t col = static_cast<std::size_t>(rows) * static_cast<std::size_t>(k);
        for (int p = 0; p < np; ++p) {
            const auto up = static_cast<std::size_t>(p);
            const double gd =
                G[up] * b.d(0, p, k) + G[np + up] * b.d(1, p, k) + G[2 * np + up] * b.d(2, p, k);
            // The flag belongs to k and therefore clears both left rows, while the right side
            // keeps every function m.
            const bool kept = keep.empty() || keep[up + static_cast<std::size_t>(np) * k] != 0;
            // Multiplying the two stacked rows gives phi_k (v phi_m + G . dphi_m) + (G . dphi_k)
            // phi_m, so one product yields the whole element and no transpose is added afterwards.
            b.left[col + up] = kept ? b.phi(p, k) : 0.0;
            b.left[col + np + up] = kept ? gd : 0.0;
            b.right[col + up] = v[up] * b.phi(p, k) + gd;
            b.right[col + np + up] = b.phi(p, k);
        }
    }
    b.matrix.resize(static_cast<std::size_t>(nb) * static_cast<std::size_t>(nb));
    const double one = 1.0, nil = 0.0;
    // M(k, m) = sum over rows of left(., k) right(., m)
    dgemm_("T", "N", &nb, &nb, &rows, &one, b.left.data(), &rows, b.right.data(), &rows, &nil,
           b.matrix.data(), &nb, 1, 1);
    for (int k = 0; k < nb; ++k)
        for (int m = k; m < nb; ++m)
            V(b.fn[static_cast<std::size_t>(m)], b.fn[static_cast<std::size_t>(k)]) +=
                b.matrix[static_cast<std::size_t>(k) +
                         static_cast<std::size_t>(nb) * static_cast<std::size_t>(m)];
}

} // namespace zarku::xc_batch
