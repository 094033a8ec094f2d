#include "kestro/core/value_checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

#include "lib/threads.h"
#include "lib/units.h"

namespace kestro::value_checks {

namespace {

bool refused = false;

std::string point_text(const double* p) {
    return "(" + number_text(p[0]) + ", " + number_text(p[1]) + ", " + number_text(p[2]) + ")";
}

} // namespace

bool refuse(int unit, std::string_view line) {
    units::write(unit, "(a)", {line});
    refused = true;
    return false;
}

void note_refusal() {
    refused = true;
}

bool take_refusal() {
    const bool r = refused;
    refused = false;
    return r;
}

std::string number_text(double v) {
    std::array<char, 32> buf{};
    std::snprintf(buf.data(), buf.size(), "%.10g", v);
    return buf.data();
}

bool positions_usable(int unit, std::span<const double> xyz, std::int32_t natom) {
    const auto n = static_cast<std::size_t>(std::max<std::int32_t>(natom, 0));
    if (xyz.size() < 3 * n)
        return refuse(unit, "Error: " + std::to_string(xyz.size()) + " coordinates given for " +
                                std::to_string(n) + " atoms");
    for (std::size_t i = 0; i < n; ++i) {
        const double* p = xyz.data() + 3 * i;
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            return refuse(unit, "Error: atom " + std::to_string(i + 1) +
                                    " has a position that is not finite: " + point_text(p));
    }
    // Sorted by position (then index, so the order is one whatever the threads), atoms at one
    // point are neighbours. Each thread sorts a run; runs are merged pairwise.
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    const auto at = [&](std::uint32_t i) {
        const double* p = xyz.data() + 3 * std::size_t{i};
        return std::array<double, 3>{p[0], p[1], p[2]};
    };
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
        const auto pa = at(a), pb = at(b);
        return pa < pb || (pa == pb && a < b);
    };
    const int runs = threads::for_items(static_cast<long long>(n), 4096);
    const auto bound = [&](int r) { return order.begin() + static_cast<long>(n * r / runs); };
#pragma omp parallel for num_threads(runs)
    for (int r = 0; r < runs; ++r)
        std::sort(bound(r), bound(r + 1), before);
    for (int width = 1; width < runs; width *= 2) {
#pragma omp parallel for num_threads(runs)
        for (int r = 0; r < runs; r += 2 * width)
            if (r + width < runs)
                std::inplace_merge(bound(r), bound(r + width), bound(std::min(r + 2 * width, runs)),
                                   before);
    }
    for (std::size_t k = 1; k < n; ++k) {
        if (at(order[k - 1]) != at(order[k]))
            continue;
        const std::uint32_t i = order[k - 1], j = order[k];
        return refuse(unit, "Error: atoms " + std::to_string(i + 1) + " and " +
                                std::to_string(j + 1) + " are at the same point " +
                                point_text(xyz.data() + 3 * std::size_t{i}));
    }
    return true;
}

bool box_usable(int unit, std::span<const double, 6> box, bool periodic) {
    static constexpr std::array<const char*, 6> names{"a", "b", "c", "alpha", "beta", "gamma"};
    for (std::size_t k = 0; k < 6; ++k) {
        const double v = box[k];
        const std::string head = "Error: box " + std::string(names[k]) + " = " + number_text(v);
        if (!std::isfinite(v))
            return refuse(unit, head + " is not a finite number");
        if (k < 3 && v < 0)
            return refuse(unit, head + "; a box length cannot be negative");
        if (periodic && k < 3 && v == 0)
            return refuse(unit, head + "; a periodic box needs positive lengths");
        if (periodic && k >= 3 && (v <= 0 || v >= 180))
            return refuse(unit, head + "; a periodic box needs angles between 0 and 180 degrees");
    }
    return true;
}

bool option_usable(int unit, std::string_view name, double value, double lo, bool lo_excluded) {
    const std::string head = "Error: " + std::string(name) + " = " + number_text(value);
    if (!std::isfinite(value))
        return refuse(unit, head + " is not a finite number");
    if (value < lo || (lo_excluded && value == lo))
        return refuse(unit, head + " must be " + (lo_excluded ? "above " : "at least ") +
                                number_text(lo));
    return true;
}

} // namespace kestro::value_checks
