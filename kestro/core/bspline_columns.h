// Cardinal B-spline weight columns of order n, shared by the grid-based reciprocal sums and the
// density maps: a(i) = M_n(w + n - i), i = 1..n, for an offset w in [0, 1]; derivative columns
// are with respect to w. The order is not checked: fill_bspline_1 needs n >= 3.
#pragma once

namespace kestro::ew_bspline {

namespace columns {

inline void start(double* a, double w) {
    a[0] = 1.0 - w;
    a[1] = w;
}

// Raises a column of order k - 1 (entries 1..k-1) to order k in place.
inline void raise(double* a, double w, int k) {
    const double d = 1.0 / (k - 1);
    a[k - 1] = d * w * a[k - 2];
    for (int j = 1; j <= k - 2; ++j)
        a[k - j - 1] = d * ((w + j) * a[k - j - 2] + (k - j - w) * a[k - j - 1]);
    a[0] = d * (1.0 - w) * a[0];
}

// b = the derivative column (length len + 1) of the column a of length len.
inline void diff(const double* a, int len, double* b) {
    b[len] = a[len - 1];
    for (int i = len - 1; i >= 1; --i)
        b[i] = a[i - 1] - a[i];
    b[0] = -a[0];
}

// Always inlined so that a constant order unrolls into the same arithmetic.
[[gnu::always_inline]] inline void fill0(double w, int n, double* a) {
    start(a, w);
    for (int k = 3; k <= n; ++k)
        raise(a, w, k);
}

[[gnu::always_inline]] inline void fill1(double w, int n, double* a, double* da) {
    start(a, w);
    for (int k = 3; k <= n - 1; ++k)
        raise(a, w, k);
    diff(a, n - 1, da);
    raise(a, w, n);
}

} // namespace columns

void fill_bspline_0(double w, int n, double* a);
void fill_bspline_1(double w, int n, double* a, double* da);

} // namespace kestro::ew_bspline
