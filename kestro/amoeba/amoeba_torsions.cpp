/*
 * Evaluates periodic torsion energies of three kinds with one class: the plain four-atom torsion,
 * the stretch-torsion, which multiplies the periodic factor by the stretch of the central bond,
 * and the pi-torsion, which takes the dihedral between the normals of two atom planes. readparm
 * loads the list and parameters and sizes the scratch arrays. eval runs get_args, then bond_arg
 * for the stretch kind alone, then func and get_ene_frc; later stages rely on the earlier ones.
 * The angle itself is never formed, as its cosine and sine suffice.
 */
#include "kestro/amoeba/amoeba_torsions.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kestro/amoeba/am_val_math.h"
#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/core/am_val_geom_torsion.h"
#include "kestro/core/fatal.h"
#include "kestro/core/memory.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

namespace {

constexpr int out = units::run_log;

inline double dot3(const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The periodicity as the cosine factor uses it: the stored value rounded half away from zero.
int rounded_periodicity(double p) {
    return static_cast<int>(std::round(p));
}

} // namespace

// Fills cosarg, sinarg and darg_dcrd, and returns the position of the first entry with an
// undefined angle, or -1. The gradient takes 12 values per entry for the four-atom kinds and 18
// for the pi-torsion.
std::int64_t Torsion_term::get_args(std::span<const std::int32_t> entries, const double* crd) {
    const std::size_t na = static_cast<std::size_t>(atoms()), dim = na + 1;
    const std::size_t n = static_cast<std::size_t>(fn.size());
    const std::int32_t* l = entries.data();
    // Entries are dim integers wide, with the parameter index last, and atom numbers are 1-based.
    // With dim = 5, s = 2 and k = 1 the atom number is l[11].
    const auto at = [&](std::size_t s, std::size_t k) { return crd + 3 * (l[dim * s + k] - 1); };
    double* ca = cosarg.data();
    double* sa = sinarg.data();
    if (names_.kind != Torsion_kind::pi_torsion) {
        for (std::size_t s = 0; s < n; ++s) {
            double x[12];
            for (std::size_t k = 0; k < 4; ++k) {
                const double* r = at(s, k);
                x[3 * k] = r[0];
                x[3 * k + 1] = r[1];
                x[3 * k + 2] = r[2];
            }
            if (!am_val_geom_torsion(x, darg_dcrd.data() + 12 * s, ca[s], sa[s]))
                return static_cast<std::int64_t>(s);
        }
        return -1;
    }
    for (std::size_t s = 0; s < n; ++s) {
        const double *r1 = at(s, 0), *r2 = at(s, 1), *r3 = at(s, 2), *r4 = at(s, 3), *r5 = at(s, 4),
                     *r6 = at(s, 5);
        double a[3], b[3], c[3], e[3];
        // The first two atoms are taken relative to the fourth, the last two relative to the
        // third. Both central atoms therefore also move a normal, which adds terms to their
        // gradients below.
        for (int k = 0; k < 3; ++k) {
            a[k] = r1[k] - r4[k];
            b[k] = r2[k] - r4[k];
            c[k] = r5[k] - r3[k];
            e[k] = r6[k] - r3[k];
        }
        double n1[3], u1[3], w1[3], n2[3], u2[3], w2[3];
        if (!am_val_vec3d_get_perp_to_vecs(a, b, n1, u1, w1) ||
            !am_val_vec3d_get_perp_to_vecs(c, e, n2, u2, w2))
            return static_cast<std::int64_t>(s);
        // The normals erected at C and D: P1 = C + N1, P2 = C, P3 = D, P4 = D + N2.
        double p[12], g[12];
        for (int k = 0; k < 3; ++k) {
            p[k] = r3[k] + n1[k];
            p[3 + k] = r3[k];
            p[6 + k] = r4[k];
            p[9 + k] = r4[k] + n2[k];
        }
        if (!am_val_geom_torsion(p, g, ca[s], sa[s]))
            return static_cast<std::int64_t>(s);
        // An outer atom acts on the angle only by tilting its normal, and only its motion along
        // that normal does so. The gradient at the normal's tip, projected on u and w, gives the
        // size; the direction is n.
        const double s1a = dot3(g, u1), s1b = dot3(g, w1);
        const double s2a = dot3(g + 9, u2), s2b = dot3(g + 9, w2);
        double* d = darg_dcrd.data() + 18 * s;
        for (int k = 0; k < 3; ++k) {
            d[k] = s1a * n1[k];
            d[3 + k] = s1b * n1[k];
            // The third atom carries P1 and P2 directly and enters c and e with a minus sign, so
            // it takes minus the sum of the last two atoms' terms; the fourth mirrors it. Those
            // terms cancel over the six atoms, so the total gradient is the sum of the four parts
            // of g.
            d[6 + k] = g[k] + g[3 + k] - (s2a + s2b) * n2[k];
            d[9 + k] = g[6 + k] + g[9 + k] - (s1a + s1b) * n1[k];
            d[12 + k] = s2a * n2[k];
            d[15 + k] = s2b * n2[k];
        }
    }
    return -1;
}

// The fixed stride of 5 holds because eval calls this for the four-atom stretch kind only. arg2 is
// a signed deviation: a bond of 1.54 with a reference of 1.50 gives 0.04, and a compressed bond
// gives a negative value.
void Torsion_term::bond_arg(std::span<const std::int32_t> entries, const double* crd) {
    const std::int32_t* l = entries.data();
    const std::size_t n = static_cast<std::size_t>(arg2.size());
    for (std::size_t s = 0; s < n; ++s) {
        const double* rb = crd + 3 * (l[5 * s + 1] - 1);
        const double* rc = crd + 3 * (l[5 * s + 2] - 1);
        const double d[3] = {rb[0] - rc[0], rb[1] - rc[1], rb[2] - rc[2]};
        // Not zero: the angle stage already refused a zero central bond.
        const double r = std::sqrt(dot3(d, d));
        arg2.data()[s] = r - bond_equil_value(l[5 * s + 4]);
        double* g = darg2_dcrd.data() + 6 * s;
        for (int k = 0; k < 3; ++k) {
            g[k] = d[k] / r;
            g[3 + k] = -d[k] / r;
        }
    }
}

void Torsion_term::func(std::span<const std::int32_t> entries) {
    const std::size_t dim = static_cast<std::size_t>(atoms()) + 1;
    const std::int32_t* l = entries.data();
    const std::size_t n = static_cast<std::size_t>(fn.size());
    // The plain torsion halves its constant here, so the stored array stays as loaded. A constant
    // of 2 gives fn a range of 0 to 2, against 0 to 4 for the other kinds.
    const double half = names_.kind == Torsion_kind::torsion ? 0.5 : 1.0;
    for (std::size_t s = 0; s < n; ++s) {
        const std::int32_t t = l[dim * s + dim - 1];
        const int m = rounded_periodicity(periodicity(t));
        const double c1 = cosarg.data()[s], s1 = sinarg.data()[s];
        double cn = c1, sn = s1;
        // Builds the cosine and sine of m times the angle by the angle-sum formulas, one multiple
        // per pass; m = 1 needs none. The new cosine waits in c because the sine still needs the
        // old one. At 60 degrees the pairs run (0.5, 0.866), (-0.5, 0.866), (-1, 0).
        for (int k = 2; k <= m; ++k) {
            const double c = c1 * cn - s1 * sn;
            sn = s1 * cn + sn * c1;
            cn = c;
        }
        const double k = half * force_constant(t);
        // This is k (1 + cos(m angle - phase)), expanded with the stored phase cosine and sine. At
        // 60 degrees with m = 3 and phase 0, cn is -1 and fn is 0, its minimum for a positive k.
        fn.data()[s] = k * (1 + cn * cosphase(t) + sn * sinphase(t));
        // The rounded periodicity, as in the energy: the derivative of the same cosine.
        dfn_darg.data()[s] = k * m * (cn * sinphase(t) - sn * cosphase(t));
    }
}

void Torsion_term::get_ene_frc(std::span<const std::int32_t> entries, const double* crd,
                               double* frc) {
    const int na = atoms();
    const std::size_t dim = static_cast<std::size_t>(na) + 1;
    const std::int32_t* l = entries.data();
    const std::size_t n = static_cast<std::size_t>(fn.size());
    const std::size_t nd = 3 * static_cast<std::size_t>(na);
    double e = 0;
    double w[9] = {};
    if (names_.kind == Torsion_kind::stretch_torsion) {
        for (std::size_t s = 0; s < n; ++s) {
            // The energy is a product, so its gradient has two parts: the torsion's, scaled by the
            // stretch, over all four atoms, and the bond's, scaled by the periodic factor, over
            // the middle two.
            const double stretch = arg2.data()[s], f = fn.data()[s];
            e += stretch * f;
            const std::int32_t* a = l + dim * s;
            am_val_add_gradient(a, 4, darg_dcrd.data() + nd * s, stretch * dfn_darg.data()[s], crd,
                                frc, w);
            am_val_add_gradient(a + 1, 2, darg2_dcrd.data() + 6 * s, f, crd, frc, w);
        }
    } else {
        for (std::size_t s = 0; s < n; ++s) {
            e += fn.data()[s];
            am_val_add_gradient(l + dim * s, na, darg_dcrd.data() + nd * s, dfn_darg.data()[s], crd,
                                frc, w);
        }
    }
    energy += e;
    for (int t = 0; t < 9; ++t)
        virial[static_cast<std::size_t>(t)] += w[t];
}

// Returns 0 before allocating parameters when the list reader declines, and 1 when the term is
// ready. bond_equil_value, arg2 and darg2_dcrd are allocated for the stretch kind only.
int Torsion_term::readparm(int unit, std::int32_t natom) {
    const std::string_view prefix = names_.prefix;
    const bool stretch = names_.kind == Torsion_kind::stretch_torsion;
    const int dim = atoms() + 1;
    if (!amoeba_read_term_list(prefix, unit, dim, stretch ? 4 : 3, natom,
                               {do_flag, num_list, list, num_params}))
        return 0;
    Allocatable<double> phase;
    const bool a = force_constant.allocate(num_params);
    const bool b = periodicity.allocate(num_params);
    const bool c = cosphase.allocate(num_params);
    const bool d = sinphase.allocate(num_params);
    const bool p = phase.allocate(num_params);
    const bool r = !stretch || bond_equil_value.allocate(num_params);
    if (!(a && b && c && d && p && r)) {
        if (stretch)
            aass("ier==0", __FILE__, __LINE__);
        amoeba_allocation_failed("failed to allocate parms; num_params = ", num_params);
    }
    am_val_read_force_constant(prefix, unit, all(force_constant));
    am_val_read_periodicity(prefix, unit, all(periodicity));
    am_val_read_phase(prefix, unit, all(phase));
    amoeba_check_force_constants(amoeba_section_name(prefix, "FORCE_CONSTANT"),
                                 all(force_constant));
    amoeba_check_finite(amoeba_section_name(prefix, "PERIODICITY"), all(periodicity));
    amoeba_check_finite(amoeba_section_name(prefix, "PHASE"), all(phase));
    if (stretch) {
        am_val_read_equil_value("AMOEBA_STRETCH_TORSION_BOND_", unit, all(bond_equil_value));
        amoeba_check_finite("AMOEBA_STRETCH_TORSION_BOND_EQUIL_VALUE", all(bond_equil_value));
    }
    // The cosine factor is defined for periodicities 1 to 10: refused here rather than at the
    // first evaluation.
    for (const double v : periodicity) {
        // The limit applies to the rounded value: 10.4 passes as 10, while 10.5 is refused as 11.
        // The negated test would also refuse a NaN, and the clamp keeps a huge value within the
        // range of the 64-bit cast.
        const double m = std::round(v);
        if (!(m >= 1 && m <= 10))
            amoeba_stop_value(std::string(names_.func_name) + ": degreee too big: ",
                              static_cast<std::int64_t>(std::clamp(m, -1e18, 1e18)));
    }
    // Evaluation needs only the cosine and sine of the phase, so they are formed once here and the
    // phase angles are dropped.
    for (std::int32_t t = 1; t <= num_params; ++t) {
        cosphase(t) = std::cos(phase(t));
        sinphase(t) = std::sin(phase(t));
    }
    phase.release();
    const List_range range = amoeba_get_startlist_endlist(num_list);
    startlist = range.start;
    endlist = range.end;
    const std::int64_t count = range.count;
    bool ok = cosarg.allocate(count) && sinarg.allocate(count) && fn.allocate(count) &&
              dfn_darg.allocate(count) && darg_dcrd.allocate(3 * atoms() * count);
    if (stretch) {
        ok = ok && arg2.allocate(count) && darg2_dcrd.allocate(6 * count);
        if (!ok)
            aass("ier==0", __FILE__, __LINE__);
    }
    if (!ok) {
        units::write_line(out, "problems allocating angle scratch space ");
        mexit(out, 1);
    }
    do_flag |= 1;
    return 1;
}

void Torsion_term::set_user_bit(int value) {
    amoeba_user_bit(do_flag, value);
}

void Torsion_term::eval(const double* crd, double* frc, double& e, double* vir) {
    energy = 0;
    virial.fill(0);
    // Both low bits of do_flag are needed, one of which readparm sets. The caller's energy, forces
    // and virial stay as they were on this return.
    if (do_flag != 3)
        return;
    const int dim = atoms() + 1;
    const auto entries = amoeba_entries(list, dim, startlist, endlist);
    // An entry without a dihedral is reported before any force is added. The test also protects
    // bond_arg, which divides by the central bond length.
    const std::int64_t bad = get_args(entries, crd);
    if (bad >= 0)
        amoeba_geometry_stop(
            names_.eval_name, entries, dim, startlist, bad,
            names_.kind == Torsion_kind::pi_torsion
                ? "a plane's atoms lie on one line, or the central bond has zero length or lies "
                  "along a normal (no dihedral)"
                : "the central bond has zero length or an outer atom lies on its line (no "
                  "dihedral)");
    if (names_.kind == Torsion_kind::stretch_torsion)
        bond_arg(entries, crd);
    func(entries);
    get_ene_frc(entries, crd, frc);
    amoeba_hand_over(energy, virial, e, vir);
}

void Torsion_term::deallocate() {
    list.release();
    for (auto* a : {&force_constant, &periodicity, &cosphase, &sinphase, &bond_equil_value, &cosarg,
                    &sinarg, &fn, &dfn_darg, &darg_dcrd, &arg2, &darg2_dcrd})
        a->release();
    // With this bit cleared eval returns before it reads the released arrays, until readparm sets
    // it again.
    do_flag &= ~1;
}

// Writes one module's free functions around the `term` found in its namespace. The user-bit
// function's name is passed whole because am_stretch_torsions_suser_bit does not follow the
// pattern of the other two. The atom count is read at the call, so it must be set before readparm.
#define KESTRO_TORSION_MODULE(ns, stem, user_bit)                                                  \
    namespace ns {                                                                                 \
    int stem##_readparm(int unit) {                                                                \
        return term.readparm(unit, memory_module::memory.natom);                                   \
    }                                                                                              \
    void user_bit(int value) {                                                                     \
        term.set_user_bit(value);                                                                  \
    }                                                                                              \
    void stem##_eval(const double* crd, double* frc, double& energy, double* vir) {                \
        term.eval(crd, frc, energy, vir);                                                          \
    }                                                                                              \
    void stem##_deallocate() {                                                                     \
        term.deallocate();                                                                         \
    }                                                                                              \
    }

KESTRO_TORSION_MODULE(amoeba_torsions, am_torsions, am_torsions_set_user_bit)
KESTRO_TORSION_MODULE(amoeba_stretch_torsions, am_stretch_torsions, am_stretch_torsions_suser_bit)
KESTRO_TORSION_MODULE(amoeba_pitorsions, am_pitorsions, am_pitorsions_set_user_bit)
#undef KESTRO_TORSION_MODULE

} // namespace kestro
