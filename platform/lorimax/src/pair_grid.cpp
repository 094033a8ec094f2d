#include "pair_grid.h"

#include <algorithm>
#include <limits>

namespace lorimax {

void Pair_grid::cell(const double* s, int* c) const {
    if (periodic_) {
        for (int i = 0; i < 3; ++i)
            c[i] = std::min(static_cast<int>(s[i] * n_[i]), n_[i] - 1);
        return;
    }
    for (int i = 0; i < 3; ++i) {
        const double t = (s[i] - lo_[i]) / width_[i];
        c[i] = t < 0 ? -1 : t >= n_[i] ? n_[i] : static_cast<int>(t);
    }
}

void Pair_grid::build(std::span<const double> xyz, double cutoff, const Box& box, int split) {
    const std::size_t n = xyz.size() / 3;
    double* keys = key_room(n);
    for (std::size_t k = 0; k < n; ++k)
        key_of(box, &xyz[3 * k], keys + 3 * k);
    build_keyed(cutoff, box, split);
}

void Pair_grid::build_keyed(double cutoff, const Box& box, int split) {
    shape_keyed(cutoff, box, split);
    std::vector<int> counts(cells(), 0);
    const std::size_t n = key_.size() / 3;
    count_cells(0, n, counts.data());
    const int* const all[1] = {counts.data()};
    start_cells(all);
    place_cells();
    key_cells(0, n);
}

void Pair_grid::shape_keyed(double cutoff, const Box& box, int split) {
    const std::size_t n = key_.size() / 3;
    // Without a box the keys are the points.
    const std::span<const double> xyz(key_);
    periodic_ = box.HasBox();
    split_ = std::clamp(split, 1, 8);
    cut2_ = cutoff * cutoff;
    constexpr int max_cells = 1 << 20;
    double hi[3] = {0.0, 0.0, 0.0};
    if (periodic_) {
        const double* u = box.UnitCell().Dptr();
        const double* f = box.FracCell().Dptr();
        std::copy(u, u + 9, u_);
        std::copy(f, f + 9, f_);
        // No nearest image is farther than the farthest corner of the cell centred on 0.
        double corner2 = 0.0;
        for (int m = 0; m < 8; ++m) {
            double r2 = 0.0;
            for (int i = 0; i < 3; ++i) {
                double x = 0.0;
                for (int k = 0; k < 3; ++k)
                    x += ((m >> k) & 1 ? 0.5 : -0.5) * u_[3 * k + i];
                r2 += x * x;
            }
            corner2 = std::max(corner2, r2);
        }
        const double radius = std::min(cutoff, std::sqrt(corner2));
        // Cells as wide as the search radius across each pair of faces (1 / |reciprocal row|).
        double across[3];
        for (int i = 0; i < 3; ++i) {
            across[i] = 1.0 / std::sqrt(f_[3 * i] * f_[3 * i] + f_[3 * i + 1] * f_[3 * i + 1] +
                                        f_[3 * i + 2] * f_[3 * i + 2]);
            n_[i] = std::clamp(static_cast<int>(split_ * across[i] / radius), 1, 256);
            // A little wider than the radius: a point on a cell's edge is not lost to rounding.
            reach_[i] = radius / across[i] * (1.0 + 1e-12) + 1e-12;
        }
        // A cell whose rows leave their own axes by at most `off` (cos 90 degrees is not 0):
        // taking each fractional difference (under the widest reach and a cell) along its own
        // axis alone moves a displacement by less than 3 off of that, which near_runs_in_reach
        // adds to the radius.
        double off = 0.0, diagonal = std::numeric_limits<double>::infinity();
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                if (i == k)
                    diagonal = std::min(diagonal, std::abs(u_[3 * i + k]));
                else
                    off = std::max(off, std::abs(u_[3 * i + k]));
        right_ = off <= 1e-6 * diagonal;
        const double widest = std::max({reach_[0], reach_[1], reach_[2]}) + 1.0;
        trim_ = 1.0 + 1e-9 + 3.0 * off * widest / radius;
        // The lattice vectors that can join two images both within the cutoff.
        lattice_.clear();
        // A vector of exactly twice the radius (a cutoff of half a cube's side) joins two images
        // only of points exactly at the cutoff both ways: left out, so that the common cutoff
        // keeps the vector kernel.
        const double join2 = 4.0 * radius * radius * (1.0 - 1e-12);
        int most[3];
        for (int i = 0; i < 3; ++i)
            most[i] = static_cast<int>(std::ceil(2.0 * radius / across[i]));
        for (int a = -most[0]; a <= most[0]; ++a)
            for (int b = -most[1]; b <= most[1]; ++b)
                for (int c = -most[2]; c <= most[2]; ++c) {
                    if (a == 0 && b == 0 && c == 0)
                        continue;
                    Lattice_vector l{};
                    double v2 = 0.0;
                    for (int i = 0; i < 3; ++i) {
                        l.v[i] = a * u_[i] + b * u_[3 + i] + c * u_[6 + i];
                        v2 += l.v[i] * l.v[i];
                    }
                    if (v2 >= join2)
                        continue;
                    l.half2 = 0.5 * v2;
                    l.first_positive = a != 0 ? a > 0 : b != 0 ? b > 0 : c > 0;
                    lattice_.push_back(l);
                }
    } else {
        lattice_.clear();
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
            n_[i] = std::clamp(static_cast<int>(split_ * (hi[i] - lo_[i]) / cutoff) + 1, 1, 256);
        }
    }
    while (static_cast<long>(n_[0]) * n_[1] * n_[2] > max_cells)
        for (int& m : n_)
            m = std::max(1, m / 2);
    if (!periodic_)
        for (int i = 0; i < 3; ++i)
            width_[i] = std::max((hi[i] - lo_[i]) / n_[i], cutoff / split_);
    const std::size_t cells = static_cast<std::size_t>(n_[0]) * n_[1] * n_[2];
    cell_of_.resize(n);
    start_.resize(cells + 1);
    order_.resize(n);
    // Padding far beyond any cutoff, in fractional and Cartesian keys alike (the points' own
    // entries are made by key_cells).
    constexpr double far = 1e300;
    for (std::vector<double>* keys : {&cx_, &cy_, &cz_}) {
        keys->resize(n + pad);
        std::fill(keys->begin() + static_cast<std::ptrdiff_t>(n), keys->end(), far);
    }
}

void Pair_grid::count_cells(std::size_t first, std::size_t last, int* counts) {
    for (std::size_t k = first; k < last; ++k) {
        int c[3];
        cell(&key_[3 * k], c);
        for (int i = 0; i < 3; ++i)
            c[i] = std::clamp(c[i], 0, n_[i] - 1);
        const int at = (c[0] * n_[1] + c[1]) * n_[2] + c[2];
        cell_of_[k] = at;
        ++counts[at];
    }
}

void Pair_grid::start_cells(std::span<const int* const> counts) {
    start_[0] = 0;
    for (std::size_t c = 0; c < cells(); ++c) {
        int total = 0;
        for (const int* block : counts)
            total += block[c];
        start_[c + 1] = start_[c] + total;
    }
}

void Pair_grid::place_cells() {
    next_.assign(start_.begin(), start_.end() - 1);
    for (std::size_t k = 0; k < cell_of_.size(); ++k)
        order_[static_cast<std::size_t>(next_[static_cast<std::size_t>(cell_of_[k])]++)] =
            static_cast<int>(k);
}

void Pair_grid::key_cells(std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) {
        const std::size_t j = 3 * static_cast<std::size_t>(order_[k]);
        cx_[k] = key_[j];
        cy_[k] = key_[j + 1];
        cz_[k] = key_[j + 2];
    }
}

} // namespace lorimax
