// Single integrals over unnormalised Cartesian Gaussian primitives by the Obara-Saika
// recurrences written as plain recursive functions: the attraction of a primitive pair to a
// point charge, the repulsion of two primitive pairs, and the repulsion of four contracted
// functions. Each integral is computed on its own, with no sharing between the integrals of a
// shell (a recursion only remembers its own subresults): these are the slow, obviously-correct
// references for derivative code and for checking the fast engine.
//
// A primitive is x_A^i y_A^j z_A^k exp(-alpha |r - A|^2); no normalisation is applied. Lengths
// in bohr. The reduced power at every level is the smallest nonzero one (the first on ties), so
// results are reproducible bit for bit.
#pragma once

#include <array>

namespace zarku {

// Sum of the Cartesian powers the auxiliary arrays have room for.
inline constexpr int attraction_max_order = 21;
inline constexpr int repulsion_max_order = 22;

using Point3 = std::array<double, 3>;

// -Z times the integral of (alpha; i, j, k at A) (beta; ii, jj, kk at B) / |r - C|.
double attraction(double alpha, double beta, int i, int j, int k, int ii, int jj, int kk, double Ax,
                  double Ay, double Az, double Bx, double By, double Bz, double Cx, double Cy,
                  double Cz, double Z);

// The attraction integral of auxiliary order m from aux (all-s integrals of orders 0 ..),
// P the product centre and zeta = alpha + beta.
double attrecurse(int i, int j, int k, int ii, int jj, int kk, int m, const double* aux, double Ax,
                  double Ay, double Az, double Bx, double By, double Bz, double Cx, double Cy,
                  double Cz, double Px, double Py, double Pz, double zeta);

// Powers of the four primitives of a repulsion integral: (i1, j1, k1, i2, ..., k4).
using Powers12 = std::array<int, 12>;

// (ab|cd) for a = (alpha; powers 0..2 at A), b = (beta; 3..5 at B), c = (gamma; 6..8 at C),
// d = (delta; 9..11 at D).
double repulsion_prim(double alpha, double beta, double gamma, double delta, const Powers12& p,
                      const Point3& A, const Point3& B, const Point3& C, const Point3& D);

// The repulsion integral of auxiliary order m from aux, with P, Q the pair centres, W the
// quartet centre, zeta, eta the pair exponent sums and rho = zeta eta/(zeta + eta).
double reprecurse(const Powers12& p, int m, const double* aux, const Point3& A, const Point3& B,
                  const Point3& C, const Point3& D, const Point3& P, const Point3& Q,
                  const Point3& W, double zeta, double eta, double rho);

// The order in which the four centres of a primitive quadruple stand in a level of the
// repulsion recursion, with the pair quantities that go with it.
struct Repulsion_frame {
    Point3 ctr[4];
    Point3 P, Q;
    double zeta, eta;
    unsigned code; // original position of slot c in bits 2c, 2c + 1
};

// The repulsion integrals of one primitive quadruple over changing powers: the pair quantities
// and the auxiliary integrals up to `max_order` (at most repulsion_max_order) are made once and
// the recursion's subresults are kept for the object's life, so integrals over nearby powers
// share their work. Equal to repulsion_prim up to the rounding of the auxiliary integrals.
class Repulsion_quadruple {
public:
    Repulsion_quadruple(double alpha, double beta, double gamma, double delta, const Point3& A,
                        const Point3& B, const Point3& C, const Point3& D, int max_order);
    // (ab|cd) with the powers p, whose sum is at most max_order.
    double operator()(const Powers12& p);

private:
    double aux_[repulsion_max_order + 1];
    Repulsion_frame frame_;
    Point3 W_;
    double rho_;
    int max_order_ = 0;
    unsigned generation_ = 0;
};

namespace zarku_gaussian_class_module {
// A contracted Cartesian Gaussian; exps and coefs refer to storage owned elsewhere.
struct Gaussian {
    int nprim = 0;
    std::array<int, 3> powers{};
    const double* exps = nullptr;
    const double* coefs = nullptr;
};
} // namespace zarku_gaussian_class_module

// Repulsion of four contracted functions: the sum over primitive quadruples (g1's primitive
// outermost) of the four coefficients times repulsion_prim.
double repulsion(const zarku_gaussian_class_module::Gaussian& g1,
                 const zarku_gaussian_class_module::Gaussian& g2,
                 const zarku_gaussian_class_module::Gaussian& g3,
                 const zarku_gaussian_class_module::Gaussian& g4, const Point3& A, const Point3& B,
                 const Point3& C, const Point3& D);

} // namespace zarku
