// The analytic Hartree-Fock Hessian: the explicit second-derivative terms, then for every nuclear
// coordinate x the response terms of the density derivative P^x (from the coupled-perturbed
// solution), the derivative operators F^x and the energy-weighted density derivative W^x.
//
// Always in unrestricted form; a closed shell is two equal spins of half the density. The
// density derivatives of coordinate x are read from zarku_scratch.wmat1 (alpha) and wmat2
// (beta), as dmxderiv leaves them. Bohr, hartree; Hessian in hartree/bohr^2.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/export.h"

namespace zarku {

// d(ij|kl)/d(coordinate m of atom iatom) of the contracted integral, from the centre derivatives
// of the positions on that atom. result is left alone when all four functions are on one atom
// or none is on iatom (callers clear it first).
KESTRO_EXPORT void move1twoe(int i, int j, int k, int l, int iatom, int m, double& result);

// What the response terms of every coordinate share, made once per geometry from the basis and
// the SCF densities: n x n matrices per coordinate y (y slowest), column-major.
struct KESTRO_EXPORT Hessian_integrals {
    int n = 0;                 // basis functions
    int ncoord = 0;            // 3 natom
    std::vector<double> eri;   // (ij|kl), i fastest, n^4
    std::vector<double> dS;    // dS/dy
    std::vector<double> dH;    // d(kinetic + attraction to the QM nuclei)/dy
    std::vector<double> dG[2]; // per spin: sum (ij|kl)^y P_T(k,l) - (ik|jl)^y P_s(k,l)
    const double* at(const std::vector<double>& m, int y) const {
        return m.data() + static_cast<std::size_t>(n) * static_cast<std::size_t>(n) *
                              static_cast<std::size_t>(y - 1);
    }
};

// The shared matrices at the current geometry and SCF densities (restricted: P_s = dense / 2).
KESTRO_EXPORT Hessian_integrals hessian_integrals();

// Into zarku_qm_struct.o: the derivative of the alpha (spin 0) or beta (spin 1) operator with
// respect to coordinate icoord, h^x + [two-electron derivative integrals with the SCF densities]
// + [integrals with the density derivatives in wmat1, wmat2]; symmetric to the last bit.
KESTRO_EXPORT void duhfoperator(int spin, int icoord, const Hessian_integrals& d);
KESTRO_EXPORT void duhfoperatora(int icoord, const Hessian_integrals& d);
KESTRO_EXPORT void duhfoperatorb(int icoord, const Hessian_integrals& d);

// Adds to column icoord of the Hessian, for every y, sum P^x (dT + dV)/dy + the two-electron
// derivative integrals contracted with P^x and the SCF densities.
KESTRO_EXPORT void hfdmxderuse(int icoord, const Hessian_integrals& d);

// W^x = sum over the spins of P^x F P + P F P^x + P F^x P (n x n), F from the open-shell operator
// build of the SCF densities. Leaves o holding F^x beta, ob F beta and, closed shell, denseb
// half the density; dense is as on entry.
KESTRO_EXPORT std::vector<double> ewtdmx_derivative(int icoord, const Hessian_integrals& d);

// Subtracts sum W^x dS/dy from column icoord of the Hessian, for every y.
KESTRO_EXPORT void ewtdmxder(int icoord, const Hessian_integrals& d);

// The analytic Hessian of the converged SCF in the record into zarku_qm_struct.hessian, exactly
// symmetric. Leaves cphfa holding A', cphfb the right-hand sides; dense, co and E unchanged.
KESTRO_EXPORT void hfhessian();

} // namespace zarku
