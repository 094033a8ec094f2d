// Vertical recurrence of the two-electron integrals over one primitive quartet: from the scaled
// Boys values [s|s]^(m) it builds every primitive class [e|f]^(m) = (e s|f s)^(m) with all
// bra momentum on A and all ket momentum on C, up to Lb on the bra and Lk on the ket
// (Obara-Saika, angular momentum built on A and C only; the horizontal recurrence moves it to B
// and D after contraction). Components are numbered by zarku_params_module::trans.
//
// A block [a|c] is raised on the ket when a = 0, on the bra when c = 0, otherwise on the side of
// smaller momentum; on a tie on the bra for a = c <= 2 and on the ket for a = c >= 3. The raised
// component t is reduced along the first of x, y, z in which it has a nonzero exponent. Every
// block is formed by one fixed sequence of floating-point operations, so the specialised block
// kernels and the general kernels bsls / lsbs give the same bits.
//
// The work array and the geometry record are arguments: nothing here keeps state.
#pragma once

#include <cstddef>

namespace zarku {

// Geometry of one primitive quartet (zeta = alpha + beta, eta = gamma + delta, P and Q the pair
// centres, W = (zeta P + eta Q)/(zeta + eta)); the field order is that of the quartet record.
struct Vrr_geometry {
    double qc[3];     // Q - C
    double wq[3];     // W - Q
    double half_eta;  // 0.5 / eta
    double zeta_frac; // zeta / (zeta + eta)
    double pa[3];     // P - A
    double wp[3];     // W - P
    double half_zeta; // 0.5 / zeta
    double eta_frac;  // eta / (zeta + eta)
    double half_sum;  // 0.5 / (zeta + eta)
};

// Work array of one class: [e|f]^(m) at w[(e - 1) + ne (f - 1) + ne nf m] for e <= ne,
// f <= nf, m < norder. The caller stores the seed [s|s]^(m) = F_m(T)/sqrt(zeta + eta) at (1, 1, m)
// for m = 0 .. Lb + Lk.
struct Vrr_work {
    double* w = nullptr;
    int ne = 0;
    int nf = 0;
    int norder = 0;
    double& operator()(int e, int f, int m) const {
        return w[static_cast<std::size_t>((e - 1) + ne * ((f - 1) + nf * m))];
    }
};

// Smallest extents of the work array for class code 10 Lb + Lk: sumindex(Lb), sumindex(Lk),
// Lb + Lk + 1 orders.
Vrr_work vrr_extents(int code, double* w);
// Reals the work array of the class needs.
std::size_t vrr_work_size(int code);

// Every block [a|c], a <= Lb, c <= Lk, at order 0 (and at the higher orders their inputs need)
// for code = 10 Lb + Lk with Lb, Lk in 0 .. 7. Code 0, codes whose units digit is 8 or 9 and
// codes above 77 write nothing. Entries outside the class keep what they held.
void vertical(int code, const Vrr_geometry& g, const Vrr_work& w);

// The block [B|K]^(m) by the general rule: bsls raises the ket (the bra when K = 0), lsbs raises
// the bra (the ket when B = 0). The blocks they read at m and m + 1 must be formed.
void bsls(int B, int K, int m, const Vrr_geometry& g, const Vrr_work& w);
void lsbs(int B, int K, int m, const Vrr_geometry& g, const Vrr_work& w);

// Whether the block [a|c] is raised on the bra.
constexpr bool vrr_raises_bra(int a, int c) {
    if (a == 0)
        return false;
    if (c == 0 || a < c)
        return true;
    if (a > c)
        return false;
    return a <= 2;
}

} // namespace zarku
