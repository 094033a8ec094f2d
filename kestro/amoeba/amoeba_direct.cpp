/*
 * Computes the real-space part of AMOEBA electrostatics: the permanent field at polarizable atoms,
 * the field between induced dipoles, and the energies, forces and virial. A pass goes through
 * walk, which cuts the packed pair list into one sublist per heading image and hands it to a
 * kernel. The two kernel templates take a functor that supplies six radial values, so the Ewald
 * and isotropic periodic forms share the remaining arithmetic. am_direct_permfield fills a dipole
 * tensor cache kept in namespace variables and am_direct_dip_dip_field reads it back, so the first
 * must run before the second. am_direct_ene_frc takes finished dipoles from its caller and leaves
 * the cache alone.
 */
#include "kestro/amoeba/amoeba_direct.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "kestro/amoeba/amoeba_induced.h"
#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/amoeba/amoeba_multipoles.h"
#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/amoeba/amoeba_tensor.h"
#include "kestro/amoeba/amoeba_vdw.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/extra_logical.h"
#include "kestro/core/fatal.h"
#include "kestro/ewald/ips.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/short_ene_pair.h"
#include "kestro/output/timers.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::amoeba_direct {

namespace {

namespace tn = amoeba_tensor;
using amoeba_multipoles::coulomb_const_kcal_per_mole;

constexpr int out = units::run_log;
constexpr int num_thole = tn::entries_to_order(4); // 35

using tn::plus_table;
using tn::second_table;

// Radial values f_0 .. f_5 of the Ewald form by switch method M (the table spans were checked
// against ee_dsum_cut by the caller).
template <int M> struct Ewald_radial {
    // Holds raw pointers into the switch tables rather than copies, so the tables must stay in
    // place while a kernel runs.
    ewald::Elec_constants c;
    double beta;
    Ewald_radial(const Ewald_switch& sw) : c(switch_constants(sw)), beta(sw.ew_coeff) {}
    std::array<double, 6> operator()(double r, double rinv2) const {
        // S = 1 with zero slope is what M = 4 keeps, since no branch below applies to it: bare
        // Coulomb. ewald_radial then reduces to B_n = (2n-1) B_(n-1) / r^2, so r = 2 gives 0.5,
        // 0.125, 0.09375 for the first three values.
        double s = 1, ds = 0;
        const double x = c.scale * r;
        if constexpr (M == 1)
            ewald::cubic_switch(c, x, s, ds);
        else if constexpr (M == 2)
            ewald::linear_switch(c, x, s, ds);
        else if constexpr (M == 3)
            ewald::get_ee_func(x, s, ds, c.ee_type);
        std::array<double, 6> f = ewald_radial(s, ds, c.scale, beta, r, rinv2);
        // The recursion yields B_n, while derivative_tensor is fed f_n = (-1)^n B_n, so entries 1,
        // 3 and 5 change sign. The Thole terms in both kernels are written for these signs.
        for (int n = 1; n < 6; n += 2)
            f[n] = -f[n];
        return f;
    }
};

// Radial values of the isotropic periodic sum. They go to the tensor without the sign flip of
// Ewald_radial, so fipsmdq has to deliver them already signed; the inverse square distance is not
// used.
struct Ips_radial {
    std::array<double, 6> operator()(double r, double) const {
        std::array<double, 6> f;
        nbips::fipsmdq(r, 1.0, f[0], f[1], f[2], f[3], f[4], f[5]);
        return f;
    }
};

// Stands in as the radial functor for an unknown eedmeth. The kernel calls a functor only for a
// pair it is about to evaluate, so a sublist with nothing inside the cut-off passes without the
// message.
struct Bad_method {
    std::int32_t eedmeth;
    [[noreturn]] std::array<double, 6> operator()(double, double) const {
        units::write_list(out, {"bad eedmeth in ew_short_dip: ", eedmeth});
        mexit(out, 1);
    }
};

[[noreturn]] void refuse(const std::string& what) {
    fatal_line(" am_direct_ene_force_i: " + what);
}

// Takes natom from the multipole array at 10 reals an atom and measures the other arrays against
// it: 25 atoms need 75 force values and 250 torque field values. It has to run before
// Sublist_images is built, because that constructor reads 54 translation reals unchecked.
void check_inputs(std::int32_t i, const Sites& s, const Images& im, const Accumulators& acc,
                  std::size_t& natom) {
    natom = s.global_multipole.size() / 10;
    const auto need = [&](const char* name, std::size_t have, std::size_t want) {
        if (have < want)
            refuse(std::string(name) + " holds " + std::to_string(have) + " values, " +
                   std::to_string(want) + " needed");
    };
    need("sq_polinv", s.sq_polinv.size(), natom);
    need("is_polarizable", s.is_polarizable.size(), natom);
    need("ind_dip_d", s.ind_dip_d.size(), 3 * natom);
    need("ind_dip_p", s.ind_dip_p.size(), 3 * natom);
    need("torque_field", s.torque_field.size(), 10 * natom);
    need("the force array", acc.frc.size(), 3 * natom);
    need("tranvec", im.tranvec.size(), 54);
    need("bckptr", im.bckptr.size(), im.imagcrds.size() / 3);
    if (i < 1 || static_cast<std::size_t>(i) > natom)
        refuse("atom " + std::to_string(i) + " is outside 1.." + std::to_string(natom));
}

// Adds the interactions of atom i with one sublist. T holds derivatives of the radial function for
// del = x_j - x_i, and G and F collect the energy gradient with respect to x_i for the permanent
// and induced parts, still without the Coulomb constant. The induced terms are first added
// undamped for the pair; the damped share is then subtracted, which leaves the permanent terms
// untouched.
template <class Radial>
void sublist(Radial radial, std::int32_t i, std::span<const std::uint32_t> pairs,
             const std::array<double, 3>& xyz_i, const Cuts& cuts, const Sites& s, const Images& im,
             const Accumulators& acc) {
    std::size_t natom = 0;
    check_inputs(i, s, im, acc, natom);
    const Sublist_images images(im, xyz_i.data(), "am_direct_ene_force_i", i);
    const double C = coulomb_const_kcal_per_mole;
    const double cut2 = cuts.ee_dsum_cut * cuts.ee_dsum_cut;
    const double damped2 = cuts.ee_damped_cut * cuts.ee_damped_cut;
    const std::size_t ii = static_cast<std::size_t>(i - 1);
    const double thole_i = cuts.thole_expon_coeff * s.sq_polinv[ii];
    const bool pol_i = s.is_polarizable[ii] != 0;
    double vir[9] = {};
    const double* Mi = &s.global_multipole[10 * ii];
    double* torque_i = &s.torque_field[10 * ii];
    const double* di = &s.ind_dip_d[3 * ii];
    const double* pi = &s.ind_dip_p[3 * ii];
    const double si[3] = {di[0] + pi[0], di[1] + pi[1], di[2] + pi[2]};
    // i's multipoles with half its induced dipoles: the source of the field at j.
    double Mi_half[10];
    for (int k = 0; k < 10; ++k)
        Mi_half[k] = Mi[k];
    // One tensor pass with this source gives j the permanent potential and half of both induced
    // sets together. The addition does not depend on pol_i, whereas ed, F and the damping do, so
    // an atom with is_polarizable 0 must arrive with zero induced dipoles for the terms to agree.
    for (int a = 0; a < 3; ++a)
        Mi_half[1 + a] += 0.5 * si[a];
    // Dipole sources at i in the 10-slot layout (Thole field at j).
    const double si_src[4] = {0.0, si[0], si[1], si[2]};

    for (const std::uint32_t word : pairs) {
        double del[3];
        const std::uint32_t image = images.image_of(word);
        images.separation(word, image, del);
        const double r2 = del[0] * del[0] + del[1] * del[1] + del[2] * del[2];
        // The negated comparison also passes over a NaN distance. A pair exactly at the cut-off is
        // left out, as it is in the pair count.
        if (!(r2 < cut2))
            continue;
        const std::int32_t j = images.atom_of(image, natom);
        // Distance 0 passes the cut-off test, so it has to be stopped here, before 1 / r2 becomes
        // infinite and spreads into the sums.
        if (r2 == 0.0)
            refuse("atoms " + std::to_string(i) + " and " + std::to_string(j) +
                   " are listed as a pair at distance 0");
        const std::size_t jj = static_cast<std::size_t>(j - 1);
        const double r = std::sqrt(r2), rinv2 = 1.0 / r2;
        const std::array<double, 6> f = radial(r, rinv2);
        double T[tn::num_entries];
        // Order 5 is what the permanent force needs: quadrupole sources take two derivatives,
        // quadrupoles at i two more and the force one.
        tn::derivative_tensor<5>(f.data(), del[0], del[1], del[2], T);

        const double* Mj = &s.global_multipole[10 * jj];
        double* torque_j = &s.torque_field[10 * jj];
        const double* dj = &s.ind_dip_d[3 * jj];
        const double* pj = &s.ind_dip_p[3 * jj];
        const bool pol_j = s.is_polarizable[jj] != 0;

        // Permanent multipoles.
        double phi[20];
        // phi is the potential of j's permanent multipoles at i with its derivatives up to third
        // order. The first 10 slots pair with Mi for the energy; plus_table[k][a] finds the slot
        // of derivative k taken once more along a, which the force needs.
        tn::field_at_i<20, 0, 9>(T, Mj, phi);
        double ep = 0, G[3] = {0, 0, 0};
        for (int k = 0; k < 10; ++k) {
            ep += Mi[k] * phi[k];
            for (int a = 0; a < 3; ++a)
                G[a] += Mi[k] * phi[plus_table[k][a]];
            // The torque field is summed without the Coulomb constant, unlike the energies, forces
            // and virial, which are scaled at the end of the pair.
            torque_i[k] += phi[k];
        }
        double ed = 0, F[3] = {0, 0, 0};
        if (pol_i) {
            for (int a = 0; a < 3; ++a) {
                // The energy takes half of the d dipoles alone, but the force takes half of d plus
                // p. F is therefore not simply the gradient of ed, and the two must not be made to
                // match.
                ed += 0.5 * di[a] * phi[1 + a];
                for (int b = 0; b < 3; ++b)
                    F[a] += 0.5 * si[b] * phi[second_table[a][b]];
            }
        }
        double psi[10];
        tn::field_at_j<10, 0, 9>(T, Mi_half, psi);
        for (int k = 0; k < 10; ++k)
            torque_j[k] += psi[k];

        // Induced dipoles of j: dipole sources at slots 1..3 (slot 0 unused).
        const double dj_src[4] = {0.0, dj[0], dj[1], dj[2]};
        const double pj_src[4] = {0.0, pj[0], pj[1], pj[2]};
        if (pol_j) {
            double phd[20], php[20];
            tn::field_at_i<20, 1, 3>(T, dj_src, phd);
            tn::field_at_i<20, 1, 3>(T, pj_src, php);
            for (int k = 0; k < 10; ++k) {
                ed += 0.5 * Mi[k] * phd[k];
                for (int a = 0; a < 3; ++a)
                    F[a] += 0.5 * Mi[k] * (phd[plus_table[k][a]] + php[plus_table[k][a]]);
                torque_i[k] += 0.5 * (phd[k] + php[k]);
            }
            // Force between the induced dipoles of the two atoms, crossing the d set of one with
            // the p set of the other. It has no counterpart in ed, which counts induced dipoles
            // only against permanent multipoles.
            if (pol_i)
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b)
                        F[a] += 0.5 *
                                (pi[b] * phd[second_table[a][b]] + di[b] * php[second_table[a][b]]);
        }

        // The share of the induced terms that Thole damping removes.
        if (r2 < damped2 && (pol_i || pol_j)) {
            // The exponent is thole_expon_coeff times both sq_polinv values times r^3. With 0.39,
            // both sq_polinv equal to 1 and r = 2, A = 3.12, so the first complement is
            // exp(-3.12), about 0.044: damping removes some 4 percent of that radial value and
            // more at shorter range.
            const double A = thole_i * s.sq_polinv[jj] * r2 * r;
            const auto [l3, l5, l7, l9] = thole_complements(A);
            const double rinv = 1.0 / r, r3 = rinv * rinv2, r5 = r3 * rinv2, r7 = r5 * rinv2,
                         r9 = r7 * rinv2;
            // The removed share is built on the bare Coulomb values -1/r^3, 3/r^5, -15/r^7 and
            // 105/r^9, also when f is screened, and carries the signs of f. Entry 0 can stay 0
            // because each quantity used below involves a dipole, as source or as receiver, and so
            // at least one derivative.
            const double g[5] = {0.0, -l3 * r3, 3.0 * l5 * r5, -15.0 * l7 * r7, 105.0 * l9 * r9};
            double D[num_thole];
            tn::derivative_tensor<4>(g, del[0], del[1], del[2], D);
            if (pol_i) {
                double phD[10];
                tn::field_at_i<10, 0, 9>(D, Mj, phD);
                for (int a = 0; a < 3; ++a) {
                    ed -= 0.5 * di[a] * phD[1 + a];
                    for (int b = 0; b < 3; ++b)
                        F[a] -= 0.5 * si[b] * phD[second_table[a][b]];
                }
                double psD[10];
                // si_src holds the full sum d + p, so the half is applied to the result; in
                // Mi_half it is already inside the source.
                tn::field_at_j<10, 1, 3>(D, si_src, psD);
                for (int k = 0; k < 10; ++k)
                    torque_j[k] -= 0.5 * psD[k];
            }
            if (pol_j) {
                double phd[20], php[20];
                tn::field_at_i<20, 1, 3>(D, dj_src, phd);
                tn::field_at_i<20, 1, 3>(D, pj_src, php);
                for (int k = 0; k < 10; ++k) {
                    ed -= 0.5 * Mi[k] * phd[k];
                    for (int a = 0; a < 3; ++a)
                        F[a] -= 0.5 * Mi[k] * (phd[plus_table[k][a]] + php[plus_table[k][a]]);
                    torque_i[k] -= 0.5 * (phd[k] + php[k]);
                }
                if (pol_i)
                    for (int a = 0; a < 3; ++a)
                        for (int b = 0; b < 3; ++b)
                            F[a] -= 0.5 * (pi[b] * phd[second_table[a][b]] +
                                           di[b] * php[second_table[a][b]]);
            }
        }

        acc.e_perm += C * ep;
        acc.e_ind += C * ed;
        // fa is the force on j, and i takes the opposite, so a pair adds no net force. Forces
        // between multipoles need not point along del, which leaves vir unsymmetric until
        // add_symmetrised averages it.
        for (int a = 0; a < 3; ++a) {
            const double fa = C * (G[a] + F[a]);
            acc.frc[3 * jj + a] += fa;
            acc.frc[3 * ii + a] -= fa;
            for (int b = 0; b < 3; ++b)
                vir[3 * a + b] -= del[b] * fa; // v(b, a), column-major
        }
    }
    add_symmetrised(vir, acc.virial);
}

// Every image that heads a non-empty sublist, in list order: step(i, sublist, image position).
template <class Step> void walk(std::span<const std::uint32_t> pairs, Step&& step) {
    namespace nb = nblist;
    // The packed list has no separators: a sublist is found only by adding up the counts before
    // it, so images must be visited in the order in which the list was laid down. Counts 3, 0, 2
    // give entries 0..2, no call, then 3..4.
    std::size_t pos = 0;
    for (std::int32_t c = nb::myindexlo; c <= nb::myindexhi; ++c) {
        if (c < 1 || nb::numimg[c - 1] <= 0)
            continue;
        // The images of cell c form one contiguous 1-based range, and bckptr leads from an image
        // to its atom, which indexes the count arrays.
        for (std::int32_t m = nb::nlogrid[c - 1]; m <= nb::nhigrid[c - 1]; ++m) {
            const std::int32_t i = nb::bckptr[m - 1];
            const std::int32_t n = nb::numvdw[i - 1] + nb::numhbnd[i - 1];
            if (n <= 0)
                continue;
            const auto count = static_cast<std::size_t>(n);
            // Tested before subspan, whose behaviour is undefined when the range runs past the
            // end.
            if (pos + count > pairs.size())
                fatal_line(" amoeba_direct: the pair list holds " + std::to_string(pairs.size()) +
                           " entries, fewer than its counts (atom " + std::to_string(i) + ")");
            // The position handed on is that of the image m, not of a primary copy of atom i,
            // because the partners' translations are relative to it.
            const double* xm = &nb::imagcrds[3 * static_cast<std::size_t>(m - 1)];
            step(i, pairs.subspan(pos, count), std::array<double, 3>{xm[0], xm[1], xm[2]});
            pos += count;
        }
    }
}

[[noreturn]] void refuse_field(const std::string& what) {
    fatal_line(" am_direct_permfield_i: " + what);
}

// Adds the permanent field for one sublist and caches a dipole tensor for each pair it keeps.
// Everything computed here acts on or between dipoles, so damping goes straight into the radial
// values, whereas sublist has to keep its permanent terms undamped and subtract the share
// separately.
template <class Radial>
void field_sublist(Radial radial, std::int32_t i, std::span<const std::uint32_t> pairs,
                   const std::array<double, 3>& xyz_i, const Cuts& cuts, const Sites& s,
                   const Images& im, const Tensor_cache& cache, std::span<double> field) {
    const std::size_t natom = s.global_multipole.size() / 10;
    if (s.sq_polinv.size() < natom || s.is_polarizable.size() < natom || field.size() < 3 * natom ||
        im.tranvec.size() < 54 || im.bckptr.size() < im.imagcrds.size() / 3)
        refuse_field("the per-atom, field or image arrays are shorter than the system");
    if (i < 1 || static_cast<std::size_t>(i) > natom)
        refuse_field("atom " + std::to_string(i) + " is outside 1.." + std::to_string(natom));
    // The capacity starts at -1, so it is clamped to 0 before the cast; a negative value would
    // turn into a huge unsigned size.
    if (cache.list.size() < 2 * static_cast<std::size_t>(std::max(cache.capacity, 0)) ||
        cache.tensor.size() < 6 * static_cast<std::size_t>(std::max(cache.capacity, 0)))
        refuse_field("the tensor cache is shorter than its capacity");
    const Sublist_images images(im, xyz_i.data(), "am_direct_permfield_i", i);
    const double cut2 = cuts.ee_dsum_cut * cuts.ee_dsum_cut;
    const double damped2 = cuts.ee_damped_cut * cuts.ee_damped_cut;
    const std::size_t ii = static_cast<std::size_t>(i - 1);
    const double thole_i = s.sq_polinv[ii] * cuts.thole_expon_coeff;
    const bool pol_i = s.is_polarizable[ii] != 0;
    const double* Mi = &s.global_multipole[10 * ii];
    double fi[3] = {0, 0, 0};
    for (const std::uint32_t word : pairs) {
        double del[3];
        const std::uint32_t image = images.image_of(word);
        images.separation(word, image, del);
        const double r2 = del[0] * del[0] + del[1] * del[1] + del[2] * del[2];
        if (!(r2 < cut2))
            continue;
        const std::int32_t j = images.atom_of(image, natom);
        const std::size_t jj = static_cast<std::size_t>(j - 1);
        const bool pol_j = s.is_polarizable[jj] != 0;
        // Skipped before the radial values are computed and before a cache slot is taken. The
        // cache thus never needs more slots than the pair count, which includes these pairs.
        if (!pol_i && !pol_j)
            continue;
        if (r2 == 0.0)
            refuse_field("atoms " + std::to_string(i) + " and " + std::to_string(j) +
                         " are listed as a pair at distance 0");
        const double r = std::sqrt(r2), rinv2 = 1.0 / r2;
        std::array<double, 6> f = radial(r, rinv2);
        // f[0] stays undamped because only gradients are read from phi and psi, never the
        // potential in slot 0. The damped values also enter the cached tensor, so the later
        // dipole-dipole field carries the same damping.
        if (r2 < damped2) {
            const double A = s.sq_polinv[jj] * thole_i * r2 * r;
            const double e = std::exp(-A);
            const double r3 = rinv2 / r, r5 = r3 * rinv2, r7 = r5 * rinv2;
            // f_n = (-1)^n B_n: B1 -= e/r^3, B2 -= 3(1+A)e/r^5, B3 -= 15(1+A+0.6A^2)e/r^7.
            f[1] += e * r3;
            f[2] -= 3.0 * (1.0 + A) * e * r5;
            f[3] += 15.0 * (1.0 + A + 0.6 * A * A) * e * r7;
        }
        // Order 3 is enough: one derivative for the gradient and two for the quadrupole sources.
        double T[20];
        tn::derivative_tensor<3>(f.data(), del[0], del[1], del[2], T);
        // num_tensor refers to the caller's counter, so numbering runs on from one sublist to the
        // next. The slot is tested against the capacity before either array is written.
        const std::int32_t n = cache.num_tensor++;
        if (n >= cache.capacity) {
            units::write_list(out, {"Too many dipole_dipole interactions for allocated"});
            mexit(out, 1);
        }
        const auto k = static_cast<std::size_t>(n);
        cache.list[2 * k] = i;
        cache.list[2 * k + 1] = j;
        double* t = &cache.tensor[6 * k];
        // T keeps the second derivatives in slots 4 to 9 as xx yy zz xy xz yz. The cache stores
        // the upper triangle row by row, as subtract_tensor_times reads it, hence the order 4, 7,
        // 8, 5, 9, 6.
        t[0] = T[4];
        t[1] = T[7];
        t[2] = T[8];
        t[3] = T[5];
        t[4] = T[9];
        t[5] = T[6];
        if (pol_i) {
            double phi[4];
            tn::field_at_i<4, 0, 9>(T, &s.global_multipole[10 * jj], phi);
            fi[0] += phi[1];
            fi[1] += phi[2];
            fi[2] += phi[3];
        }
        if (pol_j) {
            double psi[4];
            tn::field_at_j<4, 0, 9>(T, Mi, psi);
            for (int a = 0; a < 3; ++a)
                field[3 * jj + a] += psi[1 + a];
        }
    }
    // fi is still zero when atom i is not polarizable, so its entry in the field is then
    // unchanged.
    for (int a = 0; a < 3; ++a)
        field[3 * ii + a] += fi[a];
}

} // namespace

// Each value is -(1/r) d/dr of the one before. The factor 2 beta^2 per step holds because the
// slope of erfc falls as exp(-(beta r)^2), so beta has to belong to the same screening function as
// ds and scale. With ds = 0 the c terms vanish and beta has no effect.
std::array<double, 6> ewald_radial(double s, double ds, double scale, double beta, double r,
                                   double rinv2) {
    std::array<double, 6> b;
    const double beta2 = 2.0 * beta * beta;
    b[0] = s / r;
    double c = ds * scale;
    b[1] = (b[0] - c) * rinv2;
    for (int n = 2; n < 6; ++n) {
        c *= beta2;
        b[n] = ((2 * n - 1) * b[n - 1] - c) * rinv2;
    }
    return b;
}

// The result borrows the table pointers of sw. del is the knot spacing, 0.002 for a density of
// 500, and is set to 0 for a density of 0 or less so that nothing is divided by zero.
ewald::Elec_constants switch_constants(const Ewald_switch& sw) {
    ewald::Elec_constants c;
    c.scale = sw.ee_switch_scale;
    c.eedtbdns = sw.eedtbdns;
    c.del = sw.eedtbdns > 0 ? 1.0 / sw.eedtbdns : 0.0;
    c.cubic = sw.cubic.data();
    c.linear = sw.linear.data();
    c.ee_type = sw.ee_type;
    return c;
}

// Each factor follows from the one before by the derivative that raises the tensor order, with A
// proportional to r^3: from exp(-A) to (1 + A) exp(-A), and so on. The last two constants are
// 18/35 and 9/35. At A = 0 all four are 1, so the bare value is removed in full; for large A they
// tend to 0.
std::array<double, 4> thole_complements(double A) {
    const double e = std::exp(-A);
    return {e, (1.0 + A) * e, (1.0 + A + 0.6 * A * A) * e,
            (1.0 + A + 0.5142857142857142 * A * A + 0.2571428571428571 * A * A * A) * e};
}

// Off-diagonal elements are averaged with their transposes and the diagonal is added as it is.
// With v[1] = 2 and v[3] = 4, virial[1] and virial[3] both gain 3, so their sum is kept.
void add_symmetrised(const double* v, std::span<double, 9> virial) {
    for (int a = 0; a < 3; ++a) {
        virial[4 * a] += v[4 * a];
        for (int b = 0; b < 3; ++b)
            if (a != b)
                virial[3 * b + a] += 0.5 * (v[3 * b + a] + v[3 * a + b]);
    }
}

// The product is truncated to an interval number; one is added for 1-based counting and one for
// the knot that closes the interval. Density 100, scale 0.5 and r = 7.25 give 362.5, so knot 364
// must exist.
std::int64_t switch_knots_needed(double eedtbdns, double scale, double r) {
    return static_cast<std::int64_t>(eedtbdns * scale * r) + 2;
}

void check_switch_table(const Ewald_switch& sw, std::int64_t n_knots, double ee_dsum_cut) {
    // The other methods read no table, so their length does not matter.
    if (sw.eedmeth != 1 && sw.eedmeth != 2)
        return;
    const double reach = sw.ee_switch_scale * ee_dsum_cut;
    const double needed = sw.eedtbdns * reach + 2.0;
    // The floating-point range is tested first, since converting a NaN, an infinity or a value
    // beyond 64 bits to an integer is undefined. Such values end in the stop below instead of
    // passing.
    if (std::isfinite(needed) && needed >= 0 && needed < 9.0e18 &&
        switch_knots_needed(sw.eedtbdns, sw.ee_switch_scale, ee_dsum_cut) <= n_knots)
        return;
    units::write(out, "(a,i0,a,g0)",
                 {" AMOEBA direct sum: the switch table holds ", n_knots,
                  " knots, fewer than ee_switch_scale * ee_dsum_cut = ", reach});
    units::write(out, "(a,g0,a,g0,a)",
                 {" needs (ee_dsum_cut = ", ee_dsum_cut, " A, ee_switch_scale = ",
                  sw.ee_switch_scale, "); lower ee_dsum_cut or raise the cut-off"});
    mexit(out, 1);
}

// Fills only the scalars that check_switch_table reads; the table spans stay empty because the
// knot count is passed separately.
void am_direct_check_switch_table() {
    Ewald_switch sw;
    sw.eedmeth = ewald::eedctab.eedmeth;
    sw.eedtbdns = ewald::tabpars.eedtbdns;
    sw.ee_switch_scale = ewald::tabpars.erfc_arg_scale;
    check_switch_table(sw, ewald::eedctab.n_knots, amoeba_mdin::ee_dsum_cut);
}

void am_direct_ene_force_i(std::int32_t i, std::span<const std::uint32_t> pairs,
                           const std::array<double, 3>& xyz_i, const Ewald_switch& sw,
                           const Cuts& cuts, const Sites& sites, const Images& images,
                           const Accumulators& acc) {
    if ((do_flag & 9) != 9)
        return;
    switch (sw.eedmeth) {
    case 1:
        // The knot count comes from the span actually handed over, at 4 reals a knot.
        // current_switch returns an empty span when it cannot place the table, and that counts as
        // 0 knots and stops here, before a lookup can read through it.
        check_switch_table(sw, static_cast<std::int64_t>(sw.cubic.size() / 4), cuts.ee_dsum_cut);
        return sublist(Ewald_radial<1>(sw), i, pairs, xyz_i, cuts, sites, images, acc);
    case 2:
        check_switch_table(sw, static_cast<std::int64_t>(sw.linear.size() / 2), cuts.ee_dsum_cut);
        return sublist(Ewald_radial<2>(sw), i, pairs, xyz_i, cuts, sites, images, acc);
    case 3:
        return sublist(Ewald_radial<3>(sw), i, pairs, xyz_i, cuts, sites, images, acc);
    case 4:
        return sublist(Ewald_radial<4>(sw), i, pairs, xyz_i, cuts, sites, images, acc);
    default:
        return sublist(Bad_method{sw.eedmeth}, i, pairs, xyz_i, cuts, sites, images, acc);
    }
}

// Goes through the same kernel as the Ewald form, with only the radial functor exchanged. No table
// check is needed, as the switch is not read.
void am_ips_ene_force_i(std::int32_t i, std::span<const std::uint32_t> pairs,
                        const std::array<double, 3>& xyz_i, const Ewald_switch&, const Cuts& cuts,
                        const Sites& sites, const Images& images, const Accumulators& acc) {
    if ((do_flag & 9) != 9)
        return;
    sublist(Ips_radial{}, i, pairs, xyz_i, cuts, sites, images, acc);
}

void am_direct_permfield_i(std::int32_t i, std::span<const std::uint32_t> pairs,
                           const std::array<double, 3>& xyz_i, const Ewald_switch& sw,
                           const Cuts& cuts, const Sites& sites, const Images& images,
                           const Tensor_cache& cache, std::span<double> field) {
    if ((do_flag & 5) != 5)
        return;
    // This choice must stay in step with the one in am_direct_ene_force_i. If an eedmeth led to
    // different radial forms, the induced dipoles would answer to a field other than the one their
    // energy and forces are computed with.
    switch (sw.eedmeth) {
    case 1:
        check_switch_table(sw, static_cast<std::int64_t>(sw.cubic.size() / 4), cuts.ee_dsum_cut);
        return field_sublist(Ewald_radial<1>(sw), i, pairs, xyz_i, cuts, sites, images, cache,
                             field);
    case 2:
        check_switch_table(sw, static_cast<std::int64_t>(sw.linear.size() / 2), cuts.ee_dsum_cut);
        return field_sublist(Ewald_radial<2>(sw), i, pairs, xyz_i, cuts, sites, images, cache,
                             field);
    case 3:
        return field_sublist(Ewald_radial<3>(sw), i, pairs, xyz_i, cuts, sites, images, cache,
                             field);
    case 4:
        return field_sublist(Ewald_radial<4>(sw), i, pairs, xyz_i, cuts, sites, images, cache,
                             field);
    default:
        return field_sublist(Bad_method{sw.eedmeth}, i, pairs, xyz_i, cuts, sites, images, cache,
                             field);
    }
}

void am_ips_permfield_i(std::int32_t i, std::span<const std::uint32_t> pairs,
                        const std::array<double, 3>& xyz_i, const Ewald_switch&, const Cuts& cuts,
                        const Sites& sites, const Images& images, const Tensor_cache& cache,
                        std::span<double> field) {
    if ((do_flag & 5) != 5)
        return;
    field_sublist(Ips_radial{}, i, pairs, xyz_i, cuts, sites, images, cache, field);
}

// Counts by distance alone and does not look up the partner's atom. The heading atom is not an
// argument, so a bad pair word is reported with atom 0.
void am_direct_increment_ee_pairs(std::span<const std::uint32_t> pairs,
                                  const std::array<double, 3>& xyz_i, double cut, const Images& im,
                                  std::int64_t& count) {
    const Sublist_images images(im, xyz_i.data(), "am_direct_increment_ee_pairs", 0);
    const double cut2 = cut * cut;
    std::int64_t n = 0;
    for (const std::uint32_t word : pairs) {
        double d[3];
        images.separation(word, images.image_of(word), d);
        const double d0 = d[0], d1 = d[1], d2 = d[2];
        n += d0 * d0 + d1 * d1 + d2 * d2 < cut2 ? 1 : 0;
    }
    count += n;
}

// Adds up in 64 bits over the same walk as the field pass and limits the result to the largest
// 32-bit value instead of letting it wrap.
std::int32_t am_direct_count_num_ee_pairs(std::span<const std::uint32_t> pairs, double cut) {
    const Images im = current_images();
    std::int64_t count = 0;
    walk(pairs,
         [&](std::int32_t, std::span<const std::uint32_t> sub, const std::array<double, 3>& xyz) {
             am_direct_increment_ee_pairs(sub, xyz, cut, im, count);
         });
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
}

// Collects the run's switch settings and views of the tables inside x. Nothing is copied, so the
// result is valid only as long as x stays in place.
Ewald_switch current_switch(std::span<const double> x) {
    using namespace ewald;
    Ewald_switch sw;
    sw.ew_coeff = pme_pars_real.ew_coeff;
    sw.eedtbdns = tabpars.eedtbdns;
    sw.ee_type = eedctab.ee_type;
    sw.eedmeth = eedctab.eedmeth;
    sw.ee_switch_scale = tabpars.erfc_arg_scale;
    const std::int64_t knots = std::max<std::int32_t>(eedctab.n_knots, 0);
    // Offsets are 1-based positions in x. With 1000 knots and offset 201, the cubic table covers
    // x[200] to x[4199]. An offset below 1, or a table that would run past the end of x, gives an
    // empty span.
    const auto table = [&](std::int32_t off, std::int64_t reals) {
        if (off >= 1 && off - 1 + reals <= static_cast<std::int64_t>(x.size()))
            return x.subspan(static_cast<std::size_t>(off - 1), static_cast<std::size_t>(reals));
        return std::span<const double>();
    };
    sw.cubic = table(eedctab.cubic_table_off, 4 * knots);
    sw.linear = table(eedctab.linear_table_off, 2 * knots);
    return sw;
}

Cuts current_cuts() {
    return {amoeba_mdin::ee_dsum_cut, amoeba_mdin::ee_damped_cut, amoeba_mdin::thole_expon_coeff};
}

// The values must follow the member order of Sites. The d and p spans have the same type, so
// exchanging them would compile and silently alter energies and forces.
Sites current_sites(std::span<const double> ind_dip_d, std::span<const double> ind_dip_p) {
    namespace ind = amoeba_induced;
    return {all(ind::sq_polinv),
            all(ind::is_polarizable),
            ind_dip_d,
            ind_dip_p,
            all(std::as_const(amoeba_multipoles::global_multipole)),
            all(amoeba_multipoles::torque_field)};
}

Images current_images() {
    return {nblist::imagcrds, nblist::bckptr, nblist::tranvec};
}

namespace {

// Multipoles read and laid out for the atoms the induced records cover.
bool multipoles_ready() {
    // With an empty multipole array the kernels would derive natom as 0 and refuse the first atom,
    // so callers test this before they start them.
    return (amoeba_multipoles::do_flag & 1) != 0 && amoeba_multipoles::global_multipole.size() > 0;
}

} // namespace

// Counts the pairs, makes room for their tensors, then walks the list again to fill the field and
// the cache. Both walks use the same cut-off and the same strict comparison, so the count bounds
// what the second can store.
void am_direct_permfield(std::span<const std::uint32_t> pairs, std::span<const double> x,
                         std::span<double> field) {
    timer_start(80);
    const Cuts cuts = current_cuts();
    num_pairs_in_ee_cut = am_direct_count_num_ee_pairs(pairs, cuts.ee_dsum_cut);
    // A count of 1000 against a capacity of 800 gives a new capacity of 1250, and the spare
    // quarter absorbs later growth. The initial capacity of -1 lets even a count of 0 enter here
    // on the first pass.
    if (num_pairs_in_ee_cut > size_dipole_dipole_list) {
        const std::int64_t size =
            std::min<std::int64_t>(static_cast<std::int64_t>(1.25 * num_pairs_in_ee_cut),
                                   std::numeric_limits<std::int32_t>::max());
        size_dipole_dipole_list = static_cast<std::int32_t>(size);
        if (extra_logical.master != 0)
            units::write(out, "(a,i10,i10)",
                         {"num_pairs_in_ee_cut,size_dipole_dipole_list = ", num_pairs_in_ee_cut,
                          size_dipole_dipole_list});
        // Swapping with empty vectors frees the old memory before the new is requested, so both
        // never exist at once. The contents can go because the cache is refilled below.
        std::vector<std::int32_t>().swap(dipole_dipole_list);
        std::vector<double>().swap(dipole_dipole_tensor);
        try {
            dipole_dipole_list.resize(2 * static_cast<std::size_t>(size));
            dipole_dipole_tensor.resize(6 * static_cast<std::size_t>(size));
        } catch (const std::bad_alloc&) {
            aass(" ier==0 ", "amoeba_direct.cpp", __LINE__);
        }
    }
    // Reset even when no multipoles are present, so that a following dipole pass finds an empty
    // cache rather than the pairs of an earlier call.
    num_tensor = 0;
    if (multipoles_ready()) {
        const Ewald_switch sw = current_switch(x);
        const Sites sites =
            current_sites(all(amoeba_induced::ind_dip_d), all(amoeba_induced::ind_dip_p));
        const Images im = current_images();
        // The views must be taken after the resize above, which would leave earlier ones pointing
        // at freed memory.
        const Tensor_cache cache{dipole_dipole_list, dipole_dipole_tensor, size_dipole_dipole_list,
                                 num_tensor};
        const bool ips = nbips::do_ele_ips == 1;
        walk(pairs, [&](std::int32_t i, std::span<const std::uint32_t> sub,
                        const std::array<double, 3>& xyz) {
            if (ips)
                am_ips_permfield_i(i, sub, xyz, sw, cuts, sites, im, cache, field);
            else
                am_direct_permfield_i(i, sub, xyz, sw, cuts, sites, im, cache, field);
        });
    }
    timer_stop(80);
}

// Applies each cached tensor to both dipole sets and in both directions. The second-derivative
// tensor is symmetric and unchanged when the separation is reversed, so one copy serves i and j.
// The fields must not share storage with the dipoles, which later pairs read again.
void am_direct_calc_dipdip_field(std::int32_t num_pairs, std::span<const std::int32_t> list,
                                 std::span<const double> tensors, std::span<const double> dip_1,
                                 std::span<const double> dip_2, std::span<double> field_1,
                                 std::span<double> field_2) {
    const auto n = static_cast<std::size_t>(std::max(num_pairs, 0));
    if (list.size() < 2 * n || tensors.size() < 6 * n)
        fatal_line(" am_direct_calc_dipdip_field: the cache holds fewer than " + std::to_string(n) +
                   " pairs");
    // Counts reals, not atoms, in the shortest of the four arrays: the 0-based atom 4 needs 3 * 4
    // + 3 = 15 of them.
    const std::size_t natom3 =
        std::min({dip_1.size(), dip_2.size(), field_1.size(), field_2.size()});
    for (std::size_t k = 0; k < n; ++k) {
        const auto i = static_cast<std::size_t>(list[2 * k] - 1);
        const auto j = static_cast<std::size_t>(list[2 * k + 1] - 1);
        if (3 * std::max(i, j) + 3 > natom3)
            fatal_line(" am_direct_calc_dipdip_field: cached pair " + std::to_string(k + 1) +
                       " names an atom outside the dipole arrays");
        const double* t = &tensors[6 * k];
        subtract_tensor_times(t, &dip_1[3 * j], &field_1[3 * i]);
        subtract_tensor_times(t, &dip_1[3 * i], &field_1[3 * j]);
        subtract_tensor_times(t, &dip_2[3 * j], &field_2[3 * i]);
        subtract_tensor_times(t, &dip_2[3 * i], &field_2[3 * j]);
    }
}

// Works only from the cache and needs neither pair list nor coordinates, so it can be repeated
// with new dipoles as long as the positions behind the last permanent-field pass still hold.
void am_direct_dip_dip_field(std::span<const double> ind_dip_d, std::span<const double> ind_dip_p,
                             std::span<double> field_d, std::span<double> field_p) {
    timer_start(80);
    if ((do_flag & 5) == 5)
        am_direct_calc_dipdip_field(num_tensor, dipole_dipole_list, dipole_dipole_tensor, ind_dip_d,
                                    ind_dip_p, field_d, field_p);
    timer_stop(80);
}

void am_direct_ene_frc(std::span<const std::uint32_t> pairs, std::span<const double> crd,
                       std::span<const double> x, std::span<const double> ind_dip_d,
                       std::span<const double> ind_dip_p, double& ene_perm, double& ene_ind,
                       double& ene_vdw, std::span<double> frc, std::span<double, 9> virial) {
    timer_start(80);
    // The energies are cleared here because the kernels only add to them, through the references
    // kept in acc. Forces and virial are not cleared and keep what the caller already put there.
    ene_perm = ene_ind = ene_vdw = 0;
    const bool multipoles = multipoles_ready();
    const Ewald_switch sw = current_switch(x);
    const Cuts cuts = current_cuts();
    const Sites sites = current_sites(ind_dip_d, ind_dip_p);
    const Images im = current_images();
    const Accumulators acc{ene_perm, ene_ind, frc, virial};
    const bool ips = nbips::do_ele_ips == 1;
    walk(pairs,
         [&](std::int32_t i, std::span<const std::uint32_t> sub, const std::array<double, 3>& xyz) {
             if (multipoles) {
                 if (ips)
                     am_ips_ene_force_i(i, sub, xyz, sw, cuts, sites, im, acc);
                 else
                     am_direct_ene_force_i(i, sub, xyz, sw, cuts, sites, im, acc);
             }
             // Runs for each sublist whether or not multipoles are present, and takes the same
             // pairs and heading position as the multipole kernel.
             amoeba_vdw::am_vdw_direct_ene_frc_i(i, sub, xyz, im, crd, ene_vdw, frc, virial);
         });
    timer_stop(80);
}

// Prints the word with its two decoded parts. With 4 images, word 134217733 is (1 << 27) + 5 and
// is reported as translation 1 and image 5, outside 1..4.
void Sublist_images::bad_word(std::uint32_t word, std::uint32_t code, std::uint32_t image) const {
    fatal_line(" " + std::string(routine_) + ": pair word " + std::to_string(word) + " of atom " +
               std::to_string(i_) + " holds translation " + std::to_string(code) + " and image " +
               std::to_string(image) + " (images 1.." + std::to_string(nimage_) + ")");
}

void Sublist_images::bad_atom(std::uint32_t image, std::int32_t j, std::size_t natom) const {
    fatal_line(" " + std::string(routine_) + ": image " + std::to_string(image) +
               " belongs to atom " + std::to_string(j) + ", outside 1.." + std::to_string(natom));
}

} // namespace kestro::amoeba_direct
