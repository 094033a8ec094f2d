/*
 * Evaluates the exchange-correlation functional at a single grid point. A Job_functionals object
 * is built first, for one or two spins, and passed to closed_point or open_point, which turn spin
 * densities and gradients into an energy density and the multipliers of the potential. Weights are
 * not applied here.
 */
#include "zarku/src/subs/xc_point.h"

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/dft_functionals.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/subs/grid_point_values.h"

namespace zarku::xc_point {

Job_functionals::Job_functionals(bool polarized) {
    const auto& job = zarku_method_module::zarku_method;
    library_ = job.libxc;
    // Without libxc the list stays empty and closed_point takes the built-in functional.
    if (!library_)
        return;
    for (int k = 0; k < job.libxccount; ++k)
        list_.push_back(std::make_unique<libxc::Functional>(
            job.libxcids[static_cast<std::size_t>(k)], polarized));
}

double density_floor() {
    return 1e-4 * zarku_method_module::zarku_method.matrixzero;
}

Closed_xc closed_point(const Job_functionals& f, double ra, const double ga[3]) {
    Closed_xc r;
    // Both spins are equal, so the total density is 2 ra and its squared gradient |2 ga|^2 = 4
    // |ga|^2; ra = 0.3 gives rho = 0.6.
    const double rho = 2.0 * ra;
    const double sigma = 4.0 * (ga[0] * ga[0] + ga[1] * ga[1] + ga[2] * ga[2]);
    if (f.library()) {
        double zsum = 0.0, vs = 0.0;
        for (const auto& fn : f.list()) {
            double zk = 0.0, vrho = 0.0, vsigma = 0.0;
            fn->exc_vxc(&rho, &sigma, zk, &vrho, &vsigma);
            zsum += zk;
            r.v += vrho;
            vs += vsigma;
        }
        // libxc gives energy per particle, so the sum over functionals is multiplied by the
        // density once.
        r.e = rho * zsum;
        // The gradient term is 2 vsigma grad rho, and grad rho = 2 ga makes the factor 4.
        r.w = 4.0 * vs;
    } else {
        zarku_dft_module::b3lyp_evw(rho, sigma, r.e, r.v, r.w);
    }
    return r;
}

Open_xc open_point(const Job_functionals& f, double ra, double rb, const double ga[3],
                   const double gb[3]) {
    Open_xc r;
    const double rho[2] = {ra, rb};
    // libxc's order for two spins: aa, ab, bb.
    const double sigma[3] = {ga[0] * ga[0] + ga[1] * ga[1] + ga[2] * ga[2],
                             ga[0] * gb[0] + ga[1] * gb[1] + ga[2] * gb[2],
                             gb[0] * gb[0] + gb[1] * gb[1] + gb[2] * gb[2]};
    double z = 0.0, s[3] = {0, 0, 0};
    for (const auto& fn : f.list()) {
        double zk = 0.0, vrho[2] = {0, 0}, vsigma[3] = {0, 0, 0};
        fn->exc_vxc(rho, sigma, zk, vrho, vsigma);
        z += zk;
        r.va += vrho[0];
        r.vb += vrho[1];
        for (int k = 0; k < 3; ++k)
            s[k] += vsigma[k];
    }
    r.e = (ra + rb) * z;
    for (int c = 0; c < 3; ++c) {
        // sigma_aa is quadratic in ga, which gives the 2; sigma_ab is linear in it and brings in
        // the other spin's gradient.
        r.ga[c] = 2.0 * s[0] * ga[c] + s[1] * gb[c];
        r.gb[c] = 2.0 * s[2] * gb[c] + s[1] * ga[c];
    }
    return r;
}

void basis_at_point(int bin, double x, double y, double z) {
    namespace b = zarku_basis_module;
    const auto& grid = zarku_gridpoints_module::zarku_dft_grid;
    for (int e = grid.bin_fn_start(bin) + 1; e <= grid.bin_fn_start(bin + 1); ++e) {
        const int i = grid.bin_fn(e) + 1;
        // The function number i counts from 1, the per-point arrays from 0.
        const auto k = static_cast<std::size_t>(i - 1);
        pteval_new_imp(x, y, z, b::phiwupa[k], b::dphidxwupa[k], b::dphidywupa[k], b::dphidzwupa[k],
                       i, e);
    }
}

} // namespace zarku::xc_point
