// Test fixture of the reciprocal sums: cells, random neutral systems, a particle-mesh sum with
// its set-up, and a brute-force Ewald reciprocal sum written out from the textbook formula.
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "kestro/ewald/ew_bspline.h"
#include "kestro/ewald/ew_fft.h"
#include "kestro/ewald/ew_recip.h"

namespace kestro::pme_test {

// Cell vectors as the columns of ucell; recip(:, k) is reciprocal vector k.
struct Cell {
    // Both arrays are column-major, with element (i, j) at i + 3 * j. recip and volume are worked
    // out from ucell once, in the constructor, so writing to ucell afterwards would leave them
    // stale; strained builds a new Cell for that reason.
    std::array<double, 9> ucell{}, recip{};
    double volume = 0;
    explicit Cell(const std::array<double, 9>& u) : ucell(u) {
        const auto& h = ucell;
        const auto at = [&](int i, int j) { return h[i + 3 * j]; };
        // Determinant of ucell, expanded along its first row. It is signed: a left-handed set of
        // vectors gives a negative volume, and a flat cell gives zero and then a division by zero
        // below.
        volume = at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
                 at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
                 at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
        // recip = inverse transpose: reciprocal vector k = (a_{k+1} x a_{k+2}) / V.
        for (int k = 0; k < 3; ++k) {
            // The cyclic order (k = 1 gives p = 2, q = 0) keeps the sign of the cross product, so
            // reciprocal vector k has product 1 with cell vector k and 0 with the other two.
            const int p = (k + 1) % 3, q = (k + 2) % 3;
            recip[0 + 3 * k] = (at(1, p) * at(2, q) - at(2, p) * at(1, q)) / volume;
            recip[1 + 3 * k] = (at(2, p) * at(0, q) - at(0, p) * at(2, q)) / volume;
            recip[2 + 3 * k] = (at(0, p) * at(1, q) - at(1, p) * at(0, q)) / volume;
        }
    }
    // The cell under the homogeneous deformation (1 + eps).
    Cell strained(const std::array<double, 9>& eps) const {
        std::array<double, 9> u{};
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
                // Starting from the old element supplies the 1 of (1 + eps), so an eps of zeros
                // returns the same cell.
                double s = ucell[i + 3 * j];
                for (int k = 0; k < 3; ++k)
                    s += eps[i + 3 * k] * ucell[k + 3 * j];
                u[i + 3 * j] = s;
            }
        return Cell(u);
    }
    // The six off-diagonal elements are compared with exact zero. A shear strain of any size
    // therefore turns an orthorhombic cell into a general one, and the shorter run overload
    // follows that.
    bool orthogonal() const {
        return ucell[1] == 0 && ucell[2] == 0 && ucell[3] == 0 && ucell[5] == 0 && ucell[6] == 0 &&
               ucell[7] == 0;
    }
};

inline Cell orthorhombic() {
    return Cell({19.0, 0, 0, 0, 21.5, 0, 0, 0, 23.0});
}
inline Cell triclinic() {
    // Each triple is one cell vector. The matrix is upper triangular, so the volume is the product
    // of the diagonal, 20 * 19 * 18 = 6840.
    return Cell({20.0, 0, 0, -5.0, 19.0, 0, 4.0, 3.0, 18.0});
}

struct System {
    std::vector<double> crd, charge;
    int natom() const { return static_cast<int>(charge.size()); }
};

// Neutral: charges alternate in sign with random sizes, the last one balances.
inline System random_system(const Cell& cell, int natom, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    System s;
    double total = 0;
    for (int a = 0; a < natom; ++a) {
        // Braced initializers are evaluated left to right, so the three draws have a fixed order
        // and a seed gives the same system on each run.
        const double f[3] = {u(rng), u(rng), u(rng)};
        for (int i = 0; i < 3; ++i)
            s.crd.push_back(cell.ucell[i] * f[0] + cell.ucell[i + 3] * f[1] +
                            cell.ucell[i + 6] * f[2]);
        // Sizes lie between 5 and 15, positive for even a and negative for odd. The last atom
        // draws no size but takes minus the running total, so its charge may fall outside that
        // range.
        const double q = a + 1 < natom ? (a % 2 ? -1 : 1) * (5 + 10 * u(rng)) : -total;
        s.charge.push_back(q);
        total += q;
    }
    return s;
}

inline std::vector<double> fractional(const Cell& cell, const std::vector<double>& crd) {
    std::vector<double> f(crd.size());
    // Each fractional coordinate is the product of the position with one reciprocal vector.
    // Nothing is wrapped, so an atom outside the cell gets a value outside 0 to 1.
    for (std::size_t a = 0; a < crd.size() / 3; ++a)
        for (int d = 0; d < 3; ++d)
            f[3 * a + d] = crd[3 * a] * cell.recip[3 * d] + crd[3 * a + 1] * cell.recip[3 * d + 1] +
                           crd[3 * a + 2] * cell.recip[3 * d + 2];
    return f;
}

// Shared by the mesh sum and the brute-force sum so that they can be compared member by member.
// brute_force_ewald leaves frcx at zero; only Pme::run passes it on to be filled.
struct Result {
    double energy = 0;
    std::array<double, 9> virial{};
    std::vector<double> frc;
    std::array<double, 3> frcx{};
};

// A particle-mesh sum with its prefactors and FFT table.
struct Pme {
    int n1, n2, n3, order;
    std::vector<double> p1, p2, p3, table;
    ew_recip::Workspace ws;

    Pme(int a, int b, int c, int ord, int opt_infl = 0)
        : n1(a), n2(b), n3(c), order(ord), p1(a), p2(b), p3(c) {
        int d1, d2, d3, ntab, nwork, sztab, szwork;
        // The sizes must be known first: sztab and szwork set the lengths of the table and the
        // work array that fft_setup is given. The table is kept for later runs, while grid and
        // work end with the constructor.
        ewald::get_fftdims(n1, n2, n3, d1, d2, d3, ntab, nwork, sztab, szwork);
        table.assign(sztab, 0.0);
        std::vector<double> grid(2L * d1 * d2 * d3), work(szwork);
        ewald::fft_setup(grid.data(), table.data(), work.data(), n1, n2, n3, d1, d2);
        ew_bspline::load_prefacs(p1.data(), p2.data(), p3.data(), n1, n2, n3, order, opt_infl);
    }
    // Built from pointers into this object's vectors, so the result must not outlive the Pme.
    ew_recip::Grid grid() {
        return {n1, n2, n3, order, p1.data(), p2.data(), p3.data(), table.data()};
    }
    // The caller picks the orthogonal or the general path here, so a right-angled cell can also be
    // sent through the general one. The workspace ws is shared by all runs of this object, so two
    // runs must not overlap in time.
    Result run(const Cell& cell, const System& s, double beta, bool orthogonal) {
        Result r;
        r.frc.assign(s.crd.size(), 0.0);
        ew_recip::pme_recip_sum(s.natom(), s.crd.data(), s.charge.data(), cell.recip.data(),
                                cell.volume, beta, grid(), orthogonal, ws, r.energy,
                                r.virial.data(), r.frc.data(), r.frcx.data());
        return r;
    }
    Result run(const Cell& cell, const System& s, double beta) {
        return run(cell, s, beta, cell.orthogonal());
    }
};

// E = 1/(2 pi V) sum_{0 < |m| < maxexp} exp(-pi^2 m^2 / beta^2) / m^2 |S(m)|^2 over every integer
// vector, S(m) = sum_j q_j exp(2 pi i m.r_j); forces from the derivative of each term.
inline Result brute_force_ewald(const Cell& cell, const System& s, double beta, double maxexp) {
    constexpr double pi = std::numbers::pi;
    const int n = s.natom();
    Result r;
    r.frc.assign(3 * n, 0.0);
    int lim[3];
    for (int d = 0; d < 3; ++d) {
        const double len =
            std::hypot(cell.ucell[3 * d], cell.ucell[3 * d + 1], cell.ucell[3 * d + 2]);
        // Index d of a vector m is its product with cell vector d, so its size is at most |m|
        // times that vector's length. With an edge of 19 and maxexp 0.5 the bound is 9.5, and
        // indices up to 10 cover the sphere.
        lim[d] = static_cast<int>(std::ceil(maxexp * len));
    }
    for (int m1 = -lim[0]; m1 <= lim[0]; ++m1)
        for (int m2 = -lim[1]; m2 <= lim[1]; ++m2)
            for (int m3 = -lim[2]; m3 <= lim[2]; ++m3) {
                // The zero vector would divide by k2 = 0. Its structure factor is the net charge,
                // which is zero for a neutral system.
                if (m1 == 0 && m2 == 0 && m3 == 0)
                    continue;
                double k[3];
                for (int i = 0; i < 3; ++i)
                    k[i] = cell.recip[i] * m1 + cell.recip[i + 3] * m2 + cell.recip[i + 6] * m3;
                const double k2 = k[0] * k[0] + k[1] * k[1] + k[2] * k[2];
                // The index box holds corners outside the sphere; they are dropped here so that
                // the cut-off is the same in all directions.
                if (!(k2 < maxexp * maxexp))
                    continue;
                // Both m and -m are visited, and each carries this full weight.
                const double w =
                    std::exp(-pi * pi * k2 / (beta * beta)) / k2 / (2 * pi * cell.volume);
                std::complex<double> sf = 0;
                for (int a = 0; a < n; ++a)
                    sf += s.charge[a] *
                          std::polar(1.0, 2 * pi *
                                              (k[0] * s.crd[3 * a] + k[1] * s.crd[3 * a + 1] +
                                               k[2] * s.crd[3 * a + 2]));
                const double s2 = std::norm(sf);
                r.energy += w * s2;
                // The virial is the derivative of the energy with respect to strain at fixed
                // fractional coordinates. S(m) does not change then; the v term comes from the
                // change of k, and the -1 on the diagonal from the factor 1 / V.
                const double v = 2 * (1 + pi * pi * k2 / (beta * beta)) / k2;
                for (int q = 0; q < 3; ++q)
                    for (int p = 0; p < 3; ++p)
                        r.virial[p + 3 * q] += w * s2 * (v * k[p] * k[q] - (p == q));
                for (int a = 0; a < n; ++a) {
                    // dE/dr_a = w * 2 Re(conj(S) q_a 2 pi i k e_a)
                    const auto e =
                        std::polar(1.0, 2 * pi *
                                            (k[0] * s.crd[3 * a] + k[1] * s.crd[3 * a + 1] +
                                             k[2] * s.crd[3 * a + 2]));
                    const double g = 2 * std::real(std::conj(sf) * s.charge[a] *
                                                   std::complex<double>(0, 2 * pi) * e);
                    for (int i = 0; i < 3; ++i)
                        r.frc[3 * a + i] -= w * g * k[i];
                }
            }
    return r;
}

} // namespace kestro::pme_test
