/*
 * Computes the real-space pair part of the pGM electrostatics, and the Lennard-Jones terms, by
 * walking the nonbonded pair list. perm_field_sweep adds the field of the permanent charges and
 * dipoles and stores the atoms and dipole tensor of each pair in range in shared arrays; the
 * dip_dip_field calls then apply those tensors to given dipoles without walking the list. They
 * therefore need an earlier sweep made for the current coordinates. ene_frc_sweep computes its own
 * kernels and does not read the stored tensors. Results are added to the caller's arrays, which
 * are not cleared here.
 */
#include "kestro/pgm/pol_gauss_direct.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/run_options.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/ewald/nblist.h"
#include "kestro/output/timers.h"
#include "kestro/pgm/pol_gauss_mdin.h"
#include "kestro/pgm/pol_gauss_multipoles.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::pol_gauss_direct {

namespace {

constexpr int out = 6;
constexpr int direct_timer = 80;

// The pair-list totals the tensor arrays were last sized for.
std::int32_t sized_tot = 0, sized_short_tot = 0;

// The sweeps rely on this not returning: the statements after a failed size test would write past
// the tensor arrays.
[[noreturn]] void stop(std::string_view format, std::string_view text) {
    units::write(out, format, {text});
    mexit(out, 1);
}

// One atom's list entries: the partner and the separation from the home atom to its image.
struct Pair {
    std::int32_t j;
    double d[3];
    double r2;
};

class Entries {
public:
    Entries(const double* xi) {
        const double* t = nblist::tranvec.data();
        for (int k = 0; k < 18; ++k)
            for (int a = 0; a < 3; ++a)
                off_[3 * k + a] = t[3 * k + a] - xi[a];
    }
    // The low bits of an entry hold a 1-based image slot and the bits above them a 1-based
    // translation code. Slot 12 with code 5 reads image 11 and the offsets from 3 * 4 = 12 on. A
    // code outside 1 to 18 would read outside off_.
    Pair operator()(std::uint32_t e) const {
        const std::uint32_t slot = (e & nblist::image_mask) - 1;
        const double* o = &off_[3 * ((e >> nblist::code_shift) - 1)];
        const double* xj = &nblist::imagcrds[3 * static_cast<std::size_t>(slot)];
        Pair p;
        p.j = nblist::bckptr[slot];
        p.d[0] = xj[0] + o[0];
        p.d[1] = xj[1] + o[1];
        p.d[2] = xj[2] + o[2];
        p.r2 = p.d[0] * p.d[0] + p.d[1] * p.d[1] + p.d[2] * p.d[2];
        return p;
    }

private:
    double off_[54];
};

// Every home atom with entries, in list order: step(i, entries, count, numvdw(i), home position).
template <class Step> void walk(std::span<const std::uint32_t> ipairs, Step&& step) {
    // The list has no start index per atom, so pos adds up the counts, and ipairs must hold its
    // entries in this same cell and atom order. With counts 4, 0 and 7 the third atom's entries
    // start at 4.
    std::size_t pos = 0;
    for (std::int32_t c = nblist::myindexlo; c <= nblist::myindexhi; ++c) {
        if (c < 1 || nblist::numimg[c - 1] <= 0)
            continue;
        for (std::int32_t s = nblist::nlogrid[c - 1]; s <= nblist::nhigrid[c - 1]; ++s) {
            const std::int32_t i = nblist::bckptr[s - 1];
            const std::int32_t nvdw = nblist::numvdw[i - 1];
            const std::int32_t count = nvdw + nblist::numhbnd[i - 1] + nblist::numexc[i - 1];
            if (count <= 0)
                continue;
            step(i, ipairs.subspan(pos, static_cast<std::size_t>(count)), nvdw,
                 Entries(&nblist::imagcrds[3 * static_cast<std::size_t>(s - 1)]));
            pos += static_cast<std::size_t>(count);
        }
    }
}

// The interaction kernel of a pair from its Gaussian kernel.
Radial pair_radial(const Direct_params& p, Radial b, double r, double rinv2) {
    // Method 1 subtracts the kernel of erf(ew_coeff r) / r, the smooth part that Ewald summation
    // treats in reciprocal space; otherwise the plain Gaussian kernel is kept.
    if (p.eedmeth == 1) {
        const Radial e =
            gauss_radial(p.table, p.ew_coeff, p.erfc_scale * r, p.erfc_scale, r, rinv2);
        b.b0 -= e.b0;
        b.b1 -= e.b1;
        b.b2 -= e.b2;
        b.b3 -= e.b3;
    }
    return b;
}

// Symmetric tensors in the order xx xy xz yy yz zz.
constexpr int sym[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};

// Second derivatives of the kernel by d. For point charges (b1 = 1/r^3, b2 = 3/r^5) and d along z
// this gives zz = 2/r^3 and xx = yy = -1/r^3.
void second_rank(const Radial& b, const double* d, double* t) {
    for (int a = 0; a < 3; ++a)
        for (int c = a; c < 3; ++c)
            t[sym[a][c]] = b.b2 * d[a] * d[c] - (a == c ? b.b1 : 0.0);
}

// r_gauss enters as a squared width: the two values are added before the root, so 2 and 2 give 1 /
// sqrt(4) = 0.5.
double beta_of(const Multipoles& mp, std::int32_t i, std::int32_t j) {
    return 1.0 / std::sqrt(mp.r_gauss[i - 1] + mp.r_gauss[j - 1]);
}

// The minus sign makes field the gradient of the potential, opposite in sign to the electric
// field. The tensor does not change when d is reversed, so the same one serves both atoms of a
// pair.
void add_tensor_times(const double* t, const double* mu, double* field) {
    for (int a = 0; a < 3; ++a)
        field[a] -= t[sym[a][0]] * mu[0] + t[sym[a][1]] * mu[1] + t[sym[a][2]] * mu[2];
}

} // namespace

// Radial factors of erf(beta r) / r, each derived from the one before. Where erf has reached 1
// they are 1/r, 1/r^3, 3/r^5 and 15/r^7, so r = 2 gives 0.5, 0.125, 0.09375 and 0.1171875. slope
// is the derivative of the table argument x by r. r must not be 0 and x must lie within the table,
// as no bound is tested.
Radial gauss_radial(const Erfc_table& t, double beta, double x, double slope, double r,
                    double rinv2) {
    // A knot has four numbers: erfc and its first three derivatives there. With dens 100 and x =
    // 1.234, n is 123 and del 0.004, and the Taylor series in del gives erfc and its slope.
    const int n = static_cast<int>(t.dens * x);
    const double del = x - n / t.dens;
    const double* c = t.cubic + 4 * static_cast<std::size_t>(n);
    const double erfc_x = ((c[3] * del / 3.0 + c[2]) * del / 2.0 + c[1]) * del + c[0];
    const double derfc_x = (c[3] * del / 2.0 + c[2]) * del + c[1];
    Radial b;
    b.b0 = (1.0 - erfc_x) * r * rinv2;
    const double g0 = -derfc_x * slope;
    b.b1 = (b.b0 - g0) * rinv2;
    const double two_beta2 = 2.0 * beta * beta;
    const double g1 = g0 * two_beta2;
    b.b2 = (3.0 * b.b1 - g1) * rinv2;
    b.b3 = (5.0 * b.b2 - g1 * two_beta2) * rinv2;
    return b;
}

Direct_params current_params(std::span<const double> x) {
    using namespace ewald;
    Direct_params p;
    p.eedmeth = eedctab.eedmeth;
    p.ew_coeff = pme_pars_real.ew_coeff;
    p.erfc_scale = tabpars.erfc_arg_scale;
    p.table.dens = tabpars.eedtbdns;
    const std::int64_t off = eedctab.cubic_table_off;
    // The erfc table lies inside x at a 1-based offset and is taken only if it fits whole: offset
    // 101 with 50 knots needs 100 + 4 * 50 = 300 values. The pointer is valid only as long as the
    // storage behind x.
    if (off >= 1 && off - 1 + 4 * std::int64_t{eedctab.n_knots} <= std::int64_t(x.size()))
        p.table.cubic = x.data() + (off - 1);
    p.ee_dsum_cut = pgm_ctrl_dbl.ee_dsum_cut;
    p.scf_local_cut = pgm_ctrl_dbl.scf_local_cut;
    // The nonbonded cut-off of the cell record: boxr.cut holds its square once the options
    // are checked.
    p.vdw_cut = unitcell.cutoffnb;
    p.ntb = run_options::boxi.ntb;
    return p;
}

Multipoles current_multipoles() {
    return {pol_gauss_multipoles::global_multipole, pol_gauss_multipoles::r_gauss};
}

// Swapping in new vectors zeroes the contents and releases the old storage. A pair takes six
// tensor values and two atom numbers; a negative total counts as 0.
void pgm_alloc_dip_dip_tensors(std::int32_t total, std::int32_t short_total) {
    const auto n = static_cast<std::size_t>(std::max(total, 0));
    const auto s = static_cast<std::size_t>(std::max(short_total, 0));
    std::vector<double>(6 * n).swap(dipole_dipole_tensor);
    std::vector<std::int32_t>(2 * n).swap(dipole_dipole_list);
    std::vector<double>(6 * s).swap(dipole_dipole_tensor_short);
    std::vector<std::int32_t>(2 * s).swap(dipole_dipole_list_short);
}

void perm_field_sweep(const Direct_params& p, const Multipoles& mp,
                      std::span<const std::uint32_t> ipairs, std::span<double> field) {
    // The list totals serve as the upper limit on stored pairs. Unchanged totals keep the arrays,
    // whose old contents are overwritten as the counters restart at 0 below.
    if (nblist::list_tot != sized_tot || nblist::list_short_tot != sized_short_tot) {
        pgm_alloc_dip_dip_tensors(nblist::list_tot, nblist::list_short_tot);
        sized_tot = nblist::list_tot;
        sized_short_tot = nblist::list_short_tot;
    }
    size_dipole_dipole_list = nblist::list_tot;
    size_dipole_dipole_list_short = nblist::list_short_tot;
    num_tensor = num_tensor_short = 0;
    const double cut2 = p.ee_dsum_cut * p.ee_dsum_cut;
    const double short2 = p.scf_local_cut * p.scf_local_cut;
    const double* g = mp.global.data();
    walk(ipairs, [&](std::int32_t i, std::span<const std::uint32_t> entries, std::int32_t,
                     const Entries& at) {
        const double* gi = g + 10 * static_cast<std::size_t>(i - 1);
        double* fi = &field[3 * static_cast<std::size_t>(i - 1)];
        for (const std::uint32_t e : entries) {
            const Pair q = at(e);
            if (!(q.r2 < cut2))
                continue;
            if (p.eedmeth != 1 && p.eedmeth != 4)
                stop("(/a)", " pGM_DIRECT_perm_field_i: Only eedmeth=1/4 are supported");
            const double r = std::sqrt(q.r2), rinv2 = 1.0 / q.r2;
            const double beta = beta_of(mp, i, q.j);
            // bg stays the plain Gaussian kernel for the short-range tensor, while b carries the
            // Ewald subtraction for the field and the full tensor.
            const Radial bg = gauss_radial(p.table, beta, beta * r, beta, r, rinv2);
            const Radial b = pair_radial(p, bg, r, rinv2);
            double ta[3], tab[6];
            for (int a = 0; a < 3; ++a)
                ta[a] = -b.b1 * q.d[a];
            second_rank(b, q.d, tab);
            if (++num_tensor > size_dipole_dipole_list)
                stop("(/a)", " pGM_DIRECT_perm_field_i: Too many dipole_dipole pairs");
            const auto n = static_cast<std::size_t>(num_tensor - 1);
            dipole_dipole_list[2 * n] = i;
            dipole_dipole_list[2 * n + 1] = q.j;
            std::copy(tab, tab + 6, &dipole_dipole_tensor[6 * n]);
            // Short pairs are stored in addition to the full list. With cut-offs 9 and 4, r2 = 16
            // goes into both lists, 25 into the full one only and 81 into neither.
            if (q.r2 <= short2) {
                if (++num_tensor_short > size_dipole_dipole_list_short)
                    stop("(/a)", " pGM_DIRECT_perm_field_i: Too many short dipole_dipole pairs");
                const auto m = static_cast<std::size_t>(num_tensor_short - 1);
                dipole_dipole_list_short[2 * m] = i;
                dipole_dipole_list_short[2 * m + 1] = q.j;
                second_rank(bg, q.d, &dipole_dipole_tensor_short[6 * m]);
            }
            const double* gj = g + 10 * static_cast<std::size_t>(q.j - 1);
            double* fj = &field[3 * static_cast<std::size_t>(q.j - 1)];
            for (int a = 0; a < 3; ++a) {
                fi[a] -= gj[0] * ta[a];
                fj[a] += gi[0] * ta[a];
            }
            add_tensor_times(tab, gj + 1, fi);
            add_tensor_times(tab, gi + 1, fj);
        }
    });
}

void pgm_direct_perm_field(std::span<const std::uint32_t> ipairs, std::span<const double> x,
                           std::span<double> field) {
    timer_start(direct_timer);
    perm_field_sweep(current_params(x), current_multipoles(), ipairs, field);
    timer_stop(direct_timer);
}

void pgm_direct_calc_dipdip_field(std::int32_t count, std::span<const std::int32_t> list,
                                  std::span<const double> tensors, std::span<const double> dipoles,
                                  std::span<double> field) {
    // dipoles and field must be separate arrays, or values already updated would feed later pairs.
    // The pair (3, 8) takes dipoles[21..23] into field[6..8] and dipoles[6..8] into field[21..23].
    for (std::int32_t n = 0; n < count; ++n) {
        const auto k = static_cast<std::size_t>(n);
        const auto i = static_cast<std::size_t>(list[2 * k] - 1);
        const auto j = static_cast<std::size_t>(list[2 * k + 1] - 1);
        const double* t = &tensors[6 * k];
        add_tensor_times(t, &dipoles[3 * j], &field[3 * i]);
        add_tensor_times(t, &dipoles[3 * i], &field[3 * j]);
    }
}

void pgm_direct_dip_dip_field(std::span<const double> dipoles, std::span<double> field) {
    timer_start(direct_timer);
    pgm_direct_calc_dipdip_field(num_tensor, dipole_dipole_list, dipole_dipole_tensor, dipoles,
                                 field);
    timer_stop(direct_timer);
}

void pgm_direct_dip_dip_field_short(std::span<const double> dipoles, std::span<double> field) {
    timer_start(direct_timer);
    pgm_direct_calc_dipdip_field(num_tensor_short, dipole_dipole_list_short,
                                 dipole_dipole_tensor_short, dipoles, field);
    timer_stop(direct_timer);
}

// Uses the same walk and strict test as perm_field_sweep, so with ee_dsum_cut it gives the number
// of full-list tensors that sweep stores.
std::int32_t pgm_direct_count_num_ee_pairs(std::span<const std::uint32_t> ipairs, double cutoff) {
    std::int32_t count = 0;
    const double cut2 = cutoff * cutoff;
    walk(ipairs, [&](std::int32_t, std::span<const std::uint32_t> entries, std::int32_t,
                     const Entries& at) {
        for (const std::uint32_t e : entries)
            if (at(e).r2 < cut2)
                ++count;
    });
    return count;
}

// Returns the Lennard-Jones energy alone, and out.frc receives only Lennard-Jones forces. The
// electrostatics goes out as ten potential values per atom (value, gradient, six second
// derivatives) and a virial, computed from the sum of permanent and induced dipoles.
double ene_frc_sweep(const Direct_params& p, const Multipoles& mp,
                     std::span<const std::uint32_t> ipairs, const Lj_tables& lj,
                     std::span<const double> induced, std::span<const double> relative,
                     const Direct_outputs& out) {
    double e_vdw = 0.0;
    const double cut2 = p.ee_dsum_cut * p.ee_dsum_cut;
    const double vdw2 = p.vdw_cut * p.vdw_cut;
    const bool virial = p.ntb > 0;
    const double* g = mp.global.data();
    walk(ipairs, [&](std::int32_t i, std::span<const std::uint32_t> entries, std::int32_t nvdw,
                     const Entries& at) {
        const auto i0 = static_cast<std::size_t>(i - 1);
        const double qi = g[10 * i0];
        double mi[3];
        for (int a = 0; a < 3; ++a)
            mi[a] = g[10 * i0 + 1 + a] + induced[3 * i0 + a];
        double* phi_i = &out.potential[10 * i0];
        // With an empty iac the type is a dummy 0, which is valid only while no pair reaches the
        // Lennard-Jones branch.
        const std::int32_t ti = lj.iac.empty() ? 0 : lj.iac[i0];
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const Pair q = at(entries[k]);
            const auto j0 = static_cast<std::size_t>(q.j - 1);
            double rr[3] = {};
            // Takes the atoms' own offsets out of the separation: d = 5 with offsets 0.5 for j and
            // -0.3 for i gives 5 - 0.8 = 4.2, the distance between their reference points.
            // relative is read only when ntb is positive.
            if (virial)
                for (int a = 0; a < 3; ++a)
                    rr[a] = q.d[a] - (relative[3 * j0 + a] - relative[3 * i0 + a]);
            // Only the first nvdw entries of an atom carry Lennard-Jones terms. This stands before
            // the electrostatic cut-off test because the two cut-offs are independent and that
            // test leaves the pair.
            if (q.r2 < vdw2 && static_cast<std::int32_t>(k) < nvdw) {
                const double w = 1.0 / q.r2, s = w * w * w;
                // Types are 1-based: with 3 types, ti = 2 and type 3 for j read ico[5], whose
                // 1-based value selects cn1 and cn2.
                const auto c = static_cast<std::size_t>(
                    lj.ico[static_cast<std::size_t>(lj.ntypes) * (ti - 1) + lj.iac[j0] - 1] - 1);
                const double f6 = lj.cn2[c] * s, f12 = lj.cn1[c] * s * s;
                e_vdw += f12 - f6;
                const double scale = w * (12.0 * f12 - 6.0 * f6);
                for (int a = 0; a < 3; ++a) {
                    const double fa = scale * q.d[a];
                    out.frc[3 * i0 + a] -= fa;
                    out.frc[3 * j0 + a] += fa;
                    if (virial)
                        for (int b = 0; b < 3; ++b)
                            out.vir_vdw[a + 3 * b] -= fa * rr[b];
                }
            }
            if (!(q.r2 < cut2))
                continue;
            if (p.eedmeth != 1 && p.eedmeth != 4)
                stop("(a)", "This version only supports eedmeth=1 and 4");
            const double r = std::sqrt(q.r2), rinv2 = 1.0 / q.r2;
            const double beta = beta_of(mp, i, q.j);
            const Radial b =
                pair_radial(p, gauss_radial(p.table, beta, beta * r, beta, r, rinv2), r, rinv2);
            const double* d = q.d;
            double ta[3], tab[6], tabc[3][3][3];
            for (int a = 0; a < 3; ++a)
                ta[a] = -b.b1 * d[a];
            second_rank(b, d, tab);
            // Third derivatives, by the rule that the derivative of one radial factor by d is
            // minus the next factor times d.
            for (int a = 0; a < 3; ++a)
                for (int c = 0; c < 3; ++c)
                    for (int e = 0; e < 3; ++e)
                        tabc[a][c][e] =
                            -b.b3 * d[a] * d[c] * d[e] +
                            b.b2 * (d[a] * (c == e) + d[c] * (a == e) + d[e] * (a == c));
            const double qj = g[10 * j0];
            double mj[3];
            for (int a = 0; a < 3; ++a)
                mj[a] = g[10 * j0 + 1 + a] + induced[3 * j0 + a];
            double inc_i[10], inc_j[10];
            // Reversing d flips ta and tabc but not b0 and tab, which is why the terms built on
            // the first two change sign between atoms i and j.
            inc_i[0] = qj * b.b0 + mj[0] * ta[0] + mj[1] * ta[1] + mj[2] * ta[2];
            inc_j[0] = qi * b.b0 - mi[0] * ta[0] - mi[1] * ta[1] - mi[2] * ta[2];
            for (int a = 0; a < 3; ++a) {
                const int* row = sym[a];
                inc_i[1 + a] =
                    -(qj * ta[a] + tab[row[0]] * mj[0] + tab[row[1]] * mj[1] + tab[row[2]] * mj[2]);
                inc_j[1 + a] = -(-qi * ta[a] + tab[row[0]] * mi[0] + tab[row[1]] * mi[1] +
                                 tab[row[2]] * mi[2]);
            }
            // xx yy zz xy xz yz
            constexpr int second[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};
            for (int s = 0; s < 6; ++s) {
                const int a = second[s][0], c = second[s][1];
                const double* t3 = tabc[a][c];
                const double t2 = tab[sym[a][c]];
                inc_i[4 + s] = qj * t2 + mj[0] * t3[0] + mj[1] * t3[1] + mj[2] * t3[2];
                inc_j[4 + s] = qi * t2 - mi[0] * t3[0] - mi[1] * t3[1] - mi[2] * t3[2];
            }
            double* phi_j = &out.potential[10 * j0];
            for (int s = 0; s < 10; ++s) {
                phi_i[s] += inc_i[s];
                phi_j[s] += inc_j[s];
            }
            if (!virial)
                continue;
            // The force-like sums q grad(phi) + (m . grad) grad(phi) of each atom's increments.
            constexpr int hess[3][3] = {{4, 7, 8}, {7, 5, 9}, {8, 9, 6}};
            for (int a = 0; a < 3; ++a) {
                double pi = qi * inc_i[1 + a], pj = qj * inc_j[1 + a];
                for (int c = 0; c < 3; ++c) {
                    pi += mi[c] * inc_i[hess[a][c]];
                    pj += mj[c] * inc_j[hess[a][c]];
                }
                // pi and pj are the negative forces of this pair on its two atoms. They are equal
                // and opposite, so half their difference is the size of one, not of two.
                for (int bb = 0; bb < 3; ++bb)
                    out.vir_elec[a + 3 * bb] += 0.5 * rr[bb] * (pj - pi);
            }
        }
    });
    return e_vdw;
}

double pgm_direct_ene_frc(std::span<const std::uint32_t> ipairs, const Lj_tables& lj,
                          std::span<const double> x, std::span<const double> induced,
                          std::span<const double> relative, const Direct_outputs& out) {
    timer_start(direct_timer);
    const double e =
        ene_frc_sweep(current_params(x), current_multipoles(), ipairs, lj, induced, relative, out);
    timer_stop(direct_timer);
    return e;
}

} // namespace kestro::pol_gauss_direct
