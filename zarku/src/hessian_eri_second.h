// The two-electron part of the analytic Hessian with the densities held fixed, from the
// shell-quartet integral code: per shell quartet the primitive classes are summed once into
// stores weighted by the exponents of the differentiated centres, and the horizontal
// recurrence of the raised and lowered function pairs gives every second derivative of every
// function quartet. Also the integrals and first derivatives of every integral class for the
// response terms, and the pieces the reference road (one function quartet at a time over the
// recursive primitive integrals) shares with the quartet road.
#pragma once

#include <array>
#include <functional>

#include "lib/view.h"

namespace zarku {

// Adds the second derivatives of the two-electron energy of the SCF record's densities
// (restricted or unrestricted Hartree-Fock), every distinct integral once, to the lower
// triangle of h (3 natom x 3 natom) on the job's threads. The result has the same bits on any
// count of threads. The pair tables and Schwarz bounds must be those of the current geometry.
void eri_hessian(const kestro::View2<double>& h);

// One class of function quartets under the eightfold symmetry: a representative (i j|k l), its
// integral, and its derivatives g[4 c + t] along direction c of the centre of function t
// (zero when all four sit on one atom or when derivatives are not asked for); atom the atoms of
// the four functions.
struct Eri_class {
    int i = 0, j = 0, k = 0, l = 0;
    double v = 0.0;
    std::array<double, 12> g{};
    std::array<int, 4> atom{};
};

// visit(c) for every class of the basis once, unscreened, from the shell-quartet code; with
// `derivatives` false only the integrals.
void for_each_eri_class(bool derivatives, const std::function<void(const Eri_class&)>& visit);

namespace hessian_detail {

// The same from the reference integrals, one function quartet at a time (for comparisons).
void eri_hessian_reference(const kestro::View2<double>& h);

// S(u, v), u <= v < 9 at S[u + 12 v], the second derivatives of one integral with respect to
// the first three centres (u = 3 P + x, P the function, x the direction): fills the entries
// of the fourth centre from translational invariance.
void complete_by_invariance(std::array<double, 144>& S);

// w times the completed S of a quartet whose functions sit on the atoms `atom` into the lower
// triangle of h.
void add_quartet_hessian(const std::array<int, 4>& atom, const std::array<double, 144>& S, double w,
                         const kestro::View2<double>& h);

} // namespace hessian_detail
} // namespace zarku
