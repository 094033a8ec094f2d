/*
 * Turns the compact form of a Lebedev rule, a list of orbits with parameters and weights, into
 * explicit unit vectors and weights. expand_lebedev_rule walks the orbits and hands gen_oh the
 * caller's arrays from the next free slot on; gen_oh completes the direction to unit length and
 * passes its distinct permutations to an Orbit_writer, which adds the signs. A running count links
 * the calls: it starts at 1, grows by the points each orbit wrote, and must end at the order asked
 * for plus one.
 */
#include "zarku/src/modules/gridpoints_lebedev.h"

#include <cmath>
#include <string>

#include "lib/units.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku::zarku_gridpoints_module {

namespace {

constexpr int standard_output = kestro::units::run_log;

[[noreturn, gnu::cold]] void invalid_code() {
    kestro::units::write_line(standard_output, "Gen_Oh: Invalid Code");
    zarku_exit(standard_output, 1);
}

// Entry 0 only fills the unused index; a result of 0 marks a code outside 1 to 6.
constexpr int orbit_size(int code) {
    constexpr int sizes[] = {0, 6, 12, 8, 24, 24, 48};
    return code >= 1 && code <= 6 ? sizes[code] : 0;
}

// Writes the points of one group: every sign combination of its non-zero components, the sign
// of the first non-zero component alternating fastest.
class Orbit_writer {
public:
    Orbit_writer(std::span<double> x, std::span<double> y, std::span<double> z, std::span<double> w,
                 double v)
        : x_(x), y_(y), z_(z), w_(w), v_(v) {}

    // m non-zero components give 2^m points. Zeros are left out because flipping their sign would
    // repeat a point with its full weight.
    void group(double p, double q, double r) {
        const double c[3] = {p, q, r};
        int nonzero[3];
        int m = 0;
        for (int k = 0; k < 3; ++k)
            if (c[k] != 0.0)
                nonzero[m++] = k;
        // Bit s of signs flips the s-th non-zero component: for (0, a, a) the values 0 to 3 give
        // (0, a, a), (0, -a, a), (0, a, -a), (0, -a, -a).
        for (int signs = 0; signs < (1 << m); ++signs) {
            double d[3] = {c[0], c[1], c[2]};
            for (int s = 0; s < m; ++s)
                if (signs & (1 << s))
                    d[nonzero[s]] = -d[nonzero[s]];
            x_[next_] = d[0];
            y_[next_] = d[1];
            z_[next_] = d[2];
            w_[next_] = v_;
            ++next_;
        }
    }
    int written() const { return next_; }

private:
    std::span<double> x_, y_, z_, w_;
    double v_;
    std::size_t next_ = 0;
};

} // namespace

void gen_oh(int code, int& count, std::span<double> x, std::span<double> y, std::span<double> z,
            std::span<double> w, double& a, double& b, double v) {
    // The size is known before anything is written, so a bad code or short span ends the run with
    // the arrays untouched.
    const int size = orbit_size(code);
    if (size == 0)
        invalid_code();
    const auto need = static_cast<std::size_t>(size);
    if (x.size() < need || y.size() < need || z.size() < need || w.size() < need)
        zarku_exception_module::stop_with_error("Gen_Oh: the arrays hold fewer than the " +
                                                std::to_string(size) + " points of the orbit");
    Orbit_writer out(x, y, z, w, v);
    switch (code) {
    case 1:
        a = 1.0;
        out.group(a, 0.0, 0.0);
        out.group(0.0, a, 0.0);
        out.group(0.0, 0.0, a);
        break;
    case 2:
        a = std::sqrt(0.5);
        out.group(0.0, a, a);
        out.group(a, 0.0, a);
        out.group(a, a, 0.0);
        break;
    case 3:
        a = std::sqrt(1.0 / 3.0);
        out.group(a, a, a);
        break;
    case 4:
        // Unit length requires 2a^2 + b^2 = 1; a = 0.5 gives b = sqrt(0.5), about 0.7071.
        b = std::sqrt(1.0 - 2.0 * a * a);
        out.group(a, a, b);
        out.group(a, b, a);
        out.group(b, a, a);
        break;
    case 5:
        // With a = 0.6, b becomes 0.8. Six placements of two non-zero components, four sign
        // choices each, make the 24 points.
        b = std::sqrt(1.0 - a * a);
        out.group(a, b, 0.0);
        out.group(b, a, 0.0);
        out.group(a, 0.0, b);
        out.group(b, 0.0, a);
        out.group(0.0, a, b);
        out.group(0.0, b, a);
        break;
    case 6: {
        const double c = std::sqrt(1.0 - a * a - b * b);
        out.group(a, b, c);
        out.group(a, c, b);
        out.group(b, a, c);
        out.group(b, c, a);
        out.group(c, a, b);
        out.group(c, b, a);
        break;
    }
    }
    // The published parameters give no zero components; one that does (bad a, b) would write a
    // short orbit, which the count check of the rule reports.
    count += out.written();
}

void expand_lebedev_rule(std::span<const Lebedev_orbit> orbits, int order, std::span<double> x,
                         std::span<double> y, std::span<double> z, std::span<double> w, int& n) {
    const auto need = static_cast<std::size_t>(order);
    if (x.size() < need || y.size() < need || z.size() < need || w.size() < need)
        zarku_exception_module::stop_with_error("Lebedev rule of " + std::to_string(order) +
                                                " points: the arrays hold fewer points");
    int count = 1;
    for (const Lebedev_orbit& o : orbits) {
        // gen_oh may overwrite a and b, so it gets copies and the constant rule table stays as it
        // is.
        double a = o.a;
        double b = o.b;
        // Slots count from 1 and spans from 0: after a first orbit of 6 points count is 7 and the
        // next orbit starts at element 6.
        const auto from = static_cast<std::size_t>(count - 1);
        gen_oh(o.code, count, x.subspan(from), y.subspan(from), z.subspan(from), w.subspan(from), a,
               b, o.v);
    }
    n = count - 1;
    if (n != order)
        zarku_exception_module::stop_with_error("Lebedev rule of " + std::to_string(order) +
                                                " points wrote " + std::to_string(n));
}

} // namespace zarku::zarku_gridpoints_module
