/*
 * Draws start velocities, and measures and removes the overall motion of a set of atoms. cenmas
 * works in stages, each building on the one before, and its centre, velocity and angular velocity
 * are the inputs of stopcm; stopcm therefore needs a cenmas call with |icm| of at least 4 on the
 * same x and v first. cenmas inverts the inertia tensor with matinv. ekcmr stands apart and works
 * molecule by molecule.
 */
#include "kestro/output/velocities.h"

#include <cmath>
#include <utility>

#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/extra_logical.h"
#include "lib/mexit.h"
#include "lib/random.h"
#include "lib/units.h"

namespace kestro {

namespace {

// Boltzmann constant: kJ/(mol K) over kJ per kcal.
constexpr double boltz_kj = 0.00831441;
constexpr double kj_per_kcal = 4.184;
constexpr double lowest_temp = 1.0e-6;
constexpr double time_unit = 20.455;
constexpr double singular_det = 1.0e-6;

bool master() {
    return extra_logical.master != 0;
}

} // namespace

void setvel(std::int32_t natom, double* v, const double* winv, double temp, std::int32_t nextra,
            double extra_mass) {
    // Widened before the multiplication, since 3 * natom passes the 32-bit range above about 715
    // million atoms.
    const std::int64_t natom3 = 3 * std::int64_t{natom};
    if (temp < lowest_temp) {
        for (std::int64_t i = 0; i < natom3 + nextra; ++i)
            v[i] = 0.0;
        return;
    }
    // kT in kcal/mol: at 300 K it is 300 * 0.00831441 / 4.184 = 0.596, and an atom with winv 1/12
    // then gets the width sqrt(0.596 / 12) = 0.223.
    const double kt = temp * boltz_kj / kj_per_kcal;
    for (std::int32_t i = 0; i < natom; ++i) {
        const double sd = std::sqrt(kt * winv[i]);
        for (int k = 0; k < 3; ++k)
            random::gauss(0.0, sd, v[3 * i + k]);
    }
    if (nextra > 0) {
        const double sd = std::sqrt(kt / extra_mass);
        for (std::int32_t i = 0; i < nextra; ++i)
            random::gauss(0.0, sd, v[natom3 + i]);
    }
    // The Beeman integrator of the AMOEBA mode takes its atom velocities 20.455 times larger; the
    // extra values past natom3 are not scaled.
    if (amoeba_mdin::iamoeba == 1 && amoeba_mdin::beeman_integrator == 1)
        for (std::int64_t i = 0; i < natom3; ++i)
            v[i] *= time_unit;
}

void cenmas(std::int32_t natom, const double* x, const double* v, const double* amass, double& ekcm,
            double* xcm, double* vcm, double* acm, double& ekrot, double* ocm, std::int32_t icm) {
    // The size of icm alone picks the depth, so -4 computes the same as 4; the sign matters again
    // at the print test. Outputs beyond the chosen level keep the caller's values.
    const std::int32_t level = icm < 0 ? -icm : icm;
    if (level == 0)
        return;

    double tmass = 0.0;
    double c[3] = {0, 0, 0};
    for (std::int32_t i = 0; i < natom; ++i) {
        tmass += amass[i];
        for (int k = 0; k < 3; ++k)
            c[k] += amass[i] * x[3 * i + k];
    }
    for (int k = 0; k < 3; ++k)
        xcm[k] = c[k] / tmass;
    if (level < 2)
        return;

    double p[3] = {0, 0, 0};
    for (std::int32_t i = 0; i < natom; ++i)
        for (int k = 0; k < 3; ++k)
            p[k] += amass[i] * v[3 * i + k];
    for (int k = 0; k < 3; ++k)
        vcm[k] = p[k] / tmass;
    const double speed2 = vcm[0] * vcm[0] + vcm[1] * vcm[1] + vcm[2] * vcm[2];
    ekcm = 0.5 * tmass * speed2;
    if (level < 3)
        return;

    double l[3] = {0, 0, 0};
    for (std::int32_t i = 0; i < natom; ++i) {
        const double* r = x + 3 * i;
        const double* u = v + 3 * i;
        l[0] += amass[i] * (r[1] * u[2] - r[2] * u[1]);
        l[1] += amass[i] * (r[2] * u[0] - r[0] * u[2]);
        l[2] += amass[i] * (r[0] * u[1] - r[1] * u[0]);
    }
    // l was summed about the origin; subtracting M (xcm x vcm) moves it to the centre of mass. One
    // atom of mass 2 at x = 3 with velocity 5 along y has l = 30 about z, and 30 - 2 * 3 * 5
    // leaves 0.
    acm[0] = l[0] - tmass * (xcm[1] * vcm[2] - xcm[2] * vcm[1]);
    acm[1] = l[1] - tmass * (xcm[2] * vcm[0] - xcm[0] * vcm[2]);
    acm[2] = l[2] - tmass * (xcm[0] * vcm[1] - xcm[1] * vcm[0]);
    if (level < 4)
        return;

    // Inertia tensor about the centre of mass, column by column.
    double xx = 0, yy = 0, zz = 0, xy = 0, xz = 0, yz = 0;
    for (std::int32_t i = 0; i < natom; ++i) {
        const double dx = x[3 * i] - xcm[0];
        const double dy = x[3 * i + 1] - xcm[1];
        const double dz = x[3 * i + 2] - xcm[2];
        xx += amass[i] * dx * dx;
        yy += amass[i] * dy * dy;
        zz += amass[i] * dz * dz;
        xy += amass[i] * dx * dy;
        xz += amass[i] * dx * dz;
        yz += amass[i] * dy * dz;
    }
    double tensor[9] = {yy + zz, -xy, -xz, -xy, xx + zz, -yz, -xz, -yz, xx + yy};
    double det = 0;
    std::int32_t rows[3], cols[3];
    matinv(tensor, 3, det, rows, cols);
    // matinv reports only an exactly zero pivot, so nearly singular tensors are caught by the size
    // of det. A single atom gives an all-zero tensor and atoms on the x axis a zero first row, so
    // both end here.
    if (std::abs(det) <= singular_det) {
        units::write(6, "(/,5x,a,a)",
                     {"%CENMAS-F-INERTIA_TENSOR,  determinant", " is zero ... stop"});
        mexit(6, 1);
    }
    for (int k = 0; k < 3; ++k)
        ocm[k] = tensor[k] * acm[0] + tensor[k + 3] * acm[1] + tensor[k + 6] * acm[2];
    ekrot = 0.5 * (ocm[0] * acm[0] + ocm[1] * acm[1] + ocm[2] * acm[2]);

    if (icm >= 4 && icm != 5 && master()) {
        units::write(6, "(/,3x,a,f11.4,3x,a,f11.4,3x,a,f12.6)",
                     {"KE Trans =", ekcm, "KE Rot =", ekrot, "C.O.M. Vel =", std::sqrt(speed2)});
        vxflsh(6);
    }
}

void stopcm(std::int32_t natom, const double* x, double* v, const double* xcm, const double* vcm,
            const double* ocm, std::int32_t report) {
    if (natom > 0) {
        for (std::int32_t i = 0; i < natom; ++i)
            for (int k = 0; k < 3; ++k)
                v[3 * i + k] -= vcm[k];
        // Subtracts ocm x (r - xcm), which depends on positions only, so taking vcm out first does
        // not disturb it.
        for (std::int32_t i = 0; i < natom; ++i) {
            const double dx = x[3 * i] - xcm[0];
            const double dy = x[3 * i + 1] - xcm[1];
            const double dz = x[3 * i + 2] - xcm[2];
            v[3 * i] -= ocm[1] * dz - ocm[2] * dy;
            v[3 * i + 1] -= ocm[2] * dx - ocm[0] * dz;
            v[3 * i + 2] -= ocm[0] * dy - ocm[1] * dx;
        }
    }
    if (master() && report != 0)
        units::write(6, "(/,3x,a)", {"Translational and rotational motion removed"});
}

void ekcmr(std::int32_t nspm, const std::int32_t* nsp, const double* tma, double* ekcmt, double* xr,
           const double* v, const double* amass, std::int32_t istart, std::int32_t iend) {
    ekcmt[0] = ekcmt[1] = ekcmt[2] = 0.0;
    if (nspm <= 0)
        return;
    std::int64_t first = 0; // 0-based first atom of the molecule
    for (std::int32_t mol = 0; mol < nspm; ++mol) {
        const std::int64_t last = first + nsp[mol];
        if (nsp[mol] > 0) {
            double p[3] = {0, 0, 0};
            double s[3] = {0, 0, 0};
            for (std::int64_t i = first; i < last; ++i) {
                const std::int64_t atom = i + 1;
                for (int k = 0; k < 3; ++k) {
                    // The range test uses 1-based atom numbers and covers the momentum only; s
                    // needs every atom, or xr would be shifted by a partial centre. For atoms 4 to
                    // 6 with istart 5 and iend 6, p sums two atoms and s three.
                    if (atom >= istart && atom <= iend)
                        p[k] += amass[i] * v[3 * i + k];
                    s[k] += amass[i] * xr[3 * i + k];
                }
            }
            // Needs the finished s, hence a second loop. tma[mol] must be the sum of the
            // molecule's amass for the shift to be its centre of mass.
            for (std::int64_t i = first; i < last; ++i)
                for (int k = 0; k < 3; ++k)
                    xr[3 * i + k] -= s[k] / tma[mol];
            for (int k = 0; k < 3; ++k)
                ekcmt[k] += p[k] * p[k] / tma[mol];
        }
        first = last;
    }
}

// Takes the pivots k = 1..n in turn and notes in work1 and work2 which row and column were swapped
// in. For [[0, 1], [1, 0]] step 1 swaps in row 2 with pivot 1 and step 2 has pivot -1, so det =
// -1, and undoing the swap gives the same matrix back.
void matinv(double* a, std::int32_t n, double& det, std::int32_t* work1, std::int32_t* work2) {
    // a(i, j) with 1-based i, j
    const auto at = [a, n](std::int32_t i, std::int32_t j) -> double& {
        return a[(i - 1) + static_cast<std::int64_t>(j - 1) * n];
    };
    std::int32_t* prow = work1;
    std::int32_t* pcol = work2;
    det = 1.0;
    for (std::int32_t k = 1; k <= n; ++k) {
        prow[k - 1] = k;
        pcol[k - 1] = k;
        double pivot = at(k, k);
        for (std::int32_t j = k; j <= n; ++j)
            for (std::int32_t i = k; i <= n; ++i)
                if (std::abs(pivot) < std::abs(at(i, j))) {
                    pivot = at(i, j);
                    prow[k - 1] = i;
                    pcol[k - 1] = j;
                }
        // One of the two rows is negated in the swap, which keeps the determinant unchanged, so
        // det can be the plain product of the pivots.
        if (const std::int32_t r = prow[k - 1]; r > k)
            for (std::int32_t j = 1; j <= n; ++j) {
                const double hold = -at(k, j);
                at(k, j) = at(r, j);
                at(r, j) = hold;
            }
        if (const std::int32_t c = pcol[k - 1]; c > k)
            for (std::int32_t i = 1; i <= n; ++i) {
                const double hold = -at(i, k);
                at(i, k) = at(i, c);
                at(i, c) = hold;
            }
        if (pivot == 0.0) {
            det = 0.0;
            return;
        }
        // Column k gets its factors -a(i, k) / pivot first, because the elimination below
        // multiplies them by row k, which must still be undivided; row k is divided only
        // afterwards.
        for (std::int32_t i = 1; i <= n; ++i)
            if (i != k)
                at(i, k) /= -pivot;
        for (std::int32_t i = 1; i <= n; ++i) {
            if (i == k)
                continue;
            const double hold = at(i, k);
            for (std::int32_t j = 1; j <= n; ++j)
                if (j != k)
                    at(i, j) += hold * at(k, j);
        }
        for (std::int32_t j = 1; j <= n; ++j)
            if (j != k)
                at(k, j) /= pivot;
        det *= pivot;
        at(k, k) = 1.0 / pivot;
    }
    // Undo the interchanges: a row swap of the elimination becomes a column swap and back.
    for (std::int32_t k = n - 1; k >= 1; --k) {
        if (const std::int32_t r = prow[k - 1]; r > k)
            for (std::int32_t j = 1; j <= n; ++j) {
                const double hold = at(j, k);
                at(j, k) = -at(j, r);
                at(j, r) = hold;
            }
        if (const std::int32_t c = pcol[k - 1]; c > k)
            for (std::int32_t i = 1; i <= n; ++i) {
                const double hold = at(k, i);
                at(k, i) = -at(c, i);
                at(c, i) = hold;
            }
    }
}

} // namespace kestro
