/*
 * Computes values, penalties and derivatives of geometric restraints. A term reads its slots,
 * forms the value and its gradient, optionally passes the value through a running average, and
 * multiplies the penalty slope into the gradient. Normal mode applies the result to the forces at
 * once; otherwise out.deriv can carry it to nmrcmf, which spreads slot derivatives over atoms once
 * nmrcms has built the group centres and masses. For r^-6 averages, r6ave must fill the record
 * before r6_forces uses it. Averaging counters and the open J group persist between calls.
 */
#include "kestro/restraints/restraint_geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kestro/core/lesi.h"
#include "kestro_build_config.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::nmr {

namespace {

using V3 = std::array<double, 3>;
constexpr double pi = std::numbers::pi;
constexpr double deg = pi / 180.0;
constexpr double tiny = 1.0e-14;

// Mass from an inverse mass; massless extra points carry an inverse mass of 0 and no weight.
double mass_of(double inv_mass) {
    return inv_mass > 0 ? 1.0 / inv_mass : 0.0;
}

V3 sub(const V3& a, const V3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
V3 cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const V3& a, const V3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
V3 scaled(const V3& a, double s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}
V3 axpy(const V3& a, double s, const V3& b) { // a + s*b
    return {a[0] + s * b[0], a[1] + s * b[1], a[2] + s * b[2]};
}

// Slot k (0-based) of a coordinate array; the offset is checked against the array.
V3 slot(std::span<const double> x, const Slot_offsets& s, int k) {
    const std::int64_t o = s[k];
    if (o < 0 || o + 3 > static_cast<std::int64_t>(x.size()))
        aass("restraint slot within the coordinates", __FILE__, __LINE__);
    return {x[o], x[o + 1], x[o + 2]};
}

void put(std::array<double, 3 * n_slots>& d, int k, const V3& v) {
    d[3 * k] = v[0];
    d[3 * k + 1] = v[1];
    d[3 * k + 2] = v[2];
}

// Normal mode: every used slot's atom receives minus its derivative triple.
void spread(std::span<double> f, const Slot_offsets& s, const Term_out& out, int used) {
    for (int k = 0; k < used; ++k) {
        const std::int64_t o = s[k];
        if (o < 0 || o + 3 > static_cast<std::int64_t>(f.size()))
            aass("restraint slot within the forces", __FILE__, __LINE__);
        for (int c = 0; c < 3; ++c)
            f[o + c] -= out.deriv[3 * k + c];
    }
}

// The value an averaged quantity takes on the first evaluation of the process: a shift of the
// value, or (|s| of 1000 and above) a shift of the middle of the flat bottom. conv converts s.
double first_shift(double v, double s, double conv, const Targets& t) {
    // trunc keeps 999.9 in this branch. With conv in radians per degree, s = 10 adds 10 degrees to
    // the value, while s = 1005 gives 5 degrees above the middle and s = -1005 gives 5 below.
    if (std::abs(std::trunc(s)) <= 999.0)
        return v + s * conv;
    const double sign = s >= 0 ? 1.0 : -1.0;
    const double base = t.r2 > 1.0e-5 ? 0.5 * (t.r2 + t.r3) : t.r3;
    return base + (s - 1000.0 * sign) * conv;
}

int update_switch(Term_mode mode) {
    // aveint stores a sample only for a switch of 1 or less, so a value-only evaluation reads the
    // average without adding a point to it.
    return mode == Term_mode::value_only ? 2 : 1;
}

struct Averaged {
    double value;
    double w; // force factor
};

// A quantity of one slot of accumulators through the running average; shift_conv < 0: no shift.
Averaged average(double v, int q, Averaging& av, Term_mode mode, const Targets& t,
                 double shift_conv) {
    double vin = v;
    if (av.first_call && shift_conv >= 0)
        vin = first_shift(v, av.shift, shift_conv, t);
    const Aveint_out o = aveint(av.acc[0], vin, av.tau, av.dt, av.every, av.pow, q, av.advance,
                                update_switch(mode), *av.counters);
    double w = 1.0;
    // The derivative of the average with respect to v, counting the current sample with weight dt.
    // With pow 3, average 4, v 2, dt 0.001 and norm 10 this is 0.001 * 2^4 / 10 = 0.0016. Other
    // averaging modes keep w at 1.
    if (av.mode == 1)
        w = av.dt * std::pow(o.average / v, av.pow + 1) / o.norm;
    return {o.average, w};
}

// Dihedral 1-2-3-4 in [0, 2pi) and its gradient; false when a plane normal is too short.
bool dihedral(const V3& p1, const V3& p2, const V3& p3, const V3& p4, double& phi,
              std::array<V3, 4>& dphi) {
    const V3 b1 = sub(p2, p1);
    const V3 b2 = sub(p3, p2);
    const V3 b3 = sub(p4, p3);
    const V3 n1 = cross(b1, b2);
    const V3 n2 = cross(b2, b3);
    const double a2 = dot(n1, n1);
    const double bb2 = dot(n2, n2);
    // These are squared lengths, so a normal shorter than 0.1 counts as undefined: three of the
    // atoms are then nearly in line. phi and dphi stay untouched.
    if (a2 < 0.01 || bb2 < 0.01)
        return false;
    // The minus sign makes alpha the supplement of the unsigned torsion. For a torsion of 60
    // degrees c is -0.5 and alpha 120, and the sign test below gives 180 - 120 = 60 or 180 + 120 =
    // 300.
    const double c = -dot(n1, n2) / std::sqrt(a2 * bb2);
    double alpha;
    // Rounding can push c just past 1 or -1, where acos has no result; the constants keep alpha
    // slightly inside 0 and pi.
    if (c > 0.99999999999999)
        alpha = 1.4136482746161737e-7;
    else if (c < -0.99999999999999)
        alpha = 3.1415925122249657;
    else
        alpha = std::acos(c);
    phi = dot(b1, n2) >= 0 ? pi - alpha : pi + alpha;

    const double g = std::sqrt(dot(b2, b2));
    const double fg = dot(b1, b2);  // (p1 - p2).(p2 - p3)
    const double hg = -dot(b3, b2); // (p4 - p3).(p2 - p3)
    // Nothing here divides by the sine of the torsion, so the gradient stays finite at 0 and 180
    // degrees. The four vectors add up to zero, so a change to one coefficient must be balanced in
    // the others.
    dphi[0] = scaled(n1, -g / a2);
    dphi[3] = scaled(n2, g / bb2);
    dphi[1] = axpy(scaled(n1, g / a2 + fg / (a2 * g)), -hg / (bb2 * g), n2);
    dphi[2] = axpy(scaled(n2, -g / bb2 + hg / (bb2 * g)), -fg / (a2 * g), n1);
    return true;
}

// Angle between two vectors and its gradients; false when either vanishes.
bool vector_angle(const V3& a, const V3& b, double& theta, V3& da, V3& db) {
    const double na = std::sqrt(dot(a, a));
    const double nb = std::sqrt(dot(b, b));
    if (na == 0 || nb == 0)
        return false;
    const double c = dot(a, b) / (na * nb);
    // The clamp absorbs rounding in c. For parallel vectors the sine is 0, and the floor of tiny
    // keeps the divisions below finite.
    theta = c > 1 ? 0.0 : c < -1 ? pi : std::acos(c);
    double s = std::sin(theta);
    if (std::abs(s) < tiny)
        s = tiny;
    da = scaled(axpy(scaled(b, 1.0 / (na * nb)), -c / (na * na), a), -1.0 / s);
    db = scaled(axpy(scaled(a, 1.0 / (na * nb)), -c / (nb * nb), b), -1.0 / s);
    return true;
}

// Brings phi into (m - pi, m + pi] around the middle m of the flat bottom, so that the penalty
// sees the nearest image. With targets of -70 and -50 degrees, 300 becomes -60.
double wrap_near(double phi, const Targets& t) {
    const double m = 0.5 * (t.r2 + t.r3);
    while (phi > m + pi)
        phi -= 2 * pi;
    while (phi <= m - pi)
        phi += 2 * pi;
    return phi;
}

// A value through its running average (quantity q; shift_conv < 0: no first-call shift) and the
// penalty. Fills energy and value; returns false in value-only mode, else sets `force` to dE/dv
// times the averaging weight.
bool value_penalty(double v, int q, double shift_conv, bool alt, const Targets& t, Averaging& av,
                   Term_mode mode, Term_out& out, double& force) {
    double w = 1.0;
    double vbar = v;
    if (av.mode > 0) {
        const Averaged a = average(v, q, av, mode, t, shift_conv);
        vbar = a.value;
        w = a.w;
    }
    out.value = vbar;
    if (mode == Term_mode::value_only)
        return false;
    const Penalty p = alt ? penalty_alt(vbar, t) : penalty(vbar, t);
    out.energy = p.energy;
    force = p.slope * w;
    return true;
}

} // namespace

// Flat between r2 and r3, parabolic out to r1 and r4, and linear beyond with the slope reached
// there, so energy and force are continuous. The edges must satisfy r1 <= r2 <= r3 <= r4. With r1
// = 1, r2 = 2 and rk2 = 10, v = 0 gives energy 10 + 20 = 30 and slope -20.
Penalty penalty(double v, const Targets& t) {
    if (v < t.r1) {
        const double d = t.r1 - t.r2;
        return {t.rk2 * d * d + 2 * t.rk2 * d * (v - t.r1), 2 * t.rk2 * d};
    }
    if (v < t.r2)
        return {t.rk2 * (v - t.r2) * (v - t.r2), 2 * t.rk2 * (v - t.r2)};
    if (v <= t.r3)
        return {0, 0};
    if (v < t.r4)
        return {t.rk3 * (v - t.r3) * (v - t.r3), 2 * t.rk3 * (v - t.r3)};
    const double d = t.r4 - t.r3;
    return {t.rk3 * d * d + 2 * t.rk3 * d * (v - t.r4), 2 * t.rk3 * d};
}

// Rises as a fourth power below r2, without using r1. Above r4 the energy levels off towards 3 rk3
// d^2 and the slope fades as 1/e^2, so a gross violation pulls weakly. With d = 1, e = 2 and rk3 =
// 10 the energy is 20 and the slope 5; both branches agree at r4.
Penalty penalty_alt(double v, const Targets& t) {
    if (v < t.r2) {
        const double d = v - t.r2;
        return {t.rk2 * d * d * d * d, 4 * t.rk2 * d * d * d};
    }
    if (v <= t.r3)
        return {0, 0};
    if (v < t.r4)
        return {t.rk3 * (v - t.r3) * (v - t.r3), 2 * t.rk3 * (v - t.r3)};
    const double d = t.r4 - t.r3;
    const double e = v - t.r3;
    return {t.rk3 * (3 * d * d - 2 * d * d * d / e), 2 * t.rk3 * d * d * d / (e * e)};
}

// Keeps running integrals of v^-pow by the trapezoid rule and returns their mean raised to -1/pow.
// Small values dominate for positive pow: two equally weighted samples of 2 and 4 give 2.42 with
// pow 3 but the plain mean 3 with pow -1. pow must not be 0, because the last step divides by it.
Aveint_out aveint(const Tav_slot& acc, double v, double tau, double dt, std::int32_t every,
                  std::int32_t pow, int q, std::int32_t advance, int update,
                  Tav_counters& counters) {
    if (q < 1 || q > n_averaged)
        aass("itype >= 1 .and. itype <= NUMBER_OF_TYPES", __FILE__, __LINE__);
    if (every < 1 || acc.pair == nullptr || acc.single == nullptr)
        aass("averaging interval above 0 and accumulators present", __FILE__, __LINE__);
    const int i = q - 1;
    // Counters belong to the quantity q and not to one accumulator slot, so an advance of 0 lets a
    // further slot join the same step. The call is counted even when no sample is stored.
    counters.calls[i] += advance;
    const double e = every * dt;
    // With every = 10 and a count rising from 0 in steps of 1, calls 1, 11 and 21 store a sample.
    if (update <= 1 && (counters.calls[i] - 1) % every == 0) {
        counters.points[i] += advance;
        const double g = std::pow(v, -pow);
        const double h = std::exp(-e / tau);
        // The first point has no predecessor to form a trapezoid with: both integrals start at 0
        // and just g is kept.
        if (counters.points[i] <= 1) {
            *acc.single = 0;
            acc.pair[0] = 0;
        } else {
            *acc.single += 0.5 * e * (acc.pair[1] + g);
            // The old integral and the previous sample decay by h over the interval; the new
            // sample enters undecayed. pair[1] is still the previous sample here, so it is
            // replaced only after both sums.
            acc.pair[0] = h * acc.pair[0] + 0.5 * e * (h * acc.pair[1] + g);
        }
        acc.pair[1] = g;
    }
    const std::int64_t points = counters.points[i];
    if (points < 2)
        return {v, 1.0};
    const double span = static_cast<double>(points - 1) * e;
    double norm, integral;
    // The norm is the integral of the decay factor over the sampled span. A tau of 1e6 or more
    // selects the undecayed sum divided by the elapsed time.
    if (tau < 1.0e6) {
        norm = (1 - std::exp(-span / tau)) * tau;
        integral = acc.pair[0];
    } else {
        norm = span;
        integral = *acc.single;
    }
    const double r = integral / norm;
    // The root is taken of the magnitude and the sign put back, since averaged cosines and sines
    // can be negative.
    return {std::copysign(std::pow(std::abs(r), -1.0 / pow), r), norm};
}

void disnrg(std::span<const double> x, std::span<double> f, const Slot_offsets& s, const Targets& t,
            Averaging& av, Term_mode mode, std::int32_t ialtd, std::span<std::int32_t> fxyz,
            std::span<double> xyz_last, Term_out& out) {
    // The slope-only caller passes its distance in out.value, so it has to be read before out is
    // cleared.
    const double given = out.value;
    out = {};
    V3 d{};
    double v = given;
    const double sw[3] = {double(fxyz[0]), double(fxyz[1]), double(fxyz[2])};
    if (mode != Term_mode::slope_only) {
        d = sub(slot(x, s, 0), slot(x, s, 1));
        std::copy(d.begin(), d.end(), xyz_last.begin());
        const std::int32_t c = fxyz[3];
        if (c >= 1 && c <= 3) {
            // The signed component becomes the value. The gradient below divides by v, so this
            // needs that component's switch at 1 and the others at 0: with d = (2, 1, -3) and
            // switches 0, 0, 1 the gradient is (0, 0, force).
            v = d[c - 1];
            if (fxyz[4] == 0)
                fxyz[4] = v >= 0 ? 1 : -1;
        } else {
            v = std::sqrt((sw[0] * d[0]) * (sw[0] * d[0]) + (sw[1] * d[1]) * (sw[1] * d[1]) +
                          (sw[2] * d[2]) * (sw[2] * d[2]));
        }
    }
    double force = 0;
    if (!value_penalty(v, 1, 1.0, ialtd == 1, t, av, mode, out, force))
        return;
    // No coordinates were read, so deriv[0] carries the bare slope, the quantity r6_forces
    // expects, and not a gradient component.
    if (mode == Term_mode::slope_only) {
        out.deriv[0] = force;
        return;
    }
    if (v == 0) // coincident slots: no direction
        return;
    const V3 g = {force / v * sw[0] * sw[0] * d[0], force / v * sw[1] * sw[1] * d[1],
                  force / v * sw[2] * sw[2] * d[2]};
    put(out.deriv, 0, g);
    put(out.deriv, 1, scaled(g, -1.0));
    if (mode == Term_mode::normal)
        spread(f, s, out, 2);
}

void angnrg(std::span<const double> x, std::span<double> f, const Slot_offsets& s, const Targets& t,
            Averaging& av, Term_mode mode, Term_out& out) {
    out = {};
    const V3 p2 = slot(x, s, 1);
    const V3 u = sub(slot(x, s, 0), p2);
    const V3 w = sub(slot(x, s, 2), p2);
    double theta = 0;
    V3 du{}, dw{};
    const bool ok = vector_angle(u, w, theta, du, dw);
    double force = 0;
    // value_penalty comes first so that the running average still advances when an arm has zero
    // length; theta is then 0 and no derivatives are written.
    if (!value_penalty(theta, 2, deg, false, t, av, mode, out, force) || !ok)
        return;
    put(out.deriv, 0, scaled(du, force));
    put(out.deriv, 2, scaled(dw, force));
    put(out.deriv, 1, scaled(axpy(du, 1.0, dw), -force));
    if (mode == Term_mode::normal)
        spread(f, s, out, 3);
}

void tornrg(std::span<const double> x, std::span<double> f, const Slot_offsets& s, const Targets& t,
            Averaging& av, Term_mode mode, Term_out& out) {
    out = {};
    double phi = 0;
    std::array<V3, 4> dphi{};
    if (!dihedral(slot(x, s, 0), slot(x, s, 1), slot(x, s, 2), slot(x, s, 3), phi, dphi))
        return;
    double w = 1.0;
    double value = phi;
    if (av.mode > 0) {
        // Angles are averaged through cosine and sine, because 350 and 10 degrees must average to
        // 0 and not to 180. The two use separate quantities, 3 and 4, so their counters advance
        // together.
        const double ps = av.first_call ? first_shift(phi, av.shift, deg, t) : phi;
        const int up = update_switch(mode);
        const Aveint_out oc = aveint(av.acc[0], std::cos(ps), av.tau, av.dt, av.every, av.pow, 3,
                                     av.advance, up, *av.counters);
        const Aveint_out os = aveint(av.acc[1], std::sin(ps), av.tau, av.dt, av.every, av.pow, 4,
                                     av.advance, up, *av.counters);
        const double ac = oc.average;
        const double as = os.average;
        if (std::abs(ac) < tiny && std::abs(as) < tiny)
            return;
        // atan covers only half the circle, so pi is added for a negative cosine; a vanishing
        // cosine is settled by the sign of the sine.
        if (std::abs(ac) < tiny)
            value = as > 0 ? pi / 2 : 4.71238898038469;
        else
            value = std::atan(as / ac) + (ac < 0 ? pi : 0.0);
        // w is the derivative of the averaged angle with respect to phi, from the chain rule
        // through both averages. The ratios are inverted for n < -1 to keep the exponents
        // positive, so the guards test whichever quantity is the divisor. When a guard fails, w
        // stays 1.
        if (av.mode == 1) {
            const double sum = as * as + ac * ac;
            const int n = av.pow;
            const double c = std::cos(phi);
            const double sn = std::sin(phi);
            bool guard = sum >= tiny;
            double xf = 0;
            if (n == -1) {
                xf = ac * c + as * sn;
            } else if (n < -1) {
                guard = guard && std::abs(ac) >= tiny && std::abs(as) >= tiny;
                if (guard)
                    xf = ac * c * std::pow(sn / as, -n - 1) + as * sn * std::pow(c / ac, -n - 1);
            } else {
                guard = guard && std::abs(c) >= tiny && std::abs(sn) >= tiny;
                if (guard)
                    xf = ac * c * std::pow(as / sn, n + 1) + as * sn * std::pow(ac / c, n + 1);
            }
            if (guard)
                w = av.dt * xf / (sum * oc.norm);
        }
    }
    value = wrap_near(value, t);
    out.value = value;
    if (mode == Term_mode::value_only)
        return;
    const Penalty p = penalty(value, t);
    out.energy = p.energy;
    const double force = p.slope * w;
    for (int k = 0; k < 4; ++k)
        put(out.deriv, k, scaled(dphi[k], force));
    if (mode == Term_mode::normal)
        spread(f, s, out, 4);
}

namespace {

// The J-coupling penalty of one entry on its own (the standard term).
void j_single(std::span<double> f, const Slot_offsets& s, const Targets& t, Averaging& av,
              Term_mode mode, double a, double b, double j, double phi,
              const std::array<V3, 4>& dphi, Term_out& out) {
    const double cp = std::cos(phi);
    double dedj = 0;
    if (!value_penalty(j, 3, 1.0, false, t, av, mode, out, dedj))
        return;
    // dJ/dphi = (2A cos phi + B) * d(cos phi)/dphi
    const double force = dedj * (2 * a * cp + b) * -std::sin(phi);
    for (int k = 0; k < 4; ++k)
        put(out.deriv, k, scaled(dphi[k], force));
    if (mode == Term_mode::normal)
        spread(f, s, out, 4);
}

// Closes the open group: the penalty of the closing entry's targets at the mean J, its force
// spread over every counted entry's atoms (normal mode, times the entry's averaging weight w).
void j_close(std::span<double> f, const Targets& t, Term_mode mode, double w, Term_out& out) {
    Jgroup_state& g = jgroup;
    if (g.nj > 0) {
        // Couplings of 4 and 8 give a penalty at 6, and each member's force is scaled by 1/nj. drv
        // already holds negative derivatives, hence the += into f.
        const double jbar = g.ajave / g.nj;
        const Penalty p = penalty(jbar, t);
        out.value = jbar;
        out.energy = p.energy;
        if (mode == Term_mode::normal) {
            if (f.size() != g.drv.size())
                aass("J-coupling group forces over every coordinate", __FILE__, __LINE__);
            const double scale = p.slope * w / g.nj;
            for (std::size_t c = 0; c < g.drv.size(); ++c)
                f[c] += g.drv[c] * scale;
        }
        std::fill(g.drv.begin(), g.drv.end(), 0.0);
    }
    g.ajave = 0;
    g.nj = 0;
}

// One J-coupling entry of the LES build: a member (rk2 < 0) adds its J and -dJ/dx to the open
// group; the closing entry takes the penalty at the group's mean. A group of one is the plain
// term, so it gives the standard build's numbers.
[[maybe_unused]] void j_grouped(std::span<const double> x, std::span<double> f, const Slot_offsets& s,
               const Targets& t, Averaging& av, Term_mode mode, double a, double b, double j,
               double phi, const std::array<V3, 4>& dphi, int report_unit, Term_out& out) {
    Jgroup_state& g = jgroup;
    if (g.drv.size() != x.size())
        jgroup_reset(x.size());
    const bool closing = t.rk2 >= 0;
    // Used for the printed line alone: average receives the unshifted j below and applies the
    // shift itself.
    const double fed = av.mode > 0 && av.first_call ? first_shift(j, av.shift, 1.0, t) : j;
    if (mode == Term_mode::derivatives_only)
        units::write(report_unit, "(35x,f10.3,\"(\",f9.3,\")\")", {fed, phi * 57.29600143432617});
    if (closing && g.nj == 0 && av.mode == 0) {
        j_single(f, s, t, av, mode, a, b, j, phi, dphi, out);
        return;
    }
    ++g.nj;
    g.ajave += j;
    out.value = j;
    double w = 1.0;
    if (av.mode > 0) {
        const Averaged avg = average(j, 3, av, mode, t, 1.0);
        out.value = avg.value;
        w = avg.w;
    }
    if (mode == Term_mode::value_only) {
        // the set-up pass closes every entry at once; derivatives of an earlier pass go too
        if (g.nj > 1)
            std::fill(g.drv.begin(), g.drv.end(), 0.0);
        g.ajave = 0;
        g.nj = 0;
        return;
    }
    const double djdphi = (2 * a * std::cos(phi) + b) * -std::sin(phi);
    // Derivatives pile up over the whole coordinate array because members may use different atoms;
    // out.deriv stays zero for a grouped entry, and the close moves the forces into f.
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c)
            g.drv[static_cast<std::size_t>(s[k] + c)] -= djdphi * dphi[k][c];
    if (!closing)
        return;
    j_close(f, t, mode, w, out);
}

} // namespace

// Abandons an open group without a penalty and sizes the derivative sums to one entry per
// coordinate, which j_close requires to equal the force array.
void jgroup_reset(std::size_t ncoord) {
    jgroup.ajave = 0;
    jgroup.nj = 0;
    jgroup.drv.assign(ncoord, 0.0);
}

void jnrg(std::span<const double> x, std::span<double> f, const Slot_offsets& s, const Targets& t,
          Averaging& av, Term_mode mode, std::span<const double> rjcoef, Term_out& out,
          int report_unit) {
    out = {};
    double phi = 0;
    std::array<V3, 4> dphi{};
    const bool ok = dihedral(slot(x, s, 0), slot(x, s, 1), slot(x, s, 2), slot(x, s, 3), phi, dphi);
    if constexpr (build::les) {
        if (!ok) {
            // not counted; a closing entry still closes what its members hold
            if (t.rk2 >= 0 && mode != Term_mode::value_only)
                j_close(f, t, mode, 1.0, out);
            return;
        }
    } else if (!ok) {
        return;
    }
    const double a = rjcoef[0], b = rjcoef[1], c = rjcoef[2];
    const double cp = std::cos(phi);
    const double j = a * cp * cp + b * cp + c;
    if constexpr (build::les)
        j_grouped(x, f, s, t, av, mode, a, b, j, phi, dphi, report_unit, out);
    else
        j_single(f, s, t, av, mode, a, b, j, phi, dphi, out);
}

// Measures the angle between a plane's normal and the line from the plane points' centre of mass
// to the fifth point. The normal is the cross product of the differences of slots 0-1 and 2-3, so
// swapping the points of one pair turns theta into pi - theta.
void plptnrg(std::span<const double> x, std::span<double> f, const Slot_offsets& s,
             const Targets& t, Averaging& av, Term_mode mode,
             const std::array<double, 4>& plane_inv_mass, Term_out& out) {
    out = {};
    std::array<V3, 5> p;
    for (int k = 0; k < 5; ++k)
        p[k] = slot(x, s, k);
    const V3 a = sub(p[0], p[1]);
    const V3 b = sub(p[2], p[3]);
    const V3 n = cross(a, b);
    std::array<double, 4> wt{};
    double total = 0;
    for (int k = 0; k < 4; ++k) {
        wt[k] = mass_of(plane_inv_mass[k]);
        total += wt[k];
    }
    V3 centre{};
    for (int k = 0; k < 4; ++k) {
        // four massless points: their plain centre
        wt[k] = total > 0 ? wt[k] / total : 0.25;
        centre = axpy(centre, wt[k], p[k]);
    }
    const V3 q = sub(p[4], centre);
    double theta = 0;
    V3 gn{}, gq{};
    const bool ok = std::sqrt(dot(n, n)) >= 0.001 && vector_angle(n, q, theta, gn, gq);
    if (!ok)
        return;
    double force = 0;
    if (!value_penalty(theta, 5, deg, false, t, av, mode, out, force))
        return;
    // For n = a x b, the gradients with respect to a and b are b x gn and gn x a. The paired signs
    // and the weights, which add up to 1, make the five derivatives cancel.
    const V3 bg = cross(b, gn);
    const V3 ga = cross(gn, a);
    put(out.deriv, 0, scaled(axpy(bg, -wt[0], gq), force));
    put(out.deriv, 1, scaled(axpy(scaled(bg, -1.0), -wt[1], gq), force));
    put(out.deriv, 2, scaled(axpy(ga, -wt[2], gq), force));
    put(out.deriv, 3, scaled(axpy(scaled(ga, -1.0), -wt[3], gq), force));
    put(out.deriv, 4, scaled(gq, force));
    if (mode == Term_mode::normal)
        spread(f, s, out, 5);
}

// Finds the angle, from 0 to pi, between two normals built from four slots each; reversing one
// pair's order flips its normal and gives pi minus the angle.
void plnnrg(std::span<const double> x, std::span<double> f, const Slot_offsets& s, const Targets& t,
            Averaging& av, Term_mode mode, Term_out& out) {
    out = {};
    std::array<V3, 8> p;
    for (int k = 0; k < 8; ++k)
        p[k] = slot(x, s, k);
    const V3 a1 = sub(p[0], p[1]), b1 = sub(p[2], p[3]);
    const V3 a2 = sub(p[4], p[5]), b2 = sub(p[6], p[7]);
    const V3 n1 = cross(a1, b1);
    const V3 n2 = cross(a2, b2);
    if (std::sqrt(dot(n1, n1)) < 0.1 || std::sqrt(dot(n2, n2)) < 0.1)
        return;
    double theta = 0;
    V3 g1{}, g2{};
    vector_angle(n1, n2, theta, g1, g2);
    double force = 0;
    if (!value_penalty(theta, 6, deg, false, t, av, mode, out, force))
        return;
    const std::array<V3, 4> d = {cross(b1, g1), cross(g1, a1), cross(b2, g2), cross(g2, a2)};
    for (int k = 0; k < 4; ++k) {
        put(out.deriv, 2 * k, scaled(d[k], force));
        put(out.deriv, 2 * k + 1, scaled(d[k], -force));
    }
    if (mode == Term_mode::normal)
        spread(f, s, out, 8);
}

void gendisnrg(std::span<const double> x, std::span<double> f, const Slot_offsets& s,
               const Targets& t, Averaging& av, Term_mode mode, std::span<const double> rstwt,
               Term_out& out) {
    out = {};
    int pairs = 0;
    // Just the number of non-zero weights is taken, and the first that many slot pairs are used,
    // so non-zero weights must come before zeros. Weights 1, -1, 0, 0 with lengths 5 and 3 give a
    // value of 2.
    for (int j = 0; j < 4; ++j)
        if (std::abs(rstwt[j]) > 1.0e-7)
            ++pairs;
    std::array<V3, 4> d{};
    std::array<double, 4> len{};
    double v = 0;
    for (int j = 0; j < pairs; ++j) {
        d[j] = sub(slot(x, s, 2 * j), slot(x, s, 2 * j + 1));
        len[j] = std::sqrt(dot(d[j], d[j]));
        v += rstwt[j] * len[j];
    }
    double force = 0;
    if (!value_penalty(v, 7, -1.0, false, t, av, mode, out, force))
        return;
    for (int j = 0; j < pairs; ++j) {
        if (len[j] == 0) // coincident pair: no direction
            continue;
        const V3 g = scaled(d[j], force * rstwt[j] / len[j]);
        put(out.deriv, 2 * j, g);
        put(out.deriv, 2 * j + 1, scaled(g, -1.0));
    }
    if (mode == Term_mode::normal)
        spread(f, s, out, 2 * pairs);
}

namespace {

// Calls fn(atom offset) for every atom of a group slot's ranges, in range order.
template <class Fn>
void for_group_atoms(std::int32_t first, std::int32_t last, const Rows<std::int32_t>& grp,
                     std::size_t natom, Fn&& fn) {
    // Ranges are inclusive and 1-based: atoms 3 to 4 produce offsets 6 and 9.
    for (std::int32_t r = first; r <= last; ++r) {
        const std::int32_t a0 = grp(1, r);
        const std::int32_t a1 = grp(2, r);
        if (a0 < 1 || a1 > static_cast<std::int64_t>(natom))
            aass("group atoms within the atom count", __FILE__, __LINE__);
        for (std::int32_t a = a0; a <= a1; ++a)
            fn(3 * (a - 1));
    }
}

enum class Slot_kind { unused, atom, group };

// The second half of the row decides. A group stores its first and last range indices negated, so
// -2 with -4 means ranges 2 to 4; otherwise a non-negative entry is an atom's coordinate offset
// and a negative one marks an unused slot.
Slot_kind kind_of(std::span<const std::int32_t> row, int k) {
    if (row[n_slots + k] < 0) {
        if (row[k] >= 0)
            aass("a group slot starts at a group range", __FILE__, __LINE__);
        return Slot_kind::group;
    }
    return row[k] >= 0 ? Slot_kind::atom : Slot_kind::unused;
}

double group_mass(std::span<const std::int32_t> row, int k, const Rows<std::int32_t>& grp,
                  std::span<const double> massinv) {
    double m = 0;
    for_group_atoms(-row[k], -row[n_slots + k], grp, massinv.size(),
                    [&](std::int64_t o) { m += mass_of(massinv[o / 3]); });
    return m;
}

// Calls fn(atom offset) for the atom of a plain slot or every atom of a group slot.
template <class Fn>
void for_slot_atoms(std::span<const std::int32_t> row, int k, const Rows<std::int32_t>& grp,
                    std::size_t natom, Fn&& fn) {
    switch (kind_of(row, k)) {
    case Slot_kind::unused:
        break;
    case Slot_kind::atom: {
        const std::int64_t o = row[k];
        if (o < 0 || o % 3 != 0 || o / 3 >= static_cast<std::int64_t>(natom))
            aass("restraint atom within the atom count", __FILE__, __LINE__);
        fn(o);
        break;
    }
    case Slot_kind::group:
        for_group_atoms(-row[k], -row[n_slots + k], grp, natom, fn);
        break;
    }
}

} // namespace

double atom_inverse_mass(std::span<const double> massinv, std::int64_t offset) {
    const std::int64_t i = offset / 3;
    if (offset < 0 || offset % 3 != 0 || i >= static_cast<std::int64_t>(massinv.size()))
        aass("restraint atom within the atom count", __FILE__, __LINE__);
    return massinv[i];
}

// Replaces each group slot by its centre of mass, so the terms can treat it as one point: masses 1
// and 3 at 0 and 4 give 3. Mass and inverse mass are filled for groups and keep their reset values
// for plain atoms.
void nmrcms(std::span<const double> x, Slot_centres& c, std::span<const std::int32_t> atoms_row,
            const Rows<std::int32_t>& grp_ranges, std::span<const double> massinv) {
    c = {};
    for (int k = 0; k < n_slots; ++k) {
        switch (kind_of(atoms_row, k)) {
        case Slot_kind::unused:
            break;
        case Slot_kind::atom: {
            const std::int64_t o = atoms_row[k];
            // Called for its range check alone, before x is read.
            atom_inverse_mass(massinv, o);
            for (int j = 0; j < 3; ++j)
                c.x[3 * k + j] = x[o + j];
            break;
        }
        case Slot_kind::group: {
            double m = 0;
            V3 sum{};
            for_group_atoms(-atoms_row[k], -atoms_row[n_slots + k], grp_ranges, massinv.size(),
                            [&](std::int64_t o) {
                                const double ma = mass_of(massinv[o / 3]);
                                m += ma;
                                sum = axpy(sum, ma, {x[o], x[o + 1], x[o + 2]});
                            });
            if (!(m > 0))
                aass("an atom group with mass", __FILE__, __LINE__);
            for (int j = 0; j < 3; ++j)
                c.x[3 * k + j] = sum[j] / m;
            c.mass[k] = m;
            c.inv_mass[k] = 1.0 / m;
            break;
        }
        }
    }
}

// Carries slot derivatives back to atoms. A centre moves by m / M of an atom's displacement, so
// atoms of mass 1 and 3 get a quarter and three quarters. group_mass must come from the same rows
// and masses as the centres.
void nmrcmf(std::span<double> f, const std::array<double, 3 * n_slots>& deriv,
            std::span<const std::int32_t> atoms_row, const Rows<std::int32_t>& grp_ranges,
            const std::array<double, n_slots>& group_mass, std::span<const double> massinv) {
    for (int k = 0; k < n_slots; ++k) {
        const bool group = kind_of(atoms_row, k) == Slot_kind::group;
        for_slot_atoms(atoms_row, k, grp_ranges, massinv.size(), [&](std::int64_t o) {
            const double share = group ? mass_of(massinv[o / 3]) / group_mass[k] : 1.0;
            for (int j = 0; j < 3; ++j)
                f[o + j] -= deriv[3 * k + j] * share;
        });
    }
}

// Supplies the inverse masses plptnrg needs for its four plane slots; a group counts with its
// whole mass, and an unused slot stays 0, which reads as massless.
std::array<double, 4> commass(std::span<const std::int32_t> atoms_row,
                              const Rows<std::int32_t>& grp_ranges,
                              std::span<const double> massinv) {
    std::array<double, 4> w{};
    for (int k = 0; k < 4; ++k) {
        switch (kind_of(atoms_row, k)) {
        case Slot_kind::unused:
            break;
        case Slot_kind::atom:
            w[k] = atom_inverse_mass(massinv, atoms_row[k]);
            break;
        case Slot_kind::group:
            w[k] = 1.0 / group_mass(atoms_row, k, grp_ranges, massinv);
            break;
        }
    }
    return w;
}

// Averages r^-6 over the atom pairs between slots 0 and 1 and keeps each separation for r6_forces.
// Distances 2 and 4 give a mean of 0.00793 and an rbar of 2.24, close to the shorter one.
double r6ave(std::span<const double> x, std::span<const std::int32_t> atoms_row,
             const Rows<std::int32_t>& grp_ranges, R6_record& r) {
    const std::size_t natom = x.size() / 3;
    const auto each_atom = [&](int k, auto&& fn) {
        for_slot_atoms(atoms_row, k, grp_ranges, natom, fn);
    };
    r.n = 0;
    r.coincident = false;
    double sum = 0;
    // LES: between two groups each copy of a subspace sees only its own copy
    bool filter = false;
    if constexpr (build::les) {
        const les::Lesi_rec& l = les::lesi;
        filter = kind_of(atoms_row, 0) == Slot_kind::group &&
                 kind_of(atoms_row, 1) == Slot_kind::group && l.les_id.size() >= natom &&
                 l.les_cnum.size() >= natom;
    }
    each_atom(0, [&](std::int64_t o1) {
        each_atom(1, [&](std::int64_t o2) {
            if (filter) {
                const les::Lesi_rec& l = les::lesi;
                const auto a = static_cast<std::size_t>(o1 / 3),
                           b = static_cast<std::size_t>(o2 / 3);
                if (l.les_id[a] == l.les_id[b] && l.les_cnum[a] != l.les_cnum[b])
                    return;
            }
            if (r.n == max_r6_pairs) {
                units::write(6,
                             "(' ERROR: Number of interaction distances in ', 'r**-6 averaged ', "
                             "'distance',/,t8,' exceeds maximum allowed by ', 'MAXPR = ',i5)",
                             {max_r6_pairs});
                mexit(6, 1);
            }
            R6_pair& p = r.pairs[r.n++];
            p.d = {x[o1] - x[o2], x[o1 + 1] - x[o2 + 1], x[o1 + 2] - x[o2 + 2]};
            p.off1 = static_cast<std::int32_t>(o1);
            p.off2 = static_cast<std::int32_t>(o2);
            const double r2 = dot(p.d, p.d);
            // r^-6 is infinite here. The pair is recorded but left out of the sum, and the flag
            // makes rbar 0 and stops r6_forces from applying anything.
            if (r2 == 0) {
                r.coincident = true;
                p.r_m8 = 0;
                return;
            }
            const double r_m2 = 1.0 / r2;
            const double r_m6 = r_m2 * r_m2 * r_m2;
            p.r_m8 = r_m6 * r_m2;
            sum += r_m6;
        });
    });
    if (r.n <= 0) {
        if (!filter)
            aass("n > 0", __FILE__, __LINE__);
        r.mean_r_m6 = 0;
        r.rbar = 0;
        return 0; // every pair joined two copies; the reader refuses such a restraint
    }
    r.mean_r_m6 = sum / r.n;
    r.rbar = r.coincident ? 0.0 : std::pow(r.mean_r_m6, -1.0 / 6.0);
    return r.rbar;
}

// Follows from rbar = (sum r^-6 / n)^(-1/6): each pair gets -slope * rbar * r^-8 * d / (n * mean).
// For a single pair this reduces to -slope * d / r. The record must come from r6ave on the same
// coordinates.
void r6_forces(std::span<double> f, const R6_record& r, double slope) {
    if (r.coincident || r.n <= 0)
        return;
    const double c = -slope * r.rbar / (r.n * r.mean_r_m6);
    for (std::int32_t i = 0; i < r.n; ++i) {
        const R6_pair& p = r.pairs[i];
        const double s = c * p.r_m8;
        for (int j = 0; j < 3; ++j) {
            f[p.off1 + j] += s * p.d[j];
            f[p.off2 + j] -= s * p.d[j];
        }
    }
}

// Turns the separation of two points towards direction e at unchanged length v. Displacements of
// b^2 w g on the two ends change the separation by v e - u: with u = (2, 0, 0), v = 2 and e = (0,
// 1, 0), the target is (0, 2, 0). v has to be the current length and w1, w2 inverse masses.
void vec_constr(std::span<const double> x, std::span<double> f,
                std::array<double, 3 * n_slots>& deriv, double w1, double w2, std::int32_t off1,
                std::int32_t off2, double dt, double v, std::span<const double> e, bool group) {
    // no length, or two massless ends that no impulse can move
    if (v == 0 || !(w1 + w2 > 0))
        return;
    const Slot_offsets s = {off1, off2};
    const V3 p1 = slot(x, s, 0);
    const V3 p2 = slot(x, s, 1);
    const double b = dt * 20.455;
    const double lambda = v / (b * b * (w1 + w2));
    const V3 u = sub(p2, p1);
    V3 g;
    for (int j = 0; j < 3; ++j)
        g[j] = lambda * (e[j] - u[j] / v);
    // For groups g goes into deriv, with the sign opposite to a force because nmrcmf subtracts it.
    // nmrcmf therefore has to run afterwards.
    if (group) {
        for (int j = 0; j < 3; ++j) {
            deriv[j] += g[j];
            deriv[3 + j] -= g[j];
        }
        return;
    }
    if (off2 + 3 > static_cast<std::int64_t>(f.size()) ||
        off1 + 3 > static_cast<std::int64_t>(f.size()))
        aass("restraint slot within the forces", __FILE__, __LINE__);
    for (int j = 0; j < 3; ++j) {
        f[off2 + j] += g[j];
        f[off1 + j] -= g[j];
    }
}

} // namespace kestro::nmr
