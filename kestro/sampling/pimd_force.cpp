/*
 * Adds the harmonic springs between neighbouring beads of a ring polymer to forces that are
 * already computed, and yields the spring energy, the virial terms and dV/dlambda. Three entry
 * points serve three layouts: one bead per process group, all beads block after block in one
 * array, and beads stored as consecutive copies of an atom. Each checks its layout, forms the
 * centroids and then sends the bead coordinates through spring_term, which fills one Sums. The
 * first two layouts find neighbours in the shared array xall. A replica energy report and small
 * vector helpers complete the code.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/core/lesi.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/sampling/pimd.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

namespace {

namespace pv = pimd_vars;
namespace fpv = full_pimd_vars;

// An array of the right size is kept with its old contents, so the callers write every centroid
// before reading one. pimd_init sizes it for natom atoms; with in-process beads the first force
// call shrinks it to one bead.
void centroid_array(std::int64_t n3) {
    if (pv::x_centroid.allocated() && pv::x_centroid.size() == n3)
        return;
    pv::x_centroid.release();
    if (!pv::x_centroid.allocate(n3))
        fatal_line(" pimd_spring_force: could not allocate the centroid positions");
}

// The estimator and spring terms of one coordinate: accumulates S1, S2, S3 and dV/dlambda and
// returns the new force.
struct Sums {
    double s1 = 0, s2 = 0, s3 = 0, dvdl = 0;
};
// f0 must be the force before any spring is added, because the virial sums and the itimass 1
// derivative are built from it. t covers the spring to one neighbour only, while the force pulls
// towards both. With x = 1, xp = 0 and xn = 3 the bracket is 2 - 0 - 3 = -1, so the force grows by
// m c towards xn.
inline double spring_term(double x, double f0, double xc, double xp, double xn, double t, double m,
                          double c, double kt_g1, double kt, double dmdlm, Sums& s) {
    const double u = x - xc;
    if (pv::itimass == 1)
        s.dvdl -= 0.5 * dmdlm * (kt_g1 - f0 * u);
    else if (pv::itimass == 2)
        s.dvdl -= 0.5 * dmdlm * (kt - m * c * t);
    s.s1 += m * t;
    s.s2 -= f0 * u;
    s.s3 -= f0 * x;
    return f0 - m * c * (2.0 * x - xp - xn);
}

double dmdlm_of(std::int32_t i) {
    return pv::itimass > 0 ? pv::dmdlm(i) : 0.0;
}

void check_dmdlm(std::int32_t natom) {
    if (pv::itimass > 0 && (!pv::dmdlm.allocated() || pv::dmdlm.size() < natom))
        fatal_line(
            " pimd_spring_force: itimass > 0 needs the TI_MASS mass derivatives of every atom");
}

} // namespace

namespace {

// The bead positions of xall checked against nbead beads of natomcl atoms, bead b among them.
void check_bead_array(const char* routine, std::int32_t b) {
    const std::int32_t p = pv::nbead, natom = pv::natomcl;
    const std::int64_t n3 = 3 * std::int64_t{natom};
    // The size must match exactly, since blocks are found by offset alone and another shape would
    // give wrong neighbours instead of an error.
    if (p < 1 || b < 1 || b > p || !fpv::xall.allocated() || fpv::xall.size() != n3 * p)
        fatal_line(std::string(" ") + routine + ": the bead positions xall do not hold " +
                   std::to_string(p) + " beads of " + std::to_string(natom) + " atoms for bead " +
                   std::to_string(b));
}

// x_centroid: the mean of the beads in xall.
void bead_centroid() {
    const std::int32_t p = pv::nbead;
    const std::int64_t n3 = 3 * std::int64_t{pv::natomcl};
    centroid_array(n3);
    double* xc = pv::x_centroid.data();
    const double* all = fpv::xall.data();
    std::fill(xc, xc + n3, 0.0);
    for (std::int32_t k = 0; k < p; ++k)
        for (std::int64_t d = 0; d < n3; ++d)
            xc[d] += all[k * n3 + d];
    for (std::int64_t d = 0; d < n3; ++d)
        xc[d] /= p;
}

// The springs of bead b (1-based) at x, its neighbours read from xall, the sums added to s.
void bead_springs(const double* x, double* f, const double* mass, std::int32_t b, Sums& s) {
    const std::int32_t p = pv::nbead, natom = pv::natomcl;
    const std::int64_t n3 = 3 * std::int64_t{natom};
    const double kt = pimd_boltzmann * run_options::mdr.temp0;
    // This is the square of the frequency w1 that transformation_matrix derives from the same
    // temperature and bead number.
    const double c = p * (kt / pimd_hbar) * (kt / pimd_hbar);
    const double* xc = pv::x_centroid.data();
    const double* all = fpv::xall.data();
    // The ring closes here. With p = 4, counting blocks from 0, bead 1 has block 3 before it and
    // block 1 after it, and bead 4 has blocks 2 and 0.
    const double* prev = all + (b == 1 ? p - 1 : b - 2) * n3;
    const double* next = all + (b == p ? 0 : b) * n3;
    for (std::int32_t i = 0; i < natom; ++i) {
        const double m = mass[i], dm = dmdlm_of(i + 1);
        for (std::int64_t d = 3 * i; d < 3 * i + 3; ++d) {
            // Only the spring to the previous bead is measured; the next bead measures the other
            // one, so a sum over the ring holds each spring once.
            const double t = (x[d] - prev[d]) * (x[d] - prev[d]);
            f[d] = spring_term(x[d], f[d], xc[d], prev[d], next[d], t, m, c, kt / p, kt, dm, s);
        }
    }
}

void spring_results(const Sums& s, double& espring, double& evirial, double& dvdl) {
    const double kt = pimd_boltzmann * run_options::mdr.temp0;
    const double c = pv::nbead * (kt / pimd_hbar) * (kt / pimd_hbar);
    dvdl = s.dvdl;
    espring = 0.5 * c * s.s1;
    evirial = 0.5 * s.s2;
    pv::eimp_virial = s.s3;
}

} // namespace

// Handles this process's bead alone, so the results are its share of the ring. xall must already
// hold the current positions of all beads, because the centroid and the neighbours are read from
// it and nothing here refreshes it.
void pimd_full_spring_force(const double* x, double* f, const double* mass, double& espring,
                            double& evirial, double& dvdl) {
    if (!parallel_multi::ng_sequential)
        aass("ng_sequential", "pimd_force", __LINE__);
    check_bead_array("pimd_full_spring_force", fpv::mybeadid);
    check_dmdlm(pv::natomcl);
    bead_centroid();
    Sums s;
    bead_springs(x, f, mass, fpv::mybeadid, s);
    spring_results(s, espring, evirial, dvdl);
}

void pimd_beads_spring_force(const double* x, double* f, const double* mass, double& espring,
                             double& evirial, double& dvdl) {
    check_bead_array("pimd_beads_spring_force", 1);
    check_dmdlm(pv::natomcl);
    const std::int64_t n3 = 3 * std::int64_t{pv::natomcl};
    // This has to come before bead_centroid and bead_springs, which read the other beads from xall
    // and not from x.
    std::copy(x, x + n3 * pv::nbead, fpv::xall.data());
    bead_centroid();
    // One set of sums over every bead: each bead's share, added up.
    Sums s;
    for (std::int32_t b = 1; b <= pv::nbead; ++b)
        bead_springs(x + (b - 1) * n3, f + (b - 1) * n3, mass, b, s);
    spring_results(s, espring, evirial, dvdl);
}

void pimd_part_spring_force(const double* x, double* f, const double* mass, double& espring,
                            double& evirial, double& dvdl) {
    const std::int32_t natom = memory_module::memory.natom, p = memory_module::memory.ncopy;
    const auto& cnum = les::lesi.les_cnum;
    const std::int64_t n3 = 3 * std::int64_t{natom};
    if (p < 1 || cnum.size() < static_cast<std::size_t>(natom))
        fatal_line(" pimd_part_spring_force: the LES copy numbers of the " + std::to_string(natom) +
                   " atoms are not set up");
    check_dmdlm(natom);
    centroid_array(n3);
    const double kt = pimd_boltzmann * run_options::mdr.temp0;
    const double c = p * (kt / pimd_hbar) * (kt / pimd_hbar);
    double* xc = pv::x_centroid.data();
    // Copies of a multiplied atom: p consecutive atoms numbered 1..p.
    for (std::int32_t i = 0; i < natom;) {
        if (cnum[i] == 0) {
            std::copy(x + 3 * i, x + 3 * i + 3, xc + 3 * i);
            ++i;
            continue;
        }
        // The bound is tested first, so the loop below cannot read past the last atom. With p = 3
        // the numbers 1 2 3 pass, while 1 2 0 or a run beginning with 2 stops the program.
        bool whole = cnum[i] == 1 && i + p <= natom;
        for (std::int32_t k = 0; whole && k < p; ++k)
            whole = cnum[i + k] == k + 1;
        if (!whole)
            fatal_line(" pimd_part_spring_force: atom " + std::to_string(i + 1) +
                       " does not start a run of copies 1 to " + std::to_string(p));
        for (int d = 0; d < 3; ++d) {
            double sum = 0;
            for (std::int32_t k = 0; k < p; ++k)
                sum += x[3 * (i + k) + d];
            for (std::int32_t k = 0; k < p; ++k)
                xc[3 * (i + k) + d] = sum / p;
        }
        i += p;
    }
    Sums s;
    for (std::int32_t i = 0; i < natom; ++i) {
        const double dm = dmdlm_of(i + 1);
        if (cnum[i] == 0) {
            // An atom without copies has no spring and keeps its force; it adds kT/2 times dm for
            // each of its three coordinates.
            if (pv::itimass > 0)
                s.dvdl -= 1.5 * dm * kt;
            continue;
        }
        // The pass above has verified the numbering, so the family's start follows from the copy
        // number. With p = 4 and a family at indices 8 to 11, index 8 gets ip = 11 and in = 9, and
        // index 11 gets ip = 10 and in = 8.
        const std::int32_t first = i - (cnum[i] - 1);
        const std::int32_t ip = cnum[i] == 1 ? first + p - 1 : i - 1;
        const std::int32_t in = cnum[i] == p ? first : i + 1;
        for (int d = 0; d < 3; ++d) {
            const std::int64_t k = 3 * i + d;
            const double xp = x[3 * ip + d], xn = x[3 * in + d];
            const double t = (x[k] - xn) * (x[k] - xn);
            f[k] = spring_term(x[k], f[k], xc[k], xp, xn, t, mass[i], c, kt / p, kt, dm, s);
        }
    }
    dvdl = s.dvdl;
    espring = 0.5 * c * s.s1;
    evirial = 0.5 * s.s2;
    pv::eimp_virial = s.s3;
}

void pimd_neb_energy_report(std::int32_t unit) {
    const auto& e = neb_vars::neb_nrg_all;
    double sum = 0;
    for (const double v : e)
        sum += v;
    units::write_line(unit, "NEB replicate breakdown:");
    for (std::size_t i = 0; i < e.size(); ++i)
        units::write(unit, "(a,i3,a,f13.4)",
                     {"Energy for replicate ", static_cast<std::int32_t>(i + 1), " = ", e[i]});
    units::write(unit, "(a,f13.4)", {"Total Energy of replicates = ", sum});
}

namespace pimd_vectors {

void dispatch(std::int32_t n, std::int32_t i0, std::int32_t si, std::int32_t j0, std::int32_t sj,
              const double* src, double* dst) {
    for (std::int32_t k = 1; k <= n; ++k)
        dst[j0 + (k - 1) * sj - 1] = src[i0 + (k - 1) * si - 1];
}

// Atom strides become strides in reals. With a = 2 and sa = 3 the x pass starts at real 4 and
// advances by 9, which picks atoms 2, 5, 8 and so on.
void dispatch3(std::int32_t n, std::int32_t a, std::int32_t sa, std::int32_t b, std::int32_t sb,
               const double* src, double* dst) {
    for (std::int32_t c = 1; c <= 3; ++c)
        dispatch(n, 3 * a - 3 + c, 3 * sa, 3 * b - 3 + c, 3 * sb, src, dst);
}

void rotate(const double* r, std::int32_t n, double* x) {
    for (std::int32_t i = 0; i < n; ++i) {
        double* p = x + 3 * i;
        // The old coordinates are saved because p is overwritten row by row.
        const double a = p[0], b = p[1], c = p[2];
        for (int row = 0; row < 3; ++row)
            p[row] = r[row] * a + r[3 + row] * b + r[6 + row] * c;
    }
}

void normalize(double* v, std::int32_t n) {
    double s = 0;
    for (std::int32_t k = 0; k < n; ++k)
        s += v[k] * v[k];
    // The limit applies to the squared length, so a vector no longer than 0.001 becomes zero. (3,
    // 4) gives s = 25 and becomes (0.6, 0.8).
    if (s > 1.0e-6) {
        const double r = std::sqrt(s);
        for (std::int32_t k = 0; k < n; ++k)
            v[k] /= r;
    } else {
        std::fill(v, v + n, 0.0);
    }
}

} // namespace pimd_vectors

} // namespace kestro
