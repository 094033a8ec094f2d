/*
 * Moves atoms by way of fractional coordinates after a cell change, and folds molecules back by
 * lattice translations. Apart from the atom-by-atom branch of ew_pscale, a molecule is handled by
 * finding its centre, working out where that centre belongs and adding one displacement to its
 * atoms, so its internal geometry survives; belly_pscale departs from this for frozen atoms. The
 * shared unitcell record supplies the cells, and rescaling needs old_recip to describe the
 * previous cell while ucell already holds the new one.
 */
#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/ewald/ew_box.h"
#include "kestro/ewald/nblist.h"
#include "lib/units.h"

namespace kestro::ewald {

namespace {

// Molecule atom counts must stay inside the coordinate array before any molecule is moved.
void check_molecules(int nspm, std::span<const int> nsp, std::size_t ncrd, const char* routine) {
    if (nspm < 0 || static_cast<std::size_t>(nspm) > nsp.size())
        fatal_line(std::string(" ") + routine + ": molecule count " + std::to_string(nspm) +
                   " exceeds the atoms-per-molecule table");
    // Negative counts are refused one by one, since they could otherwise cancel an excess
    // elsewhere in the sum. Molecules covering fewer atoms than the array holds are accepted, and
    // the remaining atoms are not moved.
    long total = 0;
    for (int m = 0; m < nspm; ++m) {
        if (nsp[m] < 0)
            fatal_line(std::string(" ") + routine + ": negative atom count of molecule " +
                       std::to_string(m + 1));
        total += nsp[m];
    }
    if (3 * static_cast<std::size_t>(total) > ncrd)
        fatal_line(std::string(" ") + routine + ": molecules hold " + std::to_string(total) +
                   " atoms, more than the coordinates");
}

Vec3 atom(std::span<const double> crd, int i) {
    return {crd[3 * i], crd[3 * i + 1], crd[3 * i + 2]};
}

void shift_atoms(std::span<double> crd, int first, int n, const Vec3& d) {
    for (int i = first; i < first + n; ++i)
        for (int k = 0; k < 3; ++k)
            crd[3 * i + k] += d[k];
}

// Fractional coordinates of r in the cell whose reciprocal vectors are the columns of `recip`.
Vec3 fractional(const Mat3& recip, const Vec3& r) {
    return {r[0] * recip[0] + r[1] * recip[1] + r[2] * recip[2],
            r[0] * recip[3] + r[1] * recip[4] + r[2] * recip[5],
            r[0] * recip[6] + r[1] * recip[7] + r[2] * recip[8]};
}

Vec3 cartesian(const Mat3& ucell, const Vec3& s) {
    Vec3 r{};
    for (int i = 0; i < 3; ++i)
        r[i] = ucell[i] * s[0] + ucell[3 + i] * s[1] + ucell[6 + i] * s[2];
    return r;
}

// Position in the new cell of a point given in the old one.
Vec3 rescaled(const Vec3& r) {
    // Going from a cubic cell of 50 to one of 51, a point at x = 25 has fraction 0.5 and lands at
    // 25.5.
    return cartesian(unitcell.ucell, fractional(unitcell.old_recip, r));
}

Vec3 centre_of_mass(std::span<const double> crd, std::span<const double> mass, int first, int n) {
    Vec3 r{};
    double total = 0.0;
    for (int i = first; i < first + n; ++i) {
        for (int k = 0; k < 3; ++k)
            r[k] += mass[i] * crd[3 * i + k];
        total += mass[i];
    }
    // A molecule with atoms needs a non-zero total mass here. For an empty one the quotient is not
    // a number, but its caller then has no atom to shift.
    for (double& x : r)
        x /= total;
    return r;
}

Vec3 difference(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

} // namespace

void ew_pscale(int natom, std::span<double> crd, std::span<const double> mass, int nspm,
               std::span<const int> nsp, int npscal) {
    if (npscal == 1) {
        check_molecules(nspm, nsp, crd.size(), "ew_pscale");
        int first = 0;
        for (int m = 0; m < nspm; ++m) {
            const Vec3 r = centre_of_mass(crd, mass, first, nsp[m]);
            shift_atoms(crd, first, nsp[m], difference(rescaled(r), r));
            first += nsp[m];
        }
        return;
    }
    for (int i = 0; i < natom; ++i) {
        const Vec3 r = rescaled(atom(crd, i));
        for (int k = 0; k < 3; ++k)
            crd[3 * i + k] = r[k];
    }
}

void belly_pscale(int natom, std::span<double> crd, std::span<const double> mass, int nspm,
                  std::span<const int> nsp, std::span<const int> belly) {
    check_molecules(nspm, nsp, crd.size(), "belly_pscale");
    Vec3 g{};
    int frozen = 0;
    for (int i = 0; i < natom; ++i)
        if (belly[i] == 0) {
            for (int k = 0; k < 3; ++k)
                g[k] += crd[3 * i + k];
            ++frozen;
        }
    if (frozen > 0)
        for (double& x : g)
            x /= frozen;
    // The centroid is unweighted and taken before any atom moves. With nothing frozen g stays at
    // the origin, which maps to itself, so the shift is zero.
    const Vec3 shift = difference(rescaled(g), g);
    nblist::bcshift = shift;
    int first = 0;
    for (int m = 0; m < nspm; ++m) {
        // The centre includes the molecule's frozen atoms, although they then follow the block
        // shift instead of d.
        const Vec3 r = centre_of_mass(crd, mass, first, nsp[m]);
        const Vec3 d = difference(rescaled(r), r);
        for (int i = first; i < first + nsp[m]; ++i)
            shift_atoms(crd, i, 1, belly[i] != 0 ? d : shift);
        first += nsp[m];
    }
}

void wrap_molecules(int nspm, std::span<const int> nsp, std::span<double> crd) {
    check_molecules(nspm, nsp, crd.size(), "wrap_molecules");
    const Unitcell_rec& uc = unitcell;
    int first = 0;
    for (int m = 0; m < nspm; ++m) {
        const int n = nsp[m];
        Vec3 s{};
        for (int i = first; i < first + n; ++i) {
            const Vec3 f = fractional(uc.recip, atom(crd, i));
            for (int k = 0; k < 3; ++k)
                s[k] += f[k];
        }
        Vec3 cells{};
        // Subtracting 0.5 before rounding counts the cells to remove: a mean of 1.3 gives
        // round(0.8) = 1 and ends at 0.3, a mean of -0.2 gives -1 and ends at 0.8. Halves round
        // away from zero, so a mean of exactly 0 moves to 1.
        for (int k = 0; k < 3; ++k)
            cells[k] = std::round(s[k] / n - 0.5);
        if (cells[0] != 0.0 || cells[1] != 0.0 || cells[2] != 0.0) {
            const Vec3 c = cartesian(uc.ucell, cells);
            const Vec3 d{0.0 - c[0], 0.0 - c[1], 0.0 - c[2]}; // no negative zeros in the report
            shift_atoms(crd, first, n, d);
            if (m == 0)
                units::write(6, "(a,3f15.5)", {"wrapping first mol.:", d[0], d[1], d[2]});
        }
        first += n;
    }
}

void wrap_to(int nspm, std::span<const int> nsp, std::span<double> crd, const Vec3& box) {
    check_molecules(nspm, nsp, crd.size(), "wrap_to");
    const double s3 = std::sqrt(3.0), s6 = std::sqrt(6.0), s2 = std::sqrt(2.0);
    const double a = box[0];
    // In the rotated frame used below, the octahedron is a cube of side edge, centred on the
    // origin, with its corners cut where |x| + |y| + |z| exceeds three quarters of that side;
    // corner is that limit.
    const double edge = 2.0 * a / s3;
    const double corner = 3.0 * a / std::sqrt(12.0);
    int first = 0;
    for (int m = 0; m < nspm; ++m) {
        const int n = nsp[m];
        Vec3 c{};
        for (int i = first; i < first + n; ++i)
            for (int k = 0; k < 3; ++k)
                c[k] += crd[3 * i + k];
        for (double& x : c)
            x /= n;
        const Vec3 u{c[0] / s3 - c[1] / s6 + c[2] / s2, -c[0] / s3 + c[1] / s6 + c[2] / s2,
                     -c[0] / s3 - 2.0 * c[1] / s6};
        Vec3 v{};
        for (int k = 0; k < 3; ++k)
            v[k] = u[k] - std::round(u[k] / edge) * edge;
        // Beyond a cut corner, half the cube's side is taken off along each axis towards the
        // opposite sign. With edge 20 and corner 15, (8, 7, 3) sums to 18 and becomes (-2, -3,
        // -7), which sums to 12.
        if (std::abs(v[0]) + std::abs(v[1]) + std::abs(v[2]) > corner)
            for (double& x : v)
                x -= std::copysign(a / s3, x);
        const Vec3 du = difference(v, u);
        // The rotation is orthogonal, so its transpose turns the displacement back into the
        // original frame.
        const Vec3 d{(du[0] - du[1] - du[2]) / s3, (-du[0] + du[1] - 2.0 * du[2]) / s6,
                     (du[0] + du[1]) / s2};
        shift_atoms(crd, first, n, d);
        first += n;
    }
}

} // namespace kestro::ewald
