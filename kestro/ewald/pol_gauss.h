// Gaussian dipoles for the induced-dipole Ewald code: each atom's induced dipole is smeared with
// a Gaussian of its own exponent. Two corrections of the point-dipole sums: the close-pair
// correction the direct-space kernel adds, and the screened, scaled 1-2, 1-3 and 1-4 terms the
// Ewald force adds after its 1-4 dipole terms. Both run only while `ipolg` is 1, which only an
// outside caller sets, before the set-up.
//
// Units: charges as the engine holds them (q * 18.2223), lengths in A, dipoles in the engine's
// induced-dipole unit. Fields are electric fields (-dE/dmu); forces and fields are added to.
// Virials are 3x3, column by column.
#pragma once

#include <cstdint>
#include <vector>

namespace kestro::pol_gauss {

inline std::int32_t ipolg = 0; // 1: Gaussian dipoles on

// Filled once by setup_pol_gauss, then only read.
inline std::vector<double> b_polar; // Gaussian exponent per atom (1/A); ipolg 1 only
inline std::vector<double> r_polar; // correction radius per atom (A); ipolg 1 only
inline std::vector<double> q_tot;   // charge per atom
inline std::int32_t n_list_12 = 0, n_list_13 = 0, n_list_14 = 0;
// Pairs of 1-based atoms, (first, second) after each other: 2 n entries.
inline std::vector<std::int32_t> list_12, list_13, list_14;
inline double chg_chg_14 = 0.8, chg_pol_14 = 0.8;
inline double pol_pol_12 = 1.0, pol_pol_13 = 1.0, pol_pol_14 = 1.0;
inline double erfc_tol = 9.999999974752427e-7;
inline double erfc_inv_tol = 0;
inline double pi = 0, sqrt_pi = 0, eedt = 0, eedt_inv = 0, third = 0, half = 0;

// The coefficient families at distance r and exponent beta, G = 2 beta / sqrt(pi)
// exp(-beta^2 r^2):
//   point minus Gaussian: B0 = erfc(beta r) / r, Bn = ((2n - 1) B(n-1) + (2 beta^2)^(n-1) G) / r^2
//   Gaussian:             C0 = erf(beta r) / r,  Cn = ((2n - 1) C(n-1) - (2 beta^2)^(n-1) G) / r^2
void calc_b0_b1(double r, double beta, double& b0, double& b1);
void calc_b0_b1_b2(double r, double beta, double& b0, double& b1, double& b2);
void calc_b0_b1_b2_b3(double r, double beta, double& b0, double& b1, double& b2, double& b3);
void calc_c0_c1(double r, double beta, double& c0, double& c1);
void calc_c0_c1_c2(double r, double beta, double& c0, double& c1, double& c2);
void calc_c0_c1_c2_c3(double r, double beta, double& c0, double& c1, double& c2, double& c3);

// Approximate inverse of erfc for 0 < x < 1: sqrt(y - ln sqrt(y)), y = -ln x - ln sqrt(pi).
// Reads `pi`, so it needs a completed set-up.
double erfc_inv(double x);

// The close-pair correction of the pair (i, j), 1-based, in the direct-space kernel's dipole
// slot: d = image of j minus i, r = |d|; mu_j_d = p_j.d, mu_i_d = p_i.d, mu_i_mu_j = p_i.p_j.
// Adds to the dipole energy and to the pair force (the force on j); overwrites the field terms
// of i and j.
void calc_dip_gauss_correc(std::int32_t i, std::int32_t j, const double* d, double r, double& epol,
                           double* force, double mu_j_d, double mu_i_d, double mu_i_mu_j,
                           const double* mu_j, const double* mu_i, double* field_i,
                           double* field_j);

// Everything one pair list's terms are added to; 3 reals per atom.
struct Intra_sums {
    const double* crd = nullptr;
    double* frc = nullptr;
    double* virial = nullptr; // 3x3
    double* e_elec = nullptr;
    double* e_dipole = nullptr;
    const double* dipole = nullptr;
    double* field = nullptr;
};

// The 1-2, 1-3 and 1-4 lists with their scales.
void get_intra_gauss_dip(const double* crd, double* frc, double* virial, double& e_elec,
                         double& e_dipole, const double* dipole, double* field);

// One list of `count` pairs: charge-charge terms when sq > 0, charge-dipole terms when sc > 0,
// and the dipole-dipole terms scaled by sd.
void get_1_x_inter_dip(double sq, double sc, double sd, std::int32_t count,
                       const std::int32_t* list, const Intra_sums& out);

// The six scales and erfc_tol: defaults, then the `pol_gauss` group on unit 5 when the option
// file holds one. Values that are not finite, and an erfc_tol outside (0, 1/sqrt(pi)), end the
// run.
void read_pol_gauss();

// Reads the exponents (ipolg 1), the charges and the three pair lists from the topology file
// named by file_io_dat::parm, sets the constants and radii, and writes the list file
// "Debug_Gauss.txt". Every failure ends the run with status 1; a second set-up ends it too.
void setup_pol_gauss();

// Back to the state at load (tests).
void reset();

} // namespace kestro::pol_gauss
