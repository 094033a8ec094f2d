// The engine's complementary error function: one rational approximation shared by the Ewald
// coefficient search, the erfc tables, the excluded-pair and self corrections and the direct-sum
// switch. No library erfc and no tables, at most two exponentials per call.
#pragma once

#include <cmath>
#include <cstdint>

namespace kestro::ewald {

inline constexpr double inv_sqrt_pi = 0.5641895835477563; // 1/sqrt(pi)

// erf(x) / x = p(t) / q(t), t = x^2, for |x| <= 0.5; with the t-derivatives of p and q.
struct Erf_rational {
    double p, q, dp, dq;
};
inline Erf_rational erf_rational(double t) {
    return {((-0.0356098437018154 * t + 6.99638348861914) * t + 21.9792616182942) * t +
                242.667955230532,
            ((t + 15.0827976304078) * t + 91.1649054045149) * t + 215.058875869861,
            (3.0 * -0.0356098437018154 * t + 2.0 * 6.99638348861914) * t + 21.9792616182942,
            (3.0 * t + 2.0 * 15.0827976304078) * t + 91.1649054045149};
}

inline double fasterfc(double x) {
    if (x > 26.0)
        return 0.0;
    if (x < -5.5)
        return 2.0;
    const double b = std::abs(x);
    const double t = x * x;
    if (b <= 0.5) {
        const Erf_rational r = erf_rational(t);
        return 1.0 - x * r.p / r.q;
    }
    double r;
    if (b < 4.0) {
        const double n =
            ((((((-1.36864857382717e-07 * b + 0.564195517478974) * b + 7.21175825088309) * b +
                43.1622272220567) *
                   b +
               152.98928504694) *
                  b +
              339.320816734344) *
                 b +
             451.918953711873) *
                b +
            300.459261020162;
        const double d =
            ((((((b + 12.7827273196294) * b + 77.0001529352295) * b + 277.585444743988) * b +
               638.980264465631) *
                  b +
              931.35409485061) *
                 b +
             790.950925327898) *
                b +
            300.459260956983;
        r = n / d;
    } else {
        const double u = 1.0 / t;
        const double p2 =
            (((0.0223192459734185 * u + 0.278661308609648) * u + 0.226956593539687) * u +
             0.0494730910623251) *
                u +
            0.00299610707703542;
        const double q2 =
            (((u + 1.98733201817135) * u + 1.05167510706793) * u + 0.19130892610783) * u +
            0.0106209230528468;
        r = (0.564189583547756 - u * p2 / q2) / b;
    }
    const double e = std::exp(-t);
    return x > 0.0 ? e * r : e * (2.0 * std::exp(t) - r);
}

// g(x) = erf(x) / x for x >= 0 and g'(x) / x, both without cancellation at small x (below 0.5
// from the rational form itself, so that the derivative is that of the value): the pair terms
// erf(beta r) / r of copies at or near one point, at every r down to 0.
inline void erf_over_x(double x, double& g, double& dg_over_x) {
    if (x <= 0.5) {
        const Erf_rational r = erf_rational(x * x);
        g = r.p / r.q;
        dg_over_x = 2.0 * (r.dp * r.q - r.p * r.dq) / (r.q * r.q);
        return;
    }
    g = (1.0 - fasterfc(x)) / x;
    dg_over_x = (2.0 * inv_sqrt_pi * std::exp(-x * x) - g) / (x * x);
}

inline void erfcfun(double x, double& erfc) {
    erfc = fasterfc(x);
}

// The direct-sum switch and its derivative: ee_type 1 erfc, 2 the (1 - x)^2 switch; any other
// type leaves both outputs as they were.
inline void get_ee_func(double x, double& sw, double& d_sw_dx, std::int32_t ee_type) {
    if (ee_type == 1) {
        sw = fasterfc(x);
        d_sw_dx = -(2.0 * std::exp(-x * x)) * inv_sqrt_pi;
    } else if (ee_type == 2) {
        if (x < 1.0) {
            sw = (1.0 - x) * (1.0 - x);
            d_sw_dx = -2.0 * (1.0 - x);
        } else {
            sw = 0.0;
            d_sw_dx = 0.0;
        }
    }
}

} // namespace kestro::ewald
