/*
 * Moves an atom or a residue centre to a periodic image in se_pbcbox and builds pair vectors and a
 * dihedral angle from such images. The shift of an atom follows from the residue centres in
 * atcentre, not from the atom itself, so these must match se_xyzcrd before a call. se_pair_vector
 * and se_dihedrpbc go through se_pbcxyz, while se_pbcgcres works on the centres alone.
 */
#include "sebomd/se_pbc.h"

#include <algorithm>
#include <cmath>

#include "sebomd/se_records.h"

namespace kestro::sebomd {
namespace {

std::size_t at(std::int32_t atom, int axis) {
    return static_cast<std::size_t>(3 * (atom - 1) + axis);
}

} // namespace

void se_pbcxyz(std::int32_t i, std::int32_t j, double& x, double& y, double& z) {
    double out[3];
    for (int k = 0; k < 3; ++k) {
        const double l = se_pbcbox.boxl[static_cast<std::size_t>(k)];
        const double xi = se_xyzcrd.xyz[at(i, k)];
        const double xj = se_xyzcrd.xyz[at(j, k)];
        // A box length of 0 (no box) leaves the atom where it is.
        const double n =
            l == 0.0
                ? 0.0
                : std::round((se_pbcbox.atcentre[at(j, k)] - se_pbcbox.atcentre[at(i, k)]) / l);
        // With l = 20 and centres at 1 and 18, n = round(0.85) = 1, so an atom j at 18.5 is used
        // at -1.5.
        out[k] = xi + ((xj - xi) - l * n);
    }
    x = out[0];
    y = out[1];
    z = out[2];
}

void se_pair_vector(std::int32_t i, std::int32_t j, double d[3]) {
    double xj[3];
    if (se_logic.pbc != 0) {
        se_pbcxyz(i, j, xj[0], xj[1], xj[2]);
    } else {
        for (int k = 0; k < 3; ++k)
            xj[k] = se_xyzcrd.xyz[at(j, k)];
    }
    for (int k = 0; k < 3; ++k)
        d[k] = se_xyzcrd.xyz[at(i, k)] - xj[k];
}

void se_pbcgcres(std::int32_t i, std::int32_t j, double& x, double& y, double& z) {
    double out[3];
    for (int k = 0; k < 3; ++k) {
        const double l = se_pbcbox.boxl[static_cast<std::size_t>(k)];
        const double ci = se_pbcbox.atcentre[at(i, k)];
        const double cj = se_pbcbox.atcentre[at(j, k)];
        out[k] = cj;
        // At most one box length is added, so the image is the nearest only while the centres lie
        // within 1.5 l: 1 and 18 with l = 20 give -2.
        if (std::abs(ci - cj) > 0.5 * l)
            out[k] = cj + std::copysign(l, ci - cj);
    }
    x = out[0];
    y = out[1];
    z = out[2];
}

void se_dihedrpbc(std::int32_t pbc, const double* xyz, std::int32_t i, std::int32_t j,
                  std::int32_t k, std::int32_t l, double& phi) {
    double p[4][3];
    const std::int32_t atoms[4] = {i, j, k, l};
    for (int a = 0; a < 4; ++a)
        for (int c = 0; c < 3; ++c)
            p[a][c] = xyz[at(atoms[a], c)];
    if (pbc != 0)
        for (int a = 1; a < 4; ++a)
            se_pbcxyz(i, atoms[a], p[a][0], p[a][1], p[a][2]);
    const auto dot = [](const double* u, const double* v) {
        return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    };
    double b[3], d1[3], d2[3];
    for (int c = 0; c < 3; ++c) {
        b[c] = p[2][c] - p[1][c];
        d1[c] = p[0][c] - p[1][c];
        d2[c] = p[3][c] - p[2][c];
    }
    const double bb = dot(b, b);
    const double s1 = dot(d1, b) / bb, s2 = dot(d2, b) / bb;
    double u1[3], u2[3];
    for (int c = 0; c < 3; ++c) {
        u1[c] = d1[c] - s1 * b[c];
        u2[c] = d2[c] - s2 * b[c];
    }
    const double f = std::sqrt(dot(u1, u1)) * std::sqrt(dot(u2, u2));
    const double cross[3] = {u1[1] * u2[2] - u1[2] * u2[1], u1[2] * u2[0] - u1[0] * u2[2],
                             u1[0] * u2[1] - u1[1] * u2[0]};
    const double s = dot(cross, b);
    // A nearly straight i-j-k or j-k-l gives 0; the clamp keeps a quotient rounded past 1 from
    // making acos return NaN.
    const double angle =
        std::abs(f) < 1.0e-5 ? 0.0 : std::acos(std::clamp(dot(u1, u2) / f, -1.0, 1.0));
    phi = std::copysign(angle, s);
}

} // namespace kestro::sebomd
