// Attraction of a Cartesian Gaussian charge distribution to a point charge: the Obara-Saika
// recurrence of one primitive pair and one charge over every Cartesian component pair of two
// shells, its derivative with respect to the charge position, and the drivers that contract
// the result into the one-electron operator, the electronic energy or the gradients.
//
// The caller screens the primitive pair and stores the scaled auxiliary values
// (s|s)^(m) = -q (2 pi / zeta) K F_m(zeta |P - C|^2) in aux and in plain(1, 1, m) (and, on the
// gradient path, the seeds 2 zeta (P_k - C_k) (s|s)^(m+1) in deriv(k, 1, 1, m)). Components are
// numbered by zarku_params_module::trans: 1 s, 2-4 p, 5-10 d, 11-20 f, 21-35 g.
// Lengths in bohr.
#pragma once

#include <array>
#include <cstddef>

#include "lib/view.h"

namespace zarku {

// One primitive pair and one attracting charge.
struct Wupaattra_type {
    std::array<double, 21> aux{}; // (s|s)^(m), m = 0 .. 20
    std::array<double, 3> A{};    // centre of the first shell
    std::array<double, 3> B{};    // centre of the second shell
    std::array<double, 3> C{};    // the charge
    std::array<double, 3> P{};    // product centre
    double zeta = 0.0;            // exponent sum
};

// One per thread, so that shell pairs can be integrated side by side.
extern thread_local Wupaattra_type wupaattra;

// Highest angular momentum per side the recurrence forms (g, reached by the gradient of f).
inline constexpr int attraction_max_momentum = 4;

// The class tables a recurrence works on: plain(i, j, m) = (a_i|A_C|b_j)^(m) and
// deriv(k, i, j, m) its derivative with respect to C_k, both column-major with component
// extents ncart and order extents norder (plain) and norder - 1 (deriv).
struct Attraction_tables {
    double* plain = nullptr;
    double* deriv = nullptr;
    int ncart = 0;
    int norder = 0;
    double& v(int i, int j, int m) const {
        return plain[static_cast<std::size_t>((i - 1) + ncart * ((j - 1) + ncart * m))];
    }
    double& d(int k, int i, int j, int m) const {
        return deriv[static_cast<std::size_t>((k - 1) +
                                              3 * ((i - 1) + ncart * ((j - 1) + ncart * m)))];
    }
};

// The basis module's attrawupa and attrawupaopt on the thread that starts a job; tables of the
// same extents of its own on any other thread.
Attraction_tables attraction_work_tables();

// Every class (la|lb) with la a momentum of the first shell (up to LA = NIJ1 / 10) and lb one of
// the second (up to LB = NIJ1 % 10) at order 0, and the classes they are built from. aux,
// plain(1, 1, 0 .. LA + LB) and zeta must be set. Unknown codes form nothing.
void attraction_classes(int nij1, const Wupaattra_type& g, const Attraction_tables& t);

// The gradient path: every plain class up to (LA + 1|LB + 1) at the orders the raised classes
// need, then the derivative classes up to (LA|LB) at order 0. plain(1, 1, 0 .. LA + LB + 2) and
// deriv(k, 1, 1, 0 .. LA + LB + 1) must be set.
void attraction_gradient_classes(int nij1, const Wupaattra_type& g, const Attraction_tables& t);

// Adds CONS(III) cI cJ CONS(JJJ) (III|JJJ) at order 0 to v(JJJ, III) for every function pair
// of shells II <= JJ with JJJ >= III, cI and cJ the coefficients of primitives Iprim and Jprim.
void attraction_contract(int Iprim, int Jprim, int II, int JJ, const Attraction_tables& t,
                         kestro::View2<double> v);

// The density a contraction weights function pairs with: alpha, plus beta when open_shell.
struct Pair_density {
    kestro::View2<const double> alpha;
    kestro::View2<const double> beta;
    bool open_shell = false;
};
// The SCF record's densities under the job card.
Pair_density scf_pair_density();

// The energy-gradient contributions of one primitive pair (exponents a of Iprim, b of Jprim)
// and one charge, from the classes of attraction_gradient_classes: d/dA into ga, d/dB into gb,
// d/dC into gc (each 3 reals, assigned).
void attraction_gradient_contract(int Iprim, int Jprim, int II, int JJ, const Attraction_tables& t,
                                  const Pair_density& density, double* ga, double* gb, double* gc);

// Class kernels at order m on wupaattra and the work tables; the first letter is the momentum
// of the first shell. The lower classes they read at orders m and m + 1 must be formed.
void psattra(int m);
void spattra(int m);
void ppattra(int m);
void dsattra(int m);
void sdattra(int m);
void dpattra(int m);
void pdattra(int m);
void ddattra(int m);
void fsattra(int m);
void sfattra(int m);
void fpattra(int m);
void pfattra(int m);
void fdattra(int m);
void dfattra(int m);
void ffattra(int m);
void gsattra(int m);
void sgattra(int m);
void gpattra(int m);
void pgattra(int m);
void gdattra(int m);
void dgattra(int m);
void gfattra(int m);
void fgattra(int m);
void ggattra(int m);
void psattraopt(int m);
void spattraopt(int m);
void ppattraopt(int m);
void dsattraopt(int m);
void sdattraopt(int m);
void dpattraopt(int m);
void pdattraopt(int m);
void ddattraopt(int m);
void fsattraopt(int m);
void sfattraopt(int m);
void fpattraopt(int m);
void pfattraopt(int m);
void fdattraopt(int m);
void dfattraopt(int m);
void ffattraopt(int m);

// Drivers for primitive Iprim of shell II and Jprim of shell JJ (II <= JJ), NIJ1 = 10
// QFINAL(II) + QFINAL(JJ). Each copies the centres into wupaattra and forms its classes.
// nuclearattra adds CONS cI cJ CONS (a|b) to the lower triangle o(JJJ, III), JJJ >= III, of the
// SCF record's operator.
void nuclearattra(int Iprim, int Jprim, int II, int JJ, int NIJ1, double Ax, double Ay, double Az,
                  double Bx, double By, double Bz, double Cx, double Cy, double Cz, double Px,
                  double Py, double Pz, int iatom);
// The same integrals weighted with the density (off-diagonal pairs twice) added to Eelec.
void nuclearattraenergy(int Iprim, int Jprim, int II, int JJ, int NIJ1, const double* A,
                        const double* B, const double* C, const double* P);
// Adds the pair's contribution to the nuclear gradient (atoms of II and JJ; the nucleus iatom
// <= natom) and, for iatom > natom, to the point-charge gradient of charge iatom - natom.
void nuclearattraopt(int Iprim, int Jprim, int II, int JJ, int NIJ1, const double* A,
                     const double* B, const double* C, const double* P, int iatom);

} // namespace zarku
