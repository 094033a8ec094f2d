/*
 * Computes a buffered 14-7 energy between sites shifted toward parent atoms, with forces, virial
 * and a tail correction. The read routine loads and checks the tables, then derives the taper
 * polynomial and tail factors, and leaves them in namespace variables that the kernels share. The
 * direct and masked kernels follow one path: build both sites, drop pairs beyond the cut-off,
 * evaluate and taper the energy, then spread the force over atoms and parents. Both kernels need
 * do_flag at 3, so a completed read and the user switch must come first.
 */
#include "kestro/amoeba/amoeba_vdw.h"

#include <cmath>
#include <string>

#include "kestro/amoeba/amoeba_adjust.h"
#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/core/fatal.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/ewald/nblist.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::amoeba_vdw {

namespace {

constexpr int out = units::run_log;
constexpr double two_pi = 6.283185307179586;
// The long-range integral runs from the taper start (or the cut-off) to this distance.
constexpr double longrange_end = 60.0;
constexpr double longrange_points_per_a = 100.0;

template <class T> void create(Allocatable<T>& a, std::int64_t n) {
    if (!a.allocate(n))
        aass("ier==0", "amoeba_vdw.cpp", __LINE__);
}

std::string section(const char* prefix, const char* suffix) {
    return amoeba_section_name(prefix, suffix);
}

// Takes 1-based types and returns a 0-based offset in the column-major nt x nt tables: with nt =
// 3, row 2 and column 3 give 1 + 3 * 2 = 7.
std::size_t pair_index(std::int32_t row, std::int32_t column) {
    return static_cast<std::size_t>(row - 1) +
           static_cast<std::size_t>(num_vdw_atom_types) * static_cast<std::size_t>(column - 1);
}

bool in_range(std::int32_t atom, int m) {
    return atom >= amoeba_mdin::soft_atom_range1[m] && atom <= amoeba_mdin::soft_atom_range2[m];
}

// The check of every value that indexes or divides: types, parents, radii.
void check_parameters(std::int32_t n) {
    const std::int32_t nt = num_vdw_atom_types;
    const auto stop = [](const std::string& what) { fatal_line(" am_vdw_read_parm: " + what); };
    for (std::int32_t a = 1; a <= n; ++a) {
        const std::int32_t t = vdw_atom_type(a), p = vdw_atom_parent(a);
        if (t < 1 || t > nt)
            stop("atom " + std::to_string(a) + " has van der Waals type " + std::to_string(t) +
                 ", outside 1.." + std::to_string(nt));
        if (p < 1 || p > n)
            stop("atom " + std::to_string(a) + " has parent " + std::to_string(p) +
                 ", outside 1.." + std::to_string(n));
    }
    amoeba_check_finite(section("AMOEBA_VDW_PARENT_COORD_WEIGHT_", "LIST"),
                        all(vdw_atom_parent_crd_wt));
    amoeba_check_finite(section("AMOEBA_VDW_MIXED_RADII_", "LIST"), all(vdw_radius));
    amoeba_check_finite(section("AMOEBA_VDW_MIXED_EPSILONS_", "LIST"), all(vdw_epsilon));
    for (std::int64_t k = 1; k <= vdw_radius.size(); ++k)
        if (!(vdw_radius(k) > 0.0))
            stop("mixed radius " + std::to_string(k) + " is not positive");
    if (!std::isfinite(vdw_buf_delta) || !std::isfinite(vdw_buf_gamma))
        stop("the buffer constants are not finite numbers");
}

// The soft-core weight of a pair: lambda^expo for each range that holds exactly one of its atoms.
struct Soft_core {
    // With soft_lambda 0.5, soft_expo 4 and soft_alpha 0.5, the factor is 0.0625 and the shift 0.5
    // * 0.25 = 0.125. With no ranges the defaults 1 and 0 leave a pair unchanged.
    double factor = 1.0; // soft_lambda ** soft_expo
    double shift = 0.0;  // soft_alpha (1 - soft_lambda)^2
    Soft_core() {
        namespace o = amoeba_mdin;
        if (o::soft_line > 0) {
            factor = std::pow(o::soft_lambda, o::soft_expo);
            shift = o::soft_alpha * (1.0 - o::soft_lambda) * (1.0 - o::soft_lambda);
        }
    }
    // Scales eps; true when the pair takes the soft-core form.
    bool apply(std::int32_t i, std::int32_t j, double& eps) const {
        bool soft = false;
        // A pair wholly inside or wholly outside a range is left alone. A pair split by two ranges
        // is scaled twice, by factor squared, while the shift stays the same.
        for (int m = 0; m < amoeba_mdin::soft_line; ++m)
            if (in_range(i, m) != in_range(j, m)) {
                eps *= factor;
                soft = true;
            }
        return soft;
    }
};

// E and dE/dr tapered above the taper start when the taper is on.
Pair_energy tapered(Pair_energy p, double r, double r2) {
    if (r2 > vdw_switch_on_2 && amoeba_mdin::do_vdw_taper == 1) {
        const double s = taper_value(r);
        // Product rule for d(S E)/dr. It needs the untapered energy, so it must come before p.e is
        // scaled on the next line.
        p.de = p.e * taper_slope(r) + s * p.de;
        p.e *= s;
    }
    return p;
}

// The pair virial is symmetric, so each off-diagonal sum goes to two mirrored elements: xy, for
// instance, to 3 (row 0, column 1) and to 1 (row 1, column 0).
void add_virial(const double v[6], std::span<double, 9> virial) {
    // v: xx xy xz yy yz zz; the virial column-major.
    virial[0] += v[0];
    virial[3] += v[1];
    virial[1] += v[1];
    virial[6] += v[2];
    virial[2] += v[2];
    virial[4] += v[3];
    virial[7] += v[4];
    virial[5] += v[4];
    virial[8] += v[5];
}

// F is the force on site i, and site j receives its opposite. Because a site is (1 - w) atom + w
// parent, the chain rule shares the force in those proportions. An atom that is its own parent
// gets both shares, which add up to the whole of F, so the updates must accumulate rather than
// assign. The four contributions sum to zero.
void add_pair_force(std::span<double> frc, std::int32_t i, std::int32_t parent_i, double w_i,
                    std::int32_t j, std::int32_t parent_j, double w_j, const double F[3]) {
    double* fi = &frc[3 * static_cast<std::size_t>(i - 1)];
    double* fpi = &frc[3 * static_cast<std::size_t>(parent_i - 1)];
    double* fj = &frc[3 * static_cast<std::size_t>(j - 1)];
    double* fpj = &frc[3 * static_cast<std::size_t>(parent_j - 1)];
    for (int a = 0; a < 3; ++a) {
        fi[a] += (1.0 - w_i) * F[a];
        fpi[a] += w_i * F[a];
        fj[a] -= (1.0 - w_j) * F[a];
        fpj[a] -= w_j * F[a];
    }
}

// F is parallel to d, which makes the product symmetric and six components enough. Called with the
// site separation, not the atom separation, to match where F acts.
void add_pair_virial(double v[6], const double F[3], const double d[3]) {
    v[0] += F[0] * d[0];
    v[1] += F[0] * d[1];
    v[2] += F[0] * d[2];
    v[3] += F[1] * d[1];
    v[4] += F[1] * d[2];
    v[5] += F[2] * d[2];
}

[[noreturn]] void refuse(const std::string& what) {
    fatal_line(" am_vdw_direct_ene_frc_i: " + what);
}

} // namespace

// With rho = r/R, the energy is eps t1 (t2 - 2). At r = R without a soft shift both t1 and t2 are
// 1, so the energy is -eps. R must be nonzero.
Pair_energy buffered_14_7(double r, double R, double eps, double delta, double gamma, double soft) {
    const double rho = r / R;
    const double a = rho + delta, a2 = a * a, a6 = a2 * a2 * a2, a7 = a6 * a;
    const double b = 1.0 + delta, b2 = b * b, b7 = b2 * b2 * b2 * b;
    const double rho2 = rho * rho, rho6 = rho2 * rho2 * rho2, rho7 = rho6 * rho;
    // The shift enters both denominators, so the derivatives below keep the same form with or
    // without it.
    const double u = a7 + soft, w = rho7 + gamma + soft;
    const double t1 = b7 / u, t2 = (1.0 + gamma) / w;
    const double dt1 = -7.0 * a6 * t1 / u, dt2 = -7.0 * rho6 * t2 / w;
    // dt1 and dt2 are derivatives in rho; dividing by R turns them into a derivative in r.
    return {eps * t1 * (t2 - 2.0), eps * (t1 * dt2 + (t2 - 2.0) * dt1) / R};
}

double taper_value(double r) {
    const auto& c = taper_coeffs;
    return c[0] + r * (c[1] + r * (c[2] + r * (c[3] + r * (c[4] + r * c[5]))));
}

// Term-by-term derivative of taper_value; a change to the polynomial must be made in both, or
// forces stop matching the energy.
double taper_slope(double r) {
    const auto& c = taper_coeffs;
    return c[1] + r * (2.0 * c[2] + r * (3.0 * c[3] + r * (4.0 * c[4] + r * 5.0 * c[5])));
}

int am_vdw_read_parm(int unit, std::int32_t natom, double cut) {
    const std::int32_t n = amoeba_get_numlist("AMOEBA_VDW_ATOM_TYPES_", unit);
    // A topology without this list is not an error: only bit 1 is cleared, so the user's switch
    // survives.
    if (n < 1) {
        do_flag &= ~1;
        return 0;
    }
    if (n != natom)
        fatal_line(" am_vdw_read_parm: " + section("AMOEBA_VDW_ATOM_TYPES_", "NUM_LIST") +
                   " holds " + std::to_string(n) + " atoms, the system " + std::to_string(natom));
    create(vdw_atom_parent, n);
    create(vdw_atom_type, n);
    create(vdw_atom_parent_crd_wt, n);
    amoeba_read_list_data("AMOEBA_VDW_ATOM_TYPES_", unit, 1, n, all(vdw_atom_type));
    amoeba_read_list_data("AMOEBA_VDW_ATOM_PARENT_", unit, 1, n, all(vdw_atom_parent));
    amoeba_read_real_list_data("AMOEBA_VDW_PARENT_COORD_WEIGHT_", unit, 1, n,
                               all(vdw_atom_parent_crd_wt));
    vdw_buf_delta = amoeba_read_real_scalar("AMOEBA_VDW_BUFFER_DELTA", unit);
    vdw_buf_gamma = amoeba_read_real_scalar("AMOEBA_VDW_BUFFER_GAMMA", unit);
    num_vdw_atom_types = amoeba_get_numlist("AMOEBA_VDW_PARAMS_", unit);
    if (num_vdw_atom_types < 1) {
        units::write_list(out, {"No VDW parameters present!"});
        mexit(out, 1);
    }
    const std::int64_t nt = num_vdw_atom_types;
    amoeba_check_count(section("AMOEBA_VDW_PARAMS_", "NUM_LIST"), nt, nt, unit);
    create(vdw_epsilon, nt * nt);
    create(vdw_radius, nt * nt);
    // nt is 64-bit, so the product of the two type counts is formed without 32-bit overflow.
    amoeba_read_real_list_data("AMOEBA_VDW_MIXED_RADII_", unit, 1, num_vdw_atom_types * nt,
                               all(vdw_radius));
    amoeba_read_real_list_data("AMOEBA_VDW_MIXED_EPSILONS_", unit, 1, num_vdw_atom_types * nt,
                               all(vdw_epsilon));
    check_parameters(n);
    // The order matters: the tail integral uses the switch distances and taper coefficients set
    // here, and indexes by types already checked. Bit 1 is set last, once everything is in place.
    am_vdw_switch(cut);
    am_vdw_longrange_factor(n);
    do_flag |= 1;
    return 1;
}

void am_vdw_switch(double cut) {
    const double t = amoeba_mdin::vdw_taper;
    // Written as a negated range test so that a NaN is refused too. A fraction of 1 would make the
    // taper width zero and the divisions by D below meaningless.
    if (!(t > 0.0 && t < 1.0)) {
        units::write_list(out, {"Bad value for vdw_taper: ", t});
        units::write_list(out, {"should be fraction"});
        mexit(out, 1);
    }
    const double on = cut * t, off = cut;
    vdw_switch_on = on;
    vdw_switch_off = off;
    vdw_switch_on_2 = on * on;
    vdw_switch_off_2 = off * off;
    const double w = off - on, D = w * w * w * w * w;
    auto& c = taper_coeffs;
    // The coefficients give S = 1 at on and S = 0 at off, with zero slope at both ends, so energy
    // and force join smoothly. For on = 1 and off = 2, D is 1 and the coefficients are 32, -120,
    // 180, -130, 45, -6: they sum to 1 at r = 1, and at r = 2 give 32 - 240 + 720 - 1040 + 720 -
    // 192 = 0.
    c[0] = (off * off - 5.0 * off * on + 10.0 * on * on) * off * off * off / D;
    c[1] = -30.0 * on * on * off * off / D;
    c[2] = 30.0 * (off * off * on + on * on * off) / D;
    c[3] = -10.0 * (off * off + 4.0 * off * on + on * on) / D;
    c[4] = 15.0 * (on + off) / D;
    c[5] = -6.0 / D;
}

// Integrates, for each ordered pair of types, the energy and r dE/dr that the pair kernel leaves
// out, then weights them by the number of such atom pairs. Needs the taper and the checked tables.
void am_vdw_longrange_factor(std::int32_t n) {
    namespace o = amoeba_mdin;
    const std::int32_t nt = num_vdw_atom_types;
    create(vdw_type_count, nt);
    create(lig_type_ct, nt);
    // When both lambdas are 1 the range memberships have no effect: the tail scaling below
    // vanishes, and Soft_core has a factor of 1 and a shift of 0.
    if (o::vdw_longrange_lambda != 1.0 || o::soft_lambda != 1.0)
        o::amoeba_read_soft();
    std::fill(vdw_type_count.begin(), vdw_type_count.end(), 0);
    std::fill(lig_type_ct.begin(), lig_type_ct.end(), 0);
    for (std::int32_t a = 1; a <= n; ++a) {
        const std::int32_t t = vdw_atom_type(a);
        ++vdw_type_count(t);
        // An atom counts once for every range that holds it.
        for (int m = 0; m < o::soft_line; ++m)
            if (in_range(a, m))
                ++lig_type_ct(t);
    }
    ene_vdw_longrange_factor = vir_vdw_longrange_factor = 0.0;
    // With the taper on, the correction starts where the taper begins to remove energy; without
    // it, at the cut-off, so the branch for r below vdw_switch_off is not entered.
    const double r0 = o::do_vdw_taper == 1 ? vdw_switch_on : vdw_switch_off;
    const std::int64_t N = am_vdw_longrange_points(r0);
    // A cut-off at or past the end of the integral leaves nothing to correct.
    if (N < 1)
        return;
    const double h = (longrange_end - r0) / static_cast<double>(N);
    for (std::int32_t P = 1; P <= nt; ++P)
        for (std::int32_t Q = 1; Q <= nt; ++Q) {
            const double R = vdw_radius.data()[pair_index(Q, P)],
                         eps = vdw_epsilon.data()[pair_index(Q, P)];
            double sum_e = 0, sum_v = 0;
            for (std::int64_t k = 1; k <= N; ++k) {
                const double r = r0 + static_cast<double>(k - 1) * h;
                Pair_energy p = buffered_14_7(r, R, eps, vdw_buf_delta, vdw_buf_gamma);
                if (r < vdw_switch_off) {
                    const double s = taper_value(r);
                    // Inside the taper only the removed part, (1 - S) E, belongs to the tail. The
                    // slope is updated first because it needs the unscaled p.e.
                    p.de -= s * p.de + p.e * taper_slope(r);
                    p.e *= 1.0 - s;
                }
                // Trapezoidal weights: the first and last points count half.
                const double omega = (k == 1 || k == N) ? 0.5 : 1.0;
                sum_e += omega * r * r * p.e * h;
                sum_v += omega * r * r * r * p.de * h;
            }
            const std::int64_t nP = vdw_type_count(P), nQ = vdw_type_count(Q);
            const std::int64_t tP = lig_type_ct(P), tQ = lig_type_ct(Q);
            // M counts ordered atom pairs, with those having at least one atom in a range scaled
            // by vdw_longrange_lambda. For nP = 10, nQ = 8, tP = 2, tQ = 1 and lambda 0.5, it is
            // 80 - (10 + 14) * 0.5 = 68. The 64-bit counts keep large products from overflowing.
            const double M =
                static_cast<double>(nP * nQ) -
                static_cast<double>(tQ * nP + (nQ - tQ) * tP) * (1.0 - o::vdw_longrange_lambda);
            // The factor is 2 pi rather than 4 pi because the loops visit both (P, Q) and (Q, P),
            // which would count each pair twice.
            ene_vdw_longrange_factor += two_pi * sum_e * M;
            vir_vdw_longrange_factor += two_pi * sum_v * M;
        }
}

// From r0 = 54 this gives 600 points. A NaN fails the comparison and yields 0, so the caller skips
// the integral.
std::int64_t am_vdw_longrange_points(double r0) {
    const double points = std::round((longrange_end - r0) * longrange_points_per_a);
    return points >= 1.0 ? static_cast<std::int64_t>(points) : 0;
}

void am_vdw_direct_ene_frc_i(std::int32_t i, std::span<const std::uint32_t> pairs,
                             const std::array<double, 3>& xyz_i, const amoeba_direct::Images& im,
                             std::span<const double> crd, double& ene_vdw, std::span<double> frc,
                             std::span<double, 9> virial) {
    if (do_flag != 3)
        return;
    const auto natom = static_cast<std::size_t>(vdw_atom_type.size());
    if (i < 1 || static_cast<std::size_t>(i) > natom)
        refuse("atom " + std::to_string(i) + " is outside 1.." + std::to_string(natom));
    if (crd.size() < 3 * natom || frc.size() < 3 * natom || im.tranvec.size() < 54 ||
        im.bckptr.size() < im.imagcrds.size() / 3)
        refuse("the coordinate, force or image arrays are shorter than the system");
    const std::int32_t* type = vdw_atom_type.data();
    const std::int32_t* parent = vdw_atom_parent.data();
    const double* wt = vdw_atom_parent_crd_wt.data();
    const double* radius = vdw_radius.data();
    const double* epsilon = vdw_epsilon.data();
    const std::size_t nt = static_cast<std::size_t>(num_vdw_atom_types);
    const double delta = vdw_buf_delta, gamma = vdw_buf_gamma, off2 = vdw_switch_off_2;
    // Built afresh in every call, so it follows the current soft-core settings.
    const Soft_core soft;

    const std::size_t ii = static_cast<std::size_t>(i - 1);
    const std::int32_t pi = parent[ii];
    const double wi = wt[ii];
    const std::size_t ti = static_cast<std::size_t>(type[ii] - 1);
    double p_i[3];
    // The shift toward the parent is a difference of two crd entries, so it can be added to
    // whichever image position xyz_i holds.
    for (int a = 0; a < 3; ++a)
        p_i[a] = xyz_i[a] + wi * (crd[3 * static_cast<std::size_t>(pi - 1) + a] - crd[3 * ii + a]);
    const amoeba_direct::Sublist_images images(im, p_i, "am_vdw_direct_ene_frc_i", i);
    double e_sum = 0, v[6] = {0, 0, 0, 0, 0, 0};
    for (const std::uint32_t word : pairs) {
        const std::uint32_t image = images.image_of(word);
        const std::int32_t j = images.atom_of(image, natom);
        const std::size_t jj = static_cast<std::size_t>(j - 1);
        const std::int32_t pj = parent[jj];
        const double wj = wt[jj];
        // The partner's site: its image moved by its own reduction.
        const double* cj = &crd[3 * jj];
        const double* cpj = &crd[3 * static_cast<std::size_t>(pj - 1)];
        const double offset[3] = {wj * (cpj[0] - cj[0]), wj * (cpj[1] - cj[1]),
                                  wj * (cpj[2] - cj[2])};
        double d[3];
        images.separation(word, image, d, offset);
        const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        // The test is on the reduced sites, not the atoms, and its negated form also skips a NaN
        // distance.
        if (!(r2 < off2))
            continue;
        // The partner's type picks the row and atom i's type the column.
        const std::size_t k = static_cast<std::size_t>(type[jj] - 1) + nt * ti;
        double eps = epsilon[k];
        const double r = std::sqrt(r2);
        const bool is_soft = soft.apply(i, j, eps);
        const Pair_energy p = tapered(
            buffered_14_7(r, radius[k], eps, delta, gamma, is_soft ? soft.shift : 0.0), r, r2);
        e_sum += p.e;
        // Dividing by r here turns d into a unit vector, so F has magnitude |dE/dr| along the line
        // of sites.
        const double g = p.de / r;
        const double F[3] = {g * d[0], g * d[1], g * d[2]};
        add_pair_force(frc, i, pi, wi, j, pj, wj, F);
        add_pair_virial(v, F, d);
    }
    ene_vdw += e_sum;
    add_virial(v, virial);
}

void am_vdw_adjust_ene_frc(std::span<const double> crd, std::span<const std::int32_t> adjust_list,
                           std::span<const double> vdw_weight, double& ene_vdw,
                           std::span<double> frc, std::span<double, 9> virial) {
    // Cleared ahead of the flag test, so a switched-off term returns zero instead of the caller's
    // old value.
    ene_vdw = 0;
    if (do_flag != 3)
        return;
    const std::size_t nt = static_cast<std::size_t>(num_vdw_atom_types);
    double e_sum = 0, v[6] = {0, 0, 0, 0, 0, 0};
    // Entries come in threes; an incomplete group at the end is ignored.
    for (std::size_t n = 0; n + 2 < adjust_list.size(); n += 3) {
        const std::int32_t i = adjust_list[n], j = adjust_list[n + 1], cls = adjust_list[n + 2];
        amoeba_adjust::am_adjust_separation(crd, i, j);
        const std::int32_t pi = vdw_atom_parent(i), pj = vdw_atom_parent(j);
        const double wi = vdw_atom_parent_crd_wt(i), wj = vdw_atom_parent_crd_wt(j);
        double d[3];
        for (int a = 0; a < 3; ++a) {
            const double site_i = (1.0 - wi) * crd[3 * static_cast<std::size_t>(i - 1) + a] +
                                  wi * crd[3 * static_cast<std::size_t>(pi - 1) + a];
            const double site_j = (1.0 - wj) * crd[3 * static_cast<std::size_t>(j - 1) + a] +
                                  wj * crd[3 * static_cast<std::size_t>(pj - 1) + a];
            d[a] = site_j - site_i;
        }
        const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        if (!(r2 < vdw_switch_off_2))
            continue;
        // The row is atom i's type here, the reverse of the direct kernel, so the two agree on a
        // pair's parameters as long as the mixed tables are symmetric.
        const std::size_t k = static_cast<std::size_t>(vdw_atom_type(i) - 1) +
                              nt * static_cast<std::size_t>(vdw_atom_type(j) - 1);
        const double r = std::sqrt(r2);
        // The energy is linear in eps, so the class weight (classes count from 1) scales energy
        // and force alike: 0.5 halves both.
        const Pair_energy p = tapered(buffered_14_7(r, vdw_radius.data()[k],
                                                    vdw_epsilon.data()[k] * vdw_weight[cls - 1],
                                                    vdw_buf_delta, vdw_buf_gamma),
                                      r, r2);
        e_sum += p.e;
        const double g = p.de / r;
        const double F[3] = {g * d[0], g * d[1], g * d[2]};
        add_pair_force(frc, i, pi, wi, j, pj, wj, F);
        add_pair_virial(v, F, d);
    }
    ene_vdw = e_sum;
    add_virial(v, virial);
}

void am_vdw_longrange_ene(double& ene_vdw_longrange, std::span<double, 9> virial) {
    ene_vdw_longrange = 0;
    if (do_flag != 3 || amoeba_mdin::do_vdw_longrange != 1)
        return;
    const double V = ewald::unitcell.volume;
    if (!(V > 0.0))
        return;
    ene_vdw_longrange = ene_vdw_longrange_factor / V;
    // The factor holds the integral of r dE/dr, the trace of the virial. An isotropic tail shares
    // it equally among the three diagonal elements, hence the 3.
    const double w = vir_vdw_longrange_factor / (3.0 * V);
    virial[0] += w;
    virial[4] += w;
    virial[8] += w;
}

void am_vdw_set_user_bit(int value) {
    amoeba_user_bit(do_flag, value);
}

void am_vdw_deallocate() {
    for (Allocatable<std::int32_t>* a :
         {&vdw_atom_type, &vdw_atom_parent, &vdw_type_count, &lig_type_ct})
        a->release();
    for (Allocatable<double>* a : {&vdw_atom_parent_crd_wt, &vdw_radius, &vdw_epsilon})
        a->release();
    num_vdw_atom_types = 0;
    ene_vdw_longrange_factor = vir_vdw_longrange_factor = 0.0;
    // The user bit stays set, so a later successful read brings the term back to 3 without
    // switching it on again.
    do_flag &= ~1;
}

} // namespace kestro::amoeba_vdw
