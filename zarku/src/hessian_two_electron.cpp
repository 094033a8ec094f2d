// First and second derivatives of one contracted two-electron integral (ij|kl) with respect to
// the nuclear coordinates, from primitive integrals over raised and lowered powers.
#include <array>
#include <string>

#include "zarku/src/hessian_basis.h"
#include "zarku/src/hessian_eri_second.h"
#include "zarku/src/hessian_terms.h"

namespace zarku {
namespace {

using hessian_detail::basis_function;
using hessian_detail::Function;

struct Quartet {
    std::array<Function, 4> f;
    Powers12 own{};

    Quartet(int i, int j, int k, int l)
        : f{basis_function(i), basis_function(j), basis_function(k), basis_function(l)} {
        for (std::size_t p = 0; p < 4; ++p)
            for (std::size_t x = 0; x < 3; ++x)
                own[3 * p + x] = f[p].powers[x];
    }
    bool on_one_atom() const {
        return f[0].atom == f[1].atom && f[1].atom == f[2].atom && f[2].atom == f[3].atom;
    }
    int power(int P, int x) const { return own[static_cast<std::size_t>(3 * P + x)]; }
    int total_power() const {
        int s = 0;
        for (int p : own)
            s += p;
        return s;
    }
    int row(int P, int x) const { return 3 * (f[static_cast<std::size_t>(P)].atom - 1) + x + 1; }

    // Over the primitive quadruples (i's outermost), body(exponents, coefficient product).
    template <class Body> void each_quadruple(Body&& body) const {
        std::array<double, 4> e;
        for (int a = 0; a < f[0].nprim; ++a) {
            e[0] = f[0].exps[a];
            const double ca = f[0].coefs[a];
            for (int b = 0; b < f[1].nprim; ++b) {
                e[1] = f[1].exps[b];
                const double cb = ca * f[1].coefs[b];
                for (int c = 0; c < f[2].nprim; ++c) {
                    e[2] = f[2].exps[c];
                    const double cc = cb * f[2].coefs[c];
                    for (int d = 0; d < f[3].nprim; ++d) {
                        e[3] = f[3].exps[d];
                        body(e, cc * f[3].coefs[d]);
                    }
                }
            }
        }
    }
    double integral(const std::array<double, 4>& e, const Powers12& p) const {
        return repulsion_prim(e[0], e[1], e[2], e[3], p, f[0].centre, f[1].centre, f[2].centre,
                              f[3].centre);
    }
};

// The second derivatives of the contracted integral with respect to the centres: S(u, v) for
// u = 3 P + x, v = 3 Q + y (u <= v) the derivative along x of the centre of function P and
// along y of that of Q. Per primitive quadruple, 2a times the primitive with the power raised
// minus n times the one with it lowered, applied twice; all the shifted integrals of one
// quadruple share the recursion's subresults. Only the first three centres are differentiated:
// the integral does not change when all four move together, so a derivative along the fourth
// centre is minus the sum of those along the other three.
std::array<double, 144> second_derivatives(const Quartet& q) {
    std::array<double, 144> S{};
    hessian_detail::for_each_primitive_quadruple(
        q.f, q.total_power() + 2,
        [&](Repulsion_quadruple& I, const std::array<double, 4>& e, double c) {
            auto shifted = [&](std::size_t u, int du, std::size_t v, int dv) {
                Powers12 p = q.own;
                p[u] += du;
                p[v] += dv;
                return I(p);
            };
            for (std::size_t u = 0; u < 9; ++u) {
                const double a = e[u / 3];
                const int n = q.own[u];
                // along one direction of one centre
                double d = 4.0 * a * a * shifted(u, 2, u, 0) - 2.0 * a * (2 * n + 1) * I(q.own);
                if (n >= 2)
                    d += double(n * (n - 1)) * shifted(u, -2, u, 0);
                S[13 * u] += c * d;
                for (std::size_t v = u + 1; v < 9; ++v) {
                    const double b = e[v / 3];
                    const int m = q.own[v];
                    double x = 4.0 * a * b * shifted(u, 1, v, 1);
                    if (n > 0)
                        x -= 2.0 * b * n * shifted(u, -1, v, 1);
                    if (m > 0)
                        x -= 2.0 * a * m * shifted(u, 1, v, -1);
                    if (n > 0 && m > 0)
                        x += double(n * m) * shifted(u, -1, v, -1);
                    S[u + 12 * v] += c * x;
                }
            }
        });
    hessian_detail::complete_by_invariance(S);
    return S;
}

[[noreturn]] void too_high(const char* who, int total, int limit) {
    zarku_exception_module::stop_with_error(std::string(who) + ": repulsion order " +
                                            std::to_string(total) + " above " +
                                            std::to_string(limit));
}

} // namespace

namespace hessian_detail {

void complete_by_invariance(std::array<double, 144>& S) {
    auto at = [&](std::size_t u, std::size_t v) { return u <= v ? S[u + 12 * v] : S[v + 12 * u]; };
    // Fourth centre along x against a coordinate v of the first three, then against itself.
    for (std::size_t x = 0; x < 3; ++x)
        for (std::size_t v = 0; v < 9; ++v) {
            double sum = 0.0;
            for (std::size_t P = 0; P < 3; ++P)
                sum += at(3 * P + x, v);
            S[v + 12 * (9 + x)] = -sum;
        }
    for (std::size_t x = 0; x < 3; ++x)
        for (std::size_t y = x; y < 3; ++y) {
            double sum = 0.0;
            for (std::size_t P = 0; P < 3; ++P)
                sum += S[3 * P + y + 12 * (9 + x)];
            S[9 + x + 12 * (9 + y)] = -sum;
        }
}

void add_quartet_hessian(const std::array<int, 4>& atom, const std::array<double, 144>& S, double w,
                         const kestro::View2<double>& h) {
    auto row = [&](int P, int x) { return 3 * (atom[static_cast<std::size_t>(P)] - 1) + x + 1; };
    auto s = [&](int P, int x, int Q, int y) {
        const auto u = static_cast<std::size_t>(3 * P + x), v = static_cast<std::size_t>(3 * Q + y);
        return u <= v ? S[u + 12 * v] : S[v + 12 * u];
    };
    for (int x = 0; x < 3; ++x) {
        for (int P = 0; P < 4; ++P)
            h(row(P, x), row(P, x)) += w * s(P, x, P, x);
        for (int y = x + 1; y < 3; ++y)
            for (int P = 0; P < 4; ++P)
                h(row(P, y), row(P, x)) += w * s(P, x, P, y);
        static constexpr std::array<std::array<int, 2>, 6> pairs = {
            {{0, 1}, {0, 2}, {0, 3}, {2, 1}, {3, 1}, {3, 2}}};
        for (int y = 0; y < 3; ++y)
            for (const auto& [P, Q] : pairs) {
                const double v = s(P, x, Q, y);
                const int rp = row(P, x), rq = row(Q, y);
                if (rp == rq)
                    h(rp, rp) += 2.0 * w * v;
                else
                    hessian_detail::add_lower(h, rp, rq, w * v);
            }
    }
}

} // namespace hessian_detail

void hess2elec(int i, int j, int k, int l, double w) {
    hess2elec_into(i, j, k, l, w, hessian_detail::checked_hessian("hess2elec"));
}

void hess2elec_into(int i, int j, int k, int l, double w, const kestro::View2<double>& h) {
    hessian_detail::check_functions("hess2elec", {i, j, k, l});
    const Quartet q(i, j, k, l);
    if (q.on_one_atom())
        return;
    if (q.total_power() + 2 > repulsion_max_order)
        too_high("hess2elec", q.total_power() + 2, repulsion_max_order);
    hessian_detail::add_quartet_hessian({q.f[0].atom, q.f[1].atom, q.f[2].atom, q.f[3].atom},
                                        second_derivatives(q), w, h);
}

void grad2elec(int i, int j, int k, int l, double w) {
    hessian_detail::check_functions("grad2elec", {i, j, k, l});
    const Quartet q(i, j, k, l);
    if (q.on_one_atom())
        return;
    auto& g = zarku_calculated_module::zarku_qm_struct.gradient;
    const std::int64_t ng = 3 * static_cast<std::int64_t>(zarku_molspec_module::natom);
    if (!g.allocated() || g.extent1() * g.extent2() != ng)
        zarku_exception_module::stop_with_error("grad2elec: the gradient is not made for 3 natom "
                                                "= " +
                                                std::to_string(ng) + " coordinates");
    if (q.total_power() + 1 > repulsion_max_order)
        too_high("grad2elec", q.total_power() + 1, repulsion_max_order);
    for (int x = 0; x < 3; ++x) {
        std::array<double, 3> D{};
        q.each_quadruple([&](const std::array<double, 4>& e, double c) {
            for (int P = 0; P < 3; ++P) {
                const auto u = static_cast<std::size_t>(3 * P + x);
                const int n = q.own[u];
                Powers12 p = q.own;
                p[u] = n + 1;
                D[static_cast<std::size_t>(P)] +=
                    2.0 * e[static_cast<std::size_t>(P)] * c * q.integral(e, p);
                if (n > 0) {
                    p[u] = n - 1;
                    D[static_cast<std::size_t>(P)] -= n * c * q.integral(e, p);
                }
            }
        });
        g(q.row(0, x)) += w * D[0];
        g(q.row(1, x)) += w * D[1];
        g(q.row(2, x)) += w * D[2];
        g(q.row(3, x)) -= w * D[0];
        g(q.row(3, x)) -= w * D[1];
        g(q.row(3, x)) -= w * D[2];
    }
}

} // namespace zarku
