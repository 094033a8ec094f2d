// Points within a cutoff of a query point, through a grid of cells at least the cutoff wide: in
// fractional coordinates when there is a box, each point once at its nearest image (every image
// the cutoff reaches is searched, so skewed cells and cutoffs past half the cell hold), else over
// the points' bounding box. Built once a frame; no allocation once its arrays have grown.
#pragma once

#include "lorimax/box.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

namespace lorimax {

// Half the narrowest width of the cell across a pair of faces: a displacement shorter than it is
// its own nearest image. Infinite without a box.
inline double half_width(const Box& box) {
    if (!box.HasBox())
        return std::numeric_limits<double>::infinity();
    const double* u = box.UnitCell().Dptr();
    double narrowest = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        const double* b = u + 3 * ((i + 1) % 3);
        const double* c = u + 3 * ((i + 2) % 3);
        const double n[3] = {b[1] * c[2] - b[2] * c[1], b[2] * c[0] - b[0] * c[2],
                             b[0] * c[1] - b[1] * c[0]};
        narrowest = std::min(narrowest,
                             box.CellVolume() / std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]));
    }
    return 0.5 * narrowest;
}

// d, a displacement, becomes its nearest image in the box (which has one). Rounding the
// fractional coordinates gives it while it is within half of every plane spacing; past that (a
// skewed cell) the images the nearest one can be are tried.
inline void nearest_image(const Box& box, double* d) {
    const double* f = box.FracCell().Dptr();
    const double* u = box.UnitCell().Dptr();
    double s[3], reciprocal2[3];
    for (int i = 0; i < 3; ++i) {
        s[i] = f[3 * i] * d[0] + f[3 * i + 1] * d[1] + f[3 * i + 2] * d[2];
        s[i] -= std::round(s[i]);
        reciprocal2[i] =
            f[3 * i] * f[3 * i] + f[3 * i + 1] * f[3 * i + 1] + f[3 * i + 2] * f[3 * i + 2];
    }
    for (int i = 0; i < 3; ++i)
        d[i] = s[0] * u[i] + s[1] * u[3 + i] + s[2] * u[6 + i];
    const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double widest = std::max({reciprocal2[0], reciprocal2[1], reciprocal2[2]});
    if (4.0 * r2 * widest <= 1.0)
        return;
    // The nearest image d - m U is no farther than d, so each m_i is within |d| |f_i| of s_i.
    const double r = std::sqrt(r2);
    int lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
        const double reach = r * std::sqrt(reciprocal2[i]);
        lo[i] = static_cast<int>(std::ceil(s[i] - reach));
        hi[i] = static_cast<int>(std::floor(s[i] + reach));
    }
    double best[3] = {d[0], d[1], d[2]}, best2 = r2;
    for (int a = lo[0]; a <= hi[0]; ++a)
        for (int b = lo[1]; b <= hi[1]; ++b)
            for (int c = lo[2]; c <= hi[2]; ++c) {
                double e[3], e2 = 0.0;
                for (int i = 0; i < 3; ++i) {
                    e[i] = d[i] - a * u[i] - b * u[3 + i] - c * u[6 + i];
                    e2 += e[i] * e[i];
                }
                if (e2 < best2) {
                    best2 = e2;
                    std::copy(e, e + 3, best);
                }
            }
    std::copy(best, best + 3, d);
}

class Pair_grid {
public:
    // The points (3 values each) and the cutoff (> 0); `box` may have no box. With `split` > 1
    // the cells are a split-th of the cutoff wide: a search visits more cells, whose points lie
    // less often beyond the cutoff.
    void build(std::span<const double> xyz, double cutoff, const Box& box, int split = 1);

    // The grid of build() in two steps, for callers that key their points on threads: room for
    // the keys of n points (3 each), each filled with key_of(), then build_keyed() over them.
    double* key_room(std::size_t n) {
        key_.resize(3 * n);
        return key_.data();
    }
    // Point p's key as build() takes it: with a box its fractional coordinates, each taken into
    // [0, 1); without one p itself.
    static void key_of(const Box& box, const double* p, double* s) {
        if (box.HasBox())
            fractional(box.FracCell().Dptr(), p, s);
        else
            std::copy(p, p + 3, s);
    }
    void build_keyed(double cutoff, const Box& box, int split = 1);

    // build_keyed() in steps, for a team of threads that each take a block of the keyed points
    // (blocks in point order): shape_keyed() on one thread; each block's points counted into
    // their cells (count_cells, `counts` of cells() entries zeroed by the caller); once every
    // block is counted, start_cells() and place_cells() on one thread; then the keys in cell
    // order, a range at a time (key_cells). The same grid as build_keyed(), bit for bit.
    // count_cells() takes the shape the grid has: with a box, blocks counted before
    // shape_keyed() (where can_count()) hold when it leaves cells_along() as it was.
    void shape_keyed(double cutoff, const Box& box, int split = 1);
    std::size_t cells() const { return start_.empty() ? 0 : start_.size() - 1; }
    // Whether count_cells() can take n points in the shape the grid has, and that shape.
    bool can_count(std::size_t n) const { return periodic_ && cell_of_.size() == n; }
    std::array<int, 3> cells_along() const { return {n_[0], n_[1], n_[2]}; }
    void count_cells(std::size_t first, std::size_t last, int* counts);
    void start_cells(std::span<const int* const> counts);
    void place_cells();
    void key_cells(std::size_t first, std::size_t last);

    // f(j, dx, dy, dz, r2) for every point j within the cutoff of p, once, (dx, dy, dz) = point
    // - p (its nearest image), in any cell and at any cutoff.
    template <class F> void near(const double* p, F&& f) const {
        double s[3];
        near_ranges(p, s, [&](int first, int last) {
            for (int k = first; k < last; ++k) {
                const int j = order_[static_cast<std::size_t>(k)];
                const double* q = &key_[3 * static_cast<std::size_t>(j)];
                double d[3];
                if (periodic_) {
                    double ds[3];
                    for (int i = 0; i < 3; ++i)
                        ds[i] = q[i] - s[i];
                    for (int i = 0; i < 3; ++i)
                        d[i] = ds[0] * u_[i] + ds[1] * u_[3 + i] + ds[2] * u_[6 + i];
                } else {
                    for (int i = 0; i < 3; ++i)
                        d[i] = q[i] - p[i];
                }
                const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                if (r2 <= cut2_ && nearest(d))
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
    // With a box, whether the cutoff reaches two images of one point, so that a displacement
    // within it must be checked for being the nearest image.
    bool images_overlap() const { return !lattice_.empty(); }
    // Whether the displacement d (within the cutoff) is the point's nearest image: no lattice
    // vector L the cutoff can reach brings it nearer (2 d.L <= |L|^2; of two images at one
    // distance, one is taken).
    bool nearest(const double* d) const {
        for (const Lattice_vector& l : lattice_) {
            const double t = d[0] * l.v[0] + d[1] * l.v[1] + d[2] * l.v[2] - l.half2;
            if (t > 0.0 || (t == 0.0 && l.first_positive))
                return false;
        }
        return true;
    }
    // With a box: for each cell near visits, in its order, the key of p (its fractional
    // coordinates) less the cell's image shift into s, so that key - s is the displacement of
    // that image of the cell's points, and f(first, last) for the range of its cell-ordered
    // points. Without one: p into s and f for each cell around p.
    template <class F> void near_ranges(const double* p, double* s, F&& f) const {
        int c[3];
        locate(p, s, c);
        if (!periodic_) {
            for (int a = -split_; a <= split_; ++a)
                for (int b = -split_; b <= split_; ++b)
                    for (int g = -split_; g <= split_; ++g) {
                        const int cx = inside(c[0] + a, 0), cy = inside(c[1] + b, 1),
                                  cz = inside(c[2] + g, 2);
                        if (cx >= 0 && cy >= 0 && cz >= 0)
                            visit(cx, cy, cz, f);
                    }
            return;
        }
        // Every cell, and every image of it, that points within reach_ of p can lie in.
        const double key[3] = {s[0], s[1], s[2]};
        int lo[3], hi[3];
        span(key, lo, hi);
        for (int a = lo[0]; a <= hi[0]; ++a) {
            const int ka = floor_div(a, 0);
            s[0] = key[0] - ka;
            for (int b = lo[1]; b <= hi[1]; ++b) {
                const int kb = floor_div(b, 1);
                s[1] = key[1] - kb;
                for (int g = lo[2]; g <= hi[2]; ++g) {
                    const int kg = floor_div(g, 2);
                    s[2] = key[2] - kg;
                    visit(a - ka * n_[0], b - kb * n_[1], g - kg * n_[2], f);
                }
            }
        }
    }

    // As near_ranges, but each run of cells that follow one another along the third axis (at
    // one image) as one range: the same points in the same order, in fewer calls.
    template <class F> void near_runs(const double* p, double* s, F&& f) const {
        int c[3];
        locate(p, s, c);
        if (!periodic_) {
            const int z0 = std::max(c[2] - split_, 0), z1 = std::min(c[2] + split_, n_[2] - 1);
            if (z0 > z1)
                return;
            for (int a = -split_; a <= split_; ++a)
                for (int b = -split_; b <= split_; ++b) {
                    const int cx = inside(c[0] + a, 0), cy = inside(c[1] + b, 1);
                    if (cx >= 0 && cy >= 0)
                        visit_run(cx, cy, z0, z1, f);
                }
            return;
        }
        const double key[3] = {s[0], s[1], s[2]};
        int lo[3], hi[3];
        span(key, lo, hi);
        for (int a = lo[0]; a <= hi[0]; ++a)
            for (int b = lo[1]; b <= hi[1]; ++b)
                visit_column(a, b, lo[2], hi[2], key, s, f);
    }

    // As near_runs, but in a cell of right angles (to rounding) each column of cells along the
    // third axis is cut to the cells that the search's sphere reaches, and columns it misses are
    // left out: every point near_runs gives within the cutoff still comes, in the same order.
    template <class F> void near_runs_in_reach(const double* p, double* s, F&& f) const {
        if (!periodic_ || !right_) {
            near_runs(p, s, f);
            return;
        }
        int c[3];
        locate(p, s, c);
        const double key[3] = {s[0], s[1], s[2]};
        int lo[3], hi[3];
        span(key, lo, hi);
        // The gap from the key to cell i along `axis`, as a share of the reach (widened by
        // trim_ for the rounding and the cell's angles' departure from right ones).
        const auto gap = [&](int i, int axis) {
            const double below = static_cast<double>(i) / n_[axis] - key[axis];
            const double above = key[axis] - static_cast<double>(i + 1) / n_[axis];
            return std::max({below, above, 0.0}) / (reach_[axis] * trim_);
        };
        // The second axis's gaps, once for every column.
        constexpr int most = 64;
        if (hi[1] - lo[1] >= most) {
            near_runs(p, s, f);
            return;
        }
        double gb2[most];
        for (int b = lo[1]; b <= hi[1]; ++b)
            gb2[b - lo[1]] = gap(b, 1) * gap(b, 1);
        for (int a = lo[0]; a <= hi[0]; ++a) {
            const double ga = gap(a, 0);
            for (int b = lo[1]; b <= hi[1]; ++b) {
                const double left = 1.0 - ga * ga - gb2[b - lo[1]];
                if (left < 0.0)
                    continue;
                const double h = reach_[2] * trim_ * std::sqrt(left);
                const int z0 = std::max(lo[2], static_cast<int>(std::floor((key[2] - h) * n_[2])));
                const int z1 = std::min(hi[2], static_cast<int>(std::floor((key[2] + h) * n_[2])));
                visit_column(a, b, z0, z1, key, s, f);
            }
        }
    }

private:
    struct Lattice_vector {
        double v[3];
        double half2; // |v|^2 / 2
        bool first_positive;
    };
    void locate(const double* p, double* s, int* c) const {
        if (periodic_)
            fractional(f_, p, s);
        else
            std::copy(p, p + 3, s);
        cell(s, c);
    }
    static void fractional(const double* f, const double* p, double* s) {
        for (int i = 0; i < 3; ++i) {
            s[i] = f[3 * i] * p[0] + f[3 * i + 1] * p[1] + f[3 * i + 2] * p[2];
            s[i] -= std::floor(s[i]);
        }
    }
    // The cell of key s along each axis (without a box -1 or n_ outside the grid).
    void cell(const double* s, int* c) const;
    // With a box: the unwrapped cells along each axis that points within reach_ of `key` can
    // lie in, from lo to hi.
    void span(const double* key, int* lo, int* hi) const {
        for (int i = 0; i < 3; ++i) {
            lo[i] = static_cast<int>(std::floor((key[i] - reach_[i]) * n_[i]));
            hi[i] = static_cast<int>(std::floor((key[i] + reach_[i]) * n_[i]));
        }
    }
    // f over the unwrapped cells (a, b, z0 .. z1), a run for each image they fall in, with s
    // the key less that image's shift.
    template <class F>
    void visit_column(int a, int b, int z0, int z1, const double* key, double* s, F& f) const {
        const int ka = floor_div(a, 0), kb = floor_div(b, 1);
        s[0] = key[0] - ka;
        s[1] = key[1] - kb;
        for (int g = z0; g <= z1;) {
            const int kg = floor_div(g, 2);
            const int end = std::min(z1, (kg + 1) * n_[2] - 1);
            s[2] = key[2] - kg;
            visit_run(a - ka * n_[0], b - kb * n_[1], g - kg * n_[2], end - kg * n_[2], f);
            g = end + 1;
        }
    }
    // The cell index along `axis` without a box, -1 outside the grid.
    int inside(int i, int axis) const { return i >= 0 && i < n_[axis] ? i : -1; }
    // The image of an unwrapped cell index along `axis`: floor(i / n).
    int floor_div(int i, int axis) const {
        const int n = n_[axis];
        // A search reaches at most one image either side but past half the cell: no division.
        if (i >= 0 && i < n)
            return 0;
        if (i < 0 && i >= -n)
            return -1;
        if (i >= n && i < 2 * n)
            return 1;
        return i >= 0 ? i / n : -((-i + n - 1) / n);
    }
    template <class F> void visit(int cx, int cy, int cz, F& f) const {
        const std::size_t cell = (static_cast<std::size_t>(cx) * static_cast<std::size_t>(n_[1]) +
                                  static_cast<std::size_t>(cy)) *
                                     static_cast<std::size_t>(n_[2]) +
                                 static_cast<std::size_t>(cz);
        if (start_[cell] < start_[cell + 1])
            f(start_[cell], start_[cell + 1]);
    }

    // f over the cells (cx, cy, z0 .. z1) at once.
    template <class F> void visit_run(int cx, int cy, int z0, int z1, F& f) const {
        const std::size_t row = (static_cast<std::size_t>(cx) * static_cast<std::size_t>(n_[1]) +
                                 static_cast<std::size_t>(cy)) *
                                static_cast<std::size_t>(n_[2]);
        const int first = start_[row + static_cast<std::size_t>(z0)];
        const int last = start_[row + static_cast<std::size_t>(z1) + 1];
        if (first < last)
            f(first, last);
    }

    bool periodic_ = false;
    bool right_ = false; // with a box: a cell of right angles to rounding
    double trim_ = 1.0;  // near_runs_in_reach's widening of the reach
    int split_ = 1;
    double cut2_ = 0.0;
    int n_[3] = {1, 1, 1};
    double reach_[3] = {}; // with a box: the fractional reach of the search along each axis
    double u_[9] = {};     // cell vectors as rows
    double f_[9] = {};     // fractional = f_ * r (rows: reciprocal vectors)
    double lo_[3] = {}, width_[3] = {};
    std::vector<Lattice_vector> lattice_; // the nonzero ones within twice the search radius
    std::vector<double> key_;             // fractional (box) or Cartesian coordinates of the points
    std::vector<int> cell_of_, start_, order_, next_;
    std::vector<double> cx_, cy_, cz_; // keys in cell order, padded
};

} // namespace lorimax
