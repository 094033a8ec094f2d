#include "lib/point_checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include <omp.h>

#include "lib/threads.h"

namespace kestro::point_checks {

std::string number_text(double v) {
    std::array<char, 32> buf{};
    std::snprintf(buf.data(), buf.size(), "%.10g", v);
    return buf.data();
}

std::string point_text(const double* p) {
    return "(" + number_text(p[0]) + ", " + number_text(p[1]) + ", " + number_text(p[2]) + ")";
}

namespace {

bool may_share_point(const Shared_points& s, std::size_t i, std::size_t j) {
    const auto& copies = s.copies;
    return i < copies.size() && j < copies.size() && copies[i] > 0 && copies[j] > 0 &&
           copies[i] != copies[j] && (s.zero_factor == nullptr || s.zero_factor(i, j));
}

} // namespace

namespace {

// The bits of a point, -0 taken as +0 (they are one point), mixed into 64 bits.
std::uint64_t point_hash(const double* p) {
    static constexpr std::uint64_t mult[3] = {0x9e3779b97f4a7c15ULL, 0xc2b2ae3d27d4eb4fULL,
                                              0x165667b19e3779f9ULL};
    std::uint64_t h = 0;
    for (int a = 0; a < 3; ++a) {
        const double v = p[a] + 0.0;
        std::uint64_t b = 0;
        std::memcpy(&b, &v, sizeof b);
        h ^= (b ^ (b >> 29)) * mult[a];
    }
    h ^= h >> 32;
    h *= 0xbf58476d1ce4e5b9ULL;
    return h ^ (h >> 29);
}

bool same_point(const double* p, const double* q) {
    return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
}

// Whether every position is finite and no two atoms share a point: the atoms are hashed by their
// point into tables split by the hash's top bits, one part per thread, so that each part is
// filled by one thread and a shared point always falls in one part.
bool points_finite_and_distinct(const double* xyz, std::size_t n) {
    // Kept from call to call: a step's check finds its pages in place.
    thread_local std::vector<std::uint64_t> hashes;
    thread_local std::vector<std::uint32_t> tables;
    if (hashes.size() < n)
        hashes.resize(n);
    // The threads of the regions below reach the caller's buffers through these.
    std::uint64_t* const hash = hashes.data();
    const int parts = threads::for_items(static_cast<long long>(n), 4096);
    bool finite = true;
#pragma omp parallel for num_threads(parts) schedule(static) reduction(&& : finite)
    for (std::size_t i = 0; i < n; ++i) {
        const double* p = xyz + 3 * i;
        // Within the limit, so finite too (NaN fails every comparison).
        finite = finite && std::abs(p[0]) <= coordinate_limit &&
                 std::abs(p[1]) <= coordinate_limit && std::abs(p[2]) <= coordinate_limit;
        hash[i] = point_hash(p);
    }
    if (!finite)
        return false;
    std::size_t cap = 16;
    while (cap < 2 * n / static_cast<std::size_t>(parts) + 16)
        cap *= 2;
    if (tables.size() < cap * static_cast<std::size_t>(parts))
        tables.resize(cap * static_cast<std::size_t>(parts));
    std::uint32_t* const table = tables.data();
    bool distinct = true;
#pragma omp parallel num_threads(parts) reduction(&& : distinct)
    for (int t = omp_get_thread_num(); t < parts; t += omp_get_num_threads()) {
        const auto part = static_cast<std::uint64_t>(t);
        std::uint32_t* mine = table + part * cap;
        std::fill_n(mine, cap, 0u);
        std::size_t filled = 0;
        for (std::size_t i = 0; i < n && distinct; ++i) {
            const std::uint64_t h = hash[i];
            if (((h >> 32) * static_cast<std::uint64_t>(parts) >> 32) != part)
                continue;
            // Too many atoms fell in this part for its table: the sorted test decides.
            if (++filled > cap / 2) {
                distinct = false;
                break;
            }
            // A long probe (points that hash alike) is left to the sorted test as well, which
            // bounds the cost whatever the points.
            std::size_t s = h & (cap - 1);
            for (int probe = 0;; ++probe, s = (s + 1) & (cap - 1)) {
                const std::uint32_t j = mine[s];
                if (j == 0) {
                    mine[s] = static_cast<std::uint32_t>(i) + 1;
                    break;
                }
                if (probe == 64 ||
                    (hash[j - 1] == h && same_point(xyz + 3 * std::size_t{j - 1}, xyz + 3 * i))) {
                    distinct = false;
                    break;
                }
            }
        }
    }
    return distinct;
}

// Refuses the first atom whose position is not finite or beyond the coordinate limit.
} // namespace

std::string positions_finite_fault(const double* xyz, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const double* p = xyz + 3 * i;
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            return ("Error: atom " + std::to_string(i + 1) +
                    " has a position that is not finite: " + point_text(p));
        if (std::max({std::abs(p[0]), std::abs(p[1]), std::abs(p[2])}) > coordinate_limit)
            return ("Error: atom " + std::to_string(i + 1) + " has a position beyond " +
                    number_text(coordinate_limit) + " Angstrom: " + point_text(p));
    }
    return {};
}

std::string same_points_fault(std::span<const double> xyz, std::int32_t natom,
                              const Shared_points& copies) {
    const auto n = static_cast<std::size_t>(std::max<std::int32_t>(natom, 0));
    if (xyz.size() < 3 * n)
        return ("Error: " + std::to_string(xyz.size()) + " coordinates given for " +
                std::to_string(n) + " atoms");
    // The common case, every point finite and apart, in one pass over the atoms; the refusals
    // below name the first bad atom and the lowest shared point.
    if (points_finite_and_distinct(xyz.data(), n))
        return {};
    if (std::string why = positions_finite_fault(xyz.data(), n); !why.empty())
        return why;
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
    // Each run of atoms at one point, in index order: its first pair that may not share it.
    for (std::size_t first = 0, last = 0; first < n; first = last) {
        last = first + 1;
        while (last < n && at(order[last]) == at(order[first]))
            ++last;
        for (std::size_t a = first; a < last; ++a)
            for (std::size_t b = a + 1; b < last; ++b) {
                const std::uint32_t i = order[a], j = order[b];
                if (may_share_point(copies, i, j))
                    continue;
                return ("Error: atoms " + std::to_string(i + 1) + " and " + std::to_string(j + 1) +
                        " are at the same point " + point_text(xyz.data() + 3 * std::size_t{i}));
            }
    }
    return {};
}

Image_grid image_grid(std::size_t n, std::span<const double, 9> recip) {
    Image_grid grid;
    if (n < 2 || n > std::numeric_limits<std::uint32_t>::max() / 4)
        return grid;
    double tol[3], width[3];
    for (int j = 0; j < 3; ++j) {
        const double* r = recip.data() + 3 * j;
        const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        if (!(len > 0) || !std::isfinite(len))
            return grid;
        tol[j] = image_distance * len;
        width[j] = 1.0 / len;
    }
    // The product of the widths is at most the volume, so at most 2n cells.
    const double h = std::cbrt(width[0] * width[1] * width[2] / (2.0 * static_cast<double>(n)));
    std::uint32_t count[3];
    for (int j = 0; j < 3; ++j) {
        // Cells at least four tolerances wide: a close pair lies in one cell or two neighbours.
        const double q =
            std::clamp(std::floor(width[j] / h), 1.0, std::max(1.0, std::floor(0.25 / tol[j])));
        if (!(q >= 1.0) || q > 2.0 * static_cast<double>(n))
            return grid;
        count[j] = static_cast<std::uint32_t>(q);
    }
    if (std::size_t{count[0]} * count[1] * count[2] > 2 * n + 8)
        return grid;
    std::copy_n(count, 3, grid.count);
    return grid;
}

namespace {

// The image check hashes the atoms into quanta of the cell, at least four image tolerances wide
// along each axis, so that an atom's images lie in its own quantum or, near a quantum's face, the
// neighbouring one.
constexpr double most_quanta = 0x1p30;

struct Cell_place {
    double s[3];        // fractional coordinates reduced into [0, 1)
    std::uint32_t q[3]; // the quantum of each
};

std::uint64_t quantum_hash(const std::uint32_t* q) {
    std::uint64_t h = q[0] * 0x9e3779b97f4a7c15ULL;
    h ^= (q[1] + (h >> 31)) * 0xc2b2ae3d27d4eb4fULL;
    h ^= (q[2] + (h >> 29)) * 0x165667b19e3779f9ULL;
    h ^= h >> 32;
    h *= 0xbf58476d1ce4e5b9ULL;
    return h ^ (h >> 29);
}

// Separation along one axis of the cell, across its faces.
double axis_separation(double a, double b) {
    const double d = std::abs(a - b);
    return std::min(d, 1.0 - d);
}

// The first atom (in atom order) that lies on an image of an earlier one it may not share a
// point with, and that earlier one; {-1, -1} when none does. Each atom is looked up among the
// earlier ones in its quantum and the neighbouring quanta it lies near, then added to the table.
std::pair<std::int64_t, std::int64_t> first_image_pair(const double* xyz, std::size_t n,
                                                       std::span<const double, 9> recip,
                                                       const Shared_points& copies) {
    // The fractional tolerance of each axis: image_distance across the planes of that axis (the
    // length of its reciprocal vector is the fractional change per Angstrom).
    double tol[3], quanta[3], band[3];
    std::uint32_t count[3];
    for (int j = 0; j < 3; ++j) {
        const double* r = recip.data() + 3 * j;
        tol[j] = image_distance * std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        quanta[j] = std::clamp(std::floor(0.25 / tol[j]), 1.0, most_quanta);
        count[j] = static_cast<std::uint32_t>(quanta[j]);
        band[j] = tol[j] * quanta[j];
    }
    // Atoms a and b within the tolerance of one another at their stored positions, no cell
    // vector between them.
    const auto in_place = [&](std::size_t a, std::size_t b) {
        for (int j = 0; j < 3; ++j) {
            double d = 0;
            for (int k = 0; k < 3; ++k)
                d += (xyz[3 * a + k] - xyz[3 * b + k]) * recip[3 * j + k];
            if (!(std::abs(d) <= tol[j]))
                return false;
        }
        return true;
    };
    // Kept from call to call, as the same-point check's tables are.
    thread_local std::vector<Cell_place> places;
    thread_local std::vector<std::uint32_t> table;
    if (places.size() < n)
        places.resize(n);
    std::size_t cap = 16;
    while (cap < 2 * n + 16)
        cap *= 2;
    if (table.size() < cap)
        table.resize(cap);
    std::fill_n(table.begin(), cap, 0u);
    for (std::size_t i = 0; i < n; ++i) {
        Cell_place& p = places[i];
        const double* x = xyz + 3 * i;
        std::array<std::uint32_t, 2> near[3];
        int nearby[3];
        for (int j = 0; j < 3; ++j) {
            double v = x[0] * recip[3 * j] + x[1] * recip[3 * j + 1] + x[2] * recip[3 * j + 2];
            v -= std::floor(v);
            // A value just below an integer can round up to 1 once reduced.
            p.s[j] = v < 1.0 ? v : 0.0;
            const double scaled = p.s[j] * quanta[j];
            p.q[j] = std::min(static_cast<std::uint32_t>(scaled), count[j] - 1);
            const double in_quantum = scaled - p.q[j];
            near[j] = {p.q[j], p.q[j]};
            nearby[j] = 1;
            // The quantum index wraps with the cell.
            if (count[j] == 1)
                continue;
            if (in_quantum < band[j])
                near[j][nearby[j]++] = (p.q[j] + count[j] - 1) % count[j];
            else if (in_quantum > 1.0 - band[j])
                near[j][nearby[j]++] = (p.q[j] + 1) % count[j];
        }
        for (int a = 0; a < nearby[0]; ++a)
            for (int b = 0; b < nearby[1]; ++b)
                for (int c = 0; c < nearby[2]; ++c) {
                    const std::uint32_t want[3] = {near[0][a], near[1][b], near[2][c]};
                    for (std::size_t slot = quantum_hash(want) & (cap - 1);;
                         slot = (slot + 1) & (cap - 1)) {
                        const std::uint32_t k = table[slot];
                        if (k == 0)
                            break;
                        const Cell_place& o = places[k - 1];
                        if (o.q[0] == want[0] && o.q[1] == want[1] && o.q[2] == want[2] &&
                            axis_separation(o.s[0], p.s[0]) <= tol[0] &&
                            axis_separation(o.s[1], p.s[1]) <= tol[1] &&
                            axis_separation(o.s[2], p.s[2]) <= tol[2] &&
                            !(may_share_point(copies, k - 1, i) &&
                              (!copies.in_place || in_place(k - 1, i))))
                            return {static_cast<std::int64_t>(k - 1), static_cast<std::int64_t>(i)};
                    }
                }
        std::size_t slot = quantum_hash(p.q) & (cap - 1);
        while (table[slot] != 0)
            slot = (slot + 1) & (cap - 1);
        table[slot] = static_cast<std::uint32_t>(i) + 1;
    }
    return {-1, -1};
}

// Whether every position is finite and within the limit and no two atoms lie within the image
// tolerance of one another in the cell: the quick answer of every call with sound positions.
// False whenever it cannot tell (a close pair, atoms crowded into few cells, many atoms on cell
// faces), and the full search then finds and names the pair. The atoms fall into a grid of about
// two cells an atom in fractional coordinates; each thread owns a run of cells and chains its
// atoms there, comparing each with those before it in its cell; an atom within the tolerance of
// a cell face is compared afterwards with the cells across that face.
bool cell_points_apart(const double* xyz, std::size_t n, std::span<const double, 9> recip) {
    if (n < 2)
        return positions_finite_fault(xyz, n).empty();
    const Image_grid grid = image_grid(n, recip);
    if (grid.count[0] == 0)
        return false;
    const std::uint32_t* const count = grid.count;
    double tol[3], quanta[3], band[3];
    for (int j = 0; j < 3; ++j) {
        const double* r = recip.data() + 3 * j;
        tol[j] = image_distance * std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        quanta[j] = count[j];
        // Twice the tolerance, for the rounding of the scaled coordinate.
        band[j] = count[j] == 1 ? -1.0 : 2.0 * tol[j] * quanta[j];
    }
    const std::size_t cells = std::size_t{count[0]} * count[1] * count[2];
    const double grid_shift = grid.shift;

    struct Place {
        double s[3];
        std::uint32_t cell;
        std::uint8_t near; // bit 2j: near the lower face along axis j, bit 2j + 1: the upper
    };
    // Kept from call to call, as the other checks' tables are.
    thread_local std::vector<Place> places;
    thread_local std::vector<std::uint32_t> heads, links;
    if (places.size() < n)
        places.resize(n);
    if (links.size() < n)
        links.resize(n);
    if (heads.size() < cells)
        heads.resize(cells);
    Place* const place = places.data();
    std::uint32_t* const head = heads.data();
    std::uint32_t* const link = links.data();

    const int parts = threads::for_items(static_cast<long long>(n), 2048);
    bool finite = true;
#pragma omp parallel for num_threads(parts) schedule(static) reduction(&& : finite)
    for (std::size_t i = 0; i < n; ++i) {
        const double* x = xyz + 3 * i;
        Place& p = place[i];
        finite = finite && std::abs(x[0]) <= coordinate_limit &&
                 std::abs(x[1]) <= coordinate_limit && std::abs(x[2]) <= coordinate_limit;
        std::uint32_t c[3];
        p.near = 0;
        for (int j = 0; j < 3; ++j) {
            double v = x[0] * recip[3 * j] + x[1] * recip[3 * j + 1] + x[2] * recip[3 * j + 2];
            v -= std::floor(v);
            // The same reduction as the full search's, so that both see one distance.
            p.s[j] = v < 1.0 ? v : 0.0;
            const double scaled = p.s[j] * quanta[j] + grid_shift;
            const double whole = std::floor(scaled);
            c[j] = static_cast<std::uint32_t>(whole) % count[j];
            const double in_cell = scaled - whole;
            if (in_cell < band[j])
                p.near |= static_cast<std::uint8_t>(1u << (2 * j));
            else if (in_cell > 1.0 - band[j])
                p.near |= static_cast<std::uint8_t>(2u << (2 * j));
        }
        p.cell = (c[0] * count[1] + c[1]) * count[2] + c[2];
    }
    if (!finite)
        return false;

    const auto close = [&](const Place& a, const Place& b) {
        return axis_separation(a.s[0], b.s[0]) <= tol[0] &&
               axis_separation(a.s[1], b.s[1]) <= tol[1] &&
               axis_separation(a.s[2], b.s[2]) <= tol[2];
    };
    // Chains longer than this mean crowded cells, where the full search is the cheaper one.
    constexpr int longest_chain = 24;
    constexpr std::size_t most_near = 256;
    thread_local std::vector<std::array<std::uint32_t, most_near>> near_lists;
    thread_local std::vector<std::size_t> near_counts;
    near_lists.resize(static_cast<std::size_t>(parts));
    near_counts.assign(static_cast<std::size_t>(parts), 0);
    auto* const near_list = near_lists.data();
    std::size_t* const near_count = near_counts.data();
    bool apart = true;
#pragma omp parallel num_threads(parts) reduction(&& : apart)
    for (int t = omp_get_thread_num(); t < parts; t += omp_get_num_threads()) {
        const std::size_t first = cells * static_cast<std::size_t>(t) / parts;
        const std::size_t last = cells * static_cast<std::size_t>(t + 1) / parts;
        std::fill(head + first, head + last, 0u);
        std::size_t& nears = near_count[t];
        for (std::size_t i = 0; i < n && apart; ++i) {
            const Place& p = place[i];
            if (p.cell < first || p.cell >= last)
                continue;
            int steps = 0;
            for (std::uint32_t k = head[p.cell]; k != 0; k = link[k - 1])
                if (++steps > longest_chain || close(place[k - 1], p)) {
                    apart = false;
                    break;
                }
            link[i] = head[p.cell];
            head[p.cell] = static_cast<std::uint32_t>(i) + 1;
            if (p.near != 0) {
                if (nears == most_near)
                    apart = false;
                else
                    near_list[t][nears++] = static_cast<std::uint32_t>(i);
            }
        }
    }
    if (!apart)
        return false;

    // Atoms near a face against the cells across it (all chains are complete now).
    for (int t = 0; t < parts; ++t)
        for (std::size_t m = 0; m < near_count[t]; ++m) {
            const std::uint32_t i = near_list[t][m];
            const Place& p = place[i];
            std::uint32_t c[3];
            c[2] = p.cell % count[2];
            c[1] = p.cell / count[2] % count[1];
            c[0] = p.cell / count[2] / count[1];
            std::array<std::uint32_t, 2> side[3];
            int sides[3];
            for (int j = 0; j < 3; ++j) {
                side[j] = {c[j], c[j]};
                sides[j] = 1;
                if (p.near & (1u << (2 * j)))
                    side[j][sides[j]++] = (c[j] + count[j] - 1) % count[j];
                else if (p.near & (2u << (2 * j)))
                    side[j][sides[j]++] = (c[j] + 1) % count[j];
            }
            for (int a = 0; a < sides[0]; ++a)
                for (int b = 0; b < sides[1]; ++b)
                    for (int d = 0; d < sides[2]; ++d) {
                        const std::uint32_t cell =
                            (side[0][a] * count[1] + side[1][b]) * count[2] + side[2][d];
                        if (cell == p.cell)
                            continue;
                        int steps = 0;
                        for (std::uint32_t k = head[cell]; k != 0; k = link[k - 1])
                            if (++steps > longest_chain || (k - 1 != i && close(place[k - 1], p)))
                                return false;
                    }
        }
    return true;
}

} // namespace

std::string cell_points_fault(std::span<const double> xyz, std::int32_t natom,
                              std::span<const double, 9> recip, const Shared_points& copies) {
    if (natom >= 0 && xyz.size() >= 3 * static_cast<std::size_t>(natom) &&
        cell_points_apart(xyz.data(), static_cast<std::size_t>(natom), recip))
        return {};
    if (std::string why = same_points_fault(xyz, natom, copies); !why.empty())
        return why;
    const auto n = static_cast<std::size_t>(std::max<std::int32_t>(natom, 0));
    const auto [j, i] = first_image_pair(xyz.data(), n, recip, copies);
    if (i < 0)
        return {};
    return "Error: atoms " + std::to_string(j + 1) + " and " + std::to_string(i + 1) +
           " are at the same point of the periodic cell: " + point_text(xyz.data() + 3 * j) +
           " and " + point_text(xyz.data() + 3 * i) + " are images of one point";
}

} // namespace kestro::point_checks
