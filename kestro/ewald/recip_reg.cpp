/*
 * Computes the reciprocal part of an Ewald sum directly over wave vectors, and the cut-off and
 * index limits that bound it. recip_reg and recip_reg_dipole differ only in passing nulls or a
 * dipole and field array; both go through run_reg, which carves one scratch vector into work
 * arrays for do_recip_reg. That fills the cosine and sine tables, then runs reg_sum over them. The
 * index limits must be known before a sum, since they size the tables. The scratch is shared by
 * all calls, so two sums must not run concurrently in one process.
 */
#include "kestro/ewald/recip_reg.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "kestro/ewald/erfc.h"
#include "kestro/output/debug_options.h"
#include "kestro/output/timers.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::ewald {

namespace {

constexpr double pi = std::numbers::pi;

// Trigonometric tables and products of the sum, kept between calls.
std::vector<double> reg_scratch;

// Entry m * natom + a holds the cosine or sine of 2 pi m x for atom a. Only m = 0 and m = 1 are
// set directly; higher m follow from the angle-addition formulas, each from the one before.
// Negative m are not stored: the sum flips the sign of the sine instead.
void trig_tables(int natom, int mmax, const double* fraccrd, double* const* c, double* const* s) {
    for (int d = 0; d < 3; ++d)
        for (int a = 0; a < natom; ++a) {
            const double arg = 2.0 * pi * fraccrd[3 * a + d];
            c[d][a] = 1.0;
            s[d][a] = 0.0;
            if (mmax < 1)
                continue;
            const double c1 = std::cos(arg), s1 = std::sin(arg);
            c[d][natom + a] = c1;
            s[d][natom + a] = s1;
            for (int m = 2; m <= mmax; ++m) {
                const long p = static_cast<long>(m - 1) * natom + a, q = p + natom;
                c[d][q] = c[d][p] * c1 - s[d][p] * s1;
                s[d][q] = s[d][p] * c1 + c[d][p] * s1;
            }
        }
}

// For each wave vector a first pass over the atoms builds the structure factor (res, ims), and a
// second turns it into forces and fields. The second pass needs the finished sum, which is why the
// per-atom phases are kept in re123 and im123.
template <bool Dipoles>
void reg_sum(int natom, const double* charge, double& energy, double* virial, const int* mlimit,
             double volume, const double* recip, double* frc, double ew_coeff, double maxexp,
             const double* dipole, double* field, int mytaskid, int numtasks, double* const* c,
             double* const* s, double* re12, double* im12, double* re123, double* im123) {
    const double fac = pi * pi / (ew_coeff * ew_coeff);
    const double cst = 1.0 / (pi * volume);
    const double maxexp2 = maxexp * maxexp;
    const double twopi = 2.0 * pi;
    double sum = 0.0;
    double vir[9] = {};
    int row = 0;
    for (int m1 = 0; m1 <= mlimit[0]; ++m1) {
        // Vectors m and -m contribute equally, so only m1 >= 0 is visited and m1 > 0 counts
        // double. The plane m1 = 0 is walked with both signs of m2 and m3, hence weight 1.
        const double u = m1 == 0 ? 1.0 : 2.0;
        for (int m2 = -mlimit[1]; m2 <= mlimit[1]; ++m2, ++row) {
            // row advances in the loop header, so skipped rows are counted too and all tasks
            // number them alike. With limits 1 and 1 there are rows 0 to 5; task 1 of 2 takes 1, 3
            // and 5. Each task's results are therefore partial sums.
            if (row % numtasks != mytaskid)
                continue;
            const long o1 = static_cast<long>(m1) * natom;
            const long o2 = static_cast<long>(std::abs(m2)) * natom;
            const double sg2 = m2 < 0 ? -1.0 : 1.0;
            for (int a = 0; a < natom; ++a) {
                const double cr = c[0][o1 + a], ci = s[0][o1 + a];
                const double dr = c[1][o2 + a], di = sg2 * s[1][o2 + a];
                re12[a] = cr * dr - ci * di;
                im12[a] = cr * di + ci * dr;
            }
            for (int m3 = -mlimit[2]; m3 <= mlimit[2]; ++m3) {
                double mh[3];
                for (int i = 0; i < 3; ++i)
                    mh[i] = recip[i] * m1 + recip[i + 3] * m2 + recip[i + 6] * m3;
                const double ss = mh[0] * mh[0] + mh[1] * mh[1] + mh[2] * mh[2];
                // The index box has corners beyond the cut-off, so the length is tested for each
                // vector. m = 0 must be left out because the terms below divide by ss.
                if (!(ss < maxexp2) || (m1 == 0 && m2 == 0 && m3 == 0))
                    continue;
                const long o3 = static_cast<long>(std::abs(m3)) * natom;
                const double sg3 = m3 < 0 ? -1.0 : 1.0;
                double res = 0.0, ims = 0.0;
                for (int a = 0; a < natom; ++a) {
                    const double er = c[2][o3 + a], ei = sg3 * s[2][o3 + a];
                    const double f = re12[a] * er - im12[a] * ei;
                    const double g = re12[a] * ei + im12[a] * er;
                    re123[a] = f;
                    im123[a] = g;
                    if constexpr (Dipoles) {
                        const double* mu = dipole + 3L * a;
                        const double dm = mh[0] * mu[0] + mh[1] * mu[1] + mh[2] * mu[2];
                        // Real and imaginary parts of (q + 2 pi i mu.m) exp(2 pi i m.x): a dipole
                        // acts as an imaginary charge.
                        res += charge[a] * f - twopi * dm * g;
                        ims += charge[a] * g + twopi * dm * f;
                    } else {
                        res += charge[a] * f;
                        ims += charge[a] * g;
                    }
                }
                const double eterm = u * cst * std::exp(-fac * ss) / ss;
                const double vterm = 2.0 * (1.0 + fac * ss) / ss;
                const double s2 = res * res + ims * ims;
                sum += eterm * s2;
                for (int q = 0; q < 3; ++q)
                    for (int p = 0; p < 3; ++p)
                        vir[p + 3 * q] +=
                            eterm * s2 * (vterm * mh[p] * mh[q] - (p == q ? 1.0 : 0.0));
                for (int a = 0; a < natom; ++a) {
                    const double f = re123[a], g = im123[a];
                    // Proportional to minus the derivative of the energy along the phase of atom
                    // a, so w * mh is a force and fb * mh the field, the force per unit charge.
                    const double b = res * g - ims * f;
                    double w;
                    if constexpr (Dipoles) {
                        const double* mu = dipole + 3L * a;
                        const double dm = mh[0] * mu[0] + mh[1] * mu[1] + mh[2] * mu[2];
                        const double fb = twopi * eterm * b;
                        for (int i = 0; i < 3; ++i)
                            field[3L * a + i] += fb * mh[i];
                        w = twopi * eterm * (charge[a] * b + twopi * dm * (res * f + ims * g));
                    } else {
                        w = twopi * eterm * charge[a] * b;
                    }
                    for (int i = 0; i < 3; ++i)
                        frc[3L * a + i] += w * mh[i];
                }
            }
        }
    }
    energy = 0.5 * sum;
    for (int i = 0; i < 9; ++i)
        virial[i] = 0.5 * vir[i];
}

void run_reg(int natom, const double* charge, double& energy, double* virial, const int* mlimit,
             double volume, const double* recip, double* frc, const double* fraccrd,
             double ew_coeff, double maxexp, const double* dipole, double* field, int mytaskid,
             int numtasks) {
    // With the term switched off, energy and virial keep the caller's values; they are not zeroed.
    if (flocntrl.term_recip == 0)
        return;
    if (numtasks < 1 || mytaskid < 0 || mytaskid >= numtasks)
        aass("0 <= mytaskid < numtasks", __FILE__, __LINE__);
    const int n = std::max(natom, 0);
    // All six tables get the size of the largest limit. For 100 atoms and limits 8, 6, 5 a table
    // holds 900 values and the whole scratch 6 * 900 + 400 = 5800. The pointers are taken after
    // the resize, which may move the storage.
    const long table = static_cast<long>(n) * (std::max({mlimit[0], mlimit[1], mlimit[2], 0}) + 1);
    if (static_cast<long>(reg_scratch.size()) < 6 * table + 4L * n)
        reg_scratch.resize(6 * table + 4L * n);
    double* p = reg_scratch.data();
    double* t[10];
    for (int i = 0; i < 6; ++i, p += table)
        t[i] = p;
    for (int i = 6; i < 10; ++i, p += n)
        t[i] = p;
    do_recip_reg(n, charge, energy, virial, mlimit, volume, recip, frc, fraccrd, ew_coeff, maxexp,
                 dipole, field, mytaskid, numtasks, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7],
                 t[8], t[9]);
}

} // namespace

void find_maxexp(double ew_coeff, double rsum_tol, double& maxexp) {
    units::write_list(6, {"ewaldcof,rtol = ", ew_coeff, rsum_tol});
    const auto term = [&](double x) {
        double e;
        erfcfun(pi * x / ew_coeff, e);
        return 2.0 * ew_coeff * e * inv_sqrt_pi;
    };
    // Doubles x from 1 until the term falls below rsum_tol, which bounds the root from above.
    // rsum_tol must be positive for that to happen.
    double x = 0.5;
    int evaluations = 0;
    do {
        x *= 2.0;
        ++evaluations;
    } while (term(x) >= rsum_tol);
    double lo = 0.0, hi = x, mid = 0.0;
    // After k doublings the bracket is 2^(k-1) wide, so k + 60 halvings leave 2^-61 whatever k
    // was.
    for (int i = 0; i < evaluations + 60; ++i) {
        mid = 0.5 * (lo + hi);
        if (term(mid) > rsum_tol)
            lo = mid;
        else
            hi = mid;
    }
    maxexp = mid;
}

// eigmin must be positive. The box n is only a search range; the limits returned are the largest
// indices actually met inside the sphere of radius maxexp.
void get_mlim(double maxexp, int* mlimit, double eigmin, const double* widths,
              const double* recip) {
    int n[3];
    for (int d = 0; d < 3; ++d)
        n[d] = static_cast<int>(widths[d] * maxexp / std::sqrt(eigmin));
    const double maxexp2 = maxexp * maxexp;
    int count = 0, lim[3] = {0, 0, 0};
    for (int m1 = -n[0]; m1 <= n[0]; ++m1)
        for (int m2 = -n[1]; m2 <= n[1]; ++m2)
            for (int m3 = -n[2]; m3 <= n[2]; ++m3) {
                double mh[3];
                for (int i = 0; i < 3; ++i)
                    mh[i] = recip[i] * m1 + recip[i + 3] * m2 + recip[i + 6] * m3;
                if (mh[0] * mh[0] + mh[1] * mh[1] + mh[2] * mh[2] > maxexp2)
                    continue;
                // Counts both signs of m and the zero vector, unlike the sum, which skips zero and
                // folds m1.
                ++count;
                lim[0] = std::max(lim[0], std::abs(m1));
                lim[1] = std::max(lim[1], std::abs(m2));
                lim[2] = std::max(lim[2], std::abs(m3));
            }
    units::write(6, "(1x,a,i10)", {"number of reciprocal vecs = ", count});
    units::write(6, "(1x,a,3i6)", {"mlim1,2,3 = ", lim[0], lim[1], lim[2]});
    for (int d = 0; d < 3; ++d)
        mlimit[d] = lim[d];
}

// Reads only the diagonal of recip (elements 0, 4 and 8). Limits 10, 10, 8 with diagonal 0.05,
// 0.05, 0.04 give 0.5, 0.5, 0.32, so maxexp is 0.5.
void maxexp_from_mlim(double& maxexp, const int* mlimit, const double* recip) {
    maxexp = std::max({std::abs(mlimit[0] * recip[0]), std::abs(mlimit[1] * recip[4]),
                       std::abs(mlimit[2] * recip[8])});
}

void do_recip_reg(int natom, const double* charge, double& energy, double* virial,
                  const int* mlimit, double volume, const double* recip, double* frc,
                  const double* fraccrd, double ew_coeff, double maxexp, const double* dipole,
                  double* field, int mytaskid, int numtasks, double* c1, double* c2, double* c3,
                  double* s1, double* s2, double* s3, double* re12, double* im12, double* re123,
                  double* im123) {
    double* const c[3] = {c1, c2, c3};
    double* const s[3] = {s1, s2, s3};
    timer_start(26);
    // The largest limit must be computed just as in run_reg, or the tables would overrun their
    // share of the scratch.
    trig_tables(natom, std::max({mlimit[0], mlimit[1], mlimit[2], 0}), fraccrd, c, s);
    timer_stop_start(26, 27);
    // dipole alone selects the variant; when it is given, field must be valid as well.
    if (dipole != nullptr)
        reg_sum<true>(natom, charge, energy, virial, mlimit, volume, recip, frc, ew_coeff, maxexp,
                      dipole, field, mytaskid, numtasks, c, s, re12, im12, re123, im123);
    else
        reg_sum<false>(natom, charge, energy, virial, mlimit, volume, recip, frc, ew_coeff, maxexp,
                       nullptr, nullptr, mytaskid, numtasks, c, s, re12, im12, re123, im123);
    timer_stop(27);
}

void recip_reg(int natom, const double* charge, double& energy, double* virial, const int* mlimit,
               double volume, const double* recip, double* frc, const double* fraccrd,
               double ew_coeff, double maxexp, int mytaskid, int numtasks) {
    run_reg(natom, charge, energy, virial, mlimit, volume, recip, frc, fraccrd, ew_coeff, maxexp,
            nullptr, nullptr, mytaskid, numtasks);
}

void recip_reg_dipole(int natom, const double* charge, double& energy, double* virial,
                      const int* mlimit, double volume, const double* recip, double* frc,
                      const double* fraccrd, double ew_coeff, double maxexp, const double* dipole,
                      double* field, int mytaskid, int numtasks) {
    run_reg(natom, charge, energy, virial, mlimit, volume, recip, frc, fraccrd, ew_coeff, maxexp,
            dipole, field, mytaskid, numtasks);
}

} // namespace kestro::ewald
