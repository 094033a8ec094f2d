// What the explicit Hessian terms read of one basis function, and the checked views of the
// Hessian and the gradient they add into.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "lib/view.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/subs/eri_reference.h"

namespace zarku::hessian_detail {

// One contracted function: its atom, own powers, primitives and centre.
struct Function {
    int atom = 0;
    std::array<int, 3> powers{};
    int nprim = 0;
    const double* exps = nullptr;
    const double* coefs = nullptr;
    Point3 centre{};
};

inline Function basis_function(int f) {
    namespace bas = zarku_basis_module;
    const auto u = static_cast<std::size_t>(f - 1);
    const auto mc = static_cast<std::size_t>(bas::maxcontract);
    Function g;
    g.atom = bas::zarku_basis.basis_atom[u];
    for (std::size_t k = 0; k < 3; ++k)
        g.powers[k] = bas::itype[3 * u + k];
    g.nprim = bas::ncontract[u];
    g.exps = &bas::aexp[mc * u];
    g.coefs = &bas::dcoeff[mc * u];
    const auto a = static_cast<std::size_t>(3 * (g.atom - 1));
    g.centre = {zarku_molspec_module::xyz[a], zarku_molspec_module::xyz[a + 1],
                zarku_molspec_module::xyz[a + 2]};
    return g;
}

inline int power_sum(const Function& g) {
    return g.powers[0] + g.powers[1] + g.powers[2];
}

// body(prim, e, c) over the primitive quadruples of four functions, the first function's
// primitives outermost: prim the quadruple's repulsion integrals (powers summing to at most
// max_order), e its exponents and c the product of its coefficients.
template <class Body>
void for_each_primitive_quadruple(const std::array<Function, 4>& f, int max_order, Body&& body) {
    for (int u = 0; u < f[0].nprim; ++u)
        for (int w = 0; w < f[1].nprim; ++w)
            for (int x = 0; x < f[2].nprim; ++x)
                for (int y = 0; y < f[3].nprim; ++y) {
                    const std::array<double, 4> e = {f[0].exps[u], f[1].exps[w], f[2].exps[x],
                                                     f[3].exps[y]};
                    const double c = f[0].coefs[u] * f[1].coefs[w] * f[2].coefs[x] * f[3].coefs[y];
                    Repulsion_quadruple prim(e[0], e[1], e[2], e[3], f[0].centre, f[1].centre,
                                             f[2].centre, f[3].centre, max_order);
                    body(prim, e, c);
                }
}

// The basis tables agree with the molecule, and `who` may index the Hessian.
inline kestro::View2<double> checked_hessian(std::string_view who) {
    zarku_basis_module::check_basis_indices(zarku_molspec_module::natom);
    auto& h = zarku_calculated_module::zarku_qm_struct.hessian;
    const std::int64_t n = 3 * static_cast<std::int64_t>(zarku_molspec_module::natom);
    if (!h.allocated() || h.extent1() != n || h.extent2() != n)
        zarku_exception_module::stop_with_error(
            std::string(who) + ": the Hessian is not made for 3 natom = " + std::to_string(n) +
            " coordinates");
    return h.view();
}

// Stops naming `who` unless every index is a basis function.
inline void check_functions(std::string_view who, std::initializer_list<int> functions) {
    for (int f : functions)
        if (f < 1 || f > zarku_basis_module::nbasis)
            zarku_exception_module::stop_with_error(std::string(who) + ": basis function " +
                                                    std::to_string(f) + " outside 1 .. " +
                                                    std::to_string(zarku_basis_module::nbasis));
}

// Adds x to the lower-triangle element of (r, s).
inline void add_lower(const kestro::View2<double>& h, int r, int s, double x) {
    if (r >= s)
        h(r, s) += x;
    else
        h(s, r) += x;
}

} // namespace zarku::hessian_detail
