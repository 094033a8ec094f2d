#include "zarku/src/subs/xc_quadrature.h"

#include <cmath>
#include <utility>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/subs/grid_point_values.h"
#include "zarku/src/subs/xc_point.h"

namespace zarku {

namespace {

namespace b = zarku_basis_module;
using zarku_gridpoints_module::zarku_dft_grid;

// The bracket of one matrix element: v phi_i phi_j + G . (grad phi_j phi_i + grad phi_i phi_j).
inline double element(int i, int j, double v, const double g[3]) {
    const double pi = b::phiwupa[i - 1], pj = b::phiwupa[j - 1];
    return v * pi * pj + g[0] * (b::dphidxwupa[j - 1] * pi + b::dphidxwupa[i - 1] * pj) +
           g[1] * (b::dphidywupa[j - 1] * pi + b::dphidywupa[i - 1] * pj) +
           g[2] * (b::dphidzwupa[j - 1] * pi + b::dphidzwupa[i - 1] * pj);
}

inline double value_test(int i) {
    return std::abs(b::phiwupa[i - 1] + b::dphidxwupa[i - 1] + b::dphidywupa[i - 1] +
                    b::dphidzwupa[i - 1]);
}

// Walks the significant points: `point(bin, p, w)` for each point whose weight reaches
// MATRIXZERO, after the bin's basis values are made there.
template <class Point> void for_each_point(Point point) {
    const auto& grid = zarku_dft_grid;
    const double zero = zarku_method_module::zarku_method.matrixzero;
    for (int bin = 1; bin <= grid.nbin; ++bin)
        for (int p = grid.bin_pt_start(bin) + 1; p <= grid.bin_pt_start(bin + 1); ++p) {
            const double w = grid.pt_wt(p);
            if (w < zero)
                continue;
            xc_point::basis_at_point(bin, grid.pt_x(p), grid.pt_y(p), grid.pt_z(p));
            point(bin, p, w);
        }
}

// The pair loop of bin `bin`: add(i, j) for every j at or after i in the bin's list, i passing
// the value test.
template <class Add> void for_each_pair(int bin, Add add) {
    const auto& grid = zarku_dft_grid;
    const double cut = zarku_method_module::zarku_method.xccutoff;
    const int first = grid.bin_fn_start(bin) + 1, last = grid.bin_fn_start(bin + 1);
    for (int k = first; k <= last; ++k) {
        const int i = grid.bin_fn(k) + 1;
        if (value_test(i) < cut)
            continue;
        for (int m = k; m <= last; ++m)
            add(i, grid.bin_fn(m) + 1);
    }
}

void add_to_operator(zarku_calculated_module::Qm_array<double>& o,
                     const zarku_calculated_module::Qm_array<double>& vxc) {
    const std::size_t nn = static_cast<std::size_t>(vxc.size());
    for (std::size_t e = 0; e < nn; ++e)
        o.data()[e] += vxc.data()[e];
}

} // namespace

void zarku_scf_operator_module::get_xc() {
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const double zero = zarku_method_module::zarku_method.matrixzero;
    const xc_point::Job_functionals functionals(false);
    q.xc_energy = 0.0;
    q.alpha_electron_density = 0.0;
    q.beta_electron_density = 0.0;
    q.o_xc.zero();
    auto vxc = q.o_xc.view();
    const auto dense = std::as_const(q.dense).view();
    for_each_point([&](int bin, int p, double w) {
        const auto& grid = zarku_dft_grid;
        double ra = 0, rb = 0, ga[3] = {0, 0, 0}, gb[3] = {0, 0, 0};
        denspt_new_imp(grid.pt_x(p), grid.pt_y(p), grid.pt_z(p), ra, rb, ga[0], ga[1], ga[2], gb[0],
                       gb[1], gb[2], bin, dense);
        if (ra < zero)
            return;
        const xc_point::Closed_xc f = xc_point::closed_point(functionals, ra, ga);
        q.xc_energy += w * f.e;
        q.alpha_electron_density += w * ra;
        q.beta_electron_density += w * rb;
        const double wv = w * f.v;
        const double g[3] = {w * f.w * ga[0], w * f.w * ga[1], w * f.w * ga[2]};
        for_each_pair(bin, [&](int i, int j) { vxc(j, i) += element(i, j, wv, g); });
    });
    add_to_operator(q.o, q.o_xc);
    q.electronic_energy += q.xc_energy;
}

void zarku_uscf_operator_module::uscf_xc() {
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const double zero = zarku_method_module::zarku_method.matrixzero;
    const xc_point::Job_functionals functionals(true);
    q.xc_energy = 0.0;
    q.alpha_electron_density = 0.0;
    q.beta_electron_density = 0.0;
    q.o_xc.zero();
    q.ob_xc.zero();
    auto vxa = q.o_xc.view();
    auto vxb = q.ob_xc.view();
    const auto da = std::as_const(q.dense).view();
    const auto db = std::as_const(q.denseb).view();
    for_each_point([&](int bin, int p, double w) {
        const auto& grid = zarku_dft_grid;
        double ra = 0, rb = 0, ga[3] = {0, 0, 0}, gb[3] = {0, 0, 0};
        denspt_oshell(grid.pt_x(p), grid.pt_y(p), grid.pt_z(p), ra, rb, ga[0], ga[1], ga[2], gb[0],
                      gb[1], gb[2], bin, da, db);
        if (ra < zero && rb < zero)
            return;
        const xc_point::Open_xc f = xc_point::open_point(functionals, ra, rb, ga, gb);
        q.xc_energy += w * f.e;
        q.alpha_electron_density += w * ra;
        q.beta_electron_density += w * rb;
        const double wa = w * f.va, wb = w * f.vb;
        const double g_a[3] = {w * f.ga[0], w * f.ga[1], w * f.ga[2]};
        const double g_b[3] = {w * f.gb[0], w * f.gb[1], w * f.gb[2]};
        for_each_pair(bin, [&](int i, int j) {
            vxb(j, i) += element(i, j, wb, g_b);
            vxa(j, i) += element(i, j, wa, g_a);
        });
    });
    add_to_operator(q.o, q.o_xc);
    add_to_operator(q.ob, q.ob_xc);
    q.electronic_energy += q.xc_energy;
}

} // namespace zarku
