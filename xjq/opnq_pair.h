// The pair functions of the charge-dependent QM-MM exchange-repulsion and damped-dispersion
// model: overlaps of two exponential densities with their derivatives, the Tang-Toennies
// damping, the charge-dependent polarizabilities, the two energies with their charge and
// position derivatives, and the switching function. Bohr, hartree and electrons; atom a is the
// QM atom, atom b the MM atom. No state.
#pragma once

#include <array>

namespace kestro {

using Point3 = std::array<double, 3>;

// The per-atom parameters of the model.
struct Opnq_atom {
    double q;              // charge
    double k;              // repulsion prefactor
    double zeta0, kzeta;   // zeta(q) = zeta0 exp(-kzeta q)
    double alpha0, kalpha; // dipole polarizability alpha0 exp(-kalpha q)
    double beta0, kbeta;   // quadrupole polarizability beta0 exp(-kbeta q)
    double neff, z;        // effective and valence electron numbers
};

namespace erepmod {
double deltaij(double za, double zb, double r);
double deltaij_dza(double za, double zb, double r);
double deltaij_dzb(double za, double zb, double r);
double deltaij_dr(double za, double zb, double r);
double deltaij_prime(double za, double zb, double r);
double deltaij_prime_dza(double za, double zb, double r);
double deltaij_prime_dzb(double za, double zb, double r);
double deltaij_prime_dr(double za, double zb, double r);
void ss_overlap(double za, double zb, const Point3& a, const Point3& b, double& s);
void ss_overlap_dza(double za, double zb, const Point3& a, const Point3& b, double& ds);
void ss_overlap_dzb(double za, double zb, const Point3& a, const Point3& b, double& ds);
// Gradient of S with respect to the position of b (drb) or of a (dra).
void ss_overlap_drb(double za, double zb, const Point3& a, const Point3& b, Point3& g);
void ss_overlap_dra(double za, double zb, const Point3& a, const Point3& b, Point3& g);
// Overlap at distance r, and T = -dS/dr with its partial derivatives.
double ss_overlap_r(double za, double zb, double r);
double ss_overlap_dza_r(double za, double zb, double r);
void ss_radder(double za, double zb, double r, double& t);
void ss_radder_dza(double za, double zb, double r, double& dt);
void ss_radder_dzb(double za, double zb, double r, double& dt);
void ss_radder_dr(double za, double zb, double r, double& dt);
void vdw_rep_ij(double qa, double ka, double za0, double kza, double qb, double kb, double zb0,
                double kzb, double r, double& e, double& de_dqa, double& de_dqb);
void vdw_rep_ij_dri(double qa, double ka, double za0, double kza, double qb, double kb, double zb0,
                    double kzb, const Point3& a, const Point3& b, Point3& g);
} // namespace erepmod

namespace edispmod {
// f(1..6) of orders 6, 8, ..., 16 (stored 0..5).
void tangtoennies(double r, double b, std::array<double, 6>& f);
void tangtoennies_dr(double r, double b, double db_dr, std::array<double, 6>& df);
void tangtoennies_db(double r, double b, std::array<double, 6>& df);
void bornmayerexp(double za, double zb, double r, double& b);
void bornmayerexp_dr(double za, double zb, double r, double& db);
void bornmayerexp_dza(double za, double zb, double r, double& db);
void bornmayerexp_dzb(double za, double zb, double r, double& db);

struct Eta_pol {
    double alpha, dalpha, beta, dbeta, eta, deta, eta2, deta2; // values and d/dq
};
Eta_pol get_etaandpol(double q, double alpha0, double kalpha, double beta0, double kbeta,
                      double neff, double z);
void vdw_disp_ij(const Opnq_atom& a, const Opnq_atom& b, double r, double& e, double& de_dqa,
                 double& de_dqb);
void vdw_disp_ij_dri(const Opnq_atom& a, const Opnq_atom& b, const Point3& pa, const Point3& pb,
                     Point3& g);
} // namespace edispmod

namespace evdwmod {
// Repulsion plus dispersion.
void vdw_ij(const Opnq_atom& a, const Opnq_atom& b, double r, double& e, double& de_dqa,
            double& de_dqb);
void vdw_ij_dri(const Opnq_atom& a, const Opnq_atom& b, const Point3& pa, const Point3& pb,
                Point3& g);
} // namespace evdwmod

namespace opnq_switching {
// 1 up to r_on, 0 from r_off, a quintic with zero slope at both ends between; dsw (when not
// null) receives dsw/dr.
void switchoff(double r, double r_on, double r_off, double& sw, double* dsw);
} // namespace opnq_switching

} // namespace kestro
