/*
 * Computes the positional, cap and targeted-MD restraints, together with the superposition the
 * targeted term depends on. The functions in restraint_terms do the arithmetic on their arguments
 * alone, while the outer ones read the switches and run options and then call them. In a targeted
 * run rmsfit comes first: it lays the reference over the current coordinates and yields the rmsd
 * that xtgtmd takes. bellyf zeroes the forces of atoms held fixed, so it belongs after the force
 * contributions it has to cancel.
 */
#include "kestro/terms/restraint_terms.h"

#include <algorithm>
#include <cmath>

#include "kestro/core/run_options.h"
#include "kestro/output/debug_options.h"
#include "kestro/terms/term_links.h"
#include "lib/lapack.h"
#include "lib/units.h"

namespace kestro {

namespace restraint_terms {

double posres_energy(std::int32_t count, const std::int32_t* atoms, const double* x, double* f,
                     const double* xref, const double* weights) {
    double e = 0.0;
    for (std::int32_t n = 0; n < count; ++n) {
        // Widening to 64 bits before the multiplication keeps the offset from overflowing for
        // large atom numbers.
        const std::int64_t a3 = 3 * std::int64_t{atoms[n] - 1};
        // Weights go by position in the list, whereas coordinates and reference go by atom number.
        const double w = weights[n];
        for (int c = 0; c < 3; ++c) {
            const double d = x[a3 + c] - xref[a3 + c];
            // The energy has no factor 1/2, hence the 2 in the force. With w = 5 and d = 0.2 the
            // energy grows by 0.2 and the force is -2.
            e += w * d * d;
            f[a3 + c] -= 2.0 * w * d;
        }
    }
    return e;
}

double cap_energy(std::int32_t first, std::int32_t natom, const Cap& cap, const double* x,
                  double* f) {
    double e = 0.0;
    for (std::int32_t a = first; a <= natom; ++a) {
        const std::int64_t a3 = 3 * std::int64_t{a - 1};
        // Points from the atom to the centre, so a positive factor pulls the atom inwards.
        const double d[3] = {cap.centre[0] - x[a3], cap.centre[1] - x[a3 + 1],
                             cap.centre[2] - x[a3 + 2]};
        // The tiny term keeps an atom at the centre from dividing by zero.
        const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + 1.0e-34);
        // Inside the radius the excess is 0 and the atom feels nothing. With radius 10, r = 12 and
        // fcap 1.5, b is 2, the inward force 3 and the energy 0.5 * 1.5 * 4 = 3.
        double b = std::max(r - cap.radius, 0.0);
        if (cap.outside != nullptr && cap.outside[a - 1] == 1)
            b = 0.0;
        // Dividing by r turns d into a unit vector, leaving a force of size fcap * b.
        const double s = cap.fcap * b / r;
        for (int c = 0; c < 3; ++c)
            f[a3 + c] += d[c] * s;
        e += 0.5 * cap.fcap * b * b;
    }
    return e;
}

double tmd_energy(std::int32_t nrms, const std::int32_t* rms_list, const double* x, double* f,
                  const double* xref, const double* mass, double target, double k, double rmsd,
                  bool add_energy) {
    const double n = static_cast<double>(nrms);
    // Only the energy depends on add_energy; the forces below are applied either way.
    const double e = add_energy ? n * 0.5 * k * (rmsd - target) * (rmsd - target) : 0.0;
    // The force factor divides by rmsd, so almost coincident structures get no force, though the
    // energy is still returned.
    if (rmsd < 0.001)
        return e;
    double msum = 0.0;
    for (std::int32_t i = 0; i < nrms; ++i)
        msum += mass[rms_list[i] - 1];
    // The gradient of the rmsd is m (x - xref) / (msum * rmsd), and multiplying it by n k (rmsd -
    // target) leaves this factor. The bracket sets the direction: rmsd 2 with target 1 gives 0.5
    // and pulls towards the reference, while rmsd 0.5 gives -1 and pushes away.
    const double pre = n * k * (1.0 - target / rmsd) / msum;
    for (std::int32_t i = 0; i < nrms; ++i) {
        const std::int32_t a = rms_list[i];
        const std::int64_t a3 = 3 * std::int64_t{a - 1};
        const double s = pre * mass[a - 1];
        for (int c = 0; c < 3; ++c)
            f[a3 + c] -= (x[a3 + c] - xref[a3 + c]) * s;
    }
    return e;
}

} // namespace restraint_terms

void xconst(std::int32_t count, double& energy, const std::int32_t* atoms, const double* x,
            double* f, const double* xref, const double* weights) {
    if (flocntrl.term_posres == 0)
        return;
    energy = restraint_terms::posres_energy(count, atoms, x, f, xref, weights);
}

void capwat(std::int32_t natom, const double* x, double* f, double& energy) {
    energy = 0.0;
    if (flocntrl.term_cap == 0)
        return;
    const auto& bi = run_options::boxi;
    const auto& br = run_options::boxr;
    // The cap acts on the atoms after natcap, so with none left the energy stays 0.
    if (bi.natcap + 1 > natom)
        return;
    restraint_terms::Cap cap;
    cap.centre[0] = br.xcap;
    cap.centre[1] = br.ycap;
    cap.centre[2] = br.zcap;
    cap.radius = br.cutcap;
    cap.fcap = br.fcap;
    // For other cap types the pointer stays null, and no atom is exempted by its flag.
    if (bi.ifcap == 2 || bi.ifcap == 5)
        cap.outside = terms::links.outflagorig;
    energy = restraint_terms::cap_energy(bi.natcap + 1, natom, cap, x, f);
}

namespace {

using Mat3 = double[9]; // column by column, element (a, b) at a + 3 b

double det3(const double* m) {
    return m[0] * (m[4] * m[8] - m[7] * m[5]) - m[3] * (m[1] * m[8] - m[7] * m[2]) +
           m[6] * (m[1] * m[5] - m[4] * m[2]);
}

// sqrt(sum m |xref - x|^2 / sum m) over the list.
double mass_weighted_rmsd(std::int32_t nrms, const std::int32_t* rms_list, const double* mass,
                          const double* x, const double* xref) {
    double sum = 0.0;
    double msum = 0.0;
    for (std::int32_t i = 0; i < nrms; ++i) {
        const std::int32_t a = rms_list[i];
        const std::int64_t a3 = 3 * std::int64_t{a - 1};
        double d2 = 0.0;
        for (int c = 0; c < 3; ++c) {
            const double d = xref[a3 + c] - x[a3 + c];
            d2 += d * d;
        }
        sum += mass[a - 1] * d2;
        msum += mass[a - 1];
    }
    return std::sqrt(sum / msum);
}

void shift_all(double* v, std::int64_t natom, const double c[3], double sign) {
    for (std::int64_t a = 0; a < natom; ++a)
        for (int k = 0; k < 3; ++k)
            v[3 * a + k] += sign * c[k];
}

// U = sum_k b_k a_k^T.
void form_rotation(const double* avec, const double* bvec, double* u) {
    for (int q = 0; q < 3; ++q)
        for (int p = 0; p < 3; ++p) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k)
                s += bvec[p + 3 * k] * avec[q + 3 * k];
            u[p + 3 * q] = s;
        }
}

} // namespace

// After a successful fit x is back in place apart from rounding, while xref has been moved for
// good. Both are centred on their fit atoms, xref is rotated, and both are shifted to the centre
// of x. The fit list determines the superposition and the RMS list the reported value, so the two
// may differ.
void rmsfit(double* xref, double* x, const double* mass, const std::int32_t* fit_list,
            const std::int32_t* rms_list, double& rmsd, std::int32_t nrms, std::int32_t nfit,
            bool& ok) {
    ok = true;
    // No real rmsd is negative, so -99 cannot be mistaken for a result.
    const auto fail = [&] {
        ok = false;
        rmsd = -99.0;
    };
    if (nrms < 1) {
        units::write_line(6, " rmsfit: the RMS atom list is empty");
        return fail();
    }
    // With ntr on, the structures are compared where they stand and xref is not moved.
    if (run_options::mdi.ntr != 0) {
        rmsd = mass_weighted_rmsd(nrms, rms_list, mass, x, xref);
        return;
    }
    if (nfit < 1) {
        units::write_line(6, " rmsfit: the fit atom list is empty");
        return fail();
    }
    // Shifts and rotation apply to the whole system, not just to the fit atoms.
    const std::int64_t natom = run_options::mdi.natom_md;

    double cx[3] = {0, 0, 0};
    double cr[3] = {0, 0, 0};
    double mfit = 0.0;
    for (std::int32_t i = 0; i < nfit; ++i) {
        const std::int32_t a = fit_list[i];
        const std::int64_t a3 = 3 * std::int64_t{a - 1};
        const double m = mass[a - 1];
        for (int c = 0; c < 3; ++c) {
            cx[c] += m * x[a3 + c];
            cr[c] += m * xref[a3 + c];
        }
        mfit += m;
    }
    for (int c = 0; c < 3; ++c) {
        cx[c] /= mfit;
        cr[c] /= mfit;
    }
    shift_all(x, natom, cx, -1.0);
    shift_all(xref, natom, cr, -1.0);

    // Mass-weighted correlation matrix, with rows for components of x and columns for those of the
    // reference.
    Mat3 r = {};
    for (std::int32_t i = 0; i < nfit; ++i) {
        const std::int32_t at = fit_list[i];
        const std::int64_t a3 = 3 * std::int64_t{at - 1};
        const double m = mass[at - 1];
        for (int b = 0; b < 3; ++b)
            for (int a = 0; a < 3; ++a)
                r[a + 3 * b] += m * x[a3 + a] * xref[a3 + b];
    }
    const double detr = det3(r);
    // A determinant near zero means that a singular value nearly vanishes, as for fit atoms lying
    // in a plane, and the division by sqrt(mu) further down would lose its meaning.
    if (std::abs(detr) < 1.0e-5) {
        units::write_list(6, {"small determinant in rmsfit():", std::abs(detr)});
        return fail();
    }

    // S = R^T R is symmetric: its eigenvectors a_k are the right singular vectors of R.
    Mat3 avec;
    for (int c = 0; c < 3; ++c)
        for (int b = 0; b < 3; ++b) {
            double s = 0.0;
            for (int a = 0; a < 3; ++a)
                s += r[a + 3 * b] * r[a + 3 * c];
            avec[b + 3 * c] = s;
        }
    double mu[3];
    double work[48];
    const int n3 = 3;
    const int lwork = 48;
    int info = 0;
    // dsyev overwrites avec with the eigenvectors as columns and returns the eigenvalues in mu. It
    // needs at least 3 * 3 - 1 = 8 work elements, so 48 is ample.
    dsyev_("V", "U", &n3, avec, &n3, mu, work, &lwork, &info, 1, 1);
    if (info != 0) {
        units::write_line(6, " Error in diagonalization routine dgeev");
        return fail();
    }

    Mat3 bvec;
    for (int k = 0; k < 3; ++k) {
        // R a_k has length sqrt(mu_k), so this scaling makes b_k a unit vector. The absolute value
        // covers an eigenvalue that rounding has pushed below zero.
        const double s = 1.0 / std::sqrt(std::abs(mu[k]));
        for (int p = 0; p < 3; ++p) {
            double v = 0.0;
            for (int q = 0; q < 3; ++q)
                v += r[p + 3 * q] * avec[q + 3 * k];
            bvec[p + 3 * k] = v * s;
        }
    }
    // Finds the axis with the smallest eigenvalue, whose reversal costs the least in fit quality.
    int kmin = 0;
    double mumin = std::min(mu[0], 1.0e20);
    for (int k = 1; k < 3; ++k)
        if (mu[k] < mumin) {
            mumin = mu[k];
            kmin = k;
        }

    Mat3 u;
    form_rotation(avec, bvec, u);
    // Both vector sets are orthonormal, so the determinant is close to 1 or -1 and its sign tells
    // a rotation from a reflection.
    const double detu = det3(u);
    if (std::abs(detu) < 1.0e-10)
        return fail();
    // A reflection fits better than any rotation: flip the weakest axis to stay proper.
    if (detu < 0.0) {
        for (int p = 0; p < 3; ++p)
            bvec[p + 3 * kmin] = -bvec[p + 3 * kmin];
        form_rotation(avec, bvec, u);
    }
    for (std::int64_t at = 0; at < natom; ++at) {
        double* v = xref + 3 * at;
        // All three old components are needed for each new one, so they are saved before v is
        // overwritten.
        const double y[3] = {v[0], v[1], v[2]};
        for (int p = 0; p < 3; ++p)
            v[p] = u[p] * y[0] + u[p + 3] * y[1] + u[p + 6] * y[2];
    }

    rmsd = mass_weighted_rmsd(nrms, rms_list, mass, x, xref);
    shift_all(x, natom, cx, 1.0);
    // The reference gets the centre of x, not its own cr, and this puts it on top of the current
    // structure.
    shift_all(xref, natom, cx, 1.0);
}

void xtgtmd(double& energy, const std::int32_t* rms_list, const double* x, double* f,
            const double* xref, const double* mass, double tgtrmsd, double tgtmdfrc, double rmsd,
            std::int32_t nrms) {
    if (flocntrl.term_tmd == 0)
        return;
    // With ntr on, the incoming energy is kept and the targeted part is added to it.
    if (run_options::mdi.ntr == 0)
        energy = 0.0;
    energy += restraint_terms::tmd_energy(nrms, rms_list, x, f, xref, mass, tgtrmsd, tgtmdfrc, rmsd,
                                          terms::links.master);
}

// A zero in belly marks an atom whose force is removed; other atoms keep theirs.
void bellyf(std::int32_t natom, const std::int32_t* belly, double* f) {
    for (std::int64_t a = 0; a < natom; ++a)
        if (belly[a] == 0)
            f[3 * a] = f[3 * a + 1] = f[3 * a + 2] = 0.0;
}

} // namespace kestro
