// Points within a cutoff of a query point, through a grid of cells at least the cutoff wide: in
// fractional coordinates under the minimum image when there is a box, else over the points'
// bounding box. Built once a frame; no allocation once its arrays have grown.
#pragma once

#include "lorimax/box.h"

#include <cmath>
#include <span>
#include <vector>

namespace lorimax {

// d, a displacement, becomes its nearest image in the box (which has one).
inline void nearest_image(const Box& box, double* d) {
    const double* f = box.FracCell().Dptr();
    const double* u = box.UnitCell().Dptr();
    double s[3];
    for (int i = 0; i < 3; ++i) {
        s[i] = f[3 * i] * d[0] + f[3 * i + 1] * d[1] + f[3 * i + 2] * d[2];
        s[i] -= std::round(s[i]);
    }
    for (int i = 0; i < 3; ++i)
        d[i] = s[0] * u[i] + s[1] * u[3 + i] + s[2] * u[6 + i];
}

class Pair_grid {
public:
    // The points (3 values each) and the cutoff (> 0); `box` may have no box.
    void build(std::span<const double> xyz, double cutoff, const Box& box);

    // f(j, dx, dy, dz, r2) for every point j within the cutoff of p, (dx, dy, dz) = point - p
    // (its nearest image).
    template <class F> void near(const double* p, F&& f) const {
        double s[3];
        near_ranges(p, s, [&](int first, int last) {
            for (int k = first; k < last; ++k) {
                const int j = order_[static_cast<std::size_t>(k)];
                const double* q = &key_[3 * static_cast<std::size_t>(j)];
                double d[3];
                if (periodic_) {
                    double ds[3];
                    for (int i = 0; i < 3; ++i) {
                        // Both in [0, 1): the nearest image is at most one cell away.
                        ds[i] = q[i] - s[i];
                        ds[i] -=
                            static_cast<double>(ds[i] > 0.5) - static_cast<double>(ds[i] < -0.5);
                    }
                    for (int i = 0; i < 3; ++i)
                        d[i] = ds[0] * u_[i] + ds[1] * u_[3 + i] + ds[2] * u_[6 + i];
                } else {
                    for (int i = 0; i < 3; ++i)
                        d[i] = q[i] - p[i];
                }
                const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                if (r2 <= cut2_)
                    f(j, d[0], d[1], d[2], r2);
            }
        });
    }

    // The points in cell order, for kernels that take a cell's points at once: their keys
    // (fractional with a box, else Cartesian) one array a component, padded past the last point
    // by pad entries that are within no cutoff, and their numbers.
    static constexpr int pad = 8;
    const double* cell_x() const { return cx_.data(); }
    const double* cell_y() const { return cy_.data(); }
    const double* cell_z() const { return cz_.data(); }
    const int* cell_ids() const { return order_.data(); }
    bool periodic() const { return periodic_; }
    double cut2() const { return cut2_; }
    const double* cell_rows() const { return u_; }
    // The key of p (its fractional coordinates in [0, 1) with a box, else p) into s, and
    // f(first, last) for each range of cell-ordered points near visits, in its order.
    template <class F> void near_ranges(const double* p, double* s, F&& f) const {
        int c[3];
        locate(p, s, c);
        for (int a = 0; a < span_[0]; ++a)
            for (int b = 0; b < span_[1]; ++b)
                for (int g = 0; g < span_[2]; ++g) {
                    const int cx = wrap(c[0] + a - reach_[0], 0);
                    const int cy = wrap(c[1] + b - reach_[1], 1);
                    const int cz = wrap(c[2] + g - reach_[2], 2);
                    if (cx < 0 || cy < 0 || cz < 0)
                        continue;
                    const std::size_t cell =
                        (static_cast<std::size_t>(cx) * static_cast<std::size_t>(n_[1]) +
                         static_cast<std::size_t>(cy)) *
                            static_cast<std::size_t>(n_[2]) +
                        static_cast<std::size_t>(cz);
                    if (start_[cell] < start_[cell + 1])
                        f(start_[cell], start_[cell + 1]);
                }
    }

private:
    void locate(const double* p, double* s, int* c) const;
    // The cell index along `axis`, wrapped with a box, -1 outside the grid without one.
    int wrap(int i, int axis) const {
        const int n = n_[axis];
        if (periodic_)
            return ((i % n) + n) % n;
        return i >= 0 && i < n ? i : -1;
    }

    bool periodic_ = false;
    double cut2_ = 0.0;
    int n_[3] = {1, 1, 1};
    int span_[3] = {1, 1, 1};  // cells visited along each axis
    int reach_[3] = {0, 0, 0}; // of which before the point's own
    double u_[9] = {};         // cell vectors as rows
    double f_[9] = {};         // fractional = f_ * r (rows: reciprocal vectors)
    double lo_[3] = {}, width_[3] = {};
    std::vector<double> key_; // fractional (box) or Cartesian coordinates of the points
    std::vector<int> cell_of_, start_, order_, next_;
    std::vector<double> cx_, cy_, cz_; // keys in cell order, padded
};

} // namespace lorimax
