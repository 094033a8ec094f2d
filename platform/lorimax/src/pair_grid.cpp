#include "pair_grid.h"

#include <algorithm>
#include <limits>

namespace lorimax {

void Pair_grid::locate(const double* p, double* s, int* c) const {
    if (periodic_) {
        for (int i = 0; i < 3; ++i) {
            s[i] = f_[3 * i] * p[0] + f_[3 * i + 1] * p[1] + f_[3 * i + 2] * p[2];
            s[i] -= std::floor(s[i]);
            c[i] = std::min(static_cast<int>(s[i] * n_[i]), n_[i] - 1);
        }
        return;
    }
    for (int i = 0; i < 3; ++i) {
        s[i] = p[i];
        const double t = (p[i] - lo_[i]) / width_[i];
        c[i] = t < 0 ? -1 : t >= n_[i] ? n_[i] : static_cast<int>(t);
    }
}

void Pair_grid::build(std::span<const double> xyz, double cutoff, const Box& box) {
    const std::size_t n = xyz.size() / 3;
    periodic_ = box.HasBox();
    cut2_ = cutoff * cutoff;
    key_.resize(xyz.size());
    constexpr int max_cells = 1 << 20;
    double hi[3] = {0.0, 0.0, 0.0};
    if (periodic_) {
        const double* u = box.UnitCell().Dptr();
        const double* f = box.FracCell().Dptr();
        std::copy(u, u + 9, u_);
        std::copy(f, f + 9, f_);
        // Cells as wide as the cutoff across each pair of faces (1 / |reciprocal row|).
        for (int i = 0; i < 3; ++i) {
            const double len = std::sqrt(f_[3 * i] * f_[3 * i] + f_[3 * i + 1] * f_[3 * i + 1] +
                                         f_[3 * i + 2] * f_[3 * i + 2]);
            const double across = 1.0 / len;
            n_[i] = std::clamp(static_cast<int>(across / cutoff), 1, 256);
        }
    } else {
        for (int i = 0; i < 3; ++i) {
            lo_[i] = std::numeric_limits<double>::max();
            hi[i] = std::numeric_limits<double>::lowest();
        }
        for (std::size_t k = 0; k < n; ++k)
            for (int i = 0; i < 3; ++i) {
                lo_[i] = std::min(lo_[i], xyz[3 * k + i]);
                hi[i] = std::max(hi[i], xyz[3 * k + i]);
            }
        for (int i = 0; i < 3; ++i) {
            if (n == 0)
                lo_[i] = hi[i] = 0.0;
            n_[i] = std::clamp(static_cast<int>((hi[i] - lo_[i]) / cutoff) + 1, 1, 256);
        }
    }
    while (static_cast<long>(n_[0]) * n_[1] * n_[2] > max_cells)
        for (int& m : n_)
            m = std::max(1, m / 2);
    if (!periodic_)
        for (int i = 0; i < 3; ++i)
            width_[i] = std::max((hi[i] - lo_[i]) / n_[i], cutoff);
    // Each axis: the point's cell and one either side, or every cell when fewer than three.
    for (int i = 0; i < 3; ++i) {
        if (periodic_ && n_[i] < 3) {
            span_[i] = n_[i];
            reach_[i] = 0;
        } else {
            span_[i] = 3;
            reach_[i] = 1;
        }
    }
    const std::size_t cells = static_cast<std::size_t>(n_[0]) * n_[1] * n_[2];
    cell_of_.resize(n);
    start_.assign(cells + 1, 0);
    order_.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        double s[3];
        int c[3];
        locate(&xyz[3 * k], s, c);
        for (int i = 0; i < 3; ++i) {
            key_[3 * k + i] = s[i];
            c[i] = std::clamp(c[i], 0, n_[i] - 1);
        }
        const int cell = (c[0] * n_[1] + c[1]) * n_[2] + c[2];
        cell_of_[k] = cell;
        ++start_[static_cast<std::size_t>(cell) + 1];
    }
    for (std::size_t c = 0; c < cells; ++c)
        start_[c + 1] += start_[c];
    next_.assign(start_.begin(), start_.end() - 1);
    for (std::size_t k = 0; k < n; ++k)
        order_[static_cast<std::size_t>(next_[static_cast<std::size_t>(cell_of_[k])]++)] =
            static_cast<int>(k);
    // Padding far beyond any cutoff, in fractional and Cartesian keys alike.
    constexpr double far = 1e300;
    cx_.assign(n + pad, far);
    cy_.assign(n + pad, far);
    cz_.assign(n + pad, far);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t j = 3 * static_cast<std::size_t>(order_[k]);
        cx_[k] = key_[j];
        cy_[k] = key_[j + 1];
        cz_[k] = key_[j + 2];
    }
}

} // namespace lorimax
