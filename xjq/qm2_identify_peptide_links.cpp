/*
 * Finds amide linkages by element and distance, and evaluates a sin-squared torsion penalty on
 * them with its gradient. qm2_identify_peptide_links runs the search on the QM region and stores a
 * flat list of four atom indices per entry. Energy and gradient walk such a list, each task taking
 * its own stride of entries, and get every angle from qm2_dihed. The force constant is chosen
 * separately from the method flags and passed in by the caller.
 */
#include "xjq/qm2_identify_peptide_links.h"

#include <cmath>

#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/mexit.h"

namespace kestro {
namespace {

// The bond limits are single-precision constants: (1.3 A)^2, (1.6 A)^2, (1.7 A)^2.
constexpr double oc_limit = static_cast<double>(1.69f);
constexpr double cn_limit = static_cast<double>(2.56f);
constexpr double nx_limit = static_cast<double>(2.89f);
constexpr double two_pi = 6.283185307179586;
constexpr double pi = 3.141592653589793;

// The plane-angle rule shared by the torsion and qm2_dang: 0 when either vector is degenerate
// or the angle is below 4e-4; otherwise arccos of the normalised product.
bool degenerate(double a, double b) {
    // Both components must be tiny: (1e-7, 1e-7) is degenerate, (0, 0.5) is not. Callers test this
    // first because unsigned_angle divides by the lengths.
    return std::abs(a) < 1.0e-6 && std::abs(b) < 1.0e-6;
}

// Normalises both plane vectors in place; their angle in [0, pi], 0 below 4e-4.
double unsigned_angle(double& ax, double& ay, double& bx, double& by) {
    const double na = std::sqrt(ax * ax + ay * ay), nb = std::sqrt(bx * bx + by * by);
    ax /= na;
    ay /= na;
    bx /= nb;
    by /= nb;
    // Rounding can push the cosine of parallel vectors just past 1 or -1, where acos would return
    // NaN, so those cases are settled without it.
    const double c = ax * bx + ay * by;
    if (c > 1)
        return 0.0;
    const double a = c < -1 ? pi : std::acos(c);
    return a < 4.0e-4 ? 0.0 : a;
}

} // namespace

std::vector<std::array<std::int32_t, 4>> peptide_links(std::span<const double> x,
                                                       std::span<const std::int32_t> z) {
    const int n = static_cast<int>(z.size());
    // Squared distances are kept once per pair in packed lower-triangle form; R2 swaps its
    // arguments so that either order works.
    std::vector<double> r2(static_cast<std::size_t>(n) * (n + 1) / 2);
    for (int a = 1; a <= n; ++a)
        for (int b = 1; b <= a; ++b) {
            double s = 0;
            for (int k = 0; k < 3; ++k) {
                const double d = x[3 * (a - 1) + k] - x[3 * (b - 1) + k];
                s += d * d;
            }
            r2[static_cast<std::size_t>(a) * (a - 1) / 2 + b - 1] = s;
        }
    const auto R2 = [&](int a, int b) {
        if (a < b)
            std::swap(a, b);
        return r2[static_cast<std::size_t>(a) * (a - 1) / 2 + b - 1];
    };
    std::vector<std::array<std::int32_t, 4>> links;
    for (int o = 1; o <= n; ++o) {
        if (z[o - 1] != 8)
            continue;
        for (int c = 1; c <= n; ++c) {
            if (z[c - 1] != 6 || R2(o, c) > oc_limit)
                continue;
            for (int nn = 1; nn <= n; ++nn) {
                if (z[nn - 1] != 7 || R2(c, nn) > cn_limit)
                    continue;
                for (int h = 1; h <= n; ++h) {
                    if (z[h - 1] != 1 || R2(nn, h) > oc_limit)
                        continue;
                    // X may be any element, another hydrogen included, but a nitrogen with no
                    // further neighbour in range yields nothing. An NH2 group matches twice with
                    // the hydrogens exchanged, giving four entries in which each hydrogen appears
                    // twice, and the energy counts them all.
                    for (int xx = 1; xx <= n; ++xx) {
                        if (xx == nn || xx == h || xx == c || R2(nn, xx) > nx_limit)
                            continue;
                        links.push_back({o, c, nn, xx});
                        links.push_back({o, c, nn, h});
                    }
                }
            }
        }
    }
    return links;
}

void qm2_identify_peptide_links(std::int32_t& count, const Allocatable<double>& coords) {
    const auto& rs = qmmm_module::qmmm_struct;
    auto& q = qmmm_module::qm2_struct;
    const std::size_t n = static_cast<std::size_t>(std::max(rs.nquant_plus_nlink, 0));
    const auto links = peptide_links({coords.data(), 3 * n}, {rs.qm_atomic_number_list.data(), n});
    q.peptide_link_atoms.release();
    if (!q.peptide_link_atoms.allocate(4 * static_cast<std::int64_t>(links.size())))
        aass("ier==0", "xjq/qm2_identify_peptide_links", __LINE__);
    // The store is flat and indexed from 1: the first atom of the second entry (e = 1, k = 0)
    // lands at 5. The count is of entries, two per match.
    for (std::size_t e = 0; e < links.size(); ++e)
        for (int k = 0; k < 4; ++k)
            q.peptide_link_atoms(static_cast<std::int64_t>(4 * e + k + 1)) = links[e][k];
    count = static_cast<std::int32_t>(links.size());
}

// Moves atom k to the origin, turns the frame so that j lies on the z axis, and measures the angle
// between the projections of i and l on the plane across it.
void qm2_dihed(std::span<const double> x, int i, int j, int k, int l, double& angle) {
    const auto rel = [&](int a, int c) { return x[3 * (a - 1) + c] - x[3 * (k - 1) + c]; };
    double xi = rel(i, 0), yi = rel(i, 1), zi = rel(i, 2);
    const double xj = rel(j, 0), yj = rel(j, 1), zj = rel(j, 2);
    double xl = rel(l, 0), yl = rel(l, 1), zl = rel(l, 2);
    const double d = std::sqrt(xj * xj + yj * yj + zj * zj);
    const double c = zj / d;
    double t = 0;
    // c is the cosine between the k-j axis and z. Rounding beyond 1 means the axis already lies
    // along z and nothing has to turn; beyond -1 it points the other way and y is mirrored.
    if (c > 1) {
    } else if (c < -1) {
        yi = -yi;
        yl = -yl;
    } else {
        const double s2 = 1 - c * c;
        const double rho = s2 > 0 ? 1.0 / (std::sqrt(s2) * d) : 0.0;
        // With j within about 1e-6 A of the z axis the turn about z is ill-defined, so it is
        // skipped and y only takes the sign and size of c.
        if (s2 <= 0 || !(rho < 1.0e6)) {
            yi *= c;
            yl *= c;
        } else {
            const double sina = yj * rho, cosa = xj * rho;
            const double xi2 = xi * sina - yi * cosa, yi2 = (xi * cosa + yi * sina) * c;
            const double xl2 = xl * sina - yl * cosa, yl2 = (xl * cosa + yl * sina) * c;
            xi = xi2;
            yi = yi2;
            xl = xl2;
            yl = yl2;
            // t is the sine of the tilt from z. Together with the factor c applied above,
            // subtracting z * t completes the second rotation, which would bring j itself to x = y
            // = 0.
            t = (xj * cosa + yj * sina) / d;
        }
    }
    yi -= zi * t;
    yl -= zl * t;
    angle = 0;
    if (degenerate(xl, yl) || degenerate(xi, yi))
        return;
    const double a = unsigned_angle(xl, yl, xi, yi);
    // The cross product's sign picks the half turn. With l along (1, 0), i along (0, 1) gives pi/2
    // and i along (0, -1) gives 3 pi/2.
    if (a != 0.0)
        angle = xl * yi - xi * yl > 0 ? a : two_pi - a;
}

void qm2_dang(double& a1, double& a2, double& b1, double& b2, double& angle) {
    angle = 0;
    if (degenerate(a1, a2) || degenerate(b1, b2))
        return;
    double theta = unsigned_angle(a1, a2, b1, b2);
    if (theta == 0.0)
        return;
    // The sense is opposite to qm2_dihed: a = (1, 0) with b = (0, 1) gives -3 pi/2, and with b =
    // (0, -1) gives -pi/2.
    if (a1 * b2 - a2 * b1 > 0)
        theta = two_pi - theta;
    angle = -theta;
}

double peptide_constant(const qmmm_qmtheorymodule::Qmtheorytype& q) {
    if ((q.PM3 | q.PDDG_PM3 | q.PM3_CARB1 | q.PM3_ZNB | q.PDDG_PM3_08) != 0)
        return 7.1853;
    if ((q.AM1 | q.RM1) != 0)
        return 3.3191;
    // Any method not named above ends up here.
    return 6.1737;
}

double peptide_energy(std::span<const double> x, std::span<const std::int32_t> e, double k,
                      int task_index, int task_count) {
    const int count = static_cast<int>(e.size() / 4);
    double sum = 0;
    // With 5 entries and 2 tasks, task 0 takes 1, 3, 5 and task 1 takes 2, 4, so the task sums
    // must be added up. task_count must be positive or the loop would not advance.
    for (int m = task_index + 1; m <= count; m += task_count) {
        const std::int32_t* a = e.data() + 4 * (m - 1);
        double phi = 0;
        qm2_dihed(x, a[0], a[1], a[2], a[3], phi);
        sum += k * std::sin(phi) * std::sin(phi);
    }
    return sum;
}

void peptide_gradient(std::span<double> x, std::span<const std::int32_t> e, double k,
                      int task_index, int task_count, std::span<double> g) {
    constexpr double delta = 1.0e-8;
    const int count = static_cast<int>(e.size() / 4);
    for (int m = task_index + 1; m <= count; m += task_count) {
        const std::int32_t* a = e.data() + 4 * (m - 1);
        for (int s = 0; s < 4; ++s)
            for (int c = 0; c < 3; ++c) {
                // v refers into x itself, so qm2_dihed sees each shift; nothing else may read the
                // coordinates meanwhile.
                double& v = x[3 * static_cast<std::size_t>(a[s] - 1) + c];
                double phi = 0;
                v -= delta;
                qm2_dihed(x, a[0], a[1], a[2], a[3], phi);
                const double sm = std::sin(phi);
                v += 2 * delta;
                qm2_dihed(x, a[0], a[1], a[2], a[3], phi);
                const double sp = std::sin(phi);
                v -= delta;
                // The factor 5.0e7 is 1 / (2 * delta). The difference is taken as minus side less
                // plus side, and subtracting it adds the derivative.
                g[3 * static_cast<std::size_t>(a[s] - 1) + c] -=
                    (k * sm * sm - k * sp * sp) * 5.0e7;
            }
    }
}

} // namespace kestro
