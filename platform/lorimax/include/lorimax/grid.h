// Three-dimensional grid of values, z varying fastest. Copies are deep.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

namespace lorimax {

template <class T> class Grid {
public:
    // Empty: every size 0, no values.
    Grid() = default;

    // Sizes the grid to nx * ny * nz values, all zero. Returns 0, or 1 (the grid unchanged) when
    // the product does not fit a size.
    int resize(std::size_t x, std::size_t y, std::size_t z) {
        const std::size_t cap = std::numeric_limits<std::size_t>::max() / sizeof(T);
        if (y != 0 && z != 0 && x > cap / y / z)
            return 1;
        if (y != 0 && z > cap / y)
            return 1;
        values_.assign(x * y * z, T());
        nx_ = x;
        ny_ = y;
        nz_ = z;
        return 0;
    }

    std::size_t NX() const { return nx_; }
    std::size_t NY() const { return ny_; }
    std::size_t NZ() const { return nz_; }
    std::size_t size() const { return values_.size(); }
    // Linear position of a point; no bounds check.
    std::size_t CalcIndex(std::size_t x, std::size_t y, std::size_t z) const {
        return x * (ny_ * nz_) + y * nz_ + z;
    }
    // Whether a point lies inside the grid.
    bool InGrid(std::size_t x, std::size_t y, std::size_t z) const {
        return x < nx_ && y < ny_ && z < nz_;
    }
    // No bounds check: callers pass points inside the grid.
    void setGrid(std::size_t x, std::size_t y, std::size_t z, T v) {
        values_[CalcIndex(x, y, z)] = v;
    }
    const T& element(std::size_t x, std::size_t y, std::size_t z) const {
        return values_[CalcIndex(x, y, z)];
    }
    T& operator[](std::size_t i) { return values_[i]; }
    const T& operator[](std::size_t i) const { return values_[i]; }
    T* dataptr() { return values_.data(); }
    const T* dataptr() const { return values_.data(); }

private:
    std::size_t nx_ = 0, ny_ = 0, nz_ = 0;
    std::vector<T> values_;
};

} // namespace lorimax
