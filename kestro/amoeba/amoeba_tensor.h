// Cartesian derivative tensors of a radial pair function f(r) at del = (x, y, z), shared by the
// multipole pair, masked-pair and field kernels. From the radial values f_n = (1/r d/dr)^n f,
// T_tuv = d^(t+u+v) f / dx^t dy^u dz^v follows by the recursion
//   R^n_(t+1)uv = t R^(n+1)_(t-1)uv + x R^(n+1)_tuv   (likewise in u, y and v, z),
// with R^n_000 = f_n and T_tuv = R^0_tuv. All index work is resolved at compile time.
//
// Tensor entries are stored by multi-index in the derivative order of the multipole sums: 0
// (none); 1-3 x y z; 4-9 xx yy zz xy xz yz; 10-19 xxx yyy zzz xxy xxz xyy yyz xzz yzz xyz; then
// the 15 of order 4 and the 21 of order 5.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

namespace kestro::amoeba_tensor {

struct Multi_index {
    int t = 0, u = 0, v = 0;
    constexpr int order() const { return t + u + v; }
    constexpr int operator[](int axis) const { return axis == 0 ? t : axis == 1 ? u : v; }
    constexpr bool operator==(const Multi_index&) const = default;
};

// Entries of all orders up to n.
constexpr int entries_to_order(int n) {
    return (n + 1) * (n + 2) * (n + 3) / 6;
}
inline constexpr int max_order = 5;
inline constexpr int num_entries = entries_to_order(max_order); // 56

inline constexpr std::array<Multi_index, num_entries> multi_index = [] {
    std::array<Multi_index, num_entries> m{};
    constexpr Multi_index low[20] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 0},
                                     {0, 2, 0}, {0, 0, 2}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1},
                                     {3, 0, 0}, {0, 3, 0}, {0, 0, 3}, {2, 1, 0}, {2, 0, 1},
                                     {1, 2, 0}, {0, 2, 1}, {1, 0, 2}, {0, 1, 2}, {1, 1, 1}};
    int k = 0;
    for (const Multi_index& e : low)
        m[k++] = e;
    for (int n = 4; n <= max_order; ++n)
        for (int t = n; t >= 0; --t)
            for (int u = n - t; u >= 0; --u)
                m[k++] = {t, u, n - t - u};
    return m;
}();

constexpr int index_of(Multi_index e) {
    for (int k = 0; k < num_entries; ++k)
        if (multi_index[k] == e)
            return k;
    return -1;
}
constexpr int index_of(int t, int u, int v) {
    return index_of(Multi_index{t, u, v});
}

// Entry of the derivative one order higher along axis a.
constexpr int plus(int k, int axis) {
    Multi_index e = multi_index[k];
    (axis == 0 ? e.t : axis == 1 ? e.u : e.v) += 1;
    return index_of(e);
}
// Entry of the sum of two multi-indices.
constexpr int sum_index(int k, int l) {
    const Multi_index a = multi_index[k], b = multi_index[l];
    return index_of(a.t + b.t, a.u + b.u, a.v + b.v);
}
// The second-derivative entry for axes a and b.
constexpr int second(int a, int b) {
    return plus(plus(0, a), b);
}
constexpr double parity(int k) {
    return multi_index[k].order() % 2 == 0 ? 1.0 : -1.0;
}

namespace detail {

// One step of the recursion: A[dst] = c A[two_back] + del[axis] A[one_back]; a step with
// axis -1 loads the next radial value into A[0].
struct Step {
    int dst, one_back, two_back, axis;
    double c;
    int radial;
};

template <int N> constexpr int num_steps() {
    int s = 0;
    for (int n = N - 1; n >= 0; --n)
        s += entries_to_order(N - n); // the entries of orders 1.. and the load of f_n
    return s;
}

template <int N> constexpr auto steps() {
    std::array<Step, num_steps<N>()> s{};
    int q = 0;
    for (int n = N - 1; n >= 0; --n) {
        // Highest orders first: an entry reads two lower orders of the level above, which the
        // in-place update has not reached yet.
        for (int m = N - n; m >= 1; --m)
            for (int k = 0; k < num_entries; ++k) {
                const Multi_index e = multi_index[k];
                if (e.order() != m)
                    continue;
                const int axis = e.t > 0 ? 0 : e.u > 0 ? 1 : 2;
                Multi_index b1 = e, b2 = e;
                (axis == 0 ? b1.t : axis == 1 ? b1.u : b1.v) -= 1;
                (axis == 0 ? b2.t : axis == 1 ? b2.u : b2.v) -= 2;
                const int c = e[axis] - 1;
                s[q++] = {k, index_of(b1), c > 0 ? index_of(b2) : 0, axis, double(c), -1};
            }
        s[q++] = {0, 0, 0, -1, 0.0, n};
    }
    return s;
}

template <int N> inline constexpr auto step_list = steps<N>();

} // namespace detail

// Entry k + axis for the ten multipole slots, and the second-derivative entries (a b), as tables
// for the short contraction loops.
inline constexpr auto plus_table = [] {
    std::array<std::array<int, 3>, 10> p{};
    for (int k = 0; k < 10; ++k)
        for (int a = 0; a < 3; ++a)
            p[k][a] = plus(k, a);
    return p;
}();
inline constexpr auto second_table = [] {
    std::array<std::array<int, 3>, 3> s{};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            s[a][b] = second(a, b);
    return s;
}();

// Compile-time values inside the unrolled loops.
template <int V> inline constexpr int fixed = V;
template <int K> inline constexpr double fixed_parity = parity(K);

namespace detail {

template <int N, std::size_t I> inline void step(const double* f, const double* d, double* T) {
    constexpr Step st = step_list<N>[I];
    if constexpr (st.axis < 0)
        T[0] = f[st.radial];
    else if constexpr (st.c > 0)
        T[st.dst] = st.c * T[st.two_back] + d[st.axis] * T[st.one_back];
    else
        T[st.dst] = d[st.axis] * T[st.one_back];
}
template <int N, std::size_t... I>
inline void steps_of(const double* f, const double* d, double* T, std::index_sequence<I...>) {
    (step<N, I>(f, d, T), ...);
}

template <int First, std::size_t K, std::size_t... L>
inline double row_at_i(const double* T, const double* Q, std::index_sequence<L...>) {
    return ((Q[First + L] * T[fixed<sum_index(K, First + L)>]) + ...);
}
template <int First, std::size_t K, std::size_t... L>
inline double row_at_j(const double* T, const double* Q, std::index_sequence<L...>) {
    return ((fixed_parity<First + L> * Q[First + L] * T[fixed<sum_index(K, First + L)>]) +
            ...);
}
template <int First, int Last, std::size_t... K>
inline void rows_at_i(const double* T, const double* Q, double* out, std::index_sequence<K...>) {
    ((out[K] = fixed_parity<K> *
               row_at_i<First, K>(T, Q, std::make_index_sequence<Last - First + 1>{})),
     ...);
}
template <int First, int Last, std::size_t... K>
inline void rows_at_j(const double* T, const double* Q, double* out, std::index_sequence<K...>) {
    ((out[K] = row_at_j<First, K>(T, Q, std::make_index_sequence<Last - First + 1>{})), ...);
}

} // namespace detail

// T (entries_to_order(N) values) from f_0 .. f_N at del. f_0 only enters T_000.
template <int N>
inline void derivative_tensor(const double* f, double x, double y, double z, double* T) {
    const double d[3] = {x, y, z};
    T[0] = f[N];
    detail::steps_of<N>(f, d, T, std::make_index_sequence<detail::step_list<N>.size()>{});
}

// Potential and derivatives at i (entries 0..K-1) of a source Q at j, del = r_j - r_i, from the
// source slots First..Last: out[k] = (-1)^|k| sum_l Q[l] T[k + l].
template <int K, int First, int Last>
inline void field_at_i(const double* T, const double* Q, double* out) {
    detail::rows_at_i<First, Last>(T, Q, out, std::make_index_sequence<K>{});
}

// Potential and derivatives at j (entries 0..K-1) of a source Q at i: out[k] = sum_l (-1)^|l|
// Q[l] T[k + l].
template <int K, int First, int Last>
inline void field_at_j(const double* T, const double* Q, double* out) {
    detail::rows_at_j<First, Last>(T, Q, out, std::make_index_sequence<K>{});
}

} // namespace kestro::amoeba_tensor
