/*
 * Tabulates the function from get_ee_func at evenly spaced knots starting at 0. fill_eed_table
 * picks one of two layouts: value and derivative pairs for linear lookup, or rows of four spline
 * coefficients. For the spline it stores the values and the two end slopes in the rows, and cubspl
 * then solves for the remaining coefficients in place.
 */
#include "kestro/ewald/eed_table.h"

#include <string>

#include "kestro/core/fatal.h"
#include "kestro/ewald/erfc.h"

namespace kestro::ewald {

// Solves a tridiagonal system for the knot slopes s, using cs as its own workspace. On entry c(1,
// i) holds the values, and c(2, 1) and c(2, n) hold the end slope for condition 1 or the end
// second derivative for condition 2; condition 0 needs no end data. On return rows 1 to n - 1 hold
// value and first three derivatives, while in row n slots 3 and 4 keep leftovers of the solve.
// Neighbouring knots must differ, since their distance is a divisor.
void cubspl(std::span<const double> tau, std::span<double> cs, int n, int ibcbeg, int ibcend) {
    if (n < 2 || tau.size() < static_cast<std::size_t>(n) ||
        cs.size() < 4 * static_cast<std::size_t>(n))
        fatal_line(" cubspl: needs at least 2 knots and room for them, n = " + std::to_string(n));
    // c(k, i), 1-based as in the description above.
    auto c = [&](int k, int i) -> double& { return cs[4 * (i - 1) + (k - 1)]; };
    auto t = [&](int i) { return tau[i - 1]; };
    const int l = n - 1;
    // Row m now keeps the width of the interval ending at knot m and its divided difference; row 1
    // stays free for the first equation.
    for (int m = 2; m <= n; ++m) {
        c(3, m) = t(m) - t(m - 1);
        c(4, m) = (c(1, m) - c(1, m - 1)) / c(3, m);
    }
    double g = 0.0;
    // Left end: the first equation c(4,1) s(1) + c(3,1) s(2) = c(2,1).
    bool interior = true;
    if (ibcbeg == 0) {
        // Condition 0 makes the third derivative continuous across the second knot, which takes a
        // third knot; with two, the slopes are just required to average the divided difference.
        if (n > 2) {
            c(4, 1) = c(3, 3);
            c(3, 1) = c(3, 2) + c(3, 3);
            c(2, 1) =
                ((c(3, 2) + 2.0 * c(3, 1)) * c(4, 2) * c(3, 3) + c(3, 2) * c(3, 2) * c(4, 3)) /
                c(3, 1);
        } else {
            c(4, 1) = 1.0;
            c(3, 1) = 1.0;
            c(2, 1) = 2.0 * c(4, 2);
            interior = false;
        }
    } else if (ibcbeg == 1) {
        c(4, 1) = 1.0;
        c(3, 1) = 0.0;
        interior = n > 2;
    } else {
        // A given second derivative f at the left end means 2 s(1) + s(2) = 3 d - h f / 2, with d
        // the divided difference and h the width.
        c(4, 1) = 2.0;
        c(3, 1) = 1.0;
        c(2, 1) = 3.0 * c(4, 2) - c(3, 2) / 2.0 * c(2, 1);
        interior = n > 2;
    }
    // Forward elimination over the interior knots; then the m-th equation reads
    // c(4,m) s(m) + c(3,m) s(m+1) = c(2,m).
    enum class Last { back_substitute, eliminate_with_g, eliminate };
    Last last = Last::back_substitute;
    if (interior) {
        for (int m = 2; m <= l; ++m) {
            // g cancels s(m-1). The right side must be formed before c(4, m) turns from divided
            // difference into pivot, and c(3, m) already is the factor of s(m+1).
            g = -c(3, m + 1) / c(4, m - 1);
            c(2, m) = g * c(2, m - 1) + 3.0 * (c(3, m) * c(4, m + 1) + c(3, m + 1) * c(4, m));
            c(4, m) = g * c(3, m - 1) + 2.0 * (c(3, m) + c(3, m + 1));
        }
        // Condition 1 has no branch here: c(2, n) already is the last slope, so back substitution
        // can start at once.
        if (ibcend == 0) {
            // With three knots both ends would impose the same condition at the single inner knot,
            // so the last equation becomes s(2) + s(3) = 2 c(4, 3).
            if (n == 3 && ibcbeg == 0) {
                c(2, n) = 2.0 * c(4, n);
                c(4, n) = 1.0;
                last = Last::eliminate;
            } else {
                g = c(3, n - 1) + c(3, n);
                // The divided difference before the last is rebuilt from the values, because c(4,
                // n-1) now holds a pivot.
                c(2, n) = ((c(3, n) + 2.0 * g) * c(4, n) * c(3, n - 1) +
                           c(3, n) * c(3, n) * (c(1, n - 1) - c(1, n - 2)) / c(3, n - 1)) /
                          g;
                g = -g / c(4, n - 1);
                c(4, n) = c(3, n - 1);
                last = Last::eliminate_with_g;
            }
        } else if (ibcend == 2) {
            c(2, n) = 3.0 * c(4, n) + c(3, n) / 2.0 * c(2, n);
            c(4, n) = 2.0;
            last = Last::eliminate;
        }
    } else {
        // n = 2.
        if (ibcend == 0) {
            if (ibcbeg > 0) {
                c(2, n) = 2.0 * c(4, n);
                c(4, n) = 1.0;
                last = Last::eliminate;
            } else {
                // With condition 0 at both ends of two knots, this slope makes s(1) equal to it as
                // well, giving a straight line.
                c(2, n) = c(4, n);
            }
        } else if (ibcend == 2) {
            c(2, n) = 3.0 * c(4, n) + c(3, n) / 2.0 * c(2, n);
            c(4, n) = 2.0;
            last = Last::eliminate;
        }
    }
    if (last == Last::eliminate)
        g = -1.0 / c(4, n - 1);
    if (last != Last::back_substitute) {
        c(4, n) = g * c(3, n - 1) + c(4, n);
        c(2, n) = (g * c(2, n - 1) + c(2, n)) / c(4, n);
    }
    for (int j = l; j >= 1; --j)
        c(2, j) = (c(2, j) - c(3, j) * c(2, j + 1)) / c(4, j);
    // Derivatives at the left end of each interval from its end values and slopes.
    for (int i = 2; i <= n; ++i) {
        const double dtau = c(3, i);
        const double divdf1 = (c(1, i) - c(1, i - 1)) / dtau;
        const double divdf3 = c(2, i - 1) + c(2, i) - 2.0 * divdf1;
        c(3, i - 1) = 2.0 * (divdf1 - c(2, i - 1) - divdf3) / dtau;
        c(4, i - 1) = (divdf3 / dtau) * (6.0 / dtau);
    }
}

// Method 2 fills the linear table unless pgm is set; method 1 or pgm fills the cubic one;
// otherwise nothing is written.
void fill_eed_table(double eedtbdns, int m, std::span<double> cubic, std::span<double> scratch,
                    std::span<double> linear, std::int32_t eedmeth, std::int32_t ee_type,
                    bool pgm) {
    // A density of 500 knots per unit gives a spacing of 0.002, so knot 250 lies at 0.5.
    const double h = 1.0 / eedtbdns;
    if (eedmeth == 2 && !pgm) {
        if (m < 0 || linear.size() < 2 * static_cast<std::size_t>(m))
            fatal_line(" fill_eed_table: linear table too short for " + std::to_string(m) +
                       " knots");
        for (int k = 0; k < m; ++k)
            get_ee_func(k * h, linear[2 * k], linear[2 * k + 1], ee_type);
        return;
    }
    if (eedmeth != 1 && !pgm)
        return;
    if (m < 2 || cubic.size() < 4 * static_cast<std::size_t>(m) ||
        scratch.size() < static_cast<std::size_t>(m))
        fatal_line(" fill_eed_table: cubic table too short for " + std::to_string(m) + " knots");
    double unused = 0.0;
    // The end slopes go to the second slot of the first and last rows, where cubspl expects them
    // for end condition 1; the loop below writes just the first slots and leaves them intact.
    get_ee_func(0.0, unused, cubic[1], ee_type);
    get_ee_func((m - 1) * h, unused, cubic[4 * (m - 1) + 1], ee_type);
    for (int k = 0; k < m; ++k) {
        scratch[k] = k * h;
        double slope = 0.0;
        get_ee_func(scratch[k], cubic[4 * k], slope, ee_type);
    }
    cubspl(scratch, cubic, m, 1, 1);
}

} // namespace kestro::ewald
