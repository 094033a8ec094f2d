#include "zarku/src/modules/xc_gradient.h"

#include <cmath>
#include <utility>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/subs/grid_point_values.h"
#include "zarku/src/subs/partition_weights.h"
#include "zarku/src/subs/xc_point.h"

namespace zarku {

namespace {

namespace b = zarku_basis_module;

// One spin's share of the point: its potential v, gradient multiplier X and density matrix.
struct Spin_part {
    double v;
    const double* x;
    kestro::View2<const double> p;
};

} // namespace

void xc_gradient(bool open_shell) {
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const auto& job = zarku_method_module::zarku_method;
    const auto& grid = zarku_gridpoints_module::zarku_dft_grid;
    const auto& atom_of = b::zarku_basis.basis_atom;
    const xc_point::Job_functionals functionals(open_shell);
    const auto da = std::as_const(q.dense).view();
    const auto db = open_shell ? std::as_const(q.denseb).view() : da;
    double* grad = q.gradient.data();

    for (int bin = 1; bin <= grid.nbin; ++bin) {
        const int first = grid.bin_fn_start(bin) + 1, last = grid.bin_fn_start(bin + 1);
        for (int p = grid.bin_pt_start(bin) + 1; p <= grid.bin_pt_start(bin + 1); ++p) {
            const double w = grid.pt_wt(p);
            if (w < job.matrixzero)
                continue;
            const double x = grid.pt_x(p), y = grid.pt_y(p), z = grid.pt_z(p);
            xc_point::basis_at_point(bin, x, y, z);
            double ra = 0, rb = 0, ga[3] = {0, 0, 0}, gb[3] = {0, 0, 0};
            double e = 0.0;
            double xa[3] = {0, 0, 0}, xb[3] = {0, 0, 0};
            Spin_part parts[2] = {{0.0, xa, da}, {0.0, xb, db}};
            int nparts = 1;
            if (open_shell) {
                denspt_oshell(x, y, z, ra, rb, ga[0], ga[1], ga[2], gb[0], gb[1], gb[2], bin, da,
                              db);
                if (ra < job.matrixzero && rb < job.matrixzero)
                    continue;
                const xc_point::Open_xc f = xc_point::open_point(functionals, ra, rb, ga, gb);
                e = f.e;
                parts[0].v = f.va;
                parts[1].v = f.vb;
                for (int c = 0; c < 3; ++c) {
                    xa[c] = f.ga[c];
                    xb[c] = f.gb[c];
                }
                nparts = 2;
            } else {
                denspt_cshell(x, y, z, ra, rb, ga[0], ga[1], ga[2], gb[0], gb[1], gb[2], bin);
                if (ra < job.matrixzero)
                    continue;
                const xc_point::Closed_xc f = xc_point::closed_point(functionals, ra, ga);
                e = f.e;
                parts[0].v = f.v;
                for (int c = 0; c < 3; ++c)
                    xa[c] = f.w * ga[c];
            }

            // Basis-function term on each function's atom, grid motion on the point's atom.
            double moved[3] = {0, 0, 0};
            for (int k = first; k <= last; ++k) {
                const int mu = grid.bin_fn(k) + 1;
                const auto m = static_cast<std::size_t>(mu - 1);
                const double dmu[3] = {b::dphidxwupa[m], b::dphidywupa[m], b::dphidzwupa[m]};
                if (std::abs(b::phiwupa[m] + dmu[0] + dmu[1] + dmu[2]) < job.xccutoff)
                    continue;
                double h[6];
                pt2der(x, y, z, h[0], h[1], h[2], h[3], h[4], h[5], mu, k);
                // Second derivatives by (direction, component): xx xy xz / yx yy yz / zx zy zz.
                const double hess[3][3] = {
                    {h[0], h[1], h[2]}, {h[1], h[3], h[4]}, {h[2], h[4], h[5]}};
                double t[3] = {0, 0, 0};
                for (int l = first; l <= last; ++l) {
                    const int nu = grid.bin_fn(l) + 1;
                    const auto n = static_cast<std::size_t>(nu - 1);
                    const double phin = b::phiwupa[n];
                    const double dnu[3] = {b::dphidxwupa[n], b::dphidywupa[n], b::dphidzwupa[n]};
                    for (int s = 0; s < nparts; ++s) {
                        const Spin_part& sp = parts[s];
                        const double pw = 2.0 * sp.p(nu, mu) * w;
                        if (pw == 0.0)
                            continue;
                        for (int c = 0; c < 3; ++c) {
                            double bracket = sp.v * dmu[c] * phin;
                            for (int i = 0; i < 3; ++i)
                                bracket += sp.x[i] * (hess[c][i] * phin + dmu[c] * dnu[i]);
                            t[c] += pw * bracket;
                        }
                    }
                }
                const int atom = atom_of[m];
                for (int c = 0; c < 3; ++c) {
                    grad[3 * (atom - 1) + c] -= t[c];
                    moved[c] += t[c];
                }
            }
            const int owner = grid.pt_atom(p);
            for (int c = 0; c < 3; ++c)
                grad[3 * (owner - 1) + c] += moved[c];

            // The partition weight moves with every atom.
            const double s = grid.pt_partwt(p);
            if (s != 1.0)
                sswder(x, y, z, e, w / s, owner);
        }
    }
}

} // namespace zarku
