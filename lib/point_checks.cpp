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

#include "lib/point_cells.h"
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

namespace {

std::string exact_points_fault(std::span<const double> xyz, std::int32_t natom,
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

} // namespace

Image_grid image_grid(std::size_t n, std::span<const double, 9> recip, double distance) {
    Image_grid grid;
    if (n < 2 || n > std::numeric_limits<std::uint32_t>::max() / 4)
        return grid;
    double tol[3], width[3];
    for (int j = 0; j < 3; ++j) {
        const double* r = recip.data() + 3 * j;
        const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        if (!(len > 0) || !std::isfinite(len))
            return grid;
        tol[j] = distance * len;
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
// False whenever it cannot tell (a pair within the tolerance or a little more, atoms crowded into
// few cells, many atoms on cell faces), and the full search then finds and names the pair. The
// atoms fall into a grid of about two cells an atom in fractional coordinates, each coordinate
// held in 32 bits of fixed point. Each thread places a run of atoms; then each thread takes the
// atoms of its own run of cells and chains them in atom order, comparing each with those before
// it in its cell; an atom within the tolerance of a cell face is compared at the end with the
// cells across that face. The arrays touched are a few bytes an atom: the call comes just after
// the energy call, which has taken the caches.
bool cell_points_apart(const double* xyz, std::size_t n, std::span<const double, 9> recip,
                       double distance = image_distance) {
    if (n < 2)
        return positions_finite_fault(xyz, n).empty();
    const Image_grid grid = image_grid(n, recip, distance);
    if (grid.count[0] == 0)
        return false;
    const std::uint32_t* const count = grid.count;
    Cell_grid g;
    g.recip = recip.data();
    g.shift = grid.shift;
    // The tolerance in fixed point: what passes within it passes the full search's test, with
    // 1 for the fixed point's rounding and 1 to spare.
    std::uint32_t tol[3];
    for (int j = 0; j < 3; ++j) {
        const double* r = recip.data() + 3 * j;
        const double t = distance * std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        if (!(t < 0x1p-4))
            return false;
        tol[j] = static_cast<std::uint32_t>(std::floor(t * 0x1p32)) + 2;
        g.quanta[j] = count[j];
        // Twice the tolerance, for the rounding of the scaled coordinate.
        g.band[j] = count[j] == 1 ? -1.0 : 2.0 * t * g.quanta[j];
    }
    const std::size_t columns = std::size_t{count[0]} * count[1];
    const std::size_t cells = columns * count[2];

    // An atom in a chain: its fixed-point coordinates and the next node of the chain.
    struct Node {
        std::uint32_t q[3];
        std::uint32_t next; // 1 + the next node's index, 0 at the chain's end
    };
    // Kept from call to call, as the other checks' tables are.
    thread_local std::vector<std::int32_t> numbers;
    thread_local std::vector<std::uint8_t> nears_of;
    thread_local std::vector<std::uint32_t> heads;
    thread_local std::vector<Node> nodes;
    thread_local std::vector<std::uint32_t> near_lists;
    thread_local std::vector<std::size_t> near_counts;
    const int most = threads::for_items(static_cast<long long>(n), 2048);
    if (nears_of.size() < n) {
        numbers.resize(4 * n);
        nears_of.resize(n);
    }
    if (heads.size() < cells)
        heads.resize(cells);
    // Each thread's run of nodes: twice its even share (a skewed system, where a thread's
    // cells hold more, goes to the full search).
    const std::size_t stride = 2 * (n / static_cast<std::size_t>(most)) + 64;
    if (nodes.size() < stride * static_cast<std::size_t>(most))
        nodes.resize(stride * static_cast<std::size_t>(most));
    // A thread's atoms near a face, in a run as long as its run of nodes.
    const std::size_t most_near = stride;
    if (near_lists.size() < stride * static_cast<std::size_t>(most))
        near_lists.resize(stride * static_cast<std::size_t>(most));
    near_counts.assign(static_cast<std::size_t>(most), 0);
    const Cell_places place{{numbers.data(), numbers.data() + n, numbers.data() + 2 * n},
                            numbers.data() + 3 * n,
                            nears_of.data()};
    const auto fixed = [&](std::size_t i) {
        return std::array<std::uint32_t, 3>{static_cast<std::uint32_t>(place.fixed[0][i]),
                                            static_cast<std::uint32_t>(place.fixed[1][i]),
                                            static_cast<std::uint32_t>(place.fixed[2][i])};
    };
    const std::int32_t* const cell_of = place.cell;
    const std::uint8_t* const near_of = place.near;
    // 1 + the index of a cell's first node, 0 for an empty cell.
    std::uint32_t* const head = heads.data();
    Node* const node = nodes.data();
    std::uint32_t* const near_list = near_lists.data();
    std::size_t* const near_count = near_counts.data();
    // Separations modulo 2^32: across the cell's faces as within it.
    const auto close = [&](const Node& a, const std::array<std::uint32_t, 3>& b) {
        bool within = true;
        for (int j = 0; j < 3; ++j) {
            const std::uint32_t d = a.q[j] - b[j];
            within = within && std::min(d, 0u - d) <= tol[j];
        }
        return within;
    };
    // Chains longer than this mean crowded cells, where the full search is the cheaper one.
    constexpr int longest_chain = 24;
    // Thread t's atoms near a face against the cells across it, once all chains are complete.
    const auto face_apart = [&](std::size_t t) {
        for (std::size_t m = 0; m < near_count[t]; ++m) {
            const std::uint32_t i = near_list[stride * t + m];
            const auto own = static_cast<std::uint32_t>(cell_of[i]);
            const std::uint32_t near = near_of[i];
            const std::array<std::uint32_t, 3> q = fixed(i);
            std::uint32_t c[3];
            c[2] = own % count[2];
            c[1] = own / count[2] % count[1];
            c[0] = own / count[2] / count[1];
            std::array<std::uint32_t, 2> side[3];
            int sides[3];
            for (int j = 0; j < 3; ++j) {
                side[j] = {c[j], c[j]};
                sides[j] = 1;
                if (near & (1u << (2 * j)))
                    side[j][sides[j]++] = (c[j] + count[j] - 1) % count[j];
                else if (near & (2u << (2 * j)))
                    side[j][sides[j]++] = (c[j] + 1) % count[j];
            }
            for (int a = 0; a < sides[0]; ++a)
                for (int b = 0; b < sides[1]; ++b)
                    for (int d = 0; d < sides[2]; ++d) {
                        const std::uint32_t cell =
                            (side[0][a] * count[1] + side[1][b]) * count[2] + side[2][d];
                        if (cell == own)
                            continue;
                        int steps = 0;
                        for (std::uint32_t o = head[cell]; o != 0; o = node[o - 1].next)
                            if (++steps > longest_chain || close(node[o - 1], q))
                                return false;
                    }
        }
        return true;
    };
    bool apart = true;
    bool all_placed = true;
    // Two barriers: a barrier costs more than each thread's vector pass over every atom's cell.
    // Each thread chains its atoms in a run of nodes of its own, apart from the others' lines,
    // and once all have, compares its atoms near a face with the cells across it.
#pragma omp parallel num_threads(most) reduction(&& : apart)
    {
        const auto mine = static_cast<std::size_t>(omp_get_thread_num());
        const auto team = static_cast<std::size_t>(omp_get_num_threads());
        bool placed = place_in_cells(xyz, n * mine / team, n * (mine + 1) / team, g, place);
        if (!placed) {
#pragma omp atomic write
            all_placed = false;
        }
#pragma omp barrier
#pragma omp atomic read
        placed = all_placed;
        if (placed) {
            const auto cell0 = static_cast<std::int32_t>(columns * mine / team * count[2]);
            const auto cell1 = static_cast<std::int32_t>(columns * (mine + 1) / team * count[2]);
            std::fill(head + cell0, head + cell1, 0u);
            std::size_t used = stride * mine, nears = 0;
            const std::size_t full = stride * (mine + 1);
            // This thread's atoms a block at a time, in atom order.
            constexpr std::size_t block = 2048;
            std::uint32_t atoms[block + 64];
            for (std::size_t b = 0; b < n && apart; b += block) {
                const std::size_t taken =
                    atoms_in_cells(cell_of + b, std::min(block, n - b), cell0, cell1, atoms);
                if (used + taken > full)
                    apart = false;
                for (std::size_t k = 0; k < taken && apart; ++k) {
                    const auto i = static_cast<std::uint32_t>(b + atoms[k]);
                    const auto cell = static_cast<std::size_t>(cell_of[i]);
                    const std::array<std::uint32_t, 3> q = fixed(i);
                    const std::uint32_t first = head[cell];
                    int steps = 0;
                    for (std::uint32_t o = first; o != 0; o = node[o - 1].next)
                        if (++steps > longest_chain || close(node[o - 1], q)) {
                            apart = false;
                            break;
                        }
                    node[used] = {{q[0], q[1], q[2]}, first};
                    head[cell] = static_cast<std::uint32_t>(++used);
                    if (near_of[i] != 0) {
                        if (nears == most_near)
                            apart = false;
                        else
                            near_list[stride * mine + nears++] = i;
                    }
                }
            }
            near_count[mine] = nears;
#pragma omp barrier
            apart = apart && face_apart(mine);
        }
    }
    if (!apart || !all_placed)
        return false;
    return true;
}

} // namespace

std::string same_points_fault(std::span<const double> xyz, std::int32_t natom,
                              const Shared_points& copies) {
    if (std::string why = exact_points_fault(xyz, natom, copies); !why.empty())
        return why;
    // Atoms a hair apart are as much at one point without a cell as in one: the same tolerance
    // is applied in a cube so wide that no two atoms within the coordinate limit meet across it.
    constexpr double wide = 4 * coordinate_limit;
    const std::array<double, 9> recip{1 / wide, 0, 0, 0, 1 / wide, 0, 0, 0, 1 / wide};
    const auto n = static_cast<std::size_t>(std::max<std::int32_t>(natom, 0));
    const auto [j, i] = first_image_pair(xyz.data(), n, recip, copies);
    if (i < 0)
        return {};
    const double* a = xyz.data() + 3 * j;
    const double* b = xyz.data() + 3 * i;
    char apart[32];
    std::snprintf(apart, sizeof apart, "%.3g", std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]));
    return "Error: atoms " + std::to_string(j + 1) + " and " + std::to_string(i + 1) + " are " +
           apart + " A apart, closer than " + number_text(image_distance) +
           " A: at one point for the force terms: " + point_text(a) + " and " + point_text(b);
}

std::string cell_points_fault(std::span<const double> xyz, std::int32_t natom,
                              std::span<const double, 9> recip, const Shared_points& copies) {
    if (natom >= 0 && xyz.size() >= 3 * static_cast<std::size_t>(natom) &&
        cell_points_apart(xyz.data(), static_cast<std::size_t>(natom), recip))
        return {};
    if (std::string why = exact_points_fault(xyz, natom, copies); !why.empty())
        return why;
    const auto n = static_cast<std::size_t>(std::max<std::int32_t>(natom, 0));
    const auto [j, i] = first_image_pair(xyz.data(), n, recip, copies);
    if (i < 0)
        return {};
    return "Error: atoms " + std::to_string(j + 1) + " and " + std::to_string(i + 1) +
           " are at the same point of the periodic cell: " + point_text(xyz.data() + 3 * j) +
           " and " + point_text(xyz.data() + 3 * i) + " are images of one point";
}

void copy_positions(const double* from, std::size_t n, double* to) {
    const int most = threads::for_items(static_cast<long long>(n), 2048);
#pragma omp parallel num_threads(most)
    {
        const auto mine = static_cast<std::size_t>(omp_get_thread_num());
        const auto team = static_cast<std::size_t>(omp_get_num_threads());
        std::copy(from + 3 * (n * mine / team), from + 3 * (n * (mine + 1) / team),
                  to + 3 * (n * mine / team));
    }
}

std::string Moved_points_check::fault(std::span<const double> xyz, std::int32_t natom,
                                      std::span<const double, 9> recip, double* accepted) {
    by_reference_ = false;
    const auto n = static_cast<std::size_t>(std::max<std::int32_t>(natom, 0));
    const auto passed = [&] {
        if (accepted)
            copy_positions(xyz.data(), n, accepted);
        return std::string();
    };
    if (natom < 2 || xyz.size() < 3 * n) {
        std::string why = cell_points_fault(xyz, natom, recip);
        return why.empty() ? passed() : why;
    }
    // Each atom moves each pair's separation across a set of planes by at most its own move; the
    // 1e-6 A spare covers the rounding of the fractional coordinates of either check.
    const double reach = 0.5 * (room_ - image_distance - 1e-6);
    if (held_ && reference_.size() == 3 * n &&
        std::equal(recip.begin(), recip.end(), recip_.begin())) {
        bool within = true;
        // The accepted positions were read by every thread of the last call, so one thread that
        // writes them all waits on the other cores' caches; the team's runs of a few thousand
        // atoms each cost less than that, wake-up included. Each copies its own run, still in
        // its cache, once all have passed.
        const int most = threads::for_items(static_cast<long long>(n), 2048);
#pragma omp parallel num_threads(most)
        {
            const auto mine = static_cast<std::size_t>(omp_get_thread_num());
            const auto team = static_cast<std::size_t>(omp_get_num_threads());
            const std::size_t first = n * mine / team, last = n * (mine + 1) / team;
            if (!within_reach(xyz.data(), reference_.data(), first, last, reach)) {
#pragma omp atomic write
                within = false;
            }
#pragma omp barrier
            bool all = false;
#pragma omp atomic read
            all = within;
            if (all && accepted)
                std::copy(xyz.data() + 3 * first, xyz.data() + 3 * last, accepted + 3 * first);
        }
        if (within) {
            by_reference_ = true;
            used_ = true;
            skip_ = 0;
            waited_ = 0;
            return {};
        }
    }
    const auto full = [&] {
        std::string why = cell_points_fault(xyz, natom, recip);
        return why.empty() ? passed() : why;
    };
    // A try for a reference that served no call (atoms that move beyond the reach every call, or
    // come closer than the room) makes the next try wait, twice as many calls each time.
    if (waited_ < skip_) {
        ++waited_;
        return full();
    }
    if (tried_ && !used_ && !waits_done_) {
        skip_ = std::min(2 * skip_ + 1, 64);
        waited_ = 1;
        waits_done_ = true;
        return full();
    }
    waits_done_ = false;
    tried_ = true;
    used_ = false;
    // Sound positions closer than the room keep the old reference: any reference will do.
    if (!(reach > 0) || !cell_points_apart(xyz.data(), n, recip, room_))
        return full();
    reference_.resize(3 * n);
    copy_positions(xyz.data(), n, reference_.data());
    std::copy(recip.begin(), recip.end(), recip_.begin());
    held_ = true;
    return passed();
}

} // namespace kestro::point_checks
