/*
 * Computes the pairwise dispersion energy of a molecule, with an optional three-body part, and its
 * gradient. Reference rows are first unpacked into a grid that can be read in either element
 * order; coordination numbers of the atoms then interpolate a C6 for each pair from that grid, and
 * damped pair and triple terms are summed. The energy and the analytic gradient run separate loops
 * over the same kernels, so a change to a damping formula has to be made in both the energy kernel
 * and its slope kernel. In the gradient, the C6 dependence on coordination numbers is gathered per
 * atom and turned into forces in a last pass over the pairs. The grid, the radii and the
 * per-element factors are built on first use and then shared read-only by later calls.
 */
#include "zarku/src/dftd3/dftd3_core.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <string>

#include "lib/units.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku::dftd3_common {

// Each hundred above the atomic number stands for one further reference: 206 becomes element 6
// with reference 3, by way of 106 and reference 2. A plain 6 keeps reference 1.
void limit(int& ia, int& ja, int& refa, int& refb) {
    refa = 1;
    while (ia > 100) {
        ia -= 100;
        ++refa;
    }
    refb = 1;
    while (ja > 100) {
        ja -= 100;
        ++refb;
    }
}

} // namespace zarku::dftd3_common

namespace zarku::dftd3_core {

namespace {

constexpr double bohr_in_angstrom = 0.52917726;
// The single-precision roundings enter the three-body damping; exact fractions would shift its
// results slightly, starting near the eighth digit.
constexpr double third = 0.3333333432674408;       // 1/3 in single precision
constexpr double four_thirds = 1.3333333730697632; // 4/3 in single precision

struct Row {
    double c6, cna, cnb;
    int za, zb, ra, rb;
};

// A list row is five doubles: C6, the two packed element codes, then the two coordination numbers.
// The codes are split here, so a Row holds true atomic numbers and references counted from 1.
Row row(int k) {
    const double* v = &dftd3_pars::reference_c6_list[5 * k];
    Row r{v[0], v[3], v[4], static_cast<int>(v[1]), static_cast<int>(v[2]), 0, 0};
    dftd3_common::limit(r.za, r.zb, r.ra, r.rb);
    return r;
}

// Stores the row in both element orders, with the coordination numbers swapped in the mirrored
// entry, so that readers need not sort a pair first. Writing just one order would leave the other
// at the -1 default, which the interpolation skips.
void write(Reference_tables& t, const Row& r, int p, int q) {
    t.at(r.za, r.zb, p, q) = {r.c6, r.cna, r.cnb};
    t.at(r.zb, r.za, q, p) = {r.c6, r.cnb, r.cna};
}

// A list shorter than z counts as not flagged, so callers may pass short or empty lists.
bool flagged(std::span<const bool> list, int z) {
    return z >= 1 && static_cast<std::size_t>(z) <= list.size() &&
           list[static_cast<std::size_t>(z - 1)];
}

double distance2(std::span<const double> xyz, int i, int j) {
    const double dx = xyz[3 * i] - xyz[3 * j], dy = xyz[3 * i + 1] - xyz[3 * j + 1],
                 dz = xyz[3 * i + 2] - xyz[3 * j + 2];
    return dx * dx + dy * dy + dz * dz;
}

} // namespace

// Without either mode each row goes to its own reference slots. Otherwise the rows compete: a
// flagged element has the single slot 1, and a row takes it when its coordination number is at
// least as extreme as the one stored there. Because the tests include equality, the later of two
// equal rows wins.
Reference_tables copyc6(bool min_mode, std::span<const bool> min_list, bool max_mode,
                        std::span<const bool> max_list) {
    Reference_tables t;
    auto& n = t.n_ref;
    const auto raise = [&n](int z, int r) { n[z - 1] = std::max(n[z - 1], r); };
    if (!min_mode && !max_mode) {
        for (int k = 0; k < dftd3_pars::reference_rows; ++k) {
            const Row r = row(k);
            raise(r.za, r.ra);
            raise(r.zb, r.rb);
            write(t, r, r.ra, r.rb);
        }
        return t;
    }
    // The running minimum of a min-listed element starts high.
    for (int e = 1; e <= max_elements; ++e) {
        // The default coordination number of -1 would beat every real row in a smallest-value
        // search, so the slots start at 1e7 in both element orders. C6 stays -1, so a slot that no
        // row fills is still skipped by the interpolation. A largest-value search needs no such
        // start, since -1 already lies below any real value.
        if (!flagged(min_list, e))
            continue;
        for (int z = 1; z <= max_elements; ++z)
            for (int r = 1; r <= max_refs; ++r) {
                t.at(e, z, 1, r).cn1 = 1e7;
                t.at(z, e, r, 1).cn2 = 1e7;
            }
    }
    for (int k = 0; k < dftd3_pars::reference_rows; ++k) {
        const Row r = row(k);
        const bool min_a = flagged(min_list, r.za), min_b = flagged(min_list, r.zb);
        const bool max_a = flagged(max_list, r.za), max_b = flagged(max_list, r.zb);
        if (min_a) {
            // The flagged element is held at one reference while its partner still grows to its
            // own count. If the partner is flagged too, its count is put back to 1 further down.
            n[r.za - 1] = 1;
            raise(r.zb, r.rb);
            if (r.cna <= t.at(r.za, r.zb, 1, r.rb).cn1)
                write(t, r, 1, r.rb);
        }
        if (min_b) {
            raise(r.za, r.ra);
            n[r.zb - 1] = 1;
            if (r.cnb <= t.at(r.za, r.zb, r.ra, 1).cn2)
                write(t, r, r.ra, 1);
        }
        // With both elements flagged, the row must pass both tests to take slot (1, 1). The counts
        // are reset because the single-element blocks may have raised them: for ra = 3 the first
        // block sets the count of za to 1, the second raises it to 3, and this puts it back to 1.
        const auto joint = [&](bool b_ok, bool a_ok) {
            n[r.za - 1] = 1;
            n[r.zb - 1] = 1;
            if (b_ok && a_ok)
                write(t, r, 1, 1);
        };
        // This reference and the three like it below name the same grid entry, so each test sees
        // what the preceding blocks have just written for this row.
        const Reference_pair& s11 = t.at(r.za, r.zb, 1, 1);
        if (min_a && min_b)
            joint(r.cnb <= s11.cn2, r.cna <= s11.cn1);
        if (max_a) {
            n[r.za - 1] = 1;
            raise(r.zb, r.rb);
            if (r.cna >= t.at(r.za, r.zb, 1, r.rb).cn1)
                write(t, r, 1, r.rb);
        }
        if (max_b) {
            raise(r.za, r.ra);
            n[r.zb - 1] = 1;
            if (r.cnb >= t.at(r.za, r.zb, r.ra, 1).cn2)
                write(t, r, r.ra, 1);
        }
        const Reference_pair& m11 = t.at(r.za, r.zb, 1, 1);
        if (max_a && max_b)
            joint(r.cnb >= m11.cn2, r.cna >= m11.cn1);
        const Reference_pair& x11 = t.at(r.za, r.zb, 1, 1);
        if (min_a && max_b)
            joint(r.cnb >= x11.cn2, r.cna <= x11.cn1);
        const Reference_pair& y11 = t.at(r.za, r.zb, 1, 1);
        if (max_a && min_b)
            joint(r.cnb <= y11.cn2, r.cna >= y11.cn1);
        // Rows with no flagged element keep their full set of references, just as in the plain
        // path.
        if (!min_a && !min_b && !max_a && !max_b) {
            raise(r.za, r.ra);
            raise(r.zb, r.rb);
            write(t, r, r.ra, r.rb);
        }
    }
    return t;
}

std::shared_ptr<const Reference_tables> default_tables() {
    static const std::shared_ptr<const Reference_tables> t =
        std::make_shared<const Reference_tables>(copyc6(false, {}, false, {}));
    return t;
}

// The list holds the lower triangle row by row, so the pair (i, j) with j <= i sits at i(i - 1)/2
// + j - 1; (3, 2) is entry 4. Both halves of the square are filled, which lets lookups take the
// elements in either order.
std::vector<double> setr0ab(double bohr_in_angstrom_value) {
    std::vector<double> r0(max_elements * max_elements);
    for (int i = 1; i <= max_elements; ++i)
        for (int j = 1; j <= i; ++j) {
            const double v =
                dftd3_pars::r0_angstrom_list[i * (i - 1) / 2 + j - 1] / bohr_in_angstrom_value;
            r0[static_cast<std::size_t>((i - 1) + max_elements * (j - 1))] = v;
            r0[static_cast<std::size_t>((j - 1) + max_elements * (i - 1))] = v;
        }
    return r0;
}

const std::vector<double>& default_r0() {
    static const std::vector<double> r0 = setr0ab(bohr_in_angstrom);
    return r0;
}

// The product of two of these factors gives C8 = 3 C6 Qa Qb. The ratio C8/C6 thus depends on the
// elements alone and not on coordination numbers, which the gradient relies on.
const std::array<double, max_elements>& r2r4() {
    static const std::array<double, max_elements> q = [] {
        std::array<double, max_elements> a{};
        for (int z = 1; z <= max_elements; ++z)
            a[z - 1] = std::sqrt(0.5 * dftd3_pars::r4_over_r2_list[z - 1] * std::sqrt(double(z)));
        return a;
    }();
    return q;
}

// The 4/3 scaling is already included, so users add two entries directly and must not scale the
// sum again.
const std::array<double, max_elements>& rcov() {
    static const std::array<double, max_elements> r = [] {
        std::array<double, max_elements> a{};
        for (int z = 0; z < max_elements; ++z)
            a[z] = 4.0 / 3.0 * dftd3_pars::covalent_radius_angstrom_list[z] / bohr_in_angstrom;
        return a;
    }();
    return r;
}

// Overwrites cn. Each pair is evaluated twice, once for each of its atoms, and a pair exactly at
// the cut-off still counts.
void ncoord(int n, std::span<const double> rc, std::span<const int> iz, std::span<const double> xyz,
            std::span<double> cn, double cn_cutoff2) {
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int j = 0; j < n; ++j) {
            if (j == i)
                continue;
            const double r2 = distance2(xyz, i, j);
            if (r2 > cn_cutoff2)
                continue;
            sum += kernels::count(rc[iz[i] - 1] + rc[iz[j] - 1], std::sqrt(r2));
        }
        cn[i] = sum;
    }
}

namespace {

// Visits every reference pair of (za, zb) with a positive C6: add(pair, w) with its weight
// w = exp(-4 d) at squared CN distance d. Returns the C6 of the closest pair (the first of
// equals), -1e99 when no distance falls below `closest`.
template <class Add>
double each_reference(const Reference_tables& t, int za, int zb, int na, int nb, double cna,
                      double cnb, double closest, Add add) {
    double c6_closest = -1e99;
    for (int i = 1; i <= na; ++i)
        for (int j = 1; j <= nb; ++j) {
            const Reference_pair& p = t.at(za, zb, i, j);
            // Written as a negation so that a NaN is passed over along with the -1 of unfilled
            // entries.
            if (!(p.c6 > 0.0))
                continue;
            const double d = (p.cn1 - cna) * (p.cn1 - cna) + (p.cn2 - cnb) * (p.cn2 - cnb);
            if (d < closest) {
                closest = d;
                c6_closest = p.c6;
            }
            add(p, std::exp(-4.0 * d));
        }
    return c6_closest;
}

} // namespace

// Averages the reference C6 values with Gaussian weights in coordination-number space. For
// references of 10 at d = 0 and 20 at d = 0.25 the weights are 1 and 0.368, giving about 12.7. Far
// from every reference the weights vanish (d = 60 gives about 6e-105), and dividing them would be
// meaningless, so the C6 of the closest reference is used. An element without references yields
// -1e99.
double getc6(const Reference_tables& t, int za, int zb, double cna, double cnb) {
    const int na = t.n_ref[za - 1], nb = t.n_ref[zb - 1];
    if (na < 1)
        return -1e99;
    double sum_w = 0.0, sum_wc = 0.0;
    const double c6_closest =
        each_reference(t, za, zb, na, nb, cna, cnb, 1e99, [&](const Reference_pair& p, double w) {
            sum_w += w;
            sum_wc += w * p.c6;
        });
    return sum_w > 1e-99 ? sum_wc / sum_w : c6_closest;
}

// Does the same interpolation as getc6, but also sums the derivatives of weights and weighted C6
// values. The search for the closest reference starts at 9999 here, so in the fallback a squared
// distance of 9999 or more leaves c6 at -1e99.
void get_dc6_dcnij(const Reference_tables& t, int nrefa, int nrefb, double cna, double cnb, int za,
                   int zb, double& c6, double& dc6a, double& dc6b) {
    c6 = -1e99;
    dc6a = dc6b = 0.0;
    if (nrefa < 1)
        return;
    double num = 0, den = 0, num_a = 0, den_a = 0, num_b = 0, den_b = 0;
    const double c6_closest = each_reference(
        t, za, zb, nrefa, nrefb, cna, cnb, 9999.0, [&](const Reference_pair& p, double w) {
            num += p.c6 * w;
            den += w;
            // Derivatives of w = exp(-4 d) by cna and cnb: the factor -8 is -4 times the 2 from
            // the squared difference.
            const double wa = -8.0 * w * (cna - p.cn1), wb = -8.0 * w * (cnb - p.cn2);
            den_a += wa;
            num_a += p.c6 * wa;
            den_b += wb;
            num_b += p.c6 * wb;
        });
    if (den > 1e-99) {
        c6 = num / den;
        // Quotient rule on num / den, with den a function of both coordination numbers as well.
        dc6a = (num_a * den - den_a * num) / (den * den);
        dc6b = (num_b * den - den_b * num) / (den * den);
    } else {
        // The fallback C6 is a constant of the grid, so the derivatives stay at the zero set
        // above.
        c6 = c6_closest;
    }
}

namespace {

double r0_of(const Settings& s, int za, int zb) {
    return s.r0[static_cast<std::size_t>((za - 1) + max_elements * (zb - 1))];
}

// The pairs that enter the three-body term.
struct Pair_store {
    // Arrays are indexed by lin(i, j), which counts from 1; slot 0 is unused, hence the extra
    // element. Three atoms need 7 slots, since lin(3, 3) is 6. The users fill c6 differently: the
    // energy stores the square root, the gradient the C6 itself. rr is the cube root of r / r0.
    std::vector<char> used;
    std::vector<double> c6, r2, rr, dc6i, dc6j;
    explicit Pair_store(int n) {
        const auto m = static_cast<std::size_t>(n) * static_cast<std::size_t>(n + 1) / 2 + 1;
        used.assign(m, 0);
        c6.assign(m, 0.0);
        r2.assign(m, 0.0);
        rr.assign(m, 0.0);
        dc6i.assign(m, 0.0);
        dc6j.assign(m, 0.0);
    }
};

} // namespace

// Two-body sums of one pair of versions 3 to 6.
void kernels::two_body(const Settings& s, double r, double r0, double c6, double c8,
                       Energy_terms& e) {
    const double r2 = r * r, r6 = r2 * r2 * r2, r8 = r6 * r2;
    switch (s.version) {
    case 3: {
        // Zero damping: at r = sr6 r0 the power is 1 and f6 is 1/7, and it falls to zero at
        // shorter distances faster than 1/r^6 grows as long as alpha6 exceeds 6.
        const double rr = r0 / r;
        const double f6 = 1.0 / (1.0 + 6.0 * std::pow(s.sr6 * rr, s.alpha6));
        const double f8 = 1.0 / (1.0 + 6.0 * std::pow(s.sr8 * rr, s.alpha8));
        e.e6 += c6 * f6 / r6;
        e.e8 += c8 * f8 / r8;
        break;
    }
    case 4:
    case 6: {
        // In these versions sr6 and sr8 are the slope and offset of a damping radius, not scale
        // factors of r0, and r0 is unused. Added to the powers of r, the radius keeps both terms
        // finite as r goes to zero.
        const double rbj = s.sr6 * std::sqrt(c8 / c6) + s.sr8;
        const double rb2 = rbj * rbj, rb6 = rb2 * rb2 * rb2;
        e.e6 += c6 / (r6 + rb6);
        e.e8 += c8 / (r8 + rb6 * rb2);
        break;
    }
    case 5: {
        // Modified zero damping: sr8 r0 shifts the reduced distance in both terms, and sr6 scales
        // r0 in the C6 term alone.
        const double f6 = 1.0 / (1.0 + 6.0 * std::pow(r / (s.sr6 * r0) + s.sr8 * r0, -s.alpha6));
        const double f8 = 1.0 / (1.0 + 6.0 * std::pow(r / r0 + s.sr8 * r0, -s.alpha8));
        e.e6 += c6 * f6 / r6;
        e.e8 += c8 * f8 / r8;
        break;
    }
    default:
        break;
    }
}

// By the law of cosines a + b - c is twice the product of two sides and the cosine between them,
// so this equals 1 + 3 cos cos cos. An equilateral triangle gives 1.375. The arguments are squared
// distances, and a zero among them would divide by zero.
double kernels::angular(double a, double b, double c) {
    return 0.375 * (a + b - c) * (a + c - b) * (b + c - a) / (a * b * c) + 1.0;
}

// Runs smoothly from 1 for close atoms to nearly 0 for distant ones, and is exactly 1/2 at r =
// rco.
double kernels::count(double rco, double r) {
    return 1.0 / (1.0 + std::exp(-16.0 * (rco / r - 1.0)));
}

// The argument order is the reverse of count; both are doubles, so a swapped call still compiles.
double kernels::dcount(double r, double rco) {
    const double ex = std::exp(-16.0 * (rco / r - 1.0));
    return -16.0 * rco * ex / (r * r * (1.0 + ex) * (1.0 + ex));
}

// With a, b and c squared, (abc)^1.5 is the cube of the product of the three distances.
double kernels::triple_energy(double a, double b, double c, double c9, double tt) {
    return c9 * angular(a, b, c) / (std::pow(a * b * c, 1.5) * (1.0 + 6.0 * tt));
}

// The damping is a Fermi function, 1/2 at r = r0; the second term of the slope is its derivative
// divided by r^6.
kernels::D2_slope kernels::d2_slope(double alpha6, double r, double r0) {
    const double ex = std::exp(-alpha6 * (r / r0 - 1.0));
    const double f = 1.0 / (1.0 + ex);
    const double r6 = std::pow(r, 6);
    return {f / r6, -(6.0 * f / (r6 * r) - alpha6 * ex * f * f / (r0 * r6))};
}

// p does not contain C6 in any branch, so the pair energy is linear in C6 and callers get its
// coordination-number part as dC6 times p. x must stay the exact derivative of the matching case
// in two_body.
kernels::Pair_slope kernels::pair_slope(const Settings& s, double r, double r0, double qq,
                                        double c6) {
    const double r2 = r * r, r6 = r2 * r2 * r2, r7 = r6 * r, r8 = r6 * r2, r9 = r8 * r;
    if (s.version == 3 || s.version == 5) {
        double t6, t8;
        if (s.version == 3) {
            t6 = std::pow(r / (s.sr6 * r0), -s.alpha6);
            t8 = std::pow(r / (s.sr8 * r0), -s.alpha8);
        } else {
            t6 = std::pow(r / (s.sr6 * r0) + s.sr8 * r0, -s.alpha6);
            t8 = std::pow(r / r0 + s.sr8 * r0, -s.alpha8);
        }
        const double f6 = 1.0 / (1.0 + 6.0 * t6), f8 = 1.0 / (1.0 + 6.0 * t8);
        // T6 and T8 are the undamped slopes times the damping factors. C8 = 3 C6 qq and the
        // derivative of 1/r^8 give 24 = 4 x 6, hence the 4 in front of T8; the alpha terms come
        // from differentiating f6 and f8.
        const double T6 = 6.0 * s.s6 * c6 * f6 / r7;
        const double T8 = 6.0 * s.s8 * c6 * qq * f8 / r9;
        double x;
        if (s.version == 3)
            x = -T6 - 4.0 * T8 + s.alpha6 * t6 * f6 * T6 + 3.0 * s.alpha8 * t8 * f8 * T8;
        else
            x = -T6 - 4.0 * T8 + s.alpha6 * t6 * f6 * T6 * r / (r + s.sr6 * s.sr8 * r0 * r0) +
                3.0 * s.alpha8 * t8 * f8 * T8 * r / (r + s.sr8 * r0 * r0);
        return {s.s6 * f6 / r6 + 3.0 * s.s8 * qq * f8 / r8, x};
    }
    // 3 qq is C8/C6, so this is the same radius as in two_body. It does not depend on r, which is
    // why just the powers of r are differentiated below.
    const double rbj = s.sr6 * std::sqrt(3.0 * qq) + s.sr8;
    const double rb2 = rbj * rbj, rb6 = rb2 * rb2 * rb2;
    const double d6 = r6 + rb6, d8 = r8 + rb6 * rb2;
    return {s.s6 / d6 + 3.0 * s.s8 * qq / d8,
            -(6.0 * s.s6 * c6 * r6 / (r * d6 * d6) + 24.0 * s.s8 * c6 * qq * r7 / (d8 * d8))};
}

kernels::Triple_slope kernels::triple_slope(double a, double b, double c, double c9, double tt,
                                            double alpha) {
    const double f = 1.0 / (1.0 + 6.0 * tt);
    const double abc = a * b * c;
    const double ap = angular(a, b, c) / std::pow(abc, 1.5);
    // dA'/d(squared distance) of each pair.
    const double u = a + b - c, v = a + c - b, w = b + c - a;
    // x is the squared distance being varied and duvw the derivative of u v w by it. The first
    // line is the quotient rule on the angular factor, the last term the derivative of (abc)^-1.5.
    const auto dap = [&](double duvw, double x) {
        const double da = 0.375 * (duvw / abc - u * v * w / (abc * x));
        return da / std::pow(abc, 1.5) - 1.5 * ap / x;
    };
    // Each distance enters rav through a cube root, so the derivative of tt carries alpha / 3;
    // times the 6 in f this makes 2 alpha.
    const double dfr = 2.0 * alpha * tt * f * f; // times 1/r
    const double ra = std::sqrt(a), rb = std::sqrt(b), rc = std::sqrt(c);
    // The factor 2 ra turns a derivative by the squared distance into one by the distance. The
    // signs follow from u, v and w: a appears with a minus in w, b in v and c in u.
    return {c9 * ap * f, c9 * (f * dap(v * w + u * w - u * v, a) * 2.0 * ra + ap * dfr / ra),
            c9 * (f * dap(v * w - u * w + u * v, b) * 2.0 * rb + ap * dfr / rb),
            c9 * (f * dap(-v * w + u * w + u * v, c) * 2.0 * rc + ap * dfr / rc)};
}

Energy_terms edisp(const Settings& s, int n, std::span<const double> xyz, std::span<const int> iz) {
    Energy_terms e;
    const Reference_tables& t = *s.tables;
    // Version 2 has one fixed C6 per element pair, read from reference slot (1, 1). It uses no
    // coordination numbers and no distance cut-off, and returns before any three-body work.
    if (s.version == 2) {
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) {
                const double r = std::sqrt(distance2(xyz, i, j));
                const double r0 = s.sr6 * r0_of(s, iz[i], iz[j]);
                e.e6 += t.at(iz[j], iz[i], 1, 1).c6 * kernels::d2_slope(s.alpha6, r, r0).e;
            }
        return e;
    }
    std::vector<double> cn(static_cast<std::size_t>(n));
    // Has to precede the pair loop, because the C6 of a pair depends on the complete coordination
    // numbers of both atoms.
    ncoord(n, rcov(), iz, xyz, cn, s.cn_cutoff2);
    const auto& q = r2r4();
    const bool three = !s.no_three_body;
    Pair_store store(three ? n : 0);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            const double r2 = distance2(xyz, i, j);
            if (r2 > s.pair_cutoff2)
                continue;
            const double r = std::sqrt(r2);
            const double r0 = r0_of(s, iz[i], iz[j]);
            const double c6 = getc6(t, iz[i], iz[j], cn[i], cn[j]);
            const double c8 = 3.0 * c6 * q[iz[i] - 1] * q[iz[j] - 1];
            kernels::two_body(s, r, r0, c6, c8, e);
            // Triples are limited by the coordination-number cut-off, and a pair dropped by the
            // pair cut-off above is not stored either.
            if (three && r2 < s.cn_cutoff2) {
                const int k = lin(i + 1, j + 1);
                store.used[k] = 1;
                // Storing roots makes the product over a triple sqrt(C6 C6 C6), the size of C9,
                // without a further root in the innermost loop.
                store.c6[k] = std::sqrt(c6);
                store.r2[k] = r2;
                store.rr[k] = std::pow(r / r0, third);
            }
        }
    if (!three)
        return e;
    // Indices count from 1 here, as lin expects, and i > j > k visits each triple once. A triple
    // contributes when all three of its pairs were stored.
    for (int i = 2; i <= n; ++i)
        for (int j = 1; j < i; ++j) {
            const int ij = lin(i, j);
            if (!store.used[ij])
                continue;
            for (int k = 1; k < j; ++k) {
                const int jk = lin(j, k), ik = lin(i, k);
                if (!store.used[jk] || !store.used[ik])
                    continue;
                const double a = store.r2[ij], b = store.r2[jk], c = store.r2[ik];
                const double c9 = store.c6[ij] * store.c6[jk] * store.c6[ik];
                const double rav = store.rr[ij] * store.rr[jk] * store.rr[ik];
                // Subtracted because energy_of negates e3body; a positive triple energy therefore
                // raises the total. The damping ratio is the one the gradient forms as (0.75
                // rav)^-alpha8, apart from the rounding of the constant.
                e.e3body -=
                    kernels::triple_energy(a, b, c, c9, std::pow(four_thirds / rav, s.alpha8));
            }
        }
    return e;
}

namespace {

double energy_of(const Settings& s, int n, std::span<const double> xyz, std::span<const int> iz) {
    const Energy_terms e = edisp(s, n, xyz, iz);
    return -s.s6 * e.e6 - s.s8 * e.e8 - e.e3body;
}

// Sets disp and adds to g. For versions 3 to 6, dpair collects -dE/dr of each pair at fixed C6 and
// h collects -dE/dCN of each atom; two-body and three-body terms feed both, and the last loop
// converts them to Cartesian components.
void analytic_gradient(const Settings& s, int n, std::span<const double> xyz,
                       std::span<const int> iz, std::span<double> g, double& disp) {
    const Reference_tables& t = *s.tables;
    disp = 0.0;
    if (s.version == 2) {
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) {
                const double r = std::sqrt(distance2(xyz, i, j));
                const double r0 = s.sr6 * r0_of(s, iz[i], iz[j]);
                const double c6 = t.at(iz[j], iz[i], 1, 1).c6;
                const kernels::D2_slope k = kernels::d2_slope(s.alpha6, r, r0);
                disp -= s.s6 * c6 * k.e;
                const double dedr = -s.s6 * c6 * k.dedr;
                for (int c = 0; c < 3; ++c) {
                    const double d = dedr * (xyz[3 * i + c] - xyz[3 * j + c]) / r;
                    g[3 * i + c] += d;
                    g[3 * j + c] -= d;
                }
            }
        return;
    }
    // Any other version leaves g untouched and disp at zero, matching the zero sums of edisp.
    if (s.version < 3 || s.version > 6)
        return;
    const auto& q = r2r4();
    const auto& rc = rcov();
    std::vector<double> cn(static_cast<std::size_t>(n)), h(static_cast<std::size_t>(n), 0.0);
    ncoord(n, rc, iz, xyz, cn, s.cn_cutoff2);
    const auto npair = static_cast<std::size_t>(n) * static_cast<std::size_t>(n + 1) / 2 + 1;
    std::vector<double> dpair(npair, 0.0);
    const bool three = !s.no_three_body;
    Pair_store store(three ? n : 0);
    // The first atom has the higher index, so in the store dc6i belongs to the higher-numbered
    // atom of a pair and dc6j to the lower. The three-body loop depends on this.
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j) {
            const double r2 = distance2(xyz, i, j);
            if (r2 > s.pair_cutoff2)
                continue;
            const int zi = iz[i], zj = iz[j];
            double c6 = 0, dc6i = 0, dc6j = 0;
            get_dc6_dcnij(t, t.n_ref[zi - 1], t.n_ref[zj - 1], cn[i], cn[j], zi, zj, c6, dc6i,
                          dc6j);
            const double r = std::sqrt(r2), r0 = r0_of(s, zi, zj);
            const double qq = q[zi - 1] * q[zj - 1];
            const kernels::Pair_slope k = kernels::pair_slope(s, r, r0, qq, c6);
            dpair[static_cast<std::size_t>(lin(i + 1, j + 1))] += k.x;
            const double p = k.p;
            disp -= c6 * p;
            h[i] += dc6i * p;
            h[j] += dc6j * p;
            if (three && r2 < s.cn_cutoff2) {
                const int k = lin(i + 1, j + 1);
                store.used[k] = 1;
                // Kept without the root, unlike in edisp, because the derivative terms below
                // divide by C6.
                store.c6[k] = c6;
                store.r2[k] = r2;
                store.rr[k] = std::pow(r / r0, third);
                store.dc6i[k] = dc6i;
                store.dc6j[k] = dc6j;
            }
        }
    if (three) {
        for (int i = 2; i <= n; ++i)
            for (int j = 1; j < i; ++j) {
                const int ij = lin(i, j);
                if (!store.used[ij])
                    continue;
                for (int k = 1; k < j; ++k) {
                    const int jk = lin(j, k), ik = lin(i, k);
                    if (!store.used[jk] || !store.used[ik])
                        continue;
                    const double a = store.r2[ij], b = store.r2[jk], c = store.r2[ik];
                    const double c9 = std::sqrt(store.c6[ij] * store.c6[jk] * store.c6[ik]);
                    const double rav = store.rr[ij] * store.rr[jk] * store.rr[ik];
                    const kernels::Triple_slope ts = kernels::triple_slope(
                        a, b, c, c9, std::pow(0.75 * rav, -s.alpha8), s.alpha8);
                    const double e3 = ts.e3;
                    disp += e3;
                    dpair[static_cast<std::size_t>(ij)] -= ts.xa;
                    dpair[static_cast<std::size_t>(jk)] -= ts.xb;
                    dpair[static_cast<std::size_t>(ik)] -= ts.xc;
                    // C9 is a square root of three C6 values, so its relative derivative is half
                    // the sum of dC6 / C6 over the two pairs that contain the atom. Atom i is the
                    // higher one in both of its pairs, j is the lower in ij and the higher in jk,
                    // and k is the lower in both.
                    h[i - 1] -=
                        0.5 * e3 * (store.dc6i[ij] / store.c6[ij] + store.dc6i[ik] / store.c6[ik]);
                    h[j - 1] -=
                        0.5 * e3 * (store.dc6j[ij] / store.c6[ij] + store.dc6i[jk] / store.c6[jk]);
                    h[k - 1] -=
                        0.5 * e3 * (store.dc6j[ik] / store.c6[ik] + store.dc6j[jk] / store.c6[jk]);
                }
            }
    }
    // Runs after the triples because h must be complete before it is used. All pairs are visited
    // again: one beyond the pair cut-off has a zero dpair but can still carry force through the
    // coordination numbers.
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j) {
            const double r2 = distance2(xyz, i, j);
            const double r = std::sqrt(r2);
            const double dcn =
                r2 < s.cn_cutoff2 ? kernels::dcount(r, rc[iz[i] - 1] + rc[iz[j] - 1]) : 0.0;
            const double x =
                dpair[static_cast<std::size_t>(lin(i + 1, j + 1))] + dcn * (h[i] + h[j]);
            for (int c = 0; c < 3; ++c) {
                // x is -dE/dr, so the vector runs from i to j to give +dE/dx on i. The opposite
                // share on j keeps the sum over atoms unchanged.
                const double dd = x * (xyz[3 * j + c] - xyz[3 * i + c]) / r;
                g[3 * i + c] += dd;
                g[3 * j + c] -= dd;
            }
        }
}

} // namespace

// The analytic path adds to g while the numerical path assigns it, so a caller that accumulates
// gradients has to treat the two differently. g needs room for 3n values.
void gdisp(const Settings& s, int n, std::span<const double> xyz, std::span<const int> iz,
           bool numerical_gradient, bool verbose, std::span<double> g, double& disp, double& gnorm,
           std::span<const bool> fixed) {
    namespace u = kestro::units;
    if (verbose)
        u::write_line(u::run_log, "");
    if (numerical_gradient) {
        if (verbose)
            u::write_list(u::run_log, {std::string("doing numerical gradient O(N^3) ...")});
        // Displacements are made on a copy, so the caller's coordinates stay as they are. With the
        // reference energy this takes 6n + 1 energy evaluations.
        std::vector<double> x(xyz.begin(), xyz.begin() + 3 * n);
        disp = energy_of(s, n, x, iz);
        constexpr double step = 2e-5;
        for (int i = 0; i < 3 * n; ++i) {
            x[static_cast<std::size_t>(i)] += step;
            const double ep = energy_of(s, n, x, iz);
            x[static_cast<std::size_t>(i)] -= 2 * step;
            const double em = energy_of(s, n, x, iz);
            // Undoes the net displacement of -step, so that the next coordinate is varied from the
            // starting geometry.
            x[static_cast<std::size_t>(i)] += step;
            g[static_cast<std::size_t>(i)] = (ep - em) * 0.5 / step;
        }
    } else {
        if (verbose)
            u::write_list(u::run_log, {std::string("doing analytical gradient O(N^2) ...")});
        analytic_gradient(s, n, xyz, iz, g, disp);
    }
    // A sum of absolute values, not a Euclidean norm. It is taken before the fixed atoms are
    // zeroed, so their components count, as does anything g already held on the analytic path.
    gnorm = 0.0;
    for (int i = 0; i < 3 * n; ++i)
        gnorm += std::abs(g[static_cast<std::size_t>(i)]);
    if (verbose) {
        u::write_line(u::run_log, "");
        u::write_list(u::run_log, {std::string("|G|="), gnorm});
    }
    // The list may be shorter than n; atoms beyond its end are treated as free.
    for (int i = 0; i < n && static_cast<std::size_t>(i) < fixed.size(); ++i)
        if (fixed[static_cast<std::size_t>(i)])
            for (int c = 0; c < 3; ++c)
                g[static_cast<std::size_t>(3 * i + c)] = 0.0;
}

// Uses the first two letters and skips other characters, so "Fe2+" gives 26 and "C1" gives 6. A
// longer label is cut, not rejected: "Car" reads as "ca" and gives 20.
void elem(std::string_view string, int& z) {
    static const char* symbols[max_elements] = {
        "h ", "he", "li", "be", "b ", "c ", "n ", "o ", "f ", "ne", "na", "mg", "al", "si",
        "p ", "s ", "cl", "ar", "k ", "ca", "sc", "ti", "v ", "cr", "mn", "fe", "co", "ni",
        "cu", "zn", "ga", "ge", "as", "se", "br", "kr", "rb", "sr", "y ", "zr", "nb", "mo",
        "tc", "ru", "rh", "pd", "ag", "cd", "in", "sn", "sb", "te", "i ", "xe", "cs", "ba",
        "la", "ce", "pr", "nd", "pm", "sm", "eu", "gd", "tb", "dy", "ho", "er", "tm", "yb",
        "lu", "hf", "ta", "w ", "re", "os", "ir", "pt", "au", "hg", "tl", "pb", "bi", "po",
        "at", "rn", "fr", "ra", "ac", "th", "pa", "u ", "np", "pu"};
    std::string letters;
    for (const char ch : kestro::trim_right(string)) {
        if (letters.size() == 2)
            break;
        // The cast matters because std::isalpha is undefined for negative values, which a plain
        // char can hold.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 128 && std::isalpha(c))
            letters += static_cast<char>(std::tolower(c));
    }
    // Pads to the two-character form of the table, so "c" matches "c ". Input without letters
    // becomes two blanks, matches nothing and leaves z at 0.
    letters.resize(2, ' ');
    z = 0;
    for (int k = 0; k < max_elements; ++k)
        if (letters == symbols[k]) {
            z = k + 1;
            return;
        }
}

void stoprun(std::string_view text) {
    kestro::units::write_line(kestro::units::run_log,
                              "program stopped due to: " + std::string(text));
    // The temporary stream creates or empties the file and closes it within this statement. It has
    // to come before the stop, because nothing after that call runs.
    std::ofstream("dscf_problem", std::ios::trunc);
    zarku_exception_module::stop_with_error("Dispersion correction: " + std::string(text));
}

} // namespace zarku::dftd3_core
