/*
 * Works out how much of a grid point belongs to its parent atom, as the parent's cell function
 * over the sum of the cell functions, and how that share changes when atoms move. ssw is the quick
 * route over the molecule record and getssw the plain one over positions handed in; getsswnumder
 * differentiates getssw by displacement, while getsswanader and sswder_into use closed forms. Each
 * route checks its arguments, fills the distances from the point, then builds cells as products of
 * pair factors. Scratch arrays are shared by the routines of one thread, so a pointer into them
 * lasts only until a later call refills them.
 */
#include "zarku/src/subs/partition_weights.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku {

namespace {

namespace mol = zarku_molspec_module;

// Several literals are tied to this value: cut_single, c1 to c7, d1 to d7, the polynomial in
// log_factor_derivative and the 0.18 in ssw, which is (1 - 0.64) / 2. Changing it alone would
// leave the routines disagreeing with each other.
constexpr double switch_a = 0.64;
// The full forms compare mu with 0.64 rounded to single precision.
constexpr double cut_single = 0.6399999856948853;
// s(mu) = (1 - (c1 mu - c3 mu^3 + c5 mu^5 - c7 mu^7)) / 2, exact for a = 16/25.
constexpr double c1 = 3.41796875;
// Each c is a coefficient of g over 16 a^n for its power n of mu, here 35 / (16 x 0.64^3) = 35 /
// 4.194304 = 8.34465.
constexpr double c3 = 8.344650268554688;
constexpr double c5 = 12.223608791828156;
constexpr double c7 = 7.105427357601002;
// -2 ds/dmu = d1 - d3 mu^2 + d5 mu^4 - d7 mu^6.
constexpr double d1 = 3.41796875;
// Each d is the matching c times its power of mu, here 3 x 8.34465 = 25.03395, so the two sets
// must change together.
constexpr double d3 = 25.033950805664062;
constexpr double d5 = 61.11804395914078;
constexpr double d7 = 49.73799150320701;

// Work arrays of the weight routines, grown to the largest molecule seen and then reused, so no
// call allocates once the first grid has been weighted.
struct Workspace {
    std::vector<double> dist;  // natom: |r - R_k|
    std::vector<double> unit;  // 3 natom: (R_k - r) / |r - R_k|
    std::vector<double> cell;  // 3 natom: gradient of one cell function
    std::vector<double> cellp; // 3 natom: that of the parent's cell
    std::vector<double> moved; // 3 natom: displaced positions of the numerical derivative

    // The vector grows but is not shrunk, so loops must run to natom or 3 natom and not to size().
    // Growth can move the storage, hence data() is taken after the fit, and values of earlier
    // calls remain, hence accumulators are cleared by their users.
    static void fit(std::vector<double>& v, std::size_t n) {
        if (v.size() < n)
            v.resize(n);
    }
};
// One per thread: the quadrature gradient runs points side by side.
thread_local Workspace work;

[[noreturn, gnu::cold]] void refuse(const std::string& text) {
    zarku_exception_module::stop_with_error(text);
}

// The count is tested first because the parent's range and the unsigned cast below both need a
// positive natom. A position array longer than 3 natom is accepted.
void check_arguments(const char* routine, int iatom, int natom, std::size_t xyz_size) {
    if (natom < 1)
        refuse(std::string(routine) + ": the atom count must be at least 1, not " +
               std::to_string(natom));
    if (iatom < 1 || iatom > natom)
        refuse(std::string(routine) + ": parent atom " + std::to_string(iatom) +
               " is outside 1 to " + std::to_string(natom));
    if (xyz_size < 3 * static_cast<std::size_t>(static_cast<unsigned>(natom)))
        refuse(std::string(routine) + ": the positions hold fewer than " + std::to_string(natom) +
               " atoms");
}

// Relies on check_arguments having run before it: a negative natom would become a huge unsigned
// count here.
void check_output(const char* routine, int natom, std::size_t size) {
    if (size < 3 * static_cast<std::size_t>(static_cast<unsigned>(natom)))
        refuse(std::string(routine) + ": the derivative array holds fewer than 3 x " +
               std::to_string(natom) + " entries");
}

// Cell factor of the screened weight: the polynomial in x = mu / a from -a on, 0 from a on.
inline double cell_factor(double mu) {
    if (mu < -switch_a)
        return 1.0;
    if (mu >= switch_a)
        return 0.0;
    // For example mu = 0.32 gives x = 0.5, g = 13.7421875 / 16 = 0.85889 and a factor of 0.07056.
    // g is -1 at x = -1 and 1 at x = 1, so the polynomial meets the constant branches without a
    // step.
    const double x = mu / switch_a;
    const double x2 = x * x;
    const double g =
        (35.0 * x - 35.0 * x * x2 + 21.0 * x * x2 * x2 - 5.0 * x * x2 * x2 * x2) / 16.0;
    return 0.5 * (1.0 - g);
}

// The same factor written in mu, as the full forms use it, without the cut-offs.
inline double cell_factor_mu(double mu) {
    // Holds only between the cut-offs, which the callers test first: at mu = 1 the bare polynomial
    // returns about 0.404, not 0.
    const double m2 = mu * mu;
    return 0.5 * (1.0 - mu * (c1 - m2 * (c3 - m2 * (c5 - m2 * c7))));
}
inline double cell_factor_mu_derivative(double mu) {
    const double m2 = mu * mu;
    return -0.5 * (d1 - m2 * (d3 - m2 * (d5 - m2 * d7)));
}

// s'(mu) / s(mu) in closed form, for |mu| < a.
inline double log_factor_derivative(double mu) {
    // Three powers of (a - mu) common to s' and s are cancelled, which keeps the ratio accurate
    // near a, where both tend to zero. One power stays in the divisor, so mu = a must be excluded.
    // At mu = 0 the result is -35 x 0.262144 / (0.64 x 4.194304) = -3.41797, that is -c1, as s =
    // 1/2 requires.
    constexpr double a = switch_a;
    const double ap = a + mu;
    return -35.0 * ap * ap * ap /
           ((a - mu) * (4.194304000000001 + mu * (11.878400000000001 + mu * (12.8 + 5.0 * mu))));
}

struct Point {
    double x, y, z;
};

// k and l count from 1, so the zero-based loops of sswder_into add 1 to them. The result divides
// mu, so two atoms must not share a position.
inline double atom_distance(const double* xyz, int k, int l) {
    const double* a = xyz + 3 * (k - 1);
    const double* b = xyz + 3 * (l - 1);
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// |r - R_k| for every atom into work.dist.
const double* point_distances(Point r, int natom, const double* xyz) {
    Workspace::fit(work.dist, static_cast<std::size_t>(natom));
    for (int k = 0; k < natom; ++k) {
        const double dx = r.x - xyz[3 * k];
        const double dy = r.y - xyz[3 * k + 1];
        const double dz = r.z - xyz[3 * k + 2];
        work.dist[static_cast<std::size_t>(k)] = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    // Indexed from 0: the routines that number atoms from 1 read atom k at dist[k - 1].
    return work.dist.data();
}

// Cell function of atom k in full, factors in mu with the single-precision cut-offs.
double full_cell(int k, int natom, const double* xyz, const double* dist) {
    double p = 1.0;
    for (int l = 1; l <= natom; ++l) {
        if (l == k)
            continue;
        const double mu = (dist[k - 1] - dist[l - 1]) / atom_distance(xyz, k, l);
        if (mu <= -cut_single)
            continue;
        // Past the upper cut-off p becomes zero and stays zero while the loop runs on, so the
        // value agrees with that of an early exit.
        p *= mu >= cut_single ? 0.0 : cell_factor_mu(mu);
    }
    return p;
}

} // namespace

double ssw(double x, double y, double z, int iatom) {
    const int natom = mol::natom;
    check_arguments("ssw", iatom, natom, mol::xyz.size());
    if (natom == 1)
        return 1.0;
    const auto& rec = mol::zarku_molspec;
    const auto un = static_cast<std::size_t>(natom);
    // Only the sizes can be tested here; tables left from earlier positions of the same molecule
    // would pass.
    if (rec.nearestdist.size() < un || rec.distance.size() < un * un)
        refuse("ssw: the interatomic distances are not set for " + std::to_string(natom) +
               " atoms");
    const double* dist = point_distances({x, y, z}, natom, mol::xyz.data());
    // Interatomic distances of the record, natom x natom; set with the nearest distances.
    const double* rkl = rec.distance.data();
    const double rp = dist[iatom - 1];
    // Inside this radius the result is exactly 1. For another atom l, |r - R_l| is at least R_pl -
    // rp, so mu_pl is at most 2 rp / R_pl - 1, which is below 2 x 0.18 - 1 = -0.64. The parent's
    // factors are then all 1, and every other cell vanishes through its factor with the parent.
    if (rp < 0.18 * rec.nearestdist[static_cast<std::size_t>(iatom - 1)])
        return 1.0;

    // Cell of atom k; 0 at the first factor that vanishes.
    auto cell = [&](int k) {
        double p = 1.0;
        for (int l = 1; l <= natom; ++l) {
            if (l == k)
                continue;
            const double mu = (dist[k - 1] - dist[l - 1]) / rkl[(k - 1) * un + (l - 1)];
            if (mu >= switch_a)
                return 0.0;
            p *= cell_factor(mu);
            // The factor may round to zero just below the cut-off, or the product may underflow,
            // so zero is tested again after the multiplication.
            if (p == 0.0)
                return 0.0;
        }
        return p;
    };
    const double pp = cell(iatom);
    // An empty parent cell settles the weight whatever the other cells are. Past this point sum
    // starts above zero, which keeps the final division valid.
    if (pp == 0.0)
        return 0.0;
    double sum = pp;
    for (int k = 1; k <= natom; ++k) {
        if (k == iatom)
            continue;
        // Most cells vanish through their factor with the parent, which lies nearest the point;
        // testing it first gives the same zero sooner.
        const double mu = (dist[k - 1] - rp) / rkl[(k - 1) * un + (iatom - 1)];
        if (mu >= switch_a)
            continue;
        sum += cell(k);
    }
    return pp / sum;
}

void getssw(double x, double y, double z, int iatom, int natom, std::span<const double> xyz,
            double& weight) {
    check_arguments("getssw", iatom, natom, xyz.size());
    const double* dist = point_distances({x, y, z}, natom, xyz.data());
    double sum = 0.0;
    double pp = 0.0;
    // The atom nearest the point has mu <= 0 against the others, so each of its factors is at
    // least 1/2 and sum does not vanish.
    for (int k = 1; k <= natom; ++k) {
        const double p = full_cell(k, natom, xyz.data(), dist);
        if (k == iatom)
            pp = p;
        sum += p;
    }
    weight = pp / sum;
}

// For each cell i, g gathers s'/s times dmu/dR over the pairs and is then multiplied by the
// product p to give dP_i/dR. The parent's result is kept in gp while dw collects the sum over
// cells. As dw is the accumulator, it must not overlap xyz.
void getsswanader(double x, double y, double z, int iatom, int natom, std::span<const double> xyz,
                  std::span<double> dw) {
    check_arguments("getsswanader", iatom, natom, xyz.size());
    check_output("getsswanader", natom, dw.size());
    const auto n3 = 3 * static_cast<std::size_t>(static_cast<unsigned>(natom));
    Workspace::fit(work.unit, n3);
    Workspace::fit(work.cell, n3);
    Workspace::fit(work.cellp, n3);
    const double* rk = point_distances({x, y, z}, natom, xyz.data());
    double* u = work.unit.data();
    double* g = work.cell.data();
    double* gp = work.cellp.data();
    const double* r = xyz.data();
    for (int k = 0; k < natom; ++k) {
        // A point on a nucleus never reaches its direction (its factors are all at a cut-off).
        const double inv = rk[k] > 0.0 ? 1.0 / rk[k] : 0.0;
        u[3 * k] = (r[3 * k] - x) * inv;
        u[3 * k + 1] = (r[3 * k + 1] - y) * inv;
        u[3 * k + 2] = (r[3 * k + 2] - z) * inv;
    }
    std::fill_n(dw.begin(), n3, 0.0);
    const double zero_threshold = zarku_method_module::zarku_method.matrixzero;
    const int ip = iatom - 1;
    double pp = 0.0;
    double sum = 0.0;
    for (int i = 0; i < natom; ++i) {
        std::fill_n(g, n3, 0.0);
        double p = 1.0;
        for (int j = 0; j < natom; ++j) {
            if (j == i)
                continue;
            const double rij[3] = {r[3 * i] - r[3 * j], r[3 * i + 1] - r[3 * j + 1],
                                   r[3 * i + 2] - r[3 * j + 2]};
            const double dij = std::sqrt(rij[0] * rij[0] + rij[1] * rij[1] + rij[2] * rij[2]);
            const double mu = (rk[i] - rk[j]) / dij;
            if (mu <= -cut_single)
                continue;
            const double s = mu >= cut_single ? 0.0 : cell_factor_mu(mu);
            // The division below needs s to be nonzero. s' vanishes together with s at the
            // cut-off, so an emptied cell has no gradient and what earlier pairs put into g is
            // dropped.
            if (s == 0.0) {
                std::fill_n(g, n3, 0.0);
                p = 0.0;
                break;
            }
            const double t = cell_factor_mu_derivative(mu) / s;
            const double inv = 1.0 / dij;
            const double mu_inv2 = mu * inv * inv;
            for (int c = 0; c < 3; ++c) {
                // Moving atom i changes both its distance to the point, through u, and dij,
                // through rij; the second term is the change of the divisor. The three derivatives
                // add to zero, since a common shift leaves mu unchanged.
                const double dmu_di = u[3 * i + c] * inv - mu_inv2 * rij[c];
                const double dmu_dj = -u[3 * j + c] * inv + mu_inv2 * rij[c];
                const double dmu_dr = (u[3 * j + c] - u[3 * i + c]) * inv;
                g[3 * i + c] += t * dmu_di;
                g[3 * j + c] += t * dmu_dj;
                // The point rides on the parent, so its shift is booked there, on top of the
                // parent's own term when i or j is the parent.
                g[3 * ip + c] += t * dmu_dr;
            }
            p *= s;
        }
        // Up to here g holds logarithmic derivatives. A cell no larger than matrixzero loses its
        // gradient but still counts in sum.
        if (std::abs(p) > zero_threshold)
            for (std::size_t e = 0; e < n3; ++e)
                g[e] *= p;
        else
            std::fill_n(g, n3, 0.0);
        for (std::size_t e = 0; e < n3; ++e)
            dw[e] += g[e];
        if (i == ip) {
            std::copy_n(g, n3, gp);
            pp = p;
        }
        sum += p;
    }
    // Quotient rule for P_p / S, dP_p / S - P_p dS / S^2; dw holds dS until the loop replaces it
    // entry by entry.
    const double inv_sum = 1.0 / sum;
    const double scale = pp * inv_sum * inv_sum;
    for (std::size_t e = 0; e < n3; ++e)
        dw[e] = gp[e] * inv_sum - scale * dw[e];
}

// Calls getssw twice per coordinate, 6 natom times in all. getssw writes only work.dist, so the
// positions in work.moved survive those calls.
void getsswnumder(double x, double y, double z, int iatom, int natom, std::span<const double> xyz,
                  std::span<double> dw) {
    check_arguments("getsswnumder", iatom, natom, xyz.size());
    check_output("getsswnumder", natom, dw.size());
    constexpr double h = 2.5e-5;
    constexpr double two_h = 5e-5;
    const auto n3 = 3 * static_cast<std::size_t>(static_cast<unsigned>(natom));
    Workspace::fit(work.moved, n3);
    std::vector<double>& moved = work.moved;
    std::copy_n(xyz.begin(), n3, moved.begin());
    // A view, so each change to moved reaches getssw without copying; the length n3 hides any
    // surplus of the reused vector.
    const std::span<const double> copy(moved.data(), n3);
    const auto parent = 3 * static_cast<std::size_t>(iatom - 1);
    // The point keeps its offset from the parent atom of the displaced positions.
    auto weight_at = [&] {
        double w = 0.0;
        getssw(x - xyz[parent] + moved[parent], y - xyz[parent + 1] + moved[parent + 1],
               z - xyz[parent + 2] + moved[parent + 2], iatom, natom, copy, w);
        return w;
    };
    for (std::size_t e = 0; e < n3; ++e) {
        const double original = moved[e];
        moved[e] = original + h;
        const double plus = weight_at();
        moved[e] -= two_h;
        const double minus = weight_at();
        // Put back from the saved value, not by adding h, so rounding does not build up. A
        // coordinate of 1 is sampled at 1.000025 and 0.999975.
        moved[e] = original;
        dw[e] = (plus - minus) / two_h;
    }
}

void sswder(double x, double y, double z, double exc, double weight, int iatom) {
    auto& gradient = zarku_calculated_module::zarku_qm_struct.gradient;
    // Clamped at 0 so that a negative natom does not wrap to a huge size; check_arguments, reached
    // through sswder_into, then refuses it.
    const auto n3 = 3 * static_cast<std::size_t>(static_cast<unsigned>(std::max(mol::natom, 0)));
    if (!gradient.allocated() || static_cast<std::size_t>(gradient.size()) < n3)
        refuse("sswder: the gradient is not made for " + std::to_string(mol::natom) + " atoms");
    sswder_into(x, y, z, exc, weight, iatom, gradient.data());
}

// Differentiates with the point held fixed and derives the parent's rigid motion at the end. Pair
// distances are computed afresh from the positions, so the record's distance tables, which ssw
// needs, are not used. The additions to gradient and point are not synchronised, so concurrent
// calls need separate arrays.
void sswder_into(double x, double y, double z, double exc, double weight, int iatom,
                 double* gradient, double* point) {
    const int natom = mol::natom;
    check_arguments("sswder", iatom, natom, mol::xyz.size());
    const auto n3 = 3 * static_cast<std::size_t>(static_cast<unsigned>(natom));
    Workspace::fit(work.cell, n3);
    Workspace::fit(work.cellp, n3);
    const double* r = mol::xyz.data();
    const double* rk = point_distances({x, y, z}, natom, r);
    double* dsum = work.cell.data(); // sum over cells of dP_k/dR
    double* dpp = work.cellp.data(); // dP_p/dR
    std::fill_n(dsum, n3, 0.0);
    std::fill_n(dpp, n3, 0.0);
    const int ip = iatom - 1;
    double sum = 0.0;
    double pp = 0.0;
    // dmu_kl/dR_k = u_k/R_kl - mu (R_k - R_l)/R_kl^2 (point fixed); dmu_kl/dR_l is its mirror.
    auto direction = [&](int k, int c) {
        const double d = r[3 * k + c] - (c == 0 ? x : c == 1 ? y : z);
        return rk[k] > 0.0 ? d / rk[k] : 0.0;
    };
    for (int k = 0; k < natom; ++k) {
        double p = 1.0;
        // The product is completed before any derivative because every pair term carries the whole
        // p.
        for (int l = 0; l < natom && p != 0.0; ++l)
            if (l != k)
                p *= cell_factor((rk[k] - rk[l]) / atom_distance(r, k + 1, l + 1));
        if (k == ip)
            pp = p;
        sum += p;
        if (p == 0.0)
            continue;
        for (int l = 0; l < natom; ++l) {
            if (l == k)
                continue;
            const double dkl = atom_distance(r, k + 1, l + 1);
            const double mu = (rk[k] - rk[l]) / dkl;
            // Outside this open interval the factor is constant and adds nothing; the test also
            // keeps log_factor_derivative away from its pole at mu = a.
            if (!(mu > -switch_a && mu < switch_a))
                continue;
            const double t = p * log_factor_derivative(mu);
            for (int c = 0; c < 3; ++c) {
                const double along = mu * (r[3 * k + c] - r[3 * l + c]) / (dkl * dkl);
                const double dk = t * (direction(k, c) / dkl - along);
                const double dl = t * (-direction(l, c) / dkl + along);
                dsum[3 * k + c] += dk;
                dsum[3 * l + c] += dl;
                // The parent's cell enters twice, as the numerator's derivative and as one term of
                // the sum.
                if (k == ip) {
                    dpp[3 * k + c] += dk;
                    dpp[3 * l + c] += dl;
                }
            }
        }
    }
    const double inv_sum = 1.0 / sum;
    const double scale = pp * inv_sum * inv_sum;
    const double factor = exc * weight;
    double parent[3] = {0.0, 0.0, 0.0};
    for (int a = 0; a < natom; ++a) {
        if (a == ip)
            continue;
        for (int c = 0; c < 3; ++c) {
            const double d = dpp[3 * a + c] * inv_sum - scale * dsum[3 * a + c];
            gradient[3 * a + c] += factor * d;
            parent[c] += d;
        }
    }
    // Shifting all atoms and the point together leaves the weight unchanged, so the parent, which
    // carries the point, gets minus the sum of the others. One point's contributions thus cancel
    // over the atoms, apart from rounding.
    for (int c = 0; c < 3; ++c)
        gradient[3 * ip + c] -= factor * parent[c];
    // parent[] leaves out the parent's own fixed-point term, which the loop below adds to complete
    // the sum over atoms.
    if (!point)
        return;
    // Moving the point alone is moving every atom the other way.
    for (int c = 0; c < 3; ++c)
        point[c] -= factor * (parent[c] + dpp[3 * ip + c] * inv_sum - scale * dsum[3 * ip + c]);
}

} // namespace zarku
