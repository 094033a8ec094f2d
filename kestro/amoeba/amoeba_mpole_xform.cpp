#include "kestro/amoeba/amoeba_mpole_xform.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "kestro/core/fatal.h"

namespace kestro {

namespace {

// The index tuples of the components of ranks 2, 3 and 4, one column of the tuple per table
// (1 = x, 2 = y, 3 = z).
constexpr int qind1[] = {1, 2, 3, 1, 1, 2};
constexpr int qind2[] = {1, 2, 3, 2, 3, 3};
constexpr int oind1[] = {1, 2, 3, 1, 1, 2, 2, 3, 3, 1};
constexpr int oind2[] = {1, 2, 3, 1, 1, 2, 2, 3, 3, 2};
constexpr int oind3[] = {1, 2, 3, 2, 3, 1, 3, 1, 2, 3};
constexpr int hind1[] = {1, 2, 3, 1, 1, 2, 2, 3, 3, 1, 1, 2, 1, 2, 3};
constexpr int hind2[] = {1, 2, 3, 1, 1, 2, 2, 3, 3, 1, 1, 2, 1, 2, 3};
constexpr int hind3[] = {1, 2, 3, 1, 1, 2, 2, 3, 3, 2, 3, 3, 2, 1, 1};
constexpr int hind4[] = {1, 2, 3, 2, 3, 1, 3, 1, 2, 2, 3, 3, 3, 3, 2};

constexpr int block_start[] = {0, 1, 4, 10, 20}; // first component of each rank, 0-based
constexpr int block_size[] = {1, 3, 6, 10, 15};

using Tuple = std::array<int, 4>; // 0-based axes, the first `rank` used

constexpr Tuple tuple_of(int rank, int c) {
    switch (rank) {
    case 1:
        return {c, 0, 0, 0};
    case 2:
        return {qind1[c] - 1, qind2[c] - 1, 0, 0};
    case 3:
        return {oind1[c] - 1, oind2[c] - 1, oind3[c] - 1, 0};
    case 4:
        return {hind1[c] - 1, hind2[c] - 1, hind3[c] - 1, hind4[c] - 1};
    default:
        return {};
    }
}

// The distinct orderings of a tuple's first k indices; returns their count.
constexpr int orderings(Tuple t, int k, std::array<Tuple, 24>& out) {
    std::sort(t.begin(), t.begin() + k);
    int n = 0;
    do
        out[static_cast<std::size_t>(n++)] = t;
    while (std::next_permutation(t.begin(), t.begin() + k));
    return n;
}

constexpr int pow3(int k) {
    return k == 0 ? 1 : 3 * pow3(k - 1);
}

// The most distinct orderings a tuple of rank k has (xy, xxy, xxyz).
constexpr int max_orderings(int k) {
    return k <= 1 ? 1 : k == 2 ? 2 : k == 3 ? 6 : 12;
}

// Map entries are read from a copy with one more slot that holds 0: a term padded with it adds
// nothing, so every element sums the same fixed number of terms.
constexpr std::uint8_t zero_slot = 9;

// One rank's diagonal block as sums of products: element e = I + n J (I, J within the block)
// is the sum over its terms t of the product of the map entries factor[e][t][p].
template <int K> struct Block {
    static constexpr int n = block_size[K];
    static constexpr int terms = max_orderings(K);
    std::array<std::array<std::array<std::uint8_t, K>, terms>, n * n> factor{};
    int used = 0; // terms that are not padding: the orderings of all n tuples sum to 3^K
};

enum class Kind { mpole, field };

// Multipoles: M(I, J) = sum over orderings u of I of prod_p A(u_p, j_p).
// Fields:     F(I, J) = sum over orderings t of J of prod_p A(i_p, t_p).
template <int K> constexpr Block<K> make_block(Kind kind) {
    Block<K> b{};
    constexpr int n = Block<K>::n;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            auto& element = b.factor[static_cast<std::size_t>(i + n * j)];
            for (auto& term : element)
                term.fill(zero_slot);
            const Tuple ti = tuple_of(K, i), tj = tuple_of(K, j);
            std::array<Tuple, 24> orders{};
            const int count = orderings(kind == Kind::mpole ? ti : tj, K, orders);
            b.used += count;
            for (int o = 0; o < count; ++o)
                for (int p = 0; p < K; ++p) {
                    const Tuple& u = orders[static_cast<std::size_t>(o)];
                    const int row = kind == Kind::mpole ? u[p] : ti[p];
                    const int col = kind == Kind::mpole ? tj[p] : u[p];
                    element[static_cast<std::size_t>(o)][static_cast<std::size_t>(p)] =
                        static_cast<std::uint8_t>(row + 3 * col);
                }
        }
    return b;
}

constexpr Block<1> mpole1 = make_block<1>(Kind::mpole);
constexpr Block<2> mpole2 = make_block<2>(Kind::mpole);
constexpr Block<3> mpole3 = make_block<3>(Kind::mpole);
constexpr Block<4> mpole4 = make_block<4>(Kind::mpole);
constexpr Block<1> field1 = make_block<1>(Kind::field);
constexpr Block<2> field2 = make_block<2>(Kind::field);
constexpr Block<3> field3 = make_block<3>(Kind::field);
constexpr Block<4> field4 = make_block<4>(Kind::field);
static_assert(mpole4.used == pow3(4) * Block<4>::n && field4.used == pow3(4) * Block<4>::n);
static_assert(mpole3.used == pow3(3) * Block<3>::n && field2.used == pow3(2) * Block<2>::n);

// M(xy, xx) = 2 A11 A21: two orderings of (x, y), each A(1,1) A(2,1).
static_assert(mpole2.factor[3][1][0] == 1 && mpole2.factor[3][1][1] == 0);

// Each element of the block as the sum of term(factors) over its terms.
template <int K, class Term> void fill(const Block<K>& b, double* m, int ld, Term term) {
    constexpr int n = Block<K>::n, s = block_start[K];
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            double sum = 0;
            for (const auto& f : b.factor[static_cast<std::size_t>(i + n * j)])
                sum += term(f);
            m[(s + i) + static_cast<std::size_t>(ld) * (s + j)] = sum;
        }
}

template <int K> void fill(const Block<K>& b, const double* a, double* m, int ld) {
    fill(b, m, ld, [a](const std::array<std::uint8_t, K>& f) {
        double prod = a[f[0]];
        for (std::size_t p = 1; p < K; ++p)
            prod *= a[f[p]];
        return prod;
    });
}

// The product rule: each factor in turn taken from da.
template <int K>
void fill_deriv(const Block<K>& b, const double* a, const double* da, double* m, int ld) {
    fill(b, m, ld, [a, da](const std::array<std::uint8_t, K>& f) {
        double sum = 0;
        for (std::size_t p = 0; p < K; ++p) {
            double prod = 1;
            for (std::size_t q = 0; q < K; ++q)
                prod *= (q == p ? da : a)[f[q]];
            sum += prod;
        }
        return sum;
    });
}

// The highest rank of a record of this order, or -1 for an order no record has.
int top_rank(int order) {
    switch (order) {
    case 1:
        return 0;
    case 4:
        return 1;
    case 10:
        return 2;
    case 20:
        return 3;
    case 35:
        return 4;
    default:
        return -1;
    }
}

int checked_rank(const char* routine, int order) {
    const int rank = top_rank(order);
    if (rank < 0)
        fatal_line(std::string(" ") + routine + ": order " + std::to_string(order) +
                   " is not one of 1, 4, 10, 20, 35");
    return rank;
}

void check_room(const char* routine, const char* what, std::size_t have, std::size_t need) {
    if (have < need)
        fatal_line(std::string(" ") + routine + ": the " + what + " holds " + std::to_string(have) +
                   " reals, " + std::to_string(need) + " are needed");
}

void build(const char* routine, Kind kind, const double* a0, const double* da0, std::span<double> m,
           int order) {
    const int rank = checked_rank(routine, order);
    const std::size_t n = static_cast<std::size_t>(order);
    check_room(routine, "matrix", m.size(), n * n);
    double* out = m.data();
    std::fill(out, out + n * n, 0.0);
    out[0] = da0 ? 0.0 : 1.0;
    const int ld = order;
    std::array<double, 10> ap{}, dap{};
    std::copy(a0, a0 + 9, ap.begin());
    const double* a = ap.data();
    if (da0) {
        std::copy(da0, da0 + 9, dap.begin());
        const double* da = dap.data();
        if (rank >= 1)
            fill_deriv(mpole1, a, da, out, ld);
        if (rank >= 2)
            fill_deriv(mpole2, a, da, out, ld);
        if (rank >= 3)
            fill_deriv(mpole3, a, da, out, ld);
        if (rank >= 4)
            fill_deriv(mpole4, a, da, out, ld);
        return;
    }
    const bool mp = kind == Kind::mpole;
    if (rank >= 1)
        fill(mp ? mpole1 : field1, a, out, ld);
    if (rank >= 2)
        fill(mp ? mpole2 : field2, a, out, ld);
    if (rank >= 3)
        fill(mp ? mpole3 : field3, a, out, ld);
    if (rank >= 4)
        fill(mp ? mpole4 : field4, a, out, ld);
}

// out(I) = sum over J of X(I, J) in(J) within one rank's block; fixed bounds, so it unrolls.
template <int K> void apply_block(const double* x, std::size_t ld, const double* in, double* out) {
    constexpr std::size_t s = block_start[K], e = s + block_size[K];
    for (std::size_t i = s; i < e; ++i) {
        double sum = 0;
        for (std::size_t j = s; j < e; ++j)
            sum += x[i + ld * j] * in[j];
        out[i] = sum;
    }
}

void apply(const char* routine, std::span<const double> matrix, int ld, std::span<const double> in,
           std::span<double> out, int order) {
    if (order == 0)
        return;
    const int rank = checked_rank(routine, order);
    if (ld < order)
        fatal_line(std::string(" ") + routine + ": leading dimension " + std::to_string(ld) +
                   " is below the order " + std::to_string(order));
    const std::size_t n = static_cast<std::size_t>(order), l = static_cast<std::size_t>(ld);
    check_room(routine, "matrix", matrix.size(), l * (n - 1) + n);
    check_room(routine, "input record", in.size(), n);
    check_room(routine, "output record", out.size(), n);
    const double* x = matrix.data();
    out[0] = x[0] * in[0];
    if (rank >= 1)
        apply_block<1>(x, l, in.data(), out.data());
    if (rank >= 2)
        apply_block<2>(x, l, in.data(), out.data());
    if (rank >= 3)
        apply_block<3>(x, l, in.data(), out.data());
    if (rank >= 4)
        apply_block<4>(x, l, in.data(), out.data());
}

} // namespace

void xform_mpole_matrix(std::span<const double, 9> a, std::span<double> m, int order) {
    build("xform_mpole_matrix", Kind::mpole, a.data(), nullptr, m, order);
}

void xform_mpole_deriv_matrix(std::span<const double, 9> a, std::span<const double, 9> da,
                              std::span<double> d, int order) {
    build("xform_mpole_deriv_matrix", Kind::mpole, a.data(), da.data(), d, order);
}

void xform_mpole_field_matrix(std::span<const double, 9> a, std::span<double> f, int order) {
    build("xform_mpole_field_matrix", Kind::field, a.data(), nullptr, f, order);
}

void xform_mpole(std::span<const double> matrix, int ld, std::span<const double> in,
                 std::span<double> out, int order) {
    apply("xform_mpole", matrix, ld, in, out, order);
}

void xform_field(std::span<const double> matrix, int ld, std::span<const double> in,
                 std::span<double> out, int order) {
    apply("xform_field", matrix, ld, in, out, order);
}

} // namespace kestro
