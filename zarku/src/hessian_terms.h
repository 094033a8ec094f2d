// The explicit terms of the analytic Hartree-Fock Hessian, with the densities held fixed: the
// derivatives of a primitive attraction integral with respect to the nucleus (field and field
// gradient), the overlap and kinetic terms, the nuclear-attraction terms and the two-electron
// quartet terms, plus the two-electron gradient of one quartet.
//
// Every derivative is a weighted sum of ordinary primitive integrals over primitives with one
// Cartesian power raised or lowered: d/dA_x of (x - A_x)^l exp(-a r_A^2) is 2a times the
// primitive with l + 1 minus l times the one with l - 1. Changed powers live in local copies;
// the basis power table is only read.
//
// The Hessian terms only add into the lower triangle (row >= column) of
// zarku_qm_struct.hessian, index 3(atom - 1) + direction on both axes; mirroring is the
// driver's. Bohr, hartree; Hessian in hartree/bohr^2, gradient in hartree/bohr.
#pragma once

#include "lib/export.h"
#include "lib/view.h"
#include "zarku/src/subs/eri_reference.h"

namespace zarku {

// d^(dx+dy+dz)/dCx^dx dCy^dy dCz^dz of -Z <g1|1/|r - C||g2> for the primitives (a; l1 at A)
// and (b; l2 at B): order 0 is attraction's value, order 1 is Z times a field component of the
// pair density at C, order 2 Z times a field-gradient component. Stops the job for an order
// above 2, a negative order or power, or a power sum above 19 (Boys orders beyond 21).
KESTRO_EXPORT double electricfld(double a, double b, int l1x, int l1y, int l1z, int l2x, int l2y,
                                 int l2z, int dx, int dy, int dz, double Ax, double Ay, double Az,
                                 double Bx, double By, double Bz, double Cx, double Cy, double Cz,
                                 double Z);

// The m-th auxiliary value of the derivative integral (no charge, no sign) for the powers
// e1..e6 (first primitive x, y, z, then the second) and the derivative orders d, from
// theta(m) = (2 pi/p) K F_m(p |P - C|^2). Order 0 is attrecurse.
KESTRO_EXPORT double elctfldrecurse(int e1, int e2, int e3, int e4, int e5, int e6, int dx, int dy,
                                    int dz, int m, const double* theta, const Point3& A,
                                    const Point3& B, const Point3& C, const Point3& P, double p);

// The energy-weighted density W into zarku_scratch.wmat1 (restricted: 2 sum over the nelec/2
// occupied orbitals of c E c; unrestricted: alpha plus beta), then, over the function pairs on
// different atoms, 2 [D d2T/da db - W d2S/da db] into the Hessian.
KESTRO_EXPORT void hess1elec();

// Over the function pairs I <= J and the QM nuclei, D(J, I) (twice for J != I) times the second
// derivatives of the pair's attraction to the nucleus, all three centres moving.
KESTRO_EXPORT void hessnucattr();

// w times the second derivatives of the contracted (ij|kl) with respect to the coordinates of
// the atoms of its four functions, into the Hessian. A quartet on one atom adds nothing. Stops
// the job when the quartet's powers total more than 20.
KESTRO_EXPORT void hess2elec(int i, int j, int k, int l, double w);
// The same into h (3 natom x 3 natom, lower triangle), which may be a thread's own buffer.
void hess2elec_into(int i, int j, int k, int l, double w, const kestro::View2<double>& h);

// w times the first derivatives of the contracted (ij|kl) into zarku_qm_struct.gradient: the
// centres of i, j and k directly, that of l as minus their sum. Stops the job when the quartet's
// powers total more than 21.
KESTRO_EXPORT void grad2elec(int i, int j, int k, int l, double w);

} // namespace zarku
