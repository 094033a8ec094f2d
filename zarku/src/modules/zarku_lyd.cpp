/*
 * Adds the Ewald terms of the coupling to the SCF record in two passes, one for energy and
 * operator and one for the gradient. new_zarku_lyd fills the shared zarku_lyd record first; both
 * passes then stop the job unless it holds one model charge per QM atom, and neither looks at
 * `enabled`. Each pass combines closed-form erf corrections between point centres, Gaussian-charge
 * integrals over the basis, and a quadrature over the DFT grid of the potential that the library
 * returns point by point. All results are accumulated into existing arrays, so a pass run twice on
 * the same record counts its terms twice.
 */
#include "zarku/src/modules/zarku_lyd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "lib/units.h"
#include "lyd/lyd.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/lri.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/subs/grid_point_values.h"
#include "zarku/src/subs/partition_weights.h"

namespace zarku::zarku_lyd_module {

Zarku_lyd_type zarku_lyd;

namespace {

namespace bas = zarku_basis_module;
namespace calc = zarku_calculated_module;
namespace mol = zarku_molspec_module;
using zarku_exception_module::stop_with_error;

constexpr double sqrt_pi = 1.7724538509055159;

double distance(const double* a, const double* b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// g(r) = erf(beta r)/r, with its limit 2 beta/sqrt(pi) at r = 0.
double g_of(double r, double beta) {
    return r > 0.0 ? std::erf(beta * r) / r : 2.0 * beta / sqrt_pi;
}

// g'(r)/r = (2 beta/sqrt(pi)) exp(-beta^2 r^2)/r^2 - erf(beta r)/r^3.
double dg_over_r(double r, double beta) {
    // Multiplying this by a component of the displacement gives that component of the gradient of
    // g. Unlike g_of it has no branch for r = 0 and divides by r, so r must be positive.
    return 2.0 * beta / sqrt_pi * std::exp(-beta * beta * r * r) / (r * r) -
           std::erf(beta * r) / (r * r * r);
}

// The spans are views into the molecule and coupling arrays, not copies, so they hold only while
// those arrays are not resized. q takes natom entries of qm_charges unchecked, which is why
// callers run check_lyd_charges first. With no external charges ext_xyz and ext_q stay empty and
// loops over them do nothing.
Lyd_centres molecule_centres() {
    const auto& m = mol::zarku_molspec;
    const auto n = static_cast<std::size_t>(mol::natom);
    const auto next = static_cast<std::size_t>(std::max(m.nextatom, 0));
    Lyd_centres c;
    c.xyz = std::span<const double>(mol::xyz.data(), 3 * n);
    c.z = std::span<const double>(m.nuccharge.data(), n);
    c.q = std::span<const double>(zarku_lyd.qm_charges.data(), n);
    if (next > 0) {
        c.ext_xyz = std::span<const double>(m.extxyz.data(), 3 * next);
        c.ext_q = std::span<const double>(m.extchg.data(), next);
    }
    return c;
}

double potential_at(double x, double y, double z) {
    const double pt[3] = {x, y, z};
    double v = 0.0;
    lyd_getpotatpt_(pt, &v);
    return v;
}

// The Gaussian-charge integrals of the QM model charges and of the external charges.
void long_range_operator() {
    const Lyd_centres c = molecule_centres();
    Lri_pairs pairs;
    build_lri_pairs(pairs);
    Lri_work w;
    auto o = calc::zarku_qm_struct.o.view();
    const double t = zarku_method_module::zarku_method.attractioncutoff;
    Gaussian_charge g;
    // A Gaussian charge of exponent beta^2 has the potential Q erf(beta r)/r, which is Q g(r), so
    // these integrals are the electronic counterpart of the g terms between the nuclei and the
    // charges.
    g.zeta = zarku_lyd.zeta;
    const std::size_t n = c.q.size(), next = c.ext_q.size();
    // One index runs over both sets, QM atoms first. With n = 3, k = 2 is the last QM atom and k =
    // 4 is external charge 1 (0-based), whose position starts at ext_xyz[3].
    for (std::size_t k = 0; k < n + next; ++k) {
        const bool qm = k < n;
        const double* at = qm ? &c.xyz[3 * k] : &c.ext_xyz[3 * (k - n)];
        g.C = {at[0], at[1], at[2]};
        g.Q = qm ? c.q[k] : c.ext_q[k - n];
        add_lri(pairs, g, t, o, w);
    }
}

// Calls visit(bin, p, x, y, z, w, first, last) for every DFT grid point whose weight is at least
// matrixzero in size, with the bin's function range [first, last] (1-based positions in bin_fn).
template <class Visit> void for_each_grid_point(Visit&& visit) {
    const auto& grid = zarku_gridpoints_module::zarku_dft_grid;
    const double tm = zarku_method_module::zarku_method.matrixzero;
    for (int bin = 1; bin <= grid.nbin; ++bin) {
        // The start arrays hold 0-based offsets, hence the + 1: starts of 0 and 4 give the range 1
        // to 4. The next bin's start closes this one, so the arrays need nbin + 1 entries. Equal
        // starts give an empty range.
        const int first = grid.bin_fn_start(bin) + 1, last = grid.bin_fn_start(bin + 1);
        for (int p = grid.bin_pt_start(bin) + 1; p <= grid.bin_pt_start(bin + 1); ++p) {
            const double w = grid.pt_wt(p);
            if (std::abs(w) < tm)
                continue;
            visit(bin, p, grid.pt_x(p), grid.pt_y(p), grid.pt_z(p), w, first, last);
        }
    }
}

// -sum_p w_p V(p) phi_i phi_j over the DFT grid into the lower triangle of o.
void plane_wave_operator() {
    const auto& grid = zarku_gridpoints_module::zarku_dft_grid;
    const double tm = zarku_method_module::zarku_method.matrixzero;
    auto o = calc::zarku_qm_struct.o.view();
    // phiwupa and the dphid arrays are shared work arrays indexed by basis function. They are
    // refilled for the functions of the bin at each point, so the first loop must finish before
    // the second reads them.
    for_each_grid_point([&](int, int, double x, double y, double z, double w, int first, int last) {
        for (int k = first; k <= last; ++k) {
            const int i = grid.bin_fn(k) + 1;
            const auto s = static_cast<std::size_t>(i - 1);
            pteval(x, y, z, bas::phiwupa[s], bas::dphidxwupa[s], bas::dphidywupa[s],
                   bas::dphidzwupa[s], i);
        }
        // The potential depends on the point alone, so the library is asked once per point and the
        // weight is folded in before the loop over function pairs.
        const double vw = potential_at(x, y, z) * w;
        for (int k = first; k <= last; ++k) {
            const int i = grid.bin_fn(k) + 1;
            const auto s = static_cast<std::size_t>(i - 1);
            const double phi = bas::phiwupa[s];
            // A function that is negligible here is dropped as the outer partner i, with all its
            // pairs to later functions in the bin. Such a function can still appear as j under an
            // earlier i.
            if (std::abs(phi + bas::dphidxwupa[s] + bas::dphidywupa[s] + bas::dphidzwupa[s]) < tm)
                continue;
            o(i, i) -= vw * phi * phi;
            // Starting at k + 1 takes each pair once. The element lands in the lower triangle
            // because bin_fn is expected to ascend within a bin, making j greater than i.
            for (int l = k + 1; l <= last; ++l) {
                const int j = grid.bin_fn(l) + 1;
                o(j, i) -= vw * bas::phiwupa[static_cast<std::size_t>(j - 1)] * phi;
            }
        }
    });
}

// The electrons' plane-wave gradient by quadrature (with the density handed to the library).
void plane_wave_gradient() {
    auto& q = calc::zarku_qm_struct;
    const auto& grid = zarku_gridpoints_module::zarku_dft_grid;
    const auto& job = zarku_method_module::zarku_method;
    const double tm = job.matrixzero;
    const int n = bas::nbasis, natom = mol::natom;
    const std::vector<double> density = total_scf_density();
    // P only views `density`, so the vector has to live as long as the grid loop. Both triangles
    // must be filled, since the sum below runs over every j for each i.
    const kestro::View2<const double> P(density.data(), n, n);
    const auto& atom_of = bas::zarku_basis.basis_atom;
    double* grad = q.gradient.data();
    std::vector<double> dw(3 * static_cast<std::size_t>(natom), 0.0);
    const std::span<const double> xyz(mol::xyz.data(), 3 * static_cast<std::size_t>(natom));
    for_each_grid_point(
        [&](int bin, int p, double x, double y, double z, double w, int first, int last) {
            for (int k = first; k <= last; ++k) {
                const int i = grid.bin_fn(k) + 1;
                const auto s = static_cast<std::size_t>(i - 1);
                pteval_new_imp(x, y, z, bas::phiwupa[s], bas::dphidxwupa[s], bas::dphidywupa[s],
                               bas::dphidzwupa[s], i, k);
            }
            double ha = 0, hb = 0, ga[3], gb[3];
            denspt_new_imp(x, y, z, ha, hb, ga[0], ga[1], ga[2], gb[0], gb[1], gb[2], bin, P);
            const double rho = 2.0 * ha;
            const double V = potential_at(x, y, z);
            // Atom numbers are 1-based here, so owner 1 writes to grad[0] through grad[2]. A grid
            // point moves with its owner atom, so whatever acts on the point itself is added to
            // that atom.
            const int owner = grid.pt_atom(p);
            double* go = grad + 3 * (owner - 1);
            const double pt[3] = {x, y, z};
            const double charge = -rho * w;
            double f[3] = {0.0, 0.0, 0.0};
            // The point is handed over as a charge of -rho w, negative for electrons. This call
            // both deposits the density in the library and returns the three components added to
            // the owner.
            lyd_accdensatpt_(pt, &charge, f);
            for (int c = 0; c < 3; ++c)
                go[c] += f[c];

            double moved[3] = {0.0, 0.0, 0.0};
            for (int k = first; k <= last; ++k) {
                const int i = grid.bin_fn(k) + 1;
                const auto s = static_cast<std::size_t>(i - 1);
                const double di[3] = {bas::dphidxwupa[s], bas::dphidywupa[s], bas::dphidzwupa[s]};
                if (std::abs(bas::phiwupa[s] + di[0] + di[1] + di[2]) < tm)
                    continue;
                double sum = 0.0;
                for (int l = first; l <= last; ++l) {
                    const int j = grid.bin_fn(l) + 1;
                    sum += P(j, i) * bas::phiwupa[static_cast<std::size_t>(j - 1)];
                }
                // The point contributes -V rho w with rho = sum P_ij phi_i phi_j. Differentiating
                // either phi gives the same result for a symmetric P, hence the factor 2.
                const double fi = 2.0 * sum * w * (-V);
                double* gi = grad + 3 * (atom_of[s] - 1);
                for (int c = 0; c < 3; ++c) {
                    // Moving the centre of a function shifts it against the point, so its
                    // derivative is minus the one with respect to the point. The opposite amount
                    // is collected in `moved` for the owner, so a function centred on the owner
                    // atom contributes nothing in total.
                    gi[c] -= fi * di[c];
                    moved[c] += fi * di[c];
                }
            }
            for (int c = 0; c < 3; ++c)
                go[c] += moved[c];

            const double sp = grid.pt_partwt(p);
            // The partition weight also changes when atoms move. Dividing w by sp leaves the
            // factor that does not, so w = 0.3 with sp = 0.6 gives 0.5, and dw supplies the
            // derivative of sp for all atoms. A point with sp exactly 1 skips this term.
            if (sp != 1.0) {
                getsswanader(x, y, z, owner, natom, xyz, dw);
                const double scale = -rho * V * (w / sp);
                for (std::size_t e = 0; e < dw.size(); ++e)
                    grad[e] += dw[e] * scale;
            }
        });
}

} // namespace

void new_zarku_lyd(double beta, int n, std::span<const double> charges) {
    if (!std::isfinite(beta) || !(beta > 0.0))
        stop_with_error("QM/MM Ewald coupling: the Ewald coefficient must be a positive number, "
                        "not " +
                        std::to_string(beta));
    // Entries beyond n are ignored: n = 3 with an array of 5 keeps the first three. Every check
    // comes before the first assignment, so a refused call leaves the earlier coupling untouched.
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (charges.size() < count)
        stop_with_error("QM/MM Ewald coupling: " + std::to_string(n) +
                        " QM charges were announced but the array holds " +
                        std::to_string(charges.size()));
    for (std::size_t k = 0; k < count; ++k)
        if (!std::isfinite(charges[k]))
            stop_with_error("QM/MM Ewald coupling: QM charge " + std::to_string(k + 1) +
                            " is not a finite number");
    zarku_lyd.enabled = true;
    zarku_lyd.beta = beta;
    zarku_lyd.zeta = beta * beta;
    zarku_lyd.qm_charges.assign(charges.begin(), charges.begin() + static_cast<long>(count));
}

void print_lyd(bool enabled, int unit, int& ierr) {
    kestro::units::write_line(unit, enabled ? "| LYd = ON" : "| LYd = OFF");
    ierr = 0;
}

void check_lyd_charges(int natom) {
    const std::size_t have = zarku_lyd.qm_charges.size();
    if (have != static_cast<std::size_t>(natom))
        stop_with_error("QM/MM Ewald coupling: " + std::to_string(have) +
                        " QM charges were given for " + std::to_string(natom) + " QM atoms");
}

double nuclear_correction_energy(const Lyd_centres& c, double beta) {
    const std::size_t n = c.z.size(), next = c.ext_q.size();
    double e = 0.0;
    for (std::size_t k = 0; k < next; ++k)
        for (std::size_t a = 0; a < n; ++a)
            e -= c.z[a] * c.ext_q[k] * g_of(distance(&c.xyz[3 * a], &c.ext_xyz[3 * k]), beta);
    for (std::size_t a = 0; a < n; ++a) {
        // The double loop meets each pair of model charges twice, so their product is halved,
        // while q_b Z_a is distinct for each order. The a == b term stays in, using g(0): a lone
        // atom with z = 8 and q = -0.8 has ca = 8.4 and adds 6.72 g(0).
        const double ca = c.z[a] - 0.5 * c.q[a];
        for (std::size_t b = 0; b < n; ++b)
            e -= c.q[b] * ca * g_of(a == b ? 0.0 : distance(&c.xyz[3 * a], &c.xyz[3 * b]), beta);
    }
    return e;
}

void nuclear_correction_gradient(const Lyd_centres& c, double beta, std::span<double> grad,
                                 std::span<double> ext_grad) {
    const std::size_t n = c.z.size(), next = c.ext_q.size();
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = 0; b < n; ++b) {
            // The self term of the energy is constant in the positions, so it has no gradient, and
            // dg_over_r could not be evaluated at r = 0.
            if (a == b)
                continue;
            double d[3];
            for (int k = 0; k < 3; ++k)
                d[k] = c.xyz[3 * a + k] - c.xyz[3 * b + k];
            const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // The roles of a and b are swapped against the energy loop, which changes nothing
            // because both orders of each pair are visited. Equal and opposite updates keep the
            // total gradient of a pair at zero.
            const double s = -c.q[a] * (c.z[b] - 0.5 * c.q[b]) * dg_over_r(r, beta);
            for (int k = 0; k < 3; ++k) {
                grad[3 * a + k] += s * d[k];
                grad[3 * b + k] -= s * d[k];
            }
        }
    for (std::size_t k = 0; k < next; ++k)
        for (std::size_t a = 0; a < n; ++a) {
            double d[3];
            for (int e = 0; e < 3; ++e)
                d[e] = c.ext_xyz[3 * k + e] - c.xyz[3 * a + e];
            const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            const double s = -c.ext_q[k] * c.z[a] * dg_over_r(r, beta);
            for (int e = 0; e < 3; ++e) {
                ext_grad[3 * k + e] += s * d[e];
                grad[3 * a + e] -= s * d[e];
            }
        }
}

void zarku_lyd_prescf() {
    check_lyd_charges(mol::natom);
    const Lyd_centres c = molecule_centres();
    double e = nuclear_correction_energy(c, zarku_lyd.beta);
    long_range_operator();
    // Each nucleus feels the full plane-wave potential with its nuclear charge, not its model
    // charge. The sum joins the corrections in e so that core_core_repulsion is updated once.
    for (std::size_t a = 0; a < c.z.size(); ++a)
        e += c.z[a] * potential_at(c.xyz[3 * a], c.xyz[3 * a + 1], c.xyz[3 * a + 2]);
    calc::zarku_qm_struct.core_core_repulsion += e;
    plane_wave_operator();
}

void zarku_lyd_grad() {
    check_lyd_charges(mol::natom);
    auto& q = calc::zarku_qm_struct;
    const Lyd_centres c = molecule_centres();
    const std::size_t n = c.z.size(), next = c.ext_q.size();
    std::span<double> grad(q.gradient.data(), 3 * n);
    // The gradient array for external charges is viewed only when there are some; otherwise the
    // span stays empty and no loop below indexes it.
    std::span<double> ext_grad;
    if (next > 0)
        ext_grad = std::span<double>(q.extchg_gradient.data(), 3 * next);
    nuclear_correction_gradient(c, zarku_lyd.beta, grad, ext_grad);
    for (std::size_t a = 0; a < n; ++a) {
        double gv[3] = {0.0, 0.0, 0.0};
        lyd_getgrdatpt_(&c.xyz[3 * a], gv);
        for (int k = 0; k < 3; ++k)
            grad[3 * a + k] += c.z[a] * gv[k];
    }

    Lri_pairs pairs;
    build_lri_pairs(pairs);
    Lri_work w;
    const std::vector<double> density = total_scf_density();
    const int nb = bas::nbasis;
    const kestro::View2<const double> P(density.data(), nb, nb);
    const double t = zarku_method_module::zarku_method.attractioncutoff;
    Gaussian_charge g;
    g.zeta = zarku_lyd.zeta;
    for (std::size_t k = 0; k < n + next; ++k) {
        const bool qm = k < n;
        const double* at = qm ? &c.xyz[3 * k] : &c.ext_xyz[3 * (k - n)];
        g.C = {at[0], at[1], at[2]};
        g.Q = qm ? c.q[k] : c.ext_q[k - n];
        // The derivative with respect to the charge's own position goes to `centre`, which for a
        // model charge is its QM atom's slot in grad, the same array that is passed for the QM
        // atoms.
        double* centre = qm ? &grad[3 * k] : &ext_grad[3 * (k - n)];
        add_lri_gradient(pairs, g, t, P, grad, centre, w);
    }

    plane_wave_gradient();
}

} // namespace zarku::zarku_lyd_module
