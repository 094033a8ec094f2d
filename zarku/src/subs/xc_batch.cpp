#include "zarku/src/subs/xc_batch.h"

#include <algorithm>
#include <cmath>

#include "lib/lapack.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/subs/grid_point_values.h"

namespace zarku::xc_batch {

std::vector<std::vector<int>> bin_blocks(int blocks, double per_function) {
    const auto& grid = zarku_gridpoints_module::zarku_dft_grid;
    std::vector<double> cost(static_cast<std::size_t>(grid.nbin));
    for (int bin = 1; bin <= grid.nbin; ++bin) {
        const double np = grid.bin_pt_start(bin + 1) - grid.bin_pt_start(bin);
        const double nb = grid.bin_fn_start(bin + 1) - grid.bin_fn_start(bin);
        cost[static_cast<std::size_t>(bin - 1)] = np * (nb * nb + per_function * nb);
    }
    return zarku_threads_module::longest_first(cost, blocks);
}

double Batch::value_test(int p, int k) const {
    return std::abs(phi(p, k) + d(0, p, k) + d(1, p, k) + d(2, p, k));
}

void load(int bin, double zero, Batch& b) {
    const auto& grid = zarku_gridpoints_module::zarku_dft_grid;
    b.bin = bin;
    b.point.clear();
    b.weight.clear();
    for (int p = grid.bin_pt_start(bin) + 1; p <= grid.bin_pt_start(bin + 1); ++p)
        if (!(std::abs(grid.pt_wt(p)) < zero)) {
            b.point.push_back(p);
            b.weight.push_back(grid.pt_wt(p));
        }
    b.fn.clear();
    b.entry.clear();
    for (int e = grid.bin_fn_start(bin) + 1; e <= grid.bin_fn_start(bin + 1); ++e) {
        b.entry.push_back(e);
        b.fn.push_back(grid.bin_fn(e) + 1);
    }
    b.np = static_cast<int>(b.point.size());
    b.nb = static_cast<int>(b.fn.size());
    b.values.resize(static_cast<std::size_t>(4 * b.np) * static_cast<std::size_t>(b.nb));
    for (int k = 0; k < b.nb; ++k)
        for (int p = 0; p < b.np; ++p) {
            const int g = b.point[static_cast<std::size_t>(p)];
            pteval_new_imp(grid.pt_x(g), grid.pt_y(g), grid.pt_z(g), b.values[b.idx(p, k)],
                           b.values[b.idx(b.np + p, k)], b.values[b.idx(2 * b.np + p, k)],
                           b.values[b.idx(3 * b.np + p, k)], b.fn[static_cast<std::size_t>(k)],
                           b.entry[static_cast<std::size_t>(k)]);
        }
}

void half_density(Batch& b, const kestro::View2<const double>& D,
                  const std::vector<unsigned char>& keep, std::vector<double>& rho,
                  std::vector<double>& g) {
    const int np = b.np, nb = b.nb;
    rho.assign(static_cast<std::size_t>(np), 0.0);
    g.assign(static_cast<std::size_t>(3 * np), 0.0);
    if (np == 0 || nb == 0)
        return;
    // U(e, f): D_ef above the diagonal, D_ee / 2 on it, zero below.
    const auto unb = static_cast<std::size_t>(nb);
    b.block.assign(unb * unb, 0.0);
    for (int f = 0; f < nb; ++f)
        for (int e = 0; e <= f; ++e)
            b.block[static_cast<std::size_t>(e) + unb * static_cast<std::size_t>(f)] =
                (e == f ? 0.5 : 1.0) *
                D(b.fn[static_cast<std::size_t>(e)], b.fn[static_cast<std::size_t>(f)]);
    // T = S U^T: T(r, e) = sum_f S(r, f) U(e, f), for the values and the derivatives at once.
    const int rows = 4 * np;
    b.product.resize(static_cast<std::size_t>(rows) * unb);
    const double one = 1.0, nil = 0.0;
    dgemm_("N", "T", &rows, &nb, &nb, &one, b.values.data(), &rows, b.block.data(), &nb, &nil,
           b.product.data(), &rows, 1, 1);
    const auto& T = b.product;
    for (int e = 0; e < nb; ++e)
        for (int p = 0; p < np; ++p) {
            if (!keep.empty() &&
                !keep[static_cast<std::size_t>(p) + static_cast<std::size_t>(np) * e])
                continue;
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
            const bool kept = keep.empty() || keep[up + static_cast<std::size_t>(np) * k] != 0;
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
