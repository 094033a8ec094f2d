// The masked pairs' multipole kernels: energies, forces and torque field, the permanent-field
// corrections with their dipole tensors, and the dipole-field sweep over those tensors.
#include <algorithm>
#include <cmath>
#include <string>

#include "kestro/amoeba/amoeba_adjust.h"
#include "kestro/amoeba/amoeba_induced.h"
#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/amoeba/amoeba_multipoles.h"
#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/amoeba/amoeba_tensor.h"
#include "kestro/amoeba/amoeba_vdw.h"
#include "kestro/core/fatal.h"
#include "kestro/ewald/ips.h"
#include "kestro/ewald/short_ene_pair.h"
#include "kestro/output/timers.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::amoeba_adjust {

namespace {

namespace tn = amoeba_tensor;
using amoeba_direct::Ewald_switch;
using amoeba_direct::Sites;
using amoeba_multipoles::coulomb_const_kcal_per_mole;

constexpr int out = units::run_log;

using tn::plus_table;
using tn::second_table;

[[noreturn]] void refuse(const char* routine, const std::string& what) {
    fatal_line(" " + std::string(routine) + ": " + what);
}

// The per-atom arrays cover the system of the multipole records, and every entry names two
// distinct atoms of it and a class of the tables.
std::size_t check_entries(const char* routine, std::int32_t count,
                          std::span<const std::int32_t> list, std::span<const double> crd,
                          const Sites& s, bool dipoles) {
    // Ten multipole values are held per atom, so 300 values mean 30 atoms. Every other per-atom
    // array is measured against this number.
    const std::size_t natom = s.global_multipole.size() / 10;
    const auto need = [&](const char* name, std::size_t have, std::size_t want) {
        if (have < want)
            refuse(routine, std::string(name) + " holds " + std::to_string(have) + " values, " +
                                std::to_string(want) + " needed");
    };
    // A negative count must become 0 before the conversion, since as an unsigned number it would
    // turn into a huge entry count.
    const auto n = static_cast<std::size_t>(std::max(count, 0));
    need("the masked-pair list", list.size(), 3 * n);
    need("the coordinates", crd.size(), 3 * natom);
    need("sq_polinv", s.sq_polinv.size(), natom);
    need("is_polarizable", s.is_polarizable.size(), natom);
    // Only the energy kernels read the induced dipoles and add to the torque field. The
    // permanent-field kernels pass false, so they do not depend on the size of those arrays.
    if (dipoles) {
        need("ind_dip_d", s.ind_dip_d.size(), 3 * natom);
        need("ind_dip_p", s.ind_dip_p.size(), 3 * natom);
        need("torque_field", s.torque_field.size(), 10 * natom);
    }
    // The whole list is walked before any pair is evaluated. pair_of and the kernels index
    // coordinates, multipoles and weight tables straight from these three numbers, so an entry let
    // through here would be read out of range later.
    for (std::size_t e = 0; e < n; ++e) {
        const std::int32_t i = list[3 * e], j = list[3 * e + 1], c = list[3 * e + 2];
        const auto inside = [&](std::int32_t a) {
            return a >= 1 && static_cast<std::size_t>(a) <= natom;
        };
        if (!inside(i) || !inside(j) || i == j || c < 1 || c > num_classes)
            refuse(routine, "entry " + std::to_string(e + 1) + " (atoms " + std::to_string(i) +
                                " and " + std::to_string(j) + ", class " + std::to_string(c) +
                                ") is not a pair of distinct atoms of 1.." + std::to_string(natom) +
                                " with a class of 1.." + std::to_string(num_classes));
    }
    return natom;
}

// One entry's geometry: i and j are the atom numbers from 1, used in messages, ii and jj the same
// atoms from 0, used as array offsets, and c the class from 1. d points from i to j, which fixes
// the sign of every odd-order tensor term and of the forces.
struct Pair {
    std::int32_t i, j, c;
    std::size_t ii, jj;
    std::array<double, 3> d;
    double r, rinv2;
};

Pair pair_of(const char* routine, std::span<const double> crd, std::span<const std::int32_t> list,
             std::size_t e) {
    Pair p;
    p.i = list[3 * e];
    p.j = list[3 * e + 1];
    p.c = list[3 * e + 2];
    p.ii = static_cast<std::size_t>(p.i - 1);
    p.jj = static_cast<std::size_t>(p.j - 1);
    p.d = am_adjust_separation(crd, p.i, p.j);
    const double r2 = p.d[0] * p.d[0] + p.d[1] * p.d[1] + p.d[2] * p.d[2];
    // Written as a negated comparison so that a NaN distance is refused as well as a zero one. It
    // must precede the division below.
    if (!(r2 > 0.0))
        refuse(routine, "masked atoms " + std::to_string(p.i) + " and " + std::to_string(p.j) +
                            " lie at the same position");
    p.r = std::sqrt(r2);
    p.rinv2 = 1.0 / r2;
    return p;
}

// The Ewald form's switch: S and S' at ee_switch_scale r by eedmeth 1 to 3, the knot a table
// lookup reads checked against the table.
struct Ewald_form {
    // The switch is held by reference and must outlive the form; the constants for the table
    // lookups are derived once, at construction, and reused for every pair.
    const Ewald_switch& sw;
    const char* routine;
    ewald::Elec_constants c;
    Ewald_form(const Ewald_switch& s, const char* name)
        : sw(s), routine(name), c(amoeba_direct::switch_constants(s)) {}
    // B_0 .. B_5 of the screened Coulomb function at the pair's distance.
    std::array<double, 6> screened(const Pair& p) const {
        const double x = sw.ee_switch_scale * p.r;
        double s = 0, ds = 0;
        if (sw.eedmeth == 1 || sw.eedmeth == 2) {
            const double u = sw.eedtbdns * x;
            // A knot takes four reals in the cubic table and two in the linear one, so 4000 reals
            // make 1000 cubic knots.
            const std::size_t reals = sw.eedmeth == 1 ? 4 : 2;
            const std::size_t knots =
                (sw.eedmeth == 1 ? sw.cubic.size() : sw.linear.size()) / reals;
            // Knot int(u) + 1 of the cubic table, knots int(u + 1) and the next of the linear one.
            const double last = sw.eedmeth == 1 ? u + 1.0 : u + 2.0;
            // The bound is tested on the unrounded u. For u = 5.3 the cubic lookup reads knot 6
            // and the test asks for 6.3 <= knots, so 7 knots pass and 6 are refused; the linear
            // lookup reads knots 6 and 7 and needs 7.3 <= knots. The negated form also refuses a
            // NaN.
            if (!(u >= 0.0) || !(last <= static_cast<double>(knots)))
                refuse(routine, "masked atoms " + std::to_string(p.i) + " and " +
                                    std::to_string(p.j) + " are " + ffmt::format("(f0.4)", {p.r}) +
                                    " A apart, beyond the switch table's " + std::to_string(knots) +
                                    " knots");
            if (sw.eedmeth == 1)
                ewald::cubic_switch(c, x, s, ds);
            else
                ewald::linear_switch(c, x, s, ds);
        } else {
            // Reached with eedmeth 3, because the kernels run check_method before the first call.
            // No table is read here, so there is no upper limit on the distance to test.
            ewald::get_ee_func(x, s, ds, sw.ee_type);
        }
        return amoeba_direct::ewald_radial(s, ds, sw.ee_switch_scale, sw.ew_coeff, p.r, p.rinv2);
    }
};

// Stops the run before any accumulator changes when the Ewald form has no switch.
void check_method(const Ewald_switch& sw, std::int32_t count, const char* eedmeth4_line,
                  const char* routine) {
    // An empty list passes whatever the method is, since no switch would be evaluated for it.
    if (count <= 0)
        return;
    if (sw.eedmeth == 4) {
        units::write_list(out, {eedmeth4_line});
        mexit(out, 1);
    }
    if (sw.eedmeth < 1 || sw.eedmeth > 3)
        refuse(routine,
               "eedmeth " + std::to_string(sw.eedmeth) + " gives the Ewald form no switch");
}

// (-1)^n (2n - 1)!! / r^(2n + 1): the radial values of 1/r, n = 0..5.
std::array<double, 6> coulomb_values(const Pair& p) {
    std::array<double, 6> k;
    // r / r^2 gives 1/r without another division. The recurrence runs on magnitudes and the odd
    // orders are negated only afterwards; negating inside the loop would carry the sign into the
    // next order. For r = 2 the values begin 0.5, -0.125, 0.09375.
    k[0] = p.r * p.rinv2;
    k[1] = k[0] * p.rinv2;
    for (int n = 2; n < 6; ++n)
        k[n] = (2 * n - 1) * k[n - 1] * p.rinv2;
    for (int n = 1; n < 6; n += 2)
        k[n] = -k[n];
    return k;
}

// The radial values of 1/r scaled by the Thole complements, g_1 .. g_4 (g_0 unused).
std::array<double, 5> thole_values(const Pair& p, double thole, const Sites& s) {
    // A is the Thole coefficient times r^3 and both atoms' sq_polinv factors. The results carry
    // the same signs and factors (1, 3, 15, 105) as coulomb_values, so a complement of 1 gives g_n
    // equal to the bare 1/r value and a complement of 0 gives no damping. That match is what lets
    // the callers subtract w g_n from w f^K_n term by term.
    const double A = thole * p.r * p.r * p.r * s.sq_polinv[p.ii] * s.sq_polinv[p.jj];
    const auto [l3, l5, l7, l9] = amoeba_direct::thole_complements(A);
    const double r3 = p.rinv2 / p.r, r5 = r3 * p.rinv2, r7 = r5 * p.rinv2, r9 = r7 * p.rinv2;
    return {0.0, -l3 * r3, 3.0 * l5 * r5, -15.0 * l7 * r7, 105.0 * l9 * r9};
}

// A block's radial values before the Thole share: the Ewald form (f^E - f^K) + w f^K, the
// isotropic periodic sum form nbips::fipsmdq(r, w).
struct Ewald_block {
    // fe holds the screened values and fk the bare 1/r values, both with alternating signs. A
    // weight of 1 returns fe, and a weight of 0 still leaves fe - fk, the removal of the pair's
    // reciprocal share. With fe = 0.3, fk = 0.5 and w = 0.5 the result is -0.2 + 0.25 = 0.05.
    std::array<double, 6> fe, fk;
    void operator()(double w, double* f) const {
        for (int n = 0; n < 6; ++n)
            f[n] = (fe[n] - fk[n]) + w * fk[n];
    }
};
struct Ips_block {
    // Only the distance is kept, so the polynomial is evaluated anew for every weight: up to four
    // times per pair in ene_pair.
    double r;
    void operator()(double w, double* f) const {
        nbips::fipsmdq(r, w, f[0], f[1], f[2], f[3], f[4], f[5]);
    }
};

// A polarization block's radial values: the base less w g_n for n = 1..top, f_0 unused.
template <class Block>
void damped(const Block& base, double w, const std::array<double, 5>& g, int top, double* f) {
    base(w, f);
    // Order 0 couples charge with charge only, and each block built from these values has an
    // induced dipole on one side, so the entry is never needed. Orders above top stay undamped, so
    // top must be at least the order of the tensor built from f.
    f[0] = 0.0;
    for (int n = 1; n <= top; ++n)
        f[n] -= w * g[n];
}

// Adds one pair's energy, forces, virial and torque field in three blocks, each with its own
// weights and its own tensor. The tensor order is the sum of the highest moments on both sides
// plus one for the force: quadrupole with quadrupole needs 5, induced dipole with quadrupole 4,
// and two induced dipoles 3. Sums are kept without the Coulomb constant until the end.
template <class Block>
void ene_pair(const Block& base, const Pair& p, double thole, const Sites& s,
              const Multipole_weights& w, double& e_perm, double& e_ind, std::span<double> frc,
              double* vir) {
    const std::size_t c = static_cast<std::size_t>(p.c - 1);
    const double x = p.d[0], y = p.d[1], z = p.d[2];
    const double* Mi = &s.global_multipole[10 * p.ii];
    const double* Mj = &s.global_multipole[10 * p.jj];
    double* torque_i = &s.torque_field[10 * p.ii];
    double* torque_j = &s.torque_field[10 * p.jj];
    const bool pol_i = s.is_polarizable[p.ii] != 0, pol_j = s.is_polarizable[p.jj] != 0;

    // Permanent block.
    double f[6];
    base(w.mpole[c], f);
    double T[tn::num_entries];
    tn::derivative_tensor<5>(f, x, y, z, T);
    double phi[20];
    // Twenty values reach third order, because plus_table raises each of atom i's ten moments by
    // one derivative, and a quadrupole component is already second order. At atom j ten suffice:
    // they only feed the torque field, and the force on j is taken as the opposite of the force on
    // i.
    tn::field_at_i<20, 0, 9>(T, Mj, phi);
    double ep = 0, G[3] = {0, 0, 0};
    for (int k = 0; k < 10; ++k) {
        ep += Mi[k] * phi[k];
        // G is the derivative of the pair energy with respect to atom i's position, so it is later
        // subtracted from i's force and added to j's.
        for (int a = 0; a < 3; ++a)
            G[a] += Mi[k] * phi[plus_table[k][a]];
        torque_i[k] += phi[k];
    }
    double psi[10];
    tn::field_at_j<10, 0, 9>(T, Mi, psi);
    for (int k = 0; k < 10; ++k)
        torque_j[k] += psi[k];

    double ed = 0, F[3] = {0, 0, 0};
    // With no polarizable atom the pair has only its permanent block, and the Thole values are not
    // computed at all.
    if (pol_i || pol_j) {
        const std::array<double, 5> g = thole_values(p, thole, s);
        // Slot 0 is the charge position of the moment layout and is held at zero, which puts the
        // dipole at 1..3 where the field routines and the index tables expect it.
        const double di[4] = {0, s.ind_dip_d[3 * p.ii], s.ind_dip_d[3 * p.ii + 1],
                              s.ind_dip_d[3 * p.ii + 2]};
        const double pi[4] = {0, s.ind_dip_p[3 * p.ii], s.ind_dip_p[3 * p.ii + 1],
                              s.ind_dip_p[3 * p.ii + 2]};
        const double dj[4] = {0, s.ind_dip_d[3 * p.jj], s.ind_dip_d[3 * p.jj + 1],
                              s.ind_dip_d[3 * p.jj + 2]};
        const double pj[4] = {0, s.ind_dip_p[3 * p.jj], s.ind_dip_p[3 * p.jj + 1],
                              s.ind_dip_p[3 * p.jj + 2]};
        // The polar block (d set, with its energy) and the direct block (p set): each set's
        // coupling to the partner's permanent multipoles.
        const auto coupling = [&](double weight, const double* mu_i, const double* mu_j,
                                  bool energy) {
            double fb[6];
            damped(base, weight, g, 4, fb);
            double D[tn::entries_to_order(4)];
            tn::derivative_tensor<4>(fb, x, y, z, D);
            // Atom i's induced dipole in the field of j's permanent moments. Ten values are enough
            // here, since a dipole raised by one derivative reaches only second order.
            if (pol_i) {
                double ph[10];
                tn::field_at_i<10, 0, 9>(D, Mj, ph);
                for (int a = 0; a < 3; ++a) {
                    // The energy is half of the d dipoles' coupling alone. The force takes one
                    // half from each set, so with equal dipoles and equal weights the two calls
                    // add up to one full coupling while the energy is still counted once.
                    if (energy)
                        ed += 0.5 * mu_i[1 + a] * ph[1 + a];
                    for (int b = 0; b < 3; ++b)
                        F[a] += 0.5 * mu_i[1 + b] * ph[second_table[a][b]];
                }
                double ps[10];
                // The induced dipole also produces a field at the partner's permanent moments. It
                // goes into the torque field with the same factor 0.5 as the force, so the two
                // must be changed together.
                tn::field_at_j<10, 1, 3>(D, mu_i, ps);
                for (int k = 0; k < 10; ++k)
                    torque_j[k] += 0.5 * ps[k];
            }
            if (pol_j) {
                double ph[20];
                // The mirrored case needs twenty values, because atom i's permanent moments
                // include the quadrupole and the force adds one more derivative.
                tn::field_at_i<20, 1, 3>(D, mu_j, ph);
                for (int k = 0; k < 10; ++k) {
                    if (energy)
                        ed += 0.5 * Mi[k] * ph[k];
                    for (int a = 0; a < 3; ++a)
                        F[a] += 0.5 * Mi[k] * ph[plus_table[k][a]];
                    torque_i[k] += 0.5 * ph[k];
                }
            }
        };
        // The pairing is crosswise to the field pass: here the d dipoles go with the polar weight
        // and the p dipoles with the direct weight, while permfield builds field_d with the direct
        // weight and field_p with the polar weight. Changing one side alone would make forces and
        // energies disagree with the dipoles.
        coupling(w.polar[c], di, dj, true);
        coupling(w.direct[c], pi, pj, false);
        // The dipole-dipole block adds force only, each atom's d set against the other's p set,
        // halved and summed both ways. It changes neither the energy nor the torque field. The
        // force needs order 3, so g_4 is left unused.
        if (pol_i && pol_j) {
            double fm[6];
            damped(base, w.mutual[c], g, 3, fm);
            double U[20];
            tn::derivative_tensor<3>(fm, x, y, z, U);
            double phd[10], php[10];
            tn::field_at_i<10, 1, 3>(U, dj, phd);
            tn::field_at_i<10, 1, 3>(U, pj, php);
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    F[a] += 0.5 * (pi[1 + b] * phd[second_table[a][b]] +
                                   di[1 + b] * php[second_table[a][b]]);
        }
    }

    // Energies, forces and virial are converted here in one place. The torque field was added to
    // above without this constant.
    const double C = coulomb_const_kcal_per_mole;
    e_perm += C * ep;
    e_ind += C * ed;
    for (int a = 0; a < 3; ++a) {
        // Both atoms get the same amount with opposite signs, so the pair exerts no net force. A
        // component fa = 2 along x with d = (3, 0, 0) takes 6 from vir[0]. The nine values are not
        // symmetric pair by pair; the kernels symmetrise the sum once after their loop.
        const double fa = C * (G[a] + F[a]);
        frc[3 * p.jj + a] += fa;
        frc[3 * p.ii + a] -= fa;
        for (int b = 0; b < 3; ++b)
            vir[3 * a + b] -= p.d[b] * fa; // v(b, a), column-major
    }
}

using amoeba_direct::add_symmetrised;

// One masked pair's field step: the tensor up to order 3 from the radial values f_1..f_3, the
// partner's multipoles' field added at each polarizable atom.
void field_step(const Pair& p, const double* f, const Sites& s, bool pol_i, bool pol_j,
                std::span<double> field, double* store) {
    // Order 3 is sufficient: the partner's quadrupole takes two derivatives and its gradient one
    // more. f[0] is zero in the callers' arrays, so the order-0 part is meaningless, and only
    // entries 1..3 of the result are used.
    double T[20];
    tn::derivative_tensor<3>(f, p.d[0], p.d[1], p.d[2], T);
    // The tensor layout lists the second derivatives as xx yy zz xy xz yz in T[4..9], while the
    // stored form is xx xy xz yy yz zz, hence the index shuffle. With a store given the call ends
    // here, which is why the mutual step can pass an empty field.
    if (store != nullptr) {
        store[0] = T[4];
        store[1] = T[7];
        store[2] = T[8];
        store[3] = T[5];
        store[4] = T[9];
        store[5] = T[6];
        return;
    }
    if (pol_i) {
        double phi[4];
        tn::field_at_i<4, 0, 9>(T, &s.global_multipole[10 * p.jj], phi);
        for (int a = 0; a < 3; ++a)
            field[3 * p.ii + a] += phi[1 + a];
    }
    if (pol_j) {
        double psi[4];
        tn::field_at_j<4, 0, 9>(T, &s.global_multipole[10 * p.ii], psi);
        for (int a = 0; a < 3; ++a)
            field[3 * p.jj + a] += psi[1 + a];
    }
}

void check_field_arrays(const char* routine, std::size_t natom, std::int32_t count,
                        std::span<const double> field_d, std::span<const double> field_p,
                        std::span<const double> tensor) {
    const auto n = static_cast<std::size_t>(std::max(count, 0));
    if (field_d.size() < 3 * natom || field_p.size() < 3 * natom || tensor.size() < 6 * n)
        refuse(routine, "the field or tensor arrays are shorter than the system and the list");
}

// The field kernels' walk. weighted(p, g, w, f) gives the radial values f_1..f_3 of the mutual,
// direct and polar weights w[0..2] in f[0..2][1..3], each switch or polynomial evaluated once.
template <class Weighted>
void permfield(const char* routine, std::span<const double> crd, std::int32_t count,
               std::span<const std::int32_t> list, double thole, const Sites& s,
               const Multipole_weights& w, std::span<double> field_d, std::span<double> field_p,
               std::span<double> tensor, Weighted&& weighted) {
    for (std::size_t e = 0; e < static_cast<std::size_t>(count); ++e) {
        const std::int32_t i = list[3 * e], j = list[3 * e + 1];
        const bool pol_i = s.is_polarizable[static_cast<std::size_t>(i - 1)] != 0;
        const bool pol_j = s.is_polarizable[static_cast<std::size_t>(j - 1)] != 0;
        // Such an entry is passed over before its separation is computed, so it cannot trigger the
        // distance checks, and its six tensor values are not written.
        if (!pol_i && !pol_j)
            continue;
        const Pair p = pair_of(routine, crd, list, e);
        const std::array<double, 5> g = thole_values(p, thole, s);
        const std::size_t c = static_cast<std::size_t>(p.c - 1);
        // The order is a contract with the weighted callbacks and the three steps below: row 0 of
        // f becomes the stored tensor, row 1 goes into field_d and row 2 into field_p.
        const double weights[3] = {w.mutual[c], w.direct[c], w.polar[c]};
        double f[3][4] = {};
        weighted(p, g, weights, f);
        field_step(p, f[0], s, pol_i, pol_j, {}, &tensor[6 * e]);
        field_step(p, f[1], s, pol_i, pol_j, field_d, nullptr);
        field_step(p, f[2], s, pol_i, pol_j, field_p, nullptr);
    }
}

bool multipoles_ready() {
    return (amoeba_multipoles::do_flag & 1) != 0 && amoeba_multipoles::global_multipole.size() > 0;
}

} // namespace

Multipole_weights current_weights() {
    // The initialisation is positional and follows the struct's order, polar before direct.
    // Swapping two entries would still compile. The members are references, so the result shows
    // the tables as they stand, not a snapshot.
    return {mpole_weight, polar_weight, direct_weight, mutual_weight};
}

void am_adjust_calc_ene_frc(std::span<const double> crd, std::int32_t count,
                            std::span<const std::int32_t> list, const Ewald_switch& sw,
                            double thole_expon_coeff, const Sites& sites,
                            const Multipole_weights& w, double& e_perm, double& e_ind,
                            std::span<double> frc, std::span<double, 9> virial) {
    constexpr const char* routine = "am_adjust_calc_ene_frc";
    // Both bits are required, 1 + 8 = 9. A do_flag of 5, list read and fields on, gives 5 & 9 = 1
    // and returns without touching the sums.
    if ((do_flag & 9) != 9 || count <= 0)
        return;
    // Method, list and array sizes are settled before the loop, so these refusals come before
    // anything is added. Distance refusals arise pair by pair inside it.
    check_method(sw, count, "eedmeth is 4 inside AM_ADJUST_calc_ene_frc!!", routine);
    const std::size_t natom = check_entries(routine, count, list, crd, sites, true);
    if (frc.size() < 3 * natom)
        refuse(routine, "the force array is shorter than the system");
    const Ewald_form form(sw, routine);
    double vir[9] = {};
    for (std::size_t e = 0; e < static_cast<std::size_t>(count); ++e) {
        const Pair p = pair_of(routine, crd, list, e);
        Ewald_block base;
        base.fk = coulomb_values(p);
        const std::array<double, 6> b = form.screened(p);
        // The screened values come without the alternating sign that coulomb_values already
        // carries. Odd orders are negated here so that fe - fk compares like with like.
        for (int n = 0; n < 6; ++n)
            base.fe[n] = n % 2 == 0 ? b[n] : -b[n];
        ene_pair(base, p, thole_expon_coeff, sites, w, e_perm, e_ind, frc, vir);
    }
    add_symmetrised(vir, virial);
}

// The switch parameter is unnamed because this form never reads it: eedmeth is not tested and no
// table limits the distance. Keeping it gives both energy kernels the same signature.
void am_adjust_ips_ene_frc(std::span<const double> crd, std::int32_t count,
                           std::span<const std::int32_t> list, const Ewald_switch&,
                           double thole_expon_coeff, const Sites& sites, const Multipole_weights& w,
                           double& e_perm, double& e_ind, std::span<double> frc,
                           std::span<double, 9> virial) {
    constexpr const char* routine = "am_adjust_ips_ene_frc";
    if ((do_flag & 9) != 9 || count <= 0)
        return;
    const std::size_t natom = check_entries(routine, count, list, crd, sites, true);
    if (frc.size() < 3 * natom)
        refuse(routine, "the force array is shorter than the system");
    double vir[9] = {};
    for (std::size_t e = 0; e < static_cast<std::size_t>(count); ++e) {
        const Pair p = pair_of(routine, crd, list, e);
        ene_pair(Ips_block{p.r}, p, thole_expon_coeff, sites, w, e_perm, e_ind, frc, vir);
    }
    add_symmetrised(vir, virial);
}

void am_adjust_calc_permfield(std::span<const double> crd, std::int32_t count,
                              std::span<const std::int32_t> list, const Ewald_switch& sw,
                              double thole_expon_coeff, const Sites& sites,
                              const Multipole_weights& w, std::span<double> field_d,
                              std::span<double> field_p, std::span<double> tensor) {
    constexpr const char* routine = "am_adjust_calc_permfield";
    if ((do_flag & 5) != 5 || count <= 0)
        return;
    const std::size_t natom = check_entries(routine, count, list, crd, sites, false);
    check_field_arrays(routine, natom, count, field_d, field_p, tensor);
    const Ewald_form form(sw, routine);
    // The method test is put off until the first entry with a polarizable atom, so a list without
    // such atoms passes under any eedmeth. The flag keeps the test from being repeated for every
    // pair.
    bool checked = false;
    permfield(
        routine, crd, count, list, thole_expon_coeff, sites, w, field_d, field_p, tensor,
        [&](const Pair& p, const std::array<double, 5>& g, const double* weights, double(*f)[4]) {
            if (!checked) {
                check_method(sw, count, "eedmeth is 4 inside AM_ADJUST_calc_permfield!!", routine);
                checked = true;
            }
            // Screened and bare values are computed once per pair and serve all three weights,
            // since the weight enters only as a linear factor.
            const std::array<double, 6> b = form.screened(p);
            const std::array<double, 6> k = coulomb_values(p);
            // f_n = (f^E_n - f^K_n) + w (f^K_n - g_n), f^E_n = (-1)^n B_n.
            for (int n = 1; n <= 3; ++n) {
                const double fe = n % 2 == 0 ? b[n] : -b[n];
                for (int m = 0; m < 3; ++m)
                    f[m][n] = (fe - k[n]) + weights[m] * (k[n] - g[n]);
            }
        });
}

void am_adjust_ips_permfield(std::span<const double> crd, std::int32_t count,
                             std::span<const std::int32_t> list, const Ewald_switch&,
                             double thole_expon_coeff, const Sites& sites,
                             const Multipole_weights& w, std::span<double> field_d,
                             std::span<double> field_p, std::span<double> tensor) {
    constexpr const char* routine = "am_adjust_ips_permfield";
    if ((do_flag & 5) != 5 || count <= 0)
        return;
    const std::size_t natom = check_entries(routine, count, list, crd, sites, false);
    check_field_arrays(routine, natom, count, field_d, field_p, tensor);
    permfield(
        routine, crd, count, list, thole_expon_coeff, sites, w, field_d, field_p, tensor,
        [](const Pair& p, const std::array<double, 5>& g, const double* weights, double(*f)[4]) {
            for (int m = 0; m < 3; ++m) {
                // fipsmdq writes six values while a row of f holds four, so the result goes
                // through q and only orders 1..3 are copied.
                double q[6];
                Ips_block{p.r}(weights[m], q);
                for (int n = 1; n <= 3; ++n)
                    f[m][n] = q[n] - weights[m] * g[n];
            }
        });
}

void am_adjust_calc_dip_dip_fields(std::int32_t count, std::span<const std::int32_t> list,
                                   std::span<const double> tensor, std::span<const double> dip_d,
                                   std::span<const double> dip_p, std::span<double> field_d,
                                   std::span<double> field_p) {
    const auto n = static_cast<std::size_t>(std::max(count, 0));
    // The shortest of the four arrays sets the limit. Atom 5 needs 3 * 5 = 15 values, so arrays of
    // 12 make an entry naming it stop the run.
    const std::size_t natom3 =
        std::min({dip_d.size(), dip_p.size(), field_d.size(), field_p.size()});
    if (list.size() < 3 * n || tensor.size() < 6 * n)
        refuse("am_adjust_calc_dip_dip_fields",
               "the list or tensors hold fewer than " + std::to_string(n) + " entries");
    for (std::size_t e = 0; e < n; ++e) {
        const std::int32_t i = list[3 * e], j = list[3 * e + 1];
        if (i < 1 || j < 1 || 3 * static_cast<std::size_t>(std::max(i, j)) > natom3)
            refuse("am_adjust_calc_dip_dip_fields",
                   "entry " + std::to_string(e + 1) + " names an atom outside the dipole arrays");
        const double* t = &tensor[6 * e];
        const std::size_t ii = 3 * static_cast<std::size_t>(i - 1);
        const std::size_t jj = 3 * static_cast<std::size_t>(j - 1);
        // A second-derivative tensor is symmetric and does not change when the separation is
        // reversed, so one stored tensor serves both directions and both dipole sets. The dipoles
        // are only read, so the order of the four updates does not matter.
        amoeba_direct::subtract_tensor_times(t, &dip_d[jj], &field_d[ii]);
        amoeba_direct::subtract_tensor_times(t, &dip_d[ii], &field_d[jj]);
        amoeba_direct::subtract_tensor_times(t, &dip_p[jj], &field_p[ii]);
        amoeba_direct::subtract_tensor_times(t, &dip_p[ii], &field_p[jj]);
    }
}

void am_adjust_permfield(std::span<const double> crd, std::span<const double> x,
                         std::span<double> field_d, std::span<double> field_p) {
    timer_start(14);
    // Without multipoles the fields and the stored tensors stay as they were, but the timer is
    // still stopped below.
    if (multipoles_ready()) {
        namespace ind = amoeba_induced;
        const Ewald_switch sw = amoeba_direct::current_switch(x);
        const Sites sites = amoeba_direct::current_sites(all(ind::ind_dip_d), all(ind::ind_dip_p));
        const auto list = all(adjust_list);
        if (nbips::do_ele_ips == 1)
            am_adjust_ips_permfield(crd, num_adjust_list, list, sw, amoeba_mdin::thole_expon_coeff,
                                    sites, current_weights(), field_d, field_p,
                                    all(dipole_dipole_tensor));
        else
            am_adjust_calc_permfield(crd, num_adjust_list, list, sw, amoeba_mdin::thole_expon_coeff,
                                     sites, current_weights(), field_d, field_p,
                                     all(dipole_dipole_tensor));
    }
    timer_stop(14);
}

void am_adjust_dip_dip_fields(std::span<const double> ind_dip_d, std::span<const double> ind_dip_p,
                              std::span<double> field_d, std::span<double> field_p) {
    timer_start(14);
    // These are the same bits the permanent-field kernels require, so the sweep is skipped
    // whenever those kernels would have left the tensors unfilled for want of a bit.
    if ((do_flag & 5) == 5)
        am_adjust_calc_dip_dip_fields(num_adjust_list, all(adjust_list),
                                      all(std::as_const(dipole_dipole_tensor)), ind_dip_d,
                                      ind_dip_p, field_d, field_p);
    timer_stop(14);
}

void am_adjust_ene_frc(std::span<const double> crd, std::span<const double> x,
                       std::span<const double> ind_dip_d, std::span<const double> ind_dip_p,
                       double& ene_perm, double& ene_ind, double& ene_vdw, std::span<double> frc,
                       std::span<double, 9> virial) {
    // The kernels add to their energy arguments, so these must be zeroed first. Forces and virial
    // are not reset, as they collect contributions from the caller's other terms.
    ene_perm = ene_ind = ene_vdw = 0;
    timer_start(128);
    // The van der Waals share stands outside the multipole test and is computed even when no
    // multipoles were read. It has its own timer, 128, which is swapped for 14 before the
    // multipole part.
    amoeba_vdw::am_vdw_adjust_ene_frc(crd, all(adjust_list), vdw_weight, ene_vdw, frc, virial);
    timer_stop_start(128, 14);
    if (multipoles_ready()) {
        const Ewald_switch sw = amoeba_direct::current_switch(x);
        const Sites sites = amoeba_direct::current_sites(ind_dip_d, ind_dip_p);
        if (nbips::do_ele_ips == 1)
            am_adjust_ips_ene_frc(crd, num_adjust_list, all(adjust_list), sw,
                                  amoeba_mdin::thole_expon_coeff, sites, current_weights(),
                                  ene_perm, ene_ind, frc, virial);
        else
            am_adjust_calc_ene_frc(crd, num_adjust_list, all(adjust_list), sw,
                                   amoeba_mdin::thole_expon_coeff, sites, current_weights(),
                                   ene_perm, ene_ind, frc, virial);
    }
    timer_stop(14);
}

} // namespace kestro::amoeba_adjust
