// Overlaps between the valence Slater orbitals of an atom pair: the local-frame kernel (values
// and distance derivatives), the diatomic frame and orbital rotation with their derivatives, and
// the molecular-frame overlap block with its Cartesian derivatives.
#pragma once

#include <array>
#include <span>

namespace kestro::sebomd {

// The auxiliary integrals of the last computing kernel call, reused by calls for the other
// |m| of the same shell pair. abterm(a, b) = A_a(rplus) B_b(rminus) at a * 16 + b; dabterm the
// R-derivative of the product.
struct Sab_cache {
    double rplus = 0, rminus = 0;
    std::array<double, 256> abterm{}, dabterm{};
};

// Overlap of the normalised real Slater orbitals (n1, l1, |m|) with exponent z1 on the first
// atom and (n2, l2, |m|) with z2 on the second at R bohr, the first orbital's axis towards the
// second atom and the second's towards the first (x and y axes shared). c1, c2: the shells'
// zeta^(n + 1/2) / sqrt(2); rpow = R^(n1 + n2 + 1). refresh 0 reuses the cache of the previous
// call (same exponents, R and n1 + n2). ds, when given, receives dS/dR (1/bohr).
double sto_overlap(Sab_cache& cache, int n1, int l1, double z1, double c1, int n2, int l2,
                   double z2, double c2, int refresh, int m, double R, double rpow,
                   double* ds = nullptr);

// The kernel over one cache for the process (not re-entrant); se_sab_d fixes l1 = 2.
double se_sab(int n1, int l1, double z1, double c1, int n2, int l2, double z2, double c2,
              int refresh, int m, double R, double rpow);
double se_sab_d(int n1, double z1, double c1, int n2, int l2, double z2, double c2, int refresh,
                int m, double R, double rpow);
void se_gfctsab(int n1, int l1, double z1, double c1, int n2, int l2, double z2, double c2,
                int recompute, int m, double R, double rpow, double& s, double& ds);

// A_k(alpha) = int_1^inf t^k e^(-alpha t) dt and B_k(beta) = int_-1^1 t^k e^(-beta t) dt for
// k = 0..n (n <= 15), the B_k by recurrence above |beta| = 3 and a truncated series below;
// se_gabintg adds dA_k/dalpha and dB_k/dbeta.
void se_abintg(int n, double alpha, double beta, double* a, double* b);
void se_gabintg(int n, double alpha, double beta, double* a, double* b, double* da, double* db);

// Frame of the pair: F[3 * (X - 1) + a - 1] = component X of local axis a (rows x', y', z'),
// z' from the first position to the second; an orthonormal frame for every direction.
// se_grmatrx adds its derivatives with respect to the second position (which = 1) or the
// first (any other value).
void se_rmatrx(const double* p1, const double* p2, double R, std::span<double, 9> f);
void se_grmatrx(const double* p1, const double* p2, double R, std::span<double, 9> f,
                std::span<double, 9> dfx, std::span<double, 9> dfy, std::span<double, 9> dfz,
                int which);

// Orbital rotation T(k, mu) at 9 * (mu - 1) + k - 1: coefficient of local orbital k in molecular
// orbital mu (s; px, py, pz; d 3z2-r2, xz, yz, x2-y2, xy); the d block only when norbs > 4. Only
// the s, p and d blocks are written.
void se_rtrans(const double* p1, const double* p2, double R, int norbs, std::span<double, 81> t);
void se_grtrans(const double* p1, const double* p2, double R, int norbs, std::span<double, 81> t,
                std::span<double, 81> dtx, std::span<double, 81> dty, std::span<double, 81> dtz,
                int which);

// One atom of an overlap pair: atomic number, orbital count (1, 4 or 9), principal quantum
// number, s, p, d exponents (1/bohr) and position (A).
struct Sto_atom {
    int z = 0, norbs = 0, nqn = 0;
    double zeta[3] = {};
    double xyz[3] = {};
};

// S(mu, nu) at 9 * (nu - 1) + mu - 1 for mu <= norbs of i and nu <= norbs of j (molecular
// frame), zero beyond the exponent cut-off; other entries untouched. R in A.
void se_overlp(const Sto_atom& i, const Sto_atom& j, double R, std::span<double, 81> s);
// The same block and its derivatives with respect to i's x, y, z (1/A).
void se_goverlp(const Sto_atom& i, const Sto_atom& j, double R, std::span<double, 81> s,
                std::span<double, 81> dsx, std::span<double, 81> dsy, std::span<double, 81> dsz);

} // namespace kestro::sebomd
