// Test support for the two-electron integral tests: a molecule read into the basis record from a
// basis file with the pair tables and screening bounds of its geometry, and the slow reference
// integral of four basis functions.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/basis_reader.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/overlap.h"
#include "zarku/src/modules/tests/scf_record_setup.h"
#include "zarku/src/subs/boys.h"
#include "zarku/src/subs/eri_quartet.h"
#include "zarku/src/subs/eri_reference.h"
#include "zarku/src/subs/eri_screen.h"

namespace zarku::testing {

using Eri_atom = Atom;

// Reads `path` for the atoms, normalises the coefficients, fills the pair tables and the
// Schwarz and primitive bounds, and returns every ordered shell pair.
inline Eri_pair_list set_up_eri(const std::string& path, const std::vector<Eri_atom>& atoms) {
    namespace bas = zarku_basis_module;
    EXPECT_EQ(read_test_basis(path, atoms), 0);
    bas::normalize_basis();
    bas::allocate_basis(bas::zarku_basis);
    zarku_cshell_eri_module::get_eri_precomputables();
    zarku_cutoff_module::schwarzoff();
    Eri_pair_list list;
    build_eri_pair_list(list, -1.0);
    return list;
}

inline std::string test_basis(const std::string& name) {
    return std::string(KESTRO_TEST_DATA) + "/basis/" + name;
}

// Basis function f as a contracted Gaussian of its normalised coefficients.
inline zarku_gaussian_class_module::Gaussian function_gaussian(int f) {
    namespace bas = zarku_basis_module;
    zarku_gaussian_class_module::Gaussian g;
    g.nprim = bas::ncontract[static_cast<std::size_t>(f - 1)];
    auto t = bas::itype_view();
    for (int k = 0; k < 3; ++k)
        g.powers[static_cast<std::size_t>(k)] = t(k + 1, f);
    g.exps = &bas::aexp_view()(1, f);
    g.coefs = &bas::dcoeff_view()(1, f);
    return g;
}

inline Point3 function_centre(int f) {
    namespace bas = zarku_basis_module;
    const int a = bas::zarku_basis.basis_atom[static_cast<std::size_t>(f - 1)];
    const auto& xyz = zarku_molspec_module::xyz;
    return {xyz[static_cast<std::size_t>(3 * (a - 1))],
            xyz[static_cast<std::size_t>(3 * (a - 1) + 1)],
            xyz[static_cast<std::size_t>(3 * (a - 1) + 2)]};
}

// Repulsion of four contracted functions by the recursive reference, with the Boys values of
// orders 0 .. the total power.
inline double reference_repulsion(const zarku_gaussian_class_module::Gaussian (&g)[4],
                                  const Point3 (&c)[4]) {
    constexpr double pi = 3.14159265358979323846;
    Powers12 p;
    int n = 0;
    for (int k = 0; k < 12; ++k)
        n += p[static_cast<std::size_t>(k)] = g[k / 3].powers[static_cast<std::size_t>(k % 3)];
    const int M = n;
    double sum = 0.0;
    for (int a = 0; a < g[0].nprim; ++a)
        for (int b = 0; b < g[1].nprim; ++b)
            for (int cc = 0; cc < g[2].nprim; ++cc)
                for (int d = 0; d < g[3].nprim; ++d) {
                    const double al = g[0].exps[a], be = g[1].exps[b], ga = g[2].exps[cc],
                                 de = g[3].exps[d];
                    const double zeta = al + be, eta = ga + de, rho = zeta * eta / (zeta + eta);
                    Point3 P, Q, W;
                    double pq2 = 0.0;
                    for (std::size_t k = 0; k < 3; ++k) {
                        P[k] = (al * c[0][k] + be * c[1][k]) / zeta;
                        Q[k] = (ga * c[2][k] + de * c[3][k]) / eta;
                        pq2 += (P[k] - Q[k]) * (P[k] - Q[k]);
                    }
                    for (std::size_t k = 0; k < 3; ++k)
                        W[k] = (zeta * P[k] + eta * Q[k]) / (zeta + eta);
                    double aux[32];
                    fmt(M, rho * pq2, aux);
                    const double scale =
                        2 *
                        zarku_overlap_module::ssoverlap(al, be, c[0][0], c[0][1], c[0][2], c[1][0],
                                                        c[1][1], c[1][2]) *
                        zarku_overlap_module::ssoverlap(ga, de, c[2][0], c[2][1], c[2][2], c[3][0],
                                                        c[3][1], c[3][2]) *
                        std::sqrt(rho / pi);
                    for (int m = 0; m <= M; ++m)
                        aux[m] *= scale;
                    sum += g[0].coefs[a] * g[1].coefs[b] * g[2].coefs[cc] * g[3].coefs[d] *
                           reprecurse(p, 0, aux, c[0], c[1], c[2], c[3], P, Q, W, zeta, eta, rho);
                }
    return sum;
}

// (ij|kl) over basis functions by the recursive reference.
inline double reference_integral(int i, int j, int k, int l) {
    const zarku_gaussian_class_module::Gaussian g[4] = {function_gaussian(i), function_gaussian(j),
                                                        function_gaussian(k), function_gaussian(l)};
    const Point3 c[4] = {function_centre(i), function_centre(j), function_centre(k),
                         function_centre(l)};
    return reference_repulsion(g, c);
}

// Every integral of the shell quartet (s t|u v) by the engine, in quartet_integrals order.
inline std::vector<double> engine_quartet(const Eri_pair_list& list, int s, int t, int u, int v,
                                          Eri_quartet_work& w) {
    const Eri_shell_pair* bra = list.find(s, t);
    const Eri_shell_pair* ket = list.find(u, v);
    contract_quartet(list, *bra, *ket, 1.0, 0.0, false, false, w);
    std::vector<double> out(static_cast<std::size_t>(shell_block(s).count * shell_block(t).count *
                                                     shell_block(u).count * shell_block(v).count));
    quartet_integrals(list, *bra, *ket, w, out.data());
    return out;
}

} // namespace zarku::testing
