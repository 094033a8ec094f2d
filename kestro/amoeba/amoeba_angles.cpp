/*
 * Computes three kinds of angle term with one class, whose kind field selects the geometry, the
 * entry layout and the scale factor. readparm must run first: it loads the list, parameters and
 * table, sizes the scratch arrays and sets the low bit of do_flag, and eval goes to work only when
 * do_flag is 3. Each pass of eval reads what the previous one stored: get_args turns coordinates
 * into arg and darg_dcrd, the table turns arg into fn and dfn_darg, and get_ene_frc turns these
 * into energy, forces and virial. Trigonal entries also pass through namespace variables, so two
 * trigonal evaluations must not overlap.
 */
#include "kestro/amoeba/amoeba_angles.h"

#include <cmath>
#include <string>

#include "kestro/amoeba/am_val_math.h"
#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/core/fatal.h"
#include "kestro/core/memory.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

namespace {

constexpr int out = units::run_log;
constexpr double rad_to_deg = 57.29577951308232;
constexpr double clamp = 0.999999;

inline double dot3(const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

bool am_val_angle_from_arms(const double* a, const double* c, double& theta, double* dtheta_da,
                            double* dtheta_dc) {
    const double dot = dot3(a, c), a2 = dot3(a, a), c2 = dot3(c, c);
    const double h = std::sqrt(a2 * c2);
    // Negated so that a NaN fails too; a zero arm gives h = 0 and an overflowing product gives
    // infinity.
    if (!(h > 0 && std::isfinite(h)))
        return false;
    double cosine = dot / h;
    if (cosine < -clamp)
        cosine = -clamp;
    if (cosine > clamp)
        cosine = clamp;
    theta = std::acos(cosine) * rad_to_deg;
    // Slope of theta against the cosine, taken at the clamped value so that it stays finite. For a
    // = (1, 0, 0) and c = (0, 2, 0), h is 2, theta is 90 and dtheta_da is (0, -57.3, 0): moving
    // the end of a towards c closes the angle.
    const double t = -rad_to_deg / std::sqrt(1 - cosine * cosine);
    for (int k = 0; k < 3; ++k) {
        dtheta_da[k] = t * (c[k] / h - dot * a[k] / (h * a2));
        dtheta_dc[k] = t * (a[k] / h - dot * c[k] / (h * c2));
    }
    return true;
}

namespace amoeba_trig_angles {
// The results are overwritten only on success. After false, ang and the derivatives still hold
// their previous values, so the caller must test the return before reading them.
bool am_trig_angles_getang_cenproj() {
    const double a[3] = {xic, yic, zic}, c[3] = {xkc, ykc, zkc};
    double da[3], dc[3];
    if (!am_val_angle_from_arms(a, c, ang, da, dc))
        return false;
    dang_dxic = da[0];
    dang_dyic = da[1];
    dang_dzic = da[2];
    dang_dxkc = dc[0];
    dang_dykc = dc[1];
    dang_dzkc = dc[2];
    return true;
}
} // namespace amoeba_trig_angles

// Stops at the first undefined entry and leaves the later ones unfilled, so the scratch arrays may
// be used only after -1. The entry count is the size of arg, which must match the range that
// entries covers; an empty range gives -1.
std::int64_t Angle_term::get_args(std::span<const std::int32_t> entries, const double* crd) {
    const std::size_t dim = static_cast<std::size_t>(list_dim());
    const std::size_t nd = static_cast<std::size_t>(deriv_dim());
    const std::size_t n = static_cast<std::size_t>(arg.size());
    const std::int32_t* l = entries.data();
    double* x = arg.data();
    // Turns a 1-based atom number into a pointer to its x coordinate. With dim = 5, s = 2 and k =
    // 3 it reads l[13]; atom 7 there gives crd + 18.
    const auto at = [&](std::size_t s, int k) { return crd + 3 * (l[dim * s + k] - 1); };
    switch (names_.kind) {
    case Angle_kind::regular:
        for (std::size_t s = 0; s < n; ++s) {
            const double *ra = at(s, 0), *rb = at(s, 1), *rc = at(s, 2);
            const double a[3] = {ra[0] - rb[0], ra[1] - rb[1], ra[2] - rb[2]};
            const double c[3] = {rc[0] - rb[0], rc[1] - rb[1], rc[2] - rb[2]};
            double* d = darg_dcrd.data() + nd * s;
            double theta = 0;
            if (!am_val_angle_from_arms(a, c, theta, d, d + 6))
                return static_cast<std::int64_t>(s);
            // Shifting all three atoms together leaves the angle unchanged, so the derivatives sum
            // to zero and B takes minus the other two. The call above must have filled both arm
            // slots first.
            for (int k = 0; k < 3; ++k)
                d[3 + k] = -(d[k] + d[6 + k]);
            x[s] = theta - equil_value(l[dim * s + 3]);
        }
        break;
    case Angle_kind::trigonal: {
        namespace t = amoeba_trig_angles;
        for (std::size_t s = 0; s < n; ++s) {
            const double *ra = at(s, 0), *rb = at(s, 1), *rc = at(s, 2), *rd = at(s, 3);
            double u[3], v[3], w[3], nrm[3], qu[3], qv[3];
            for (int k = 0; k < 3; ++k) {
                u[k] = ra[k] - rd[k];
                v[k] = rc[k] - rd[k];
                w[k] = rb[k] - rd[k];
            }
            if (!am_val_vec3d_get_perp_to_vecs(u, v, nrm, qu, qv))
                return static_cast<std::int64_t>(s);
            // Signed height of B over the plane, measured from D. With D at the origin, nrm = (0,
            // 0, 1) and B = (1, 2, 3), e is 3 and P is (1, 2, 0).
            const double e = dot3(w, nrm);
            const double p[3] = {rb[0] - e * nrm[0], rb[1] - e * nrm[1], rb[2] - e * nrm[2]};
            t::xic = ra[0] - p[0];
            t::yic = ra[1] - p[1];
            t::zic = ra[2] - p[2];
            t::xkc = rc[0] - p[0];
            t::ykc = rc[1] - p[1];
            t::zkc = rc[2] - p[2];
            if (!t::am_trig_angles_getang_cenproj())
                return static_cast<std::int64_t>(s);
            const double da[3] = {t::dang_dxic, t::dang_dyic, t::dang_dzic};
            const double dc[3] = {t::dang_dxkc, t::dang_dykc, t::dang_dzkc};
            // Derivative with respect to P, the vertex. Both arms lie in the plane, so gp does
            // too; moving B along the normal leaves P in place, and gp serves unchanged as the
            // derivative of B.
            const double gp[3] = {-(da[0] + dc[0]), -(da[1] + dc[1]), -(da[2] + dc[2])};
            const double wqu = dot3(w, qu), wqv = dot3(w, qv);
            double lam_a = 0, lam_c = 0;
            // P also shifts when A or C tilts the plane, which only their motion along nrm does.
            // lam_a collects the effect of A on P through the turned normal (e * qu) and the
            // changed height (wqu); lam_c does the same for C.
            for (int k = 0; k < 3; ++k) {
                lam_a -= gp[k] * (e * qu[k] + wqu * nrm[k]);
                lam_c -= gp[k] * (e * qv[k] + wqv * nrm[k]);
            }
            x[s] = t::ang - equil_value(l[dim * s + 4]);
            double* d = darg_dcrd.data() + nd * s;
            for (int k = 0; k < 3; ++k) {
                d[k] = da[k] + lam_a * nrm[k];
                d[3 + k] = gp[k];
                d[6 + k] = dc[k] + lam_c * nrm[k];
                // The da, dc and gp parts already cancel, so D only has to balance the two tilt
                // parts.
                d[9 + k] = -(lam_a + lam_c) * nrm[k];
            }
        }
        break;
    }
    case Angle_kind::opbend:
        for (std::size_t s = 0; s < n; ++s) {
            const double *ra = at(s, 0), *rb = at(s, 1), *rc = at(s, 2), *rd = at(s, 3);
            double u[3], v[3], w[3], nrm[3], qu[3], qv[3];
            for (int k = 0; k < 3; ++k) {
                u[k] = ra[k] - rd[k];
                v[k] = rc[k] - rd[k];
                w[k] = rb[k] - rd[k];
            }
            if (!am_val_vec3d_get_perp_to_vecs(u, v, nrm, qu, qv))
                return static_cast<std::int64_t>(s);
            const double dot = dot3(nrm, w), r2 = dot3(w, w), r = std::sqrt(r2);
            // With B on top of D the sine below would be 0 / 0.
            if (!(r > 0))
                return static_cast<std::int64_t>(s);
            double sine = dot / r;
            if (sine < -clamp)
                sine = -clamp;
            if (sine > clamp)
                sine = clamp;
            const double chi = std::asin(sine) * rad_to_deg;
            // The table sees the size of the bend, so both sides of the plane cost the same. A
            // sine of -0.5 gives chi = -30 and x = 30, and sigma = -1 turns the derivative round
            // to match.
            x[s] = std::abs(chi);
            const double sigma = chi < 0 ? -1.0 : 1.0;
            const double st = sigma * rad_to_deg / std::sqrt(1 - sine * sine);
            double z[3], dsdw[3];
            for (int k = 0; k < 3; ++k) {
                // dsdw is the change of the sine with w while the plane is held fixed. z is the
                // part of w / r within the plane, which sets how the sine responds when A or C
                // tilts it.
                dsdw[k] = nrm[k] / r - w[k] * dot / (r * r2);
                z[k] = w[k] / r - nrm[k] * dot / r;
            }
            const double lam_a = dot3(qu, z), lam_c = dot3(qv, z);
            double* d = darg_dcrd.data() + nd * s;
            for (int k = 0; k < 3; ++k) {
                d[k] = st * lam_a * nrm[k];
                d[3 + k] = st * dsdw[k];
                d[6 + k] = st * lam_c * nrm[k];
                // Uses the three slots just written, so it has to come last.
                d[9 + k] = -(d[k] + d[3 + k] + d[6 + k]);
            }
        }
        break;
    }
    return -1;
}

void Angle_term::get_ene_frc(std::span<const std::int32_t> entries, const double* crd,
                             double* frc) {
    const std::size_t dim = static_cast<std::size_t>(list_dim());
    // Atom count and also the offset of the parameter index, which follows the atoms: 3 for a
    // regular angle, otherwise 4.
    const std::size_t atoms = dim - 1;
    const std::int32_t* l = entries.data();
    const double f = factor();
    double e = 0;
    double w[9] = {};
    for (std::size_t s = 0; s < static_cast<std::size_t>(fn.size()); ++s) {
        // One k scales both the energy and its slope, which keeps the forces the gradient of the
        // energy.
        const double k = force_constant(l[dim * s + atoms]) * f;
        e += fn.data()[s] * k;
        am_val_add_gradient(l + dim * s, static_cast<int>(atoms), darg_dcrd.data() + 3 * atoms * s,
                            dfn_darg.data()[s] * k, crd, frc, w);
    }
    energy += e;
    for (int t = 0; t < 9; ++t)
        virial[static_cast<std::size_t>(t)] += w[t];
}

int Angle_term::readparm(int unit, std::int32_t natom) {
    const std::string_view prefix = names_.prefix;
    const int dim = list_dim();
    const bool opbend = names_.kind == Angle_kind::opbend;
    if (!amoeba_read_term_list(prefix, unit, dim, opbend ? 1 : 2, natom,
                               {do_flag, num_list, list, num_params}))
        return 0;
    const bool a = force_constant.allocate(num_params);
    // The out-of-plane bend has no equilibrium values: the short circuit counts as success and
    // leaves the array unallocated, so code for that kind must not read it.
    const bool b = opbend || equil_value.allocate(num_params);
    if (!(a && b))
        amoeba_allocation_failed("failed to allocate parms; num_params = ", num_params);
    am_val_read_force_constant(prefix, unit, all(force_constant));
    amoeba_check_force_constants(amoeba_section_name(prefix, "FORCE_CONSTANT"),
                                 all(force_constant));
    if (!opbend) {
        am_val_read_equil_value(prefix, unit, all(equil_value));
        amoeba_check_finite(amoeba_section_name(prefix, "EQUIL_VALUE"), all(equil_value));
    }
    // Scratch is sized for startlist to endlist only, so its position 0 belongs to entry
    // startlist.
    const List_range range = amoeba_get_startlist_endlist(num_list);
    startlist = range.start;
    endlist = range.end;
    const bool c1 = fn.allocate(range.count);
    const bool c2 = arg.allocate(range.count);
    const bool c3 = dfn_darg.allocate(range.count);
    const bool c4 = darg_dcrd.allocate(std::int64_t{deriv_dim()} * range.count);
    if (!(c1 && c2 && c3 && c4)) {
        units::write_line(out, "problems allocating angle scratch space ");
        mexit(out, 1);
    }
    am_val_read_ftable(prefix, unit, ftable_degree, ftable_coeff);
    // Set last, once everything eval reads is in place.
    do_flag |= 1;
    return 1;
}

void Angle_term::set_user_bit(int value) {
    amoeba_user_bit(do_flag, value);
}

void Angle_term::eval(const double* crd, double* frc, double& e, double* vir) {
    energy = 0;
    virial.fill(0);
    // The term's own energy and virial are zero by now, but the caller's e, vir and frc are left
    // alone.
    if (do_flag != 3)
        return;
    const int dim = list_dim();
    const auto entries = amoeba_entries(list, dim, startlist, endlist);
    // The whole range is checked before any force is added. bad counts from the start of the
    // range, which is why startlist goes with it into the report.
    const std::int64_t bad = get_args(entries, crd);
    if (bad >= 0)
        amoeba_geometry_stop(names_.eval_name, entries, dim, startlist, bad,
                             names_.kind == Angle_kind::regular
                                 ? "an arm has zero length (no angle)"
                                 : "A, C and D lie on one line or B meets D (no plane)");
    am_val_ftab_eval_f_df(all(ftable_coeff), all(arg), all(fn), all(dfn_darg));
    get_ene_frc(entries, crd, frc);
    amoeba_hand_over(energy, virial, e, vir);
}

void Angle_term::deallocate() {
    list.release();
    for (auto* a : {&force_constant, &equil_value, &fn, &arg, &dfn_darg, &darg_dcrd, &ftable_coeff})
        a->release();
    // With this bit clear eval returns before it reaches the released arrays; the other bits keep
    // their setting.
    do_flag &= ~1;
}

// Defines the four free functions of one module. term is looked up inside namespace ns, so each
// expansion drives its own Angle_term, and stem must match the names declared in the header.
#define KESTRO_ANGLE_MODULE(ns, stem)                                                              \
    namespace ns {                                                                                 \
    int stem##_readparm(int unit) {                                                                \
        return term.readparm(unit, memory_module::memory.natom);                                   \
    }                                                                                              \
    void stem##_set_user_bit(int value) {                                                          \
        term.set_user_bit(value);                                                                  \
    }                                                                                              \
    void stem##_eval(const double* crd, double* frc, double& energy, double* vir) {                \
        term.eval(crd, frc, energy, vir);                                                          \
    }                                                                                              \
    void stem##_deallocate() {                                                                     \
        term.deallocate();                                                                         \
    }                                                                                              \
    }

KESTRO_ANGLE_MODULE(amoeba_reg_angles, am_reg_angles)
KESTRO_ANGLE_MODULE(amoeba_trig_angles, am_trig_angles)
KESTRO_ANGLE_MODULE(amoeba_opbend_angles, am_opbend_angles)
#undef KESTRO_ANGLE_MODULE

} // namespace kestro
